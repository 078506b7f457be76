#include "algorithms/reconstruction/systemMatrix.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "algorithms/reconstruction/femNodes.h"

namespace qelta::algorithms::reconstruction {

namespace {

// The row of a node couples its function with the functions of its (2D+1)^3 neighbourhood.
template <int Degree>
struct RowShape {
    static constexpr int S = 2 * Degree + 1;
    static constexpr int count = S * S * S;
    static constexpr int centre = (count - 1) / 2;
    static constexpr int s = splineShift(Degree);
    // Cells that can hold a sample inside a function's support, relative to the function: -s .. D - s;
    // functions meeting a cell n: n + r for r = s - D .. s. Both D + 1 per axis.
    static constexpr int near = Degree + 1;
    // Parent-depth functions overlapping a child with bit 0 or 1, relative to the parent.
    static constexpr int parentRange[2][2] = {{Degree == 1 ? -1 : -2, Degree == 1 ? 1 : Degree == 2 ? 1 : 2},
                                              {Degree == 1 ? 0 : Degree == 2 ? -1 : -2, Degree == 1 ? 1 : Degree == 2 ? 2 : 3}};
    using Window = NeighborWindow<S, Degree>;
};

template <int Degree, class Real>
struct RowBuilder {
    using Shape = RowShape<Degree>;
    using Window = typename Shape::Window;
    static constexpr int S = Shape::S, D = Degree, s = Shape::s, near = Shape::near, count = Shape::count;

    const Octree<Real>& tree;
    const SystemInputs<Degree, Real>& in;
    int depth;
    const LaplacianStencil<Degree>& stencil;
    const ChildLaplacianStencils<Degree>& childStencils;

    const ScreeningPoint<Real>* sampleOf(const OctNode* n) const
    {
        return inCube(n) ? in.samples.find(n) : nullptr;
    }

    // Values at coordinate x of the D + 1 functions of function depth fd meeting cell `cell`.
    void cellValues(int fd, int cell, double x, double out[near]) const
    {
        for (int r = 0; r < near; ++r)
            out[r] = in.splines.valueInCell(fd, cell + r + s - D, cell, x);
    }

    // Calls f(i, j, k, sample) for every cell (i, j, k) of the support of the window's centre
    // function (relative offsets -s .. D - s) whose node is in the unit cube and has a sample.
    template <class F>
    void forSupportSamples(const Window& window, F f) const
    {
        for (int i = -s; i <= D - s; ++i)
            for (int j = -s; j <= D - s; ++j)
                for (int k = -s; k <= D - s; ++k)
                    if (const ScreeningPoint<Real>* sp = sampleOf(window.n[D + i][D + j][D + k]))
                        f(i, j, k, *sp);
    }

