/*
 * Does sparse and dense linear algebra in doubles, from filling a matrix entry by entry to solving
 * a symmetric system iteratively. A caller sizes a matrix, fills its rows, may form the normal
 * matrix from it, then passes a square matrix and a right-hand side to the solver. The solver is
 * built on the product and vector helpers, reusing a few work vectors between passes. Allocation
 * failures are caught where memory is requested and come back as false, kNone or E_FAIL. Vector
 * lengths are not checked, so inputs must match the matrix.
 */
#include "algorithms/atlas/sparseSolver.h"

#include <new>
#include <stdexcept>

namespace Charting {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Turns the two exceptions a growing vector raises, out of memory and a length beyond its maximum,
// into false. Other exceptions pass through.
template <typename F>
bool guarded(F&& body)
{
    try {
        body();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

} // namespace

bool CRowSparseMatrix::Resize(std::uint64_t rows, std::uint64_t columns)
{
    return guarded([&] {
        if (rows != m_rows.size())
            m_rows.resize(rows);
        // Set after the rows, so a failed allocation leaves the old column count in place.
        m_columns = columns;
    });
}

std::uint32_t CRowSparseMatrix::store(std::uint64_t row, std::uint64_t column, double value,
                                      bool add)
{
    if (row >= m_rows.size() || column >= m_columns)
        return kNone;
    std::vector<SparseEntry>& entries = m_rows[row];
    // The linear search keeps one entry per column. With 3 stored, adding 2 leaves 5 while setting
    // 2 leaves 2.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].column == column) {
            entries[i].value = add ? entries[i].value + value : value;
            return std::uint32_t(i);
        }
    if (!guarded([&] { entries.push_back({column, value}); }))
        return kNone;
    return std::uint32_t(entries.size() - 1);
}

std::uint32_t CRowSparseMatrix::SetElement(std::uint64_t row, std::uint64_t column, double value)
{
    return store(row, column, value, false);
}

std::uint32_t CRowSparseMatrix::AddToElement(std::uint64_t row, std::uint64_t column,
                                             double value)
{
    return store(row, column, value, true);
}

bool Multiply(const CRowSparseMatrix& a, const DenseVector& x, DenseVector& y)
{
    // Summing into a local vector lets y be x itself and leaves y untouched on failure.
    DenseVector result;
    if (!guarded([&] { result.assign(a.RowCount(), 0.0); }))
        return false;
    for (std::uint64_t r = 0; r < a.RowCount(); ++r) {
        double sum = 0;
        for (const SparseEntry& e : a.Row(r))
            sum += e.value * x[e.column];
        result[r] = sum;
    }
    y.swap(result);
    return true;
}

bool MultiplyTransposed(const CRowSparseMatrix& a, const DenseVector& v, DenseVector& y)
{
    DenseVector result;
    if (!guarded([&] { result.assign(a.ColumnCount(), 0.0); }))
        return false;
    // Scatters each row into the columns it touches, so the transpose is never built.
    for (std::uint64_t r = 0; r < a.RowCount(); ++r)
        for (const SparseEntry& e : a.Row(r))
            result[e.column] += e.value * v[r];
    y.swap(result);
    return true;
}

bool BuildNormalMatrix(const CRowSparseMatrix& a, CRowSparseMatrix& m)
{
    const std::uint64_t c = a.ColumnCount();
    if (!m.Resize(c, c))
        return false;
    // Each row adds the products of all pairs of its entries: 2 in column 0 and 3 in column 1 add
    // 4 and 9 on the diagonal and 6 at both mixed places. On failure m stays partly filled.
    for (std::uint64_t r = 0; r < a.RowCount(); ++r)
        for (const SparseEntry& j : a.Row(r))
            for (const SparseEntry& l : a.Row(r))
                if (m.AddToElement(j.column, l.column, l.value * j.value) == kNone)
                    return false;
    return true;
}

double DotProduct(const DenseVector& a, const DenseVector& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

bool AddVectors(const DenseVector& a, const DenseVector& b, DenseVector& out)
{
    const std::size_t n = a.size();
    if (!guarded([&] { out.resize(n); }))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i];
    return true;
}

bool SubtractVectors(const DenseVector& a, const DenseVector& b, DenseVector& out)
{
    const std::size_t n = a.size();
    if (!guarded([&] { out.resize(n); }))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] - b[i];
    return true;
}

bool ScaleVector(double s, const DenseVector& a, DenseVector& out)
{
    const std::size_t n = a.size();
    if (!guarded([&] { out.resize(n); }))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = s * a[i];
    return true;
}

bool CopyVector(const DenseVector& a, DenseVector& out)
{
    return guarded([&] { out = a; });
}

bool CSparseSolver::SolveSymmetric(const CRowSparseMatrix& m, const DenseVector& b,
                                   std::uint64_t iterationLimit, double tolerance,
                                   std::uint64_t& iterations, DenseVector& x)
{
    return SolveSymmetric(m, b, iterationLimit, tolerance, iterations, x, {}) == S_OK;
}

HRESULT CSparseSolver::SolveSymmetric(const CRowSparseMatrix& m, const DenseVector& b,
                                      std::uint64_t iterationLimit, double tolerance,
                                      std::uint64_t& iterations, DenseVector& x,
                                      const std::function<HRESULT()>& checkpoint)
{
    constexpr std::uint64_t kCheckpointInterval = 100;
    iterations = 0;
    if (x.size() != m.ColumnCount() && !guarded([&] { x.assign(m.ColumnCount(), 0.0); }))
        return E_FAIL;

    DenseVector r, d, q, s;
    // r = b - M x, d = r
    if (!Multiply(m, x, q) || !SubtractVectors(b, q, r) || !CopyVector(r, d))
        return E_FAIL;
    // The stopping test is relative to the residual of the starting guess; an exact guess gives
    // zero here and ends the solve before any division.
    const double delta0 = DotProduct(r, r);
    if (iterationLimit == 0)
        return S_OK;

    double delta = delta0;
    for (;;) {
        // A NaN delta fails the test and ends the solve like convergence.
        if (!(delta > delta0 * tolerance * tolerance))
            return S_OK;
        // Runs before passes 100, 200 and so on; when it stops the solve, x keeps the latest
        // iterate.
        if (checkpoint && iterations > 0 && iterations % kCheckpointInterval == 0) {
            const HRESULT hr = checkpoint();
            if (FAILED(hr))
                return hr;
        }
        if (!Multiply(m, d, q))
            return E_FAIL;
        const double alpha = delta / DotProduct(d, q);
        if (!ScaleVector(alpha, d, s) || !AddVectors(x, s, x))
            return E_FAIL;
        // The count is raised at the end of the pass, so this holds at 0, 10, 20. s is free for
        // reuse because the step is already in x.
        if (iterations % 10 == 0) {
            // The recurrence drifts; an exact residual every ten steps keeps it honest.
            if (!Multiply(m, x, s) || !SubtractVectors(b, s, r))
                return E_FAIL;
        } else if (!ScaleVector(alpha, q, s) || !SubtractVectors(r, s, r)) {
            return E_FAIL;
        }
        const double deltaOld = delta;
        delta = DotProduct(r, r);
        // The new direction is the residual plus beta times the old one; delta falling from 4 to 1
        // gives beta 0.25.
        const double beta = delta / deltaOld;
        if (!ScaleVector(beta, d, s) || !AddVectors(r, s, d))
            return E_FAIL;
        // Running out of passes also returns S_OK, so the caller has to look at the count.
        if (++iterations >= iterationLimit)
            return S_OK;
    }
}

} // namespace Charting
