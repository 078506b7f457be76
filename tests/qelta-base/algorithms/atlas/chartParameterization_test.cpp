#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;

// A disc-like patch (a spherical cap) laid out on the circle: no face flipped, the layout scaled
// to the chart's 3-D area, the boundary on a circle around the interior.
TEST(CircleBoundaryParameterization, LaysADiscOutWithoutFlips)
{
    for (float height : {0.0f, 0.6f}) {
        ChartFixture f(atlastest::disc(5, 16, height));
        auto& chart = f.chart();
        bool notParameterized = false;
        ASSERT_EQ(chart.ParameterizeWithCircleBoundary(&notParameterized), S_OK);
        ASSERT_FALSE(notParameterized) << height;
        EXPECT_TRUE(chart.isParameterized);
        double area = 0;
        for (float a : atlastest::uvAreas(chart)) {
            EXPECT_GT(a, 0.0f);
            area += a;
        }
        EXPECT_NEAR(area, chart.surfaceArea, 1e-3 * chart.surfaceArea);
        EXPECT_FLOAT_EQ(chart.paramArea, chart.surfaceArea);
        // boundary vertices on one circle around the centre vertex
        const auto centre = chart.vertices[0].uv;
        float lo = 1e30f, hi = 0;
        for (const auto& v : chart.vertices)
            if (v.isBoundary) {
                const float r = std::hypot(v.uv.x - centre.x, v.uv.y - centre.y);
                lo = std::min(lo, r);
                hi = std::max(hi, r);
            }
        EXPECT_LT(hi / lo, 1.3f); // the centre is the mean of rings, not the circle's centre exactly
    }
}

// Four faces around one interior vertex: it lands at the mean of the four circle points.
TEST(CircleBoundaryParameterization, InteriorVertexAtTheMeanOfItsNeighbours)
{
    atlastest::Surface fan;
    fan.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0};
    fan.indices = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    ChartFixture f(fan);
    auto& chart = f.chart();
    bool notParameterized = true;
    ASSERT_EQ(chart.ParameterizeWithCircleBoundary(&notParameterized), S_OK);
    ASSERT_FALSE(notParameterized);
    float mx = 0, my = 0;
    for (std::uint32_t v = 1; v < 5; ++v) {
        mx += chart.vertices[v].uv.x / 4;
        my += chart.vertices[v].uv.y / 4;
    }
    EXPECT_NEAR(chart.vertices[0].uv.x, mx, 1e-4f);
    EXPECT_NEAR(chart.vertices[0].uv.y, my, 1e-4f);
}

// Without a boundary there is nothing to pin: the flag stays set and the layout untouched.
TEST(CircleBoundaryParameterization, ClosedChartIsLeftAlone)
{
    atlastest::Surface tetrahedron;
    tetrahedron.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    tetrahedron.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    ChartFixture f(tetrahedron);
    auto& chart = f.chart();
    for (auto& v : chart.vertices)
        v.uv = {7, 7};
    bool notParameterized = false;
    ASSERT_EQ(chart.ParameterizeWithCircleBoundary(&notParameterized), S_OK);
    EXPECT_TRUE(notParameterized);
    for (const auto& v : chart.vertices)
        EXPECT_EQ(v.uv.x, 7);
    EXPECT_FALSE(chart.isParameterized);
}

// The final check: a clockwise face, or a layout without area, is refused and left unscaled.
TEST(FinalizeParameterization, RefusesFlippedAndArealess)
{
    atlastest::Surface square;
    square.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    square.indices = {0, 1, 2, 0, 2, 3};
    ChartFixture f(square);
    auto& chart = f.chart();
    struct Case {
        const char* name;
        std::array<Charting::Float2, 4> uv;
        bool flipped;
    };
    const Case cases[] = {
        {"counter-clockwise", {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}, false},
        {"one face clockwise", {{{0, 0}, {2, 0}, {2, 2}, {3, -1}}}, true},
        {"no area", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, true},
    };
    for (const Case& c : cases) {
        for (int v = 0; v < 4; ++v)
            chart.vertices[v].uv = c.uv[v];
        chart.isParameterized = false;
        bool flipped = !c.flipped;
        ASSERT_EQ(chart.FinalizeParameterization(&flipped), S_OK);
        EXPECT_EQ(flipped, c.flipped) << c.name;
        EXPECT_EQ(chart.isParameterized, !c.flipped) << c.name;
        for (int v = 0; v < 4; ++v) {
            EXPECT_TRUE(std::isfinite(chart.vertices[v].uv.x)) << c.name;
            if (c.flipped) {
                EXPECT_EQ(chart.vertices[v].uv.x, c.uv[v].x) << c.name;
            }
        }
        if (!c.flipped) {
            double area = 0;
            for (float a : atlastest::uvAreas(chart))
                area += a;
            EXPECT_NEAR(area, chart.surfaceArea, 1e-3 * chart.surfaceArea);
        }
    }
}

} // namespace
