#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/ringStretch.h"
#include "algorithms/parallelFor.h"
#include "platform/crtRand.h"
#include "atlasTestMeshes.h"

using namespace Charting;
using atlastest::Grid;
using atlastest::LoadedChart;
using atlastest::LoadRootChart;
using atlastest::Mesh;

namespace {

template <class F>
void SetLayout(CChartMesh& c, F map)
{
    for (ChartVertex& v : c.vertices)
        v.uv = map(c.inputMesh->normalizedPositions[v.idInRoot]);
}

Float2 FaceCorner(const CChartMesh& c, std::uint32_t f, int k)
{
    return c.vertices[c.faces[f].vertexIds[k]].uv;
}

float FaceL2(const CChartMesh& c, std::uint32_t f)
{
    const Float2 uv[3] = {FaceCorner(c, f, 0), FaceCorner(c, f, 1), FaceCorner(c, f, 2)};
    return c.FaceL2Stretch(f, uv, nullptr);
}

float FaceMax(const CChartMesh& c, std::uint32_t f, float scale)
{
    const Float2 uv[3] = {FaceCorner(c, f, 0), FaceCorner(c, f, 1), FaceCorner(c, f, 2)};
    return c.FaceMaxStretch(f, uv, nullptr, scale);
}

bool AnyFlipped(const CChartMesh& c)
{
    for (std::uint32_t f = 0; f < c.FaceCount(); ++f)
        if (SignedArea2D(FaceCorner(c, f, 0), FaceCorner(c, f, 1), FaceCorner(c, f, 2)) <= 0.0f)
            return true;
    return false;
}

TEST(StretchMeasures, CriterionConversions)
{
    float c = 0;
    CriterionFromStretch(0.0f, &c, false);
    EXPECT_EQ(c, 1.0f);
    CriterionFromStretch(1.0f, &c, false);
    EXPECT_EQ(c, FLT_MAX);
    const float t = CriterionFromStretch(0.3f, &c, true);
    EXPECT_FLOAT_EQ(t, std::pow(0.3f, 0.2f));
    EXPECT_FLOAT_EQ(c, 1.0f / (1.0f - t));
    CriterionFromStretch(0.3f, &c, false);
    EXPECT_NEAR(StretchFromCriterion(c, false), 0.3f, 1e-6f);
    EXPECT_EQ(StretchFromCriterion(1.0f, false), 0.0f);
    EXPECT_EQ(StretchFromCriterion(0.5f, false), 0.0f);
    EXPECT_TRUE(IsWithinStretch(1.000005f, 1.0f));
    EXPECT_FALSE(IsWithinStretch(1.0001f, 1.0f));
}

TEST(StretchMeasures, AffineLayoutHasItsClosedFormStretch)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(Grid(4, 3, 1.0f), g), S_OK);
    CChartMesh& c = *g.chart;
    // uv = M p with M = [[2, 1], [0, 0.5]]: the surface over texture space is M^-1 =
    // [[0.5, -1], [0, 2]], whose squared Frobenius norm is 5.25
    SetLayout(c, [](Float3 p) { return Float2{2 * p.x + p.y, 0.5f * p.y}; });
    for (std::uint32_t f = 0; f < c.FaceCount(); ++f)
        EXPECT_NEAR(FaceL2(c, f) / (5.25f * g.mesh.faceAreas[f] / 2), 1.0f, 1e-4f) << f;
    EXPECT_NEAR(c.ComputeGeometricStretch() / (5.25f * c.surfaceArea / 2), 1.0f, 1e-4f);
    EXPECT_NEAR(c.ComputeParamArea(), c.surfaceArea, c.surfaceArea * 1e-5f);

    // L-infinity of M = diag(4, 1): singular values of M^-1 are 1 and 1/4
    SetLayout(c, [](Float3 p) { return Float2{4 * p.x, p.y}; });
    EXPECT_NEAR(FaceMax(c, 0, 1.0f), 4.0f, 1e-4f);
    EXPECT_NEAR(FaceMax(c, 0, 2.0f), 2.0f, 1e-4f);

    // a mirrored layout flips every face
    SetLayout(c, [](Float3 p) { return Float2{-p.x, p.y}; });
    EXPECT_EQ(FaceL2(c, 0), FLT_MAX);
    EXPECT_EQ(FaceMax(c, 0, 1.0f), FLT_MAX);
    EXPECT_EQ(c.ComputeGeometricStretch(), FLT_MAX);
}

