/*
 * Checks the one-dimensional B-spline functions of degrees 1 to 3 that live on a grid of 2^depth
 * cells over [0, 1]. It starts from the polynomial pieces, goes on to how functions are folded
 * back at the domain ends, and then to point values, refinement weights and precomputed sample
 * tables. Hand-worked numbers pin single cases, while random points compare whole families with an
 * independent reference or with functionValue, so a fault in functionValue shows up in several
 * tests at once. Folding adds the mirror image at an end, or subtracts it under the Dirichlet
 * flag. The last test covers the root solvers for quadratics.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "algorithms/reconstruction/bsplineBasis.h"
#include "algorithms/reconstruction/quadraticRoots.h"
#include "bsplineReference.h"

using namespace qelta::algorithms::reconstruction;

namespace {

// Turns a degree known at run time into the template argument. The flag comes before x here but
// after it in functionValue; bool and double convert silently, so a swapped pair would still
// compile.
double value(int degree, int depth, int offset, bool dirichlet, double x, bool derivative)
{
    switch (degree) {
    case 1: return functionValue<1>(depth, offset, x, dirichlet, derivative);
    case 2: return functionValue<2>(depth, offset, x, dirichlet, derivative);
    default: return functionValue<3>(depth, offset, x, dirichlet, derivative);
    }
}

TEST(BSplineBasis, PiecesFollowTheUniformSplines)
{
    // Q(3,k) at t = 0.5: 1/48, 23/48, 23/48, 1/48; Q(2,1) = 1/2 + t - t^2
    const double q3[4] = {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
    for (int k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(splinePiece<3>(k)(0.5), q3[k]) << k;
    // Coefficients are stored with the constant term first.
    const auto q21 = splinePiece<2>(1);
    EXPECT_DOUBLE_EQ(q21.coefficients[0], 0.5);
    EXPECT_DOUBLE_EQ(q21.coefficients[1], 1);
    EXPECT_DOUBLE_EQ(q21.coefficients[2], -1);
    // shift and scale: p(x) = x^2 -> p(x - 2) = x^2 - 4x + 4 -> p(x / 2 - 2)
    Polynomial<2> p;
    p.coefficients = {0, 0, 1};
    // The result is (x / 2 - 2)^2. At x = 6 the value is (3 - 2)^2 = 1 and the slope 2 * (3 - 2) /
    // 2 = 1, where the last halving comes from the scale.
    const auto s = p.shift(2).scale(2);
    EXPECT_DOUBLE_EQ(s(6), 1);
    EXPECT_DOUBLE_EQ(s.derivative(6), 1);
}

// Coefficient k of a cell says how often piece k of the spline counts there. Degree 2 at offset 0
// covers cells -1, 0 and 1, so cell 0 has its piece 1. The mirror image at offset -1 covers cells
// -2 to 0 and adds piece 2, giving {0, 1, 1}, or {0, 1, -1} under the Dirichlet flag.
TEST(BSplineBasis, ElementsFoldAtTheDomainEnds)
{
    struct Case {
        int degree, res, offset;
        bool dirichlet;
        int cell;
        std::vector<int> coefficients;
    };
    // Two cases are special. With a single cell all three degree-2 pieces fold into it, giving {1,
    // 1, 1}. The degree-3 function at offset 8 of 8 sits on the end and is its own mirror image,
    // so under the Dirichlet flag it cancels to zero.
    const Case cases[] = {
        {2, 8, 0, false, 0, {0, 1, 1}}, {2, 8, 0, false, 1, {0, 0, 1}}, {2, 8, 0, true, 0, {0, 1, -1}},
        {2, 8, 7, false, 6, {1, 0, 0}}, {2, 8, 7, false, 7, {1, 1, 0}}, {3, 8, 1, false, 0, {0, 1, 0, 1}},
        {3, 8, 1, false, 1, {0, 0, 1, 0}}, {3, 8, 1, false, 2, {0, 0, 0, 1}}, {3, 8, 7, false, 7, {1, 0, 1, 0}},
        {1, 8, 0, false, 0, {0, 1}}, {2, 1, 0, false, 0, {1, 1, 1}}, {3, 8, 8, true, 7, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<int> got;
        // The element types of the three degrees hold rows of different length; the generic lambda
        // copies each into one vector, so the comparison covers the length too.
        auto copy = [&](const auto& elements) {
            for (int v : elements.coefficients[c.cell])
                got.push_back(v);
        };
        if (c.degree == 1)
            copy(BSplineElements<1>(c.res, c.offset, c.dirichlet));
        else if (c.degree == 2)
            copy(BSplineElements<2>(c.res, c.offset, c.dirichlet));
        else
            copy(BSplineElements<3>(c.res, c.offset, c.dirichlet));
        EXPECT_EQ(got, c.coefficients) << "degree " << c.degree << " offset " << c.offset << " cell " << c.cell;
    }
}

TEST(BSplineBasis, PointValuesAtCentresCornersAndEnds)
{
    struct Case {
        int degree, depth, offset;
        bool dirichlet;
        double x;
        bool derivative;
        double expected;
    };
    // Derivatives are taken by x, not by the position t within a cell, hence the factor r. The
    // first degree-2 piece is t^2 / 2, so at the centre of its cell the slope is 0.5 * r.
    const double r = 8; // depth 3
    // For offset 0 the folded value is the function plus or minus its mirror image: at x = 0.5 / r
    // degree 2 gives 3/4 + 1/8 = 7/8 without the flag and 3/4 - 1/8 = 5/8 with it.
    const Case cases[] = {
        // degree 2 interior function, offset 3: centres of cells 2, 3, 4 and corners 3, 4
        {2, 3, 3, false, 2.5 / r, false, 1.0 / 8}, {2, 3, 3, false, 3.5 / r, false, 3.0 / 4},
        {2, 3, 3, false, 4.5 / r, false, 1.0 / 8}, {2, 3, 3, false, 2.5 / r, true, r / 2},
        {2, 3, 3, false, 3.5 / r, true, 0}, {2, 3, 3, false, 4.5 / r, true, -r / 2},
        {2, 3, 3, false, 3 / r, false, 0.5}, {2, 3, 3, false, 4 / r, false, 0.5},
        {2, 3, 3, false, 3 / r, true, r}, {2, 3, 3, false, 4 / r, true, -r},
        // degree 3 interior function, offset 4
        {3, 3, 4, false, 2.5 / r, false, 1.0 / 48}, {3, 3, 4, false, 3.5 / r, false, 23.0 / 48},
        {3, 3, 4, false, 4.5 / r, false, 23.0 / 48}, {3, 3, 4, false, 5.5 / r, false, 1.0 / 48},
        {3, 3, 4, false, 3 / r, false, 1.0 / 6}, {3, 3, 4, false, 4 / r, false, 2.0 / 3},
        {3, 3, 4, false, 5 / r, false, 1.0 / 6}, {3, 3, 4, false, 3 / r, true, r / 2},
        {3, 3, 4, false, 4 / r, true, 0}, {3, 3, 4, false, 5 / r, true, -r / 2},
        // degree 1 interior function, offset 4: the cell above a corner is used
        {1, 3, 4, false, 3.5 / r, false, 0.5}, {1, 3, 4, false, 4.5 / r, false, 0.5},
        {1, 3, 4, false, 3.5 / r, true, r}, {1, 3, 4, false, 4.5 / r, true, -r},
        {1, 3, 4, false, 4 / r, false, 1}, {1, 3, 4, false, 4 / r, true, -r},
        // the functions at offset 0
        {2, 3, 0, false, 0, false, 1}, {2, 3, 0, false, 0, true, 0}, {2, 3, 0, false, 0.5 / r, false, 7.0 / 8},
        {2, 3, 0, true, 0, false, 0}, {2, 3, 0, true, 0, true, 2 * r}, {2, 3, 0, true, 0.5 / r, false, 5.0 / 8},
        {3, 3, 0, false, 0, false, 2.0 / 3}, {3, 3, 0, false, 0, true, 0}, {3, 3, 0, true, 0.3 / r, false, 0},
        {1, 3, 0, false, 0, false, 1}, {1, 3, 0, true, 0.3 / r, false, 0},
        // depth 0: the only degree-2 function is 1 everywhere
        {2, 0, 0, false, 0.37, false, 1}, {2, 0, 0, false, 1, false, 1},
        // x = 1 is in the last cell; outside [0, 1] or outside the offsets gives 0
        {2, 3, 7, false, 1, false, 1}, {2, 3, 7, false, 1.0000001, false, 0}, {2, 3, 0, false, -1e-9, false, 0},
        {2, 3, 8, false, 0.99, false, 0}, {3, 3, 9, false, 0.99, false, 0}, {1, 3, -1, false, 0.01, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(value(c.degree, c.depth, c.offset, c.dirichlet, c.x, c.derivative), c.expected, 1e-12)
            << "degree " << c.degree << " offset " << c.offset << " x " << c.x << " derivative " << c.derivative
            << " dirichlet " << c.dirichlet;
}

// Every function of depths 0 to 5 against the independently folded cardinal B-spline.
TEST(BSplineBasis, ValuesMatchTheFoldedCardinalSplines)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int degree = 1; degree <= 3; ++degree)
        for (int flag = 0; flag < 2; ++flag)
            for (int depth = 0; depth <= 5; ++depth)
                for (int o = 0; o < functionCount(degree, depth); ++o)
                    for (int i = 0; i < 20; ++i) {
                        const double x = unit(rng);
                        // The tolerance grows with 2^depth because derivatives do: at depth 5 it
                        // is 32 * 1e-9.
                        for (int d = 0; d < 2; ++d)
                            ASSERT_NEAR(value(degree, depth, o, flag, x, d),
                                        bsplineReference::folded(degree, depth, o, flag, x, d), 1e-9 * (1 << depth))
                                << "degree " << degree << " depth " << depth << " offset " << o << " x " << x;
                    }
}

// The functions of depth d + 1 weighted by the two-scale stencil reproduce every function of
// depth d, at every parent (the degree-3 function at 2^d - 1 included), under both flags. The
// end functions of degrees 1 and 3 vanish under the Dirichlet flag and are never refined.
template <int D>
void checkRefinement(std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0, 1);
    for (int flag = 0; flag < 2; ++flag)
        for (int depth = 0; depth <= 5; ++depth) {
            // The stencil is set up with the parent's depth; the children it weights are one level
            // finer.
            UpSampleStencil<D> stencil;
            stencil.set(depth, flag);
            for (int p = 0; p < functionCount(D, depth); ++p) {
                // Skips offsets 0 and 2^depth, which are the end functions. At depth 0 the
                // remainder is 0 for each p, so with the flag set degrees 1 and 3 have nothing to
                // check there.
                if (flag && D != 2 && p % (1 << depth) == 0)
                    continue;
                for (int i = 0; i < 25; ++i) {
                    const double x = unit(rng);
                    double sum = 0;
                    // The sum runs over all children, not just the few near the parent, so weight
                    // must give 0 for a child the parent does not reach.
                    for (int c = 0; c < functionCount(D, depth + 1); ++c)
                        sum += stencil.weight(p, c) * functionValue<D>(depth + 1, c, x, flag, false);
                    ASSERT_NEAR(sum, functionValue<D>(depth, p, x, flag, false), 1e-12)
                        << "degree " << D << " depth " << depth << " parent " << p << " x " << x << " dirichlet "
                        << flag;
                }
            }
        }
}

TEST(BSplineBasis, TwoScaleRefinementReproducesEveryParent)
{
    std::mt19937 rng(11);
    checkRefinement<1>(rng);
    checkRefinement<2>(rng);
    checkRefinement<3>(rng);
}

TEST(BSplineBasis, UpSampleRowsAtTheBoundaryAndInside)
{
    // weights of children 2o - s .. 2o - s + D + 1 at parent depth 4 (res 16)
    struct Case {
        int degree, parent;
        bool dirichlet;
        std::vector<double> weights;
    };
    // Inside the domain the rows are (1, 2, 1) / 2, (1, 3, 3, 1) / 4 and (1, 4, 6, 4, 1) / 8. At
    // an end the weight of a mirrored child is folded in: for degree 2 and parent 0, child -1 goes
    // onto child 0, which gets 0.75 + 0.25 = 1, or 0.75 - 0.25 = 0.5 under the Dirichlet flag.
    const Case cases[] = {
        {1, 0, false, {0, 1, 0.5}},        {1, 1, true, {0.5, 1, 0.5}},
        {2, 0, false, {0, 1, 0.75, 0.25}}, {2, 0, true, {0, 0.5, 0.75, 0.25}},
        {2, 5, false, {0.25, 0.75, 0.75, 0.25}}, {2, 15, false, {0.25, 0.75, 1, 0}},
        {2, 15, true, {0.25, 0.75, 0.5, 0}},     {3, 0, false, {0, 0, 0.75, 0.5, 0.125}},
        {3, 1, false, {0.25, 0.5, 0.75, 0.5, 0.125}}, {3, 1, true, {0, 0.5, 0.75, 0.5, 0.125}},
        {3, 7, false, {0.125, 0.5, 0.75, 0.5, 0.125}}, {3, 15, false, {0.125, 0.5, 0.75, 0.5, 0.25}},
        {3, 15, true, {0.125, 0.5, 0.75, 0.5, 0}},    {3, 16, false, {0.125, 0.5, 0.75, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<double> got;
        const int s = splineShift(c.degree);
        for (int k = 0; k < c.degree + 2; ++k) {
            // At the ends this runs out of range, to child -1 for degree 2 and parent 0 or child
            // 32 for parent 15. The expected rows hold 0 in those places.
            const int child = 2 * c.parent - s + k;
            if (c.degree == 1) {
                UpSampleStencil<1> u;
                u.set(4, c.dirichlet);
                got.push_back(u.weight(c.parent, child));
            } else if (c.degree == 2) {
                UpSampleStencil<2> u;
                u.set(4, c.dirichlet);
                got.push_back(u.weight(c.parent, child));
            } else {
                UpSampleStencil<3> u;
                u.set(4, c.dirichlet);
                got.push_back(u.weight(c.parent, child));
            }
        }
        // Exact comparison is fine because the weights are multiples of 1/8, which a double holds
        // without rounding.
        EXPECT_EQ(got, c.weights) << "degree " << c.degree << " parent " << c.parent << " dirichlet " << c.dirichlet;
    }
}

// Every lookup of the four sample tables equals the function's value at the sample point, for
// every offset (not only the representative one each row is built for).
template <int D, SampleKind K>
void checkSampleTable()
{
    const bool child = K == SampleKind::ChildCenter || K == SampleKind::ChildCorner;
    const bool centre = K == SampleKind::Center || K == SampleKind::ChildCenter;
    for (int flag = 0; flag < 2; ++flag)
        for (int depth = 0; depth <= 5; ++depth) {
            BSplineSampleTable<D, K> table;
            table.set(depth, flag);
            // Child kinds sample the grid one level finer, and corners number one more than cells:
            // at depth 3 there are 8 centres, 9 corners, 16 child centres and 17 child corners.
            const int sampleDepth = depth + (child ? 1 : 0);
            const int samples = (1 << sampleDepth) + (centre ? 0 : 1);
            for (int f = 0; f < functionCount(D, depth); ++f)
                for (int i = 0; i < samples; ++i) {
                    const double x = (i + (centre ? 0.5 : 0.0)) / (1 << sampleDepth);
                    // Place of the sample within the function's row. On the finer grid function f
                    // starts at 2 * f, so rows of different offsets line up once that is taken
                    // off.
                    const int rel = i - (child ? 2 * f : f) - SampleSpan<D, K>::first;
                    const bool inSpan = rel >= 0 && rel < SampleSpan<D, K>::count;
                    for (int d = 0; d < 2; ++d) {
                        const double expected = inSpan ? functionValue<D>(depth, f, x, flag, d) : 0.0;
                        ASSERT_NEAR(table.sample(f, i, d), expected, 1e-12)
                            << "degree " << D << " kind " << int(K) << " depth " << depth << " f " << f
                            << " sample " << i << " derivative " << d << " dirichlet " << flag;
                    }
                }
            // A function or sample index outside the grid must read as 0, including the first
            // sample past the end.
            EXPECT_EQ(table.sample(-1, 0, false), 0);
            EXPECT_EQ(table.sample(0, -1, false), 0);
            EXPECT_EQ(table.sample(0, samples, false), 0);
        }
}

// Degree and kind are template arguments, so the twelve combinations are spelled out instead of
// looped over.
TEST(BSplineBasis, SampleTablesServeEveryOffset)
{
    checkSampleTable<1, SampleKind::Center>();
    checkSampleTable<1, SampleKind::ChildCenter>();
    checkSampleTable<1, SampleKind::Corner>();
    checkSampleTable<1, SampleKind::ChildCorner>();
    checkSampleTable<2, SampleKind::Center>();
    checkSampleTable<2, SampleKind::ChildCenter>();
    checkSampleTable<2, SampleKind::Corner>();
    checkSampleTable<2, SampleKind::ChildCorner>();
    checkSampleTable<3, SampleKind::Center>();
    checkSampleTable<3, SampleKind::ChildCenter>();
    checkSampleTable<3, SampleKind::Corner>();
    checkSampleTable<3, SampleKind::ChildCorner>();
}

TEST(BSplineBasis, QuadraticRootsAndPolynomialSolutions)
{
    struct Case {
        double a, b, c;
        int count;
        double roots[2][2];
    };
    // Roots are (real, imaginary) pairs with (-b - sqrt) / 2a first, which is why a negative a
    // reverses the order: -x^2 + 3x - 2 gives 2, then 1. A double root is listed twice.
    const Case cases[] = {
        {1, -3, 2, 2, {{1, 0}, {2, 0}}},     {-1, 3, -2, 2, {{2, 0}, {1, 0}}}, {1, 0, 1, 2, {{0, -1}, {0, 1}}},
        {1e-7, 2, -4, 1, {{2, 0}, {0, 0}}},  {0, 1e-6, 5, 0, {{0, 0}, {0, 0}}}, {1, 2, 1, 2, {{-1, 0}, {-1, 0}}},
    };
    for (const auto& c : cases) {
        double roots[2][2] = {};
        // The last argument is the tolerance under which a coefficient counts as zero. With a =
        // 1e-7 the equation is solved as 2x - 4 = 0, giving one root. With a = 0 and b = 1e-6,
        // exactly at the tolerance, there is none.
        ASSERT_EQ(quadraticRoots(c.a, c.b, c.c, roots, 1e-6), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(roots[i][0], c.roots[i][0]);
            EXPECT_DOUBLE_EQ(roots[i][1], c.roots[i][1]);
        }
    }
    // x^2 + 1 = v: no real solution for v = 0, a double one for v = 1, two for v = 5
    Polynomial<2> p;
    p.coefficients = {1, 0, 1};
    double out[2];
    // quadraticRoots gives two complex roots for x^2 + 1, but polynomialSolutions counts real
    // solutions, so the answer here is 0.
    EXPECT_EQ(polynomialSolutions(p, 0, out), 0);
    ASSERT_EQ(polynomialSolutions(p, 1, out), 2);
    EXPECT_DOUBLE_EQ(out[0], 0);
    // x^2 + 1 = 5 leaves x^2 = 4, and the smaller solution comes first.
    ASSERT_EQ(polynomialSolutions(p, 5, out), 2);
    EXPECT_DOUBLE_EQ(out[0], -2);
    EXPECT_DOUBLE_EQ(out[1], 2);
}

} // namespace
