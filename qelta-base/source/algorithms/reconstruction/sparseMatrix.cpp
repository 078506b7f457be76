#include "algorithms/reconstruction/sparseMatrix.h"

#include "algorithms/reconstruction/femNodes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

namespace qelta::algorithms::reconstruction {

namespace {

template <class T>
T* allocate(std::size_t count)
{
    void* p = std::malloc(count * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}

} // namespace

template <class Real>
void SparseMatrix<Real>::swap(SparseMatrix& o) noexcept
{
    std::swap(rowCount, o.rowCount);
    std::swap(rowSizes, o.rowSizes);
    std::swap(rowEntries, o.rowEntries);
}

template <class Real>
void SparseMatrix<Real>::Resize(int rows)
{
    if (rowCount > 0) {
        for (int i = 0; i < rowCount; ++i)
            if (rowSizes[i])
                std::free(rowEntries[i]);
        std::free(rowEntries);
        std::free(rowSizes);
    }
    rowEntries = nullptr;
    rowSizes = nullptr;
    rowCount = 0;
    if (rows > 0) {
        int* sizes = allocate<int>(std::size_t(rows));
        MatrixEntry<Real>** entries;
        try {
            entries = allocate<MatrixEntry<Real>*>(std::size_t(rows));
        } catch (...) {
            std::free(sizes);
            throw;
        }
        for (int i = 0; i < rows; ++i)
            sizes[i] = 0;
        rowSizes = sizes;
        rowEntries = entries;
        rowCount = rows;
    }
}

template <class Real>
void SparseMatrix<Real>::SetRowSize(int row, int count)
{
    if (row < 0 || row >= rowCount)
        return;
    if (rowSizes[row]) {
        std::free(rowEntries[row]);
        rowEntries[row] = nullptr;
        rowSizes[row] = 0;
    }
    if (count > 0)
        rowEntries[row] = allocate<MatrixEntry<Real>>(std::size_t(count));
    rowSizes[row] = count > 0 ? count : 0;
}

template <class Real>
void SparseMatrix<Real>::MultiplyRows(const Real* in, Real* out, int threads) const
{
    if (rowCount < 1)
        return;
#pragma omp parallel for num_threads(threads) schedule(static) if (rowCount >= RowLoopGrain)
    for (int i = 0; i < rowCount; ++i) {
        Real sum = 0;
        const MatrixEntry<Real>* e = rowEntries[i];
        for (int j = 0; j < rowSizes[i]; ++j)
            sum += in[e[j].N] * e[j].Value;
        out[i] = sum;
    }
}

template <class Real>
void SparseMatrix<Real>::AddToRows(Real scalar, Real* out, int threads) const
{
    if (rowCount < 1)
        return;
#pragma omp parallel for num_threads(threads) schedule(static) if (rowCount >= LightLoopGrain)
    for (int i = 0; i < rowCount; ++i)
        out[i] = scalar + out[i];
}

template <class Real>
void SparseMatrix<Real>::Multiply(const Real* in, Real* out, int threads) const
{
    MultiplyRows(in, out, threads);
}

template <class Real>
void SparseMatrix<Real>::MultiplyAddAverage(const Real* in, Real* out, int threads) const
{
    if (rowCount < 1)
        return;
    Real sum = 0;
    for (int i = 0; i < rowCount; ++i)
        sum += in[i];
    const Real mean = sum / Real(rowCount);
    MultiplyRows(in, out, threads);
    AddToRows(mean, out, threads);
}

namespace {

[[noreturn]] void nonFiniteResidual()
{
    throw std::runtime_error("poisson reconstruction failed: the conjugate-gradient residual is not finite");
}

} // namespace

template <class Real>
int SparseMatrix<Real>::SolveCG(const Real* b, int iterations, Real* x, Real eps, bool addMean, int threads) const
{
    const int n = rowCount;
    std::vector<Real> r(static_cast<std::size_t>(n)), p(r.size()), q(r.size());
    auto product = [&](const Real* in, Real* out) {
        if (addMean)
            MultiplyAddAverage(in, out, threads);
        else
            Multiply(in, out, threads);
    };
    // Products of two Real are formed in Real and summed in double in both precisions.
    product(x, r.data());
    double delta = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : delta) if (n >= LightLoopGrain)
    for (int i = 0; i < n; ++i) {
        r[i] = b[i] - r[i];
        p[i] = r[i];
        delta += double(r[i] * r[i]);
    }
    if (!std::isfinite(delta))
        nonFiniteResidual();
    const Real eps2 = eps * eps;
    if (!(delta >= double(eps2)) || iterations <= 0)
        return 0;
    const double delta0 = delta;
    int i = 0;
    while (delta > double(eps2) * delta0) {
        product(p.data(), q.data());
        double pq = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : pq) if (n >= LightLoopGrain)
        for (int j = 0; j < n; ++j)
            pq += double(p[j] * q[j]);
        if (!std::isfinite(pq))
            nonFiniteResidual();
        // A direction without energy cannot reduce the residual further (and would divide by 0).
        if (pq <= 0)
            break;
        const Real alpha = Real(delta / pq);
        const double deltaOld = delta;
        delta = 0;
        bool restart = false;
        if (i % 50 == 49) {
            // Recompute the residual from the solution now and then, against drift.
            double recursive = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : recursive) if (n >= LightLoopGrain)
            for (int j = 0; j < n; ++j) {
                x[j] += alpha * p[j];
                const Real rj = r[j] - alpha * q[j];
                recursive += double(rj * rj);
            }
            product(x, r.data());
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : delta) if (n >= LightLoopGrain)
            for (int j = 0; j < n; ++j) {
                r[j] = b[j] - r[j];
                delta += double(r[j] * r[j]);
            }
            // Once the iteration has converged as far as rounding allows, the updated residual
            // keeps shrinking while the true one does not; continuing along the old direction
            // with the true residual would then diverge. Start afresh along the residual.
            restart = delta > 4 * recursive;
        } else {
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : delta) if (n >= LightLoopGrain)
            for (int j = 0; j < n; ++j) {
                r[j] -= alpha * q[j];
                x[j] += alpha * p[j];
                delta += double(r[j] * r[j]);
            }
        }
        if (!std::isfinite(delta))
            nonFiniteResidual();
        const Real beta = restart ? Real(0) : Real(delta / deltaOld);