TEST(StretchMeasures, FaceWithoutAreaAndAtlasMeasures)
{
    Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0};
    m.indices = {0, 1, 3, 1, 2, 3, 0, 2, 1};
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(m, g), S_OK);
    CChartMesh& c = *g.chart;
    SetLayout(c, [](Float3 p) { return Float2{p.y * 3, -p.x}; });
    EXPECT_EQ(g.mesh.faceAreas[2], 0.0f);
    EXPECT_EQ(FaceL2(c, 2), 0.0f);
    EXPECT_EQ(FaceMax(c, 2, 1.0f), 1.0f);

    CChartMesh a(&g.mesh, nullptr, nullptr), b(&g.mesh, nullptr, nullptr);
    a.stretchSum = a.paramArea = 7;
    b.stretchSum = b.paramArea = 1;
    EXPECT_EQ(AtlasL2Stretch({&a, &b}), 1.0f);
    a.paramArea = g.mesh.totalArea;
    a.stretchSum = 4 * g.mesh.totalArea;
    EXPECT_FLOAT_EQ(AtlasL2Stretch({&a}), 4.0f);
    EXPECT_EQ(AtlasL2Stretch({}), 0.0f);
}

// A planar n x n grid whose interior is pushed towards one corner.
void DistortedGrid(LoadedChart& g, int n = 6, float push = 120)
{
    ASSERT_EQ(LoadRootChart(Grid(n, n, 1.0f), g), S_OK);
    SetLayout(*g.chart, [push](Float3 p) {
        const float s = (p.x + 250) / 500, t = (p.y + 250) / 500; // 0..1
        const float bump = s * (1 - s) * t * (1 - t) * 4;
        return Float2{p.x - push * bump, p.y - push * bump};
    });
    g.chart->stretchSum = g.chart->ComputeGeometricStretch();
    g.chart->paramArea = g.chart->ComputeParamArea();
}

