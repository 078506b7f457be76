// The axis-aligned bounding box of a frame's points, in its own coordinates or carried into the
// scan's by a placement (the box of the carried corners): what the registration uses to find the
// frames a frame may overlap and the frames that lie far from all others. Nothing here throws.
#pragma once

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

} // namespace qelta::algorithms
