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

// The nearest other loop from loop `l`: its vertex, its distance and the path there.
struct Answer {
    std::uint32_t target = kNoIndex;
    float distance = 0.0f;
    std::vector<std::uint32_t> path;
};

// What the shortest-path search over the whole chart answers from loop `l`.
HRESULT SearchAnswer(CChartMesh& c, const BoundaryLoops& loops, std::uint32_t l, Answer& answer)
{
    const HRESULT hr = c.ShortestPathToOtherLoop(loops.vertices, loops.starts[l], loops.starts[l + 1], loops.labels,
                                                 &answer.target, &answer.distance);
    return FAILED(hr) ? hr : c.ExtractPath(answer.target, answer.path);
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
            Answer found;
            if (!field.Nearest(c, loops.labels, l + 1, &found.target, &found.distance, found.path)) {
                ++declined;
                continue;
            }
            ++answered;
            Answer searched;
            ASSERT_EQ(SearchAnswer(c, loops, l, searched), S_OK);
            EXPECT_EQ(found.target, searched.target);
            EXPECT_EQ(found.distance, searched.distance);
            EXPECT_EQ(found.path, searched.path);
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
        Answer searched;
        ASSERT_EQ(SearchAnswer(c, loops, l, searched), S_OK);
        ASSERT_NE(searched.target, kNoIndex);
        const std::uint32_t target = searched.target;
        const float distance = searched.distance;
        const std::vector<std::uint32_t>& path = searched.path;
        for (const float bound : {0.5f * distance, std::nextafter(distance, 0.0f), distance, 2.0f * distance}) {
            SCOPED_TRACE("bound " + std::to_string(bound / distance));
            const bool reaches = distance <= bound;
            LoopDistanceField field(c, loops.vertices, loops.starts[l], loops.starts[l + 1]);
            LoopDistanceField fresh(c, loops.vertices, loops.starts[l], loops.starts[l + 1]);
            Answer bounded;
            bool beyond = false;
            if (!field.Nearest(c, loops.labels, l + 1, &bounded.target, &bounded.distance, bounded.path, bound,
                               &beyond))
                continue; // ties: the field declines
            EXPECT_EQ(beyond, !reaches);
            (reaches ? within : beyondBound) += 1;
            EXPECT_EQ(bounded.target, reaches ? target : kNoIndex);
            if (reaches) {
                EXPECT_EQ(bounded.distance, distance);
                EXPECT_EQ(bounded.path, path);
            }
            Answer again, asNew;
            const bool answersFresh = fresh.Nearest(c, loops.labels, l + 1, &asNew.target, &asNew.distance, asNew.path);
            ASSERT_EQ(field.Nearest(c, loops.labels, l + 1, &again.target, &again.distance, again.path), answersFresh);
            EXPECT_EQ(again.target, asNew.target);
            EXPECT_EQ(again.distance, asNew.distance);
            EXPECT_EQ(again.path, asNew.path);
        }
    }
    EXPECT_GT(within, 0u);
    EXPECT_GT(beyondBound, 0u);
}

} // namespace
