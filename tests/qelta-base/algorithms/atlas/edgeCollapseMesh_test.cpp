#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "algorithms/atlas/edgeCollapseMesh.h"
#include "algorithms/parallelFor.h"
#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;
using Charting::CEdgeCollapseMesh;

std::vector<std::int32_t> importance(ChartFixture& f, HRESULT* result = nullptr)
{
    CEdgeCollapseMesh simplifier(&f.input(), &f.scheduler());
    HRESULT hr = simplifier.Initialize(f.chart());
    if (SUCCEEDED(hr))
        hr = simplifier.Simplify();
    if (result)
        *result = hr;
    else
        EXPECT_EQ(hr, S_OK);
    std::vector<std::int32_t> orders;
    if (SUCCEEDED(hr))
        for (std::uint32_t v = 0; v < simplifier.VertexCount(); ++v)
            orders.push_back(simplifier.ImportanceOrder(v));
    return orders;
}

// Down to 85 vertices, every removal numbered once; a chart of 85 or fewer keeps all.
TEST(CEdgeCollapseMesh, RemovesDownTo85VerticesNumberingEachRemoval)
{
    struct Case {
        int n, m;
    };
    for (const Case& c : {Case{10, 10}, Case{14, 5}, Case{8, 8}}) {
        ChartFixture f(atlastest::grid(c.n, c.m, [](float x, float y) { return 0.05f * x * y; }));
        const auto orders = importance(f);
        const int vertexCount = (c.n + 1) * (c.m + 1);
        const int removed = std::max(0, vertexCount - 85);
        std::vector<std::int32_t> numbers;
        for (std::int32_t o : orders)
            if (o != -1)
                numbers.push_back(o);
        std::sort(numbers.begin(), numbers.end());
        ASSERT_EQ(int(numbers.size()), removed) << c.n << 'x' << c.m;
        for (int i = 0; i < removed; ++i)
            EXPECT_EQ(numbers[i], i + 1);
    }
}

// The vertices that carry the shape survive: on a flat sheet with one tall spike, the spike's
// tip and the sheet's corners keep -1 while flat vertices go first (free collapses).
TEST(CEdgeCollapseMesh, ShapeCarryingVerticesSurvive)
{
    ChartFixture f(atlastest::grid(12, 12, [](float x, float y) { return (x == 3 && y == 3) ? 6.0f : 0.0f; }));
    const auto orders = importance(f);
    auto id = [](int i, int j) { return j * 13 + i; };
    for (int v : {id(3, 3), id(0, 0), id(12, 0), id(0, 12), id(12, 12)})
        EXPECT_EQ(orders[v], -1) << v;
    int flatRemoved = 0;
    for (int j = 1; j < 12; ++j)
        for (int i = 1; i < 7; ++i)
            if (std::abs(i - 3) + std::abs(j - 3) > 1 && orders[id(i, j)] != -1)
                ++flatRemoved;
    EXPECT_GT(flatRemoved, 20);
}

// On a large chart the collapses are worked out ahead, side by side, and taken in their turn when
// no collapse in between changed what they read: the numbers are those of working each collapse
// out in its turn, on every thread count. The charts: a sheet with ripples and a spike (thousands
// of vertices, worked out ahead as a large chart is) and the small sheets of the tests above, with
// every collapse worked out ahead (flat ones, whose zero costs tie, among them).
TEST(CEdgeCollapseMesh, CollapsesWorkedOutAheadKeepTheOrderOnEveryThreadCount)
{
    auto ripples = [](float x, float y) {
        return (x == 20 && y == 30) ? 40.0f : 0.3f * std::sin(0.3f * x) * std::cos(0.2f * y);
    };
    struct Case {
        const char* name;
        atlastest::Surface surface;
        std::uint32_t aheadFrom;
    };
    const Case cases[] = {
        {"70 x 70 sheet with ripples and a spike", atlastest::grid(70, 70, ripples), CEdgeCollapseMesh::kAheadVertices},
        {"12 x 12 sheet with a spike", atlastest::grid(12, 12, [](float x, float y) { return (x == 3 && y == 3) ? 6.0f : 0.0f; }), 0},
        {"flat 14 x 5 sheet", atlastest::grid(14, 5), 0},
        {"saddle 10 x 10", atlastest::grid(10, 10, [](float x, float y) { return 0.05f * x * y; }), 0},
    };
    static_assert(71 * 71 >= CEdgeCollapseMesh::kAheadVertices, "the large sheet is worked out ahead");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](std::uint32_t aheadFrom, int threads) {
            ChartFixture f(c.surface);
            CEdgeCollapseMesh simplifier(&f.input(), &f.scheduler());
            simplifier.SetAheadFrom(aheadFrom);
            std::vector<std::int32_t> orders;
            qelta::algorithms::inArena(threads, [&] {
                EXPECT_EQ(simplifier.Initialize(f.chart()), S_OK);
                EXPECT_EQ(simplifier.Simplify(), S_OK);
            });
            for (std::uint32_t v = 0; v < simplifier.VertexCount(); ++v)
                orders.push_back(simplifier.ImportanceOrder(v));
            return orders;
        };
        const std::vector<std::int32_t> inTurn = run(0xFFFFFFFFu, 1);
        for (int threads : {1, 2, 4, 8})
            EXPECT_TRUE(run(c.aheadFrom, threads) == inTurn) << threads << " threads";
    }
}

