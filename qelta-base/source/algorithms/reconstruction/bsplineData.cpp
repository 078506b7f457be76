/*
 * Gives each depth a contiguous block of records by summing the function counts, then builds the
 * records in parallel. Each iteration finds its depth and offset from those sums, so they must be
 * complete before the loop starts.
 */
#include "algorithms/reconstruction/bsplineData.h"

#include "algorithms/reconstruction/femNodes.h"

namespace qelta::algorithms::reconstruction {

template <int D>
void BSplineData<D>::set(int maxDepth, bool dirichlet, int threads)
{
    depth_ = maxDepth;
    starts_.assign(std::size_t(maxDepth + 2), 0);
    for (int d = 0; d <= maxDepth; ++d)
        starts_[std::size_t(d + 1)] = starts_[std::size_t(d)] + functionCount(D, d);
    records_.assign(std::size_t(starts_.back()), BSplineComponents<D>());
    const int total = starts_.back();
    parallelForWithExceptions(
        loopThreads(threads), 0, total,
        [&](int, long long i) {
            // With starts_ beginning 0, 3, 8, index 5 belongs to depth 1 at offset 2. The last
            // entry is the total, which stops the search.
            int d = 0;
            while (starts_[std::size_t(d + 1)] <= i)
                ++d;
            records_[std::size_t(i)] = BSplineComponents<D>(d, int(i) - starts_[std::size_t(d)], dirichlet);
        },
        RowLoopGrain);
}

template class BSplineData<1>;
template class BSplineData<2>;
template class BSplineData<3>;

} // namespace qelta::algorithms::reconstruction
