// The axis-aligned bounding box of a frame's points, in its own coordinates or carried into the
// scan's by a placement (the box of the carried corners): what the registration uses to find the
// frames a frame may overlap and the frames that lie far from all others. Nothing here throws.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "algorithms/registration/registrationMath.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

struct frameBox {
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d high = -low;

    // The box of the mesh's points; empty for a mesh without points (or none).
    static frameBox of(const qelta::types::triMesh* mesh);

    bool empty() const { return !(low.x() <= high.x()); }
    void add(const frameBox& b);
    // The box of this box's corners placed by `pose` (local into scan coordinates).
    frameBox placed(const Mat4& pose) const;
    // The volume the two boxes share, each grown by `margin` on every side; 0 when they do not meet.
    double sharedVolume(const frameBox& b, double margin) const;
    // The distance between the two boxes; 0 where they overlap.
    double gap(const frameBox& b) const;
    double diagonal() const { return empty() ? 0.0 : (high - low).norm(); }
};

// The overlap-candidate search of every registration path: of the frames 0 .. count - 1, where
// `placedBox` puts them, those whose boxes share most volume with `box`, at most `limit`, most
// shared first (of equal volumes, the earlier frame). Frames with an empty box are passed over.
std::vector<std::size_t> mostOverlapping(std::size_t count, const std::function<frameBox(std::size_t)>& placedBox,
                                         const frameBox& box, std::size_t limit);

} // namespace qelta::algorithms
