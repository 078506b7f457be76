// The sparse system of one depth (or one z-slice of a depth) of the screened Poisson solve: one
// row per node, each row an exactly sized array of (column, value) entries, the diagonal first.
// The row arrays are cut from a few large blocks that the matrix keeps (and reuses when it is
// resized for the next slice), so a set-up allocates no memory per row and a sweep reads the
// rows of one set-up block one after another. Besides the products, the two solver kernels work on it: conjugate gradients on a
// whole depth and one Gauss-Seidel pass over colour lists of independent rows.
// Real is float or double, both instantiated in sparseMatrix.cpp. Allocation failures throw
// std::bad_alloc; a residual or a diagonal that is not finite throws std::runtime_error, so a
// broken system fails the reconstruction instead of yielding a surface of NaN.
#pragma once

#include <memory>
#include <vector>

namespace qelta::algorithms::reconstruction {

template <class Real>
struct MatrixEntry {
    int N;      // column, relative to the first node of the range the matrix was built for
    Real Value;
};

template <class Real>
class SparseMatrix {
public:
    int rowCount = 0;
    int* rowSizes = nullptr;                // entries per row, 0 for a row without entries
    MatrixEntry<Real>** rowEntries = nullptr; // one exactly sized array per non-empty row

    SparseMatrix();
    ~SparseMatrix();
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;
    SparseMatrix(SparseMatrix&& o) noexcept;
    SparseMatrix& operator=(SparseMatrix&& o) noexcept;

    // Releases every row, then gives the matrix `rows` empty rows. The blocks the rows were cut
    // from stay with the matrix for its next rows; Resize(0) returns them.
    void Resize(int rows);
    // Gives one row a fresh, uninitialised array of `count` entries (none for 0); a row index
    // outside the matrix changes nothing. Different rows may be sized from different threads.
    void SetRowSize(int row, int count);
    // Uninitialised room for `count` entries, kept by the matrix until its next resize (thread-safe):
    // a set-up claims room for many rows at once and hands it out with SetRow.
    MatrixEntry<Real>* Claim(std::size_t count);
    // Row `row` (inside the matrix) takes `size` entries from `entries`, room from Claim.
    void SetRow(int row, MatrixEntry<Real>* entries, int size)
    {
        rowEntries[row] = size > 0 ? entries : nullptr;
        rowSizes[row] = size > 0 ? size : 0;
    }
    // Resize(0).
    void Release() { Resize(0); }

    // out = M in, rows in parallel. `in` and `out` must not overlap.
    void Multiply(const Real* in, Real* out, int threads) const;
    // out = M in + mean(in) on every entry: the constant mode that makes the free-boundary system
    // of a complete depth definite.
    void MultiplyAddAverage(const Real* in, Real* out, int threads) const;

    // Conjugate gradients on M x = b from the current x, at most `iterations` steps, until the
    // squared residual is no longer above eps^2 times the starting one; returns the steps taken.
    int SolveCG(const Real* b, int iterations, Real* x, Real eps, bool addMean, int threads) const;
    // One Gauss-Seidel pass over the rows named by `lists` (lists in order, or in reverse when
    // `forward` is false; the rows of one list in parallel); b and x are addressed like the
    // columns. Returns the number of rows visited. A row with a zero diagonal is skipped.
    int SolveGS(const std::vector<std::vector<int>>& lists, const Real* b, Real* x, bool forward, int threads) const;
    // The same update for the given rows only, one after another on the calling thread (the
    // rows of one colour list, or a part of one).
    void SolveGSRows(const std::vector<int>& rows, const Real* b, Real* x) const;

    // The Gauss-Seidel pass of one system: its matrix, colour lists and the b and x it addresses.
    struct GSPass {
        const SparseMatrix* matrix;
        const std::vector<std::vector<int>>* lists;
        const Real* b;
        Real* x;
    };
    // The passes side by side, each as SolveGS above: no row of one pass may read or write an x
    // that another pass writes (the pipelined slice sweeps hand over the sweeps of slices that
    // do not couple). Returns the rows visited over all passes.
    static int SolveGS(const std::vector<GSPass>& passes, bool forward, int threads);

    // The row kernels: the row products and the constant added to every row of the product.
    void MultiplyRows(const Real* in, Real* out, int threads) const;
    void AddToRows(Real scalar, Real* out, int threads) const;

private:
    struct Store;
    void swap(SparseMatrix& o) noexcept;
    Store& store();
    std::unique_ptr<Store> store_;
};

extern template class SparseMatrix<float>;
extern template class SparseMatrix<double>;

} // namespace qelta::algorithms::reconstruction
