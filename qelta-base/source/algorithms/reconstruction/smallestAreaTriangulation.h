// Splits a closed polygon loop into triangles by non-crossing diagonals, choosing the split with
// the least summed triangle size (dynamic programme over sub-chains, O(n^3) time, O(n^2) memory).
// Triangles are triples of loop positions in the loop's orientation. Loops of 3 and 4 vertices
// have fixed answers. Nothing throws except bad_alloc; a loop whose coordinates are not finite
// (no split ever wins) is fanned from vertex 0 instead.
#pragma once

#include <array>
#include <vector>

#include "algorithms/reconstruction/nodeValueArray.h"

namespace qelta::algorithms::reconstruction {

template <class Real>
class smallestAreaTriangulation {
public:
    using Triangle = std::array<int, 3>;

    explicit smallestAreaTriangulation(const std::vector<Point3D<Real>>& points);

    // Least summed size of the triangulations of the chain from j forward to i closed by (i, j);
    // fills the tables on the way.
    Real chainCost(int i, int j);
    // Appends the triangles of the chain's best triangulation: base triangle first, then the
    // chain (i, m), then (m, j).
    void chainTriangles(int i, int j, std::vector<Triangle>& out) const;

    // The whole loop: (0, 1, 2) for three points; the better of the two splits for four; else
    // chainCost(0, 1) and chainTriangles(0, 1).
    static void triangulate(const std::vector<Point3D<Real>>& points, std::vector<Triangle>& out);

    // |(b - m) x (a - m)|: twice the triangle's area.
    static Real triangleSize(const Point3D<Real>& a, const Point3D<Real>& b, const Point3D<Real>& m);

private:
    int chainEnd(int i, int j) const { return i < j ? i + n_ : i; }

    const std::vector<Point3D<Real>>& points_;
    int n_;
    std::vector<Real> cost_;
    std::vector<int> split_;
};

extern template class smallestAreaTriangulation<float>;
extern template class smallestAreaTriangulation<double>;

} // namespace qelta::algorithms::reconstruction
