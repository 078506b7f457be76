/*
 * Checks how coefficients of a coarse depth are carried to finer ones. UpSample adds the refined
 * parent coefficients to one depth in place, and AccumulateCoarserSolution must equal applying it
 * depth after depth, from coarse to fine, since each step reads what the previous one wrote. The
 * results are compared with explicit two-scale sums, with function values at random points, and
 * with a case of all ones that can be worked out by hand.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <random>

#include "algorithms/reconstruction/upSampling.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

// Every coefficient of depth d grows by the sum over the function-carrying nodes of depth d - 1
// of their coefficient times the product of the three one-dimensional two-scale weights.
template <int D>
void checkAgainstTwoScaleWeights(bool dirichlet)
{
    FemTree<double> f;
    f.adaptive(6, 0.08, 21, 2);
    f.refineAt(0.4, 0.6, 0.5, 6);
    f.finalize(D, 3, dirichlet);
    const SortedNodeTable& nodes = f.tree.sNodes;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> c(std::size_t(nodes.size()));
    for (double& v : c)
        v = u(rng);
    for (int d = 2; d < nodes.levels(); ++d) {
        // Each depth starts from the untouched coefficients, so the expected value needs only the
        // direct parents and an error at one depth does not carry over to the next.
        std::vector<double> up = c;
        UpSample<D>(f.tree, d, up.data());
        UpSampleStencil<D> stencil;
        stencil.set(d - 2, dirichlet);
        const std::vector<OctNode*> parents = f.nodes(d - 1);
        // The loop visits nodes of all depths: outside depth d, or without a function, the
        // expected value is the old one, which catches stray writes.
        for (int i = 0; i < nodes.size(); ++i) {
            const OctNode* n = nodes[i];
            double expected = c[std::size_t(i)];
            if (n->depth() == d && hasFunction(D, n))
                for (const OctNode* q : parents) {
                    if (!hasFunction(D, q))
                        continue;
                    double w = 1;
                    for (int a = 0; a < 3; ++a)
                        w *= stencil.weight(q->offset(a), n->offset(a));
                    // For example, weights 0.5, 0.5 and 0.75 with a parent coefficient of 2 add
                    // 0.375.
                    expected += w * c[std::size_t(q->nodeIndex)];
                }
            ASSERT_NEAR(up[std::size_t(i)], expected, 1e-12) << "degree " << D << " depth " << d << " node " << i;
        }
    }
}

TEST(UpSampling, AddsTheTwoScaleRefinementOfTheParentDepth)
{
    checkAgainstTwoScaleWeights<1>(false);
    checkAgainstTwoScaleWeights<2>(false);
    checkAgainstTwoScaleWeights<2>(true);
    checkAgainstTwoScaleWeights<3>(false);
    checkAgainstTwoScaleWeights<3>(true);
}

// On a complete tree the accumulated coefficients of depth e describe, in depth-e functions, the
// same function as the solution of all depths up to e.
template <int D>
void checkAccumulation()
{
    FemTree<double> f;
    f.complete(5);
    f.finalize(D, 2);
    const SortedNodeTable& nodes = f.tree.sNodes;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    NodeArray<double> solution(std::size_t(nodes.size()));
    for (double& v : solution)
        v = u(rng);
    const NodeArray<double> coarser = AccumulateCoarserSolution<D>(f.tree, solution);
    // The tree goes down to depth 5, but the result ends with depth 4: nothing is solved below the
    // deepest depth that would need its sum.
    ASSERT_EQ(int(coarser.size()), nodes.end(4));
    // The same bits as up-sampling depth after depth on one thread, for every thread count.
    NodeArray<double> stepwise(solution.begin(), solution.begin() + nodes.end(4));
    std::fill(stepwise.begin(), stepwise.begin() + nodes.begin(f.tree.minDepth), 0.0);
    const int threads = f.tree.threadCount;
    // One thread gives the reference; the loop below then asks for exact equality with it, so the
    // result may not depend on how the work is split.
    f.tree.threadCount = 1;
    for (int d = f.tree.minDepth + 1; d <= 4; ++d)
        UpSample<D>(f.tree, d, stepwise.data());
    for (int t : {1, 3, 8}) {
        f.tree.threadCount = t;
        ASSERT_EQ(AccumulateCoarserSolution<D>(f.tree, solution), stepwise) << "degree " << D << " threads " << t;
    }
    f.tree.threadCount = threads;
    for (int i = 0; i < nodes.begin(f.tree.minDepth); ++i)
        EXPECT_EQ(coarser[std::size_t(i)], 0);
    for (int e = 1; e <= 4; ++e)
        for (int k = 0; k < 10; ++k) {
            // u lies in [-1, 1), so each coordinate lies in [0, 1): -0.5 becomes 0.25.
            const Point3D<double> p(0.5 + 0.5 * u(rng), 0.5 + 0.5 * u(rng), 0.5 + 0.5 * u(rng));
            double whole = 0, accumulated = 0;
            for (int d = 1; d <= e; ++d)
                for (const OctNode* n : f.nodes(d))
                    if (hasFunction(D, n))
                        whole += solution[std::size_t(n->nodeIndex)] * functionAt<D>(n, p, false);
            // Depth e alone must give what depths 1 to e give together, because its accumulated
            // coefficients already contain the coarser ones.
            for (const OctNode* n : f.nodes(e))
                if (hasFunction(D, n))
                    accumulated += coarser[std::size_t(n->nodeIndex)] * functionAt<D>(n, p, false);
            ASSERT_NEAR(accumulated, whole, 1e-10) << "degree " << D << " depth " << e;
        }
}

TEST(UpSampling, AccumulatedCoefficientsKeepTheWholeCoarserFunction)
{
    checkAccumulation<1>();
    checkAccumulation<2>();
    checkAccumulation<3>();
}

TEST(UpSampling, OnesStayOnesAndShallowDepthsAreLeftAlone)
{
    FemTree<float> f;
    f.complete(4);
    f.finalize(2, 3);
    // Raised so that depth 1 no longer counts as solved and depth 2 has no parent depth to take
    // from.
    f.tree.minDepth = 2;
    const SortedNodeTable& nodes = f.tree.sNodes;
    std::vector<float> c(std::size_t(nodes.size()), 1.0f);
    const std::vector<float> before = c;
    UpSample<2>(f.tree, 2, c.data()); // depth 1 lies below the coarsest solved depth
    EXPECT_EQ(c, before);
    // The weights reaching a function from its parents sum to 1, so a coefficient of 1 gains 1 and
    // becomes 2; nodes without a function keep 1.
    UpSample<2>(f.tree, 4, c.data());
    for (const OctNode* n : f.nodes(4))
        EXPECT_EQ(c[std::size_t(n->nodeIndex)], hasFunction(2, n) ? 2.0f : 1.0f);
}

} // namespace
