// Rigid motions for the registration tests: random ones, and the angle and shift between two.
#pragma once

#include <cmath>
#include <random>

#include <Eigen/Geometry>

#include "algorithms/registration/registrationMath.h"

namespace regtest {

using qelta::algorithms::Mat4;

inline Mat4 rigid(double degrees, const Eigen::Vector3d& axis, const Eigen::Vector3d& shift)
{
    Mat4 m = Mat4::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
    m.topRightCorner<3, 1>() = shift;
    return m;
}

inline Mat4 randomRigid(std::mt19937& random, double degrees, double shift)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const Eigen::Vector3d axis(unit(random), unit(random), unit(random) + 0.1);
    return rigid(degrees, axis, shift * Eigen::Vector3d(unit(random), unit(random), unit(random)));
}

// Rotation angle of a^-1 b in degrees.
inline double angleBetween(const Mat4& a, const Mat4& b)
{
    const Eigen::Matrix3d r = a.topLeftCorner<3, 3>().transpose() * b.topLeftCorner<3, 3>();
    return std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

inline double shiftBetween(const Mat4& a, const Mat4& b)
{
    return (a.topRightCorner<3, 1>() - b.topRightCorner<3, 1>()).norm();
}

} // namespace regtest