    // Writes the row of the window's centre from `row` on and returns its length. `sampleTerm`
    // receives what the samples of the centre's support give to the coarser correction: the sum
    // of the centre function's value at each sample times the sample's coarser value.
    int FillSystemRow(const Window& window, MatrixEntry<Real>* row, int first, double& sampleTerm) const
    {
        const OctNode* const* w = window.data();
        const OctNode* c = w[Shape::centre];
        const bool interior = isInteriorNode<Degree>(c);
        // The neighbourhood's nodes are read once; the loops below work on these copies.
        bool present[count];
        int column[count];
        for (int i = 0; i < count; ++i) {
            present[i] = interior ? w[i] != nullptr : FemDegree<Degree>::hasFunction(w[i]);
            column[i] = w[i] ? w[i]->nodeIndex - first : 0;
        }
        Real P[count] = {};
        Real diagonal = 0;
        sampleTerm = 0;
        if (tree.constrainValues) {
            const int fd = depth - 1;
            int co[3];
            for (int a = 0; a < 3; ++a)
                co[a] = c->offset(a);
            forSupportSamples(window, [&](int i, int j, int k, const ScreeningPoint<Real>& sp) {
                double dx[near], dy[near], dz[near];
                cellValues(fd, co[0] + i, double(sp.position[0]), dx);
                cellValues(fd, co[1] + j, double(sp.position[1]), dy);
                cellValues(fd, co[2] + k, double(sp.position[2]), dz);
                // the centre's function is n + r with r = -i on x
                sampleTerm += dx[D - s - i] * dy[D - s - j] * dz[D - s - k] * double(sp.coarserValue);
                Real vx[near], vy[near], vz[near];
                for (int r = 0; r < near; ++r) {
                    vx[r] = Real(dx[r]);
                    vy[r] = Real(dy[r]);
                    vz[r] = Real(dz[r]);
                }
                const Real v = vx[D - s - i] * vy[D - s - j] * vz[D - s - k];
                const Real vw = v * sp.weight;
                diagonal += vw * v;
                for (int r = 0; r < near; ++r)
                    vx[r] *= vw;
                // Positions without a function are summed too: no entry reads them.
                for (int rx = 0; rx < near; ++rx)
                    for (int ry = 0; ry < near; ++ry) {
                        Real* p = P + ((i + rx + s) * S + (j + ry + s)) * S + (k + s);
                        const Real xy = vx[rx] * vy[ry];
                        for (int rz = 0; rz < near; ++rz)
                            p[rz] += xy * vz[rz];
                    }
            });
            P[Shape::centre] = diagonal;
        }
        int written = 0;
        if (interior) {
            row[written++] = {column[Shape::centre], Real(stencil.values[Shape::centre] + double(P[Shape::centre]))};
            for (int i = 0; i < count; ++i)
                if (i != Shape::centre && present[i])
                    row[written++] = {column[i], Real(stencil.values[i] + double(P[i]))};
            return written;
        }
        int co[3];
        for (int a = 0; a < 3; ++a)
            co[a] = c->offset(a);
        row[written++] = {column[Shape::centre], Real(laplacianEntry(in.integrator, co, co)) + diagonal};
        for (int i = 0; i < count; ++i) {
            if (i == Shape::centre || !present[i])
                continue;
            int no[3];
            for (int a = 0; a < 3; ++a)
                no[a] = w[i]->offset(a);
            row[written++] = {column[i], Real(laplacianEntry(in.integrator, no, co)) + P[i]};
        }
        return written;
    }

