// Gap filling of the blended texture: colour grows texel by texel from the charts into the
// uncovered texels around them (the gutter and the background), then the gaps still left (inside
// the charts, or out of the growth's reach) are inpainted.
#include <deque>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "algorithms/texture/texelNeighbours.h"
#include "algorithms/texture/textureBlender.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

cv::Mat fillTextureGaps(cv::Mat& texture, cv::Mat& mask)
{
    const int H = texture.rows, W = texture.cols;
    auto masked = [&](int x, int y) { return mask.at<std::uint8_t>(y, x) != 0; };

    std::deque<std::pair<int, int>> queue; // (x, y)
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            if (masked(x, y))
                continue;
            int around = 0;
            forEachNeighbour(y, x, H, W, [&](int ny, int nx) { around += masked(nx, ny) ? 1 : 0; });
            if (around > 2)
                queue.emplace_back(x, y);
        }

    std::vector<std::pair<int, int>> uncovered;
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        if (masked(x, y))
            continue;
        uncovered.clear();
        float sum[3] = {0.f, 0.f, 0.f};
        int count = 0;
        forEachNeighbour(y, x, H, W, [&](int ny, int nx) {
            const cv::Vec4b& t = texture.at<cv::Vec4b>(ny, nx);
            if (t[3] != 0) {
                for (int k = 0; k < 3; ++k)
                    sum[k] += t[k];
                ++count;
            }
            if (!masked(nx, ny))
                uncovered.emplace_back(nx, ny);
        });
        if (count <= 2)
            continue; // a later fill next to it may give it a third neighbour
        cv::Vec4b& t = texture.at<cv::Vec4b>(y, x);
        const float inverse = 1.f / static_cast<float>(count);
        for (int k = 0; k < 3; ++k)
            t[k] = static_cast<std::uint8_t>(sum[k] * inverse);
        t[3] = 255;
        mask.at<std::uint8_t>(y, x) = 255;
        queue.insert(queue.end(), uncovered.begin(), uncovered.end());
    }

    cv::Mat colours, alpha, holes, result;
    cv::cvtColor(texture, colours, cv::COLOR_BGRA2BGR);
    cv::extractChannel(texture, alpha, 3);
    cv::subtract(cv::Scalar(255), alpha, holes);
    cv::inpaint(colours, holes, result, 10.0, cv::INPAINT_TELEA);
    cv::Mat flipped;
    cv::flip(result, flipped, 0);
    return flipped;
}

void textureBlender::fillGaps(cv::Mat& mask)
{
    auto& photo = mesh->photo();
    std::shared_ptr<cv::Mat> texture = photo.getImage();
    if (!texture || texture->empty())
        return;
    if (texture->type() != CV_8UC4) {
        auto converted = std::make_shared<cv::Mat>();
        cv::cvtColor(*texture, *converted, texture->channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
        texture = converted;
    }
    photo.setImage(std::make_shared<cv::Mat>(fillTextureGaps(*texture, mask)));
}

} // namespace qelta::algorithms
