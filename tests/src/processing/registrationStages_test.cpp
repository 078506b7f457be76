#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <Eigen/Geometry>

#include "processing/runSdkAlgorithm.h"
#include "support/syntheticProject.h"
#include "types/hooks.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::scan;

namespace {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

Mat4 mat(const double* m)
{
    return Eigen::Map<const Mat4>(m);
}

struct PoseError {
    double degrees = 0, shift = 0;
};

// Two placements of one frame: the angle between them, and how far they put the frame's centre
// apart (the frame origin is the scanner, far from the surface, where every tenth of a degree
// would count for a third of a unit).
PoseError difference(const Mat4& a, const Mat4& b, const Eigen::Vector3d& centre)
{
    const Mat4 d = a.inverse() * b;
    const double c = std::clamp((d.topLeftCorner<3, 3>().trace() - 1.0) / 2.0, -1.0, 1.0);
    const Eigen::Vector3d moved = d.topLeftCorner<3, 3>() * centre + d.topRightCorner<3, 1>();
    return {std::acos(c) * 180.0 / M_PI, (moved - centre).norm()};
}

Eigen::Vector3d centreOf(const qelta::types::triMesh& mesh)
{
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    const float* p = mesh.getPoints();
    for (std::size_t i = 0; i < mesh.getPointCount(); ++i)
        c += Eigen::Vector3d(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    return mesh.getPointCount() ? Eigen::Vector3d(c / double(mesh.getPointCount())) : c;
}

// The worst error of the relative poses of neighbouring frames against the truth.
// Pairs touching a frame listed in `skip` are left out.
PoseError worstNeighbourError(const testsupport::SyntheticProject& p, const scan& s, std::vector<int> skip = {})
{
    PoseError worst;
    for (int i = 0; i + 1 < s.frameCount(); ++i) {
        if (std::count(skip.begin(), skip.end(), i) || std::count(skip.begin(), skip.end(), i + 1))
            continue;
        const Mat4 found = mat(s.getFrameTransform(i)).inverse() * mat(s.getFrameTransform(i + 1));
        const Mat4 truth = mat(p.frames[i].truePose.data()).inverse() * mat(p.frames[i + 1].truePose.data());
        const auto e = difference(found, truth, centreOf(*p.frames[i + 1].mesh));
        worst.degrees = std::max(worst.degrees, e.degrees);
        worst.shift = std::max(worst.shift, e.shift);
    }
    return worst;
}

// Frames of a fine scanner (type 1: correspondences within 4 units) sweeping 5 degrees a frame
// round a bumpy shape, each seeing a part of it, with stored poses off by about 2 degrees and 2
// units.
testsupport::SyntheticProject perturbedScan(int frames, testsupport::SyntheticProjectOptions::Keypoints keypoints)
{
    testsupport::SyntheticProjectOptions o;
    o.frames = frames;
    o.subdivisions = 6;
    o.radius = 200.f;
    o.cameraDistance = 420.f;
    o.surfaceDetail = 0.06;
    o.sweepDegrees = 5.0 * frames;
    o.poseNoiseDegrees = 2.0;
    o.poseNoiseShift = 2.0;
    o.keypoints = keypoints;
    o.detailedTexture = true;
    o.textureSize = cv::Size(1024, 512);
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    o.seed = 5;
    return testsupport::makeSyntheticProject(o);
}

constexpr int kFineScanner = 1;
using Keypoints = testsupport::SyntheticProjectOptions::Keypoints;

class CancelAfter : public qelta::types::iCancel {
public:
    explicit CancelAfter(int calls) : left_(calls) {}
    bool isCancelled() override { return --left_ < 0; }

private:
    std::atomic<int> left_;
};

} // namespace

TEST(RegistrationStages, CoarseAndPreciseRegistrationRecoverNeighbouringPoses)
{
    const auto p = perturbedScan(20, Keypoints::none);
    for (int stage : {0, 1}) {
        const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
        const PoseError before = worstNeighbourError(p, *s);
        ASSERT_GT(before.degrees, 1.0); // the stored poses really are off
        std::vector<double> poses(16 * 20, 0.0);
        testing::internal::CaptureStdout();
        const bool ok = runSdkAlgorithm(stage, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << "stage " << stage << "\n" << log;
        const PoseError after = worstNeighbourError(p, *s);
        EXPECT_LT(after.degrees, 0.5) << "stage " << stage;
        EXPECT_LT(after.shift, 0.2) << "stage " << stage;
        // the pose array holds what the scan now holds; the anchor frame keeps its stored pose
        for (int f = 0; f < 20; ++f)
            EXPECT_TRUE(std::equal(poses.begin() + 16 * f, poses.begin() + 16 * (f + 1), s->getFrameTransform(f)));
        EXPECT_TRUE(std::equal(p.frames[0].storedPose.begin(), p.frames[0].storedPose.end(), s->getFrameTransform(0)));
    }
}

TEST(RegistrationStages, TextureKeypointsEnterAsFixedPairs)
{
    // The matched keypoints weigh as much as all surface pairs together, so their localisation
    // error (about a pixel, a third of a unit here) shows in the poses: a looser bound on the shift.
    const auto p = perturbedScan(20, Keypoints::stored);
    ASSERT_TRUE(p.frames[3].mesh->hasKeypoints());
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    std::vector<double> poses(16 * 20);
    testing::internal::CaptureStdout();
    const bool ok = runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const PoseError after = worstNeighbourError(p, *s);
    EXPECT_LT(after.degrees, 0.5);
    EXPECT_LT(after.shift, 0.6);
}

TEST(RegistrationStages, FramesPlacedByTheScannerAreLeftAsTheyAre)
{
    const auto p = perturbedScan(4, Keypoints::none);
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    qelta::types::marker m;
    m.centre = {1, 2, 3};
    s->frameAt(2) = std::make_shared<qelta::types::triMesh>(*s->frameAt(2));
    s->frameAt(2)->setMarkers({m});
    std::vector<double> poses(16 * 4, 0.0);
    ASSERT_TRUE(runSdkAlgorithm(0, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr));
    for (int f = 0; f < 4; ++f) {
        EXPECT_TRUE(std::equal(p.frames[f].storedPose.begin(), p.frames[f].storedPose.end(), s->getFrameTransform(f)));
        EXPECT_TRUE(std::equal(poses.begin() + 16 * f, poses.begin() + 16 * (f + 1), p.frames[f].storedPose.begin()));
    }
}

TEST(RegistrationStages, AFrameWithoutPointsKeepsItsStoredMotion)
{
    // The empty frame cannot be registered: it keeps the stored motion from its predecessor (not
    // that motion twice). Its successor may have been registered against it and then hangs on it;
    // the other frames still register.
    const auto p = perturbedScan(8, Keypoints::none);
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    s->frameAt(4) = std::make_shared<qelta::types::triMesh>();
    std::vector<double> poses(16 * 8);
    testing::internal::CaptureStdout();
    const bool ok = runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 2, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const Mat4 stored = mat(p.frames[3].storedPose.data()).inverse() * mat(p.frames[4].storedPose.data());
    const Mat4 found = mat(s->getFrameTransform(3)).inverse() * mat(s->getFrameTransform(4));
    const auto e = difference(found, stored, centreOf(*p.frames[4].mesh));
    EXPECT_LT(e.degrees, 1e-4);
    EXPECT_LT(e.shift, 1e-4);
    const PoseError others = worstNeighbourError(p, *s, {4, 5});
    EXPECT_LT(others.degrees, 0.5);
    EXPECT_LT(others.shift, 0.2);
}

TEST(RegistrationStages, CancellingLeavesTheScansAlone)
{
    const auto p = perturbedScan(6, Keypoints::none);
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    CancelAfter cancel(3);
    std::vector<double> poses(16 * 6, -1.0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 1, nullptr, nullptr, &cancel));
    testing::internal::GetCapturedStdout();
    for (int f = 0; f < 6; ++f)
        EXPECT_TRUE(std::equal(p.frames[f].storedPose.begin(), p.frames[f].storedPose.end(), s->getFrameTransform(f)));
    EXPECT_EQ(poses, std::vector<double>(16 * 6, -1.0));
}
