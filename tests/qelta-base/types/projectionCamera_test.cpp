/*
 * Builds pinhole cameras from known intrinsics, rotation, centre and scale, multiplies them into a
 * 3x4 matrix, and checks that projectionCamera takes that matrix apart again. The random test
 * compares the parts with what went in, up to the signs a decomposition cannot recover. The second
 * test uses one hand-made matrix whose angles, principal point and view matrix can be worked out
 * on paper.
 */
#include <gtest/gtest.h>

#include <random>

#include <Eigen/Geometry>

#include "types/projectionCamera.h"

namespace {

using namespace qelta::types;

// Ground truth for one test case: P is derived from the other four members, so changing any of
// them afterwards leaves P stale.
struct Camera {
    Eigen::Matrix3d K, R;
    Eigen::Vector3d c;
    double s;
    projectionCamera::Matrix34 P;
};

Camera randomCamera(std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-1, 1);
    Camera cam;
    // Focal entries fall in 400 to 1200 and the last entry has magnitude 0.5 to 1.5 with either
    // sign, so K stays invertible.
    cam.K << 800 + 400 * u(rng), 5 * u(rng), 320 + 50 * u(rng),
             0, 800 + 400 * u(rng), 240 + 50 * u(rng),
             0, 0, (u(rng) < 0 ? -1.0 : 1.0) * (0.5 + std::abs(u(rng)));
    cam.R = Eigen::AngleAxisd(M_PI * u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized())
                .toRotationMatrix();
    cam.c = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 500;
    // The magnitude starts at 0.01 because a zero scale would make P vanish and leave no centre to
    // recover.
    cam.s = (u(rng) < 0 ? -1.0 : 1.0) * (0.01 + 3 * std::abs(u(rng)));
    cam.P.leftCols<3>() = cam.s * cam.K * cam.R;
    // With this last column P maps (c, 1) to zero, which is what defines the centre.
    cam.P.col(3) = -cam.s * cam.K * cam.R * cam.c;
    return cam;
}

// P = s.K[R | -R.c] with random intrinsics, poses and scales of both signs.
TEST(ProjectionCamera, RecoversCentreAndKRFromRandomCameras)
{
    std::mt19937 rng(42);
    for (int i = 0; i < 200; ++i) {
        const Camera cam = randomCamera(rng);
        const projectionCamera pc(cam.P);
        const Eigen::Matrix3d& K = pc.intrinsics();
        const Eigen::Matrix3d& R = pc.rotation();
        const Eigen::Matrix3d M = cam.P.leftCols<3>();

        EXPECT_LT((pc.centre() - cam.c).norm(), 1e-8 * 500) << i << " s=" << cam.s;
        // K is compared unnormalised, so it has to carry the scale s too. The bound is relative
        // because s varies from about 0.01 to 3.
        EXPECT_LT((K * R - M).norm(), 1e-10 * M.norm()) << i;
        EXPECT_NEAR(K(1, 0), 0, 1e-12);
        EXPECT_NEAR(K(2, 0), 0, 1e-12);
        EXPECT_NEAR(K(2, 1), 0, 1e-12);
        // An RQ split is unique only up to signs; non-negative first two diagonal entries pin
        // them, leaving the sign to K(2, 2).
        EXPECT_GE(K(0, 0), 0);
        EXPECT_GE(K(1, 1), 0);
        EXPECT_LT((R * R.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
        // P.(c, 1) = 0
        EXPECT_LT((cam.P * pc.centre().homogeneous()).norm(), 1e-9 * cam.P.norm());
        // the view matrix takes the centre to the origin
        EXPECT_LT((pc.viewMatrix() * pc.centre().homogeneous()).head<3>().norm(), 1e-8);
        // up to sign, the recovered axes and intrinsics are the ones the camera was made of
        const Eigen::Matrix3d Kn = K / K(2, 2), Kt = cam.K / cam.K(2, 2);
        EXPECT_NEAR(std::abs(Kn(0, 0)), std::abs(Kt(0, 0)), 1e-8 * std::abs(Kt(0, 0)));
        EXPECT_NEAR(std::abs(Kn(1, 1)), std::abs(Kt(1, 1)), 1e-8 * std::abs(Kt(1, 1)));
        EXPECT_NEAR(std::abs(pc.viewDirection().dot(cam.R.row(2).transpose())), 1.0, 1e-10);
    }
}

TEST(ProjectionCamera, DerivedQuantities)
{
    // K = [f 0 px; 0 f py; 0 0 -1], R = I, centre at the origin
    const double f = 2.0, px = 320, py = 240;
    // Row-major, four values per row; the last column is zero, which puts the centre at the
    // origin.
    const double P[12] = {f, 0, px, 0, 0, f, py, 0, 0, 0, -1, 0};
    const projectionCamera pc(P);
    const auto fov = pc.fieldOfView();
    // Half the angle is atan(1/2), about 26.57 degrees, so the full angle is about 53.13.
    EXPECT_NEAR(fov.first, 2 * std::atan(1 / f) * 180 / M_PI, 1e-10);
    EXPECT_NEAR(fov.second, 2 * std::atan(1 / f) * 180 / M_PI, 1e-10);
    // Dividing by K(2, 2) = -1 flips the sign: 320 / -1 = -320. The focal length below
    // nevertheless stays at +2.
    EXPECT_NEAR(pc.principalPoint().first, -px, 1e-10);
    EXPECT_NEAR(pc.principalPoint().second, -py, 1e-10);
    EXPECT_NEAR(pc.focalLengths().first, f, 1e-10);
    EXPECT_NEAR(pc.skew(), 0, 1e-12);
    EXPECT_NEAR(pc.inverseScale(), -1, 1e-12);
    EXPECT_NEAR(pc.normalisedIntrinsics()(2, 2), 1, 1e-12);
    EXPECT_LT(pc.centre().norm(), 1e-12);
    const Eigen::Matrix4d V = pc.viewMatrix();
    EXPECT_LT((V.topRightCorner<3, 1>().norm()), 1e-12);
    EXPECT_EQ(V(3, 3), 1.0);
    EXPECT_EQ(V.data()[15], 1.0);

    // the same camera scaled by -1: K22 > 0 gives 360 degrees minus the angle
    double Q[12];
    for (int i = 0; i < 12; ++i)
        Q[i] = -P[i];
    // About 360 - 53.13 = 306.87 degrees.
    EXPECT_NEAR(projectionCamera(Q).fieldOfView().first, 360 - fov.first, 1e-10);
}

} // namespace
