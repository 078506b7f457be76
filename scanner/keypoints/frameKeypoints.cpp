// The keypoint members of the frame geometry (qelta::types::triMesh). The core types hold a
// frame's keypoints only through an opaque pointer; making texture keypoints from stored data and
// asking whether there are any needs the keypoint classes, so these members are built here.
#include "types/triMesh.h"

#include "scanner/keypoints/TextureKeypoints.h"

namespace qelta::types {

void triMesh::setKeypoints(const std::vector<point3f>& points, cv::Mat descriptors)
{
    keypoints_ = scanner::TextureKeypoints::create(points, std::move(descriptors));
}

bool triMesh::hasKeypoints() const
{
    return keypoints_ && !keypoints_->getPoints().empty();
}

} // namespace qelta::types
