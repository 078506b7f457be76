// Texture keypoints of one frame: 3-D keypoint positions with zero normals, kept in a shared
// VectorCloud that answers the point, normal and owner-pointer queries, and one descriptor row
// per keypoint (an 8-bit matrix, shared with every copy of the object). Created through `create`.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "scanner/clouds/VectorCloud.h"
#include "scanner/keypoints/Keypoints.h"

namespace scanner {

class TextureKeypoints : public Keypoints {
public:
    static std::shared_ptr<TextureKeypoints> create(std::vector<qelta::types::point3f> points,
                                                    cv::Mat descriptors);

    void save(OutputDir& dir, const boost::filesystem::path& name) const override { cloud_->save(dir, name); }
    CloudPoints getPoints() const override { return cloud_->getPoints(); }
    CloudPoints getNormals() const override { return cloud_->getNormals(); }
    void setUserData(void* data) override { cloud_->setUserData(data); }
    void* getUserData() const override { return cloud_->getUserData(); }

    const std::shared_ptr<VectorCloud>& cloud() const { return cloud_; }
    const std::shared_ptr<const cv::Mat>& descriptors() const { return descriptors_; }

private:
    TextureKeypoints(std::vector<qelta::types::point3f> points, cv::Mat descriptors);

    std::shared_ptr<VectorCloud> cloud_;
    std::shared_ptr<const cv::Mat> descriptors_;
};

} // namespace scanner
