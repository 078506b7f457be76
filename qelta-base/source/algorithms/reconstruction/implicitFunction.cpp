/*
 * Evaluates the solved function at cell centres and corners, then uses those values for the iso
 * value and the surface. Each evaluation sums coefficient times basis weight over the window of
 * the node's own depth and, above the minimum depth, over the parent's window with the accumulated
 * coarser coefficients. GetIsoValue fills one value per node from the leaves up and reduces them
 * to a weighted mean; GetMCIsoSurface wraps corner evaluation in a sampler that the extractor
 * drives. Both first build one table set per tree depth, and a key must have gathered a node's
 * windows before that node is evaluated.
 */
#include "algorithms/reconstruction/implicitFunction.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/isoSurfaceExtraction.h"
#include "algorithms/reconstruction/upSampling.h"
#include "types/refusal.h"

namespace qelta::algorithms::reconstruction {

namespace {

template <int Degree>
using Window = typename EvaluationKey<Degree>::Window;

// Sum over the window positions lo[a] <= p < hi[a] that hold a node: weight(position, node) times
// the node's coefficient. Each weight is formed in double and rounded to Real before it multiplies
// the coefficient; the sum is in Real.
template <int Degree, class Real, class Weight>
Real windowSum(const Window<Degree>& w, const int lo[3], const int hi[3], const NodeArray<Real>& coefficients,
               Weight weight)
{
    // Empty window positions add nothing. The fixed i, j, l order matters because rounding in Real
    // depends on the order of additions.
    Real sum = 0;
    for (int i = lo[0]; i < hi[0]; ++i)
        for (int j = lo[1]; j < hi[1]; ++j)
            for (int l = lo[2]; l < hi[2]; ++l)
                if (const OctNode* m = w.n[i][j][l])
                    sum += Real(weight(i, j, l, m)) * coefficients[std::size_t(m->nodeIndex)];
    return sum;
}

} // namespace

// Takes the weights from one of two sources: the stencils, indexed by window position alone, or
// products of three one-dimensional lookups, indexed by actual offsets. The tables must be those
// of the node's own tree depth, because the lookups take offsets at that depth.
template <int Degree, class Real>
Real getCenterValue(const Octree<Real>& tree, const EvaluationKey<Degree>& key, const OctNode* node,
                    const NodeArray<Real>& solution, const NodeArray<Real>& coarserSolution,
                    const EvaluationTables<Degree>& tables, bool interior)
{
    // The key's window, the stencils and this range share the width Degree + 1 and the same first
    // offset, so a window index is also a stencil index. For degree 2, position 0 is the function
    // at offset o - 1 and position 2 the one at o + 1.
    constexpr int S = Degree + 1;
    if (node->children)
        std::cerr << "[WARNING] getCenterValue assumes leaf node" << std::endl;
    const int d = node->depth();
    const int o[3] = {node->offset(0), node->offset(1), node->offset(2)};
    const int lo[3] = {0, 0, 0}, hi[3] = {S, S, S};
    Real value;
    // Stencils need the parent's margin, not just the node's own, since the parent's window is
    // read too. For degree 2 and a parent at tree depth 4, parent offsets 1 to 6 pass; the
    // children then lie at 2 to 13 of 0 to 15, so both windows stay within the grid.
    if (interior)
        value = windowSum<Degree>(key.record(d), lo, hi, solution,
                                  [&](int i, int j, int l, const OctNode*) { return tables.centerValues[i][j][l]; });
    else
        value = windowSum<Degree>(key.record(d), lo, hi, solution, [&](int, int, int, const OctNode* m) {
            // A window may hold nodes that carry no function of this degree; they get weight 0
            // without a lookup, though windowSum still reads their coefficient. The coefficient
            // array therefore needs an entry for every node in the window.
            return FemDegree<Degree>::hasFunction(m) ? tables.centerSample(m->offset(0), o[0], false) *
                                                           tables.centerSample(m->offset(1), o[1], false) *
                                                           tables.centerSample(m->offset(2), o[2], false)
                                                     : 0.0;
        });
    // At the minimum depth there is no coarser part to add. Below it a single extra window is
    // enough, because the coarser coefficients at the parent's depth already include the depths
    // above.
    if (d > tree.minDepth) {
        // The centre of a child lies at one of eight places inside the parent's cell, so the child
        // number picks the stencil.
        const int b = node->childNumber();
        if (interior)
            value += windowSum<Degree>(key.record(d - 1), lo, hi, coarserSolution, [&](int i, int j, int l, const OctNode*) {
                return tables.childCenterValues[b][i][j][l];
            });
        else
            value += windowSum<Degree>(key.record(d - 1), lo, hi, coarserSolution, [&](int, int, int, const OctNode* m) {
                // The two arguments belong to different depths: the function offset is the parent
                // depth's, while o stays the child's own cell offset and must not be halved.
                return FemDegree<Degree>::hasFunction(m) ? tables.childCenterSample(m->offset(0), o[0], false) *
                                                               tables.childCenterSample(m->offset(1), o[1], false) *
                                                               tables.childCenterSample(m->offset(2), o[2], false)
                                                         : 0.0;
            });
    }
    return value;
}

namespace {
// Value (and gradient) sums of one window: weights(i, j, l, node, w) writes the value weight and,
// with gradients, the three gradient weights of the node at position (i, j, l).
template <int Degree, class Real, class Weights>
void cornerSums(const Window<Degree>& w, const int lo[3], const int hi[3], const NodeArray<Real>& coefficients,
                bool gradients, Weights weights, Real& value, Real* gradient)
{
    // Adds to value and gradient without clearing them, so that the same-depth and parent-depth
    // calls accumulate. The caller must zero both first.
    for (int i = lo[0]; i < hi[0]; ++i)
        for (int j = lo[1]; j < hi[1]; ++j)
            for (int l = lo[2]; l < hi[2]; ++l)
                if (const OctNode* m = w.n[i][j][l]) {
                    // Entry 0 is the value weight and entries 1 to 3 the slopes in x, y and z. The
                    // stencil path leaves the slopes unwritten when no gradient is wanted, so they
                    // may be read only under the gradients flag.
                    double wt[4];
                    // A false return means that the node carries no function of this degree; wt is
                    // then unset and must not be used.
                    if (!weights(i, j, l, m, wt))
                        continue;
                    const Real c = coefficients[std::size_t(m->nodeIndex)];
                    value += Real(wt[0]) * c;
                    if (gradients)
                        for (int a = 0; a < 3; ++a)
                            gradient[a] += Real(wt[1 + a]) * c;
                }
}

// The 1-D path: products of the value lookups, one factor replaced by its slope per gradient
// component.
template <class Lookup>
void productWeights(const int f[3], const int k[3], bool gradients, Lookup lookup, double wt[4])
{
    double u[3], du[3];
    for (int a = 0; a < 3; ++a) {
        u[a] = lookup(f[a], k[a], false);
        // Slopes cost a second lookup per axis, so they are skipped for plain values and the last
        // three weights become 0.
        du[a] = gradients ? lookup(f[a], k[a], true) : 0.0;
    }
    wt[0] = u[0] * u[1] * u[2];
    wt[1] = du[0] * u[1] * u[2];
    wt[2] = u[0] * du[1] * u[2];
    wt[3] = u[0] * u[1] * du[2];
}
} // namespace

// Works as getCenterValue does, but narrows each window to the functions that can be non-zero at
// the corner. Value and gradient come from the same pass, so the value is the same with or without
// a gradient.
template <int Degree, class Real>
Real evaluateCorner(const Octree<Real>& tree, const EvaluationKey<Degree>& key, const OctNode* node, int corner,
                    const NodeArray<Real>& solution, const NodeArray<Real>& coarserSolution,
                    const EvaluationTables<Degree>& tables, bool interior, Real* gradient)
{
    constexpr int S = Degree + 1;
    const bool gradients = gradient != nullptr;
    const int d = node->depth();
    // The corner number holds one bit per axis, x lowest: corner 5 gives c = {1, 0, 1}. It must
    // lie in 0 to 7, as it also indexes the stencils.
    const int c[3] = {corner & 1, (corner >> 1) & 1, corner >> 2};
    int k[3];
    // k is the corner's index in the grid of the node's depth, so the upper corner of cell o and
    // the lower corner of cell o + 1 get the same k.
    for (int a = 0; a < 3; ++a)
        k[a] = node->offset(a) + c[a];
    Real value = 0;
    // cornerSums only adds, so whatever the caller left in the gradient has to be cleared here.
    if (gradients)
        gradient[0] = gradient[1] = gradient[2] = 0;

    // The same-depth functions non-zero at the corner sit at window positions c .. c + Degree - 1.
    int lo[3], hi[3];
    // For degree 2 at cell o, the lower corner takes positions 0 and 1 (offsets o - 1 and o), the
    // upper corner positions 1 and 2 (o and o + 1). The function left out has its support end at
    // that corner.
    for (int a = 0; a < 3; ++a) {
        lo[a] = c[a];
        hi[a] = c[a] + Degree;
    }
    cornerSums<Degree>(key.record(d), lo, hi, solution, gradients,
                       [&](int i, int j, int l, const OctNode* m, double wt[4]) {
                           if (interior) {
                               wt[0] = tables.cornerValues[corner][i][j][l];
                               for (int a = 0; gradients && a < 3; ++a)
                                   wt[1 + a] = tables.cornerGradients[corner][i][j][l][a];
                               return true;
                           }
                           if (!FemDegree<Degree>::hasFunction(m))
                               return false;
                           const int f[3] = {m->offset(0), m->offset(1), m->offset(2)};
                           productWeights(f, k, gradients,
                                          [&](int fa, int ka, bool dv) { return tables.cornerSample(fa, ka, dv); }, wt);
                           return true;
                       },
                       value, gradient);

    if (d > tree.minDepth) {
        const int b = node->childNumber();
        // Which half of the parent's cell the node fills, per axis. Together with c it places the
        // corner at the parent's lower end (both 0), its middle (one of them 1) or its upper end
        // (both 1).
        const int bits[3] = {b & 1, (b >> 1) & 1, b >> 2};
        // The parent depth's functions whose support holds the corner.
        for (int a = 0; a < 3; ++a) {
            // At the parent's lower end the last position drops out, at the upper end the first,
            // and in the middle all S stay. For degree 2 the ranges are 0 to 1, 1 to 2 and 0 to 2.
            lo[a] = c[a] & bits[a];
            hi[a] = (c[a] | bits[a]) ? S : S - 1;
        }
        cornerSums<Degree>(key.record(d - 1), lo, hi, coarserSolution, gradients,
                           [&](int i, int j, int l, const OctNode* m, double wt[4]) {
                               if (interior) {
                                   wt[0] = tables.childCornerValues[b][corner][i][j][l];
                                   for (int a = 0; gradients && a < 3; ++a)
                                       wt[1 + a] = tables.childCornerGradients[b][corner][i][j][l][a];
                                   return true;
                               }
                               if (!FemDegree<Degree>::hasFunction(m))
                                   return false;
                               const int f[3] = {m->offset(0), m->offset(1), m->offset(2)};
                               // As for the centres, the function offsets f are the parent depth's
                               // while k remains a corner index of the node's own depth.
                               productWeights(
                                   f, k, gradients,
                                   [&](int fa, int ka, bool dv) { return tables.childCornerSample(fa, ka, dv); }, wt);
                               return true;
                           },
                           value, gradient);
    }
    return value;
}

namespace {

// The value of `node` once its children have theirs in `values` (by node index): 0 out of the
// cube, the mean of the children for a node with children, the centre value for a leaf with a
// weight, else 0.
template <class Real, class CenterValue>
Real nodeValue(OctNode* node, const Real* values, CenterValue& centerValue)
{
    // For a node with children, all eight of their entries must already be written. Each child
    // counts one eighth whether or not it has a weight: one leaf at 0.8 beside seven without a
    // weight gives 0.1.
    Real v = 0;
    if (node->hasFlag(OctNode::InCubeFlag)) {
        if (node->children) {
            for (int c = 0; c < 8; ++c)
                v += Real(0.125) * values[std::size_t(node->children[c].nodeIndex)];
        } else {
            v = centerValue(node);
        }
    }
    return v;
}

// Writes the value of `node` and of every node below it into `values`, children first.
template <int Degree, class Real, class CenterValue>
void fillNodeValues(OctNode* node, Real* values, CenterValue& centerValue)
{
    // The recursion writes entries of this node's subtree alone, so threads that start from
    // different nodes of one depth never write the same element.
    if (node->children)
        for (int c = 0; c < 8; ++c)
            fillNodeValues<Degree>(&node->children[c], values, centerValue);
    values[std::size_t(node->nodeIndex)] = nodeValue(node, values, centerValue);
}

} // namespace

// Runs in stages that depend on each other: the coarser solution, the tables, the node values from
// the leaves up, then the weighted sums over those values.
template <int Degree, class Real>
Real GetIsoValue(const Octree<Real>& tree, const NodeArray<Real>& solution, const NodeValueArray<Real>& nodeWeights,
                 const NodeArray<Real>* coarserSolution)
{
    const SortedNodeTable& nodes = tree.sNodes;
    const int deepest = nodes.levels() - 1;
    const int shallowest = tree.minDepth;
    // Every entry a later step reads is written first, so the array needs no zeroing pass of its
    // own: its pages are first touched by the loop's threads.
    const auto values = platform::uninitialisedArray<Real>(std::size_t(std::max(nodes.size(), 1)));
    NodeArray<Real> own;
    if (!coarserSolution)
        own = AccumulateCoarserSolution<Degree>(tree, solution);
    // Binds a reference and copies nothing; own stays empty when the caller supplies the coarser
    // solution, and otherwise has to live as long as this reference.
    const NodeArray<Real>& coarser = coarserSolution ? *coarserSolution : own;
    const int threads = std::max(1, tree.threadCount);
    std::vector<std::unique_ptr<EvaluationTables<Degree>>> tables(std::size_t(std::max(deepest, 0)) + 1);
    if (shallowest <= deepest)
        parallelForWithExceptions(threads, std::max(shallowest, 0), deepest + 1, [&](int, long long e) {
            // Tree depth e has 2^(e-1) cells per axis, so its functions are those of depth e - 1:
            // tree depth 5 uses function depth 4 with 16 cells. The array itself is indexed by
            // tree depth, and entries below the minimum depth stay null.
            auto t = std::make_unique<EvaluationTables<Degree>>();
            t->build(int(e) - 1, tree.dirichlet);
            tables[std::size_t(e)] = std::move(t);
        }, 1);
    tree.throwIfCancelled();

    // The values of all depths in one loop over the subtrees of a depth with enough nodes to share
    // out; the few shallower nodes follow, deepest first. A node's value depends only on its own
    // subtree, so it is the same however the subtrees are shared out.
    PerSlot<EvaluationKey<Degree>> keys = perThreadKeys<EvaluationKey<Degree>>(threads, deepest);
    auto centerValue = [&](int slot, OctNode* node) -> Real {
        // Only the presence of an entry counts here; its size comes in with the sums further down.
        // Leaves without an entry skip the neighbour search and the evaluation.
        const Real* weight = nodeWeights.find(node);
        if (!weight)
            return 0;
        // The key is scratch state that getNeighbors overwrites and getCenterValue then reads, so
        // it is held until the value is returned.
        const auto heldKey = keys.hold(slot);
        EvaluationKey<Degree>& key = *heldKey;
        key.getNeighbors(node);
        return getCenterValue<Degree>(tree, key, node, solution, coarser, *tables[std::size_t(node->depth())],
                                      isEvaluationInterior<Degree>(node->parent));
    };
    // Picks the first depth with at least 1024 nodes, or the deepest if none has. In a full octree
    // with 1, 8, 64, 512 and 4096 nodes at depths 0 to 4, the split is depth 4.
    int split = shallowest;
    while (split < deepest && nodes.end(split) - nodes.begin(split) < 1024)
        ++split;
    if (shallowest <= deepest) {
        // Each index fills a whole subtree, which can differ greatly in size, hence blocks as
        // small as one node and a cancel check before each subtree.
        parallelForWithExceptions(threads, nodes.begin(split), nodes.end(split), [&](int slot, long long i) {
            tree.throwIfCancelled();
            auto value = [&](OctNode* node) { return centerValue(slot, node); };
            fillNodeValues<Degree>(nodes[int(i)], values.get(), value);
        }, 1);
        auto value = [&](OctNode* node) { return centerValue(0, node); };
        // Goes upwards because nodeValue reads the children's entries one depth below. Storing by
        // table position while nodeValue reads by nodeIndex relies on the two being the same
        // number. Slot 0 is free again, since the parallel loop has ended.
        for (int e = split - 1; e >= shallowest; --e)
            for (int i = nodes.begin(e); i < nodes.end(e); ++i)
                values[std::size_t(i)] = nodeValue(nodes[i], values.get(), value);
    }

    // The weighted sums over fixed blocks of each depth's nodes, added in block order and then
    // depth by depth from the deepest: the same for every thread count.
    struct Sums {
        Real weighted = 0, weights = 0;
        Sums& operator+=(const Sums& o)
        {
            weighted += o.weighted;
            weights += o.weights;
            return *this;
        }
    };
    // Changing this size regroups the additions and may change the last digits of the iso value;
    // the thread count does not affect it.
    constexpr int Block = 4096;
    // Running block counts: the blocks of depth e are numbered from firstBlock[e] up to, but not
    // including, firstBlock[e + 1]. The last entry is the total.
    std::vector<long long> firstBlock(std::size_t(std::max(deepest, 0)) + 2, 0);
    // Rounds up, so a partly filled block still counts: 10000 nodes need 3 blocks.
    for (int e = std::max(shallowest, 0); e <= deepest; ++e)
        firstBlock[std::size_t(e) + 1] = firstBlock[std::size_t(e)] + (nodes.end(e) - nodes.begin(e) + Block - 1) / Block;
    std::vector<Sums> blockSums(std::size_t(firstBlock.back()));
    parallelForWithExceptions(threads, 0, firstBlock.back(), [&](int, long long b) {
        // Finds the depth that owns block b as the last one starting at or before it. With
        // firstBlock = {0, 0, 1, 4}, block 2 belongs to depth 2 and block 0 to depth 1; depths
        // without blocks are passed over.
        const int e = int(std::upper_bound(firstBlock.begin(), firstBlock.end(), b) - firstBlock.begin()) - 1;
        const long long from = nodes.begin(e) + (b - firstBlock[std::size_t(e)]) * Block;
        // The last block of a depth is cut at its end, so that a block never mixes nodes of two
        // depths.
        const long long to = std::min<long long>(nodes.end(e), from + Block);
        Sums part;
        for (long long i = from; i < to; ++i) {
            OctNode* node = nodes[int(i)];
            if (!node->hasFlag(OctNode::InCubeFlag))
                continue;
            const Real* weight = nodeWeights.find(node);
            // Zero and NaN weights are left out of both sums; a single NaN would otherwise turn
            // the whole mean into NaN.
            if (weight && *weight != 0 && !std::isnan(double(*weight))) {
                part.weighted += *weight * values[std::size_t(i)];
                part.weights += *weight;
            }
        }
        // Summed in a local and stored once, each block into its own element, so the threads need
        // no lock.
        blockSums[std::size_t(b)] = part;
    }, 1);
    Real weightedSum = 0, weightSum = 0;
    for (int e = deepest; e >= shallowest; --e) {
        Sums depth;
        for (long long b = firstBlock[std::size_t(e)]; b < firstBlock[std::size_t(e) + 1]; ++b)
            depth += blockSums[std::size_t(b)];
        weightedSum += depth.weighted;
        weightSum += depth.weights;
    }
    // With no usable weight this is 0 / 0, which gives NaN and is refused by the check below;
    // there is no separate test for an empty sum.
    const Real iso = weightedSum / weightSum;
    if (!std::isfinite(double(iso)))
        throw types::refusedInput(types::refusal(types::refusalKind::stageIsoValueNotFinite, {}));
    return iso;
}

namespace {

// Corner values of the solved function for the extraction, one evaluation key per thread.
template <int Degree, class Real>
class BSplineCornerSampler final : public CornerSampler<Real> {
public:
    // Keeps references only, so the tree, both coefficient arrays and the tables must outlive the
    // sampler.
    BSplineCornerSampler(const Octree<Real>& tree, const NodeArray<Real>& solution, const NodeArray<Real>& coarser,
                         const std::vector<std::unique_ptr<EvaluationTables<Degree>>>& tables)
        : tree_(tree), solution_(solution), coarser_(coarser), tables_(tables)
    {
    }