    // Subtracts from the constraint of r its coupling with the coarser solution: the parent
    // depth's functions through the child stencils (or integrals) and, with screening, the
    // samples' part that FillSystemRow summed into `sampleTerm`.
    void SubtractCoarserSolution(const Window& parentWindow, const OctNode* r, NodeArray<Real>& constraints,
                                 const NodeArray<Real>& solution, double sampleTerm) const
    {
        if (r->depth() <= tree.minDepth || !r->parent)
            return;
        const int f = r->nodeIndex;
        const bool parentInterior = isInteriorNode<Degree>(r->parent);
        const int c = r->childNumber();
        const int bits[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
        const int block = 4 * bits[0] + 2 * bits[1] + bits[2];
        int ro[3];
        for (int a = 0; a < 3; ++a)
            ro[a] = r->offset(a);
        int lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = D + Shape::parentRange[bits[a]][0];
            hi[a] = D + Shape::parentRange[bits[a]][1];
        }
        Real value = constraints[std::size_t(f)];
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z) {
                    const OctNode* q = parentWindow.n[x][y][z];
                    if (!FemDegree<Degree>::hasFunction(q))
                        continue;
                    const double g = double(solution[std::size_t(q->nodeIndex)]);
                    if (parentInterior)
                        value -= Real(g * childStencils.values[block][(x * S + y) * S + z]);
                    else {
                        int qo[3];
                        for (int a = 0; a < 3; ++a)
                            qo[a] = q->offset(a);
                        value -= Real(g * childLaplacianEntry(in.childIntegrator, qo, ro));
                    }
                }
        if (tree.constrainValues)
            value -= Real(sampleTerm);
        constraints[std::size_t(f)] = value;
    }
};

// Value of the coarser solution at the sample of node r from the parent's functions that meet
// the parent's cell; `parentWindow` holds the parent's neighbourhood (relative offset a at a + left).
template <int Degree, class Real, class Window>
Real CoarserSolutionAtSample(const Octree<Real>& tree, const Point3D<Real>& position, const Window& parentWindow,
                             const OctNode* r, const BSplineData<Degree>& splines, const NodeArray<Real>& solution)
{
    if (r->depth() <= tree.minDepth)
        return 0;
    constexpr int near = Degree + 1, s = splineShift(Degree);
    const OctNode* parent = r->parent;
    const int fd = r->depth() - 2;
    double v[3][near];
    for (int a = 0; a < 3; ++a) {
        const int m = parent->offset(a);
        for (int k = 0; k < near; ++k)
            v[a][k] = splines.valueInCell(fd, m + k + s - Degree, m, double(position[a]));
    }
    double sum = 0;
    constexpr int base = Window::left + s - Degree;
    for (int i = 0; i < near; ++i)
        for (int j = 0; j < near; ++j)
            for (int k = 0; k < near; ++k) {
                const OctNode* n = parentWindow.n[base + i][base + j][base + k];
                if (FemDegree<Degree>::hasFunction(n))
                    sum += v[0][i] * v[1][j] * v[2][k] * double(solution[std::size_t(n->nodeIndex)]);
            }
    return Real(sum);
}

// Room a set-up thread claims from the matrix at a time, in rows of the longest kind (at most the
// rows left in its block); the rows are written into it one after another. A thread's room lasts
// over its blocks, so a set-up leaves at most one part-used room per thread.
constexpr int RoomRows = 32;

template <int Degree, class Real>
void setRangeMatrix(const Octree<Real>& tree, const SystemInputs<Degree, Real>& inputs, SparseMatrix<Real>& matrix,
                    NodeArray<Real>& constraints, int depth, int first, int rows,
                    const NodeArray<Real>& coarserSolution, bool correct, int threads)
{
    using Builder = RowBuilder<Degree, Real>;
    using Window = typename Builder::Window;
    using Key = typename FemDegree<Degree>::Key;
    LaplacianStencil<Degree> stencil;
    setLaplacianStencil(inputs.integrator, stencil);
    const bool coarser = depth > tree.minDepth;
    ChildLaplacianStencils<Degree> childStencils;
    if (coarser)
        setChildLaplacianStencils(inputs.childIntegrator, childStencils);
    matrix.Resize(rows);
    const Builder builder{tree, inputs, depth, stencil, childStencils};
    PerSlot<Key> keys = threadKeys<Key>(threads, depth);
    // The room each thread writes its rows into: [next, end).
    struct alignas(64) Room {
        MatrixEntry<Real>* next = nullptr;
        MatrixEntry<Real>* end = nullptr;
    };
    PerSlot<Room> rooms(threads);
    const SortedNodeTable& nodes = tree.sNodes;
    SharedCancelCheck<Octree<Real>> checkCancel(tree);
    checkCancel();
    parallelBlocks(threads, 0, rows, NodeLoopGrain, [&](int slot, long long begin, long long end) {
        const auto heldKey = keys.hold(slot);
        const auto heldRoom = rooms.hold(slot);
        Key& key = *heldKey;
        Room& room = *heldRoom;
        Window window, parentWindow;
        const OctNode* windowParent = nullptr; // the parent whose window parentWindow holds
        for (int i = int(begin); i < int(end); ++i) {
            if (i > begin && (i - begin) % CancelCheck == 0)
                checkCancel();
            OctNode* node = nodes[first + i];
            if (!FemDegree<Degree>::hasFunction(node))
                continue;
            if (room.end - room.next < Builder::count) {
                const int roomRows = std::min(RoomRows, int(end) - i);
                room.next = matrix.Claim(std::size_t(roomRows * Builder::count));
                room.end = room.next + roomRows * Builder::count;
            }
            key.fillNeighbors(node, window);
            double sampleTerm;
            const int written = builder.FillSystemRow(window, room.next, first, sampleTerm);
            matrix.SetRow(i, room.next, written);
            room.next += written;
            if (coarser && correct && node->parent) {
                if (windowParent != node->parent) {
                    key.fillNeighbors(node->parent, parentWindow);
                    windowParent = node->parent;
                }
                builder.SubtractCoarserSolution(parentWindow, node, constraints, coarserSolution, sampleTerm);
            }
        }
    });
}

} // namespace

template <int Degree, class Real>
void SetDepthMatrix(const Octree<Real>& tree, const SystemInputs<Degree, Real>& inputs, SparseMatrix<Real>& matrix,
                    NodeArray<Real>& constraints, int depth, const NodeArray<Real>& coarserSolution, bool correct)
{
    const int first = tree.sNodes.begin(depth);
    setRangeMatrix(tree, inputs, matrix, constraints, depth, first, tree.sNodes.end(depth) - first, coarserSolution,
                   correct, loopThreads(tree.threadCount));
}

template <int Degree, class Real>
void SetSliceMatrix(const Octree<Real>& tree, const SystemInputs<Degree, Real>& inputs, SparseMatrix<Real>& matrix,
                    NodeArray<Real>& constraints, int depth, int slice, const NodeArray<Real>& coarserSolution,
                    bool correct, int threads)
{
    if (depth < 0 || depth >= tree.sNodes.levels() || slice < 0 || slice >= (1 << depth)) {
        std::printf("uh oh\n");
        throw std::out_of_range("poisson reconstruction: slice outside the node table");
    }
    const int first = tree.sNodes.begin(depth, slice);
    setRangeMatrix(tree, inputs, matrix, constraints, depth, first, tree.sNodes.end(depth, slice) - first,
                   coarserSolution, correct, threads > 0 ? threads : loopThreads(tree.threadCount));
}

