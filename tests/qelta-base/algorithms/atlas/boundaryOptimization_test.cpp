#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "algorithms/parallelFor.h"
#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;
using Labels = std::vector<std::uint32_t>;

// A sheet folded along x = 6 (flat for x < 6, rising steeply after), split in two at x = 4.
atlastest::Surface foldedSheet()
{
    return atlastest::grid(12, 6, [](float x, float) { return x > 6 ? 1.5f * (x - 6) : 0.0f; });
}

// x of the fold in normalised units, and the side of it a face lies on.
struct Fold {
    const ChartFixture& f;
    float at;
    explicit Fold(const ChartFixture& fixture) : f(fixture), at(0)
    {
        // vertex (6, 0) of the 13-wide grid sits on the fold
        at = f.position(6).x;
    }
    std::uint32_t side(std::uint32_t face) const { return atlastest::faceCentroid(f, face).x < at ? 0 : 1; }
    int misplaced(const Labels& labels) const
    {
        int n = 0;
        for (std::uint32_t face = 0; face < labels.size(); ++face)
            n += labels[face] != side(face) ? 1 : 0;
        return n;
    }
};

Labels splitAt(const ChartFixture& f, float x)
{
    Labels labels(f.chart().FaceCount());
    for (std::uint32_t face = 0; face < labels.size(); ++face)
        labels[face] = atlastest::faceCentroid(f, face).x < x ? 0 : 1;
    return labels;
}

// The cut between the two sub-charts moves from where region growing left it onto the fold.
TEST(BoundaryOptimization, AngleFormMovesTheCutOntoTheFold)
{
    ChartFixture f(foldedSheet());
    auto& chart = f.chart();
    const Fold fold(f);
    Labels labels = splitAt(f, f.position(4).x);
    ASSERT_GT(fold.misplaced(labels), 0);
    bool built = false;
    ASSERT_EQ(chart.BuildSubChartsFromLabels(labels, 2, &built), S_OK);
    ASSERT_TRUE(built);
    bool usable = false;
    ASSERT_EQ(chart.OptimizeBoundaryByAngle(labels, 2, &usable), S_OK);
    EXPECT_TRUE(usable);
    EXPECT_EQ(fold.misplaced(labels), 0);
}

// The distance form weighs the fold against how well faces fit each side's embedding; on this
// sheet the fold still wins, and the children's landmark embeddings are set.
TEST(BoundaryOptimization, DistanceFormMovesTheCutTowardsTheFold)
{
    ChartFixture f(foldedSheet());
    auto& chart = f.chart();
    const Fold fold(f);
    const atlastest::IsomapResult isomap = atlastest::runIsomap(chart);
    ASSERT_EQ(isomap.result, S_OK);
    Labels labels = splitAt(f, f.position(4).x);
    const int before = fold.misplaced(labels);
    bool built = false;
    ASSERT_EQ(chart.BuildSubChartsFromLabels(labels, 2, &built), S_OK);
    bool usable = false;
    ASSERT_EQ(chart.OptimizeBoundaryByDistance(isomap.distances, labels, 2, &usable), S_OK);
    EXPECT_TRUE(usable);
    EXPECT_LT(fold.misplaced(labels), before / 2);
    for (const auto& child : chart.children) {
        EXPECT_GE(child->landmarks.size(), 3u);
        for (std::uint32_t l : child->landmarks)
            EXPECT_TRUE(std::isfinite(child->vertices[l].uv.x));
    }
}

// Four sub-charts side by side on a sheet creased along x = 8, 16 and 24 (flat and steep strips
// in turn), first split a grid step off the creases: every cut moves onto its crease, and the
// labels are the same on one, two, four and eight threads.
TEST(BoundaryOptimization, CutsBetweenSeveralSubChartsFindTheirCreasesOnAnyThreadCount)
{
    auto height = [](float x, float) {
        const float flat = std::min(x, 8.0f) + std::max(std::min(x, 24.0f) - 16.0f, 0.0f);
        return 1.5f * (x - flat);
    };
    const std::uint32_t width = 32;
    auto strip = [&](const ChartFixture& f, std::uint32_t face, int shift) {
        const float x = atlastest::faceCentroid(f, face).x;
        std::uint32_t label = 0;
        for (int k = 1; k <= 3; ++k)
            label += x >= f.position(std::uint32_t(8 * k + shift)).x ? 1 : 0;
        return label;
    };
    const int threadCounts[] = {1, 2, 4, 8};
    Labels results[4];
    for (int run = 0; run < 4; ++run) {
        ChartFixture f(atlastest::grid(width, 6, height));
        auto& chart = f.chart();
        Labels labels(chart.FaceCount()), expected(chart.FaceCount());
        for (std::uint32_t face = 0; face < labels.size(); ++face) {
            labels[face] = strip(f, face, -1);
            expected[face] = strip(f, face, 0);
        }
        ASSERT_NE(labels, expected);
        bool built = false, usable = false;
        ASSERT_EQ(chart.BuildSubChartsFromLabels(labels, 4, &built), S_OK);
        ASSERT_TRUE(built);
        ASSERT_EQ(chart.children.size(), 4u);
        qelta::algorithms::inArena(threadCounts[run], [&] {
            ASSERT_EQ(chart.OptimizeBoundaryByAngle(labels, 4, &usable), S_OK);
        });
        EXPECT_TRUE(usable);
        EXPECT_EQ(labels, expected) << threadCounts[run] << " threads";
        results[run] = labels;
    }
    for (int run = 1; run < 4; ++run)
        EXPECT_EQ(results[run], results[0]) << threadCounts[run] << " threads";
}

// A flat chart has no crease to move the cut to: nothing changes.
TEST(BoundaryOptimization, FlatChartIsLeftAlone)
{
    ChartFixture f(atlastest::grid(8, 4));
    auto& chart = f.chart();
    Labels labels = splitAt(f, f.position(3).x);
    const Labels before = labels;
    bool built = false;
    ASSERT_EQ(chart.BuildSubChartsFromLabels(labels, 2, &built), S_OK);
    bool usable = false;
    ASSERT_EQ(chart.OptimizeBoundaryByAngle(labels, 2, &usable), S_OK);
    EXPECT_FALSE(usable);
    EXPECT_EQ(labels, before);
    usable = true;
    ASSERT_EQ(chart.OptimizeBoundaryByDistance({}, labels, 2, &usable), S_OK);
    EXPECT_FALSE(usable);
    EXPECT_EQ(labels, before);
}

} // namespace
