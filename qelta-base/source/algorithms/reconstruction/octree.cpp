#include "algorithms/reconstruction/octree.h"

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/octreeConstruction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <limits>
#include <stdexcept>
#include <string>

namespace qelta::algorithms::reconstruction {

namespace {

// 1 / (1/64 + 36/64 + 1/64): the reciprocal of the sum of squares of the quadratic B-spline's values
// at the cell centre, so that a sample splats a density of about 1 into its cell.
constexpr double DensityNormalisation = 32.0 / 19.0;
// 1 / ln 4
constexpr double InverseLog4 = 0.7213475204444817;

// Quadratic B-spline weights of the three cells around a position t in [0, 1] of the middle cell.
inline void quadraticWeights(double t, double w[3])
{
    w[0] = (1 - t) * (1 - t) / 2;
    w[1] = ((t + 1) * (1 - t) + (2 - t) * t) / 2;
    w[2] = t * t / 2;
}

// Per-axis weights of p inside the cell of `node`.
template <class Real>
void cellWeights(const OctNode* node, const Point3D<Real>& p, double w[3][3])
{
    const int l = node->depth() - 1;
    const Real width = l >= 0 ? Real(1) / Real(1 << l) : Real(2);
    const Real inverse = l >= 0 ? Real(1 << l) : Real(0.5);
    for (int a = 0; a < 3; ++a) {
        const Real t = (p[a] - Real(node->offset(a)) * width) * inverse;
        quadraticWeights(double(t), w[a]);
    }
}

template <class Real>
Point3D<Real> transformPoint(const Matrix4<Real>& m, const float x[3])
{
    Point3D<Real> p;
    for (int r = 0; r < 3; ++r)
        p[r] = m[std::size_t(r)] * Real(x[0]) + m[std::size_t(4 + r)] * Real(x[1]) + m[std::size_t(8 + r)] * Real(x[2]) +
               m[std::size_t(12 + r)];
    return p;
}

template <class Real>
Matrix4<Real> multiply(const Matrix4<Real>& a, const Matrix4<Real>& b)
{
    Matrix4<Real> c{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            Real s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[std::size_t(4 * k + row)] * b[std::size_t(4 * col + k)];
            c[std::size_t(4 * col + row)] = s;
        }
    return c;
}

template <class Real>
bool inUnitCube(const Point3D<Real>& p)
{
    return p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1 && p[2] >= 0 && p[2] <= 1;
}

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A sample whose position or normal is not finite carries nothing; every pass skips it.
bool usable(const OrientedPoint<float>& s)
{
    return finite3(s.position) && finite3(s.normal);
}

// Reports v (percent) when it grew by more than one point since the last report.
void reportProgress(types::iProgress* progress, float v, float& last)
{
    if (progress && v > last + 1) {
        progress->progress(int(v + 0.5f));
        last = v;
    }
}

} // namespace

namespace {
// The depth `top` of a sample's normal splat from its estimated depth, and the fraction that goes
// there (the rest goes one depth up).
template <class Real>
void splatLevels(Real estimate, int coarsestDepth, int depth, int& top, Real& fraction)
{
    const Real sampleDepth = std::min(std::max(estimate, Real(coarsestDepth)), Real(depth));
    top = int(std::ceil(sampleDepth));
    fraction = Real(1) - (Real(top) - sampleDepth);
    if (top <= coarsestDepth) {
        top = coarsestDepth;
        fraction = 1;
    } else if (top > depth) {
        top = depth;
        fraction = 1;
    }
}
} // namespace

template <class Real>
Octree<Real>::~Octree()
{
    // Without the allocator the root's destructor frees the subtree; with it the nodes belong to
    // the allocator's blocks.
}

template <class Real>
OctNode* Octree<Real>::childToward(OctNode* node, const Point3D<Real>& p, bool create)
{
    if (!node->children) {
        if (!create)
            return nullptr;
        node->initChildren();
    }
    // The centre of the node's cell, exact in either precision: (o + 1/2) 2^-l.
    const int l = node->depth() - 1;
    const Real width = l >= 0 ? Real(1) / Real(1 << l) : Real(2);
    int c = 0;
    for (int a = 0; a < 3; ++a)
        if (p[a] > (Real(node->offset(a)) + Real(0.5)) * width)
            c |= 1 << a;
    return node->children + c;
}

template <class Real>
void Octree<Real>::splatDensity(NodeValueArray<Real>& densityWeights, OctNode* node, const Point3D<Real>& p,
                                NeighborKey3& key, Real weight)
{
    double w[3][3];
    cellWeights(node, p, w);
    NeighborKey3::Window& neighbors = key.getNeighborsCreate(node);
    const double scaled = double(weight) * DensityNormalisation;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (OctNode* n = neighbors.n[i][j][k])
                    densityWeights.obtain(n, Real(0)) += Real(scaled * w[0][i] * w[1][j] * w[2][k]);
}

template <class Real>
Real Octree<Real>::DensityAtPoint(const NodeValueArray<Real>& densityWeights, OctNode* node, const Point3D<Real>& p,
                                  NeighborKey3& key) const
{
    // Nodes a creating lookup would add, or that were added since the key cached a window, carry
    // no density, so the non-creating, reusing lookup gives the same sum.
    double w[3][3];
    cellWeights(node, p, w);
    NeighborKey3::Window& neighbors = key.getNeighbors(node);
    Real density = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (const OctNode* n = neighbors.n[i][j][k])
                    if (const Real* rho = densityWeights.find(n))
                        density += Real(double(*rho) * (w[2][k] * (w[0][i] * w[1][j])));
    return density;
}

template <class Real>
std::pair<Real, Real> Octree<Real>::EstimateSplatDepth(const NodeValueArray<Real>& densityWeights, OctNode* node,
                                                       const Point3D<Real>& p, NeighborKey3& key) const
{
    Real newDensity = DensityAtPoint(densityWeights, node, p, key);
    Real depth;
    if (newDensity >= 1) {
        depth = Real(double(std::log(newDensity)) * InverseLog4 + double(node->depth() - 1));
    } else {
        Real oldDensity = newDensity;
        while (newDensity < 1 && node->parent) {
            node = node->parent;
            oldDensity = newDensity;
            newDensity = DensityAtPoint(densityWeights, node, p, key);
        }
        depth = std::log(newDensity) / std::log(newDensity / oldDensity) + Real(node->depth() - 1);
    }
    // Densities that stay below 1 up to the root (ln 0), or that do not change between the last two
    // depths, give no depth: such a sample goes to the coarsest depth the caller allows.
    if (!std::isfinite(depth))
        depth = 0;
    return {depth, Real(std::pow(4.0, -double(depth)))};
}

template <class Real>
void Octree<Real>::splatNormal(OctNode* node, const Point3D<Real>& p, const Point3D<Real>& v,
                               NodeValueArray<Point3D<Real>>& normalField, NeighborKey3& key)
{
    double w[3][3];
    cellWeights(node, p, w);
    NeighborKey3::Window& neighbors = key.getNeighborsCreate(node);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (OctNode* n = neighbors.n[i][j][k])
                    normalField.obtain(n) += v * Real(w[0][i] * w[1][j] * w[2][k]);
}

template <class Real>
OctNode* Octree<Real>::nodeAtSplatDepth(const Point3D<Real>& p) const
{
    OctNode* node = spaceRoot;
    for (int l = 0; l < splatDepth; ++l) {
        node = childToward(node, p, false);
        if (!node)
            throw std::runtime_error("[ERROR] Octree::SplatPointData");
    }
    return node;
}

template <class Real>
Real Octree<Real>::SplatPointData(NodeValueArray<Real>& densityWeights, const Point3D<Real>& p,
                                  const Point3D<Real>& n, NodeValueArray<Point3D<Real>>& normalField,
                                  NeighborKey3& weightKey, NeighborKey3& normalKey, int coarsestDepth, int depth)
{
    const std::pair<Real, Real> estimate = EstimateSplatDepth(densityWeights, nodeAtSplatDepth(p), p, weightKey);
    return splatAtEstimatedDepth(estimate, p, n, normalField, normalKey, coarsestDepth, depth);
}

template <class Real>
Real Octree<Real>::splatAtEstimatedDepth(const std::pair<Real, Real>& estimate, const Point3D<Real>& p,
                                         const Point3D<Real>& n, NodeValueArray<Point3D<Real>>& normalField,
                                         NeighborKey3& normalKey, int coarsestDepth, int depth)
{
    OctNode* node = nodeAtSplatDepth(p);
    const Real weight = estimate.second;
    int top;
    Real fraction;
    splatLevels(estimate.first, coarsestDepth, depth, top, fraction);
    while (node->depth() - 1 > top)
        node = node->parent;
    while (node->depth() - 1 < top)
        node = childToward(node, p, true);

    splatNormal(node, p, n * (weight * Real(std::pow(8.0, top)) * fraction), normalField, normalKey);
    if (std::fabs(1 - fraction) > Real(1e-6))
        splatNormal(node->parent, p, n * (weight * Real(std::pow(8.0, top - 1)) * (1 - fraction)), normalField,
                    normalKey);
    return weight;
}

template <class Real>
bool Octree<Real>::SubtreeHasNormal(const OctNode* node, const NodeValueArray<Point3D<Real>>& normalField)
{
    const OctNode* end = octNodeNextBranch(node, node);
    for (const OctNode* n = node; n && n != end; n = octNodeNextNode(node, n))
        if (const Point3D<Real>* v = normalField.find(n))
            if ((*v)[0] != 0 || (*v)[1] != 0 || (*v)[2] != 0)
                return true;
    return false;
}

namespace {
// Post-order: clips below `node` and answers whether its subtree still carries a non-zero normal.
// Children are handled before their parent, so when a parent loses its children they are leaves
// already, holding the samples of their own unlinked subtrees.
template <class Real>
bool clipBelow(OctNode* node, int fullDepth, const NodeValueArray<Point3D<Real>>& normalField,
               NodeValueArray<ScreeningPoint<Real>>& screeningPoints)
{
    bool has = false;
    if (const Point3D<Real>* v = normalField.find(node))
        has = (*v)[0] != 0 || (*v)[1] != 0 || (*v)[2] != 0;
    if (!node->children)
        return has;
    bool childHas = false;
    for (int c = 0; c < 8; ++c)
        childHas = clipBelow(node->children + c, fullDepth, normalField, screeningPoints) || childHas;
    if (!childHas && node->depth() - 1 >= fullDepth) {
        if (ScreeningPoint<Real>* sp = screeningPoints.find(node))
            for (int c = 0; c < 8; ++c)
                if (ScreeningPoint<Real>* below = screeningPoints.find(node->children + c)) {
                    sp->sampleIndices.insert(sp->sampleIndices.end(), below->sampleIndices.begin(),
                                             below->sampleIndices.end());
                    std::vector<int>().swap(below->sampleIndices);
                }
        // With the allocator the nodes stay in its blocks until the next reset.
        if (!OctNode::useAllocator)
            delete[] node->children;
        node->children = nullptr;
    }
    return has || childHas;
}
} // namespace

template <class Real>
void Octree<Real>::clipTree(const NodeValueArray<Point3D<Real>>& normalField,
                            NodeValueArray<ScreeningPoint<Real>>& screeningPoints)
{
    // Nodes above the full depth keep their children: the subtrees of the full depth are clipped
    // in parallel when every node above it has children.
    if (fullDepth >= 0 && construction::splitAbove(root, fullDepth)) {
        const std::vector<OctNode*> tops = construction::subtreeTops(root, fullDepth + 1);
        const int threads = OctNode::useAllocator ? std::max(1, threadCount) : 1;
        parallelForWithExceptions(threads, 0, (long long)tops.size(), [&](int, long long i) {
            clipBelow(tops[std::size_t(i)], fullDepth, normalField, screeningPoints);
        }, 64);
    } else {
        clipBelow(&root, fullDepth, normalField, screeningPoints);
    }
    memoryUsage<Real>();
}

template <class Real>
void Octree<Real>::makeComplete()
{
    const int a = spaceRoot ? spaceRoot->maxDepth() : 0;
    if (a > 0)
        for (int c = 0; c < 8; ++c)
            root.children[c].setFullDepth(a - 1);
    memoryUsage<Real>();
}

template <class Real>
int Octree<Real>::SetTree(OrientedPointStream<float>& stream, const TreeParameters<Real>& params,
                          NodeValueArray<Real>& densityWeights, NodeValueArray<ScreeningPoint<Real>>& screeningPoints,
                          NodeValueArray<Point3D<Real>>& normalField, NodeValueArray<Real>& nodeWeights,
                          Matrix4<Real>& transform, types::iProgress* progress)
{
    const int depth = params.depth;
    // The deepest tree depth (depth + 1) must fit the keys' 19-bit offsets.
    if (depth < 0 || depth + 1 > OctNode::MaxTreeDepth)
        throw std::invalid_argument("reconstruction depth " + std::to_string(depth) + " is outside 0 .. " +
                                    std::to_string(OctNode::MaxTreeDepth - 1));
    if (!(params.scale > 0) || !std::isfinite(params.scale))
        throw std::invalid_argument("reconstruction scale must be a positive number");

    if (!root.children)
        root.initChildren();
    spaceRoot = root.children;

    const int splat = std::max(0, std::min(params.splatDepth, depth));
    dirichlet = params.dirichlet;
    constrainValues = params.screeningWeight > 0;

    // Normals transform with the inverse transpose of the linear part of the point transform.
    std::array<Real, 9> linear;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            linear[std::size_t(3 * r + c)] = transform[std::size_t(4 * c + r)];
    const std::array<Real, 9> inverse = matrix3Inverse(linear);
    std::array<Real, 9> normalMatrix;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            normalMatrix[std::size_t(3 * r + c)] = inverse[std::size_t(3 * c + r)];

    const int coarsest = std::max(0, std::min(params.coarsestDepth, depth));
    const int full = std::max(coarsest, std::min(params.fullDepth, depth));
    minDepth = coarsest + 1;
    fullDepth = full;
    splatDepth = splat;

    octNodeRefineToDepth(&root, full);

    // Bounding box pass.
    OrientedPoint<float> sample;
    Point3D<Real> low, high;
    std::int64_t total = 0;
    stream.reset();
    while (stream.nextPoint(sample)) {
        if (!usable(sample))
            continue;
        const Point3D<Real> p = transformPoint(transform, sample.position);
        for (int a = 0; a < 3; ++a) {
            if (total == 0 || p[a] < low[a])
                low[a] = p[a];
            if (total == 0 || p[a] > high[a])
                high[a] = p[a];
        }
        ++total;
    }
    if (total == 0)
        throw std::invalid_argument("reconstruction input has no valid sample");
    const Point3D<Real> extent = high - low;
    Real largest = extent[2] > extent[1] ? extent[2] : extent[1];
    if (extent[0] >= largest)
        largest = extent[0];
    cubeWidth = params.scale * largest;
    if (!(cubeWidth > 0) || !std::isfinite(cubeWidth))
        throw std::invalid_argument("reconstruction input has no extent: all samples lie on one point");
    for (int a = 0; a < 3; ++a)
        cubeCorner[a] = (low[a] + high[a]) / 2 - cubeWidth / 2;
    {
        Matrix4<Real> toCube = identityMatrix4<Real>();
        const Real s = Real(1) / cubeWidth;
        for (int a = 0; a < 3; ++a) {
            toCube[std::size_t(5 * a)] = s;
            toCube[std::size_t(12 + a)] = -cubeCorner[a] * s;
        }
        transform = multiply(toCube, transform);
    }
    const float inverseTotal = 1.f / float(total);

    // Both splat passes run on every thread only with the allocator's lanes; without the allocator
    // they keep the same order on the calling thread.
    const int threads = OctNode::useAllocator ? std::max(1, threadCount) : 1;
    construction::SampleBlocks blocks;
    blocks.depth = full >= 1 ? std::min(full - 1, construction::MaxBlockDepth) : -1;
    auto blockOf = [&](const Point3D<Real>& p) {
        OctNode* node = spaceRoot;
        for (int l = 0; l < blocks.depth; ++l)
            node = childToward(node, p, false);
        return blocks.blockOf(node);
    };
    PerSlot<NeighborKey3> buildKeys = perThreadKeys<NeighborKey3>(threads, depth + 1);
    std::vector<int> sampleBlock;

    // Density pass.
    float lastProgress = 0;
    double start = timeInSeconds();
    {
        struct DensitySample {
            Point3D<Real> p;
            Real weight;
        };
        platform::LargeVector<DensitySample> batch;
        batch.reserve(std::size_t(construction::BatchSize));
        construction::NodeScratch<Real> density;
        construction::CoarseSplats<Real> coarse;
        PerSlot<AllocatorLane> lanes(threads);
        std::int64_t count = 0;
        const Real weightDivisor = params.samplesPerNode > 0 ? params.samplesPerNode : Real(1);
        bool more = true;
        stream.reset();
        while (more) {
            batch.clear();
            while (batch.size() < std::size_t(construction::BatchSize) && (more = stream.nextPoint(sample))) {
                if (!usable(sample))
                    continue;
                ++count;
                const Point3D<Real> p = transformPoint(transform, sample.position);
                if (!inUnitCube(p))
                    continue;
                Real weight = 1;
                if (params.confidence) {
                    Point3D<Real> n;
                    for (int r = 0; r < 3; ++r)
                        n[r] = normalMatrix[std::size_t(3 * r)] * sample.normal[0] +
                               normalMatrix[std::size_t(3 * r + 1)] * sample.normal[1] +
                               normalMatrix[std::size_t(3 * r + 2)] * sample.normal[2];
                    weight = n.length();
                }
                batch.push_back({p, weight / weightDivisor});
            }
            throwIfCancelled();
            sampleBlock.resize(batch.size());
            parallelForWithExceptions(
                threads, 0, (long long)batch.size(),
                [&](int, long long i) { sampleBlock[std::size_t(i)] = blockOf(batch[std::size_t(i)].p); }, 4096);
            blocks.build(sampleBlock);
            coarse.reset(blocks.blockCount(), blocks.depth + 1);
            // Every depth 0 .. splat receives the sample's density.
            blocks.forEachSample(threads, lanes, buildKeys, depth + 1, [&](NeighborKey3& key, int block, int sample) {
                const DensitySample& s = batch[std::size_t(sample)];
                const double scaled = double(s.weight) * DensityNormalisation;
                OctNode* node = spaceRoot;
                for (int l = 0;; ++l) {
                    double w[3][3];
                    cellWeights(node, s.p, w);
                    construction::splatWindow(
                        key.getNeighborsCreate(node), l, blocks.depth, block, density, coarse,
                        [&](int i, int j, int k) { return Real(scaled * w[0][i] * w[1][j] * w[2][k]); });
                    if (l == splat)
                        break;
                    node = childToward(node, s.p, true);
                }
            });
            coarse.addInto(density);
            reportProgress(progress, 46.f * float(count) * inverseTotal, lastProgress);
        }
        density.moveInto(densityWeights, threads);
    }
    std::cout << "timer1 " << timeInSeconds() - start << std::endl;

    // Normal pass.
    start = timeInSeconds();
    Real weightSum = 0;
    int accepted = 0;
    samplesAtSplatDepth.assign(std::size_t(depth) + 1, 0);
    {
        // Per batch: the read-only work (transforms and the density lookups that choose each
        // sample's depth) in one parallel loop; then node creation and the normal splats by blocks;
        // then the screening samples and the weight sum on this thread in stream order. Nodes a
        // batch adds carry no density, so the lookups of later batches see the densities of the
        // density pass: the same weights as one sample after another.
        struct Pending {
            OrientedPoint<float> sample;
            std::int64_t streamIndex;
            Point3D<Real> p, n;
            Real length;
            std::pair<Real, Real> estimate; // depth and weight, or (unused, sample weight)
            Real weight;
            bool kept;
        };
        platform::LargeVector<Pending> batch;
        batch.reserve(std::size_t(construction::BatchSize));
        PerSlot<NeighborKey3> keys = perThreadKeys<NeighborKey3>(threads, depth + 1);
        construction::NodeScratch<Point3D<Real>> normals;
        construction::CoarseSplats<Point3D<Real>> coarse;
        PerSlot<AllocatorLane> lanes(threads);
        // A sample's screening walk takes the children that existed when it came, one sample after
        // another: those from before this pass, and those whose first need (the stream index of
        // the first sample whose splats took them) is not after it.
        const auto firstNew = std::int64_t(std::uint32_t(OctNode::nodeCount));
        auto createdHere = [firstNew](const OctNode* node) {
            return node->children && std::int64_t(node->children->nodeIndex) >= firstNew;
        };
        std::unique_ptr<construction::NodeScratch<std::int64_t>> firstNeed;
        std::unique_ptr<construction::NodeScratch<ScreeningPoint<Real>>> screening;
        struct CoarseScreening {
            OctNode* node = nullptr;
            Point3D<Real> position;
            Real weight = 0;
        };
        std::vector<CoarseScreening> coarseScreening;
        if (constrainValues) {
            firstNeed = std::make_unique<construction::NodeScratch<std::int64_t>>();
            screening = std::make_unique<construction::NodeScratch<ScreeningPoint<Real>>>();
        }
        std::int64_t streamIndex = -1;
        std::int64_t count = 0;
        bool more = true;
        stream.reset();
        while (more) {
            batch.clear();
            while (batch.size() < std::size_t(construction::BatchSize) && (more = stream.nextPoint(sample))) {
                ++streamIndex;
                if (usable(sample))
                    batch.push_back({sample, streamIndex, {}, {}, 0, {}, 0, false});
            }
            throwIfCancelled();
            sampleBlock.resize(batch.size());
            parallelForWithExceptions(
                threads, 0, (long long)batch.size(),
                [&](int slot, long long i) {
                    Pending& b = batch[std::size_t(i)];
                    sampleBlock[std::size_t(i)] = -1;
                    b.p = transformPoint(transform, b.sample.position);
                    for (int r = 0; r < 3; ++r)
                        b.n[r] = -(normalMatrix[std::size_t(3 * r)] * b.sample.normal[0] +
                                   normalMatrix[std::size_t(3 * r + 1)] * b.sample.normal[1] +
                                   normalMatrix[std::size_t(3 * r + 2)] * b.sample.normal[2]);
                    b.length = b.n.length();
                    b.kept = inUnitCube(b.p) && std::isfinite(b.length) && b.length > Real(1e-6);
                    if (!b.kept)
                        return;
                    if (!params.confidence)
                        b.n = b.n * (Real(1) / b.length);
                    const auto heldKey = keys.hold(slot);
                    NeighborKey3& key = *heldKey;
                    if (params.samplesPerNode > 0) {
                        b.estimate = EstimateSplatDepth(densityWeights, nodeAtSplatDepth(b.p), b.p, key);
                    } else {
                        OctNode* node = spaceRoot;
                        for (int l = 0; l < splat && node; ++l)
                            node = childToward(node, b.p, false);
                        b.estimate.second = 1;
                        if (splat > 0 && node) {
                            const Real density = DensityAtPoint(densityWeights, node, b.p, key);
                            b.estimate.second = density > 0 ? Real(1) / density : Real(1);
                        }
                    }
                    sampleBlock[std::size_t(i)] = blockOf(b.p);
                },
                256);
            blocks.build(sampleBlock);
            coarse.reset(blocks.blockCount(), blocks.depth + 1);

            // The screening walks, each block's once its own and its neighbours' splats are done
            // (they decide which children a walk takes): below the block depth a walk stays in its
            // own block, above it each block sums for its ancestors, added afterwards in block order.
            const int coarseLevels = blocks.depth + 1;
            if (constrainValues)
                coarseScreening.assign(std::size_t(blocks.blockCount()) * std::size_t(coarseLevels), {});
            auto screeningWalks = [&](int block) {
                for (int at = blocks.blockBegin[std::size_t(block)]; at < blocks.blockBegin[std::size_t(block) + 1];
                     ++at) {
                    const Pending& b = batch[std::size_t(blocks.order[std::size_t(at)])];
                    const Real s = params.normalWeights ? b.length : Real(1);
                    OctNode* node = spaceRoot;
                    for (int l = 0;; ++l) {
                        OctNode* next = nullptr;
                        if (node->children) {
                            const std::int64_t* when = createdHere(node) ? firstNeed->find(node) : nullptr;
                            if (!createdHere(node) || (when && *when <= b.streamIndex))
                                next = childToward(node, b.p, false);
                        }
                        if (l < coarseLevels && next) {
                            CoarseScreening& sum = coarseScreening[std::size_t(block * coarseLevels + l)];
                            sum.node = node;
                            sum.position += b.p * s;
                            sum.weight += s;
                        } else {
                            ScreeningPoint<Real>& sp = screening->at(node);
                            sp.position += b.p * s;
                            sp.weight += s;
                            if (!next)
                                sp.sampleIndices.push_back(int(b.streamIndex));
                        }
                        if (!next)
                            break;
                        node = next;
                    }
                }
            };
            auto splat = [&](NeighborKey3& key, int block, int sample) {
                Pending& b = batch[std::size_t(sample)];
                auto need = [&](const OctNode* q) {
                    if (firstNeed && (!q->children || createdHere(q)))
                        firstNeed->lowerTo(q, b.streamIndex);
                };
                auto descend = [&](OctNode* node) {
                    need(node);
                    return childToward(node, b.p, true);
                };
                auto splatAt = [&](OctNode* node, const Point3D<Real>& v) {
                    double w[3][3];
                    cellWeights(node, b.p, w);
                    construction::splatWindow(
                        construction::windowCreating(key, node, need), node->depth() - 1, blocks.depth, block,
                        normals, coarse, [&](int i, int j, int k) { return v * Real(w[0][i] * w[1][j] * w[2][k]); });
                };
                if (params.samplesPerNode > 0) {
                    int top;
                    Real fraction;
                    splatLevels(b.estimate.first, coarsest, depth, top, fraction);
                    const Real weight = b.estimate.second;
                    OctNode* node = nodeAtSplatDepth(b.p);
                    while (node->depth() - 1 > top)
                        node = node->parent;
                    while (node->depth() - 1 < top)
                        node = descend(node);
                    splatAt(node, b.n * (weight * Real(std::pow(8.0, top)) * fraction));
                    if (std::fabs(1 - fraction) > Real(1e-6))
                        splatAt(node->parent, b.n * (weight * Real(std::pow(8.0, top - 1)) * (1 - fraction)));
                    b.weight = weight;
                } else {
                    b.weight = b.estimate.second;
                    OctNode* node = spaceRoot;
                    for (int l = 0; l < depth; ++l)
                        node = descend(node);
                    splatAt(node, b.n * b.weight);
                }
            };
            if (constrainValues)
                blocks.forEachSampleThen(threads, lanes, buildKeys, depth + 1, splat, screeningWalks);
            else
                blocks.forEachSample(threads, lanes, buildKeys, depth + 1, splat);
            coarse.addInto(normals);
            if (constrainValues)
                for (const CoarseScreening& sum : coarseScreening)
                    if (sum.node) {
                        ScreeningPoint<Real>& sp = screening->at(sum.node);
                        sp.position += sum.position;
                        sp.weight += sum.weight;
                    }
            for (const Pending& b : batch) {
                ++count;
                if (!b.kept)
                    continue;
                weightSum += b.weight;
                ++accepted;
                int top = depth;
                if (params.samplesPerNode > 0) {
                    Real fraction;
                    splatLevels(b.estimate.first, coarsest, depth, top, fraction);
                }
                ++samplesAtSplatDepth[std::size_t(std::clamp(top, 0, depth))];
            }
            reportProgress(progress, 46.f + 34.f * float(count) * inverseTotal, lastProgress);
        }
        normals.moveInto(normalField, threads);
        if (screening)
            screening->moveInto(screeningPoints, threads);
    }
    std::cout << "timer2 " << timeInSeconds() - start << std::endl;
    if (accepted == 0)
        throw std::invalid_argument("reconstruction input has no valid sample: every normal is zero or "
                                    "not finite");
    const Real screening = weightSum * params.screeningWeight / Real(accepted);
    memoryUsage<Real>();
    start = timeInSeconds();

    // The three per-node steps, each of which reads and writes only the node's own values: the
    // screening samples' mean and weight; the Neumann boundary (no flux through the faces of the
    // unit cube); the node weight from the normal's length. Subtrees below a depth at which every
    // node exists run in parallel, and each is clipped (clipping unlinks nothing above the full
    // depth, which lies at or below the subtrees' tops) and measured right after its steps, so
    // the whole pass ends in one join.
    const std::vector<OctNode*> tops =
        construction::subtreeTops(root, std::max(1, std::min(full + 1, construction::MaxBlockDepth)));
    const bool clipSubtrees = !params.complete && construction::splitAbove(root, full);
    construction::NodeScratch<Real> weights;
    auto perNode = [&](OctNode* node) {
        if (constrainValues)
            if (ScreeningPoint<Real>* sp = screeningPoints.find(node)) {
                sp->position = sp->position * (Real(1) / sp->weight);
                const int e = (node->depth() - 1) * params.depthExponent - depth * (params.depthExponent - 1);
                sp->weight = e < 0 ? sp->weight / Real(std::pow(2.0, -e)) : sp->weight * Real(std::pow(2.0, e));
                sp->weight *= screening;
            }
        Point3D<Real>* v = normalField.find(node);
        if (!v)
            return;
        if (!dirichlet && node->depth() >= 1) {
            const int last = (1 << (node->depth() - 1)) - 1;
            for (int a = 0; a < 3; ++a)
                if (node->offset(a) == 0 || node->offset(a) == last)
                    (*v)[a] = 0;
        }
        const Real l = v->length();
        if (l > 0 || l < 0) // NaN counts as 0
            weights.at(node) = l;
    };
    const int topDepth = tops.front()->depth();
    for (OctNode* node = &root; node;) {
        perNode(node);
        node = (node->depth() < topDepth - 1 && node->children) ? node->children : octNodeNextBranch(&root, node);
    }
    std::vector<int> subtreeDepth(tops.size(), 0);
    parallelForWithExceptions(
        threads, 0, (long long)tops.size(),
        [&](int, long long i) {
            OctNode* top = tops[std::size_t(i)];
            for (OctNode* node = top; node; node = octNodeNextNode(top, node))
                perNode(node);
            if (clipSubtrees) {
                clipBelow(top, full, normalField, screeningPoints);
                subtreeDepth[std::size_t(i)] = top->depth() + top->maxDepth();
            }
        },
        1);
    weights.moveInto(nodeWeights, threads);

    memoryUsage<Real>();
    if (clipSubtrees) {
        maxDepth = *std::max_element(subtreeDepth.begin(), subtreeDepth.end());
    } else {
        if (params.complete)
            makeComplete();
        else
            clipTree(normalField, screeningPoints);
        using construction::MaxDepth;
        maxDepth = parallelSum<MaxDepth>(threads, 0, (long long)tops.size(), 1, [&](int, long long from, long long to) {
                       MaxDepth m;
                       for (long long i = from; i < to; ++i)
                           m += MaxDepth{tops[std::size_t(i)]->depth() + tops[std::size_t(i)]->maxDepth()};
                       return m;
                   }).value;
    }
    std::cout << "timer3 " << timeInSeconds() - start << std::endl;
    return accepted;
}

template <class Real>
template <int Degree>
void Octree<Real>::FinalizeTree(platform::LargeVector<int>& map)
{
    constexpr int W = 2 * Degree + 1;
    finalizedDegree = Degree;
    const int deepest = root.maxDepth();
    // Completing a window creates children within one cell (two for degree 3) of each ancestor, so
    // blocks of SetTree's cell size (twice it for degree 3) work in parallel here too, in the order
    // of a BlockGraph, while every node above the full depth has children (windows there create
    // nothing). A block's depth waits only for its neighbours' deeper depths. The blocks are one
    // depth coarser still: most hold no deep node, and eight times fewer tasks cost less in
    // scheduling than they lose in parallelism.
    const int threads = OctNode::useAllocator ? std::max(1, threadCount) : 1;
    const int blockDepth = std::min(fullDepth - (Degree == 3 ? 2 : 1), construction::MaxBlockDepth);
    if (threads > 1 && blockDepth >= 0 && construction::splitAbove(root, fullDepth)) {
        std::vector<OctNode*> phases[8];
        for (OctNode* node = &root; node;) {
            if (node->depth() == blockDepth)
                phases[construction::cellPhase(node->offset(0), node->offset(1), node->offset(2))].push_back(node);
            node = (node->depth() < blockDepth && node->children) ? node->children : octNodeNextBranch(&root, node);
        }
        const int side = 1 << blockDepth;
        std::vector<OctNode*> tops;
        std::vector<int> cells;
        for (const std::vector<OctNode*>& phase : phases)
            for (OctNode* top : phase) {
                tops.push_back(top);
                cells.push_back(top->offset(0) + side * (top->offset(1) + side * top->offset(2)));
            }
        construction::BlockGraph graph(side, cells);
        PerSlot<NeighborKey<W>> keys = perThreadKeys<NeighborKey<W>>(threads, deepest - 1);
        PerSlot<AllocatorLane> lanes(threads);
        // Round r completes the windows of the parents of depth deepest - 1 - r.
        const int rounds = std::max(0, deepest - 1 - (fullDepth + 2) + 1);
        graph.run(threads, rounds, lanes, [&](int slot, int round, int b) {
            throwIfCancelled();
            const int d = deepest - 1 - round;
            const auto heldKey = keys.hold(slot);
            NeighborKey<W>& key = *heldKey;
            OctNode* top = tops[std::size_t(b)];
            for (OctNode* node = top; node;) {
                if (node->depth() == d && node->children)
                    key.getNeighborsCreate(node);
                node = (node->depth() < d && node->children) ? node->children : octNodeNextBranch(top, node);
            }
        });
    } else {
        NeighborKey<W> key;
        key.set(deepest - 1);
        // Deepest parents first: creating a depth-d window only adds nodes of depth d, whose parents
        // are shallower, so the parents handled later still see every node they need.
        for (int d = deepest - 1; d >= 0; --d) {
            throwIfCancelled();
            OctNode* node = &root;
            while (node) {
                if (node->depth() == d && node->children)
                    key.getNeighborsCreate(node);
                node = (node->depth() < d && node->children) ? node->children : octNodeNextBranch(&root, node);
            }
        }
    }
    // The flags are set as the table places each node.
    const bool dirichletBoundary = dirichlet;
    nodeTableSet(sNodes, root, &map, std::max(1, threadCount), [dirichletBoundary](OctNode* node) {
        node->flags = 0;
        if (octNodeInCube(node))
            node->flags |= OctNode::InCubeFlag;
        if (octNodeIsFemNode(node, dirichletBoundary))
            node->flags |= OctNode::FemFlag;
    });
    maxDepth = sNodes.levels() - 1;
}

template class Octree<float>;
template class Octree<double>;
template void Octree<float>::FinalizeTree<1>(platform::LargeVector<int>&);
template void Octree<float>::FinalizeTree<2>(platform::LargeVector<int>&);
template void Octree<float>::FinalizeTree<3>(platform::LargeVector<int>&);
template void Octree<double>::FinalizeTree<1>(platform::LargeVector<int>&);
template void Octree<double>::FinalizeTree<2>(platform::LargeVector<int>&);
template void Octree<double>::FinalizeTree<3>(platform::LargeVector<int>&);

} // namespace qelta::algorithms::reconstruction
