/*
 * Integrates products of splines cell by cell: both functions are brought to one resolution, their
 * coefficient products are summed per pair of pieces, and the sums are weighted with the integrals
 * of those pieces over a unit cell. IntegralTable keeps the results for one representative offset
 * per boundary class. The Laplacian, divergence and stencil functions read them through lookup, so
 * a table must be set for its depth before they are called.
 */
#include "algorithms/reconstruction/bsplineIntegrals.h"

#include <cmath>
#include <cstdint>

namespace qelta::algorithms::reconstruction {

template <int D1, int D2>
std::array<std::array<double, D2 + 1>, D1 + 1> pieceProductTable()
{
    std::array<std::array<double, D2 + 1>, D1 + 1> t{};
    for (int j = 0; j <= D1; ++j) {
        const auto p = splinePiece<D1>(j);
        for (int m = 0; m <= D2; ++m) {
            const auto q = splinePiece<D2>(m);
            double sum = 0;
            // Multiplying out the two pieces gives terms in t^(a + b), and each integrates over
            // [0, 1] to 1 / (a + b + 1); for a = b = 1 that is 1/3.
            for (int a = 0; a <= D1; ++a)
                for (int b = 0; b <= D2; ++b)
                    sum += p.coefficients[a] * q.coefficients[b] / (a + b + 1);
            t[j][m] = sum;
        }
    }
    return t;
}

namespace {

// Finds the half-open range [start, end) that spans the cells with a non-zero coefficient. An
// identically zero function leaves end at 0, which localIntegral tests as the empty case.
template <int D>
void nonZeroCells(const BSplineElements<D>& e, int& start, int& end)
{
    const int n = e.resolution();
    start = 0;
    end = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k <= D; ++k)
            if (e.coefficients[i][k]) {
                // A hit sets end to at least 1, so 0 here still means that no earlier cell was
                // found.
                if (end == 0)
                    start = i;
                end = i + 1;
            }
}

// The integral over [0, 1] of the two functions in the local coordinates of their common
// resolution (the global scaling for the cell width is the caller's).
template <int A, int B>
double localIntegral(const BSplineElements<A>& e1, const BSplineElements<B>& e2)
{
    // Computed once per degree pair; a local static is initialised thread-safely, so parallel
    // callers can share it.
    static const auto T = pieceProductTable<A, B>();
    int s1, t1, s2, t2;
    nonZeroCells(e1, s1, t1);
    nonZeroCells(e2, s2, t2);
    if (t1 == 0 || t2 == 0 || s1 >= t2 || s2 >= t1)
        return 0;
    const int from = s1 > s2 ? s1 : s2, to = t1 < t2 ? t1 : t2;
    // Coefficient products are summed over the shared cells in 64-bit integers, so no rounding
    // enters before the piece integrals are applied. The cast comes before the multiplication so
    // that the product itself is formed in 64 bits.
    std::int64_t m[A + 1][B + 1] = {};
    for (int i = from; i < to; ++i)
        for (int j = 0; j <= A; ++j)
            if (e1.coefficients[i][j])
                for (int k = 0; k <= B; ++k)
                    m[j][k] += static_cast<std::int64_t>(e1.coefficients[i][j]) * e2.coefficients[i][k];
    double s = 0;
    for (int j = 0; j <= A; ++j)
        for (int k = 0; k <= B; ++k)
            s += static_cast<double>(m[j][k]) * T[j][k];
    return s / e1.denominator / e2.denominator;
}

// Refines one depth per step, because localIntegral pairs coefficients cell by cell and needs both
// functions at the same resolution. When targetDepth equals depth the elements stay as
// constructed.
template <int D>
BSplineElements<D> elementsAt(int depth, int offset, bool dirichlet, int targetDepth)
{
    BSplineElements<D> e(1 << depth, offset, dirichlet);
    for (int d = depth; d < targetDepth; ++d)
        e = e.upSample();
    return e;
}

// The four integrals (value-value, value-derivative, derivative-value, derivative-derivative)
// of two functions already brought to the common resolution 2^depth.
template <int D1, int D2>
std::array<double, 4> fourIntegrals(const BSplineElements<D1>& e1, const BSplineElements<D1 - 1>& g1,
                                    const BSplineElements<D2>& e2, const BSplineElements<D2 - 1>& g2,
                                    int depth)
{
    // A cell is 1 / res wide, so integration brings a factor 1 / res and each derivative a factor
    // res. At depth 3 the value pair is divided by 8, the mixed pairs are unscaled and the
    // derivative pair is multiplied by 8. The result order must match the first index that lookup
    // computes.
    const double res = std::ldexp(1.0, depth);
    return {localIntegral(e1, e2) / res, localIntegral(e1, g2), localIntegral(g1, e2),
            localIntegral(g1, g2) * res};
}

} // namespace

