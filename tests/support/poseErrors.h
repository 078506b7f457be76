// Ground-truth measures for the registration tests and benchmarks: how far a found frame pose is
// from the true one, as the angle between them and the distance they put the frame's centre apart
// (the frame origin is the scanner, far from the surface, where a tenth of a degree alone would
// move it by a third of a unit). Poses are row-major 4x4 doubles. Header-only.
#pragma once

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "types/triMesh.h"

namespace testsupport {

using RowMat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

inline RowMat4 rowMat(const double* m)
{
    return Eigen::Map<const RowMat4>(m);
}

struct PoseError {
    double degrees = 0, shift = 0;

    void keepWorst(const PoseError& e)
    {
        degrees = std::max(degrees, e.degrees);
        shift = std::max(shift, e.shift);
    }
};

inline Eigen::Vector3d centreOf(const qelta::types::triMesh& mesh)
{
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    const float* p = mesh.getPoints();
    for (std::size_t i = 0; i < mesh.getPointCount(); ++i)
        c += Eigen::Vector3d(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    return mesh.getPointCount() ? Eigen::Vector3d(c / static_cast<double>(mesh.getPointCount())) : c;
}

// Two placements of one frame whose points have the given centre.
inline PoseError poseDifference(const RowMat4& found, const RowMat4& truth, const Eigen::Vector3d& centre)
{
    const RowMat4 d = truth.inverse() * found;
    const double c = std::clamp((d.topLeftCorner<3, 3>().trace() - 1.0) / 2.0, -1.0, 1.0);
    const Eigen::Vector3d moved = d.topLeftCorner<3, 3>() * centre + d.topRightCorner<3, 1>();
    return {std::acos(c) * 180.0 / M_PI, (moved - centre).norm()};
}

} // namespace testsupport
