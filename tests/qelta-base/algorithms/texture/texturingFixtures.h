// Ground truth for the texturing tests: a surface scan around a mesh, a rig of photo cameras round
// it whose photos are rendered in software from a known colour function, and the measure of how
// well a textured mesh shows that function.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "types/geometry.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace texturetest {

using colourFunction = std::function<cv::Vec3f(const qelta::types::point3f&)>;

// A smooth colour (BGR) of the direction from the origin.
cv::Vec3f sphereColour(const qelta::types::point3f& p);

// Scan 0 of a texturing run: the mesh as its only frame, identity placements.
std::shared_ptr<qelta::types::scan> surfaceScan(std::shared_ptr<qelta::types::triMesh> mesh);

// `count` cameras spread evenly over the directions round the origin at `distance`, each looking
// at the origin with a photo of `size` pixels (focal length 500 pixels per 480 of width).
struct PhotoRig {
    PhotoRig(std::shared_ptr<qelta::types::triMesh> shape, int count, double distance,
             colourFunction colour = sphereColour, cv::Size size = cv::Size(480, 360));
    // One scan whose frames carry the photos first .. end - 1 (PNG bytes and the camera matrix)
    // at their camera poses (all when end is -1); the frame meshes are empty, as only their photos
    // are read.
    std::shared_ptr<qelta::types::scan> photoScan(int id = 1, int first = 0, int end = -1) const;

    int width = 480, height = 360;
    qelta::types::matrix34d P{};
    std::vector<qelta::types::matrix4d> poses;
    std::vector<cv::Mat> photos;
};

} // namespace texturetest
