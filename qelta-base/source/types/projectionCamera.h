// Splits a 3x4 projection matrix P = [M | p4] of the texture camera into upper-triangular
// intrinsics K and rotation R (M = K.R, K00 >= 0, K11 >= 0) and derives centre, field of view,
// principal point and view matrix from them. M must be invertible for `centre`; nothing throws.
#pragma once

#include <utility>

#include <Eigen/Core>

namespace qelta::types {

class projectionCamera {
public:
    using Matrix34 = Eigen::Matrix<double, 3, 4, Eigen::RowMajor>;

    // P as 12 doubles, row-major.
    explicit projectionCamera(const double P[12]);
    explicit projectionCamera(const Matrix34& P);

    const Matrix34& projection() const { return P_; }
    const Eigen::Matrix3d& intrinsics() const { return K_; }
    const Eigen::Matrix3d& rotation() const { return R_; }

    // c = -M^-1 . p4, the point that P maps to zero.
    Eigen::Vector3d centre() const;
    // Optical axis in world coordinates: the third row of R.
    Eigen::Vector3d viewDirection() const;
    // Degrees, horizontal and vertical.
    std::pair<double, double> fieldOfView() const;
    std::pair<double, double> principalPoint() const;
    std::pair<double, double> focalLengths() const;
    double skew() const;
    double inverseScale() const;
    Eigen::Matrix3d normalisedIntrinsics() const;
    // [R | -R.c] over (0, 0, 0, 1); Eigen's column-by-column storage.
    Eigen::Matrix4d viewMatrix() const;

private:
    void decompose();

    Matrix34 P_;
    Eigen::Matrix3d K_;
    Eigen::Matrix3d R_;
};

} // namespace qelta::types
