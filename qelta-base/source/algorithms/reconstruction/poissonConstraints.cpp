#include "algorithms/reconstruction/poissonConstraints.h"

#include <algorithm>
#include <array>

#include "algorithms/reconstruction/bsplineIntegrals.h"
#include "algorithms/reconstruction/femNodes.h"

namespace qelta::algorithms::reconstruction {

namespace {

using Vec3 = std::array<double, 3>;

// Windows of the three parts of the right-hand side, as relative offsets per axis, the part of a
// parent window that overlaps a child with bit 0 or 1, and the interior margins (lo, hi) of each
// part: an interior node has lo <= o < 2^(d-1) - hi on every axis, so its integrals equal the
// stencils built at the middle of the grid.
template <int Degree>
struct RhsShape;

template <>
struct RhsShape<1> {
    using Gather = NeighborWindow<4, 2>;   // the node's normals, -2 .. +1
    using Scatter = NeighborWindow<4, 1>;  // the parent's FEM functions, -1 .. +2
    using Coarse = NeighborWindow<4, 2>;   // the parent's normals, -2 .. +1
    static constexpr int gatherMargins[2] = {3, 2};
    static constexpr int scatterRange[2][2] = {{-1, 1}, {0, 2}};
    static constexpr int scatterMargins[2] = {2, 2};
    static constexpr int coarseRange[2][2] = {{-2, 1}, {-1, 1}};
    static constexpr int coarseMargins[2] = {3, 2};
    static constexpr int restrictMargins[2] = {2, 1};
};
template <>
struct RhsShape<2> {
    using Gather = NeighborWindow<5, 2>;
    using Scatter = NeighborWindow<5, 2>;
    using Coarse = NeighborWindow<5, 2>;
    static constexpr int gatherMargins[2] = {3, 3};
    static constexpr int scatterRange[2][2] = {{-2, 1}, {-1, 2}};
    static constexpr int scatterMargins[2] = {3, 3};
    static constexpr int coarseRange[2][2] = {{-2, 1}, {-1, 2}};
    static constexpr int coarseMargins[2] = {3, 3};
    static constexpr int restrictMargins[2] = {3, 3};
};
template <>
struct RhsShape<3> {
    using Gather = NeighborWindow<6, 3>;
    using Scatter = NeighborWindow<6, 2>;
    using Coarse = NeighborWindow<6, 3>;
    static constexpr int gatherMargins[2] = {4, 3};
    static constexpr int scatterRange[2][2] = {{-2, 2}, {-1, 3}};
    static constexpr int scatterMargins[2] = {4, 4};
    static constexpr int coarseRange[2][2] = {{-2, 1}, {-2, 2}};
    static constexpr int coarseMargins[2] = {4, 3};
    static constexpr int restrictMargins[2] = {5, 4};
};

// The window of a parent, kept per thread: the nodes of a slice come in runs of siblings, which
// share it. Aligned so that threads do not write to one cache line.
template <class Window>
struct alignas(64) ParentWindow {
    const OctNode* parent = nullptr;
    Window window;

    template <class Key>
    const Window& of(OctNode* p, Key& key)
    {
        if (p != parent) {
            key.fillNeighbors(p, window);
            parent = p;
        }
        return window;
    }
};

bool passes(const OctNode* node, const int margins[2])
{
    return withinMargins(node, margins[0], margins[1] + 1);
}

void offsetsOf(const OctNode* n, int o[3])
{
    o[0] = n->offset(0);
    o[1] = n->offset(1);
    o[2] = n->offset(2);
}

template <class Real>
double dot(const Vec3& a, const Point3D<Real>& n)
{
    return a[0] * double(n[0]) + a[1] * double(n[1]) + a[2] * double(n[2]);
}

template <class Window>
int windowIndex(int x, int y, int z)
{
    return (x * Window::width + y) * Window::width + z;
}

// Entries of a child-position stencil over a parent window: for every child number c, the integral
// of each window function with the child's function, at a parent in the middle of the grid.
template <class Window, class Entry>
std::vector<Vec3> childStencils(int parentDepth, Entry entry)
{
    constexpr int W = Window::width, R = Window::left;
    std::vector<Vec3> s(std::size_t(8 * Window::count));
    const int p = (1 << (parentDepth - 1)) / 2;
    for (int c = 0; c < 8; ++c) {
        const int child[3] = {2 * p + (c & 1), 2 * p + ((c >> 1) & 1), 2 * p + ((c >> 2) & 1)};
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < W; ++y)
                for (int z = 0; z < W; ++z) {
                    const int q[3] = {p - R + x, p - R + y, p - R + z};
                    s[std::size_t(c * Window::count + windowIndex<Window>(x, y, z))] = entry(q, child);
                }
    }
    return s;
}

} // namespace

