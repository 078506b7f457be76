// Small helpers of the registration code for 4x4 rigid transforms of doubles: conversions between
// the stored arrays (row by row, or column by column where a record says so) and Eigen matrices,
// and application to float points. Nothing here throws.
#pragma once

#include <Eigen/Core>
#include <Eigen/LU>

#include "types/geometry.h"

namespace qelta::algorithms {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
using Mat3 = Eigen::Matrix3d;

inline Mat4 toMat4(const qelta::types::matrix4d& m)
{
    return Eigen::Map<const Mat4>(m.data());
}

inline Mat4 toMat4(const double* m)
{
    return Eigen::Map<const Mat4>(m);
}

inline qelta::types::matrix4d fromMat4(const Mat4& m)
{
    qelta::types::matrix4d out;
    Eigen::Map<Mat4>(out.data()) = m;
    return out;
}

// The same matrix stored column by column.
inline qelta::types::matrix4d transposed(const qelta::types::matrix4d& m)
{
    return fromMat4(toMat4(m).transpose());
}

// The last row of a rigid transform is (0, 0, 0, 1): only the first three rows are worked out.
inline qelta::types::point3f applyPoint(const Mat4& m, const qelta::types::point3f& p)
{
    const double x = p[0], y = p[1], z = p[2];
    return {static_cast<float>(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3)),
            static_cast<float>(m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3)),
            static_cast<float>(m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3))};
}

inline qelta::types::point3f rotateVector(const Mat4& m, const qelta::types::point3f& v)
{
    const Eigen::Vector3d r = m.topLeftCorner<3, 3>() * Eigen::Vector3d(v[0], v[1], v[2]);
    return {static_cast<float>(r.x()), static_cast<float>(r.y()), static_cast<float>(r.z())};
}

inline const qelta::types::point3f& pointAt(const float* xyz, std::uint64_t i)
{
    return *reinterpret_cast<const qelta::types::point3f*>(xyz + 3 * i);
}

} // namespace qelta::algorithms
