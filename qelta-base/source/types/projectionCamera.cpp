/*
 * Factors the left 3x3 block of a projection matrix into intrinsics and rotation, then answers
 * camera questions from the stored factors. Both constructors run the factorisation once, so the
 * accessors depend on K_ and R_ being set and never change them. Only the centre goes back to P_
 * itself, and the view matrix combines it with R_.
 */
#include "types/projectionCamera.h"

#include <cmath>

#include <Eigen/LU>
#include <Eigen/QR>

namespace qelta::types {

projectionCamera::projectionCamera(const double P[12]) : P_(Eigen::Map<const Matrix34>(P))
{
    decompose();
}

projectionCamera::projectionCamera(const Matrix34& P) : P_(P)
{
    decompose();
}

// RQ decomposition through QR of the row-reversed, transposed matrix: with J the exchange
// matrix, (J.M)^T = Q~.R~ gives M = (J.R~^T.J) . (J.Q~^T), upper triangular times orthogonal.
void projectionCamera::decompose()
{
    const Eigen::Matrix3d M = P_.leftCols<3>();
    Eigen::Matrix3d J = Eigen::Matrix3d::Zero();
    J(0, 2) = J(1, 1) = J(2, 0) = 1.0;

    Eigen::HouseholderQR<Eigen::Matrix3d> qr((J * M).transpose());
    const Eigen::Matrix3d Q = qr.householderQ();
    // The packed QR result keeps Householder vectors below the diagonal, so only its upper
    // triangle is R~.
    const Eigen::Matrix3d Rt = qr.matrixQR().triangularView<Eigen::Upper>();
    // Rt.transpose() is lower triangular; reversing its rows and columns makes it upper
    // triangular.
    K_ = J * Rt.transpose() * J;
    R_ = J * Q.transpose();

    // Positive focal lengths; D has determinant 1 and D.D = I, so K.R is unchanged.
    const double s0 = K_(0, 0) < 0 ? -1.0 : 1.0;
    const double s1 = K_(1, 1) < 0 ? -1.0 : 1.0;
    // With s0 = -1 and s1 = 1, d is (-1, 1, -1): the third sign flips too, so K22 may end up
    // negative.
    const Eigen::Vector3d d(s0, s1, s0 * s1);
    K_ = K_ * d.asDiagonal();
    R_ = d.asDiagonal() * R_;
}

Eigen::Vector3d projectionCamera::centre() const
{
    const Eigen::Matrix3d M = P_.leftCols<3>();
    const Eigen::Vector3d p4 = P_.col(3);
    return -M.partialPivLu().solve(p4);
}

Eigen::Vector3d projectionCamera::viewDirection() const
{
    return R_.row(2).transpose();
}

std::pair<double, double> projectionCamera::fieldOfView() const
{
    // Twice the half angle, in degrees: 360/pi * atan2(1, f). A focal length of 1 gives 360/pi *
    // pi/4 = 90 degrees.
    const double k = 360.0 / M_PI;
    return {k * std::atan2(1.0, -K_(0, 0) / K_(2, 2)), k * std::atan2(1.0, -K_(1, 1) / K_(2, 2))};
}

std::pair<double, double> projectionCamera::principalPoint() const
{
    return {K_(0, 2) / K_(2, 2), K_(1, 2) / K_(2, 2)};
}

std::pair<double, double> projectionCamera::focalLengths() const
{
    return {-K_(0, 0) / K_(2, 2), -K_(1, 1) / K_(2, 2)};
}

double projectionCamera::skew() const
{
    return K_(0, 1) / K_(2, 2);
}

double projectionCamera::inverseScale() const
{
    return 1.0 / K_(2, 2);
}

Eigen::Matrix3d projectionCamera::normalisedIntrinsics() const
{
    return K_ / K_(2, 2);
}

Eigen::Matrix4d projectionCamera::viewMatrix() const
{
    Eigen::Matrix4d V = Eigen::Matrix4d::Identity();
    V.topLeftCorner<3, 3>() = R_;
    // The translation is -R.c, so the camera centre maps to the origin.
    V.topRightCorner<3, 1>() = -R_ * centre();
    return V;
}

} // namespace qelta::types
