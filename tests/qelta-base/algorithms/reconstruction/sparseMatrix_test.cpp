#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "algorithms/reconstruction/systemMatrix.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

// Rows given as (column, value) lists.
template <class Real>
void fill(SparseMatrix<Real>& m, const std::vector<std::vector<std::pair<int, Real>>>& rows)
{
    m.Resize(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        m.SetRowSize(int(i), int(rows[i].size()));
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            m.rowEntries[i][k] = {rows[i][k].first, rows[i][k].second};
    }
}

TEST(SparseMatrix, RowsProductsAndTheMeanTerm)
{
    SparseMatrix<float> m;
    fill<float>(m, {{{0, 1}}, {{1, 1}}, {{2, 1}}});
    const float ones[3] = {1, 1, 1};
    float out[3] = {};
    m.MultiplyAddAverage(ones, out, 2);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({2, 2, 2}));

    // a row without entries gives 0; entries past a row's size are never read
    fill<float>(m, {{{0, 2}, {2, -1}}, {}, {{1, 3}}});
    m.rowSizes[0] = 1;
    const float in[3] = {1, 2, 4};
    m.Multiply(in, out, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({2, 0, 6}));
    m.MultiplyAddAverage(in, out, 1);
    EXPECT_FLOAT_EQ(out[1], 7.0f / 3);

    // resizing releases every row; a row outside the matrix is left alone; 0 empties a row
    m.SetRowSize(5, 4);
    m.SetRowSize(2, 0);
    EXPECT_EQ(m.rowSizes[2], 0);
    m.Resize(4);
    EXPECT_EQ(m.rowCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m.rowSizes[i], 0);
    m.Resize(0);
    EXPECT_EQ(m.rowCount, 0);
    EXPECT_EQ(m.rowSizes, nullptr);
    out[0] = 9;
    m.Multiply(in, out, 2);
    m.MultiplyAddAverage(in, out, 2);
    EXPECT_EQ(out[0], 9) << "a matrix of no rows leaves the output alone";
}

// The system of one depth of a complete tree: with screening (definite on its non-empty rows),
// and, where every row of the depth carries a function, without screening but with the mean term
// (the stiffness is singular, the constant mode makes it definite).
template <int D>
void checkCGAgainstDenseSolve(int d, bool screening)
{
    FemTree<double> f;
    f.complete(4);
    f.finalize(D, 4);
    if (screening)
        f.addSamples(0.7, 4);
    const Octree<double>& tree = f.tree;
    Integrator<D> integrator;
    integrator.set(d - 1, false, false);
    ChildIntegrator<D> child;
    BSplineData<D> splines;
    splines.set(3, false);
    NodeArray<double> coarser(std::size_t(tree.sNodes.size())), constraints(coarser.size());
    SparseMatrix<double> m;
    SetDepthMatrix<D>(tree, SystemInputs<D, double>{f.samples, integrator, child, splines}, m, constraints, d, coarser,
                      false);
    const int n = m.rowCount;
    std::vector<int> keep; // the unknowns of the rows with entries; the others stay 0
    for (int i = 0; i < n; ++i)
        if (m.rowSizes[i])
            keep.push_back(i);
    const bool addMean = !screening;
    if (addMean) {
        ASSERT_EQ(int(keep.size()), n) << "every row of the depth carries a function";
    }
    const Eigen::Index k = Eigen::Index(keep.size());
    std::vector<int> position(std::size_t(n), -1);
    for (Eigen::Index i = 0; i < k; ++i)
        position[std::size_t(keep[std::size_t(i)])] = int(i);
    Eigen::MatrixXd A = Eigen::MatrixXd::Constant(k, k, addMean ? 1.0 / n : 0.0);
    for (int i : keep)
        for (int e = 0; e < m.rowSizes[i]; ++e)
            A(position[std::size_t(i)], position[std::size_t(m.rowEntries[i][e].N)]) += m.rowEntries[i][e].Value;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> b(std::size_t(n), 0.0), x(std::size_t(n), 0.0);
    Eigen::VectorXd bk(k);
    for (Eigen::Index i = 0; i < k; ++i)
        b[std::size_t(keep[std::size_t(i)])] = bk[i] = u(rng);
    const Eigen::VectorXd expected = A.ldlt().solve(bk);
    // Plenty of iterations; stop once the residual has dropped by 1e-10 (past that, rounding
    // only erodes the conjugacy of the directions).
    const int iterations = m.SolveCG(b.data(), 4 * n, x.data(), 1e-10, addMean, 3);
    if (n > 50) {
        EXPECT_GT(iterations, 49) << "the residual is recomputed along the way";
    }
    double err = 0, norm = 0;
    for (Eigen::Index i = 0; i < k; ++i) {
        err += std::pow(x[std::size_t(keep[std::size_t(i)])] - expected[i], 2);
        norm += std::pow(expected[i], 2);
    }
    for (int i = 0; i < n; ++i) {
        if (!m.rowSizes[i]) {
            ASSERT_EQ(x[std::size_t(i)], 0);
        }
    }
    EXPECT_LT(std::sqrt(err / norm), 1e-6)
        << "degree " << D << " depth " << d << (screening ? " screening" : " mean") << " iterations " << iterations;
}

