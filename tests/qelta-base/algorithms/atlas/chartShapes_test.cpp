#include <gtest/gtest.h>

#include <cmath>

#include "algorithms/atlas/isomapSolver.h"
#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;

float length3(const Charting::Float3& a, const Charting::Float3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Every edge keeps its 3-D length in (u, v): the layout is isometric.
void expectIsometric(const ChartFixture& f, float tolerance)
{
    const auto& chart = f.chart();
    for (const auto& e : chart.edges) {
        const auto& a = chart.vertices[e.vertexIds[0]].uv;
        const auto& b = chart.vertices[e.vertexIds[1]].uv;
        const float want = length3(f.position(e.vertexIds[0]), f.position(e.vertexIds[1]));
        EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), want, tolerance * want);
    }
    for (float a : atlastest::uvAreas(chart))
        EXPECT_GT(a, 0.0f);
}

TEST(ChartShapes, ProjectPlanarChart)
{
    // a tilted plane is projected isometrically
    ChartFixture plane(atlastest::grid(6, 5, [](float x, float y) { return 0.3f * x + 0.2f * y; }));
    bool done = false;
    ASSERT_EQ(plane.chart().ProjectPlanarChart(&done), S_OK);
    EXPECT_TRUE(done);
    EXPECT_TRUE(plane.chart().isParameterized);
    expectIsometric(plane, 1e-4f);

    // one bump: not planar, the layout is not touched
    ChartFixture bump(atlastest::grid(6, 5, [](float x, float y) { return x == 3 && y == 2 ? 0.5f : 0.0f; }));
    for (auto& v : bump.chart().vertices)
        v.uv = {7, 7};
    ASSERT_EQ(bump.chart().ProjectPlanarChart(&done), S_OK);
    EXPECT_FALSE(done);
    EXPECT_EQ(bump.chart().vertices[0].uv.x, 7);

    // no face with area: every vertex at the origin, done
    atlastest::Surface line;
    line.positions = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    line.indices = {0, 1, 2, 0, 2, 3};
    ChartFixture flat(line);
    ASSERT_EQ(flat.chart().ProjectPlanarChart(&done), S_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(flat.chart().stretchSum, 0.0f);
    EXPECT_EQ(flat.chart().maxStretch, 1.0f);
    for (const auto& v : flat.chart().vertices)
        EXPECT_EQ(v.uv.x, 0.0f);
}

// A rolled sheet is developable: unfolded face by face it keeps every length. Charts of more than
// two dimensions are not tried.
TEST(ChartShapes, UnfoldChart)
{
    ChartFixture sheet(atlastest::rolledSheet(12, 6, 10, 2.0f, 10));
    bool done = false;
    ASSERT_EQ(sheet.chart().UnfoldChart(2, 2, &done), S_OK);
    EXPECT_TRUE(done);
    expectIsometric(sheet, 1e-3f);
    EXPECT_FALSE(sheet.chart().HasUvEdgeCrossing());

    struct Case {
        bool fromMerge;
        std::uint32_t kept, dimension;
    };
    for (const Case& c : {Case{true, 3, 2}, Case{false, 3, 3}}) {
        ChartFixture f(atlastest::rolledSheet(6, 3, 10, 2.0f, 10));
        f.chart().fromMerge = c.fromMerge;
        for (auto& v : f.chart().vertices)
            v.uv = {7, 7};
        ASSERT_EQ(f.chart().UnfoldChart(c.kept, c.dimension, &done), S_OK);
        EXPECT_FALSE(done);
        EXPECT_EQ(f.chart().vertices[0].uv.x, 7);
    }
}

TEST(ChartShapes, UvEdgeCrossing)
{
    ChartFixture f(atlastest::grid(4, 4));
    auto& chart = f.chart();
    for (std::uint32_t v = 0; v < chart.VertexCount(); ++v)
        chart.vertices[v].uv = {f.position(v).x, f.position(v).y};
    EXPECT_FALSE(chart.HasUvEdgeCrossing());
    std::swap(chart.vertices[6].uv, chart.vertices[18].uv); // two inner vertices trade places
    EXPECT_TRUE(chart.HasUvEdgeCrossing());
}

TEST(ChartShapes, HandleDegenerateEmbedding)
{
    ChartFixture f(atlastest::grid(3, 3));
    auto& chart = f.chart();
    bool done = false;
    ASSERT_EQ(chart.HandleDegenerateEmbedding(2, &done), S_OK);
    EXPECT_FALSE(done);
    ASSERT_EQ(chart.HandleDegenerateEmbedding(0, &done), S_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(chart.paramArea, 0.0f);
    EXPECT_EQ(chart.stretchSum, 1.0f);
    for (const auto& v : chart.vertices)
        EXPECT_EQ(v.uv.y, 0.0f);

    atlastest::Surface triangle;
    triangle.positions = {0, 0, 0, 2, 0, 0, 0, 1, 1};
    triangle.indices = {0, 1, 2};
    ChartFixture single(triangle);
    ASSERT_EQ(single.chart().HandleDegenerateEmbedding(2, &done), S_OK);
    EXPECT_TRUE(done);
    expectIsometric(single, 1e-4f);
}

// The eigenvalue rules: a bowl has three comparable dimensions and a clearly smaller fourth;
// with two boundary loops the tube rule is never reached.
TEST(ChartShapes, ClassifySpecialShapeByEigenvalues)
{
    struct Case {
        std::vector<float> eigenvalues;
        std::uint32_t kept;
        bool bowl;
    };
    const Case cases[] = {
        {{100, 50, 20, 5}, 4, true},
        {{100, 50, 20, 10}, 4, false},  // fourth not small enough (100 / 10 <= 18)
        {{100, 50, 20, 5}, 3, false},   // fourth not kept
        {{100, 15, 5, 2}, 4, false},    // first far above the third (100 / 5 >= 20)
        {{100, 0, 20, 5}, 4, false},    // second vanishes
    };
    ChartFixture f(atlastest::grid(3, 3));
    for (const Case& c : cases) {
        f.chart().isomapSolver->eigenvalues = c.eigenvalues;
        bool bowl = !c.bowl, tube = true;
        std::uint32_t tip = 0;
        ASSERT_EQ(f.chart().ClassifySpecialShape(2, c.kept, &bowl, &tube, &tip), S_OK);
        EXPECT_EQ(bowl, c.bowl) << c.eigenvalues[0] << ' ' << c.eigenvalues[3] << ' ' << c.kept;
        EXPECT_FALSE(tube);
    }
}

// A long sock (a tube closed at one end) is recognised as a tube and cut at its tip's fan.
TEST(ChartShapes, SplitsATubeClosedAtOneEnd)
{
    ChartFixture f(atlastest::sock(12, 30, 3, 1, 12));
    auto& chart = f.chart();
    const atlastest::IsomapResult r = atlastest::runIsomap(chart);
    ASSERT_EQ(r.result, S_OK);
    bool recognised = false;
    ASSERT_EQ(chart.SplitSpecialShape(1, r.distances, r.embedding, std::uint32_t(r.dimension),
                                      std::uint32_t(r.kept), &recognised),
              S_OK);
    EXPECT_TRUE(recognised);
    ASSERT_EQ(chart.children.size(), 2u);
    atlastest::expectChildrenCoverEachFaceOnce(chart);
}

} // namespace
