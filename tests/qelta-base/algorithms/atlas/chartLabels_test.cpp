#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;
using atlastest::Surface;
using Labels = std::vector<std::uint32_t>;

// An equilateral triangle cut into four: face 0 in the middle; faces 1, 2, 3 across its edges
// 0, 1 and 2. Without face 3 the middle face lies on the boundary at its edge 2.
Surface triforce(bool withFace3)
{
    const float h = std::sqrt(3.0f);
    Surface s;
    s.positions = {0, 0, 0, 2, 0, 0, 1, h, 0, 1, 0, 0, 1.5f, h / 2, 0, 0.5f, h / 2, 0};
    s.indices = {3, 4, 5, 3, 1, 4, 5, 4, 2};
    if (withFace3)
        s.indices.insert(s.indices.end(), {0, 3, 5});
    return s;
}

TEST(FaceLabels, RelabelFaceByNeighbours)
{
    struct Case {
        const char* name;
        bool face3;
        Labels labels;
        std::array<float, 3> lengths; // of the middle face's edges 0, 1, 2
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"three other labels, equal edges: across edge 0", true, {0, 1, 2, 3}, {1, 1, 1}, 1},
        {"three other labels: across the longest edge", true, {0, 1, 2, 3}, {1, 1.5f, 1.2f}, 2},
        {"edge 2 longer than edge 0 but not edge 1", true, {0, 1, 2, 3}, {1, 1.5f, 1.5f}, 2},
        {"one own neighbour, two of another", true, {0, 0, 1, 1}, {1, 1, 1}, 1},
        {"three differing, two alike", true, {0, 2, 1, 1}, {3, 1, 1}, 1},
        {"one differing neighbour", true, {0, 0, 0, 1}, {1, 1, 1}, 0},
        {"boundary slot counts as own: longest is the boundary", false, {0, 1, 2}, {1, 1, 2}, 0},
        {"boundary slot counts as own: longest leads to 2", false, {0, 1, 2}, {1, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        ChartFixture f(triforce(c.face3));
        auto& chart = f.chart();
        for (int k = 0; k < 3; ++k)
            chart.edges[chart.faces[0].edgeIds[k]].length = c.lengths[k];
        Labels labels = c.labels;
        chart.RelabelFaceByNeighbours(0, labels);
        EXPECT_EQ(labels[0], c.expected) << c.name;
    }
}

// Around the centre of a fan of faces, a label that reaches the vertex twice (two fans joined
// only there) is broken up: the smaller fan takes the other label, on a tie the later one.
TEST(FaceLabels, RepairVertexFanBreaksPinchedLabels)
{
    struct Case {
        Labels around;
        Labels expected;
        bool changed;
    };
    const Case cases[] = {
        {{3, 3, 0, 3, 3, 3, 3, 3, 0}, {0, 0, 0, 3, 3, 3, 3, 3, 0}, true},
        {{3, 3, 3, 0, 3, 3, 3, 0}, {3, 3, 3, 0, 0, 0, 0, 0}, true},
        {{3, 3, 3, 0, 0, 0, 1, 1}, {3, 3, 3, 0, 0, 0, 1, 1}, false},
    };
    for (const Case& c : cases) {
        const int sectors = int(c.around.size());
        ChartFixture f(atlastest::disc(1, sectors));
        Labels labels = c.around;
        bool changed = false;
        ASSERT_EQ(f.chart().RepairVertexFan(0, labels, true, &changed), S_OK);
        EXPECT_EQ(labels, c.expected);
        EXPECT_EQ(changed, c.changed);
    }
}

// Smoothing removes an isolated face and a one-face notch from a two-part split of a grid.
TEST(FaceLabels, SmoothingJoinsIsolatedFacesToTheirNeighbours)
{
    ChartFixture f(atlastest::grid(8, 6));
    auto& chart = f.chart();
    Labels labels(chart.FaceCount());
    for (std::uint32_t face = 0; face < chart.FaceCount(); ++face)
        labels[face] = atlastest::faceCentroid(f, face).x < 0 ? 0 : 1;
    Labels clean = labels;
    // an island of label 1 deep in label 0, and a notch of label 0 in label 1
    const std::uint32_t island = 2 * (2 * 8 + 1), notch = 2 * (3 * 8 + 6) + 1;
    ASSERT_EQ(labels[island], 0u);
    ASSERT_EQ(labels[notch], 1u);
    labels[island] = 1;
    labels[notch] = 0;
    bool usable = false;
    ASSERT_EQ(chart.SmoothFaceLabels(2, labels, &usable), S_OK);
    EXPECT_TRUE(usable);
    EXPECT_EQ(labels[island], 0u);
    EXPECT_EQ(labels[notch], 1u);
}

TEST(FaceLabels, BuildSubChartsFromLabels)
{
    ChartFixture f(atlastest::grid(6, 4));
    auto& chart = f.chart();
    const std::uint32_t faces = chart.FaceCount();
    Labels labels(faces);
    for (std::uint32_t face = 0; face < faces; ++face)
        labels[face] = atlastest::faceCentroid(f, face).x < 0 ? 0 : 2; // label 1 stays empty
    bool built = false;
    ASSERT_EQ(chart.BuildSubChartsFromLabels(labels, 3, &built), S_OK);
    EXPECT_TRUE(built);
    ASSERT_EQ(chart.children.size(), 2u);
    float area = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& child = *chart.children[i];
        EXPECT_EQ(child.FaceCount(), faces / 2);
        EXPECT_TRUE(child.fromMerge);
        EXPECT_EQ(child.parent, &chart);
        EXPECT_FLOAT_EQ(child.isometricStretch, child.surfaceArea);
        area += child.surfaceArea;
        for (const auto& face : child.faces)
            EXPECT_EQ(labels[face.idInParent], i == 0 ? 0u : 2u);
        for (const auto& v : child.vertices)
            EXPECT_EQ(chart.vertices[v.idInParent].idInRoot, v.idInRoot);
    }
    EXPECT_NEAR(area, chart.surfaceArea, 1e-3f * chart.surfaceArea);

    // one label for every face: no sub-chart, still built; fewer than two labels: untouched
    ASSERT_EQ(chart.BuildSubChartsFromLabels(Labels(faces, 1), 2, &built), S_OK);
    EXPECT_TRUE(built);
    EXPECT_TRUE(chart.children.empty());
    ASSERT_EQ(chart.BuildSubChartsFromLabels(labels, 3, &built), S_OK);
    ASSERT_EQ(chart.BuildSubChartsFromLabels(Labels(faces, 0), 1, &built), S_OK);
    EXPECT_EQ(chart.children.size(), 2u);

    // Two faces of one label meeting only at a vertex cannot make a chart: nothing is built.
    Labels pinched(faces, 0);
    pinched[0] = pinched[2 * (6 + 1)] = 1; // in cells (0, 0) and (1, 1), touching at a corner
    ASSERT_EQ(chart.BuildSubChartsFromLabels(pinched, 2, &built), S_OK);
    EXPECT_FALSE(built);
    EXPECT_TRUE(chart.children.empty());
}

