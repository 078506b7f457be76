// Texture keypoints of one frame: 3-D keypoint positions with zero normals and one descriptor row
// per keypoint (an 8-bit matrix, shared with every copy of the object). Created through `create`.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "scanner/keypoints/Keypoints.h"

namespace scanner {

class TextureKeypoints : public Keypoints {
public:
    static std::shared_ptr<TextureKeypoints> create(std::vector<qelta::types::point3f> points,
                                                    cv::Mat descriptors);

    qelta::types::span<qelta::types::point3f> getPoints() const override;
    qelta::types::span<qelta::types::point3f> getNormals() const override;
    const std::shared_ptr<const cv::Mat>& descriptors() const { return descriptors_; }

private:
    TextureKeypoints(std::vector<qelta::types::point3f> points, cv::Mat descriptors);

    std::vector<qelta::types::point3f> points_;
    std::vector<qelta::types::point3f> normals_;
    std::shared_ptr<const cv::Mat> descriptors_;
};

} // namespace scanner