#pragma omp parallel for num_threads(threads) schedule(static) if (n >= LightLoopGrain)
        for (int j = 0; j < n; ++j)
            p[j] = beta * p[j] + r[j];
        if (++i >= iterations)
            break;
    }
    return i;
}

template <class Real>
int SparseMatrix<Real>::SolveGS(const std::vector<std::vector<int>>& lists, const Real* b, Real* x, bool forward,
                                int threads) const
{
    return SolveGS(std::vector<GSPass>{GSPass{this, &lists, b, x}}, forward, threads);
}

template <class Real>
int SparseMatrix<Real>::SolveGS(const std::vector<GSPass>& passes, bool forward, int threads)
{
    int visited = 0;
    std::size_t longest = 0;
    for (const GSPass& pass : passes)
        for (const std::vector<int>& list : *pass.lists) {
            visited += int(list.size());
            longest = std::max(longest, list.size());
        }
    std::atomic<bool> broken{false};
    const int passCount = int(passes.size());
    // One team for all passes: the lists run one after another (the barrier at the end of each
    // list), the rows of one list, which never couple, side by side.
#pragma omp parallel num_threads(threads) if (longest >= std::size_t(RowLoopGrain))
    for (int p = 0; p < passCount; ++p) {
        const SparseMatrix& m = *passes[std::size_t(p)].matrix;
        const std::vector<std::vector<int>>& lists = *passes[std::size_t(p)].lists;
        const Real* b = passes[std::size_t(p)].b;
        Real* x = passes[std::size_t(p)].x;
        const int count = int(lists.size());
        for (int l = 0; l < count; ++l) {
            const std::vector<int>& list = lists[std::size_t(forward ? l : count - 1 - l)];
            const int size = int(list.size());
            // Every thread sees the same sizes: skipping an empty list skips its barrier
            // everywhere (a z-slice fills only a third or fewer of the lists).
            if (size == 0)
                continue;
#pragma omp for schedule(static)
            for (int i = 0; i < size; ++i) {
                const int k = list[std::size_t(i)];
                if (!m.rowSizes[k])
                    continue;
                const MatrixEntry<Real>* e = m.rowEntries[k];
                const Real diag = e[0].Value;
                if (!std::isfinite(diag)) {
                    broken = true;
                    continue;
                }
                if (diag == 0)
                    continue;
                Real sum = 0;
                for (int j = 1; j < m.rowSizes[k]; ++j)
                    sum += e[j].Value * x[e[j].N];
                const Real v = (b[k] - sum) / diag;
                if (!std::isfinite(v))
                    broken = true;
                else
                    x[k] = v;
            }
        }
    }
    if (broken)
        throw std::runtime_error(
            "poisson reconstruction failed: a Gauss-Seidel row has a diagonal or value that is not finite");
    return visited;
}

template class SparseMatrix<float>;
template class SparseMatrix<double>;

} // namespace qelta::algorithms::reconstruction
