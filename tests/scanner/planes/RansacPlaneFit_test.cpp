/*
 * Tests two plane fitters on clouds whose plane is known. RansacPlaneFit takes its seeds from a
 * caller's function and returns a plane with its inlier count, with or without point normals. The
 * free function ransac fills in a point and a normal and takes its outlier limit in percent. Both
 * must find the plane among strays and refuse input that spans none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/crtRand.h"
#include "scanner/planes/RansacPlaneFit.h"

using scanner::CloudPoint;
using scanner::CloudPoints;
using scanner::RansacPlaneFit;

namespace {

// normal and d describe the true plane before noise, in the form normal . p + d = 0, with normal
// of unit length.
struct PlaneCloud {
    std::vector<CloudPoint> points;
    CloudPoint normal;
    float d;
};

// `inliers` points on the plane n . p + d = 0 (gaussian noise sigma along n) inside a 40-unit
// square, then `outliers` points anywhere in a 40-unit cube around it.
PlaneCloud makePlaneCloud(unsigned seed, int inliers, int outliers, float sigma)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    std::normal_distribution<float> noise(0.f, sigma);
    // Adding 2 keeps z at 1 or more before scaling, so n is never zero and never parallel to the x
    // axis. The cross product for u would vanish there.
    CloudPoint n(unit(random), unit(random), unit(random) + 2.f);
    n.normalize();
    CloudPoint u = (n % CloudPoint(1, 0, 0)).normalize();
    CloudPoint v = n % u;
    const CloudPoint origin(unit(random) * 10, unit(random) * 10, unit(random) * 10);
    // Solving n . p + d = 0 for the point origin gives d, so the plane passes through it.
    PlaneCloud c{{}, n, -(n | origin)};
    for (int i = 0; i < inliers; ++i)
        c.points.push_back(origin + u * (20 * unit(random)) + v * (20 * unit(random)) + n * noise(random));
    for (int i = 0; i < outliers; ++i)
        c.points.push_back(origin + CloudPoint(20 * unit(random), 20 * unit(random), 20 * unit(random)));
    return c;
}

scanner::SeedSource fixedSeed(std::uint32_t s)
{
    return [s] { return s; };
}

} // namespace

TEST(RansacPlaneFit, FindsTheDominantPlaneAmongOutliers)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const auto c = makePlaneCloud(seed, 600, 400, 0.1f);
        const RansacPlaneFit fit(0.8660254f, fixedSeed(seed));
        const auto r = fit.fit(CloudPoints(c.points), CloudPoints());
        ASSERT_TRUE(r.found) << "seed " << seed;
        const float cosine = std::abs(r.plane.normal | c.normal);
        EXPECT_GT(cosine, std::cos(1.0f * 3.14159265f / 180.f)) << "seed " << seed;
        // The fitted normal may point to either side, and d changes sign with it: (n, d) and (-n,
        // -d) are the same plane.
        EXPECT_NEAR(r.plane.d, (r.plane.normal | c.normal) > 0 ? c.d : -c.d, 0.3f) << "seed " << seed;
        // All 600 plane points may be matched by strays in the count: up to 99 of the 400 outliers
        // can lie close enough to be included.
        EXPECT_GE(r.inliers, 600) << "seed " << seed;
        EXPECT_LT(r.inliers, 700) << "seed " << seed;
    }
}

TEST(RansacPlaneFit, NormalsMustAgreeWhenGiven)
{
    // Two parallel planes 10 apart, the lower one's normals turned away: only the upper one fits.
    std::vector<CloudPoint> points, normals;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            points.emplace_back(float(i), float(j), 0.f);
            normals.emplace_back(1.f, 0.f, 0.f);
            points.emplace_back(float(i) + 0.5f, float(j), 10.f);
            normals.emplace_back(0.f, 0.f, 1.f);
        }
    }
    const RansacPlaneFit fit(0.8660254f, fixedSeed(3));
    const auto r = fit.fit(CloudPoints(points), CloudPoints(normals));
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.plane.normal[2], 1.f, 1e-5f);
    // With normal (0, 0, 1) and z = 10 the equation gives d = -10. No absolute value is taken, so
    // the fitted normal has to face the way the given normals do.
    EXPECT_NEAR(r.plane.d, -10.f, 1e-4f);
    EXPECT_EQ(r.inliers, 400);
    // without normals either plane is half of the points, within the 75 % outlier limit
    EXPECT_TRUE(fit.fit(CloudPoints(points), CloudPoints()).found);
}

TEST(RansacPlaneFit, RefusesTooFewOrDegeneratePoints)
{
    // a fit without seeds would not be repeatable
    EXPECT_THROW(RansacPlaneFit(0.5f, scanner::SeedSource()), std::invalid_argument);
    const RansacPlaneFit fit(0.5f, fixedSeed(1));
    std::vector<CloudPoint> five = {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {4, 5, 0}, {1, 7, 0}};
    auto r = fit.fit(CloudPoints(five), CloudPoints());
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.inliers, 5);
    EXPECT_NEAR(std::abs(r.plane.normal[2]), 1.f, 1e-6f);

    std::vector<CloudPoint> four(five.begin(), five.begin() + 4);
    // Four points would span a plane, but the fit wants at least five.
    EXPECT_FALSE(fit.fit(CloudPoints(four), CloudPoints()).found);

    // All on one line: no sample spans a plane.
    std::vector<CloudPoint> line;
    for (int i = 0; i < 30; ++i)
        line.emplace_back(float(i), 2.f * float(i), 1.f);
    EXPECT_FALSE(fit.fit(CloudPoints(line), CloudPoints()).found);

    // Points that are not numbers are never inliers and never poison the fit.
    std::vector<CloudPoint> withNaN = five;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    withNaN.emplace_back(nan, nan, nan);
    r = fit.fit(CloudPoints(withNaN), CloudPoints());
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.inliers, 5);
    EXPECT_FALSE(std::isnan(r.plane.d));

    const auto centroid = fit.inlierCentroid(CloudPoints(five), r.plane);
    ASSERT_TRUE(centroid.has_value());
    // The mean x of all five points: (0 + 3 + 0 + 4 + 1) / 5 = 1.6.
    EXPECT_NEAR((*centroid)[0], 1.6f, 1e-5f);
    // This plane is z = -100, a hundred units from the points, so there are no inliers to average.
    scanner::Plane far{{0, 0, 1}, 100.f};
    EXPECT_FALSE(fit.inlierCentroid(CloudPoints(five), far).has_value());
}

TEST(FloorRansac, IterationTableAndSubsetDraws)
{
    const auto& t = scanner::ransacIterationTable();
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[1], 3);
    EXPECT_EQ(t[10], 7);
    EXPECT_EQ(t[25], 15);
    // A stricter table than one made with 0.997300204 for samples of 3, which holds 45 here; the
    // two cannot be swapped.
    EXPECT_EQ(t[50], 61);
    EXPECT_EQ(t[80], 1010);

    EXPECT_EQ(scanner::select_random_subset(3), (std::array<std::size_t, 3>{0, 1, 2}));
    EXPECT_THROW(scanner::select_random_subset(2), std::invalid_argument);
    for (int i = 0; i < 500; ++i) {
        const auto s = scanner::select_random_subset(7);
        EXPECT_TRUE(s[0] < s[1] && s[1] < s[2] && s[2] < 7);
    }
}

TEST(FloorRansac, FitsAFloorAndRefusesBadLimits)
{
    // ransac takes no seed, so the process's generator is set first to make the run repeatable.
    platform::crtSrand(1);
    auto c = makePlaneCloud(11, 700, 300, 0.2f);
    scanner::PointNormalPlane plane;
    ASSERT_TRUE(scanner::ransac(c.points, plane, 50, 1.0f));
    EXPECT_GT(std::abs(plane.normal | c.normal), std::cos(1.0f * 3.14159265f / 180.f));
    // The returned point, put into the true plane equation, gives its distance from that plane.
    EXPECT_NEAR((c.normal | plane.point) + c.d, 0.f, 0.1f);

    // all on one plane: the first usable sample has no outliers and ends the search
    std::vector<CloudPoint> flat;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            flat.emplace_back(float(i), float(j) * 1.5f, 3.f);
    ASSERT_TRUE(scanner::ransac(flat, plane, 50, 0.1f));
    EXPECT_NEAR(std::abs(plane.normal[2]), 1.f, 1e-6f);
    EXPECT_NEAR(plane.point[2], 3.f, 1e-5f);

    EXPECT_THROW(scanner::ransac(flat, plane, 100, 1.f), std::invalid_argument);
    EXPECT_THROW(scanner::ransac(flat, plane, -1, 1.f), std::invalid_argument);
    EXPECT_THROW(scanner::ransac({{0, 0, 0}, {1, 0, 0}}, plane, 50, 1.f), std::invalid_argument);

    // scattered points: no plane keeps the outliers under 10 %
    auto scattered = makePlaneCloud(5, 0, 200, 0.f);
    // At 10 % about 180 of the 200 points would have to lie near one plane.
    EXPECT_FALSE(scanner::ransac(scattered.points, plane, 10, 0.5f));

    // collinear points give no plane at all
    std::vector<CloudPoint> line;
    for (int i = 0; i < 20; ++i)
        line.emplace_back(float(i), 0.f, 0.f);
    EXPECT_FALSE(scanner::ransac(line, plane, 50, 1.f));
}
