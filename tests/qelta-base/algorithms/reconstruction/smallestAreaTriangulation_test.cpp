#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "algorithms/reconstruction/smallestAreaTriangulation.h"

using namespace qelta::algorithms::reconstruction;

namespace {

using Triangles = std::vector<std::array<int, 3>>;

// Every triangulation of the polygon by non-crossing diagonals: the triangle on edge (0, n - 1)
// with apex k, and every combination of the triangulations of the two sides.
std::vector<Triangles> allTriangulations(int a, int b)
{
    if (b - a < 2)
        return {Triangles{}};
    std::vector<Triangles> result;
    for (int k = a + 1; k < b; ++k)
        for (const Triangles& left : allTriangulations(a, k))
            for (const Triangles& right : allTriangulations(k, b)) {
                Triangles t = left;
                t.insert(t.end(), right.begin(), right.end());
                t.push_back({a, k, b});
                result.push_back(t);
            }
    return result;
}

template <class Real>
Real totalSize(const std::vector<Point3D<Real>>& p, const Triangles& t)
{
    Real s = 0;
    for (const auto& x : t)
        s += smallestAreaTriangulation<Real>::triangleSize(p[std::size_t(x[0])], p[std::size_t(x[1])],
                                                           p[std::size_t(x[2])]);
    return s;
}

TEST(SmallestAreaTriangulation, EqualsABruteForceSearchOverAllTriangulations)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 5; n <= 9; ++n)
        for (int trial = 0; trial < 6; ++trial) {
            // A wobbly, non-planar loop around the z axis.
            std::vector<Point3D<double>> p;
            for (int i = 0; i < n; ++i) {
                const double a = 2 * M_PI * i / n + 0.3 * u(rng);
                const double r = 1 + 0.4 * u(rng);
                p.emplace_back(r * std::cos(a), r * std::sin(a), 0.5 * u(rng));
            }
            double best = 1e300;
            for (const Triangles& t : allTriangulations(0, n - 1))
                best = std::min(best, totalSize(p, t));

            std::vector<smallestAreaTriangulation<double>::Triangle> out;
            smallestAreaTriangulation<double>::triangulate(p, out);
            ASSERT_EQ(int(out.size()), n - 2);
            EXPECT_NEAR(totalSize(p, out), best, 1e-12 * best) << n << " " << trial;
            // Every loop edge in exactly one triangle, every diagonal in exactly two.
            std::map<std::pair<int, int>, int> uses;
            for (const auto& t : out)
                for (int k = 0; k < 3; ++k)
                    ++uses[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
            for (const auto& [e, count] : uses) {
                const bool loopEdge = e.second - e.first == 1 || (e.first == 0 && e.second == n - 1);
                EXPECT_EQ(count, loopEdge ? 1 : 2);
            }
            // The first triangle stands on the base edge (0, 1), in loop orientation.
            EXPECT_EQ(out[0][0], 0);
            EXPECT_EQ(out[0][1], 1);

            std::vector<Point3D<float>> pf;
            for (const auto& q : p)
                pf.emplace_back(float(q[0]), float(q[1]), float(q[2]));
            std::vector<smallestAreaTriangulation<float>::Triangle> outf;
            smallestAreaTriangulation<float>::triangulate(pf, outf);
            EXPECT_NEAR(totalSize(p, Triangles(outf.begin(), outf.end())), best, 1e-5 * best);
        }
}

TEST(SmallestAreaTriangulation, FixedAnswersForSmallLoopsAndTies)
{
    // A unit square: both splits have equal size, so (0, 1, 2), (2, 3, 0) stays.
    const std::vector<Point3D<double>> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<smallestAreaTriangulation<double>::Triangle> out;
    smallestAreaTriangulation<double>::triangulate(square, out);
    EXPECT_EQ(out, (std::vector<smallestAreaTriangulation<double>::Triangle>{{0, 1, 2}, {2, 3, 0}}));
    // A bent quad prefers the other diagonal when it is smaller.
    const std::vector<Point3D<double>> bent = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
    out.clear();
    smallestAreaTriangulation<double>::triangulate(bent, out);
    EXPECT_EQ(out, (std::vector<smallestAreaTriangulation<double>::Triangle>{{0, 1, 3}, {3, 1, 2}}));
    // Non-finite coordinates: no split wins, the loop is still closed by a fan.
    std::vector<Point3D<double>> bad(6, Point3D<double>(std::nan(""), 0, 0));
    out.clear();
    smallestAreaTriangulation<double>::triangulate(bad, out);
    EXPECT_EQ(out.size(), 4u);
}

} // namespace