// Works out a single pair directly, without a table. The coarser function is refined to the deeper
// depth before any derivative is taken, and the scaling is that of fourIntegrals.
template <int D1, int D2>
double integrateProduct(int depth1, int offset1, bool dirichlet1, bool derivative1, int depth2,
                        int offset2, bool dirichlet2, bool derivative2)
{
    const int d = depth1 > depth2 ? depth1 : depth2;
    const auto e1 = elementsAt<D1>(depth1, offset1, dirichlet1, d);
    const auto e2 = elementsAt<D2>(depth2, offset2, dirichlet2, d);
    const double res = std::ldexp(1.0, d);
    if (derivative1 && derivative2)
        return localIntegral(e1.differentiate(), e2.differentiate()) * res;
    if (derivative1)
        return localIntegral(e1.differentiate(), e2);
    if (derivative2)
        return localIntegral(e1, e2.differentiate());
    return localIntegral(e1, e2) / res;
}

// ---------------------------------------------------------------------------------------------
// Tables

template <int D1, int D2, bool Child>
int IntegralTable<D1, D2, Child>::rowOffset(int row) const
{
    // Picks the offset that stands for a row: lower rows and the interior row are their own
    // offset, upper rows count back from the last function. With leftRows 2, rightRows 2 and last
    // 16, rows 0 to 4 stand for offsets 0, 1, 2, 15 and 16.
    const int last = functionCount(D1, depth) - 1;
    return row <= leftRows ? row : last - (rows - 1 - row);
}

// Maps an offset to its row, consistent with rowOffset: in the same example offset 7 shares
// interior row 2 and offset 15 gets row 3. On coarse grids the two ends can overlap; the lower
// test then wins, and the row still stands for exactly that offset.
template <int D1, int D2, bool Child>
int IntegralTable<D1, D2, Child>::rowOf(int offset) const
{
    const int last = functionCount(D1, depth) - 1;
    if (offset < leftRows)
        return offset;
    if (offset <= last - rightRows)
        return leftRows;
    return rows - 1 - (last - offset);
}

// Fills every row from its representative offset. depth has to be assigned first, because
// rowOffset reads it. For Child the first function is refined once per row to the depth of the
// second, and its derivative is reused across the columns.
template <int D1, int D2, bool Child>
void IntegralTable<D1, D2, Child>::set(int functionDepth, bool dirichlet1, bool dirichlet2)
{
    depth = functionDepth;
    const int secondDepth = functionDepth + (Child ? 1 : 0);
    for (int r = 0; r < rows; ++r) {
        const int a = rowOffset(r);
        const auto e1 = elementsAt<D1>(functionDepth, a, dirichlet1, secondDepth);
        const auto g1 = e1.differentiate();
        for (int c = 0; c < columns; ++c) {
            // Columns hold the offset relative to scale * a, which is what lets all interior
            // offsets share a row. Near the ends b can fall outside the function range; lookup
            // rejects such pairs before reading the table.
            const int b = scale * a + columnLow + c;
            const BSplineElements<D2> e2(1 << secondDepth, b, dirichlet2);
            const auto v = fourIntegrals<D1, D2>(e1, g1, e2, e2.differentiate(), secondDepth);
            for (int k = 0; k < 4; ++k)
                table[k][r][c] = v[k];
        }
    }
}

template <int D1, int D2, bool Child>
double IntegralTable<D1, D2, Child>::lookup(int a, int b, bool derivative1, bool derivative2) const
{
    if (a < 0 || a >= functionCount(D1, depth))
        return 0;
    if (b < 0 || b >= functionCount(D2, depth + (Child ? 1 : 0)))
        return 0;
    // Inverts the column formula in set; a column outside the table means that the two functions
    // do not overlap.
    const int c = b - scale * a - columnLow;
    if (c < 0 || c >= columns)
        return 0;
    // The first flag counts 2 and the second 1, so a derivative on the second function alone
    // selects entry 1, the value-derivative integral.
    return table[(derivative1 ? 2 : 0) + (derivative2 ? 1 : 0)][rowOf(a)][c];
}

// The gradient product is a sum over the axes of the derivative integral on that axis times the
// value integrals on the other two. The first two terms share the factor vv[2].
template <int D, bool Child>
double laplacianEntry(const IntegralTable<D, D, Child>& t, const int a[3], const int b[3])
{
    double vv[3], dd[3];
    for (int k = 0; k < 3; ++k) {
        vv[k] = t.lookup(a[k], b[k], false, false);
        dd[k] = t.lookup(a[k], b[k], true, true);
    }
    return (dd[1] * vv[0] + dd[0] * vv[1]) * vv[2] + vv[0] * vv[1] * dd[2];
}

