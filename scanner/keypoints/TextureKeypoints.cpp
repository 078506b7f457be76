#include "scanner/keypoints/TextureKeypoints.h"

namespace scanner {

std::shared_ptr<TextureKeypoints> TextureKeypoints::create(std::vector<qelta::types::point3f> points,
                                                           cv::Mat descriptors)
{
    return std::shared_ptr<TextureKeypoints>(new TextureKeypoints(std::move(points), std::move(descriptors)));
}

TextureKeypoints::TextureKeypoints(std::vector<qelta::types::point3f> points, cv::Mat descriptors)
    // keypoints carry no surface direction: every normal is the zero vector
    : cloud_(std::make_shared<VectorCloud>(points, std::vector<qelta::types::point3f>(points.size(),
                                                                                     qelta::types::point3f(0.f, 0.f, 0.f)))),
      // the caller's matrix may be reused after the call, so the object keeps its own copy
      descriptors_(std::make_shared<const cv::Mat>(descriptors.clone()))
{
}

} // namespace scanner
