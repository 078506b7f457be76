// The function table of the solver: the polynomial pieces of every one-dimensional function of
// every depth from 0 to the deepest depth a solve uses, in depth-major order, under the tree's
// boundary flag. The system rows read from it the values of the functions at the screening
// samples. Built once per solve (in parallel), read-only afterwards; throws only std::bad_alloc.
#pragma once

#include <vector>

#include "algorithms/reconstruction/bsplineBasis.h"

namespace qelta::algorithms::reconstruction {

template <int D>
class BSplineData {
public:
    // Records for function depths 0 .. maxDepth.
    void set(int maxDepth, bool dirichlet, int threads = 1);
    int depth() const { return depth_; }
    const BSplineComponents<D>& components(int depth, int offset) const
    {
        return records_[std::size_t(starts_[std::size_t(depth)] + offset)];
    }
    // Value at x of function (depth, f) by its piece over `cell` (0 when f is not a function of
    // the depth or the cell is not in its support).
    double valueInCell(int depth, int f, int cell, double x) const
    {
        if (f < 0 || f >= functionCount(D, depth))
            return 0;
        const int i = cell - f + splineShift(D);
        if (i < 0 || i > D)
            return 0;
        return components(depth, f).value(i, x);
    }

private:
    int depth_ = -1;
    std::vector<int> starts_;
    std::vector<BSplineComponents<D>> records_;
};

extern template class BSplineData<1>;
extern template class BSplineData<2>;
extern template class BSplineData<3>;

} // namespace qelta::algorithms::reconstruction
