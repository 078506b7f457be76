#include "algorithms/reconstruction/sparseMatrix.h"

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/femNodes.h"
#include "platform/largeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace qelta::algorithms::reconstruction {

namespace {

template <class T>
T* allocate(std::size_t count)
{
    return platform::LargeArrayAllocator<T>().allocate(count);
}

template <class T>
void release(T* array, std::size_t count) noexcept
{
    platform::LargeArrayAllocator<T>().deallocate(array, count);
}

} // namespace

// The blocks the rows are cut from: filled front to back, kept when the matrix is resized so that
// the next rows reuse them. Claims come from several threads, one block of rows at a time.
template <class Real>
struct SparseMatrix<Real>::Store {
    using Entry = MatrixEntry<Real>;
    struct Block {
        Entry* data;
        std::size_t capacity;
    };
    // Blocks of at least half a megabyte (a set-up claims a few hundred rows at a time), each new
    // one twice as large as the one before: a small system keeps small blocks on the heap, a large one
    // soon gets blocks large enough for mappings of their own, advised as huge pages.
    static constexpr std::size_t BlockEntries = (std::size_t(1) << 19) / sizeof(Entry);

    std::mutex mutex;
    std::vector<Block> blocks;
    std::size_t current = 0, used = 0; // the block being filled and its entries handed out

    ~Store()
    {
        for (Block& b : blocks)
            release(b.data, b.capacity);
    }

    Entry* claim(std::size_t count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        while (current < blocks.size() && used + count > blocks[current].capacity) {
            ++current;
            used = 0;
        }
        if (current == blocks.size()) {
            const std::size_t capacity =
                std::max(count, blocks.empty() ? BlockEntries : 2 * blocks.back().capacity);
            blocks.push_back({allocate<Entry>(capacity), capacity});
        }
        Entry* e = blocks[current].data + used;
        used += count;
        return e;
    }

    void reset()
    {
        current = 0;
        used = 0;
    }
};

template <class Real>
typename SparseMatrix<Real>::Store& SparseMatrix<Real>::store()
{
    if (!store_)
        store_ = std::make_unique<Store>();
    return *store_;
}

template <class Real>
SparseMatrix<Real>::SparseMatrix() = default;

template <class Real>
SparseMatrix<Real>::~SparseMatrix()
{
    Resize(0);
}

template <class Real>
SparseMatrix<Real>::SparseMatrix(SparseMatrix&& o) noexcept
{
    swap(o);
}

template <class Real>
SparseMatrix<Real>& SparseMatrix<Real>::operator=(SparseMatrix&& o) noexcept
{
    swap(o);
    return *this;
}

template <class Real>
void SparseMatrix<Real>::swap(SparseMatrix& o) noexcept
{
    std::swap(rowCount, o.rowCount);
    std::swap(rowSizes, o.rowSizes);
    std::swap(rowEntries, o.rowEntries);
    std::swap(store_, o.store_);
}

template <class Real>
void SparseMatrix<Real>::Resize(int rows)
{
    if (rowCount > 0) {
        release(rowEntries, std::size_t(rowCount));
        release(rowSizes, std::size_t(rowCount));
    }
    rowEntries = nullptr;
    rowSizes = nullptr;
    rowCount = 0;
    if (rows <= 0) {
        store_.reset();
        return;
    }
    store().reset();
    int* sizes = allocate<int>(std::size_t(rows));
    MatrixEntry<Real>** entries;
    try {
        entries = allocate<MatrixEntry<Real>*>(std::size_t(rows));
    } catch (...) {
        release(sizes, std::size_t(rows));
        throw;
    }
    for (int i = 0; i < rows; ++i) {
        sizes[i] = 0;
        entries[i] = nullptr;
    }
    rowSizes = sizes;
    rowEntries = entries;
    rowCount = rows;
}

template <class Real>
void SparseMatrix<Real>::SetRowSize(int row, int count)
{
    if (row < 0 || row >= rowCount)
        return;
    rowEntries[row] = count > 0 ? store().claim(std::size_t(count)) : nullptr;
    rowSizes[row] = count > 0 ? count : 0;
}

template <class Real>
MatrixEntry<Real>* SparseMatrix<Real>::Claim(std::size_t count)
{
    return store().claim(count);
}

template <class Real>
void SparseMatrix<Real>::MultiplyRows(const Real* in, Real* out, int threads) const
{
    if (rowCount < 1)
        return;
    parallelForWithExceptions(
        threads, 0, rowCount,
        [&](int, long long i) {
            Real sum = 0;
            const MatrixEntry<Real>* e = rowEntries[i];
            for (int j = 0; j < rowSizes[i]; ++j)
                sum += in[e[j].N] * e[j].Value;
            out[i] = sum;
        },
        RowLoopGrain);
}

