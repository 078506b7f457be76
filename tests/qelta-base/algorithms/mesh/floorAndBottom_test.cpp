/*
 * Tests finding a floor plane in a mesh, cutting the mesh above it and closing the hole the cut
 * leaves, along with a 2D Delaunay triangulation and a search for an unused atlas texel. The first
 * test runs the steps in order: detectFloor fills a point and a normal, cutBelowFloor trims with
 * them, removeSmallComponents clears what is left over, and closeBottom or addBasement closes the
 * loop and moves the floor point. The floor and basement tests share one set of stage settings.
 * Closed meshes are judged by topology and plane distances, not by exact triangles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "algorithms/mesh/bottomCap.h"
#include "algorithms/mesh/delaunay2D.h"
#include "algorithms/mesh/floorDetection.h"
#include "algorithms/mesh/freeTexel.h"
#include "algorithms/mesh/smallComponents.h"
#include "platform/crtRand.h"
#include "support/meshMeasures.h"
#include "support/shapeMeshes.h"
#include "types/holeInfo.h"
#include "types/transforms.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;

namespace {

// A floor plate of 160 x 160 at z = 0 (80 x 80 cells) with an open-bottomed cylinder of radius 30
// and height 200 standing on it, closed at the top.
std::shared_ptr<triMesh> cylinderOnSlab()
{
    std::vector<point3f> pts;
    std::vector<triangle> tris;
    const int n = 80;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            pts.emplace_back(-80.f + 2.f * x, -80.f + 2.f * y, 0.f);
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            // Vertices lie row by row, n + 1 = 81 to a row, so the cell at x = 2, y = 1 has a =
            // 83, b = 84, c = 164 and d = 165. Both triangles wind counterclockwise seen from
            // above, which makes the plate face up.
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            tris.push_back({a, b, d});
            tris.push_back({a, d, c});
        }
    const int around = 64, rows = 50;
    // The cylinder starts at index 81 * 81 = 6561 and shares no vertex index with the plate, even
    // where its lowest ring touches it.
    const auto base = static_cast<std::uint32_t>(pts.size());
    for (int r = 0; r <= rows; ++r)
        for (int i = 0; i < around; ++i) {
            const double a = 2.0 * M_PI * i / around;
            pts.emplace_back(float(30 * std::cos(a)), float(30 * std::sin(a)), 200.f * r / rows);
        }
    // The ring index wraps, so at(r, 64) is at(r, 0) and the last strip of quads meets the first
    // without a doubled seam.
    auto at = [&](int r, int i) { return base + static_cast<std::uint32_t>(r * around + (i % around)); };
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < around; ++i) {
            tris.push_back({at(r, i), at(r, i + 1), at(r + 1, i + 1)});
            tris.push_back({at(r, i), at(r + 1, i + 1), at(r + 1, i)});
        }
    const auto top = static_cast<std::uint32_t>(pts.size());
    pts.emplace_back(0.f, 0.f, 200.f);
    for (int i = 0; i < around; ++i)
        tris.push_back({at(rows, i), at(rows, i + 1), top});
    return testsupport::makeMesh(pts, tris);
}

floorAndBasement stageSettings()
{
    // Fields not set here, such as height, radius and sides, keep what the type itself gives them,
    // so the tests read s.height instead of assuming a number.
    floorAndBasement s;
    s.shift = 50.f;
    s.band = 30.0;
    s.inlierDistance = 15.0;
    s.outlierLimit = 50;
    s.pi = M_PI;
    s.twoPi = 2.0 * M_PI;
    return s;
}

TEST(FloorDetection, FindsTheFloorOfAMovedSceneAndCutsBelowTheShiftedPlane)
{
    // Seeded once before the loop, so the trials carry on one repeatable random sequence instead
    // of each restarting it.
    platform::crtSrand(1);
    for (int trial = 0; trial < 3; ++trial) {
        auto scene = cylinderOnSlab();
        const float axis[3] = {0.3f + trial * 0.2f, -0.5f, 0.8f};
        const float norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const float unit[3] = {axis[0] / norm, axis[1] / norm, axis[2] / norm};
        auto pose = qelta::types::axisAngleMatrix(0.4f + 0.5f * trial, unit);
        pose[3] = 17.f * trial - 20.f;
        pose[7] = 35.f;
        pose[11] = -60.f + 10.f * trial;
        qelta::types::transformMeshInPlace(*scene, pose.data());
        // The pose is row-major: its third column is where the z axis goes, hence the true floor
        // normal, and its fourth is where the origin goes, a point on the plate.
        const point3f up(static_cast<float>(pose[2]), static_cast<float>(pose[6]), static_cast<float>(pose[10]));
        const point3f origin(static_cast<float>(pose[3]), static_cast<float>(pose[7]), static_cast<float>(pose[11]));

        float point[3], normal[3];
        const auto s = stageSettings();
        ASSERT_TRUE(detectFloor(s, *scene, point, normal));
        const point3f n(normal[0], normal[1], normal[2]), p(point[0], point[1], point[2]);
        // This also rejects a normal pointing down, which would give about -1 against a bound of
        // about 0.99985.
        EXPECT_GT(n | up, std::cos(1.0 * M_PI / 180.0)) << trial;
        // The point may lie anywhere along the plate; only its distance from the plate's plane
        // counts.
        EXPECT_NEAR(up | (p - origin), 0.f, 1.f) << trial;

        cutBelowFloor(s, *scene, point, normal);
        // The cut lies about 50 above the plate, between the cylinder rings at 48 and 52, so the
        // whole plate and the lowest quarter of the cylinder go.
        const point3f cutPoint = p + n * s.shift;
        auto& k = scene->kernel();
        for (auto v : k.vertices())
            EXPECT_GE(n | (k.point(v) - cutPoint), -1e-3f);
        removeSmallComponents(*scene, {0, 0});
        const auto t = testsupport::topologyOf(k);
        EXPECT_EQ(t.components, 1) << "only the upper part of the cylinder is left";
        std::vector<qelta::types::holeInfo> loops;
        triMesh::findHoles(*scene, loops);
        ASSERT_EQ(loops.size(), 1u) << "one loop where the cut went";
        // A closed loop has as many edges as vertices, so equality shows that no boundary edge
        // lies outside this loop.
        EXPECT_EQ(t.boundaryEdges, static_cast<long long>(loops[0].vertices.size()));

        // Capping or building a basement closes it.
        for (bool basement : {false, true}) {
            // Both ways of closing start from a copy of the same open mesh and a fresh point,
            // since the calls change the mesh and move q.
            triMesh closed = *scene;
            float q[3] = {point[0], point[1], point[2]};
            testing::internal::CaptureStdout();
            if (basement)
                addBasement(s, closed, q, normal);
            else
                closeBottom(s, closed, q, normal);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            const auto c = testsupport::topologyOf(closed.kernel());
            EXPECT_EQ(c.boundaryEdges, 0) << basement;
            // A closed surface in one piece without handles has Euler number 2; a second
            // sphere-like piece would make it 4.
            EXPECT_EQ(c.euler(), 2) << basement;
            // q starts 50 below the cut plane. A basement leaves it s.height below that plane, a
            // plain cap leaves it on the plane.
            const point3f moved(q[0], q[1], q[2]);
            if (basement)
                EXPECT_NEAR(n | (moved - cutPoint), -s.height, 1e-2f);
            else
                EXPECT_NEAR(n | (moved - cutPoint), 0.f, 1e-2f);
        }
    }
}

TEST(FloorDetection, EmptyMeshesAndThinBandsFailWithAMessage)
{
    triMesh empty;
    float point[3], normal[3];
    // Caught by hand because the message is checked as well as the exception type.
    try {
        detectFloor(stageSettings(), empty, point, normal);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "floor detection needs a mesh with faces");
    }
    // One far-away triangle: the band around the floor estimate holds too few vertices.
    auto tiny = testsupport::makeMesh({{0, 0, 0}, {1000, 0, 0}, {0, 1000, 300}}, {{0, 1, 2}});
    auto s = stageSettings();
    s.band = 1e-3;
    EXPECT_THROW(detectFloor(s, *tiny, point, normal), std::runtime_error);
}

TEST(BottomCap, BasementsOfAnyOutlineAreClosedAndBadPlanesChangeNothing)
{
    // A unit-height open tube standing on z = 0 (open bottom, closed top).
    auto tube = cylinderOnSlab();
    const float point[3] = {0, 0, 10.f}, up[3] = {0, 0, 1};
    floorAndBasement s = stageSettings();
    // With no shift the cut passes through the given point, at z = 10 between the rings at 8 and
    // 12. That removes the plate and leaves a tube open at its lower end.
    s.shift = 0.f;
    cutBelowFloor(s, *tube, point, up);
    removeSmallComponents(*tube, {0, 0});
    for (int sides : {2, 3, 9, 40}) {
        triMesh m = *tube;
        floorAndBasement b = s;
        b.sides = sides;
        b.radius = 10.f; // smaller than the tube: the outline has to grow
        float q[3] = {0, 0, 10.f};
        testing::internal::CaptureStdout();
        addBasement(b, m, q, up);
        const std::string out = testing::internal::GetCapturedStdout();
        // Two sides cannot enclose an area, so that case has to warn and go on with three; the
        // topology checks below apply to it as well.
        EXPECT_EQ(out, sides < 3 ? "warning: a basement needs at least 3 sides; using 3\n" : "") << sides;
        const auto t = testsupport::topologyOf(m.kernel());
        EXPECT_EQ(t.boundaryEdges, 0) << sides;
        EXPECT_EQ(t.euler(), 2) << sides;
        EXPECT_FLOAT_EQ(q[2], 10.f - b.height);
    }
    // Neither a zero normal nor one holding NaN gives a direction. NaN makes every ordered
    // comparison false, so it needs a case of its own beside zero.
    for (const float bad : {0.f, std::nanf("")}) {
        triMesh m = *tube;
        float q[3] = {0, 0, 10.f};
        const float normal[3] = {0, 0, bad};
        testing::internal::CaptureStdout();
        addBasement(s, m, q, normal);
        closeBottom(s, m, q, normal);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "warning: no floor plane is set; no basement is added\n"
                  "warning: no floor plane is set; the bottom stays open\n");
        EXPECT_EQ(m.kernel().n_faces(), tube->kernel().n_faces());
        EXPECT_FLOAT_EQ(q[2], 10.f);
    }
}

TEST(BottomCap, DelaunayTrianglesCocircularPointsCounterClockwise)
{
    std::vector<point3f> polygon;
    for (int i = 0; i < 9; ++i)
        polygon.emplace_back(float(std::cos(2 * M_PI * i / 9)), float(std::sin(2 * M_PI * i / 9)), 5.f);
    // Nine points on one circle have no unique Delaunay triangulation, so the checks use
    // properties that hold for any valid answer. A convex polygon with 9 corners splits into 9 - 2
    // = 7 triangles.
    const auto triangles = triangulateDelaunay2D(polygon);
    ASSERT_EQ(triangles.size(), 7u);
    // A proper triangulation uses every directed edge at most once.
    std::set<std::pair<int, int>> edges;
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(edges.insert({t[k], t[(k + 1) % 3]}).second);
    for (const auto& t : triangles) {
        const auto& a = polygon[t[0]];
        const auto& b = polygon[t[1]];
        const auto& c = polygon[t[2]];
        // Twice the signed area in x and y, positive when the corners run counterclockwise.
        EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.f);
    }
    EXPECT_TRUE(triangulateDelaunay2D({{0, 0, 0}, {1, 0, 0}}).empty());
    // The input runs clockwise, with cross product 0 * 0 - 1 * 1 = -1, so the last two corners
    // come back swapped.
    EXPECT_EQ(triangulateDelaunay2D({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}), (std::vector<std::array<int, 3>>{{0, 2, 1}}));
}

TEST(BottomCap, FreeTexelAvoidsEveryChart)
{
    // One chart covers the left half of an 8 x 8 atlas (columns 0-3); column 4 is its filtering
    // margin, so the first free texel is column 5 of row 0.
    const std::vector<qelta::types::point2f> uv{{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}};
    const std::vector<triangle> faces{{0, 1, 2}, {0, 2, 3}};
    int column = -1, row = -1;
    ASSERT_TRUE(findFreeTexel(8, 8, uv, faces, column, row));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 5);
    // The same two faces now span the whole atlas, which leaves no texel to find.
    const std::vector<qelta::types::point2f> all{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_FALSE(findFreeTexel(8, 8, all, faces, column, row));
}

} // namespace