TEST(SparseMatrix, ConjugateGradientsMatchADenseSolve)
{
    checkCGAgainstDenseSolve<1>(4, true);
    checkCGAgainstDenseSolve<2>(4, true);
    checkCGAgainstDenseSolve<3>(4, true);
    checkCGAgainstDenseSolve<1>(1, false);
    checkCGAgainstDenseSolve<3>(1, false);
}

TEST(SparseMatrix, ConjugateGradientStopsAndFailures)
{
    SparseMatrix<double> m;
    fill<double>(m, {{{0, 2}, {1, -1}}, {{1, 2}, {0, -1}}});
    // a zero right-hand side from the zero start: nothing to do
    std::vector<double> b(2, 0.0), x(2, 0.0);
    EXPECT_EQ(m.SolveCG(b.data(), 10, x.data(), 0.0, false, 1), 0);
    EXPECT_EQ(x, std::vector<double>(2, 0.0));
    // a start residual below eps: no iteration
    b = {1, 1};
    EXPECT_EQ(m.SolveCG(b.data(), 10, x.data(), 5.0, false, 1), 0);
    // two unknowns: converged (residual exactly or nearly 0) within two iterations
    EXPECT_LE(m.SolveCG(b.data(), 10, x.data(), 0.0, false, 1), 3);
    EXPECT_NEAR(x[0], 1, 1e-12);
    EXPECT_NEAR(x[1], 1, 1e-12);
    // a right-hand side that is not a number fails instead of spreading NaN
    b[1] = std::numeric_limits<double>::quiet_NaN();
    x = {0, 0};
    EXPECT_THROW(m.SolveCG(b.data(), 10, x.data(), 0.0, false, 1), std::runtime_error);
    EXPECT_EQ(x, std::vector<double>(2, 0.0));
}

TEST(SparseMatrix, GaussSeidelSkipsZeroDiagonalsAndFailsOnNonFiniteOnes)
{
    SparseMatrix<float> m;
    fill<float>(m, {{{0, 4}, {1, 1}}, {{1, 0}, {0, 1}}, {{2, 2}}});
    std::vector<std::vector<int>> lists = {{0, 2}, {1}};
    std::vector<float> b = {5, 7, 3}, x = {1, 1, 1};
    EXPECT_EQ(m.SolveGS(lists, b.data(), x.data(), false, 2), 3);
    EXPECT_EQ(x, std::vector<float>({1, 1, 1.5f})) << "row 1 has a zero diagonal and keeps its value";
    m.rowEntries[2][0].Value = std::numeric_limits<float>::infinity();
    EXPECT_THROW(m.SolveGS(lists, b.data(), x.data(), true, 2), std::runtime_error);
    m.rowEntries[2][0].Value = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(m.SolveGS(lists, b.data(), x.data(), true, 1), std::runtime_error);
}

} // namespace
