/*
 * Checks the integrals of products of B-splines and their derivatives, from single polynomial
 * pieces up to the Laplacian stencils. The first two tests compare with fractions written out
 * below, and the next two with the quadrature in bsplineReference, which evaluates the splines by
 * a formula of its own. The last two use properties of the functions: those of one depth sum to 1,
 * and interior stiffness does not depend on position. A table gets its depth and boundary flags
 * through set before lookup. The combinations of value and derivative are numbered 0 to 3, the
 * high bit for the first function and the low bit for the second.
 */
#include <gtest/gtest.h>

#include <vector>

#include "algorithms/reconstruction/bsplineIntegrals.h"
#include "bsplineReference.h"

using namespace qelta::algorithms::reconstruction;

namespace {

// Entry [j][m] is the integral over one unit cell of piece j of the first spline times piece m of
// the second. For degree 2 an outer piece is t * t / 2, so its square integrates to 1/20. The
// pieces of a spline sum to 1 on the cell, so the entries of a full table sum to 1 as well, a
// quick check on the fractions.
TEST(BSplineIntegrals, PieceProductsAreExact)
{
    const auto t11 = pieceProductTable<1, 1>();
    EXPECT_DOUBLE_EQ(t11[0][0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(t11[0][1], 1.0 / 6);
    const auto t22 = pieceProductTable<2, 2>();
    const double e22[3][3] = {{1.0 / 20, 13.0 / 120, 1.0 / 120}, {13.0 / 120, 9.0 / 20, 13.0 / 120},
                              {1.0 / 120, 13.0 / 120, 1.0 / 20}};
    const auto t33 = pieceProductTable<3, 3>();
    const double e33[4][4] = {{1.0 / 252, 43.0 / 1680, 1.0 / 84, 1.0 / 5040},
                              {43.0 / 1680, 33.0 / 140, 311.0 / 1680, 1.0 / 84},
                              {1.0 / 84, 311.0 / 1680, 33.0 / 140, 43.0 / 1680},
                              {1.0 / 5040, 1.0 / 84, 43.0 / 1680, 1.0 / 252}};
    for (int j = 0; j < 3; ++j)
        for (int m = 0; m < 3; ++m)
            EXPECT_NEAR(t22[j][m], e22[j][m], 1e-15);
    for (int j = 0; j < 4; ++j)
        for (int m = 0; m < 4; ++m)
            EXPECT_NEAR(t33[j][m], e33[j][m], 1e-15);
    // Unequal degrees pin down the index order: the three degree-2 pieces come first, the two
    // degree-1 pieces second. The row sums 1/6, 2/3, 1/6 are the integrals of the quadratic pieces
    // alone.
    const auto t21 = pieceProductTable<2, 1>();
    const double e21[3][2] = {{1.0 / 8, 1.0 / 24}, {1.0 / 3, 1.0 / 3}, {1.0 / 24, 1.0 / 8}};
    for (int j = 0; j < 3; ++j)
        for (int m = 0; m < 2; ++m)
            EXPECT_NEAR(t21[j][m], e21[j][m], 1e-15);
    // The single degree-0 piece is the constant 1, which leaves the integral of each linear piece.
    const auto t10 = pieceProductTable<1, 0>();
    EXPECT_DOUBLE_EQ(t10[0][0], 0.5);
    EXPECT_DOUBLE_EQ(t10[1][0], 0.5);
}

// One row of a same-depth or parent-child table, scaled to the grid: value-value times the
// resolution of the finer function, derivative-derivative divided by it.
template <int D, bool Child>
std::vector<double> row(int depth, int offset, bool dirichlet, int kind, int firstColumn, int count)
{
    IntegralTable<D, D, Child> t;
    t.set(depth, dirichlet, dirichlet);
    const double res = 1 << (depth + (Child ? 1 : 0));
    // Integration brings a factor 1 / res and each derivative a factor res, so value-value shrinks
    // with depth, the mixed kinds stay put and derivative-derivative grows. At depth 5 the hat's
    // diagonal entry is (2/3) / 32, and scaling by 32 gives back 2/3.
    const double scale = kind == 0 ? res : kind == 3 ? 1 / res : 1;
    std::vector<double> r;
    for (int c = 0; c < count; ++c)
        r.push_back(t.lookup(offset, firstColumn + c, kind >= 2, kind & 1) * scale);
    return r;
}

struct RowCase {
    int degree;
    // When set, the second function is taken one depth finer than the first.
    bool child;
    int offset;
    // Applies to both functions of the product.
    bool dirichlet;
    int kind; // 0 value-value, 1 value-derivative, 2 derivative-value, 3 derivative-derivative
    // Scaled integrals for consecutive offsets of the second function; the length decides how many
    // columns are looked up.
    std::vector<double> expected;
};

// The boundary rows follow from the interior ones by folding. For degree 2 at offset 0, the mirror
// image adds 13/60 to the diagonal 11/20, giving 23/30, while the odd reflection of the Dirichlet
// flag subtracts it, giving 1/3. Degrees 1 and 3 have a function centred on the face itself, which
// the odd reflection cancels, hence the rows of zeros.
TEST(BSplineIntegrals, InteriorAndBoundaryRowsAreExactFractions)
{
    // depth 5: interior offset 16, its children at 32
    const RowCase cases[] = {
        {1, false, 16, false, 0, {1.0 / 6, 2.0 / 3, 1.0 / 6}},
        {1, false, 16, false, 1, {-1.0 / 2, 0, 1.0 / 2}},
        {1, false, 16, false, 2, {1.0 / 2, 0, -1.0 / 2}},
        {1, false, 16, false, 3, {-1, 2, -1}},
        {2, false, 16, false, 0, {1.0 / 120, 13.0 / 60, 11.0 / 20, 13.0 / 60, 1.0 / 120}},
        {2, false, 16, false, 1, {-1.0 / 24, -5.0 / 12, 0, 5.0 / 12, 1.0 / 24}},
        {2, false, 16, true, 3, {-1.0 / 6, -1.0 / 3, 1, -1.0 / 3, -1.0 / 6}},
        {3, false, 16, false, 0, {1.0 / 5040, 1.0 / 42, 397.0 / 1680, 151.0 / 315, 397.0 / 1680, 1.0 / 42, 1.0 / 5040}},
        {3, false, 16, false, 1, {-1.0 / 720, -7.0 / 90, -49.0 / 144, 0, 49.0 / 144, 7.0 / 90, 1.0 / 720}},
        {3, false, 16, false, 3, {-1.0 / 120, -1.0 / 5, -1.0 / 8, 2.0 / 3, -1.0 / 8, -1.0 / 5, -1.0 / 120}},
        {1, true, 16, false, 0, {1.0 / 12, 1.0 / 2, 5.0 / 6, 1.0 / 2, 1.0 / 12}},
        {1, true, 16, false, 3, {-1.0 / 2, 0, 1, 0, -1.0 / 2}},
        {2, true, 16, false, 0,
         {1.0 / 480, 29.0 / 480, 49.0 / 160, 101.0 / 160, 101.0 / 160, 49.0 / 160, 29.0 / 480, 1.0 / 480}},
        {2, true, 16, false, 3, {-1.0 / 24, -5.0 / 24, -1.0 / 8, 3.0 / 8, 3.0 / 8, -1.0 / 8, -5.0 / 24, -1.0 / 24}},
        // the boundary rows of offset 0 (columns for offsets 0, 1, 2, ...)
        {2, false, 0, false, 0, {23.0 / 30, 9.0 / 40, 1.0 / 120}},
        {2, false, 0, false, 3, {2.0 / 3, -1.0 / 2, -1.0 / 6}},
        {2, false, 0, true, 0, {1.0 / 3, 5.0 / 24, 1.0 / 120}},
        {2, false, 0, true, 3, {4.0 / 3, -1.0 / 6, -1.0 / 6}},
        {1, false, 0, false, 0, {1.0 / 3, 1.0 / 6}},
        {1, false, 0, false, 3, {1, -1}},
        {1, false, 0, true, 0, {0, 0}},
        {3, false, 0, true, 0, {0, 0, 0, 0}},
        {3, false, 32, true, 3, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.expected.size());
        // Interior rows are centred on the function, while rows at offset 0 start there and rows
        // at offset 32, the last one at depth 5, end there. A degree-2 child row has 8 columns, so
        // half is 3 and the columns run from 64 / 2 - 3 = 29 to 36, symmetric about the two
        // children 32 and 33.
        const int half = c.offset == 0 ? 0 : c.offset == 32 ? n - 1 : (n - 1) / 2;
        const int first = (c.child ? 2 * c.offset : c.offset) - half;
        std::vector<double> got;
        // Degree and child are template arguments, so each combination needs its own branch. The
        // last branch covers degree 3 at equal depth only, which is all that the cases use.
        if (c.degree == 1)
            got = c.child ? row<1, true>(5, c.offset, c.dirichlet, c.kind, first, n)
                          : row<1, false>(5, c.offset, c.dirichlet, c.kind, first, n);
        else if (c.degree == 2)
            got = c.child ? row<2, true>(5, c.offset, c.dirichlet, c.kind, first, n)
                          : row<2, false>(5, c.offset, c.dirichlet, c.kind, first, n);
        else
            got = row<3, false>(5, c.offset, c.dirichlet, c.kind, first, n);
        ASSERT_EQ(got.size(), c.expected.size());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-13)
                << "degree " << c.degree << (c.child ? " child" : "") << " offset " << c.offset << " kind "
                << c.kind << " column " << i << " dirichlet " << c.dirichlet;
    }
}

// Every lookup of a table, at depths 0 to 4, equals the integral of the independently folded
// splines; pairs outside the offset ranges give 0.
template <int D1, int D2, bool Child>
void checkTableAgainstQuadrature()
{
    for (int flag = 0; flag < 2; ++flag)
        for (int depth = 0; depth <= 4; ++depth) {
            IntegralTable<D1, D2, Child> t;
            t.set(depth, flag, flag);
            const int d2 = depth + (Child ? 1 : 0);
            // Both loops run one step past each end of the offset range, so the zero for invalid
            // pairs is checked along with the integrals.
            for (int a = -1; a <= functionCount(D1, depth); ++a)
                for (int b = -1; b <= functionCount(D2, d2); ++b)
                    for (int k = 0; k < 4; ++k) {
                        const bool validPair =
                            a >= 0 && a < functionCount(D1, depth) && b >= 0 && b < functionCount(D2, d2);
                        const double expected =
                            validPair ? bsplineReference::integral(D1, depth, a, k >= 2, D2, d2, b, k & 1, flag) : 0;
                        // The tolerance grows with the square of the finer resolution, as the
                        // product of two derivatives does: 1e-11 at depth 0, but about 1e-8 for
                        // children at depth 5.
                        ASSERT_NEAR(t.lookup(a, b, k >= 2, k & 1), expected, 1e-11 * (1 << (2 * d2)))
                            << "degrees " << D1 << "," << D2 << (Child ? " child" : "") << " depth " << depth
                            << " a " << a << " b " << b << " kind " << k << " dirichlet " << flag;
                    }
        }
}

TEST(BSplineIntegrals, TableLookupsEqualTheIntegralsOfEveryPair)
{
    checkTableAgainstQuadrature<1, 1, false>();
    checkTableAgainstQuadrature<1, 1, true>();
    checkTableAgainstQuadrature<2, 2, false>();
    checkTableAgainstQuadrature<2, 2, true>();
    checkTableAgainstQuadrature<3, 3, false>();
    checkTableAgainstQuadrature<3, 3, true>();
    // the right-hand side's mixed tables: degree-2 normals against degree-1 and degree-3 FEM
    checkTableAgainstQuadrature<2, 1, false>();
    // With Child set, the first degree belongs to the coarser function and the second to the finer
    // one, so <1, 2, true> and <2, 1, true> are different tables.
    checkTableAgainstQuadrature<1, 2, true>();
    checkTableAgainstQuadrature<2, 1, true>();
    checkTableAgainstQuadrature<2, 3, false>();
    checkTableAgainstQuadrature<3, 2, true>();
    checkTableAgainstQuadrature<2, 3, true>();
}

TEST(BSplineIntegrals, ProductsAcrossSeveralDepthsAndDisjointSupports)
{
    // The depths lie three apart, which no table covers. Depth 4 has 16 degree-2 functions, so b =
    // 16 is one past the last; here the reference does not give 0 but folds it onto offset 15,
    // negated under the flag. The extra parentheses around integrateProduct keep the macro from
    // splitting at the template's comma.
    for (int flag = 0; flag < 2; ++flag)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 17; ++b)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR((integrateProduct<3, 2>(1, a, flag, k >= 2, 4, b, flag, k & 1)),
                                bsplineReference::integral(3, 1, a, k >= 2, 2, 4, b, k & 1, flag), 1e-9)
                        << a << " " << b << " " << k;
    // supports that only touch at a corner, and an identically zero function
    EXPECT_EQ((integrateProduct<2, 2>(4, 3, false, false, 4, 6, false, false)), 0);
    // The supports of offsets 0 and 1 do overlap; the result is exactly 0 because the Dirichlet
    // flag cancels the function centred on the face.
    EXPECT_EQ((integrateProduct<1, 1>(4, 0, true, false, 4, 1, true, false)), 0);
}

// With the flag clear the functions of a depth sum to 1, so the value-value integrals of all
// pairs sum to 1.
template <int D>
double allPairs(int depth)
{
    Integrator<D> t;
    t.set(depth, false, false);
    double sum = 0;
    // A degree D spline spans D + 1 cells, so only offsets at most D apart overlap. Near the faces
    // b leaves the valid range, and the sum relies on lookup giving 0 there.
    for (int a = 0; a < functionCount(D, depth); ++a)
        for (int b = a - D; b <= a + D; ++b)
            sum += t.lookup(a, b, false, false);
    return sum;
}

TEST(BSplineIntegrals, ValueIntegralsOfAPartitionOfUnitySumToOne)
{
    for (int depth = 0; depth <= 6; ++depth) {
        EXPECT_NEAR(allPairs<1>(depth), 1, 1e-13) << depth;
        EXPECT_NEAR(allPairs<2>(depth), 1, 1e-13) << depth;
        EXPECT_NEAR(allPairs<3>(depth), 1, 1e-13) << depth;
    }
}

// The interior stencils hold the stiffness of any node that lies far from the boundary: compare
// them at offsets away from the middle, where the stencils were built.
template <int D>
void checkStencils()
{
    const int depth = 5;
    Integrator<D> integrator;
    integrator.set(depth, false, false);
    ChildIntegrator<D> child;
    // The child table is set to the parent's depth, so its finer functions are those of depth 5.
    // Both integrators must be set before the stencils are computed from them.
    child.set(depth - 1, false, false);
    LaplacianStencil<D> stencil;
    setLaplacianStencil(integrator, stencil);
    ChildLaplacianStencils<D> childStencils;
    setChildLaplacianStencils(child, childStencils);
    constexpr int w = 2 * D + 1;
    // All three coordinates differ, so swapped axes would show. Even for degree 3 the neighbours
    // stay within 4 to 27 of 32, clear of any folding.
    const int node[3] = {7, 9, 24};
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < w; ++y)
            for (int z = 0; z < w; ++z) {
                const int n[3] = {node[0] - D + x, node[1] - D + y, node[2] - D + z};
                EXPECT_NEAR(stencil.values[(x * w + y) * w + z], laplacianEntry(integrator, n, node), 1e-12);
                // For degree 3 the neighbours reach offsets 2 to 14 at depth 4, whose supports
                // just fit into the 16 cells. A parent nearer to a face would bring in folded
                // functions, which the stencils do not describe.
                const int parent[3] = {6, 5, 11};
                for (int block = 0; block < 8; ++block) {
                    // Bit 2 of block selects the upper child on x, bit 1 on y and bit 0 on z:
                    // block 5 of parent {6, 5, 11} is {13, 10, 23}.
                    const int f[3] = {2 * parent[0] + (block >> 2), 2 * parent[1] + ((block >> 1) & 1),
                                      2 * parent[2] + (block & 1)};
                    const int q[3] = {parent[0] - D + x, parent[1] - D + y, parent[2] - D + z};
                    EXPECT_NEAR(childStencils.values[block][(x * w + y) * w + z], childLaplacianEntry(child, q, f),
                                1e-12);
                }
            }
}

TEST(BSplineIntegrals, StencilsHoldTheStiffnessOfInteriorNodes)
{
    checkStencils<1>();
    checkStencils<2>();
    checkStencils<3>();
}

} // namespace