template <class Real>
void SparseMatrix<Real>::AddToRows(Real scalar, Real* out, int threads) const
{
    if (rowCount < 1)
        return;
    parallelForWithExceptions(
        threads, 0, rowCount, [&](int, long long i) { out[i] = scalar + out[i]; }, LightLoopGrain);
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
    platform::LargeVector<Real> r(static_cast<std::size_t>(n)), p(r.size()), q(r.size());
    auto product = [&](const Real* in, Real* out) {
        if (addMean)
            MultiplyAddAverage(in, out, threads);
        else
            Multiply(in, out, threads);
    };
    // Products of two Real are formed in Real and summed in double in both precisions.
    product(x, r.data());
    // Sums over the vectors in fixed blocks, so that they do not depend on the thread count.
    auto sum = [&](auto term) {
        return parallelSum<double>(threads, 0, n, LightLoopGrain, [&](int, long long from, long long to) {
            double s = 0;
            for (long long j = from; j < to; ++j)
                s += term(std::size_t(j));
            return s;
        });
    };
    double delta = sum([&](std::size_t i) {
        r[i] = b[i] - r[i];
        p[i] = r[i];
        return double(r[i] * r[i]);
    });
    if (!std::isfinite(delta))
        nonFiniteResidual();
    const Real eps2 = eps * eps;
    if (!(delta >= double(eps2)) || iterations <= 0)
        return 0;
    const double delta0 = delta;
    int i = 0;
    while (delta > double(eps2) * delta0) {
        product(p.data(), q.data());
        const double pq = sum([&](std::size_t j) { return double(p[j] * q[j]); });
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
            const double recursive = sum([&](std::size_t j) {
                x[j] += alpha * p[j];
                const Real rj = r[j] - alpha * q[j];
                return double(rj * rj);
            });
            product(x, r.data());
            delta = sum([&](std::size_t j) {
                r[j] = b[j] - r[j];
                return double(r[j] * r[j]);
            });
            // Once the iteration has converged as far as rounding allows, the updated residual
            // keeps shrinking while the true one does not; continuing along the old direction
            // with the true residual would then diverge. Start afresh along the residual.
            restart = delta > 4 * recursive;
        } else {
            delta = sum([&](std::size_t j) {
                r[j] -= alpha * q[j];
                x[j] += alpha * p[j];
                return double(r[j] * r[j]);
            });
        }
        if (!std::isfinite(delta))
            nonFiniteResidual();
        const Real beta = restart ? Real(0) : Real(delta / deltaOld);
        parallelForWithExceptions(
            threads, 0, n, [&](int, long long j) { p[j] = beta * p[j] + r[j]; }, LightLoopGrain);
        if (++i >= iterations)
            break;
    }
    return i;
}

namespace {

// One Gauss-Seidel update of each of the rows, in order: x[k] = (b[k] - sum of the row's other
// entries times x) / diagonal. Rows without entries or with a zero diagonal keep their value;
// false when a diagonal or a new value is not finite (that row keeps its value too).
template <class Real>
bool gaussSeidelRows(const SparseMatrix<Real>& m, const int* rows, std::size_t count, const Real* b, Real* x)
{
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i) {
        const int k = rows[i];
        if (!m.rowSizes[k])
            continue;
        const MatrixEntry<Real>* e = m.rowEntries[k];
        const Real diag = e[0].Value;
        if (!std::isfinite(diag)) {
            finite = false;
            continue;
        }
        if (diag == 0)
            continue;
        Real sum = 0;
        for (int j = 1; j < m.rowSizes[k]; ++j)
            sum += e[j].Value * x[e[j].N];
        const Real v = (b[k] - sum) / diag;
        if (!std::isfinite(v))
            finite = false;
        else
            x[k] = v;
    }
    return finite;
}

[[noreturn]] void nonFiniteRow()
{
    throw std::runtime_error("poisson reconstruction failed: a Gauss-Seidel row has a diagonal or value that is not finite");
}

} // namespace

template <class Real>
int SparseMatrix<Real>::SolveGS(const std::vector<std::vector<int>>& lists, const Real* b, Real* x, bool forward,
                                int threads) const
{
    return SolveGS(std::vector<GSPass>{GSPass{this, &lists, b, x}}, forward, threads);
}

template <class Real>
void SparseMatrix<Real>::SolveGSRows(const std::vector<int>& rows, const Real* b, Real* x) const
{
    if (!gaussSeidelRows(*this, rows.data(), rows.size(), b, x))
        nonFiniteRow();
}

template <class Real>
int SparseMatrix<Real>::SolveGS(const std::vector<GSPass>& passes, bool forward, int threads)
{
    int visited = 0;
    for (const GSPass& pass : passes)
        for (const std::vector<int>& list : *pass.lists)
            visited += int(list.size());
    std::atomic<bool> broken{false};
    // The passes side by side; within a pass the lists one after another, the rows of one list,
    // which never couple, in blocks side by side. A thread that finishes its part of a list
    // takes blocks of the other passes instead of waiting.
    auto runPass = [&](const GSPass& pass) {
        const std::vector<std::vector<int>>& lists = *pass.lists;
        const int count = int(lists.size());
        for (int l = 0; l < count && !broken.load(std::memory_order_relaxed); ++l) {
            const std::vector<int>& list = lists[std::size_t(forward ? l : count - 1 - l)];
            parallelBlocks(threads, 0, (long long)list.size(), RowLoopGrain, [&](int, long long from, long long to) {
                if (!gaussSeidelRows(*pass.matrix, list.data() + from, std::size_t(to - from), pass.b, pass.x))
                    broken = true;
            });
        }
    };
    if (passes.size() == 1)
        runPass(passes[0]);
    else
        parallelForWithExceptions(threads, 0, (long long)passes.size(), [&](int, long long p) { runPass(passes[std::size_t(p)]); }, 1);
    if (broken)
        nonFiniteRow();
    return visited;
}

template class SparseMatrix<float>;
template class SparseMatrix<double>;

} // namespace qelta::algorithms::reconstruction
