// The view's geometry helpers: bounds under a transform (homogeneous corners included), the point
// helpers and the voxel grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/ModelRecords.h"
#include "rendering/DataCalculations.h"

namespace {

// Feeds small hand-worked inputs to DataCalculations and compares the results with values that can
// be checked on paper. The caller owns the buffers: bounds go into a FrameRenderData block, points
// into float arrays with three floats per point. The voxel steps depend on their order: fill the
// grid with the empty marker, voxelize the triangles, then collect, which packs the occupied cells
// to the front.
TEST(DataCalculationsBounds, CornersAreTransformedAndDividedByW)
{
    DataCalculations calc;
    struct Case {
        const char* name;
        Matrix4Rows transform;
        std::array<float, 3> min, max;
    } cases[] = {
        {"translation", {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, {1, 2, 3}, {3, 6, 7}},
        // w = 2 everywhere: every corner halves
        {"w of 2", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}, {0, 0, 0}, {1, 2, 2}},
        // w = x: the corner at x = 0 has w 0 and is taken undivided, x = 2 is divided by 2
        {"w from x", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}, {0, 0, 0}, {1, 4, 4}},
    };
    // Only two points go in, yet the third case expects a maximum of (1, 4, 4). Corner (2, 4, 4)
    // becomes (1, 2, 2), so the 4s must come from the box corner (0, 4, 4), left undivided: the
    // corners of the box count, not just the points.
    const float points[] = {0, 0, 0, 2, 4, 4};
    for (const Case& c : cases) {
        FrameRenderData block;
        block.transform = c.transform;
        ASSERT_TRUE(calc.ComputeBounds(points, 2, &block, true)) << c.name;
        EXPECT_EQ(block.boxMin, c.min) << c.name;
        EXPECT_EQ(block.boxMax, c.max) << c.name;
    }
    FrameRenderData moved;
    moved.transform = cases[0].transform;
    calc.ComputeBounds(points, 2, &moved, true);
    EXPECT_EQ(moved.normalMatrix, identityMatrix4()) << "a translation has no rotation";
    EXPECT_EQ(moved.transformF[7], 2.f);

    FrameRenderData one;
    const float p[] = {1.5f, -2.f, 7.f};
    ASSERT_TRUE(calc.ComputeBounds(p, 1, &one, false));
    EXPECT_EQ(one.boxMin, one.boxMax);
    EXPECT_EQ(one.center, (std::array<float, 3>{1.5f, -2.f, 7.f}));
    EXPECT_EQ(one.radius, 0.f);
}

TEST(DataCalculationsPoints, GatherCopyAndExpand)
{
    DataCalculations calc;
    const float source[] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    const int indices[] = {2, 0};
    float gathered[6] = {};
    // The indices pick point 2, then point 0, so the result is 2, 2, 2, 0, 0, 0.
    EXPECT_TRUE(calc.GatherPoints(source, gathered, indices, 2));
    EXPECT_EQ(gathered[0], 2.f);
    EXPECT_EQ(gathered[3], 0.f);
    const float one[] = {7, 8, 9};
    // A count of zero succeeds even with a null destination; with one point to write, the same
    // null fails.
    EXPECT_TRUE(calc.CopyPoints(nullptr, 0, one));
    EXPECT_FALSE(calc.CopyPoints(nullptr, 1, one));
    float copies[6];
    EXPECT_TRUE(calc.CopyPoints(copies, 2, one));
    EXPECT_EQ(copies[5], 9.f);
    // Two points times three corners times three floats: the second point fills floats 9 to 17.
    float triangles[18];
    EXPECT_TRUE(calc.PointsToTriangles(source, triangles, 2));
    EXPECT_EQ(std::vector<float>(triangles + 9, triangles + 18), std::vector<float>({1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(DataCalculationsVoxels, EachCellKeepsTheIncentreNearestItsCorner)
{
    DataCalculations calc;
    const unsigned n = 2;
    const float empty[3] = {-1, -1, -1};
    std::vector<float> points(3 * 8), normals(3 * 8, 0.f);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = -1.f;
    // Two triangles in cell (0, 0, 0) and one far outside (clamped into the last cell).
    const float vertices[] = {0.1f, 0.1f, 0.1f, 0.4f, 0.1f, 0.1f, 0.1f, 0.4f, 0.1f,   // near the corner
                              0.6f, 0.6f, 0.6f, 0.9f, 0.6f, 0.6f, 0.6f, 0.9f, 0.6f,   // farther
                              5.f, 5.f, 5.f, 6.f, 5.f, 5.f, 5.f, 6.f, 5.f};
    // The farther triangle is listed first, so the nearer one has to replace it. Their incentres
    // have x of about 0.69 and 0.19.
    const int triangles[] = {3, 4, 5, 0, 1, 2, 6, 7, 8};
    const float origin[] = {0, 0, 0};
    ASSERT_TRUE(calc.VoxelizeTriangles(points.data(), normals.data(), n, origin, 1.f, empty, vertices, triangles, 3));
    EXPECT_LT(points[0], 0.3f) << "the nearer incentre replaced the farther one";
    EXPECT_FLOAT_EQ(normals[2], 1.f);
    EXPECT_GT(points[3 * 7], 5.f);
    int count = -1;
    ASSERT_TRUE(calc.CollectVoxels(points.data(), normals.data(), n, empty, &count));
    EXPECT_EQ(count, 2);
    EXPECT_GT(points[3], 5.f) << "occupied cells move to the front in cell order";

    std::vector<float> nan(3 * 8, -1.f), nanNormals(3 * 8, 0.f);
    // Index 15 is the x of cell 5. Its y and z still match the marker, so one differing component
    // is enough to count the cell.
    nan[3 * 5] = std::numeric_limits<float>::quiet_NaN();
    calc.CollectVoxels(nan.data(), nanNormals.data(), n, empty, &count);
    EXPECT_EQ(count, 1) << "a NaN differs from the empty marker";
}

} // namespace
