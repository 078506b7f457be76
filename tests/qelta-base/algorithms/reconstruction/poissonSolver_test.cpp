/*
 * Checks the multi-depth solver against a slow, plain solve of the same systems on a small
 * adaptive tree with screening samples. The reference goes from the coarsest depth to the finest,
 * carrying the accumulated coarser solution into each depth's matrix and right-hand side before
 * relaxing or solving densely. Gauss-Seidel results must match it exactly for several thread
 * counts, while conjugate gradients only has to come close. Further tests cover residual output,
 * the depth limit, a NaN constraint and cancellation.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "algorithms/reconstruction/poissonSolver.h"
#include "algorithms/reconstruction/systemMatrix.h"
#include "algorithms/reconstruction/upSampling.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

template <class Real>
FemTree<Real>* makeTree(FemTree<Real>& f, int degree, int threads, bool screening = true)
{
    f.adaptive(5, 0.15, 31, 2);
    f.refineAt(0.45, 0.5, 0.55, 5);
    f.finalize(degree, threads);
    if (screening)
        f.addSamples(0.6, 32);
    return &f;
}

// The solve written plainly: the coarsest depth by the library's CG level solve, every other
// depth with the coarser solution carried in by the library's set-up of the whole depth, then
// either n plain Gauss-Seidel passes (slices from the last to the first, colours from the last to
// the first) or a dense solve of the depth's system.
template <int D>
NodeArray<double> referenceSolve(FemTree<double>& f, NodeArray<double> constraints, int n, bool dense)
{
    const Octree<double>& tree = f.tree;
    const SortedNodeTable& nodes = tree.sNodes;
    const int L = nodes.levels();
    BSplineData<D> splines;
    // Function depths are one less than tree depths: the deepest tree depth is L - 1, so splines
    // are needed up to L - 2.
    splines.set(L - 2, tree.dirichlet);
    // The finest depth's solution is never carried further, so coarser ends with depth L - 2.
    NodeArray<double> solution(std::size_t(nodes.size()), 0.0), coarser(std::size_t(nodes.end(L - 2)), 0.0);
    // A working copy, because the sample values are set again for each depth and the caller's tree
    // must keep its own for later solves.
    NodeValueArray<ScreeningPoint<double>> samples = f.samples;
    SolveSystemCG<D>(tree, splines, samples, tree.minDepth, solution, constraints, coarser, nodes.size(tree.minDepth),
                     false, 0.0);
    for (int d = tree.minDepth + 1; d < L; ++d) {
        // Before the loop body uses it, coarser at depth d - 1 has to hold the sum of the
        // solutions of depths up to d - 1. With minDepth 1, d = 2 just takes solution 1, as
        // nothing lies below it; d = 3 first brings depth 1 up to depth 2, then adds solution 2.
        if (d - 2 >= tree.minDepth)
            UpSample<D>(tree, d - 1, coarser.data());
        for (int i = nodes.begin(d - 1); i < nodes.end(d - 1); ++i)
            coarser[std::size_t(i)] += solution[std::size_t(i)];
        // Needs the finished sum at depth d - 1, and must precede the matrix set-up, which reads
        // these samples.
        if (tree.constrainValues)
            SetCoarserSampleValues<D>(tree, samples, d, splines, coarser);
        Integrator<D> integrator;
        integrator.set(d - 1, tree.dirichlet, tree.dirichlet);
        ChildIntegrator<D> child;
        child.set(d - 2, tree.dirichlet, tree.dirichlet);
        SparseMatrix<double> m;
        SetDepthMatrix<D>(tree, SystemInputs<D, double>{samples, integrator, child, splines}, m, constraints, d,
                          coarser, true);
        // Matrix rows and column indices count from the depth's first node, so row r belongs to
        // node first + r.
        const int first = nodes.begin(d);
        double* x = solution.data() + first;
        const double* b = constraints.data() + first;
        if (dense) {
            // Rows without entries would make the dense matrix singular, so they are squeezed out.
            // Row sizes 3, 0, 2 give keep = {0, 2} and position = {0, -1, 1}; an entry's column
            // must therefore be a kept row.
            std::vector<int> keep;
            for (int i = 0; i < m.rowCount; ++i)
                if (m.rowSizes[i])
                    keep.push_back(i);
            std::vector<int> position(std::size_t(m.rowCount), -1);
            for (std::size_t i = 0; i < keep.size(); ++i)
                position[std::size_t(keep[i])] = int(i);
            const Eigen::Index k = Eigen::Index(keep.size());
            Eigen::MatrixXd A = Eigen::MatrixXd::Zero(k, k);
            Eigen::VectorXd rhs(k);
            for (Eigen::Index i = 0; i < k; ++i) {
                const int r = keep[std::size_t(i)];
                rhs[i] = b[r];
                for (int e = 0; e < m.rowSizes[r]; ++e)
                    A(i, position[std::size_t(m.rowEntries[r][e].N)]) += m.rowEntries[r][e].Value;
            }
            // Eigen's LDLT reads only one triangle, so this relies on the system being symmetric.
            const Eigen::VectorXd s = A.ldlt().solve(rhs);
            // Squeezed-out rows are not written and keep their initial 0.
            for (Eigen::Index i = 0; i < k; ++i)
                x[keep[std::size_t(i)]] = s[i];
            continue;
        }
        // Even degree has one function per cell along an axis, odd degree one per cell corner: at
        // d = 5 that is 16 slices for degree 2 and 17 for degrees 1 and 3.
        const int m1 = D + 1, S = (1 << (d - 1)) + (D == 2 ? 0 : 1);
        for (int pass = 0; pass < n; ++pass)
            for (int slice = S - 1; slice >= 0; --slice)
                for (int colour = m1 * m1 * m1 - 1; colour >= 0; --colour)
                    for (int i = nodes.begin(d, slice); i < nodes.end(d, slice); ++i) {
                        // The colour is built from the offsets modulo D + 1. For degree 2, offsets
                        // (4,5,6) give 1 + 3 * 2 + 9 * 0 = 7. Two different nodes of one colour
                        // lie at least D + 1 apart on some axis, the width of a support, so they
                        // do not couple and their mutual order is irrelevant.
                        const OctNode* node = nodes[i];
                        const int r = i - first;
                        if (!m.rowSizes[r] ||
                            node->offset(0) % m1 + m1 * (node->offset(1) % m1) + m1 * m1 * (node->offset(2) % m1) != colour)
                            continue;
                        double sum = 0;
                        // Entry 0 is the diagonal, which divides below instead of joining the sum.
                        // The entry order is kept because floating-point addition depends on it
                        // and the comparison is exact.
                        for (int e = 1; e < m.rowSizes[r]; ++e)
                            sum += m.rowEntries[r][e].Value * x[m.rowEntries[r][e].N];
                        // Written in place, so rows visited later in the same pass already use the
                        // new value; that is why slice and colour order affect the result.
                        x[r] = (b[r] - sum) / m.rowEntries[r][0].Value;
                    }
    }
    return solution;
}

// Constraints as the right-hand side leaves them: 0 on nodes without a function.
template <int D, class Real>
NodeArray<Real> constraintsFor(const FemTree<Real>& f, unsigned seed)
{
    // A fixed seed makes the values repeatable from run to run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    NodeArray<Real> b(std::size_t(f.tree.sNodes.size()), Real(0));
    for (const OctNode* n : f.tree.sNodes.treeNodes)
        if (hasFunction(D, n))
            b[std::size_t(n->nodeIndex)] = Real(u(rng));
    return b;
}

// Bounds the largest single error by a fraction of the largest expected value: with a largest
// value of 20 and relative 1e-6, no entry may be off by 2e-5 or more.
void expectClose(const NodeArray<double>& got, const NodeArray<double>& expected, double relative)
{
    ASSERT_EQ(got.size(), expected.size());
    double largest = 0, diff = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        largest = std::max(largest, std::fabs(expected[i]));
        diff = std::max(diff, std::fabs(got[i] - expected[i]));
    }
    ASSERT_GT(largest, 0);
    EXPECT_LT(diff, relative * largest);
}

// The pipelined solve gives the plain passes' solution bit for bit, on any number of threads: each
// row's sum runs in the same order and every row is updated after the same rows.
template <int D>
void checkGaussSeidel(int iterations)
{
    FemTree<double> f;
    makeTree(f, D, 4);
    const NodeArray<double> constraints = constraintsFor<D>(f, D * 10 + iterations);
    const NodeArray<double> expected = referenceSolve<D>(f, constraints, iterations, false);
    SolverSettings settings;
    settings.iterations = iterations;
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "degree " << D << " iterations " << iterations << " threads " << threads);
        f.tree.threadCount = threads;
        // Each run gets fresh samples and constraints, so nothing a previous solve wrote into them
        // can reach the next thread count.
        NodeValueArray<ScreeningPoint<double>> samples = f.samples;
        NodeArray<double> b = constraints;
        EXPECT_EQ(SolveSystem<D>(f.tree, samples, b, settings), expected);
    }
}

TEST(PoissonSolver, PipelinedGaussSeidelEqualsPlainColourOrderedPasses)
{
    checkGaussSeidel<1>(2);
    checkGaussSeidel<2>(1);
    checkGaussSeidel<2>(3);
    checkGaussSeidel<3>(2);
}

TEST(PoissonSolver, ConjugateGradientDepthsSolveTheirSystems)
{
    FemTree<double> f;
    makeTree(f, 2, 3);
    NodeArray<double> constraints = constraintsFor<2>(f, 4);
    const NodeArray<double> expected = referenceSolve<2>(f, constraints, 0, true);
    SolverSettings settings;
    // Far above the tree's deepest depth, 5, so conjugate gradients handles each depth and no
    // Gauss-Seidel pass takes part.
    settings.cgDepth = 100;
    settings.iterations = 2000;
    // Ten times tighter than the tolerance of the comparison below, which leaves room for error
    // carried from depth to depth.
    settings.accuracy = 1e-7;
    const NodeArray<double> got = SolveSystem<2>(f.tree, f.samples, constraints, settings);
    expectClose(got, expected, 1e-6);
}

TEST(PoissonSolver, ResidualLinesLeaveTheSolutionAlone)
{
    FemTree<double> f;
    makeTree(f, 2, 2);
    const NodeArray<double> constraints = constraintsFor<2>(f, 5);
    NodeArray<double> b = constraints;
    SolverSettings settings;
    settings.iterations = 2;
    const NodeArray<double> quiet = SolveSystem<2>(f.tree, f.samples, b, settings);
    settings.printResiduals = true;
    b = constraints;
    testing::internal::CaptureStdout();
    const NodeArray<double> loud = SolveSystem<2>(f.tree, f.samples, b, settings);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, loud);
    int cg = 0, gs = 0;
    for (std::size_t p = out.find("CG: "); p != std::string::npos; p = out.find("CG: ", p + 1))
        ++cg;
    for (std::size_t p = out.find("GS: "); p != std::string::npos; p = out.find("GS: ", p + 1))
        ++gs;
    // Only the coarsest solved depth uses conjugate gradients by default. Levels 0 to 5 make
    // levels() 6, so the remaining depths 2 to 5 give 6 - 2 = 4 Gauss-Seidel lines.
    EXPECT_EQ(cg, 1);
    EXPECT_EQ(gs, f.tree.sNodes.levels() - 2);
}

TEST(PoissonSolver, DepthsPastTheLimitStayZeroAndFailuresSurface)
{
    FemTree<float> f;
    makeTree(f, 3, 2);
    const SortedNodeTable& nodes = f.tree.sNodes;
    const NodeArray<float> constraints = constraintsFor<3>(f, 6);
    SolverSettings settings;
    settings.solveDepthLimit = 2; // tree depths 4 and 5 get no iterations
    NodeArray<float> b = constraints;
    const NodeArray<float> s = SolveSystem<3>(f.tree, f.samples, b, settings);
    for (int i = nodes.begin(4); i < nodes.size(); ++i)
        ASSERT_EQ(s[std::size_t(i)], 0);
    // Without this check, a solver that did nothing would also pass the zero test above.
    bool solved = false;
    for (int i = nodes.begin(1); i < nodes.end(3); ++i)
        solved |= s[std::size_t(i)] != 0;
    EXPECT_TRUE(solved);

    b = constraints;
    // Placed at the coarsest solved depth, so the very first solve meets it and has to report
    // failure by throwing.
    b[std::size_t(nodes.begin(1))] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(SolveSystem<3>(f.tree, f.samples, b, SolverSettings()), std::runtime_error);

    struct Cancelled : qelta::types::iCancel {
        bool isCancelled() override { return true; }
    } cancel;
    f.tree.cancel = &cancel;
    b = constraints;
    EXPECT_THROW(SolveSystem<3>(f.tree, f.samples, b, SolverSettings()), ReconstructionCancelled);
}

} // namespace
