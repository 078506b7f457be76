#include <gtest/gtest.h>

#include <cmath>

#include "algorithms/reconstruction/scannerTargets.h"
#include "meshChecks.h"

using namespace qelta::algorithms;
using qelta::types::point3f;

namespace {

TEST(ScannerTargets, MergeKeepsCentresSeenAtLeastTwice)
{
    // Four targets seen two or three times with jitter, two seen once.
    const std::vector<point3f> centres = {
        {0, 0, 0},   {30, 0, 0},   {0.4f, -0.3f, 0.2f}, {60, 0, 0},      {30.5f, 0.2f, 0}, {0, 30, 0},
        {-0.2f, 0.1f, 0}, {60.3f, 0, 0.4f}, {0, 30.6f, 0}, {90, 90, 90}, {-90, 0, 0},
    };
    const std::vector<qelta::types::marker> m = mergeTargets(centres, 5.f);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_NEAR(m[0].centre[0], (0 + 0.4f - 0.2f) / 3, 1e-5);
    EXPECT_NEAR(m[1].centre[0], 30.25f, 1e-5);
    EXPECT_TRUE(m[0].contour.empty());
    // A centre exactly one radius from a mean opens a cluster of its own.
    EXPECT_TRUE(mergeTargets({{0, 0, 0}, {5, 0, 0}}, 5.f).empty());
    EXPECT_TRUE(mergeTargets({}, 5.f).empty());
}

TEST(ScannerTargets, RemovalRefillsEveryCutOfAClosedSurface)
{
    qelta::types::triMesh mesh = reconstructiontest::uvSphere(50, 60, 90);
    // Three targets on the surface: the cuts become three openings, all refilled.
    const std::vector<point3f> centres = {{50, 0, 0}, {0, 0, 50}, {0, -50, 0}};
    testing::internal::CaptureStdout();
    removeTargets(mesh, centres, 7.5f, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("started: remove targets"), std::string::npos);
    const auto t = reconstructiontest::topology(reconstructiontest::soupOf(mesh));
    EXPECT_TRUE(t.closedManifold) << t.problem;
    EXPECT_EQ(t.euler, 2);
    EXPECT_EQ(t.components, 1);
    // The refilled areas lie close to the sphere again.
    for (auto v : mesh.kernel().vertices())
        ASSERT_NEAR(mesh.kernel().point(v).norm(), 50, 2.5);

    // No targets, or none near the surface: nothing changes and nothing is printed.
    qelta::types::triMesh other = reconstructiontest::uvSphere(50, 10, 12);
    testing::internal::CaptureStdout();
    removeTargets(other, {}, 7.5f, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    removeTargets(other, {{500, 0, 0}}, 7.5f, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(other.kernel().n_vertices(), 10u * 12 - 12 + 2);
}

TEST(ScannerTargets, ATrimmedBorderStaysOpen)
{
    qelta::types::triMesh mesh = reconstructiontest::uvSphere(50, 60, 90);
    // Cut the southern cap away as a trimmed result would be, then remove a target elsewhere.
    std::vector<point3f> samples;
    for (auto v : mesh.kernel().vertices())
        if (mesh.kernel().point(v)[2] > -30)
            samples.push_back(mesh.kernel().point(v));
    intersection(mesh, samples, 1.f, 2);
    testing::internal::CaptureStdout();
    removeTargets(mesh, {{50, 0, 0}}, 7.5f, nullptr);
    testing::internal::GetCapturedStdout();
    std::vector<qelta::types::holeInfo> holes;
    qelta::types::triMesh::findHoles(mesh, holes);
    EXPECT_EQ(holes.size(), 1u); // the trimmed border, not the target's opening

    std::vector<int> labels;
    EXPECT_EQ(labelFaceComponents(mesh, labels), 1);
    EXPECT_EQ(labels.size(), mesh.kernel().n_faces());
}

} // namespace
