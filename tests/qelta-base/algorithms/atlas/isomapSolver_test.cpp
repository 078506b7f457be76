#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "algorithms/atlas/isomapSolver.h"

namespace {

using Charting::CIsomapSolver;

std::vector<float> distanceMatrix(const std::vector<std::vector<float>>& points)
{
    const std::size_t n = points.size();
    std::vector<float> d(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::size_t k = 0; k < points[i].size(); ++k)
                s += double(points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
            d[i * n + j] = float(std::sqrt(s));
        }
    return d;
}

// Landmarks in 3-D: the eigenpairs satisfy B v = lambda v on the centred matrix, and the
// coordinates of three dimensions give back every pairwise distance.
TEST(CIsomapSolver, RecoversPointsFromTheirDistances)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-50, 50);
    std::vector<std::vector<float>> points(30, std::vector<float>(3));
    for (auto& p : points)
        for (float& c : p)
            c = u(rng) * (&c - p.data() + 1) / 3; // three distinct spreads
    std::vector<float> d = distanceMatrix(points);
    const std::vector<float> original = d;

    CIsomapSolver solver;
    ASSERT_EQ(solver.InitFromDistances(30, d.data()), S_OK);
    const std::vector<float> centred = d;
    std::uint64_t kept = 0;
    ASSERT_EQ(solver.ComputeEigen(10, &kept), S_OK);
    const auto& lambda = solver.eigenvalues;
    // three real dimensions; what follows is single-precision rounding noise
    EXPECT_GE(kept, 3u);
    EXPECT_LT(std::fabs(lambda[3]), 1e-4f * lambda[2]);
    for (std::size_t k = 0; k + 1 < lambda.size(); ++k)
        EXPECT_GE(lambda[k], lambda[k + 1]);
    for (std::uint64_t k = 0; k < 3; ++k) {
        const float* v = solver.Eigenvector(k);
        for (std::size_t i = 0; i < 30; ++i) {
            double bv = 0;
            for (std::size_t j = 0; j < 30; ++j)
                bv += double(centred[i * 30 + j]) * v[j];
            EXPECT_NEAR(bv, lambda[k] * v[i], 1e-3 * lambda[0]);
        }
    }

    std::vector<float> coords(30 * 3);
    ASSERT_TRUE(solver.LandmarkCoordinates(3, coords.data()));
    for (std::size_t i = 0; i < 30; ++i)
        for (std::size_t j = 0; j < 30; ++j) {
            const float dx = coords[3 * i] - coords[3 * j], dy = coords[3 * i + 1] - coords[3 * j + 1],
                        dz = coords[3 * i + 2] - coords[3 * j + 2];
            EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), original[i * 30 + j], 0.02f);
        }
    EXPECT_FALSE(solver.LandmarkCoordinates(11, coords.data()));
}

// Eight landmarks whose centred coordinates are orthogonal columns with squared lengths 10, 9, 1,
// 0.5, 0.01 (Hadamard rows without the all-ones one).
std::vector<std::vector<float>> pointsWithEigenvalues(const std::vector<float>& lambda)
{
    const int h[7][8] = {{1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, -1, -1, 1, 1, -1, -1}, {1, -1, -1, 1, 1, -1, -1, 1},
                         {1, 1, 1, 1, -1, -1, -1, -1}, {1, -1, 1, -1, -1, 1, -1, 1}, {1, 1, -1, -1, -1, -1, 1, 1},
                         {1, -1, -1, 1, -1, 1, 1, -1}};
    std::vector<std::vector<float>> points(8);
    for (int i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < lambda.size(); ++k)
            points[i].push_back(std::sqrt(lambda[k] / 8) * h[k][i]);
    return points;
}

TEST(CIsomapSolver, ChoosesTheDimension)
{
    struct Case {
        float fraction;
        std::uint64_t dimension, energyDimension;
    };
    // 0.9: the 99% count is 4, the 90% count 2, and the largest drop of sqrt(lambda) among
    // positions 1 and 2 is at 1. A fraction of 0.91 or more takes the fraction count itself.
    for (const Case& c : {Case{0.9f, 2, 4}, Case{0.95f, 3, 4}}) {
        std::vector<float> d = distanceMatrix(pointsWithEigenvalues({10, 9, 1, 0.5f, 0.01f}));
        CIsomapSolver solver;
        ASSERT_EQ(solver.InitFromDistances(8, d.data()), S_OK);
        std::uint64_t kept = 0, dimension = 0;
        ASSERT_EQ(solver.ComputeEigen(5, &kept), S_OK);
        EXPECT_EQ(kept, 5u);
        EXPECT_NEAR(solver.eigenvalues[4], 0.01f, 1e-4f);
        ASSERT_EQ(solver.ChooseDimension(c.fraction, &dimension), S_OK);
        EXPECT_EQ(dimension, c.dimension);
        EXPECT_EQ(solver.energyDimension, c.energyDimension);
    }
}

TEST(CIsomapSolver, KeepRule)
{
    // Three landmarks on a line (distances 1, 1, 2): one eigenvalue passes; wanting 2 keeps 2.
    std::vector<float> line = {0, 1, 2, 1, 0, 1, 2, 1, 0};
    for (std::uint64_t wanted : {3u, 2u}) {
        std::vector<float> d = line;
        CIsomapSolver solver;
        ASSERT_EQ(solver.InitFromDistances(3, d.data()), S_OK);
        std::uint64_t kept = 0;
        ASSERT_EQ(solver.ComputeEigen(wanted, &kept), S_OK);
        EXPECT_EQ(kept, wanted == 2 ? 2u : 1u);
        EXPECT_NEAR(solver.eigenvalueTotal, 2.0f, 1e-5f);
    }
    // All landmarks at one point: total 0, dimension 0.
    std::vector<float> zero(16, 0.0f);
    CIsomapSolver solver;
    ASSERT_EQ(solver.InitFromDistances(4, zero.data()), S_OK);
    std::uint64_t kept = 9, dimension = 9;
    ASSERT_EQ(solver.ComputeEigen(4, &kept), S_OK);
    EXPECT_EQ(kept, 0u);
    ASSERT_EQ(solver.ChooseDimension(0.9f, &dimension), S_OK);
    EXPECT_EQ(dimension, 0u);
    // More pairs than landmarks cannot be computed.
    EXPECT_EQ(solver.ComputeEigen(5, &kept), E_OUTOFMEMORY);
}

// A landmark that another cannot reach (distance FLT_MAX) leaves the centred matrix and the
// eigenvalues finite.
TEST(CIsomapSolver, UnreachedDistancesStayFinite)
{
    std::vector<float> d = distanceMatrix({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    d[1] = d[4] = FLT_MAX;
    d[2] = std::nanf("");
    CIsomapSolver solver;
    ASSERT_EQ(solver.InitFromDistances(4, d.data()), S_OK);
    for (float v : d)
        EXPECT_TRUE(std::isfinite(v));
    std::uint64_t kept = 0;
    ASSERT_EQ(solver.ComputeEigen(4, &kept), S_OK);
    for (float v : solver.eigenvalues)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
