/*
 * Runs both plane fitters over the same noisy clouds, twenty seeds with the plane's points spread
 * out and twenty with half of them on a line. Each seed builds the cloud and also starts the
 * fitters' random draws, so a failing case can be run again from the seed in its message. A result
 * passes within one degree and half a unit of the true plane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/crtRand.h"
#include "scanner/planes/RansacPlaneFit.h"

using scanner::CloudPoint;
using scanner::CloudPoints;

namespace {

struct Cloud {
    std::vector<CloudPoint> points;
    CloudPoint normal;
    float d; // n . p + d = 0
};

// 5000 points: 60% on a random plane (noise sigma 0.2 along its normal), 40% anywhere in a
// 100-unit cube around it; with `onLine`, half of the plane's points lie on one line of it (30%
// of all points), so many samples are collinear.
Cloud planeWithOutliers(unsigned seed, bool onLine)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    std::normal_distribution<float> noise(0.f, 0.2f);
    CloudPoint n(unit(gen), unit(gen), unit(gen));
    n.normalize();
    // A cross product with a nearly parallel axis is close to zero, so y replaces x once |n[0]|
    // reaches 0.9.
    const CloudPoint u = (n % (std::abs(n[0]) < 0.9f ? CloudPoint(1, 0, 0) : CloudPoint(0, 1, 0))).normalize();
    const CloudPoint v = n % u;
    const CloudPoint origin(unit(gen) * 20, unit(gen) * 20, unit(gen) * 20);
    Cloud c{{}, n, -(n | origin)};
    for (int i = 0; i < 3000; ++i) {
        // With b at 0 the first 1500 points run along u through origin, apart from noise.
        const float a = 50.f * unit(gen), b = (onLine && i < 1500) ? 0.f : 50.f * unit(gen);
        c.points.push_back(origin + u * a + v * b + n * noise(gen));
    }
    for (int i = 0; i < 2000; ++i)
        c.points.push_back(origin + CloudPoint(50 * unit(gen), 50 * unit(gen), 50 * unit(gen)));
    return c;
}

TEST(RansacPlaneSeeds, BothFittersFindTheNoisyPlaneForTwentySeeds)
{
    // A cosine above this one means an angle below one degree.
    const float oneDegree = std::cos(1.0f * 3.14159265f / 180.f);
    for (bool onLine : {false, true})
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const auto c = planeWithOutliers(seed, onLine);
            const scanner::RansacPlaneFit fit(0.8660254f, [seed] { return seed; });
            const auto r = fit.fit(CloudPoints(c.points), CloudPoints());
            ASSERT_TRUE(r.found) << seed << " " << onLine;
            const float agree = r.plane.normal | c.normal;
            EXPECT_GT(std::abs(agree), oneDegree) << seed << " " << onLine;
            // If the fitted normal faces the other way, its d is negated before the comparison.
            EXPECT_NEAR(agree > 0 ? r.plane.d : -r.plane.d, c.d, 0.5f) << seed << " " << onLine;

            platform::crtSrand(seed);
            scanner::PointNormalPlane plane;
            ASSERT_TRUE(scanner::ransac(c.points, plane, 50, 1.0f)) << seed << " " << onLine;
            EXPECT_GT(std::abs(plane.normal | c.normal), oneDegree) << seed << " " << onLine;
            EXPECT_NEAR((c.normal | plane.point) + c.d, 0.f, 0.5f) << seed << " " << onLine;
        }
}

} // namespace
