/*
 * Checks three small pieces that feed and report on a reconstruction. The first test pulls three
 * hand-built samples from two posed frames through the stream, then rewinds it and tries an empty
 * input. The others read the memory and clock helpers, and route log lines to the console, to a
 * file or nowhere. The logger's destination and the recorded memory peak outlive a single call, so
 * the order of statements matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "algorithms/reconstruction/pointStream.h"
#include "algorithms/reconstruction/poissonLog.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::span;

namespace {

TEST(PointsAndNormalsStream, TransformsEachFramesSamplesInTurn)
{
    const std::vector<point3f> p0 = {{1, 2, 3}, {4, 5, 6}};
    const std::vector<point3f> n0 = {{0, 0, 1}, {1, 0, 0}};
    const std::vector<point3f> p1 = {{1, 0, 0}};
    const std::vector<point3f> n1 = {{1, 0, 0}};
    pointsAndNormalsData data;
    data.points = {span<point3f>(p0), span<point3f>(p1)};
    data.normals = {span<point3f>(n0), span<point3f>(n1)};
    // Frame 0 identity; frame 1 a quarter turn about z and a translation.
    data.transforms = {qelta::types::identity4d(), {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}};
    // These must match the upper-left 3x3 of the transforms, since normals turn but do not
    // translate. Frame 1 takes point (1,0,0) to (0+10, 1+20, 0+30) = (10,21,30), but normal
    // (1,0,0) to (0,1,0).
    data.rotations = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, 1}};
    data.frameIndex = {0, 1, 0};
    data.pointIndex = {1, 0, 0};
    data.sampleCount = 3;

    pointsAndNormalsStream s(&data);
    OrientedPoint<float> q;
    ASSERT_TRUE(s.nextPoint(q));
    EXPECT_EQ(point3f(q.position[0], q.position[1], q.position[2]), point3f(4, 5, 6));
    EXPECT_EQ(point3f(q.normal[0], q.normal[1], q.normal[2]), point3f(1, 0, 0));
    ASSERT_TRUE(s.nextPoint(q));
    EXPECT_EQ(point3f(q.position[0], q.position[1], q.position[2]), point3f(10, 21, 30));
    EXPECT_EQ(point3f(q.normal[0], q.normal[1], q.normal[2]), point3f(0, 1, 0));
    // Looking up a sample by index must not move the read position: one sample is still left to
    // read afterwards, and then the stream ends.
    EXPECT_EQ(s.samplePosition(1), point3f(10, 21, 30));
    ASSERT_TRUE(s.nextPoint(q));
    EXPECT_FALSE(s.nextPoint(q));
    s.reset();
    ASSERT_TRUE(s.nextPoint(q));
    EXPECT_EQ(q.position[0], 4.f);

    pointsAndNormalsData empty;
    pointsAndNormalsStream e(&empty);
    EXPECT_FALSE(e.nextPoint(q));
}

TEST(ReconstructionUtilities, MemoryAndClock)
{
    EXPECT_GT(committedPrivateMemory(), 0u);
    // The peak is returned by reference, so zeroing it makes the next reading the new peak,
    // whatever ran earlier in the process.
    peakMemoryMB<float>() = 0;
    const double mb = memoryUsage<float>();
    EXPECT_GT(mb, 0);
    EXPECT_EQ(peakMemoryMB<float>(), mb);
    EXPECT_EQ(peakMemoryMB<double>() >= 0, true);
    EXPECT_GT(timeInSeconds(), 1.6e9);
}

TEST(PoissonLog, WritesOnlyWhereItIsSentTo)
{
    using namespace qelta::algorithms::reconstruction;
    const std::string path = testing::TempDir() + "poisson_log_test.txt";
    std::remove(path.c_str());
    // Capture starts before the first call, so a line printed while no destination is set would
    // show up in the comparison.
    testing::internal::CaptureStdout();
    poissonLog("Depth[%d/%d]: %d\n", 1, 2, 3); // neither console nor file
    poissonLogSetConsole(true);
    poissonLog("shown %s\n", "here");
    poissonLogSetConsole(false);
    poissonLogSetPath(path);
    poissonLog("Depth[%d/%d]: %d\n", 4, 5, 6);
    poissonLog("%s\n", "second");
    poissonLogSetPath("");
    poissonLog("nowhere\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown here\n");
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "Depth[4/5]: 6\nsecond\n");
    std::remove(path.c_str());
}

} // namespace
