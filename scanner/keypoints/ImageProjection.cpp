/*
 * Converts between frame coordinates and image positions. Going to the image is a matrix product
 * with a perspective division; going back solves for the point where a viewing ray meets a plane.
 * The pixel functions wrap these with a linear scaling, and not-a-number results pass through them
 * unchanged, so callers test the final coordinates.
 */
#include "scanner/keypoints/ImageProjection.h"

#include <cmath>
#include <limits>

#include <Eigen/Dense>

namespace scanner {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

cv::Point2f MatrixImageProjector::project(const CloudPoint& p) const
{
    // The test is written as a negation so that a not-a-number w is rejected along with zero and
    // negative values.
    const double w = P_[8] * p[0] + P_[9] * p[1] + P_[10] * p[2] + P_[11];
    if (!(w > 0.0))
        return {kNaN, kNaN};
    return {static_cast<float>((P_[0] * p[0] + P_[1] * p[1] + P_[2] * p[2] + P_[3]) / w),
            static_cast<float>((P_[4] * p[0] + P_[5] * p[1] + P_[6] * p[2] + P_[7]) / w)};
}

CloudPoint MatrixImageProjector::unproject(const cv::Point2f& uv, const Plane& plane) const
{
    // The ray is where (P0 - u P2) . X = 0 and (P1 - v P2) . X = 0; the plane adds n . X = -d.
    Eigen::Matrix3d A;
    Eigen::Vector3d b;
    for (int c = 0; c < 3; ++c) {
        A(0, c) = P_[c] - uv.x * P_[8 + c];
        A(1, c) = P_[4 + c] - uv.y * P_[8 + c];
        A(2, c) = plane.normal[c];
    }
    // The constant terms of the three equations move to the right-hand side, hence the minus
    // signs.
    b << -(P_[3] - uv.x * P_[11]), -(P_[7] - uv.y * P_[11]), -plane.d;
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(A);
    // A ray parallel to the plane makes the three rows linearly dependent, leaving no single
    // solution.
    if (!lu.isInvertible())
        return {kNaN, kNaN, kNaN};
    const Eigen::Vector3d x = lu.solve(b);
    return {static_cast<float>(x.x()), static_cast<float>(x.y()), static_cast<float>(x.z())};
}

cv::Point2f ImageProjection::toPixel(const CloudPoint& point) const
{
    // With a width of 640, x = -1 gives pixel 0, x = 0 gives 320 and x = 1 gives 640; fromPixel
    // inverts this.
    const cv::Point2f n = projector->project(point);
    return {static_cast<float>((n.x + 1.0) * static_cast<double>(width) * 0.5),
            static_cast<float>((n.y + 1.0) * static_cast<double>(height) * 0.5)};
}

CloudPoint ImageProjection::fromPixel(const cv::Point2f& pixel, const Plane& plane) const
{
    const cv::Point2f n(static_cast<float>(2.0 * pixel.x / static_cast<double>(width) - 1.0),
                        static_cast<float>(2.0 * pixel.y / static_cast<double>(height) - 1.0));
    return projector->unproject(n, plane);
}

} // namespace scanner
