#include "algorithms/reconstruction/octree.h"

#include "algorithms/parallelFor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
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

constexpr int CancelCheckInterval = 4096;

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
    const Real sampleDepth = std::min(std::max(estimate.first, Real(coarsestDepth)), Real(depth));
    int top = int(std::ceil(sampleDepth));
    Real fraction = Real(1) - (Real(top) - sampleDepth);
    if (top <= coarsestDepth) {
        top = coarsestDepth;
        fraction = 1;
    } else if (top > depth) {
        top = depth;
        fraction = 1;
    }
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
    clipBelow(&root, fullDepth, normalField, screeningPoints);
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

    NeighborKey3 weightKey, normalKey;
    weightKey.set(depth + 1);
    normalKey.set(depth + 1);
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

    // Density pass.
    float lastProgress = 0;
    double start = timeInSeconds();
    {
        std::int64_t count = 0;
        const Real weightDivisor = params.samplesPerNode > 0 ? params.samplesPerNode : Real(1);
        stream.reset();
        while (stream.nextPoint(sample)) {
            if (!usable(sample))
                continue;
            if ((count & (CancelCheckInterval - 1)) == 0)
                throwIfCancelled();
            const Point3D<Real> p = transformPoint(transform, sample.position);
            if (inUnitCube(p)) {
                Real weight = 1;
                if (params.confidence) {
                    Point3D<Real> n;
                    for (int r = 0; r < 3; ++r)
                        n[r] = normalMatrix[std::size_t(3 * r)] * sample.normal[0] +
                               normalMatrix[std::size_t(3 * r + 1)] * sample.normal[1] +
                               normalMatrix[std::size_t(3 * r + 2)] * sample.normal[2];
                    weight = n.length();
                }
                weight /= weightDivisor;
                OctNode* node = spaceRoot;
                for (int l = 0; l < splat; ++l) {
                    splatDensity(densityWeights, node, p, weightKey, weight);
                    node = childToward(node, p, true);
                }
                splatDensity(densityWeights, node, p, weightKey, weight);
            }
            ++count;
            reportProgress(progress, 46.f * float(count) * inverseTotal, lastProgress);
        }
    }
    std::cout << "timer1 " << timeInSeconds() - start << std::endl;

    // Normal pass.
    start = timeInSeconds();
    Real weightSum = 0;
    int accepted = 0;
    {
        // The stream in batches: the read-only work of a batch (transforms and the density
        // lookups that choose each sample's depth) in a parallel loop, then node creation and the
        // splats on this thread in stream order. Nodes a batch adds carry no density, so the
        // lookups of later batches see the densities of the density pass: the same weights as one
        // sample after another.
        struct Pending {
            OrientedPoint<float> sample;
            std::int64_t streamIndex;
            Point3D<Real> p, n;
            Real length;
            std::pair<Real, Real> estimate; // depth and weight, or (unused, sample weight)
            bool kept;
        };
        constexpr int BatchSize = 1 << 15;
        std::vector<Pending> batch;
        batch.reserve(BatchSize);
        const int threads = std::max(1, threadCount);
        std::vector<NeighborKey3> keys(static_cast<std::size_t>(threads));
        for (NeighborKey3& k : keys)
            k.set(depth + 1);
        std::int64_t streamIndex = -1;
        std::int64_t count = 0;
        bool more = true;
        stream.reset();
        while (more) {
            batch.clear();
            while (batch.size() < std::size_t(BatchSize) && (more = stream.nextPoint(sample))) {
                ++streamIndex;
                if (usable(sample))
                    batch.push_back({sample, streamIndex, {}, {}, 0, {}, false});
            }
            throwIfCancelled();
            parallelForWithExceptions(
                threads, 0, (long long)batch.size(),
                [&](int slot, long long i) {
                    Pending& b = batch[std::size_t(i)];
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
                    NeighborKey3& key = keys[std::size_t(slot)];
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
                },
                256);

            for (const Pending& b : batch) {
                ++count;
                if (!b.kept)
                    continue;
                const Point3D<Real>& p = b.p;
                Real sampleWeight;
                if (params.samplesPerNode > 0) {
                    sampleWeight = splatAtEstimatedDepth(b.estimate, p, b.n, normalField, normalKey, coarsest, depth);
                } else {
                    sampleWeight = b.estimate.second;
                    OctNode* node = spaceRoot;
                    for (int l = 0; l < depth; ++l)
                        node = childToward(node, p, true);
                    splatNormal(node, p, b.n * sampleWeight, normalField, normalKey);
                }
                weightSum += sampleWeight;

                if (constrainValues) {
                    const Real s = params.normalWeights ? b.length : Real(1);
                    OctNode* node = spaceRoot;
                    while (true) {
                        ScreeningPoint<Real>& sp = screeningPoints.obtain(node);
                        sp.position += p * s;
                        sp.weight += s;
                        OctNode* next = childToward(node, p, false);
                        if (!next) {
                            sp.sampleIndices.push_back(int(b.streamIndex));
                            break;
                        }
                        node = next;
                    }
                }
                ++accepted;
            }
            reportProgress(progress, 46.f + 34.f * float(count) * inverseTotal, lastProgress);
        }
    }
    std::cout << "timer2 " << timeInSeconds() - start << std::endl;
    if (accepted == 0)
        throw std::invalid_argument("reconstruction input has no valid sample: every normal is zero or "
                                    "not finite");
    const Real screening = weightSum * params.screeningWeight / Real(accepted);
    memoryUsage<Real>();
    start = timeInSeconds();

    // One walk over the tree for the three per-node steps, each of which reads and writes only the
    // node's own values: the screening samples' mean and weight; the Neumann boundary (no flux
    // through the faces of the unit cube); the node weight from the normal's length.
    for (OctNode* node = &root; node; node = octNodeNextNode(&root, node)) {
        if (constrainValues)
            if (ScreeningPoint<Real>* sp = screeningPoints.find(node)) {
                sp->position = sp->position * (Real(1) / sp->weight);
                const int e = (node->depth() - 1) * params.depthExponent - depth * (params.depthExponent - 1);
                sp->weight = e < 0 ? sp->weight / Real(std::pow(2.0, -e)) : sp->weight * Real(std::pow(2.0, e));
                sp->weight *= screening;
            }
        Point3D<Real>* v = normalField.find(node);
        if (!v)
            continue;
        if (!dirichlet && node->depth() >= 1) {
            const int last = (1 << (node->depth() - 1)) - 1;
            for (int a = 0; a < 3; ++a)
                if (node->offset(a) == 0 || node->offset(a) == last)
                    (*v)[a] = 0;
        }
        const Real l = v->length();
        if (l > 0 || l < 0) // NaN counts as 0
            nodeWeights.obtain(node) = l;
    }

    memoryUsage<Real>();
    if (params.complete)
        makeComplete();
    else
        clipTree(normalField, screeningPoints);
    maxDepth = root.maxDepth();
    std::cout << "timer3 " << timeInSeconds() - start << std::endl;
    return accepted;
}

