#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "algorithms/atlas/sparseSolver.h"

namespace {

using Charting::CRowSparseMatrix;
using Charting::CSparseSolver;
using Charting::DenseVector;

TEST(CRowSparseMatrix, ElementsAreSetOrAddedInPlace)
{
    CRowSparseMatrix a;
    ASSERT_TRUE(a.Resize(2, 3));
    EXPECT_EQ(a.SetElement(0, 2, 1.5), 0u);
    EXPECT_EQ(a.SetElement(0, 0, 2.0), 1u);
    EXPECT_EQ(a.SetElement(0, 2, 4.0), 0u); // overwrite keeps the count
    EXPECT_EQ(a.AddToElement(1, 1, 1.0), 0u);
    EXPECT_EQ(a.AddToElement(1, 1, 2.5), 0u);
    ASSERT_EQ(a.Row(0).size(), 2u);
    EXPECT_EQ(a.Row(0)[0].value, 4.0);
    ASSERT_EQ(a.Row(1).size(), 1u);
    EXPECT_EQ(a.Row(1)[0].value, 3.5);
    // outside the matrix nothing is stored
    EXPECT_EQ(a.SetElement(2, 0, 1.0), 0xFFFFFFFFu);
    EXPECT_EQ(a.SetElement(0, 3, 1.0), 0xFFFFFFFFu);
    // an unchanged row count keeps the entries
    ASSERT_TRUE(a.Resize(2, 5));
    EXPECT_EQ(a.Row(0).size(), 2u);
    EXPECT_EQ(a.ColumnCount(), 5u);
}

// A rectangular A: A^T A and A^T b agree with dense products, and the normal equations solved by
// CG give the least-squares solution.
TEST(CRowSparseMatrix, NormalEquationsMatchDenseProducts)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(-1, 1);
    const int rows = 12, cols = 5;
    std::vector<std::vector<double>> dense(rows, std::vector<double>(cols, 0));
    CRowSparseMatrix a;
    ASSERT_TRUE(a.Resize(rows, cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if ((r + c) % 3 != 0 || r == c) {
                dense[r][c] = value(rng);
                a.SetElement(r, c, dense[r][c]);
            }
    DenseVector b(rows);
    for (double& v : b)
        v = value(rng);

    CRowSparseMatrix m;
    DenseVector atb;
    ASSERT_TRUE(Charting::BuildNormalMatrix(a, m));
    ASSERT_TRUE(Charting::MultiplyTransposed(a, b, atb));
    for (int i = 0; i < cols; ++i) {
        double expected = 0;
        for (int r = 0; r < rows; ++r)
            expected += dense[r][i] * b[r];
        EXPECT_NEAR(atb[i], expected, 1e-12);
        for (int j = 0; j < cols; ++j) {
            double mij = 0, dij = 0;
            for (const auto& e : m.Row(i))
                if (e.column == std::uint64_t(j))
                    mij = e.value;
            for (int r = 0; r < rows; ++r)
                dij += dense[r][i] * dense[r][j];
            EXPECT_NEAR(mij, dij, 1e-12);
        }
    }

    DenseVector x;
    std::uint64_t iterations = 0;
    ASSERT_TRUE(CSparseSolver::SolveSymmetric(m, atb, 100, 1e-10, iterations, x));
    EXPECT_LT(iterations, 100u);
    // the residual b - A x is orthogonal to every column of A
    DenseVector ax, residual, check;
    ASSERT_TRUE(Charting::Multiply(a, x, ax));
    ASSERT_TRUE(Charting::SubtractVectors(b, ax, residual));
    ASSERT_TRUE(Charting::MultiplyTransposed(a, residual, check));
    for (double v : check)
        EXPECT_NEAR(v, 0, 1e-8);
}

// A 2-D grid Laplacian plus a diagonal shift (symmetric positive definite, 400 unknowns) with a
// known solution is solved to 1e-8.
TEST(CSparseSolver, SolvesAKnownSpdSystem)
{
    const int n = 20, size = n * n;
    CRowSparseMatrix m;
    ASSERT_TRUE(m.Resize(size, size));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int r = i * n + j;
            m.AddToElement(r, r, 4.1);
            if (i > 0)
                m.SetElement(r, r - n, -1);
            if (i + 1 < n)
                m.SetElement(r, r + n, -1);
            if (j > 0)
                m.SetElement(r, r - 1, -1);
            if (j + 1 < n)
                m.SetElement(r, r + 1, -1);
        }
    DenseVector expected(size), b;
    for (int r = 0; r < size; ++r)
        expected[r] = std::sin(0.1 * r) + 0.01 * r;
    ASSERT_TRUE(Charting::Multiply(m, expected, b));

    DenseVector x;
    std::uint64_t iterations = 0;
    ASSERT_TRUE(CSparseSolver::SolveSymmetric(m, b, 10000, 1e-8, iterations, x));
    EXPECT_GT(iterations, 0u);
    EXPECT_LT(iterations, 10000u);
    ASSERT_EQ(x.size(), std::size_t(size));
    double worst = 0;
    for (int r = 0; r < size; ++r)
        worst = std::max(worst, std::fabs(x[r] - expected[r]));
    EXPECT_LT(worst, 1e-7);

    // Reaching the iteration limit is reported through the count, not as a failure.
    DenseVector y;
    ASSERT_TRUE(CSparseSolver::SolveSymmetric(m, b, 3, 1e-8, iterations, y));
    EXPECT_EQ(iterations, 3u);
}

// A long solve calls its checkpoint every hundred iterations and stops on a failure result.
TEST(CSparseSolver, CheckpointStopsALongSolve)
{
    const int n = 600;
    CRowSparseMatrix m;
    ASSERT_TRUE(m.Resize(n, n));
    for (int r = 0; r < n; ++r) {
        m.SetElement(r, r, 2.0);
        if (r > 0)
            m.SetElement(r, r - 1, -1);
        if (r + 1 < n)
            m.SetElement(r, r + 1, -1);
    }
    DenseVector b(n, 1.0), x;
    std::uint64_t iterations = 0;
    int calls = 0;
    EXPECT_EQ(CSparseSolver::SolveSymmetric(m, b, 10000, 1e-8, iterations, x,
                                            [&] { return ++calls < 2 ? S_OK : E_ABORT; }),
              E_ABORT);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(iterations, 200u);
}

TEST(CSparseSolver, TrivialSystemsNeedNoIteration)
{
    CRowSparseMatrix m;
    ASSERT_TRUE(m.Resize(3, 3));
    for (int i = 0; i < 3; ++i)
        m.SetElement(i, i, 2.0);
    DenseVector x = {5, 5}; // wrong length: starts from zero
    std::uint64_t iterations = 7;
    ASSERT_TRUE(CSparseSolver::SolveSymmetric(m, DenseVector(3, 0.0), 10000, 1e-8, iterations, x));
    EXPECT_EQ(iterations, 0u);
    EXPECT_EQ(x, DenseVector(3, 0.0));

    CRowSparseMatrix empty;
    DenseVector none = {1};
    ASSERT_TRUE(CSparseSolver::SolveSymmetric(empty, DenseVector(), 10000, 1e-8, iterations, none));
    EXPECT_EQ(iterations, 0u);
    EXPECT_TRUE(none.empty());
}

} // namespace