TEST(StretchOptimization, RingMeasuresGiveTheOneFaceBits)
{
    // Rings of every size around a moving vertex, with faces of no area, flipped, flat, nearly
    // flat, huge (values and sums past FLT_MAX) and tiny (subnormal gradients), one face with the
    // vertex at two corners, and positions on a corner: the ring measures of both widths against
    // the one-face code, bit for bit.
    std::mt19937 random(59);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto bits = [](float x) {
        std::uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    std::vector<const RingMeasures*> measures{&NarrowRingMeasures()};
    if (ProcessorRunsWideRingMeasures())
        measures.push_back(&WideRingMeasures());
    for (std::size_t count = 1; count <= 19; ++count) {
        for (int trial = 0; trial < 60; ++trial) {
            std::vector<RingFace> ring(count);
            const float span = trial % 10 == 7 ? 1e19f : trial % 10 == 8 ? 1e-19f : 1.0f;
            // 3-D corners far apart for layouts of unit size: faces below FLT_MAX whose sum is not
            const float depth = trial % 10 == 9 ? 2e18f : 1.0f;
            Float2 position = Float2{unit(random), unit(random)} * span;
            for (std::size_t i = 0; i < count; ++i) {
                FaceCorners3D& c = ring[i].corners;
                Float2(&uv)[3] = ring[i].uv;
                unsigned& moving = ring[i].moving;
                for (auto& p : c.p)
                    for (float& x : p)
                        x = unit(random) * span * depth;
                const int kind = static_cast<int>(random() % 12);
                c.area = kind == 0 ? 0.0f : kind == 1 ? 1e-13f : std::fabs(unit(random)) * span;
                if (kind == 2) // the same 3-D point at every corner
                    c.p[1][0] = c.p[2][0] = c.p[0][0], c.p[1][1] = c.p[2][1] = c.p[0][1],
                    c.p[1][2] = c.p[2][2] = c.p[0][2];
                for (Float2& q : uv)
                    q = Float2{unit(random), unit(random)} * span;
                const unsigned k = random() % 3;
                moving = 1u << k;
                if (kind == 3) // a layout with no area
                    uv[(k + 1) % 3] = uv[(k + 2) % 3];
                if (kind == 4)
                    moving |= 1u << ((k + 1) % 3);
                if (kind == 5 && trial % 3 == 0) // the position on one of the other corners
                    position = uv[(k + 1) % 3];
            }
            std::vector<RingLanes> lanes((count + kRingGroup - 1) / kRingGroup);
            FillRingLanes(ring, lanes);
            for (const bool maxStretch : {false, true}) {
                const float scale = 0.75f;
                float expected = 0.0f;
                std::vector<float> expectedFaces(count);
                for (std::size_t i = 0; i < count; ++i) {
                    Float2 q[3] = {ring[i].uv[0], ring[i].uv[1], ring[i].uv[2]};
                    for (int k = 0; k < 3; ++k)
                        if (ring[i].moving & (1u << k))
                            q[k] = position;
                    const FaceCorners3D& c = ring[i].corners;
                    const float s = maxStretch ? FaceMaxStretchOf(c, q, nullptr, scale)
                                               : FaceL2StretchOf(c, q, nullptr);
                    expectedFaces[i] = s;
                    if (maxStretch) {
                        expected = std::max(expected, s);
                    } else if (expected != FLT_MAX) {
                        expected += s;
                        if (expected >= FLT_MAX || s == FLT_MAX)
                            expected = FLT_MAX;
                    }
                }
                for (std::size_t m = 0; m < measures.size(); ++m) {
                    auto measure = [&](float* faces) {
                        return maxStretch ? measures[m]->max(ring.data(), lanes.data(), count,
                                                             position, faces, scale)
                                          : measures[m]->l2(ring.data(), lanes.data(), count,
                                                            position, faces);
                    };
                    std::vector<float> faces(count);
                    const float r = measure(faces.data());
                    ASSERT_EQ(bits(r), bits(expected)) << count << " faces, trial " << trial
                                                       << ", max " << maxStretch << ", wide " << m;
                    for (std::size_t i = 0; i < count; ++i)
                        ASSERT_EQ(bits(faces[i]), bits(expectedFaces[i])) << i;
                    EXPECT_EQ(bits(measure(nullptr)), bits(r));
                }
            }
        }
    }
}

TEST(StretchOptimization, IsometricChartIsLeftAlone)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(Grid(3, 3, 1.0f), g), S_OK);
    CChartMesh& c = *g.chart;
    SetLayout(c, [](Float3 p) { return Float2{p.x * 0.5f, p.y * 0.5f}; });
    c.stretchSum = c.isometricStretch;
    const Float2 before = c.vertices[5].uv;
    ASSERT_EQ(c.OptimizeChart(false), S_OK);
    EXPECT_TRUE(c.isOptimized);
    // a scaled isometry keeps its layout; its sums are the layout's own
    EXPECT_EQ(c.vertices[5].uv.x, before.x);
    EXPECT_NEAR(c.paramArea, c.surfaceArea / 4, c.surfaceArea * 1e-5f);
    EXPECT_NEAR(c.stretchSum, c.surfaceArea * 4, c.surfaceArea * 1e-4f);

    // a layout only claimed to be isometric is measured and optimised
    LoadedChart d;
    DistortedGrid(d);
    d.chart->stretchSum = d.chart->isometricStretch;
    const float before2 = d.chart->ComputeGeometricStretch() * d.chart->ComputeParamArea();
    ASSERT_EQ(d.chart->OptimizeChart(false), S_OK);
    EXPECT_LT(d.chart->stretchSum * d.chart->paramArea, before2);
}

TEST(StretchOptimization, LowersStretchWithoutFlipsAndRepeatsExactly)
{
    LoadedChart a, b;
    DistortedGrid(a);
    DistortedGrid(b);
    ASSERT_FALSE(AnyFlipped(*a.chart));
    // the stretch sum depends on the layout's scale, the atlas measure does not; 1 is isometric
    const float before = AtlasL2Stretch({a.chart.get()}) - 1.0f;
    ASSERT_GT(before, 0.02f);
    ASSERT_EQ(a.chart->OptimizeChart(false), S_OK);
    ASSERT_EQ(b.chart->OptimizeChart(false), S_OK);
    EXPECT_TRUE(a.chart->isOptimized);
    EXPECT_FALSE(AnyFlipped(*a.chart));
    EXPECT_LT(AtlasL2Stretch({a.chart.get()}) - 1.0f, 0.7f * before);
    EXPECT_NEAR(a.chart->stretchSum, a.chart->ComputeGeometricStretch(),
                a.chart->stretchSum * 1e-4f);
    for (std::uint32_t v = 0; v < a.chart->VertexCount(); ++v) {
        EXPECT_EQ(a.chart->vertices[v].uv.x, b.chart->vertices[v].uv.x);
        EXPECT_EQ(a.chart->vertices[v].uv.y, b.chart->vertices[v].uv.y);
    }
}

