#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;
using Labels = std::vector<std::uint32_t>;

TEST(LandmarkPartition, AssignFacesToNearestLandmark)
{
    ChartFixture f(atlastest::grid(2, 1)); // 6 vertices, 4 faces
    auto& chart = f.chart();
    // rows: 0 and 1 equally near everywhere, 2 nearer for vertex 5 only, 3 reaching nothing
    Charting::DistanceRows rows = {1, 1, 1, 1, 1, 1, //
                                   1, 1, 1, 1, 1, 1, //
                                   9, 9, 9, 9, 9, 0, //
                                   FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    Labels labels;
    ASSERT_EQ(chart.AssignFacesToNearestLandmark(labels, rows, {1, 0, 2}), S_OK);
    // ties go to the earlier entry; the face at vertex 5 still sums 9 + 9 + 0 > 3 for row 2
    EXPECT_EQ(labels, Labels(4, 0));
    // a face no row reaches takes the first entry instead of a label outside the range
    ASSERT_EQ(chart.AssignFacesToNearestLandmark(labels, rows, {3}), S_OK);
    EXPECT_EQ(labels, Labels(4, 0));
}

TEST(LandmarkPartition, PromoteFarthestLandmarkPair)
{
    ChartFixture f(atlastest::grid(3, 1)); // 8 vertices
    auto& chart = f.chart();
    const std::size_t n = chart.VertexCount();
    struct Case {
        std::vector<std::uint32_t> landmarks;
        std::pair<std::size_t, std::size_t> farthest; // positions
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{4, 5}, {0, 1}, {4, 5}},                 // two landmarks: only the flag
        {{4, 5, 6, 7}, {2, 3}, {6, 7, 4, 5}},
        {{4, 5, 6, 7}, {0, 3}, {4, 7, 6, 5}},
        {{4, 5, 6, 7}, {1, 2}, {6, 5, 4, 7}},
    };
    for (const Case& c : cases) {
        chart.landmarks = c.landmarks;
        chart.landmarksFixed = false;
        Charting::DistanceRows rows(c.landmarks.size() * n, 1.0f);
        rows[c.farthest.first * n + c.landmarks[c.farthest.second]] = 5.0f;
        chart.PromoteFarthestLandmarkPair(rows);
        EXPECT_TRUE(chart.landmarksFixed);
        EXPECT_EQ(chart.landmarks, c.expected);
    }
}

TEST(LandmarkPartition, ThinLandmarksKeepsTheFirstTwo)
{
    ChartFixture f(atlastest::grid(4, 1)); // 10 vertices
    auto& chart = f.chart();
    chart.landmarks = {0, 1, 4, 9, 5};
    const std::size_t n = chart.VertexCount();
    Charting::DistanceRows rows(5 * n, 0.0f);
    // distances along the strip's x between the landmark vertices
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t v = 0; v < n; ++v)
            rows[r * n + v] = std::fabs(f.position(chart.landmarks[r]).x - f.position(std::uint32_t(v)).x);
    std::vector<std::uint32_t> candidates = {0, 1, 2, 3, 4};
    const float threshold = std::sqrt(chart.surfaceArea / 3);
    ASSERT_EQ(chart.ThinLandmarks(candidates, 2, rows), S_OK);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], 0u); // vertices 0 and 1 are close, and still kept
    EXPECT_EQ(candidates[1], 1u);
    for (std::size_t i = 2; i < candidates.size(); ++i)
        for (std::size_t k = 0; k < i; ++k)
            EXPECT_GE(rows[candidates[k] * n + chart.landmarks[candidates[i]]], threshold);
}

TEST(LandmarkPartition, SplitIntoSingleFaces)
{
    ChartFixture f(atlastest::grid(3, 2));
    auto& chart = f.chart();
    ASSERT_EQ(chart.SplitIntoSingleFaces(), S_OK);
    ASSERT_EQ(chart.children.size(), chart.FaceCount());
    for (std::uint32_t i = 0; i < chart.FaceCount(); ++i) {
        ASSERT_EQ(chart.children[i]->FaceCount(), 1u);
        EXPECT_EQ(chart.children[i]->faces[0].idInParent, i);
    }
}

