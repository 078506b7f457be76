/*
 * Checks the stencils that EvaluationTables builds for values and gradients at the centre and
 * corners of a cell. The first test gives two depths of a tree random coefficients and compares
 * the stencil sums with a direct sum over all the functions. The second uses the fact that the
 * functions of a depth sum to 1, and the third looks at single entries and at depth 0. Tables are
 * filled by build before any entry is read. Corners and children are numbered with x in bit 0, y
 * in bit 1 and z in bit 2.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "algorithms/reconstruction/evaluationTables.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

// For cells whose parent lies away from the faces, the stencils summed with the coefficients of
// the node's and its parent's neighbours give the value and gradient of the whole function (two
// depths of random coefficients) at the cell's centre and corners.
template <int D>
void checkStencilsEvaluateTheFunction()
{
    FemTree<double> f;
    f.complete(5);
    f.finalize(D, 1);
    // Tree depths are one greater than function depths: nodes at tree depth 5 carry functions on a
    // grid of 16 cells per axis, so the tables are built for depth 4.
    const int depth = 5, fd = depth - 1;
    auto tables = std::make_unique<EvaluationTables<D>>();
    tables->build(fd, false);
    // On each axis, stencil index i stands for the function at offset cell + first + i, or parent
    // + first + i in the child stencils.
    constexpr int S = EvaluationTables<D>::S, first = EvaluationTables<D>::first;
    // The fixed seed gives the same coefficients on every run, so a failure can be repeated.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    // Keyed by tree depth and the three offsets; the depth is needed because the same offsets
    // occur at both depths.
    std::map<std::tuple<int, int, int, int>, double> coefficient;
    std::vector<const OctNode*> functions;
    for (int d = depth - 1; d <= depth; ++d)
        for (const OctNode* n : f.nodes(d))
            if (hasFunction(D, n)) {
                coefficient[{d, n->offset(0), n->offset(1), n->offset(2)}] = u(rng);
                functions.push_back(n);
            }
    // Offsets without a function count as 0, and find leaves the map unchanged where operator[]
    // would insert an entry.
    auto coef = [&](int d, int x, int y, int z) {
        const auto it = coefficient.find({d, x, y, z});
        return it == coefficient.end() ? 0.0 : it->second;
    };
    // The whole function and its gradient at a point.
    auto whole = [&](const Point3D<double>& p, double g[3]) {
        // Each function is a product of three one-dimensional splines, so a gradient component
        // swaps in the derivative on its own axis. Summing over every function, near or far, means
        // that a stencil too narrow to reach a contributing function would show up as a
        // difference.
        double v = 0;
        g[0] = g[1] = g[2] = 0;
        for (const OctNode* n : functions) {
            const double c = coef(n->depth(), n->offset(0), n->offset(1), n->offset(2));
            double val[3], der[3];
            for (int a = 0; a < 3; ++a) {
                val[a] = functionValue<D>(n->depth() - 1, n->offset(a), p[a], false, false);
                der[a] = functionValue<D>(n->depth() - 1, n->offset(a), p[a], false, true);
            }
            v += c * val[0] * val[1] * val[2];
            g[0] += c * der[0] * val[1] * val[2];
            g[1] += c * val[0] * der[1] * val[2];
            g[2] += c * val[0] * val[1] * der[2];
        }
        return v;
    };
    const double w = 1.0 / (1 << fd);
    // parents with offsets 2 .. 5 on every axis (interior for every degree at parent depth 4)
    const int cells[][3] = {{5, 6, 7}, {8, 9, 10}, {6, 11, 4}};
    for (const auto& cell : cells) {
        // The low bits of the offsets tell which child of its parent the cell is, and so which
        // child stencil applies. Cell {5, 6, 7} has bits 1, 0, 1 and is child 5 of parent {2, 3,
        // 3}.
        const int c = (cell[0] & 1) | ((cell[1] & 1) << 1) | ((cell[2] & 1) << 2);
        const int P[3] = {cell[0] / 2, cell[1] / 2, cell[2] / 2};
        // The coefficients live on two depths only, so the cell's own stencil and its parent's
        // together give the complete value.
        double value = 0;
        for (int i = 0; i < S; ++i)
            for (int j = 0; j < S; ++j)
                for (int k = 0; k < S; ++k)
                    value += tables->centerValues[i][j][k] *
                                 coef(depth, cell[0] + first + i, cell[1] + first + j, cell[2] + first + k) +
                             tables->childCenterValues[c][i][j][k] *
                                 coef(depth - 1, P[0] + first + i, P[1] + first + j, P[2] + first + k);
        double g[3];
        EXPECT_NEAR(value, whole(Point3D<double>((cell[0] + 0.5) * w, (cell[1] + 0.5) * w, (cell[2] + 0.5) * w), g),
                    1e-12);
        for (int corner = 0; corner < 8; ++corner) {
            double v = 0, grad[3] = {0, 0, 0};
            for (int i = 0; i < S; ++i)
                for (int j = 0; j < S; ++j)
                    for (int k = 0; k < S; ++k) {
                        const double own = coef(depth, cell[0] + first + i, cell[1] + first + j, cell[2] + first + k);
                        const double par = coef(depth - 1, P[0] + first + i, P[1] + first + j, P[2] + first + k);
                        v += tables->cornerValues[corner][i][j][k] * own +
                             tables->childCornerValues[c][corner][i][j][k] * par;
                        for (int a = 0; a < 3; ++a)
                            grad[a] += tables->cornerGradients[corner][i][j][k][a] * own +
                                       tables->childCornerGradients[c][corner][i][j][k][a] * par;
                    }
            // Corner 5 of cell {5, 6, 7} moves up on x and z and lies at (6, 6, 8) / 16.
            const Point3D<double> p((cell[0] + (corner & 1)) * w, (cell[1] + ((corner >> 1) & 1)) * w,
                                    (cell[2] + ((corner >> 2) & 1)) * w);
            // Filled by the call to whole inside the next check, so the gradient comparison has to
            // come after it.
            double expected[3];
            EXPECT_NEAR(v, whole(p, expected), 1e-12) << "degree " << D << " corner " << corner;
            // degree 1 has kinks at the corners; its gradients are one-sided there
            if (D > 1) {
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(grad[a], expected[a], 1e-9) << "degree " << D << " corner " << corner;
            }
        }
    }
}

TEST(EvaluationTables, StencilsEvaluateTheFunctionOfTwoDepths)
{
    checkStencilsEvaluateTheFunction<1>();
    checkStencilsEvaluateTheFunction<2>();
    checkStencilsEvaluateTheFunction<3>();
}

// With the flag clear the functions of a depth sum to 1: every value stencil sums to 1 and every
// gradient stencil to 0 (degree 1 only has one-sided derivatives at corners and is left out).
template <int D>
void checkPartitionOfUnity()
{
    // Depth 4 matches the depth used above, where the representative cell lies in the interior for
    // all three degrees.
    auto t = std::make_unique<EvaluationTables<D>>();
    t->build(4, false);
    constexpr int S = EvaluationTables<D>::S;
    // The child arrays are indexed by child first and corner second; the others by corner alone.
    // The empty braces start every sum at 0.
    double centre = 0, childCentre[8] = {}, corner[8] = {}, childCorner[8][8] = {};
    double gradient[8][3] = {}, childGradient[8][8][3] = {};
    for (int i = 0; i < S; ++i)
        for (int j = 0; j < S; ++j)
            for (int k = 0; k < S; ++k) {
                centre += t->centerValues[i][j][k];
                // c counts children for the child stencils and corners for the cell's own; both
                // run over 8, so one loop serves the two.
                for (int c = 0; c < 8; ++c) {
                    childCentre[c] += t->childCenterValues[c][i][j][k];
                    corner[c] += t->cornerValues[c][i][j][k];
                    for (int a = 0; a < 3; ++a)
                        gradient[c][a] += t->cornerGradients[c][i][j][k][a];
                    for (int n = 0; n < 8; ++n) {
                        childCorner[c][n] += t->childCornerValues[c][n][i][j][k];
                        for (int a = 0; a < 3; ++a)
                            childGradient[c][n][a] += t->childCornerGradients[c][n][i][j][k][a];
                    }
                }
            }
    EXPECT_NEAR(centre, 1, 1e-13) << "degree " << D;
    for (int c = 0; c < 8; ++c) {
        EXPECT_NEAR(childCentre[c], 1, 1e-13) << "degree " << D;
        EXPECT_NEAR(corner[c], 1, 1e-13) << "degree " << D;
        for (int n = 0; n < 8; ++n) {
            EXPECT_NEAR(childCorner[c][n], 1, 1e-13) << "degree " << D;
            // The D > 1 in the loop condition skips the gradients of degree 1. The tolerance is
            // wider than for values because derivatives carry a factor of the resolution, 16 here.
            for (int a = 0; a < 3 && D > 1; ++a)
                EXPECT_NEAR(childGradient[c][n][a], 0, 1e-11) << "degree " << D;
        }
        for (int a = 0; a < 3 && D > 1; ++a)
            EXPECT_NEAR(gradient[c][a], 0, 1e-11) << "degree " << D;
    }
}

TEST(EvaluationTables, ValuesSumToOneAndGradientsToZero)
{
    checkPartitionOfUnity<1>();
    checkPartitionOfUnity<2>();
    checkPartitionOfUnity<3>();
}

TEST(EvaluationTables, InteriorEntriesAndTheCoarsestDepth)
{
    // The flag changes only functions folded at a face, so the same interior numbers are expected
    // with and without it.
    for (bool dirichlet : {false, true}) {
        auto t = std::make_unique<EvaluationTables<2>>();
        t->build(4, dirichlet);
        // Values at a cell's centre of the quadratic splines centred on the previous cell, the
        // cell itself and the next one.
        const double a[3] = {1.0 / 8, 3.0 / 4, 1.0 / 8};
        double sum = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(t->centerValues[i][j][k], a[i] * a[j] * a[k], 1e-15);
                    sum += t->centerValues[i][j][k];
                    // At the lower corner the splines with index 0 and 1 are both 1/2 and the one
                    // with index 2 has just begun at 0, so a reached entry is (1/2)^3 = 1/8.
                    const bool reaches = i < 2 && j < 2 && k < 2;
                    EXPECT_NEAR(t->cornerValues[0][i][j][k], reaches ? 1.0 / 8 : 0.0, 1e-15);
                }
        // The middle function contributes (3/4)^3.
        EXPECT_NEAR(t->centerValues[1][1][1], 27.0 / 64, 1e-15);
        EXPECT_NEAR(sum, 1, 1e-14);
        // corner with x bit 1 is not reached by the function at stencil index 0 on x
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ(t->cornerGradients[1][0][1][1][g], 0);
    }
    auto t1 = std::make_unique<EvaluationTables<1>>();
    t1->build(3, false);
    for (int n = 0; n < 8; ++n)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) {
                    // A degree-1 function is centred on a corner and vanishes at all others:
                    // corner 5 belongs to i = 1, j = 0, k = 1. The x gradient of the other
                    // functions is expected to be 0 too, although a hat has a slope on one side of
                    // the rim of its support.
                    const bool own = i == (n & 1) && j == ((n >> 1) & 1) && k == ((n >> 2) & 1);
                    if (!own) {
                        EXPECT_EQ(t1->cornerValues[n][i][j][k], 0);
                        EXPECT_EQ(t1->cornerGradients[n][i][j][k][0], 0);
                    }
                }
    // depth 0: no parent depth; the representative cell of degrees 1 and 3 lies outside the grid
    auto t3 = std::make_unique<EvaluationTables<3>>();
    // Building the same object twice gives the zeros below their meaning: entries written for
    // depth 3 must not survive the build for depth 0.
    t3->build(3, false);
    t3->build(0, false);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(t3->centerValues[i][j][k], 0);
                for (int c = 0; c < 8; ++c)
                    EXPECT_EQ(t3->childCenterValues[c][i][j][k], 0);
            }
    // The single sample has to agree with the table that there is no parent contribution at depth
    // 0.
    EXPECT_EQ(t3->childCenterSample(0, 0, false), 0);
}

} // namespace