TEST(StretchOptimization, ChartsLaidOutTogetherAsOneAfterAnother)
{
    // charts of different sizes, laid out at the same time and one by one
    const int sizes[] = {30, 6, 18, 9, 24};
    LoadedChart together[5], single[5];
    std::vector<CChartMesh*> all;
    for (int i = 0; i < 5; ++i) {
        DistortedGrid(together[i], sizes[i], 60.0f + 15.0f * i);
        DistortedGrid(single[i], sizes[i], 60.0f + 15.0f * i);
        all.push_back(together[i].chart.get());
    }
    platform::crtSrand(7);
    ASSERT_EQ(OptimizeAllCharts(all, false), S_OK);
    // the thread's generator is where the last vertex search leaves it: seeded with 2, nine draws
    const int afterAll = platform::crtRand();
    platform::CrtSequence expected(2);
    for (int i = 0; i < 9; ++i)
        expected.next();
    EXPECT_EQ(afterAll, expected.next());
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(single[i].chart->OptimizeChart(false), S_OK);
        const CChartMesh& a = *together[i].chart;
        const CChartMesh& b = *single[i].chart;
        EXPECT_TRUE(a.isOptimized);
        EXPECT_EQ(a.stretchSum, b.stretchSum) << i;
        // the kept face values are those the layout measures afresh
        EXPECT_EQ(a.stretchSum, a.ComputeGeometricStretch()) << i;
        for (std::uint32_t v = 0; v < a.VertexCount(); ++v) {
            EXPECT_EQ(a.vertices[v].uv.x, b.vertices[v].uv.x) << i << " " << v;
            EXPECT_EQ(a.vertices[v].uv.y, b.vertices[v].uv.y) << i << " " << v;
        }
    }
    // nothing left to lay out: the generator is not touched
    platform::crtSrand(7);
    ASSERT_EQ(OptimizeAllCharts(all, false), S_OK);
    EXPECT_EQ(platform::crtRand(), platform::CrtSequence(7).next());
}

TEST(StretchOptimization, LayoutsDoneAheadCountAsDoneInTurn)
{
    // the first and the last chart laid out ahead (as a partition does for a chart it leaves
    // whole): results, layouts and the generator are those of laying them out in their turn
    const int sizes[] = {30, 6, 24};
    LoadedChart ahead[3], together[3];
    std::vector<CChartMesh*> charts, reference;
    for (int i = 0; i < 3; ++i) {
        DistortedGrid(ahead[i], sizes[i], 60.0f + 15.0f * i);
        DistortedGrid(together[i], sizes[i], 60.0f + 15.0f * i);
        charts.push_back(ahead[i].chart.get());
        reference.push_back(together[i].chart.get());
    }
    platform::crtSrand(7);
    ASSERT_EQ(OptimizeAllCharts(reference, false), S_OK);
    const int afterTogether = platform::crtRand();
    for (int i : {0, 2}) {
        CChartMesh::LayoutAhead& done = charts[i]->layoutAhead;
        done.result = charts[i]->OptimizeChart(false, &done.directions);
        done.ready = true;
    }
    // the middle one was laid out by an earlier pass: nothing is left to do for it
    ASSERT_EQ(charts[1]->OptimizeChart(false), S_OK);
    platform::crtSrand(7);
    ASSERT_EQ(OptimizeAllCharts(charts, false), S_OK);
    EXPECT_EQ(platform::crtRand(), afterTogether);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(charts[i]->layoutAhead.ready);
        EXPECT_EQ(charts[i]->stretchSum, reference[i]->stretchSum) << i;
    }
    // a failure met ahead is the failure of its turn, and is reported once
    charts[1]->layoutAhead = CChartMesh::LayoutAhead{true, E_FAIL, 0};
    EXPECT_EQ(OptimizeAllCharts(charts, false), E_FAIL);
    EXPECT_EQ(OptimizeAllCharts(charts, false), S_OK);
}