// Faces joined by uncuttable (false) edges end up with one label; when that leaves one label
// for the whole chart the repair reports invalid data, and an uncuttable edge on the boundary is
// a failure.
TEST(FaceLabels, UncuttableEdgesKeepTheirFacesTogether)
{
    ChartFixture f(atlastest::grid(4, 4));
    auto& chart = f.chart();
    const std::uint32_t marker[1] = {0};
    f.input().falseEdges = marker; // only its presence is read here; the edges say which
    // the interior edges around cell (1, 1) and its right neighbour are uncuttable
    std::vector<std::uint32_t> group = {2 * (4 + 1), 2 * (4 + 1) + 1, 2 * (4 + 2), 2 * (4 + 2) + 1};
    for (std::uint32_t face : group)
        for (std::uint32_t e : chart.faces[face].edgeIds) {
            const auto& edge = chart.edges[e];
            if (std::find(group.begin(), group.end(), chart.FaceAcross(face, e)) != group.end() &&
                !edge.isBoundary)
                chart.edges[e].canCut = false;
        }
    Labels labels(chart.FaceCount(), 0);
    labels[group[0]] = labels[group[1]] = labels[group[2]] = 1; // three of four: majority 1
    labels[chart.FaceCount() - 1] = 1;
    bool usable = false;
    ASSERT_EQ(chart.RepairFaceLabels(2, labels, &usable), S_OK);
    EXPECT_TRUE(usable);
    for (std::uint32_t face : group)
        EXPECT_EQ(labels[face], 1u);

    Labels one(chart.FaceCount(), 0);
    for (auto& edge : chart.edges)
        edge.canCut = edge.isBoundary; // every interior edge uncuttable: one group of all faces
    EXPECT_EQ(chart.RepairFaceLabels(2, one, &usable), HRESULT_INVALID_DATA);

    chart.edges[chart.faces[0].edgeIds[0]].canCut = false; // a boundary edge
    EXPECT_EQ(chart.RepairFaceLabels(2, one, &usable), E_FAIL);
    f.input().falseEdges = nullptr;
}

} // namespace