// Exactly one function is differentiated: derivativeOnFirst and its negation are passed as the two
// flags, so g holds either derivative-value or value-derivative integrals.
template <int D1, int D2, bool Child>
std::array<double, 3> divergenceEntry(const IntegralTable<D1, D2, Child>& t, const int a[3],
                                      const int b[3], bool derivativeOnFirst)
{
    double v[3], g[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = t.lookup(a[k], b[k], false, false);
        g[k] = t.lookup(a[k], b[k], derivativeOnFirst, !derivativeOnFirst);
    }
    return {g[0] * v[1] * v[2], v[0] * g[1] * v[2], v[0] * v[1] * g[2]};
}

// Samples the table around the middle node c, with neighbours from c - D to c + D on each axis; at
// depth 3 and degree 2 that is 2 to 6 around 4. The neighbour is the first function and the centre
// the second. The values stand for other nodes only where both functions lie in the interior
// class.
template <int D>
void setLaplacianStencil(const Integrator<D>& integrator, LaplacianStencil<D>& stencil)
{
    const int c = (1 << integrator.depth) / 2;
    constexpr int w = LaplacianStencil<D>::width;
    const int centre[3] = {c, c, c};
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < w; ++y)
            for (int z = 0; z < w; ++z) {
                const int n[3] = {c - D + x, c - D + y, c - D + z};
                stencil.values[(x * w + y) * w + z] = laplacianEntry(integrator, n, centre);
            }
}

template <int D>
void setChildLaplacianStencils(const ChildIntegrator<D>& integrator, ChildLaplacianStencils<D>& stencils)
{
    // integrator.depth is the parents' depth. A parent at c has children at 2c and 2c + 1 one
    // depth finer, and 2c equals fine from depth 1 on: at depth 3, parent 4 has children 8 and 9.
    const int fine = 1 << integrator.depth, c = fine / 2;
    constexpr int w = ChildLaplacianStencils<D>::width;
    for (int child = 0; child < 8; ++child) {
        // x takes the highest bit of child, so child 5 is (fine + 1, fine, fine + 1).
        const int f[3] = {fine + ((child >> 2) & 1), fine + ((child >> 1) & 1), fine + (child & 1)};
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < w; ++y)
                for (int z = 0; z < w; ++z) {
                    const int n[3] = {c - D + x, c - D + y, c - D + z};
                    stencils.values[child][(x * w + y) * w + z] = laplacianEntry(integrator, n, f);
                }
    }
}

// The template bodies live in this source file, so each degree pair used elsewhere must be
// instantiated here or it will fail to link.
#define QELTA_INTEGRAL_TABLES(D1, D2)                                                              \
    template std::array<std::array<double, D2 + 1>, D1 + 1> pieceProductTable<D1, D2>();           \
    template class IntegralTable<D1, D2, false>;                                                   \
    template class IntegralTable<D1, D2, true>;                                                    \
    template double integrateProduct<D1, D2>(int, int, bool, bool, int, int, bool, bool);          \
    template std::array<double, 3> divergenceEntry(const IntegralTable<D1, D2, false>&, const int*, \
                                                   const int*, bool);                              \
    template std::array<double, 3> divergenceEntry(const IntegralTable<D1, D2, true>&, const int*,  \
                                                   const int*, bool);
// The mixed pairs serve the right-hand side, whose normal field has degree 2: system degree 1
// needs (2, 1) and (1, 2), degree 3 needs (2, 3) and (3, 2).
QELTA_INTEGRAL_TABLES(1, 1)
QELTA_INTEGRAL_TABLES(2, 2)
QELTA_INTEGRAL_TABLES(3, 3)
QELTA_INTEGRAL_TABLES(1, 2)
QELTA_INTEGRAL_TABLES(2, 1)
QELTA_INTEGRAL_TABLES(3, 2)
QELTA_INTEGRAL_TABLES(2, 3)
#undef QELTA_INTEGRAL_TABLES

#define QELTA_STIFFNESS(D)                                                                         \
    template double laplacianEntry(const IntegralTable<D, D, false>&, const int*, const int*);     \
    template double laplacianEntry(const IntegralTable<D, D, true>&, const int*, const int*);      \
    template void setLaplacianStencil<D>(const Integrator<D>&, LaplacianStencil<D>&);              \
    template void setChildLaplacianStencils<D>(const ChildIntegrator<D>&, ChildLaplacianStencils<D>&);
QELTA_STIFFNESS(1)
QELTA_STIFFNESS(2)
QELTA_STIFFNESS(3)
#undef QELTA_STIFFNESS

} // namespace qelta::algorithms::reconstruction