TEST(StretchOptimization, DeferredSequenceHandsBackTheLastSearchAndNests)
{
    // work done ahead on a thread (a chart's layout) and, while it waits, another piece of work
    // run on the same thread: each hands back its own last search, the generator stays put
    LoadedChart direct, outer, inner, again;
    DistortedGrid(direct, 18, 75.0f);
    DistortedGrid(again, 18, 75.0f);
    DistortedGrid(outer, 18, 75.0f);
    DistortedGrid(inner, 6, 60.0f);
    platform::crtSrand(7);
    ASSERT_EQ(direct.chart->OptimizeChart(false), S_OK);
    const int afterDirect = platform::crtRand();

    platform::crtSrand(7);
    const DeferredSequence before = DeferThreadSequence();
    const DeferredSequence nothingRun = DeferThreadSequence();
    EXPECT_EQ(EndDeferredSequence(nothingRun), 0u);
    ASSERT_EQ(outer.chart->OptimizeChart(false), S_OK);
    const DeferredSequence outerSoFar = DeferThreadSequence();
    ASSERT_EQ(inner.chart->OptimizeChart(false), S_OK);
    const std::uint64_t innerDirections = EndDeferredSequence(outerSoFar);
    const std::uint64_t outerDirections = EndDeferredSequence(before);
    EXPECT_GT(innerDirections, 0u);
    EXPECT_GT(outerDirections, 0u);
    EXPECT_EQ(platform::crtRand(), platform::CrtSequence(7).next());
    // leaving the generator afterwards gives what the layout run directly gave
    LeaveThreadSequenceAfterSearch(outerDirections);
    EXPECT_EQ(platform::crtRand(), afterDirect);
    // outside a deferral the searches move the generator again
    platform::crtSrand(7);
    ASSERT_EQ(again.chart->OptimizeChart(false), S_OK);
    EXPECT_EQ(platform::crtRand(), afterDirect);
}

// A sheet of n x n squares laid out warped (its boundary too), with `folds` interior vertices
// dragged past a neighbour of their neighbour.
struct SheetCase {
    const char* name;
    int n;
    int folds;
};

// The layout of a sheet after its optimisation (untangling when folded), its stretch, whether the
// untangling was accepted and the thread's generator afterwards.
struct SheetLayout {
    std::vector<float> uv;
    float stretchSum = 0;
    bool accepted = false;
    int generator = 0;
    bool operator==(const SheetLayout& o) const
    {
        return uv.size() == o.uv.size() &&
               std::memcmp(uv.data(), o.uv.data(), uv.size() * sizeof(float)) == 0 &&
               std::memcmp(&stretchSum, &o.stretchSum, sizeof(float)) == 0 &&
               accepted == o.accepted && generator == o.generator;
    }
};

// Lays the sheet out on `threads` threads with the given sizes from which a chart works its moves
// out ahead and moves its vertices in rounds.
SheetLayout LayOutSheet(const SheetCase& c, std::uint32_t aheadFrom, std::uint32_t roundsFrom, int threads)
{
    struct Restore {
        std::uint32_t ahead = LayoutAheadFrom(), rounds = LayoutInRoundsFrom();
        ~Restore()
        {
            SetLayoutAheadFrom(ahead);
            SetLayoutInRoundsFrom(rounds);
        }
    } restore;
    LoadedChart g;
    EXPECT_EQ(LoadRootChart(Grid(c.n, c.n, 1.0f), g), S_OK);
    CChartMesh& chart = *g.chart;
    Float3 lo{FLT_MAX, FLT_MAX, 0}, hi{-FLT_MAX, -FLT_MAX, 0};
    for (const ChartVertex& v : chart.vertices) {
        const Float3 p = g.mesh.normalizedPositions[v.idInRoot];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), 0};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), 0};
    }
    const float size = hi.x - lo.x;
    SetLayout(chart, [&](Float3 p) {
        const float s = (p.x - lo.x) / size, t = (p.y - lo.y) / size;
        return Float2{s * (1 + 0.5f * t) * size, (t + 0.3f * s * s) * size};
    });
    for (int k = 0; k < c.folds; ++k) {
        const std::uint32_t v = std::uint32_t((3 + 5 * k) * (c.n + 1) + 4 + 4 * k);
        chart.vertices[v].uv = chart.vertices[v + 2 * (c.n + 1) + 2].uv + Float2{2, 3};
    }
    chart.stretchSum = chart.ComputeGeometricStretch();
    chart.paramArea = chart.ComputeParamArea();
    SetLayoutAheadFrom(aheadFrom);
    SetLayoutInRoundsFrom(roundsFrom);
    SheetLayout r;
    qelta::algorithms::inArena(threads, [&] {
        platform::crtSrand(7);
        if (c.folds > 0) {
            EXPECT_TRUE(AnyFlipped(chart));
            EXPECT_EQ(chart.UntangleChart(&r.accepted), S_OK);
        } else {
            EXPECT_EQ(chart.OptimizeChart(false), S_OK);
        }
        r.generator = platform::crtRand();
    });
    EXPECT_EQ(AnyFlipped(chart), false);
    for (const ChartVertex& v : chart.vertices)
        r.uv.insert(r.uv.end(), {v.uv.x, v.uv.y});
    r.stretchSum = chart.stretchSum;
    return r;
}