template <class Real>
template <int Degree>
void Octree<Real>::FinalizeTree(std::vector<int>& map)
{
    constexpr int W = 2 * Degree + 1;
    finalizedDegree = Degree;
    const int deepest = root.maxDepth();
    {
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
    nodeTableSet(sNodes, root, &map);
    maxDepth = sNodes.levels() - 1;
    const long long count = static_cast<long long>(sNodes.treeNodes.size());
    parallelForWithExceptions(
        std::max(1, threadCount), 0, count,
        [&](int, long long i) {
            OctNode* node = sNodes.treeNodes[std::size_t(i)];
            node->flags = 0;
            if (octNodeInCube(node))
                node->flags |= OctNode::InCubeFlag;
            if (octNodeIsFemNode(node, dirichlet))
                node->flags |= OctNode::FemFlag;
        },
        65536);
}

template class Octree<float>;
template class Octree<double>;
template void Octree<float>::FinalizeTree<1>(std::vector<int>&);
template void Octree<float>::FinalizeTree<2>(std::vector<int>&);
template void Octree<float>::FinalizeTree<3>(std::vector<int>&);
template void Octree<double>::FinalizeTree<1>(std::vector<int>&);
template void Octree<double>::FinalizeTree<2>(std::vector<int>&);
template void Octree<double>::FinalizeTree<3>(std::vector<int>&);

} // namespace qelta::algorithms::reconstruction