template <int Degree, class Real>
void SetCoarserSampleValues(const Octree<Real>& tree, NodeValueArray<ScreeningPoint<Real>>& samples, int depth,
                            const BSplineData<Degree>& splines, const NodeArray<Real>& coarserSolution)
{
    if (depth - 1 < tree.minDepth)
        return;
    using Key = typename FemDegree<Degree>::Key;
    const int threads = loopThreads(tree.threadCount);
    PerSlot<Key> keys = threadKeys<Key>(threads, depth - 1);
    const SortedNodeTable& nodes = tree.sNodes;
    forNodesChecked(tree, nodes.begin(depth), nodes.end(depth), NodeLoopGrain, [&](int slot, long long i) {
        OctNode* n = nodes[int(i)];
        // Every sample of the system's rows lies in a cell of the unit cube; test the same flag
        // here, so that no sample the rows read keeps a stale value.
        if (!inCube(n))
            return;
        ScreeningPoint<Real>* sp = samples.find(n);
        if (!sp)
            return;
        const auto key = keys.hold(slot);
        const auto& parentWindow = key->getNeighbors(n->parent);
        const Real v = CoarserSolutionAtSample<Degree>(tree, sp->position, parentWindow, n, splines, coarserSolution);
        sp->coarserValue = (v - Real(0.5)) * sp->weight;
    });
}

template <int Degree, class Real>
void ColourSliceNodes(const Octree<Real>& tree, int first, int end, std::vector<std::vector<int>>& lists)
{
    constexpr int m = Degree + 1;
    constexpr int colours = m * m * m;
    lists.resize(colours);
    for (std::vector<int>& l : lists)
        l.clear();
    if (first >= end)
        return;
    const SortedNodeTable& nodes = tree.sNodes;
    auto colourOf = [&](const OctNode* n) {
        return n->offset(0) % m + m * (n->offset(1) % m) + m * m * (n->offset(2) % m);
    };
    // A slice holds a few thousand nodes: counting on the calling thread is cheaper than threads
    // contending for the same few counters.
    int counts[colours] = {};
    for (int i = first; i < end; ++i) {
        const OctNode* n = nodes[i];
        if (FemDegree<Degree>::hasFunction(n))
            ++counts[colourOf(n)];
    }
    for (int c = 0; c < colours; ++c)
        if (lists[std::size_t(c)].capacity() < std::size_t(counts[c]))
            lists[std::size_t(c)].reserve(std::size_t(counts[c]));
    for (int i = first; i < end; ++i) {
        const OctNode* n = nodes[i];
        if (FemDegree<Degree>::hasFunction(n))
            lists[std::size_t(colourOf(n))].push_back(i - first);
    }
}

#define QELTA_SYSTEM_MATRIX(D, Real)                                                                               \
    template void SetDepthMatrix<D, Real>(const Octree<Real>&, const SystemInputs<D, Real>&, SparseMatrix<Real>&,  \
                                          NodeArray<Real>&, int, const NodeArray<Real>&, bool);                    \
    template void SetSliceMatrix<D, Real>(const Octree<Real>&, const SystemInputs<D, Real>&, SparseMatrix<Real>&,  \
                                          NodeArray<Real>&, int, int, const NodeArray<Real>&, bool, int);          \
    template void SetCoarserSampleValues<D, Real>(const Octree<Real>&, NodeValueArray<ScreeningPoint<Real>>&, int, \
                                                  const BSplineData<D>&, const NodeArray<Real>&);                  \
    template void ColourSliceNodes<D, Real>(const Octree<Real>&, int, int, std::vector<std::vector<int>>&);
QELTA_SYSTEM_MATRIX(1, float)
QELTA_SYSTEM_MATRIX(2, float)
QELTA_SYSTEM_MATRIX(3, float)
QELTA_SYSTEM_MATRIX(1, double)
QELTA_SYSTEM_MATRIX(2, double)
QELTA_SYSTEM_MATRIX(3, double)
#undef QELTA_SYSTEM_MATRIX

} // namespace qelta::algorithms::reconstruction