constexpr std::uint32_t kNever = 0xFFFFFFFFu;

TEST(StretchOptimization, MovesWorkedOutAheadKeepTheLayoutOnEveryThreadCount)
{
    // A large chart works the moves of its queue out ahead, side by side, and commits them in
    // their turn: the layout, its stretch and the thread's generator afterwards are those of one
    // move after another, whatever the thread count. The warped sheets move their boundary in the
    // first stage (every boundary move spoils the boundary moves worked out before it); the
    // folded one is untangled, its queue refilled from the flipped faces.
    struct Case {
        SheetCase sheet;
        std::uint32_t aheadFrom;
    };
    const Case cases[] = {
        {{"64 x 64 warped sheet", 64, 0}, LayoutAheadFrom()},
        {{"12 x 12 warped sheet", 12, 0}, 0},
        {{"20 x 20 sheet with three folds", 20, 3}, 0},
    };
    static_assert(65 * 65 >= 4096, "the large sheet is laid out with its moves worked out ahead");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet.name);
        const SheetLayout inTurn = LayOutSheet(c.sheet, kNever, kNever, 1);
        EXPECT_EQ(inTurn.accepted, c.sheet.folds > 0);
        for (int threads : {1, 2, 4, 8})
            EXPECT_TRUE(LayOutSheet(c.sheet, c.aheadFrom, kNever, threads) == inTurn) << threads << " threads";
    }
}

TEST(StretchOptimization, MovesInRoundsGiveOneLayoutOnEveryThreadCountAndKeepTheStretch)
{
    // A very large chart moves its vertices in rounds of moves worked out side by side: one
    // layout, stretch and generator on every thread count, and a stretch as low as one move
    // after another gives. The 64 x 64 sheet takes several rounds a pass, its boundary vertices
    // one a round. An untangling stays one move after another.
    const SheetCase cases[] = {
        {"64 x 64 warped sheet", 64, 0},
        {"12 x 12 warped sheet", 12, 0},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetLayout inTurn = LayOutSheet(c, kNever, kNever, 1);
        const SheetLayout inRounds = LayOutSheet(c, kNever, 0, 1);
        EXPECT_LE(inRounds.stretchSum, 1.01f * inTurn.stretchSum);
        EXPECT_FALSE(inRounds == inTurn);
        for (int threads : {2, 4, 8})
            EXPECT_TRUE(LayOutSheet(c, kNever, 0, threads) == inRounds) << threads << " threads";
    }
    const SheetCase folded{"20 x 20 sheet with three folds", 20, 3};
    const SheetLayout inTurn = LayOutSheet(folded, kNever, kNever, 1);
    EXPECT_TRUE(inTurn.accepted);
    for (int threads : {1, 8})
        EXPECT_TRUE(LayOutSheet(folded, kNever, 0, threads) == inTurn) << threads << " threads";
}

TEST(StretchOptimization, UntanglesAFoldedVertex)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(Grid(4, 4, 1.0f), g), S_OK);
    CChartMesh& c = *g.chart;
    SetLayout(c, [](Float3 p) { return Float2{p.x, p.y}; });
    // interior vertex (1, 1) dragged past its neighbour (3, 3)
    c.vertices[6].uv = c.vertices[18].uv + Float2{30, 30};
    ASSERT_TRUE(AnyFlipped(c));
    bool accepted = false;
    ASSERT_EQ(c.UntangleChart(&accepted), S_OK);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(AnyFlipped(c));
}

} // namespace
