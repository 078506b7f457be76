/*
 * Scores a textured mesh by sampling its texture once per face and comparing the sample with a
 * colour supplied by a callback. One shared loop does the sampling and lets the callback reject
 * faces; the two measures only accumulate what it reports, as squared error or as channel sums.
 * The project comparison supplies a callback that moves each face into true scan coordinates,
 * keeps it if some camera sees it well, and looks up the shape's colour there.
 */
#include "support/textureMeasures.h"

#include <cmath>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include "support/syntheticProject.h"
#include "types/projectionCamera.h"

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
    // Float samples keep the interpolated value from being rounded back to 8 bits.
    image->convertTo(samples, CV_32FC3);
    std::size_t count = 0;
    // Stops at the shorter list, so a face without texture coordinates is not read.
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
        // A 1x1 patch is a plain bilinear read at its centre. The half texel is taken off because
        // pixel positions count from texel centres: with 256 columns, u = 0.5 gives 127.5, midway
        // between texels 127 and 128.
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
    // The mean squared error runs over three channels per face: an error of 5 in every channel
    // gives 10 * log10(65025 / 25), about 34.2 dB. A perfect match divides by zero and gives
    // infinity; with no face compared the result is NaN, which `compared` reveals as 0.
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

double psnrAgainstProjectTruth(const qelta::types::triMesh& mesh, const SyntheticProject& truth,
                               std::size_t* compared)
{
    using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
    using qelta::types::point3f;
    // Goes from the result's coordinates back into frame 0 through its stored pose, then out
    // through its true pose. The project must therefore have at least one frame.
    const Mat4 toTruth = Eigen::Map<const Mat4>(truth.frames[0].truePose.data()) *
                         Eigen::Map<const Mat4>(truth.frames[0].storedPose.data()).inverse();
    const Eigen::Vector3d cameraInFrame = qelta::types::projectionCamera(truth.textureMatrix.data()).centre();
    std::vector<Eigen::Vector3d> cameras;
    // True poses are used here, because the corners are brought into true coordinates before the
    // two meet.
    for (const auto& frame : truth.frames)
        cameras.push_back((Eigen::Map<const Mat4>(frame.truePose.data()) * cameraInFrame.homogeneous()).head<3>());
    return centroidPsnr(
        mesh,
        [&](const point3f corners[3], cv::Vec3f& colour) {
            Eigen::Vector3d p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = (toTruth * Eigen::Vector4d(corners[c][0], corners[c][1], corners[c][2], 1.0)).head<3>();
            const Eigen::Vector3d centroid = (p[0] + p[1] + p[2]) / 3.0;
            // Points outward only if the corners run counter-clockwise seen from outside; the
            // angle test below depends on that.
            const Eigen::Vector3d normal = (p[1] - p[0]).cross(p[2] - p[0]).normalized();
            const point3f c(static_cast<float>(centroid.x()), static_cast<float>(centroid.y()),
                            static_cast<float>(centroid.z()));
            for (std::size_t k = 0; k < cameras.size(); ++k) {
                cv::Point2f pixel;
                // idealPixel comes before the margin tests because it fills `pixel`. In a 320 x
                // 240 photo the centroid must land with x between 30 and 290 and y between 30 and
                // 210. The first camera that passes settles it, as the colour does not depend on
                // which one it was.
                if (normal.dot((cameras[k] - centroid).normalized()) > std::cos(50.0 * M_PI / 180.0) &&
                    truth.idealPixel(static_cast<int>(k), c, pixel) && pixel.x > 30 && pixel.y > 30 &&
                    pixel.x < truth.photoWidth - 30 && pixel.y < truth.photoHeight - 30) {
                    colour = truth.colourAt(c);
                    return true;
                }
            }
            return false;
        },
        compared);
}

} // namespace testsupport
