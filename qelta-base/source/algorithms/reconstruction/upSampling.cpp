/*
 * Carries coefficients of the implicit function from one octree depth to the next finer one. A
 * node gains the weighted sum of the coefficients in a small window around its parent, with fixed
 * weights away from the domain's border and stencil weights near it. One entry point refines a
 * single depth in a parallel loop. The other builds a new array as a graph of z-slice tasks, where
 * a slice waits for the parent slices it reads. Both share the same per-node step, which reads the
 * parent depth and writes the node's own entry, so nodes of one depth need no locking between
 * them.
 */
#include "algorithms/reconstruction/upSampling.h"

#include <algorithm>

#include "algorithms/taskGraph.h"

#include "algorithms/reconstruction/bsplineBasis.h"
#include "algorithms/reconstruction/femNodes.h"

namespace qelta::algorithms::reconstruction {

namespace {

// Per axis, a child with bit b lies in the refinement blocks of `count` parents starting at the
// parent's offset plus `start`; their interior two-scale weights in that order.
template <int Degree>
struct UpSampleWindow {
    // For degree 2, a child with bit 1 under parent offset 2 takes parents 2 and 3 with weights
    // 0.75 and 0.25; with bit 0 it takes parents 1 and 2 with 0.25 and 0.75. The weights in use
    // for a bit sum to 1, so equal parent coefficients pass on unchanged.
    static constexpr int count[2] = {Degree == 3 ? 3 : Degree == 2 ? 2 : 1, 2};
    static constexpr int start[2] = {Degree == 1 ? 0 : -1, 0};
    static constexpr int width = Degree == 3 ? 3 : 2;
    static double interior(int bit, int i)
    {
        static constexpr double w1[2][3] = {{1, 0, 0}, {0.5, 0.5, 0}};
        static constexpr double w2[2][3] = {{0.25, 0.75, 0}, {0.75, 0.25, 0}};
        static constexpr double w3[2][3] = {{0.125, 0.75, 0.125}, {0.5, 0.5, 0}};
        return Degree == 1 ? w1[bit][i] : Degree == 2 ? w2[bit][i] : w3[bit][i];
    }
};

// The parent-depth window of degree 1 holds offsets 0 and +1; of degrees 2 and 3 offsets -1 .. +1.
template <int Degree>
using UpSampleKey = std::conditional_t<Degree == 1, NeighborKey2, NeighborKey3>;

// The refinement of one node's coefficient from its parent's window at the depth above.
template <int Degree, class Real>
class NodeUpSampler {
public:
    using Key = UpSampleKey<Degree>;

