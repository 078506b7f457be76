// The sparse-matrix kit of the chart parameterisations: a row-wise sparse matrix whose rows are
// short unsorted lists, products with it and its transpose, the normal matrix A^T A, dense
// vector helpers and a conjugate-gradient solver for symmetric systems.
// Nothing throws: an operation that cannot allocate returns false (0xFFFFFFFF for the element
// setters).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hresult.h"

namespace Charting {

struct SparseEntry {
    std::uint64_t column;
    double value;
};

class CRowSparseMatrix {
public:
    // An unchanged row count keeps every entry; a matrix that is filled again must start empty.
    bool Resize(std::uint64_t rows, std::uint64_t columns);
    // Overwrite (Set) or add to (AddTo) the entry of the column, appending it when absent.
    // Returns the entry's index in its row, 0xFFFFFFFF when it cannot be stored or the row or
    // column lies outside the matrix.
    std::uint32_t SetElement(std::uint64_t row, std::uint64_t column, double value);
    std::uint32_t AddToElement(std::uint64_t row, std::uint64_t column, double value);

    std::uint64_t RowCount() const { return m_rows.size(); }
    std::uint64_t ColumnCount() const { return m_columns; }
    const std::vector<SparseEntry>& Row(std::uint64_t row) const { return m_rows[row]; }

private:
    std::uint32_t store(std::uint64_t row, std::uint64_t column, double value, bool add);

    std::vector<std::vector<SparseEntry>> m_rows;
    std::uint64_t m_columns = 0;
};

using DenseVector = std::vector<double>;

// y = A x (one element per row).
bool Multiply(const CRowSparseMatrix& a, const DenseVector& x, DenseVector& y);
// y = A^T v (one element per column).
bool MultiplyTransposed(const CRowSparseMatrix& a, const DenseVector& v, DenseVector& y);
// m = A^T A, added into m after sizing it to C x C.
bool BuildNormalMatrix(const CRowSparseMatrix& a, CRowSparseMatrix& m);

double DotProduct(const DenseVector& a, const DenseVector& b);
// The output takes a's length and may be a or b.
bool AddVectors(const DenseVector& a, const DenseVector& b, DenseVector& out);
bool SubtractVectors(const DenseVector& a, const DenseVector& b, DenseVector& out);
bool ScaleVector(double s, const DenseVector& a, DenseVector& out);
bool CopyVector(const DenseVector& a, DenseVector& out);

class CSparseSolver {
public:
    // Conjugate gradients on the symmetric system m x = b, at most iterationLimit iterations,
    // stopping when r.r <= (r0.r0) tolerance^2. x of the wrong length starts from zero,
    // otherwise it is the initial guess. iterations == iterationLimit means not converged.
    // false only when a vector cannot be allocated.
    static bool SolveSymmetric(const CRowSparseMatrix& m, const DenseVector& b,
                               std::uint64_t iterationLimit, double tolerance,
                               std::uint64_t& iterations, DenseVector& x);
    // The same solve calling checkpoint every hundred iterations, so that a cancel reaches a
    // long solve: S_OK, E_FAIL when a vector cannot be allocated, or the checkpoint's negative
    // result, which stops the solve.
    static HRESULT SolveSymmetric(const CRowSparseMatrix& m, const DenseVector& b,
                                  std::uint64_t iterationLimit, double tolerance,
                                  std::uint64_t& iterations, DenseVector& x,
                                  const std::function<HRESULT()>& checkpoint);
};

} // namespace Charting
