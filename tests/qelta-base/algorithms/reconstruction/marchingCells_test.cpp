#include <gtest/gtest.h>

#include <cmath>

#include "algorithms/reconstruction/marchingCells.h"

using namespace qelta::algorithms::reconstruction;

namespace {

// Midpoint of square edge k in the face frame.
void edgeMidpoint(int k, double p[2])
{
    static constexpr double mid[4][2] = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
    p[0] = mid[k][0];
    p[1] = mid[k][1];
}

TEST(MarchingCells, SegmentsKeepTheBelowCornersOnTheirRight)
{
    for (int q = 0; q < 16; ++q) {
        int segments = 0;
        for (int r = 0; squareSegmentTable[q][r] >= 0; r += 2) {
            ++segments;
            double a[2], b[2];
            edgeMidpoint(squareSegmentTable[q][r], a);
            edgeMidpoint(squareSegmentTable[q][r + 1], b);
            EXPECT_TRUE(squareEdgeCrossed(q, squareSegmentTable[q][r]));
            EXPECT_TRUE(squareEdgeCrossed(q, squareSegmentTable[q][r + 1]));
            // The corner nearest the segment's middle, on each side, tells the side's sign.
            for (int c = 0; c < 4; ++c) {
                const double u = c & 1, v = c >> 1;
                const double cross = (b[0] - a[0]) * (v - a[1]) - (b[1] - a[1]) * (u - a[0]);
                const bool below = (q >> squareCornerBit[c]) & 1;
                const double distance = std::fabs(u - (a[0] + b[0]) / 2) + std::fabs(v - (a[1] + b[1]) / 2);
                if (distance <= 1.0) { // the corners beside the segment; a saddle's far corner is not
                    EXPECT_EQ(cross < 0, below) << "case " << q << " corner " << c;
                }
            }
        }
        int crossed = 0;
        for (int k = 0; k < 4; ++k)
            crossed += squareEdgeCrossed(q, k);
        EXPECT_EQ(2 * segments, crossed) << q;
    }
    EXPECT_EQ(std::vector<int>(squareSegmentTable[5], squareSegmentTable[5] + 4), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(std::vector<int>(squareSegmentTable[10], squareSegmentTable[10] + 4), (std::vector<int>{2, 3, 0, 1}));
}

TEST(MarchingCells, VerticalFaceCasesFollowTheFaceFrames)
{
    // Cube corner (x, y, z) below exactly when its bit is set in `pattern`.
    for (int pattern = 0; pattern < 256; ++pattern) {
        auto below = [&](int x, int y, int z) { return (pattern >> (x + 2 * y + 4 * z)) & 1; };
        int cube = 0;
        for (int c = 0; c < 8; ++c)
            if (below(c & 1, (c >> 1) & 1, c >> 2))
                cube |= 1 << (squareCornerBit[c & 3] + 4 * (c >> 2));
        for (int f = 0; f < 4; ++f) {
            int expected = 0;
            for (int uv = 0; uv < 4; ++uv) {
                const int u = uv & 1, v = uv >> 1;
                const int x = f < 2 ? f : u, y = f < 2 ? u : f - 2, z = v;
                if (below(x, y, z))
                    expected |= 1 << squareCornerBit[uv];
            }
            ASSERT_EQ(cubeFaceSquareCase(cube, f), expected) << pattern << " face " << f;
        }
    }
}

TEST(MarchingCells, KeysNameOneGeometricElementAtEveryDepth)
{
    OctNode root;
    octNodeRefineToDepth(&root, 2);
    OctNode* coarse = root.children[0].children + 0;   // depth 2, offsets 0
    OctNode* fine = coarse->children + 1;              // depth 3, offsets (1, 0, 0)
    const int L = 4;
    // The fine cell's x-high face is a quarter of the coarse cell's: keys name face centres, so
    // they differ.
    EXPECT_NE(faceKey(fine, 1, L), faceKey(coarse, 1, L));
    // Edge 0 of the coarse cell (along x at y = 0, z = 0) is split by the fine cells 0 and 1: its
    // midpoint is the shared corner, different from both half-edge keys.
    const std::uint64_t half0 = edgeKey(coarse->children + 0, 0, L), half1 = edgeKey(fine, 0, L);
    EXPECT_NE(half0, half1);
    EXPECT_NE(edgeKey(coarse, 0, L), half0);
    // One edge seen from the two cells beside it gets one key.
    OctNode* right = coarse->children + 3;  // offsets (1, 1, 0): its edge 0 is the fine cell's edge 1
    EXPECT_EQ(edgeKey(right, 0, L), edgeKey(fine, 1, L));
    // One face seen from both sides gets one key.
    EXPECT_EQ(faceKey(fine, 3, L), faceKey(right, 2, L));
}

} // namespace
