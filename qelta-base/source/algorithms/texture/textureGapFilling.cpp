// Gap filling of the blended texture: colour grows texel by texel from the charts into the
// uncovered texels around them (the gutter and the background), then the gaps still left (inside
// the charts, or out of the growth's reach) are inpainted.
#include <deque>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "algorithms/texture/texelNeighbours.h"
#include "algorithms/texture/textureBlender.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

cv::Mat fillTextureGaps(cv::Mat& texture, cv::Mat& mask)
{
    // Growth covers the mask (texels inside an atlas triangle count as filled); only texels that
    // carry a colour (alpha not 0) lend it to their neighbours.
    auto filled = [&](int r, int c) { return mask.at<std::uint8_t>(r, c) != 0; };
    auto coloured = [&](int r, int c) -> const std::uint8_t* {
        const cv::Vec4b& t = texture.at<cv::Vec4b>(r, c);
        return t[3] != 0 ? t.val : nullptr;
    };
    auto fill = [&](int r, int c, const std::uint8_t mean[3]) {
        cv::Vec4b& t = texture.at<cv::Vec4b>(r, c);
        t = cv::Vec4b(mean[0], mean[1], mean[2], 255);
        mask.at<std::uint8_t>(r, c) = 255;
    };
    std::deque<texelPosition> queue;
    std::vector<texelPosition> uncovered;
    queueGrowthSeeds(texture.rows, texture.cols, filled, queue);
    growTexels(texture.rows, texture.cols, queue, uncovered, filled, coloured, fill);

    cv::Mat colours, alpha, holes, result;
    cv::cvtColor(texture, colours, cv::COLOR_BGRA2BGR);
    cv::extractChannel(texture, alpha, 3);
    cv::subtract(cv::Scalar(255), alpha, holes);
    cv::inpaint(colours, holes, result, 10.0, cv::INPAINT_TELEA);
    cv::flip(result, result, 0); // in place: no second image of the texture's size
    return result;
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