template <int Degree, class Real>
void RestrictConstraints(const Octree<Real>& tree, int depth, NodeArray<Real>& accumulated)
{
    if (depth - 1 < tree.minDepth)
        return;
    // The children block of a coarse node p: offsets 2p + s0 .. 2p + s0 + J - 1 per axis.
    constexpr int J = Degree + 2;
    constexpr int s0 = Degree == 3 ? -2 : -1;
    using Block = NeighborWindow<J, -s0>;
    UpSampleStencil<Degree> stencil;
    stencil.set(depth - 2, tree.dirichlet);
    // The interior two-scale weights of the block.
    static constexpr double interiorWeights[3][5] = {
        {0.5, 1, 0.5}, {0.25, 0.75, 0.75, 0.25}, {0.125, 0.5, 0.75, 0.5, 0.125}};
    const double* w = interiorWeights[Degree - 1];
    const int threads = loopThreads(tree.threadCount);
    PerSlot<NeighborKey3> keys = threadKeys<NeighborKey3>(threads, depth - 1);
    const SortedNodeTable& nodes = tree.sNodes;
    Real* A = accumulated.data();
    forNodesChecked(tree, nodes.begin(depth - 1), nodes.end(depth - 1), NodeLoopGrain, [&](int slot, long long i) {
        OctNode* p = nodes[int(i)];
        if (!FemDegree<Degree>::hasFunction(p))
            return;
        const auto heldKey = keys.hold(slot);
        NeighborKey3& key = *heldKey;
        key.getNeighbors(p);
        Block block;
        if (!key.getChildNeighbors(0, depth - 1, block))
            return;
        Real sum = A[i];
        if (passes(p, RhsShape<Degree>::restrictMargins)) {
            for (int l = 0; l < J; ++l)
                for (int g = 0; g < J; ++g)
                    for (int h = 0; h < J; ++h)
                        if (const OctNode* n = block.n[l][g][h])
                            sum += Real(w[l] * w[g] * w[h] * double(A[n->nodeIndex]));
        } else {
            double wa[3][J];
            for (int a = 0; a < 3; ++a)
                for (int l = 0; l < J; ++l)
                    wa[a][l] = stencil.weight(p->offset(a), 2 * p->offset(a) + s0 + l);
            for (int l = 0; l < J; ++l)
                for (int g = 0; g < J; ++g)
                    for (int h = 0; h < J; ++h) {
                        const OctNode* n = block.n[l][g][h];
                        if (FemDegree<Degree>::hasFunction(n))
                            sum += Real(wa[0][l] * wa[1][g] * wa[2][h] * double(A[n->nodeIndex]));
                    }
        }
        A[i] = sum;
    });
}

template <class Real>
void UpSampleNormalField(const Octree<Real>& tree, int depth, NodeArray<Point3D<Real>>& coefficients)
{
    if (depth - 1 < tree.minDepth)
        return;
    UpSampleStencil<2> stencil;
    stencil.set(depth - 2, tree.dirichlet);
    // Per axis a fine node with bit b lies in the blocks of the coarse nodes at relative offsets
    // b - 1 and b; their interior weights.
    static constexpr double interior[2][2] = {{0.25, 0.75}, {0.75, 0.25}};
    const int threads = loopThreads(tree.threadCount);
    PerSlot<NeighborKey3> keys = threadKeys<NeighborKey3>(threads, depth - 1);
    const SortedNodeTable& nodes = tree.sNodes;
    Point3D<Real>* C = coefficients.data();
    forNodesChecked(tree, nodes.begin(depth), nodes.end(depth), NodeLoopGrain, [&](int slot, long long i) {
        OctNode* f = nodes[int(i)];
        if (!inCube(f))
            return;
        OctNode* p = f->parent;
        const int c = f->childNumber();
        const int b[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        const auto key = keys.hold(slot);
        const auto& window = key->getNeighbors(p);
        const bool inside = isInteriorNode<2>(p);
        double wd[3][2];
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 2; ++k)
                wd[a][k] = inside ? interior[b[a]][k]
                                  : stencil.weight(p->offset(a) + b[a] - 1 + k, f->offset(a));
        Point3D<Real> sum = C[i];
        for (int k = 0; k < 2; ++k)
            for (int l = 0; l < 2; ++l)
                for (int m = 0; m < 2; ++m) {
                    const OctNode* g = window.n[b[0] + k][b[1] + l][b[2] + m];
                    if (!g || (!inside && !inCube(g)))
                        continue;
                    // Weights rounded to Real: the interior stencil entry as one, else the x-y
                    // product formed in double and the z factor apart.
                    const Point3D<Real>& v = C[g->nodeIndex];
                    if (inside) {
                        const Real weight = Real(wd[0][k] * wd[1][l] * wd[2][m]);
                        for (int a = 0; a < 3; ++a)
                            sum[a] += weight * v[a];
                    } else {
                        const Real wxy = Real(wd[0][k] * wd[1][l]), wz = Real(wd[2][m]);
                        for (int a = 0; a < 3; ++a)
                            sum[a] += wxy * v[a] * wz;
                    }
                }
        C[i] = sum;
    });
}

