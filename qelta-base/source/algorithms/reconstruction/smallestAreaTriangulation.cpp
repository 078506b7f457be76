/*
 * Loops of up to four points are answered directly; longer ones go through a temporary object in
 * two steps. chainCost recursively records the cheapest apex of the chains it reaches in split_,
 * then chainTriangles follows those records to emit triangles. The order matters, since an entry
 * still at -1 reads as a chain without a split.
 */
#include "algorithms/reconstruction/smallestAreaTriangulation.h"

#include <cmath>

namespace qelta::algorithms::reconstruction {

// points_ refers to the caller's vector, which must outlive the object. Both tables are indexed i
// * n_ + j.
template <class Real>
smallestAreaTriangulation<Real>::smallestAreaTriangulation(const std::vector<Point3D<Real>>& points)
    : points_(points), n_(int(points.size())), cost_(std::size_t(n_) * std::size_t(n_), Real(-1)),
      split_(std::size_t(n_) * std::size_t(n_), -1)
{
}

template <class Real>
Real smallestAreaTriangulation<Real>::triangleSize(const Point3D<Real>& a, const Point3D<Real>& b,
                                                   const Point3D<Real>& m)
{
    const Point3D<Real> u = b - m, v = a - m;
    const Point3D<Real> c(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
    return c.length();
}

template <class Real>
Real smallestAreaTriangulation<Real>::chainCost(int i, int j)
{
    const std::size_t idx = std::size_t(i) * std::size_t(n_) + std::size_t(j);
    // The end is unwrapped past n_ when i < j: with n_ = 5, chain (1, 3) ends at 6, so k takes 4
    // and 5, and the modulo turns 5 into vertex 0.
    const int e = chainEnd(i, j);
    if (j + 1 >= e) {
        cost_[idx] = 0;
        return 0;
    }
    if (split_[idx] != -1)
        return cost_[idx];
    Real best = Real(3.4028234663852886e38);
    int bestSplit = -1;
    for (int k = j + 1; k < e; ++k) {
        const int m = k % n_;
        Real total = triangleSize(points_[std::size_t(i)], points_[std::size_t(j)], points_[std::size_t(m)]);
        // Sizes are never negative, so a partial sum above the best cannot win and the recursion
        // is skipped.
        if (total > best)
            continue;
        total += chainCost(i, m);
        if (total > best)
            continue;
        total += chainCost(m, j);
        // The strict comparison keeps the first of equal splits; a NaN total never passes it.
        if (total < best) {
            best = total;
            bestSplit = m;
        }
    }
    cost_[idx] = best;
    split_[idx] = bestSplit;
    return best;
}

template <class Real>
void smallestAreaTriangulation<Real>::chainTriangles(int i, int j, std::vector<Triangle>& out) const
{
    const int e = chainEnd(i, j);
    if (j + 1 >= e)
        return;
    const int m = split_[std::size_t(i) * std::size_t(n_) + std::size_t(j)];
    if (m < 0) {
        // No split won (non-finite coordinates): a fan over the chain keeps the loop closed.
        for (int k = j + 1; k < e; ++k)
            out.push_back({i, (k - 1) % n_, k % n_});
        return;
    }
    // With five points and m = 3 for chain (0, 1), this gives (0, 1, 3), then (0, 3, 4) and (3, 1,
    // 2).
    out.push_back({i, j, m});
    chainTriangles(i, m, out);
    chainTriangles(m, j, out);
}

template <class Real>
void smallestAreaTriangulation<Real>::triangulate(const std::vector<Point3D<Real>>& points,
                                                  std::vector<Triangle>& out)
{
    const int n = int(points.size());
    if (n < 3)
        return;
    if (n == 3) {
        out.push_back({0, 1, 2});
        return;
    }
    if (n == 4) {
        const Real a = triangleSize(points[0], points[1], points[2]) + triangleSize(points[2], points[3], points[0]);
        const Real b = triangleSize(points[0], points[1], points[3]) + triangleSize(points[3], points[1], points[2]);
        // A tie takes the diagonal from 0 to 2.
        if (a > b) {
            out.push_back({0, 1, 3});
            out.push_back({3, 1, 2});
        } else {
            out.push_back({0, 1, 2});
            out.push_back({2, 3, 0});
        }
        return;
    }
    smallestAreaTriangulation t(points);
    t.chainCost(0, 1);
    t.chainTriangles(0, 1, out);
}

template class smallestAreaTriangulation<float>;
template class smallestAreaTriangulation<double>;

} // namespace qelta::algorithms::reconstruction
