#include "support/textureMeasures.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace testsupport {

namespace {

// Calls visit(texel, truth) for every face the truth keeps; returns how many.
std::size_t visitCentroids(const qelta::types::triMesh& mesh, const centroidTruth& truth,
                           const std::function<void(const cv::Vec3f& got, const cv::Vec3f& want)>& visit)
{
    const auto image = mesh.photo().getImage();
    const auto uvs = mesh.photo().getTexCoords();
    const auto uvFaces = mesh.photo().getTexCoordIndices();
    const auto faces = mesh.triangleIndices();
    cv::Mat samples;
    image->convertTo(samples, CV_32FC3);
    std::size_t count = 0;
    for (std::int64_t f = 0; f < faces.count && f < uvFaces.count; ++f) {
        qelta::types::point3f corners[3];
        qelta::types::point2f uv(0.f, 0.f);
        for (int c = 0; c < 3; ++c) {
            corners[c] = mesh.kernel().point(qelta::types::triMeshKernel::VertexHandle(static_cast<int>(faces[f][c])));
            uv += uvs[uvFaces[f][c]] / 3.f;
        }
        cv::Vec3f want;
        if (!truth(corners, want))
            continue;
        cv::Mat texel;
        cv::getRectSubPix(samples, cv::Size(1, 1),
                          cv::Point2f(uv[0] * static_cast<float>(image->cols) - 0.5f,
                                      uv[1] * static_cast<float>(image->rows) - 0.5f),
                          texel);
        visit(texel.at<cv::Vec3f>(0, 0), want);
        ++count;
    }
    return count;
}

} // namespace

double centroidPsnr(const qelta::types::triMesh& mesh, const centroidTruth& truth, std::size_t* compared)
{
    double squared = 0.0;
    const std::size_t count = visitCentroids(mesh, truth, [&](const cv::Vec3f& got, const cv::Vec3f& want) {
        for (int k = 0; k < 3; ++k)
            squared += static_cast<double>((got[k] - want[k]) * (got[k] - want[k]));
    });
    if (compared)
        *compared = count;
    return 10.0 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(count) / squared);
}

double centroidBrightnessRatio(const qelta::types::triMesh& mesh, const centroidTruth& truth)
{
    double textureSum = 0.0, truthSum = 0.0;
    visitCentroids(mesh, truth, [&](const cv::Vec3f& got, const cv::Vec3f& want) {
        for (int k = 0; k < 3; ++k) {
            textureSum += static_cast<double>(got[k]);
            truthSum += static_cast<double>(want[k]);
        }
    });
    return textureSum / truthSum;
}

} // namespace testsupport