template <int Degree, class Real>
NodeArray<Real> SetConstraints(const Octree<Real>& tree, const NodeValueArray<Point3D<Real>>& normalField)
{
    using Shape = RhsShape<Degree>;
    using Key = typename FemDegree<Degree>::Key;
    using Gather = typename Shape::Gather;
    using Scatter = typename Shape::Scatter;
    using Coarse = typename Shape::Coarse;
    const SortedNodeTable& nodes = tree.sNodes;
    const int maxDepth = nodes.levels() - 1;
    const int minDepth = tree.minDepth;
    const int threads = loopThreads(tree.threadCount);
    constexpr int span = std::max(Shape::scatterRange[0][1], Shape::scatterRange[1][1]) -
                         std::min(Shape::scatterRange[0][0], Shape::scatterRange[1][0]) + 1;
    NodeArray<Real> b(std::size_t(maxDepth >= 0 ? nodes.end(maxDepth) : 0), Real(0));
    if (maxDepth < minDepth)
        return b;
    NodeArray<Real> A(std::size_t(maxDepth >= 1 ? nodes.end(maxDepth - 1) : 0), Real(0));
    memoryUsage<Real>();

    // Pass 1: at every depth the same-depth gather and the scatter of every normal into the FEM
    // functions of its parent's depth. A depth writes only its own constraints and its parent
    // depth's scattered sums, so the depths run side by side; their stencils first.
    struct DepthTables {
        DivergenceIntegrator<Degree> integrator;
        FineNormalIntegrator<Degree> fine;
        std::vector<Vec3> S, T;
    };
    std::vector<DepthTables> tables(std::size_t(maxDepth + 1));
    for (int d = minDepth; d <= maxDepth; ++d) {
        DepthTables& dt = tables[std::size_t(d)];
        dt.integrator.set(d - 1, tree.dirichlet, tree.dirichlet);
        const int m = (1 << (d - 1)) / 2;
        dt.S.resize(static_cast<std::size_t>(Gather::count));
        for (int x = 0; x < Gather::width; ++x)
            for (int y = 0; y < Gather::width; ++y)
                for (int z = 0; z < Gather::width; ++z) {
                    const int n[3] = {m - Gather::left + x, m - Gather::left + y, m - Gather::left + z};
                    const int c[3] = {m, m, m};
                    dt.S[std::size_t(windowIndex<Gather>(x, y, z))] = divergenceIntegral(dt.integrator, n, c);
                }
        if (d > minDepth) {
            dt.fine.set(d - 2, tree.dirichlet, tree.dirichlet);
            dt.T = childStencils<Scatter>(d - 1, [&](const int* q, const int* t) {
                return divergenceIntegralFineNormal(dt.fine, q, t);
            });
        }
    }
    PerSlot<Key> keys = threadKeys<Key>(threads, maxDepth);
    PerSlot<ParentWindow<Scatter>> parentWindows(threads);
    auto gatherAndScatter = [&](Key& key, ParentWindow<Scatter>& parentWindow, int d, int i) {
        OctNode* t = nodes[i];
        if (!t)
            return;
        const DepthTables& dt = tables[std::size_t(d)];
        int to[3];
        offsetsOf(t, to);
        if (FemDegree<Degree>::hasFunction(t)) {
            Gather window;
            key.fillNeighbors(t, window);
            const bool interior = passes(t, Shape::gatherMargins);
            Real sum = b[std::size_t(i)];
            const OctNode* const* w = window.data();
            for (int k = 0; k < Gather::count; ++k) {
                if (!inCube(w[k]))
                    continue;
                const Point3D<Real>* N = normalField.find(w[k]);
                if (!N)
                    continue;
                if (interior)
                    sum += Real(dot(dt.S[std::size_t(k)], *N));
                else {
                    int no[3];
                    offsetsOf(w[k], no);
                    sum += Real(dot(divergenceIntegral(dt.integrator, no, to), *N));
                }
            }
            b[std::size_t(i)] = sum;
        }
        if (d == minDepth || !inCube(t))
            return;
        const Point3D<Real>* N = normalField.find(t);
        if (!N || ((*N)[0] == 0 && (*N)[1] == 0 && (*N)[2] == 0))
            return;
        OctNode* p = t->parent;
        const int c = t->childNumber();
        const int bits[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        const bool interiorP = passes(p, Shape::scatterMargins);
        const Scatter& window = parentWindow.of(p, key);
        int lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = Shape::scatterRange[bits[a]][0] + Scatter::left;
            hi[a] = Shape::scatterRange[bits[a]][1] + Scatter::left;
        }
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z) {
                    const OctNode* q = window.n[x][y][z];
                    if (!q)
                        continue;
                    double v;
                    if (interiorP)
                        v = dot(dt.T[std::size_t(c * Scatter::count + windowIndex<Scatter>(x, y, z))], *N);
                    else {
                        if (!FemDegree<Degree>::hasFunction(q))
                            continue;
                        int qo[3];
                        offsetsOf(q, qo);
                        v = dot(divergenceIntegralFineNormal(dt.fine, qo, to), *N);
                    }
                    A[std::size_t(q->nodeIndex)] += Real(v);
                }
    };
    if (minDepth < 1) {
        const auto key = keys.hold(0);
        const auto parentWindow = parentWindows.hold(0);
        for (int i = nodes.begin(0); i < nodes.end(0); ++i)
            gatherAndScatter(*key, *parentWindow, 0, i);
    }
    // A node scatters into the coarse entries of its parent's z-slice z + lo .. z + hi: the
    // children of parent slices `span` apart never write the same entry. One task per parent
    // slice z of a depth runs its children in node order; it waits for the tasks of the slices
    // less than `span` away whose z mod span is smaller. So two tasks that may write one entry
    // never run at the same time, and every entry adds its terms in one order (that of z mod
    // span) whatever the thread count.
    const int firstDepth = std::max(minDepth, 1);
    std::vector<int> taskBase(std::size_t(maxDepth + 2), 0); // the first task of each depth
    for (int d = firstDepth; d <= maxDepth; ++d)
        taskBase[std::size_t(d + 1)] = taskBase[std::size_t(d)] + (1 << (d - 1));
    auto depthOf = [&](int task) {
        int d = firstDepth;
        while (taskBase[std::size_t(d + 1)] <= task)
            ++d;
        return d;
    };
    // f(u) for the tasks u of the same depth within reach of task t whose round is below
    // (before = true) or above t's.
    auto neighbours = [&](int task, bool before, auto f) {
        const int d = depthOf(task), base = taskBase[std::size_t(d)], z = task - base, slices = 1 << (d - 1);
        for (int u = std::max(0, z - span + 1); u <= std::min(slices - 1, z + span - 1); ++u)
            if (u != z && (u % span < z % span) == before)
                f(base + u);
    };
    SharedCancelCheck<Octree<Real>> checkCancel(tree);
    runTaskGraph(
        threads, taskBase[std::size_t(maxDepth + 1)],
        [&](int task) {
            int waits = 0;
            neighbours(task, true, [&](int) { ++waits; });
            return waits;
        },
        [&](int task, auto done) { neighbours(task, false, done); },
        [&](int slot, int task) {
            checkCancel();
            const int d = depthOf(task), z = task - taskBase[std::size_t(d)];
            const auto key = keys.hold(slot);
            const auto parentWindow = parentWindows.hold(slot);
            for (int i = nodes.begin(d, 2 * z), end = nodes.end(d, 2 * z + 1); i < end; ++i)
                gatherAndScatter(*key, *parentWindow, d, i);
        });
    std::vector<DepthTables>().swap(tables);
    memoryUsage<Real>();

    // Carry the scattered contributions of the deeper normals to every coarser depth.
    for (int e = maxDepth - 1; e >= minDepth + 1; --e)
        RestrictConstraints<Degree>(tree, e, A);
    forNodes(tree, 0, (long long)A.size(), LightLoopGrain,
             [&](int, long long i) { b[std::size_t(i)] += A[std::size_t(i)]; });
    NodeArray<Real>().swap(A);

    // Coarser normals, written in the functions of each depth, gathered from the parent's depth.
    NodeArray<Point3D<Real>> C(std::size_t(maxDepth >= 1 ? nodes.end(maxDepth - 1) : 0));
    if (minDepth <= maxDepth - 1)
        forNodes(tree, nodes.begin(minDepth), nodes.end(maxDepth - 1), LightLoopGrain, [&](int, long long i) {
            const OctNode* t = nodes[int(i)];
            if (!inCube(t))
                return;
            if (const Point3D<Real>* N = normalField.find(t))
                C[std::size_t(i)] = *N;
        });
    for (int e = minDepth + 1; e <= maxDepth - 1; ++e)
        UpSampleNormalField(tree, e, C);
    // At the coarsest solved depth the shallower coefficients are all zero: nothing to gather.
    // Every node adds to its own entry only, so all depths run in one loop.
    if (minDepth + 1 <= maxDepth) {
        std::vector<std::vector<Vec3>> U(std::size_t(maxDepth + 1));
        std::vector<CoarseNormalIntegrator<Degree>> coarse(std::size_t(maxDepth + 1));
        for (int d = minDepth + 1; d <= maxDepth; ++d) {
            CoarseNormalIntegrator<Degree>& integrator = coarse[std::size_t(d)];
            integrator.set(d - 2, tree.dirichlet, tree.dirichlet);
            U[std::size_t(d)] = childStencils<Coarse>(d - 1, [&](const int* q, const int* l) {
                return divergenceIntegralCoarseNormal(integrator, q, l);
            });
        }
        PerSlot<Key> keys = threadKeys<Key>(threads, maxDepth);
        PerSlot<ParentWindow<Coarse>> parentWindows(threads);
        forNodesChecked(tree, nodes.begin(minDepth + 1), nodes.end(maxDepth), NodeLoopGrain, [&](int slot, long long i) {
            OctNode* t = nodes[int(i)];
            if (!FemDegree<Degree>::hasFunction(t) || !t->parent)
                return;
            const int d = t->depth();
            const std::vector<Vec3>& stencil = U[std::size_t(d)];
            OctNode* p = t->parent;
            const int c = t->childNumber();
            const int bits[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
            const bool interiorP = passes(p, Shape::coarseMargins);
            const auto key = keys.hold(slot);
            const auto parentWindow = parentWindows.hold(slot);
            const Coarse& window = parentWindow->of(p, *key);
            int to[3];
            offsetsOf(t, to);
            int lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                lo[a] = Shape::coarseRange[bits[a]][0] + Coarse::left;
                hi[a] = Shape::coarseRange[bits[a]][1] + Coarse::left;
            }
            Real sum = 0;
            for (int x = lo[0]; x <= hi[0]; ++x)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int z = lo[2]; z <= hi[2]; ++z) {
                        const OctNode* q = window.n[x][y][z];
                        if (!inCube(q))
                            continue;
                        const Point3D<Real>& v = C[std::size_t(q->nodeIndex)];
                        if (interiorP)
                            sum += Real(dot(stencil[std::size_t(c * Coarse::count + windowIndex<Coarse>(x, y, z))], v));
                        else {
                            int qo[3];
                            offsetsOf(q, qo);
                            sum += Real(dot(divergenceIntegralCoarseNormal(coarse[std::size_t(d)], qo, to), v));
                        }
                    }
            b[std::size_t(i)] += sum;
        });
    }
    memoryUsage<Real>();
    return b;
}

#define QELTA_CONSTRAINTS(D, Real)                                                                               \
    template NodeArray<Real> SetConstraints<D, Real>(const Octree<Real>&, const NodeValueArray<Point3D<Real>>&); \
    template void RestrictConstraints<D, Real>(const Octree<Real>&, int, NodeArray<Real>&);
QELTA_CONSTRAINTS(1, float)
QELTA_CONSTRAINTS(2, float)
QELTA_CONSTRAINTS(3, float)
QELTA_CONSTRAINTS(1, double)
QELTA_CONSTRAINTS(2, double)
QELTA_CONSTRAINTS(3, double)
#undef QELTA_CONSTRAINTS
template void UpSampleNormalField<float>(const Octree<float>&, int, NodeArray<Point3D<float>>&);
template void UpSampleNormalField<double>(const Octree<double>&, int, NodeArray<Point3D<double>>&);

} // namespace qelta::algorithms::reconstruction
