#include "algorithms/reconstruction/implicitFunction.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/isoSurfaceExtraction.h"
#include "algorithms/reconstruction/upSampling.h"

namespace qelta::algorithms::reconstruction {

namespace {

template <int Degree>
using Window = typename EvaluationKey<Degree>::Window;

// Sum over the window positions lo[a] <= p < hi[a] that hold a node: weight(position, node) times
// the node's coefficient. Each weight is formed in double and rounded to Real before it multiplies
// the coefficient; the sum is in Real.
template <int Degree, class Real, class Weight>
Real windowSum(const Window<Degree>& w, const int lo[3], const int hi[3], const std::vector<Real>& coefficients,
               Weight weight)
{
    Real sum = 0;
    for (int i = lo[0]; i < hi[0]; ++i)
        for (int j = lo[1]; j < hi[1]; ++j)
            for (int l = lo[2]; l < hi[2]; ++l)
                if (const OctNode* m = w.n[i][j][l])
                    sum += Real(weight(i, j, l, m)) * coefficients[std::size_t(m->nodeIndex)];
    return sum;
}

} // namespace

template <int Degree, class Real>
Real getCenterValue(const Octree<Real>& tree, const EvaluationKey<Degree>& key, const OctNode* node,
                    const std::vector<Real>& solution, const std::vector<Real>& coarserSolution,
                    const EvaluationTables<Degree>& tables, bool interior)
{
    constexpr int S = Degree + 1;
    if (node->children)
        std::cerr << "[WARNING] getCenterValue assumes leaf node" << std::endl;
    const int d = node->depth();
    const int o[3] = {node->offset(0), node->offset(1), node->offset(2)};
    const int lo[3] = {0, 0, 0}, hi[3] = {S, S, S};
    Real value;
    if (interior)
        value = windowSum<Degree>(key.record(d), lo, hi, solution,
                                  [&](int i, int j, int l, const OctNode*) { return tables.centerValues[i][j][l]; });
    else
        value = windowSum<Degree>(key.record(d), lo, hi, solution, [&](int, int, int, const OctNode* m) {
            return FemDegree<Degree>::hasFunction(m) ? tables.centerSample(m->offset(0), o[0], false) *
                                                           tables.centerSample(m->offset(1), o[1], false) *
                                                           tables.centerSample(m->offset(2), o[2], false)
                                                     : 0.0;
        });
    if (d > tree.minDepth) {
        const int b = node->childNumber();
        if (interior)
            value += windowSum<Degree>(key.record(d - 1), lo, hi, coarserSolution, [&](int i, int j, int l, const OctNode*) {
                return tables.childCenterValues[b][i][j][l];
            });
        else
            value += windowSum<Degree>(key.record(d - 1), lo, hi, coarserSolution, [&](int, int, int, const OctNode* m) {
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
void cornerSums(const Window<Degree>& w, const int lo[3], const int hi[3], const std::vector<Real>& coefficients,
                bool gradients, Weights weights, Real& value, Real* gradient)
{
    for (int i = lo[0]; i < hi[0]; ++i)
        for (int j = lo[1]; j < hi[1]; ++j)
            for (int l = lo[2]; l < hi[2]; ++l)
                if (const OctNode* m = w.n[i][j][l]) {
                    double wt[4];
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
        du[a] = gradients ? lookup(f[a], k[a], true) : 0.0;
    }
    wt[0] = u[0] * u[1] * u[2];
    wt[1] = du[0] * u[1] * u[2];
    wt[2] = u[0] * du[1] * u[2];
    wt[3] = u[0] * u[1] * du[2];
}
} // namespace

template <int Degree, class Real>
Real evaluateCorner(const Octree<Real>& tree, const EvaluationKey<Degree>& key, const OctNode* node, int corner,
                    const std::vector<Real>& solution, const std::vector<Real>& coarserSolution,
                    const EvaluationTables<Degree>& tables, bool interior, Real* gradient)
{
    constexpr int S = Degree + 1;
    const bool gradients = gradient != nullptr;
    const int d = node->depth();
    const int c[3] = {corner & 1, (corner >> 1) & 1, corner >> 2};
    int k[3];
    for (int a = 0; a < 3; ++a)
        k[a] = node->offset(a) + c[a];
    Real value = 0;
    if (gradients)
        gradient[0] = gradient[1] = gradient[2] = 0;

    // The same-depth functions non-zero at the corner sit at window positions c .. c + Degree - 1.
    int lo[3], hi[3];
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
        const int bits[3] = {b & 1, (b >> 1) & 1, b >> 2};
        // The parent depth's functions whose support holds the corner.
        for (int a = 0; a < 3; ++a) {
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
                               productWeights(
                                   f, k, gradients,
                                   [&](int fa, int ka, bool dv) { return tables.childCornerSample(fa, ka, dv); }, wt);
                               return true;
                           },
                           value, gradient);
    }
    return value;
}

template <int Degree, class Real>
Real GetIsoValue(const Octree<Real>& tree, const std::vector<Real>& solution, const NodeValueArray<Real>& nodeWeights)
{
    const SortedNodeTable& nodes = tree.sNodes;
    const int deepest = nodes.levels() - 1;
    // Every entry a later depth reads is written first (out-of-cube nodes get 0), so the array
    // needs no zeroing pass of its own: its pages are first touched by the loop's threads.
    const std::unique_ptr<Real[]> values(new Real[std::size_t(nodes.size())]);
    const std::vector<Real> coarser = AccumulateCoarserSolution<Degree>(tree, solution);
    const int threads = std::max(1, tree.threadCount);
    Real weightedSum = 0, weightSum = 0;
    auto tables = std::make_unique<EvaluationTables<Degree>>();
    for (int e = deepest; e >= tree.minDepth; --e) {
        tree.throwIfCancelled();
        tables->build(e - 1, tree.dirichlet);
        std::vector<EvaluationKey<Degree>> keys = perThreadKeys<EvaluationKey<Degree>>(threads, e);
        // Sums over fixed blocks of nodes, added in block order: the same for every thread count.
        struct Sums {
            Real weighted = 0, weights = 0;
            Sums& operator+=(const Sums& o)
            {
                weighted += o.weighted;
                weights += o.weights;
                return *this;
            }
        };
        const Sums sums = parallelSum<Sums>(threads, nodes.begin(e), nodes.end(e), 4096, [&](int slot, long long from, long long to) {
            Sums part;
            EvaluationKey<Degree>& key = keys[std::size_t(slot)];
            for (long long i = from; i < to; ++i) {
                if ((i & 4095) == 0)
                    tree.throwIfCancelled();
                OctNode* node = nodes[int(i)];
                if (!node->hasFlag(OctNode::InCubeFlag)) {
                    values[std::size_t(i)] = 0;
                    continue;
                }
                const Real* weight = nodeWeights.find(node);
                Real v = 0;
                if (node->children) {
                    for (int c = 0; c < 8; ++c)
                        v += Real(0.125) * values[std::size_t(node->children[c].nodeIndex)];
                } else if (weight) {
                    key.getNeighbors(node);
                    v = getCenterValue<Degree>(tree, key, node, solution, coarser, *tables,
                                               isEvaluationInterior<Degree>(node->parent));
                }
                values[std::size_t(i)] = v;
                if (weight && *weight != 0 && !std::isnan(double(*weight))) {
                    part.weighted += *weight * v;
                    part.weights += *weight;
                }
            }
            return part;
        });
        weightedSum += sums.weighted;
        weightSum += sums.weights;
    }
    const Real iso = weightedSum / weightSum;
    if (!std::isfinite(double(iso)))
        throw std::runtime_error("poisson reconstruction failed: the iso value is not finite");
    return iso;
}

namespace {

// Corner values of the solved function for the extraction, one evaluation key per thread.
template <int Degree, class Real>
class BSplineCornerSampler final : public CornerSampler<Real> {
public:
    BSplineCornerSampler(const Octree<Real>& tree, const std::vector<Real>& solution, const std::vector<Real>& coarser,
                         const std::vector<std::unique_ptr<EvaluationTables<Degree>>>& tables)
        : tree_(tree), solution_(solution), coarser_(coarser), tables_(tables)
    {
    }

    class Thread final : public CornerSampler<Real>::Thread {
    public:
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
        return std::make_unique<Thread>(*this, depth);
    }

private:
    const Octree<Real>& tree_;
    const std::vector<Real>& solution_;
    const std::vector<Real>& coarser_;
    const std::vector<std::unique_ptr<EvaluationTables<Degree>>>& tables_;
};

} // namespace

template <int Degree, class Real, class Vertex>
void GetMCIsoSurface(const Octree<Real>& tree, const NodeValueArray<Real>* density, const std::vector<Real>& solution,
                     Real isoValue, CoredMeshData<Vertex>& mesh, bool keepGradients, bool polygonOption)
{
    if (Degree == 1 && keepGradients) {
        std::cerr << "[WARNING] First order B-Splines do not support non-linear interpolation" << std::endl;
        keepGradients = false;
    }
    const int deepest = tree.sNodes.levels() - 1;
    const std::vector<Real> coarser = AccumulateCoarserSolution<Degree>(tree, solution);
    memoryUsage<Real>();
    std::vector<std::unique_ptr<EvaluationTables<Degree>>> tables(std::size_t(deepest) + 1);
    for (int d = std::max(tree.minDepth, 0); d <= deepest; ++d) {
        tables[std::size_t(d)] = std::make_unique<EvaluationTables<Degree>>();
        tables[std::size_t(d)]->build(d - 1, tree.dirichlet);
    }
    BSplineCornerSampler<Degree, Real> sampler(tree, solution, coarser, tables);
    IsoSurfaceExtractor<Real, Vertex>(tree, density, isoValue, mesh, keepGradients, polygonOption).extract(sampler);
    memoryUsage<Real>();
}

#define QELTA_IMPLICIT_FUNCTION(D, Real)                                                                          \
    template Real getCenterValue<D, Real>(const Octree<Real>&, const EvaluationKey<D>&, const OctNode*,          \
                                          const std::vector<Real>&, const std::vector<Real>&,                    \
                                          const EvaluationTables<D>&, bool);                                     \
    template Real evaluateCorner<D, Real>(const Octree<Real>&, const EvaluationKey<D>&, const OctNode*, int,     \
                                          const std::vector<Real>&, const std::vector<Real>&,                    \
                                          const EvaluationTables<D>&, bool, Real*);                              \
    template Real GetIsoValue<D, Real>(const Octree<Real>&, const std::vector<Real>&, const NodeValueArray<Real>&); \
    template void GetMCIsoSurface<D, Real, PlyVertex<float>>(const Octree<Real>&, const NodeValueArray<Real>*,  \
                                                             const std::vector<Real>&, Real,                    \
                                                             CoredMeshData<PlyVertex<float>>&, bool, bool);     \
    template void GetMCIsoSurface<D, Real, PlyValueVertex<float>>(const Octree<Real>&, const NodeValueArray<Real>*, \
                                                                  const std::vector<Real>&, Real,               \
                                                                  CoredMeshData<PlyValueVertex<float>>&, bool, bool);
QELTA_IMPLICIT_FUNCTION(1, float)
QELTA_IMPLICIT_FUNCTION(2, float)
QELTA_IMPLICIT_FUNCTION(3, float)
QELTA_IMPLICIT_FUNCTION(1, double)
QELTA_IMPLICIT_FUNCTION(2, double)
QELTA_IMPLICIT_FUNCTION(3, double)
#undef QELTA_IMPLICIT_FUNCTION

} // namespace qelta::algorithms::reconstruction
