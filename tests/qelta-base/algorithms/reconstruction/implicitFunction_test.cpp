#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "algorithms/reconstruction/implicitFunction.h"
#include "algorithms/reconstruction/upSampling.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

// The iso value is the weighted mean of the node values: a leaf's value is the function at its
// centre, a parent's the mean of its eight children (out-of-cube children count 0). Weights sit
// on leaves and on parents, some of them out of the cube or zero; every thread count gives the
// same value.
TEST(ImplicitFunction, IsoValueIsTheWeightedMeanOfTheNodeValuesForEveryThreadCount)
{
    FemTree<double> f;
    // Depth 5 holds several parallel blocks of nodes.
    f.adaptive(6, 0.3, 7, 4);
    f.refineAt(0.3, 0.6, 0.45, 6);
    f.finalize(2, 1);
    const SortedNodeTable& nodes = f.tree.sNodes;
    ASSERT_GT(nodes.end(5) - nodes.begin(5), 2 * 4096);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    NodeArray<double> solution(std::size_t(nodes.size()));
    for (double& v : solution)
        v = u(rng);
    NodeValueArray<double> weights;
    int weighted = 0;
    for (int i = nodes.begin(f.tree.minDepth); i < nodes.size(); ++i)
        if (u(rng) > 0.4) {
            weights.obtain(nodes[i]) = u(rng) > 0.9 ? 0.0 : 1.5 + u(rng);
            ++weighted;
        }
    ASSERT_GT(weighted, 100);

    const NodeArray<double> coarser = AccumulateCoarserSolution<2>(f.tree, solution);
    const int deepest = nodes.levels() - 1;
    std::map<int, EvaluationTables<2>> tables;
    std::map<const OctNode*, double> known;
    std::function<double(OctNode*)> value = [&](OctNode* n) -> double {
        if (!(n->flags & OctNode::InCubeFlag))
            return 0.0;
        if (auto k = known.find(n); k != known.end())
            return k->second;
        if (n->children) {
            double sum = 0;
            for (int c = 0; c < 8; ++c)
                sum += 0.125 * value(n->children + c);
            return known[n] = sum;
        }
        if (!weights.find(n))
            return 0.0;
        const int d = n->depth();
        if (!tables.count(d))
            tables[d].build(d - 1, f.tree.dirichlet);
        EvaluationKey<2> key;
        key.set(deepest);
        key.getNeighbors(n);
        return known[n] = getCenterValue<2>(f.tree, key, n, solution, coarser, tables[d],
                                            isEvaluationInterior<2>(n->parent));
    };
    double weightedSum = 0, weightSum = 0;
    for (int i = nodes.begin(f.tree.minDepth); i < nodes.size(); ++i) {
        const double* w = weights.find(nodes[i]);
        if (w && *w != 0 && (nodes[i]->flags & OctNode::InCubeFlag)) {
            weightedSum += *w * value(nodes[i]);
            weightSum += *w;
        }
    }

    const double one = GetIsoValue<2>(f.tree, solution, weights);
    EXPECT_NEAR(one, weightedSum / weightSum, 1e-12);
    for (int threads : {2, 4}) {
        f.tree.threadCount = threads;
        EXPECT_EQ(GetIsoValue<2>(f.tree, solution, weights), one) << threads;
    }
}

} // namespace