TEST(CEdgeCollapseMesh, ProgressFailureStopsTheRun)
{
    ChartFixture f(atlastest::grid(10, 10));
    int reports = 0;
    f.scheduler().AttachCallback([&](float) { return ++reports > 3 ? E_ABORT : S_OK; }, 0.0f);
    f.scheduler().SetStages(1, 0);
    f.scheduler().BeginSubStage(10, 1.0f, 0.0f);
    HRESULT hr = S_OK;
    importance(f, &hr);
    EXPECT_EQ(hr, E_ABORT);
}

} // namespace

namespace {

using Charting::EdgeCollapseVertex;
using Charting::ErrorQuadric;

// A vertex holding the quadrics `list`, its sum added in the list's order as the collapse keeps it.
EdgeCollapseVertex quadricVertex(const std::vector<std::uint32_t>& list, const std::vector<ErrorQuadric>& quadrics)
{
    EdgeCollapseVertex v;
    v.quadrics = list;
    for (std::uint32_t q : list) {
        for (int i = 0; i < 9; ++i)
            v.quadricSum.a[i] += quadrics[q].a[i];
        for (int i = 0; i < 3; ++i)
            v.quadricSum.b[i] += quadrics[q].b[i];
        v.quadricSum.c += quadrics[q].c;
    }
    return v;
}

bool sameBits(const ErrorQuadric& x, const ErrorQuadric& y)
{
    return std::memcmp(x.a, y.a, sizeof x.a) == 0 && std::memcmp(x.b, y.b, sizeof x.b) == 0 &&
           std::memcmp(&x.c, &y.c, sizeof x.c) == 0;
}

} // namespace

// The union sum of an edge's two ends, found by walking one list against the marks of the other
// (with the shared quadrics put back in the first list's order) or by searching without marks,
// has the bits of the reference walk, which marks the whole second list: for long and short
// lists on either end, equal lengths, lists in different orders, no quadric shared and every one.
TEST(CEdgeCollapseMesh, UnionSumsOfEveryWalkHaveTheReferenceBits)
{
    // quadrics of very different sizes, so that a changed order of the subtractions shows
    std::vector<ErrorQuadric> quadrics(400);
    std::uint32_t state = 7u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    for (ErrorQuadric& q : quadrics) {
        const double scale = std::pow(10.0, 8.0 * next() - 4.0);
        for (double& a : q.a)
            a = scale * (next() - 0.5);
        for (double& b : q.b)
            b = scale * (next() - 0.5);
        q.c = scale * next();
    }
    auto range = [](std::uint32_t from, std::uint32_t count, std::uint32_t step = 1) {
        std::vector<std::uint32_t> list;
        for (std::uint32_t i = 0; i < count; ++i)
            list.push_back((from + i * step) % 400u);
        return list;
    };
    auto shuffled = [&](std::vector<std::uint32_t> list) {
        for (std::size_t i = list.size(); i > 1; --i)
            std::swap(list[i - 1], list[static_cast<std::size_t>(next() * double(i)) % i]);
        return list;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> first, second;
    };
    const std::vector<Case> cases = {
        {"short and long", range(0, 6), shuffled(range(3, 300))},
        {"long and short", shuffled(range(3, 300)), range(0, 6)},
        {"equal lengths", shuffled(range(0, 40)), shuffled(range(20, 40))},
        {"long and long, half shared", shuffled(range(0, 200)), shuffled(range(100, 200))},
        {"none shared", range(0, 30), range(30, 30)},
        {"every one shared, other order", range(0, 50, 7), shuffled(range(0, 50, 7))},
        {"one each, shared", {5}, {5}},
        {"empty and long", {}, range(0, 100)},
    };
    for (const Case& c : cases) {
        const EdgeCollapseVertex first = quadricVertex(c.first, quadrics), second = quadricVertex(c.second, quadrics);
        Charting::QuadricMarks marks;
        marks.Resize(quadrics.size());
        const ErrorQuadric reference = Charting::UnionSumMarkingSecond(first, second, quadrics.data(), marks);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;
        marks.Mark(c.first);
        EXPECT_TRUE(sameBits(Charting::UnionSumWalking(second, first, true, marks, quadrics.data(), shared), reference))
            << c.name << ": the second walked against the first's marks";
        // the marks built as a collapse builds them: a list, then appended quadrics
        const std::size_t half = c.second.size() / 2;
        marks.Mark(std::vector<std::uint32_t>(c.second.begin(), c.second.begin() + std::ptrdiff_t(half)));
        for (std::size_t i = half; i < c.second.size(); ++i)
            marks.Append(c.second[i]);
        EXPECT_TRUE(sameBits(Charting::UnionSumWalking(first, second, false, marks, quadrics.data(), shared), reference))
            << c.name << ": the first walked against the second's marks";
        std::vector<std::uint32_t> scratch;
        EXPECT_TRUE(sameBits(Charting::UnionSumSearching(first, second, quadrics.data(), scratch), reference))
            << c.name << ": searched without marks";
    }
}
