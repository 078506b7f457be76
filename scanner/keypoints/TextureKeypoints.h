// Texture keypoints of one frame: 3-D keypoint positions on the frame surface, kept in a shared
// VectorCloud that answers the point, normal and owner-pointer queries, and one 32-byte descriptor
// row per keypoint (row k belongs to point k). Made from stored data (zero normals, no image) or by
// lifting the keypoints detected in the frame photo onto the surface (normals (1, 0, 0), the grey
// image and each keypoint's pixel kept). Immutable once made, so any number of threads may read
// one. Created through `create`; nothing here throws.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "scanner/clouds/VectorCloud.h"
#include "scanner/keypoints/ImageProjection.h"
#include "scanner/keypoints/Keypoints.h"
#include "scanner/matching/RansacSampling.h"

namespace scanner {

class TextureKeypoints : public Keypoints {
public:
    // From stored data: copies of the points and of the descriptor matrix.
    static std::shared_ptr<TextureKeypoints> create(std::vector<qelta::types::point3f> points,
                                                    cv::Mat descriptors);
    // By lifting: each image keypoint becomes the point where its viewing ray meets the plane
    // fitted (RANSAC, normal cosine 0.8660254) to the surface points that project within 30
    // pixels of it. A keypoint without such points or plane is left out with its descriptor row.
    // `seeds` seeds the plane fits (std::invalid_argument when empty).
    static std::shared_ptr<TextureKeypoints> create(const std::vector<cv::KeyPoint>& keypoints,
                                                    const cv::Mat& descriptors, const Cloud& surface,
                                                    const ImageProjection& projection,
                                                    const std::shared_ptr<cv::Mat>& image,
                                                    SeedSource seeds);

    // The keypoints object itself saves nothing: its cloud is stored as a part of its own.
    void save(OutputDir&, const boost::filesystem::path&) const override {}
    CloudPoints getPoints() const override { return cloud_->getPoints(); }
    CloudPoints getNormals() const override { return cloud_->getNormals(); }
    void setUserData(void* data) override { cloud_->setUserData(data); }
    void* getUserData() const override { return cloud_->getUserData(); }
    bool isDetected() const override { return true; }
    // Two parts, both named "Keypoints": the cloud, then this object.
    void store(FramePartWriter& writer) const override;

    const std::shared_ptr<VectorCloud>& cloud() const { return cloud_; }
    const std::shared_ptr<const cv::Mat>& descriptors() const { return descriptors_; }
    // Empty for keypoints made from stored data.
    const std::shared_ptr<const cv::Mat>& image() const { return image_; }
    const std::vector<cv::Point2f>& imagePositions() const { return imagePositions_; }

private:
    TextureKeypoints() = default;

    std::shared_ptr<VectorCloud> cloud_;
    std::shared_ptr<const cv::Mat> descriptors_;
    std::shared_ptr<const cv::Mat> image_;
    std::vector<cv::Point2f> imagePositions_;
};

} // namespace scanner