    // One thread's evaluation state for leaves of a single tree depth. gather must be called for a
    // leaf before value or valueAndGradient, which use the windows and the interior flag it left
    // behind; all eight corners can then share one neighbour search.
    class Thread final : public CornerSampler<Real>::Thread {
    public:
        // The depth's tables are dereferenced here, so they must have been built before a Thread
        // is made for that depth.
        Thread(const BSplineCornerSampler& s, int depth) : s_(s), tables_(*s.tables_[std::size_t(depth)])
        {
            key_.set(depth);
        }
        void gather(OctNode* leaf) override
        {
            key_.getNeighbors(leaf);
            interior_ = isEvaluationInterior<Degree>(leaf->parent);
        }
        Real value(OctNode* leaf, int corner) override
        {
            // The cast gives the null pointer the type Real*, as a bare nullptr would not let the
            // compiler deduce Real from this argument.
            return evaluateCorner<Degree>(s_.tree_, key_, leaf, corner, s_.solution_, s_.coarser_, tables_, interior_,
                                          static_cast<Real*>(nullptr));
        }
        Real valueAndGradient(OctNode* leaf, int corner, Real gradient[3]) override
        {
            return evaluateCorner<Degree>(s_.tree_, key_, leaf, corner, s_.solution_, s_.coarser_, tables_, interior_,
                                          gradient);
        }

