#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "algorithms/atlas/edgeCollapseMesh.h"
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
