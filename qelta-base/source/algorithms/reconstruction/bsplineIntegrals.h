// Exact integrals over [0, 1] of products of two folded B-splines (or of their first
// derivatives) of any two depths, the per-depth integral tables that hold them compressed by
// boundary class, the three-dimensional stiffness and divergence entries built from the tables,
// and the stencils precomputed for nodes far from the domain boundary. All double precision.
// Out-of-range offsets, pairs that do not overlap and identically zero functions give 0.
#pragma once

#include <array>

#include "algorithms/reconstruction/bsplineBasis.h"

namespace qelta::algorithms::reconstruction {

// T[j][m] = integral over [0, 1] of Q(D1,j)(t) * Q(D2,m)(t).
template <int D1, int D2>
std::array<std::array<double, D2 + 1>, D1 + 1> pieceProductTable();

// The exact integral over [0, 1] of the product of function (d1, o1) of degree D1 and function
// (d2, o2) of degree D2, each differentiated when its flag is set.
template <int D1, int D2>
double integrateProduct(int depth1, int offset1, bool dirichlet1, bool derivative1, int depth2,
                        int offset2, bool dirichlet2, bool derivative2);

// The four one-dimensional integral tables (value-value, value-derivative, derivative-value,
// derivative-derivative; the first function's flag varies slowest) of a first function of
// degree D1 at depth d against every overlapping second function of degree D2 at depth d
// (Child false) or d + 1 (Child true). Rows are compressed by boundary class: offsets near the
// two ends have rows of their own, every offset whose pairs lie away from the folds shares one
// interior row. A lookup equals integrateProduct of the pair.
template <int D1, int D2, bool Child>
class IntegralTable {
    static constexpr int s1 = splineShift(D1), s2 = splineShift(D2);

public:
    // Offset of the second function minus the first's (doubled for Child), lowest and highest.
    static constexpr int columnLow = Child ? -2 * s1 - D2 + s2 : -s1 - (D2 - s2);
    static constexpr int columnHigh = Child ? 2 * D1 - 2 * s1 + 1 + s2 : D1 - s1 + s2;
    static constexpr int columns = columnHigh - columnLow + 1;

private:
    static constexpr int scale = Child ? 2 : 1;
    static constexpr int ceilDiv(int a, int b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
    static constexpr int maxOf(int a, int b) { return a > b ? a : b; }
    // The first offset whose row is the interior one, and how many offsets at the upper end
    // have rows of their own.
    static constexpr int leftRows = maxOf(s1, ceilDiv(s2 - columnLow, scale));
    static constexpr int rightRows =
        maxOf(1 + D1 - s1, ceilDiv(1 + D2 - s2 + columnHigh, scale)) - 1 + (cornerFunctions(D1) ? 1 : 0);

public:
    static constexpr int rows = leftRows + 1 + rightRows;

    int depth = 0;
    double table[4][rows][columns] = {};

    void set(int functionDepth, bool dirichlet1, bool dirichlet2);
    // Integral of first function a (depth d) and second function b, derivatives as flagged.
    double lookup(int a, int b, bool derivative1, bool derivative2) const;

private:
    int rowOffset(int row) const;
    int rowOf(int offset) const;
};

// Same-depth and parent-child tables of one degree (the stiffness integrals of the system).
template <int D>
using Integrator = IntegralTable<D, D, false>;
template <int D>
using ChildIntegrator = IntegralTable<D, D, true>;

// Tables of the right-hand side: the normal field is written in degree-2 functions whatever the
// degree D of the system. For degree 2 they are the Integrator and ChildIntegrator themselves.
template <int D>
using DivergenceIntegrator = IntegralTable<2, D, false>;       // normal, FEM; same depth
template <int D>
using FineNormalIntegrator = IntegralTable<D, 2, true>;       // coarse FEM, finer normal
template <int D>
using CoarseNormalIntegrator = IntegralTable<2, D, true>;     // coarse normal, finer FEM

// Stiffness integral of the gradients of two 3-D functions, `a` first (it picks the table row).
template <int D, bool Child>
double laplacianEntry(const IntegralTable<D, D, Child>& integrator, const int a[3], const int b[3]);
template <int D>
double childLaplacianEntry(const ChildIntegrator<D>& integrator, const int a[3], const int b[3])
{
    return laplacianEntry(integrator, a, b);
}

// Component k: value-value integrals on the two other axes times the integral on axis k with the
// derivative on the second function (derivativeOnFirst false) or on the first.
template <int D1, int D2, bool Child>
std::array<double, 3> divergenceEntry(const IntegralTable<D1, D2, Child>& table, const int a[3],
                                      const int b[3], bool derivativeOnFirst);
// Integral of normal-field function n against the gradient of FEM function c (same depth).
template <int D>
std::array<double, 3> divergenceIntegral(const DivergenceIntegrator<D>& t, const int n[3], const int c[3])
{
    return divergenceEntry(t, n, c, false);
}
// Integral of finer normal-field function i against the gradient of coarse FEM function q.
template <int D>
std::array<double, 3> divergenceIntegralFineNormal(const FineNormalIntegrator<D>& t, const int q[3],
                                                   const int i[3])
{
    return divergenceEntry(t, q, i, true);
}
// Integral of coarse normal-field function q against the gradient of finer FEM function l.
template <int D>
std::array<double, 3> divergenceIntegralCoarseNormal(const CoarseNormalIntegrator<D>& t, const int q[3],
                                                     const int l[3])
{
    return divergenceEntry(t, q, l, false);
}

// Stiffness entries of a node in the middle of the grid with its (2D+1)^3 same-depth neighbours,
// indexed [x][y][z] (x slowest), and of each child position with its parent's neighbours
// (block 4 * bx + 2 * by + bz).
template <int D>
struct LaplacianStencil {
    static constexpr int width = 2 * D + 1;
    static constexpr int size = width * width * width;
    double values[size] = {};
};
template <int D>
struct ChildLaplacianStencils {
    static constexpr int width = 2 * D + 1;
    static constexpr int size = width * width * width;
    double values[8][size] = {};
};
template <int D>
void setLaplacianStencil(const Integrator<D>& integrator, LaplacianStencil<D>& stencil);
template <int D>
void setChildLaplacianStencils(const ChildIntegrator<D>& integrator, ChildLaplacianStencils<D>& stencils);

// Every template here is instantiated in bsplineIntegrals.cpp for the degree pairs (1,1), (2,2),
// (3,3), (2,1), (1,2), (2,3), (3,2); nothing is defined out of line in this header.

} // namespace qelta::algorithms::reconstruction
