#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algorithms/registration/pairRegistration.h"
#include "registrationTestMath.h"
#include "support/syntheticProject.h"

using namespace qelta::algorithms;

namespace {

// Two frames of the synthetic shape `sweep` degrees apart, their stored poses off the truth by up
// to `noise` degrees and units, with normals.
testsupport::SyntheticProject twoFrames(double sweep, double noise)
{
    testsupport::SyntheticProjectOptions o;
    o.frames = 2;
    o.subdivisions = 5;
    o.sweepDegrees = sweep;
    o.poseNoiseDegrees = noise;
    o.poseNoiseShift = noise;
    o.markers = 0;
    auto p = testsupport::makeSyntheticProject(o);
    for (auto& f : p.frames)
        f.mesh->computeNormals();
    return p;
}

} // namespace

TEST(PairRegistration, SettingsTypeOfAPair)
{
    struct Case {
        int a, b, type;
    };
    for (const Case c : {Case{1, 1, 1}, Case{1, 2, 2}, Case{2, 2, 2}, Case{1, 0, 3}, Case{4, 2, 3}, Case{-1, 1, 3},
                         Case{5, 7, 2}, Case{3, 3, 3}})
        EXPECT_EQ(pairSettingsType(c.a, c.b), c.type) << c.a << " " << c.b;
}

TEST(PairRegistration, LoopClosureErrorIsTheMeanOverTheSampledPoints)
{
    const Pose shift = Pose(regtest::rigid(0, {0, 0, 1}, {3, 4, 0}));
    // every 50th point is summed, and the sum divided by the points summed: always 5
    for (int n : {1, 10, 49, 50, 51, 100, 120}) {
        std::vector<float> points(3 * static_cast<std::size_t>(n));
        for (int i = 0; i < 3 * n; ++i)
            points[static_cast<std::size_t>(i)] = float(i % 17);
        EXPECT_FLOAT_EQ(loopClosureError(points.data(), n, {shift}), 5.0f) << n;
    }
    std::vector<float> points = {1, 2, 3, 4, 5, 6};
    const Pose turn = Pose(regtest::rigid(30, {1, 1, 0}, {2, 0, 1}));
    EXPECT_NEAR(loopClosureError(points.data(), 2, {turn, turn.inverse()}), 0.f, 1e-6f);
    EXPECT_EQ(loopClosureError(points.data(), 2, {}), 0.f);
    EXPECT_EQ(loopClosureError(points.data(), 0, {turn}), 0.f);
    Pose broken = Pose::Identity();
    broken(0, 3) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(loopClosureError(points.data(), 2, {broken}), std::numeric_limits<float>::infinity());
}

TEST(PairRegistration, RegistersOneFrameOntoAnotherFromTheirPoses)
{
    const auto p = twoFrames(20, 2.0);
    const auto a = std::make_shared<representationType>(p.frames[1].mesh, 0);
    const auto b = std::make_shared<representationType>(p.frames[0].mesh, 0);
    const Pose poseA = poseFromRows(p.frames[1].storedPose.data());
    const Pose poseB = poseFromRows(p.frames[0].storedPose.data());
    const Pose truth = poseFromRows(p.frames[0].truePose.data()).inverse() * poseFromRows(p.frames[1].truePose.data());
    for (bool coarse : {false, true}) {
        const auto s = registerPair(a, poseA, b, poseB, 1.0f, coarse, 7, true);
        ASSERT_GE(s->error, 0.f);
        EXPECT_TRUE(s->history.empty());
        const Pose found = poseFromRows(s->transform.data());
        EXPECT_LT(regtest::angleBetween(Mat4(found), Mat4(truth)), 0.2) << coarse;
    }
    // nothing to register with: the pair fails and its transform is the starting estimate
    const auto empty = std::make_shared<representationType>(std::make_shared<qelta::types::triMesh>(), 0);
    const auto s = registerPair(empty, poseA, b, poseB, 1.0f, true, 7, true);
    EXPECT_EQ(s->error, -1.f);
    EXPECT_TRUE(poseFromRows(s->transform.data()).isApprox(poseB.inverse() * poseA, 1e-9));
    // clouds further apart than any correspondence reaches fail alike, with or without the run:
    // just out of reach, and just within it (the same frame moved away by 4 units less or more
    // than the farthest extent plus the type's 15-unit limit)
    const auto& points = b->pointData();
    float extent = 0.f;
    for (std::uint64_t i = 0; i < b->pointCount(); ++i)
        extent = std::max(extent, std::abs(points[3 * i]));
    for (float apart : {2.f * extent + 15.f + 4.f, 2.f * extent + 15.f - 4.f}) {
        const Pose away = Pose(regtest::rigid(0, {0, 0, 1}, {apart, 0, 0}));
        const auto far = registerPair(b, away, b, Pose::Identity(), 1.0f, false, 7, false);
        EXPECT_EQ(far->error, -1.f) << apart;
        EXPECT_TRUE(poseFromRows(far->transform.data()).isApprox(away, 1e-9)) << apart;
    }
}

TEST(PairRegistration, WithinAScanACorrectionStandsOnlyWhenVerified)
{
    // Two frames 40 degrees apart, the first stored turned about the shape's centre. Between scans
    // the registration turns it back however far. Within a scan a turn of 14 degrees is corrected
    // too (the frames overlap more and fit better there); stored exactly, the motion the poses give
    // stands as a registration (the frames fit there); and when the poses put the frame where it
    // meets nothing, the pair fails with no pairs and that motion.
    const auto p = twoFrames(40, 0.0);
    const auto a = std::make_shared<representationType>(p.frames[1].mesh, 0);
    const auto b = std::make_shared<representationType>(p.frames[0].mesh, 0);
    const Pose poseB = poseFromRows(p.frames[0].storedPose.data());
    const Pose truth = poseFromRows(p.frames[0].truePose.data()).inverse() * poseFromRows(p.frames[1].truePose.data());
    struct Case {
        double degrees, away;
        bool withinScan, placed;
    };
    for (const Case c : {Case{14, 0, true, true}, Case{14, 0, false, true}, Case{0, 0, true, true}, Case{0, 300, true, false}}) {
        SCOPED_TRACE(std::to_string(c.degrees) + " degrees, " + std::to_string(c.away) + " units off, " +
                     (c.withinScan ? "within a scan" : "between scans"));
        const Pose poseA = Pose(regtest::rigid(c.degrees, {0, 1, 0}, {c.away, 0, 0})) * poseFromRows(p.frames[1].storedPose.data());
        const auto s = registerPair(a, poseA, b, poseB, 1.0f, true, 7, c.withinScan);
        const Pose found = poseFromRows(s->transform.data());
        if (c.placed) {
            EXPECT_GE(s->error, 0.f);
            EXPECT_GT(s->correspondence_count, 12u);
            EXPECT_LT(regtest::angleBetween(Mat4(found), Mat4(truth)), 0.2);
        } else {
            EXPECT_EQ(s->error, -1.f);
            EXPECT_EQ(s->correspondence_count, 0u);
            EXPECT_TRUE(found.isApprox(poseB.inverse() * poseA, 1e-9));
        }
    }
}
