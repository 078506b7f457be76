#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "algorithms/atlas/loopDistanceField.h"
#include "atlasTestMeshes.h"

using namespace Charting;
using atlastest::BoundaryLoops;
using atlastest::CollectLoops;
using atlastest::GridWithHoles;
using atlastest::LoadedChart;
using atlastest::LoadRootChart;
using atlastest::Mesh;

namespace {

// The cells and their mirror images about both middle lines of an n x n grid.
std::vector<std::pair<int, int>> Mirrored(int n, const std::vector<std::pair<int, int>>& cells)
{
    std::vector<std::pair<int, int>> all;
    for (const auto& c : cells)
        all.insert(all.end(), {c, {n - 1 - c.first, c.second}, {c.first, n - 1 - c.second},
                               {n - 1 - c.first, n - 1 - c.second}});
    return all;
}

// From every loop of charts full of ties, the field either declines or finds the target,
// distance and path that the search over the chart finds; where equally near vertices or two
// equally short paths leave the choice to the search's heap order, it must decline. On the
// grids the diagonals run from (i, j) to (i + 1, j + 1): between the two holes of the small one
// the nearest pair of vertices is one diagonal and one straight edge apart, in either order.
TEST(LoopDistanceField, AnswersAsTheSearchDoesOrDeclines)
{
    struct Case {
        const char* name;
        Mesh mesh;
    };
    const Case cases[] = {
        {"sphere with holes", atlastest::CutHoles(atlastest::Icosphere(3), 12, 3)},
        {"grid with mirrored holes", GridWithHoles(20, Mirrored(20, {{2, 9}, {5, 5}, {9, 2}}))},
        {"grid with two holes", GridWithHoles(12, {{3, 3}, {6, 5}})},
    };
    std::size_t answered = 0, declined = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        LoadedChart g;
        ASSERT_EQ(LoadRootChart(t.mesh, g), S_OK);
        CChartMesh& c = *g.chart;
        BoundaryLoops loops;
        ASSERT_EQ(CollectLoops(c, loops), S_OK);
        ASSERT_GT(loops.count, 2u);
        for (std::uint32_t l = 0; l < loops.count; ++l) {
            SCOPED_TRACE("loop " + std::to_string(l));
            LoopDistanceField field(c, loops.vertices, loops.starts[l], loops.starts[l + 1]);
            std::uint32_t target = kNoIndex;
            float distance = 0.0f;
            std::vector<std::uint32_t> path;
            if (!field.Nearest(c, loops.labels, l + 1, &target, &distance, path)) {
                ++declined;
                continue;
            }
            ++answered;
            std::uint32_t searched = kNoIndex;
            float searchedDistance = 0.0f;
            std::vector<std::uint32_t> searchedPath;
            ASSERT_EQ(c.ShortestPathToOtherLoop(loops.vertices, loops.starts[l], loops.starts[l + 1], loops.labels,
                                                &searched, &searchedDistance),
                      S_OK);
            ASSERT_EQ(c.ExtractPath(searched, searchedPath), S_OK);
            EXPECT_EQ(target, searched);
            EXPECT_EQ(distance, searchedDistance);
            EXPECT_EQ(path, searchedPath);
        }
    }
    EXPECT_GT(answered, 0u);
    EXPECT_GT(declined, 0u);
}

// Asked with a bound, the field either gives the search's answer (the nearest other loop lies
// within it) or says that nothing lies within it, which must then be true; a field that stopped
// at a bound and is asked again without one answers as a new field does.
TEST(LoopDistanceField, BoundedAnswersAreTheSearchsOrNothingWithinTheBound)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(atlastest::CutHoles(atlastest::Icosphere(3), 12, 3), g), S_OK);
    CChartMesh& c = *g.chart;
    BoundaryLoops loops;
    ASSERT_EQ(CollectLoops(c, loops), S_OK);
    ASSERT_GT(loops.count, 2u);
    std::size_t within = 0, beyondBound = 0;
    for (std::uint32_t l = 0; l < loops.count; ++l) {
        SCOPED_TRACE("loop " + std::to_string(l));
        std::uint32_t target = kNoIndex;
        float distance = 0.0f;
        std::vector<std::uint32_t> path;
        ASSERT_EQ(c.ShortestPathToOtherLoop(loops.vertices, loops.starts[l], loops.starts[l + 1], loops.labels,
                                            &target, &distance),
                  S_OK);
        ASSERT_NE(target, kNoIndex);
        ASSERT_EQ(c.ExtractPath(target, path), S_OK);
        for (const float bound : {0.5f * distance, std::nextafter(distance, 0.0f), distance, 2.0f * distance}) {
            SCOPED_TRACE("bound " + std::to_string(bound / distance));
            const bool reaches = distance <= bound;
            LoopDistanceField field(c, loops.vertices, loops.starts[l], loops.starts[l + 1]);
            LoopDistanceField fresh(c, loops.vertices, loops.starts[l], loops.starts[l + 1]);
            std::uint32_t t = kNoIndex;
            float d = 0.0f;
            std::vector<std::uint32_t> p;
            bool beyond = false;
            if (!field.Nearest(c, loops.labels, l + 1, &t, &d, p, bound, &beyond))
                continue; // ties: the field declines
            EXPECT_EQ(beyond, !reaches);
            (reaches ? within : beyondBound) += 1;
            EXPECT_EQ(t, reaches ? target : kNoIndex);
            if (reaches) {
                EXPECT_EQ(d, distance);
                EXPECT_EQ(p, path);
            }
            std::uint32_t tf = kNoIndex, ta = kNoIndex;
            float df = 0.0f, da = 0.0f;
            std::vector<std::uint32_t> pf, pa;
            const bool answersFresh = fresh.Nearest(c, loops.labels, l + 1, &tf, &df, pf);
            ASSERT_EQ(field.Nearest(c, loops.labels, l + 1, &ta, &da, pa), answersFresh);
            EXPECT_EQ(ta, tf);
            EXPECT_EQ(da, df);
            EXPECT_EQ(pa, pf);
        }
    }
    EXPECT_GT(within, 0u);
    EXPECT_GT(beyondBound, 0u);
}

} // namespace