    // Tabulates the product of the three axis weights for each of the eight children, bits 0, 1
    // and 2 of the child number being x, y and z. Entries beyond a child's counts stay 0 and are
    // not read.
    NodeUpSampler()
    {
        for (int c = 0; c < 8; ++c) {
            const int b[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
            for (int i = 0; i < PW::count[b[0]]; ++i)
                for (int j = 0; j < PW::count[b[1]]; ++j)
                    for (int k = 0; k < PW::count[b[2]]; ++k)
                        table_[c][i][j][k] = PW::interior(b[0], i) * PW::interior(b[1], j) * PW::interior(b[2], k);
        }
    }

    // Adds to the coefficient of `node` (depth d) the refinement of the depth d - 1 coefficients;
    // `stencil` is set for parent depth d - 2.
    void add(OctNode* node, Key& key, const UpSampleStencil<Degree>& stencil, Real* coefficients) const
    {
        constexpr int left = Key::Window::left;
        if (!FemDegree<Degree>::hasFunction(node))
            return;
        OctNode* parent = node->parent;
        const int c = node->childNumber();
        const int b[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        const auto& window = key.getNeighbors(parent);
        int first[3], count[3];
        for (int a = 0; a < 3; ++a) {
            // Adding the window's left extent turns an offset relative to the parent into an array
            // index.
            first[a] = PW::start[b[a]] + left;
            count[a] = PW::count[b[a]];
        }
        Real& value = coefficients[node->nodeIndex];
        // The tabulated weights hold where no function touches the domain's border. Elsewhere they
        // depend on the absolute offsets, so the stencil is asked per axis for the parent and
        // child pair.
        if (isInteriorNode<Degree>(parent)) {
            for (int i = 0; i < count[0]; ++i)
                for (int j = 0; j < count[1]; ++j)
                    for (int k = 0; k < count[2]; ++k) {
                        const OctNode* n = window.n[first[0] + i][first[1] + j][first[2] + k];
                        if (n)
                            value += Real(table_[c][i][j][k] * double(coefficients[n->nodeIndex]));
                    }
            return;
        }
        double w[3][W];
        for (int a = 0; a < 3; ++a) {
            const int p = parent->offset(a), child = node->offset(a);
            for (int i = 0; i < count[a]; ++i)
                w[a][i] = stencil.weight(p + PW::start[b[a]] + i, child);
        }
        for (int i = 0; i < count[0]; ++i)
            for (int j = 0; j < count[1]; ++j)
                for (int k = 0; k < count[2]; ++k) {
                    const OctNode* n = window.n[first[0] + i][first[1] + j][first[2] + k];
                    if (FemDegree<Degree>::hasFunction(n))
                        value += Real(w[0][i] * w[1][j] * double(coefficients[n->nodeIndex]) * w[2][k]);
                }
    }

private:
    using PW = UpSampleWindow<Degree>;
    static constexpr int W = PW::width;
    double table_[8][W][W][W] = {};
};

} // namespace

template <int Degree, class Real>
void UpSample(const Octree<Real>& tree, int depth, Real* coefficients)
{
    if (depth - 1 < tree.minDepth)
        return;
    using Key = UpSampleKey<Degree>;
    UpSampleStencil<Degree> stencil;
    // Function depth is one less than tree depth, so the parents at tree depth d - 1 have
    // functions of depth d - 2.
    stencil.set(depth - 2, tree.dirichlet);
    const int threads = loopThreads(tree.threadCount);
    PerSlot<Key> keys = threadKeys<Key>(threads, depth - 1);
    const NodeUpSampler<Degree, Real> sampler;
    const SortedNodeTable& nodes = tree.sNodes;
    forNodesChecked(tree, nodes.begin(depth), nodes.end(depth), NodeLoopGrain, [&](int slot, long long index) {
        sampler.add(nodes[int(index)], *keys.hold(slot), stencil, coefficients);
    });
}

template <int Degree, class Real>
NodeArray<Real> AccumulateCoarserSolution(const Octree<Real>& tree, const NodeArray<Real>& solution)
{
    const SortedNodeTable& nodes = tree.sNodes;
    const int deepest = nodes.levels() - 1;
    if (deepest < 1)
        return {};
    // Starting from zero gives nodes above the coarsest solved depth their promised 0, as no task
    // visits them.
    NodeArray<Real> coarser(std::size_t(nodes.end(deepest - 1)), Real(0));
    if (tree.minDepth > deepest - 1)
        return coarser;
    // One task per z slice of each depth: it copies the slice's coefficients and adds the
    // refinement of the depth above, as soon as the parent slices its windows reach (the parent's
    // slice and one either side) are done. No join between the depths.
    const int first = std::max(tree.minDepth, 0), last = deepest - 1;
    // Running totals of the slices per depth number the tasks. With first = 2 and last = 4, the
    // depths start at tasks 0, 4 and 12 and the total is 28; task 5 is then slice 1 of depth 3.
    std::vector<int> firstTask(std::size_t(last) + 2, 0);
    for (int d = first; d <= last; ++d)
        firstTask[std::size_t(d) + 1] = firstTask[std::size_t(d)] + (1 << d);
    auto depthOf = [&](int t) {
        return int(std::upper_bound(firstTask.begin() + first, firstTask.end(), t) - firstTask.begin()) - 1;
    };
    std::vector<UpSampleStencil<Degree>> stencils(std::size_t(last) + 1);
    for (int d = first + 1; d <= last; ++d)
        stencils[std::size_t(d)].set(d - 2, tree.dirichlet);
    using Key = UpSampleKey<Degree>;
    const int threads = loopThreads(tree.threadCount);
    PerSlot<Key> keys = threadKeys<Key>(threads, last);
    const NodeUpSampler<Degree, Real> sampler;
    // Slice 5 of depth 3 has parent slice 2 and so waits for slices 1 to 3 of depth 2. The range
    // is cut at the ends, so slice 0 waits for slices 0 and 1.
    auto parents = [&](int d, int s, auto&& visit) {
        const int slices = 1 << (d - 1);
        for (int p = std::max(0, s / 2 - 1); p <= std::min(slices - 1, s / 2 + 1); ++p)
            visit(firstTask[std::size_t(d) - 1] + p);
    };
    tree.throwIfCancelled();
    runTaskGraph(
        threads, firstTask[std::size_t(last) + 1],
        [&](int t) {
            const int d = depthOf(t);
            int count = 0;
            if (d > first)
                parents(d, t - firstTask[std::size_t(d)], [&](int) { ++count; });
            return count;
        },
        [&](int t, auto&& done) {
            const int d = depthOf(t);
            if (d >= last)
                return;
            const int p = t - firstTask[std::size_t(d)], slices = 1 << (d + 1);
            // This is the exact reverse of the parent range above: slice 1 of depth 2 reports to
            // slices 0 to 5 of depth 3. If the two ranges disagreed, a slice's count of awaited
            // tasks would not match the reports it gets.
            for (int s = std::max(0, 2 * (p - 1)); s <= std::min(slices - 1, 2 * (p + 1) + 1); ++s)
                done(firstTask[std::size_t(d) + 1] + s);
        },
        [&](int slot, int t) {
            const int d = depthOf(t), s = t - firstTask[std::size_t(d)];
            const int from = nodes.begin(d, s), to = nodes.end(d, s);
            if (to - from > 0)
                tree.throwIfCancelled();
            // The slice's own coefficients go in before the refinement is added to them. The
            // parent slices are finished by now and already hold the sum of their coarser depths,
            // so one step from the depth above brings in everything coarser.
            for (int i = from; i < to; ++i)
                coarser[std::size_t(i)] = solution[std::size_t(i)];
            if (d > first) {
                const auto key = keys.hold(slot);
                for (int i = from; i < to; ++i)
                    sampler.add(nodes[i], *key, stencils[std::size_t(d)], coarser.data());
            }
        });
    return coarser;
}

// The templates are defined in a source file, so other files can link only against the degree and
// number type pairs instantiated here.
#define QELTA_UPSAMPLING(D, Real)                                                                  \
    template void UpSample<D, Real>(const Octree<Real>&, int, Real*);                              \
    template NodeArray<Real> AccumulateCoarserSolution<D, Real>(const Octree<Real>&, const NodeArray<Real>&);
QELTA_UPSAMPLING(1, float)
QELTA_UPSAMPLING(2, float)
QELTA_UPSAMPLING(3, float)
QELTA_UPSAMPLING(1, double)
QELTA_UPSAMPLING(2, double)
QELTA_UPSAMPLING(3, double)
#undef QELTA_UPSAMPLING

} // namespace qelta::algorithms::reconstruction
