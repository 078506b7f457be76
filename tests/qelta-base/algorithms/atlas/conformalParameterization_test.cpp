#include <gtest/gtest.h>

#include <cmath>

#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;

} // namespace

namespace {

// The conformal map of a disc-like patch pinned at two boundary vertices: no flipped triangle,
// scaled to the chart's area, pin 2 at the origin and pin 1 on the diagonal u = -v.
TEST(ConformalParameterization, LaysADiscOutWithoutFlips)
{
    for (float height : {0.0f, 0.6f}) {
        ChartFixture f(atlastest::disc(5, 16, height));
        auto& chart = f.chart();
        bool failed = true;
        ASSERT_EQ(chart.ParameterizeConformal(&failed), S_OK);
        ASSERT_FALSE(failed) << height;
        double area = 0;
        for (float a : atlastest::uvAreas(chart)) {
            EXPECT_GT(a, 0.0f);
            area += a;
        }
        EXPECT_NEAR(area, chart.surfaceArea, 1e-3 * chart.surfaceArea);
        std::int64_t first = -1, second = -1;
        ASSERT_EQ(chart.ChooseConformalPins(&first, &second), S_OK);
        ASSERT_GE(first, 0);
        const auto& p1 = chart.vertices[std::size_t(first)].uv;
        const auto& p2 = chart.vertices[std::size_t(second)].uv;
        EXPECT_EQ(p2.x, 0.0f);
        EXPECT_EQ(p2.y, 0.0f);
        EXPECT_NEAR(p1.x, -p1.y, 1e-4f * std::fabs(p1.x));
    }
    // without a boundary nothing is pinned
    atlastest::Surface tetrahedron;
    tetrahedron.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    tetrahedron.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    ChartFixture closed(tetrahedron);
    bool failed = false;
    ASSERT_EQ(closed.chart().ParameterizeConformal(&failed), S_OK);
    EXPECT_TRUE(failed);
}

} // namespace