// The cut between two labels is replaced by its longest boundary-to-boundary chain: a short notch
// of the other label at the edge of the chart is flooded away.
TEST(LandmarkPartition, KeepLongestCutChain)
{
    ChartFixture f(atlastest::grid(8, 6));
    auto& chart = f.chart();
    Labels labels(chart.FaceCount());
    for (std::uint32_t face = 0; face < labels.size(); ++face)
        labels[face] = atlastest::faceCentroid(f, face).x < f.position(4).x ? 0 : 1;
    const Labels clean = labels;
    labels[0] = labels[1] = 1; // the bottom-left cell, on the chart's boundary
    ASSERT_EQ(chart.KeepLongestCutChain(labels), S_OK);
    EXPECT_EQ(labels, clean);

    // a cut that never reaches the boundary (an island) has no chain to keep: nothing changes
    Labels island(chart.FaceCount(), 0);
    island[2 * (8 * 2 + 1)] = island[2 * (8 * 2 + 1) + 1] = 1;
    const Labels before = island;
    ASSERT_EQ(chart.KeepLongestCutChain(island), S_OK);
    EXPECT_EQ(island, before);

    // A checkerboard branches the cut at every inner vertex: chains run into vertices whose cut
    // edges are used up while others remain, and the search still ends.
    Labels board(chart.FaceCount());
    for (std::uint32_t face = 0; face < board.size(); ++face)
        board[face] = ((face / 2) % 8 + (face / 2) / 8) % 2;
    ASSERT_EQ(chart.KeepLongestCutChain(board), S_OK);
}

// The engine's last two-way split: halves at the two far corners, each keeping its (u, v).
TEST(LandmarkPartition, SplitAlongFarthestPair)
{
    ChartFixture f(atlastest::grid(8, 8, [](float x, float y) { return 0.1f * x * y; }));
    auto& chart = f.chart();
    for (std::uint32_t v = 0; v < chart.VertexCount(); ++v)
        chart.vertices[v].uv = {f.position(v).x, f.position(v).y};
    Charting::DistanceRows rows;
    ASSERT_EQ(chart.ComputeLandmarkDistances({0, chart.VertexCount() - 1}, nullptr, &rows), S_OK);
    ASSERT_EQ(chart.SplitAlongFarthestPair(rows, {0, 1}), S_OK);
    ASSERT_EQ(chart.children.size(), 2u);
    std::size_t faces = 0;
    for (const auto& child : chart.children) {
        EXPECT_TRUE(child->isParameterized);
        faces += child->FaceCount();
        for (const auto& v : child->vertices)
            EXPECT_EQ(v.uv.x, chart.vertices[v.idInParent].uv.x);
    }
    EXPECT_EQ(faces, chart.FaceCount());
}

// A closed chart is cut around its landmarks into sub-charts that cover it once.
TEST(LandmarkPartition, PartitionByLandmarksCoversAClosedChart)
{
    atlastest::Surface capsule = atlastest::sock(10, 8, 3, 1, 3);
    // close the open end with a fan to a last vertex
    const std::uint32_t rim = capsule.vertexCount() - 10, apex = capsule.vertexCount();
    capsule.positions.insert(capsule.positions.end(), {0, 0, 4});
    for (std::uint32_t k = 0; k < 10; ++k)
        capsule.indices.insert(capsule.indices.end(), {rim + k, rim + (k + 1) % 10, apex});
    ChartFixture f(capsule);
    auto& chart = f.chart();
    const atlastest::IsomapResult r = atlastest::runIsomap(chart);
    ASSERT_EQ(r.result, S_OK);
    ASSERT_EQ(chart.PartitionByLandmarks(std::uint32_t(r.dimension), 0, r.distances, r.distances, r.embedding),
              S_OK);
    ASSERT_GE(chart.children.size(), 2u);
    atlastest::expectChildrenCoverEachFaceOnce(chart);
}

} // namespace