    private:
        const BSplineCornerSampler& s_;
        const EvaluationTables<Degree>& tables_;
        EvaluationKey<Degree> key_;
        bool interior_ = false;
    };

    std::unique_ptr<typename CornerSampler<Real>::Thread> makeThread(int depth) const override
    {
        // The Thread refers back to this sampler and must not outlive it.
        return std::make_unique<Thread>(*this, depth);
    }

private:
    const Octree<Real>& tree_;
    const NodeArray<Real>& solution_;
    const NodeArray<Real>& coarser_;
    const std::vector<std::unique_ptr<EvaluationTables<Degree>>>& tables_;
};

} // namespace

// Prepares everything the corner evaluation reads, then hands the marching to the extractor, which
// reaches the function through the sampler alone.
template <int Degree, class Real, class Vertex>
void GetMCIsoSurface(const Octree<Real>& tree, const NodeValueArray<Real>* density, const NodeArray<Real>& solution,
                     Real isoValue, CoredMeshData<Vertex>& mesh, bool keepGradients, bool polygonOption,
                     const NodeArray<Real>* coarserSolution)
{
    if (Degree == 1 && keepGradients) {
        std::cerr << "[WARNING] First order B-Splines do not support non-linear interpolation" << std::endl;
        keepGradients = false;
    }
    const int deepest = tree.sNodes.levels() - 1;
    NodeArray<Real> own;
    if (!coarserSolution)
        own = AccumulateCoarserSolution<Degree>(tree, solution);
    const NodeArray<Real>& coarser = coarserSolution ? *coarserSolution : own;
    memoryUsage<Real>();
    std::vector<std::unique_ptr<EvaluationTables<Degree>>> tables(std::size_t(deepest) + 1);
    // Fills every depth from the minimum down to the deepest before the sampler is used. Entries
    // above the minimum depth stay null, so no Thread may be made for them.
    for (int d = std::max(tree.minDepth, 0); d <= deepest; ++d) {
        tables[std::size_t(d)] = std::make_unique<EvaluationTables<Degree>>();
        tables[std::size_t(d)]->build(d - 1, tree.dirichlet);
    }
    BSplineCornerSampler<Degree, Real> sampler(tree, solution, coarser, tables);
    IsoSurfaceExtractor<Real, Vertex>(tree, density, isoValue, mesh, keepGradients, polygonOption).extract(sampler);
    memoryUsage<Real>();
}

// The templates are defined in this source file, so other sources can link only to the
// combinations listed here. A new degree, scalar or vertex type needs its own entry.
#define QELTA_IMPLICIT_FUNCTION(D, Real)                                                                             \
    template Real getCenterValue<D, Real>(const Octree<Real>&, const EvaluationKey<D>&, const OctNode*,              \
                                          const NodeArray<Real>&, const NodeArray<Real>&,                            \
                                          const EvaluationTables<D>&, bool);                                         \
    template Real evaluateCorner<D, Real>(const Octree<Real>&, const EvaluationKey<D>&, const OctNode*, int,         \
                                          const NodeArray<Real>&, const NodeArray<Real>&,                            \
                                          const EvaluationTables<D>&, bool, Real*);                                  \
    template Real GetIsoValue<D, Real>(const Octree<Real>&, const NodeArray<Real>&, const NodeValueArray<Real>&,     \
                                       const NodeArray<Real>*);                                                      \
    template void GetMCIsoSurface<D, Real, PlyVertex<float>>(const Octree<Real>&, const NodeValueArray<Real>*,       \
                                                             const NodeArray<Real>&, Real,                           \
                                                             CoredMeshData<PlyVertex<float>>&, bool, bool,           \
                                                             const NodeArray<Real>*);                                \
    template void GetMCIsoSurface<D, Real, PlyValueVertex<float>>(const Octree<Real>&, const NodeValueArray<Real>*,  \
                                                                  const NodeArray<Real>&, Real,                      \
                                                                  CoredMeshData<PlyValueVertex<float>>&, bool, bool, \
                                                                  const NodeArray<Real>*);
QELTA_IMPLICIT_FUNCTION(1, float)
QELTA_IMPLICIT_FUNCTION(2, float)
QELTA_IMPLICIT_FUNCTION(3, float)
QELTA_IMPLICIT_FUNCTION(1, double)
QELTA_IMPLICIT_FUNCTION(2, double)
QELTA_IMPLICIT_FUNCTION(3, double)
#undef QELTA_IMPLICIT_FUNCTION

} // namespace qelta::algorithms::reconstruction
