/*
 * Extracts a triangle mesh of an iso-surface from an octree by sweeping planes of cell corners,
 * and the slabs between them, through its leaf cells. Corner samples give square cases, these give
 * vertices on edges, then segments on faces, and the segments around a leaf are linked into loops
 * and triangulated. Finer depths go first on a shared plane and hand their results up, so that
 * cells of different size agree on their common faces. extract lists the walk as steps and runs
 * them serially or as a task graph built from stepAccess; writeVertices then orders the vertices
 * by key.
 */
#include "algorithms/reconstruction/isoSurfaceExtraction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_group.h>

#include "algorithms/parallelFor.h"
#include "algorithms/taskGraph.h"
#include "algorithms/reconstruction/femNodes.h"
#include "algorithms/reconstruction/bsplineBasis.h"
#include "algorithms/reconstruction/marchingCells.h"
#include "algorithms/reconstruction/smallestAreaTriangulation.h"

namespace qelta::algorithms::reconstruction {

// Appends from several threads at once. Elements stay where they are once written, because the
// store grows by whole chunks and does not reallocate, so a reference to one vertex survives later
// additions.
template <class T>
int ChunkedStore<T>::add(const T& v)
{
    // The atomic increment gives each caller its own index before any memory is touched. The test
    // for a negative value catches a counter that has wrapped round.
    const int i = size_.fetch_add(1);
    if (i < 0 || (i >> ChunkBits) >= MaxChunks)
        throw std::length_error("iso-surface has more vertices than its store can hold");
    std::atomic<T*>& slot = chunks_[i >> ChunkBits];
    T* chunk = slot.load(std::memory_order_acquire);
    if (!chunk) {
        // Only the first caller to reach a new chunk allocates it. The pointer is read again under
        // the lock because another thread may have stored it in the meantime, and the release
        // store pairs with the acquire loads so that a thread that sees the pointer also sees the
        // constructed chunk.
        std::lock_guard<std::mutex> lock(growLock_);
        chunk = slot.load(std::memory_order_acquire);
        if (!chunk) {
            chunk = new T[std::size_t(1) << ChunkBits];
            slot.store(chunk, std::memory_order_release);
        }
    }
    // The high bits of the index chose the chunk and the low ChunkBits bits choose the place in
    // it.
    chunk[i & ((1 << ChunkBits) - 1)] = v;
    return i;
}

namespace {

// The step running on this thread, for the check of its touches (a RunningStep of the extractor).
thread_local const void* runningStepOnThread __attribute__((tls_model("initial-exec"))) = nullptr;

// The kind tells the failing lookup apart: 1 for an edge of a plane face, 5 for a plane edge that
// bounds a slab face, 3 for a vertical edge.
[[noreturn]] void edgeNotSet(int kind, int s, int d)
{
    throw std::runtime_error("[ERROR] Edge not set " + std::to_string(kind) + ": " + std::to_string(s) + " / " +
                             std::to_string(1 << d));
}

inline bool isLeafInCube(const OctNode* n)
{
    return n && !n->children && n->hasFlag(OctNode::InCubeFlag);
}

// The mean of the real roots in [0, 1] of c2 t^2 + c1 t + c0 = value; false when there is none.
bool meanRootInUnitInterval(double c0, double c1, double c2, double value, double& t)
{
    Polynomial<2> p;
    p.coefficients = {c0, c1, c2};
    double roots[2];
    const int count = polynomialSolutions(p, value, roots);
    // Roots 0.2 and 0.6 give 0.4, while 0.5 and 1.7 give 0.5 because only the first lies on the
    // edge. A mean of values in [0, 1] stays in that range, so the caller needs no clamp.
    double sum = 0;
    int inside = 0;
    for (int i = 0; i < count; ++i)
        if (roots[i] >= 0 && roots[i] <= 1) {
            sum += roots[i];
            ++inside;
        }
    if (!inside)
        return false;
    t = sum / inside;
    return true;
}

} // namespace

// meshBase_ records how many vertices the container already holds, so that an extraction can
// append to a mesh and offset its own indices by that count. origin_ and width_ later map
// unit-cube positions to the coordinates of the input.
template <class Real, class Vertex>
IsoSurfaceExtractor<Real, Vertex>::IsoSurfaceExtractor(const Octree<Real>& tree, const NodeValueArray<Real>* density,
                                                       Real isoValue, CoredMeshData<Vertex>& mesh, bool keepGradients,
                                                       bool polygonOption)
    : tree_(tree), nodes_(tree.sNodes), density_(density), isoValue_(isoValue), mesh_(mesh),
      keepGradients_(keepGradients), polygonOption_(polygonOption), threads_(std::max(tree.threadCount, 1)),
      maxDepth_(tree.sNodes.levels() - 1), baseDepth_(tree.minDepth), depthCount_(tree.sNodes.levels()),
      meshBase_(mesh.outOfCoreVertexTotal()), width_(float(tree.cubeWidth))
{
    for (int a = 0; a < 3; ++a)
        origin_[a] = float(tree.cubeCorner[a]);
    if (!std::isfinite(double(isoValue)))
        throw std::runtime_error("iso-surface extraction: the iso value is not finite");
}

// Rebuilds the record for plane s of depth d. Records form a ring, so this overwrites an earlier
// plane of the same depth, and the steps on that plane must be finished. That is why write access
// to all four parts is claimed.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::preparePlane(int d, int s)
{
    PlaneData<Real>& p = plane(d, s, {{PlaneSamples, Write}, {PlaneVertices, Write}, {PlaneSegments, Write}, {PlaneMaps, Write}});
    buildPlaneTable(nodes_, d, s, p, threads_);
    resetPlaneData(p, keepGradients_, threads_);
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::prepareSlab(int d, int s)
{
    SlabData& sl = slab(d, s, {{SlabVertices, Write}, {SlabSegments, Write}, {SlabMaps, Write}});
    buildSlabTable(nodes_, d, s, sl, threads_);
    resetSlabData(sl, threads_);
}

// ---- The steps of the walk ------------------------------------------------------------------

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::makeEvaluators(const CornerSampler<Real>& sampler)
{
    // Evaluators are kept as long as the same sampler object comes in, recognised by its address.
    if (sampler_ == &sampler)
        return;
    sampler_ = &sampler;
    evaluators_.clear();
    evaluators_.resize(std::size_t(depthCount_));
    // One evaluator per thread and depth. Depths coarser than baseDepth_ stay without any, since
    // the walk has no steps there.
    for (int d = std::max(baseDepth_, 0); d <= maxDepth_; ++d) {
        evaluators_[std::size_t(d)].resize(threads_);
        evaluators_[std::size_t(d)].forEach([&](auto& evaluator) { evaluator = sampler.makeThread(d); });
    }
}

// Finds the nodes a step visits. Plane s of a depth borders slices s - 1 and s, side 0 keeps only
// the upper slice and side 1 only the lower, while a polygon step takes the slab below the plane.
// At depth 3, plane 2 covers slices 1 and 2, and its polygon step covers slice 1. An empty range
// returns false, as does Prepare, which visits no nodes.
template <class Real, class Vertex>
bool IsoSurfaceExtractor<Real, Vertex>::stepRange(const Step& step, int& begin, int& end) const
{
    const int d = step.d, s = step.s;
    begin = end = 0;
    if (d < 0 || d >= depthCount_ || (step.kind == Step::Lift && d >= maxDepth_) || step.kind == Step::Prepare)
        return false;
    const std::vector<int>& starts = nodes_.sliceStart[std::size_t(d)];
    int first = std::max(step.side == 0 ? s : s - 1, 0), last = std::min(step.side == 1 ? s - 1 : s, (1 << d) - 1);
    if (step.kind == Step::Polygons)
        first = last = s - 1;
    if (first < 0 || first > last || last >= (1 << d))
        return false;
    // Nodes of a depth are stored slice by slice, so the range runs from the start of the first
    // slice to the start of the one after the last.
    begin = starts[std::size_t(first)];
    end = starts[std::size_t(last) + 1];
    return begin < end;
}

// What a step touches: the parts of the plane and slab records of its own depth, and the maps and
// samples of the coarser records its results are handed up to. The records are named by their
// place in the ring, so a step that reuses a record waits for every earlier step on it.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::stepAccess(const Step& step, std::vector<Access>& out) const
{
    // The task graph derives its order from this list and touches checks against it. A method that
    // begins to use another record part therefore needs an entry here, or its step throws.
    out.clear();
    const int d = step.d, s = step.s;
    auto add = [&](int part, int depth, int index, int mode) {
        if (depth >= 0 && depth < depthCount_ && index >= 0)
            out.push_back({partId(part, depth, index), mode});
    };
    // The coarser planes that plane s of depth d lies on, and the coarser slabs that hold slab s - 1.
    auto coarserPlanes = [&](int part, int mode) {
        // Only an even plane coincides with a plane of the next coarser depth. Plane 12 of depth 6
        // is plane 6 of depth 5 and plane 3 of depth 4, where the climb ends because 3 is odd.
        // Plane 0 climbs down to baseDepth_.
        for (int u = s, e = d; (u & 1) == 0 && e - 1 >= baseDepth_;)
            add(part, --e, u >>= 1, mode);
    };
    auto coarserSlabs = [&](int part, int mode) {
        // A slab lies inside a coarser slab at each depth, so there is no parity test: slab 11 of
        // depth 6 lies in slab 5 of depth 5, slab 2 of depth 4 and so on.
        for (int u = s - 1, e = d; e - 1 >= baseDepth_;)
            add(part, --e, u >>= 1, mode);
    };
    // Plane 0 has no slab below it.
    const bool slab = step.withSlab && s > 0;
    switch (step.kind) {
    case Step::Lift:
        add(PlaneVertices, d, s, Write);
        add(PlaneMaps, d, s, Append);
        coarserPlanes(PlaneMaps, Append);
        add(PlaneVertices, d + 1, 2 * s, Read);
        if (slab) {
            add(SlabVertices, d, s - 1, Write);
            add(SlabMaps, d, s - 1, Append);
            coarserSlabs(SlabMaps, Append);
            // Slab s - 1 is split at the finer depth into slabs 2s - 2 and 2s - 1, and the two
            // halves of a vertical edge lie one in each.
            add(SlabVertices, d + 1, 2 * s - 2, Read);
            add(SlabVertices, d + 1, 2 * s - 1, Read);
        }
        break;
    case Step::Samples:
        add(PlaneSamples, d, s, Write);
        break;
    case Step::Cases:
        add(PlaneSamples, d, s, Write);
        // Corner values are handed up here, so the coarser plane's Samples step has to wait and
        // can then skip the corners that are already done.
        coarserPlanes(PlaneSamples, Write);
        break;
    case Step::Vertices:
        // Only reads the samples and cases, so the vertices of neighbouring planes do not wait
        // for each other.
        add(PlaneSamples, d, s, Read);
        add(PlaneVertices, d, s, Write);
        if (slab) {
            add(PlaneSamples, d, s - 1, Read);
            add(SlabVertices, d, s - 1, Write);
        }
        break;
    case Step::Segments:
        add(PlaneSamples, d, s, Read);
        add(PlaneVertices, d, s, Read);
        add(PlaneSegments, d, s, Write);
        // Append lets steps of several depths add to the same map in parallel, while the polygon
        // step that reads the map still waits for all of them.
        coarserPlanes(PlaneMaps, Append);
        if (slab) {
            add(PlaneSamples, d, s - 1, Read);
            add(PlaneVertices, d, s - 1, Read);
            add(SlabVertices, d, s - 1, Read);
            add(SlabSegments, d, s - 1, Write);
            coarserSlabs(SlabMaps, Append);
        }
        break;
    case Step::Polygons:
        // A cell's loop draws on both planes and the slab between them, with their maps for faces
        // and edges that finer cells drew.
        for (int u = s - 1; u <= s; ++u) {
            add(PlaneSegments, d, u, Read);
            add(PlaneMaps, d, u, Read);
        }
        add(SlabSegments, d, s - 1, Read);
        add(SlabMaps, d, s - 1, Read);
        break;
    case Step::Prepare:
        for (int part : {PlaneSamples, PlaneVertices, PlaneSegments, PlaneMaps})
            add(part, d, s + 1, Write);
        for (int part : {SlabVertices, SlabSegments, SlabMaps})
            add(part, d, s, Write);
        break;
    }
}

// Keeps the outer step's pointer and puts it back at the end, because a thread that waits inside a
// parallel loop can pick up a task of another step in the meantime.
template <class Real, class Vertex>
IsoSurfaceExtractor<Real, Vertex>::RunningStepScope::RunningStepScope(const RunningStep* step)
    : outer_(runningStepOnThread)
{
    runningStepOnThread = step;
}

template <class Real, class Vertex>
IsoSurfaceExtractor<Real, Vertex>::RunningStepScope::~RunningStepScope()
{
    runningStepOnThread = outer_;
}

// Turns an access list into one bit set per mode, so that the check in touches costs a single bit
// test. The result points to the step, which must outlive it.
template <class Real, class Vertex>
typename IsoSurfaceExtractor<Real, Vertex>::RunningStep
IsoSurfaceExtractor<Real, Vertex>::runningStep(const Step& step, const std::vector<Access>& access) const
{
    RunningStep running;
    running.step = &step;
    // Rounded up to whole words: 70 parts need (70 + 63) / 64 = 2 words.
    const std::size_t words = std::size_t(PartCount * depthCount_ * RecordRing + 63) / 64;
    for (std::vector<std::uint64_t>& bits : running.allowed)
        bits.assign(words, 0);
    // Write permission covers reading and appending too, while Read and Append cover only
    // themselves.
    for (const Access& a : access)
        for (int mode : {Read, Write, Append})
            if (a.mode == mode || a.mode == Write)
                running.allowed[modeIndex(mode)][std::size_t(a.part) / 64] |= std::uint64_t(1) << (a.part % 64);
    return running;
}

template <class Real, class Vertex>
inline void IsoSurfaceExtractor<Real, Vertex>::touches(std::initializer_list<Use> uses, int d, int s) const
{
    const auto* running = static_cast<const RunningStep*>(runningStepOnThread);
    // Outside a step there is nothing to check against, as when extract prepares the first planes.
    if (!running)
        return;
    for (const Use& use : uses) {
        const int id = partId(use.part, d, s);
        if (!((running->allowed[modeIndex(use.mode)][std::size_t(id) / 64] >> (id % 64)) & 1))
            throwUnlisted(*running->step, use.part, d, s, use.mode);
    }
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::throwUnlisted(const Step& step, int part, int d, int s, int mode) const
{
    // The order of both name tables has to follow the numbering of the step kinds and of the
    // record parts.
    static const char* const kinds[] = {"Lift", "Samples", "Cases", "Vertices", "Segments", "Polygons", "Prepare"};
    static const char* const parts[] = {"plane samples", "plane vertices", "plane segments", "plane maps",
                                        "slab vertices", "slab segments", "slab maps"};
    const char* how = mode == Read ? "reads" : mode == Write ? "writes" : "appends to";
    throw std::logic_error("iso-surface extraction: the " + std::string(kinds[step.kind]) + " step of plane " +
                           std::to_string(step.s) + " at depth " + std::to_string(step.d) + " " + how + " the " +
                           parts[part] + " of " + (part >= SlabVertices ? "slab " : "plane ") + std::to_string(s) +
                           " at depth " + std::to_string(d) + ", which its stepAccess list does not allow");
}

// Runs one step over the nodes from .. to - 1. Blocks of the same step can run at the same time
// under different slots, and the slot picks the thread's own neighbour key and evaluator. Only
// polygon steps add to triangles.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::runStep(const Step& step, int slot, int from, int to,
                                                std::vector<int>& triangles)
{
    const int d = step.d, s = step.s;
    if (step.kind == Step::Polygons) {
        for (int i = from; i < to; ++i)
            if (OctNode* n = nodes_[i]; isLeafInCube(n))
                polygonNode(d, s - 1, i, n, triangles);
        return;
    }
    // Nodes before the split lie in slice s - 1 and touch the plane with their upper face, so z is
    // 1. From the split on they lie in slice s and touch it with their lower face, so z is 0.
    const int split = nodes_.sliceStart[std::size_t(d)][std::size_t(s)];
    const auto heldKey = keys_[std::size_t(d)].hold(slot);
    NeighborKey3& key = *heldKey;
    const bool slab = step.withSlab && s > 0;
    for (int i = from; i < to; ++i) {
        OctNode* n = nodes_[i];
        const int z = i < split ? 1 : 0;
        // Lift is the one step that works on refined cells; the others work on leaves.
        if (step.kind == Step::Lift) {
            if (n && n->children && n->hasFlag(OctNode::InCubeFlag))
                liftNode(slot, d, s, z, i, n, slab);
            continue;
        }
        if (!isLeafInCube(n))
            continue;
        if (step.kind == Step::Samples)
            sampleNode(**evaluators_[std::size_t(d)].hold(slot), d, s, z, i, n);
        else if (step.kind == Step::Cases)
            finishPlaneCell(d, s, z, i - plane(d, s, {{PlaneSamples, Write}}).firstCell, n);
        else if (step.kind == Step::Vertices)
            vertexNode(d, s, z, i, n, slab, key);
        else
            segmentNode(slot, d, s, z, i, n, slab, key);
    }
}

// The program order already satisfies the dependencies. The access lists are still built for each
// step, so a missing entry shows up in a single-threaded run as well.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::runSerially(const std::vector<Step>& program)
{
    std::vector<int> triangles;
    std::vector<Access> access;
    for (const Step& step : program) {
        tree_.throwIfCancelled();
        stepAccess(step, access);
        const RunningStep running = runningStep(step, access);
        const RunningStepScope scope(&running);
        int begin, end;
        if (step.kind == Step::Prepare) {
            preparePlane(step.d, step.s + 1);
            prepareSlab(step.d, step.s);
        } else if (stepRange(step, begin, end)) {
            runStep(step, 0, begin, end, triangles);
            addTriangles(triangles);
            triangles.clear();
        }
    }
}

// Every step becomes a few block tasks over its node range (a `Prepare` step two: the plane's
// and the slab's table). A step's blocks start once every earlier step it conflicts with is done:
// a write conflicts with any earlier access to the record part, a read or an append with an
// earlier access of another mode. The ring limits how far the walk runs ahead, since a step on a
// reused record waits for the record's earlier users. The triangles of each polygon step wait,
// block by block, for a flush task that follows the previous polygon step's, so they reach the
// container in serial order.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::runAsGraph(const std::vector<Step>& program)
{
    const int steps = int(program.size());
    std::vector<int> firstBlock(static_cast<std::size_t>(steps) + 1, 0), rangeBegin(std::size_t(steps), 0),
        rangeEnd(std::size_t(steps), 0), grain(std::size_t(steps), 1), polygonIndex(std::size_t(steps), -1),
        polygonSteps;
    for (int k = 0; k < steps; ++k) {
        const Step& step = program[std::size_t(k)];
        // A step without nodes keeps one block over an empty range, so that the steps waiting for
        // it are still released.
        int begin = 0, end = 0, blocks = 1;
        if (step.kind == Step::Prepare) {
            blocks = 2;
        } else if (stepRange(step, begin, end)) {
            const int most = BlocksPerThread * threads_;
            // The grain grows with the range so that a step does not exceed the intended number of
            // blocks. For 10000 nodes and at most 32 blocks it is (10000 + 31) / 32 = 313, if
            // BlockGrain is not larger, and that makes 32 blocks.
            grain[std::size_t(k)] = std::max(BlockGrain, (end - begin + most - 1) / most);
            blocks = (end - begin + grain[std::size_t(k)] - 1) / grain[std::size_t(k)];
        }
        rangeBegin[std::size_t(k)] = begin;
        rangeEnd[std::size_t(k)] = end;
        firstBlock[std::size_t(k) + 1] = firstBlock[std::size_t(k)] + blocks;
        if (step.kind == Step::Polygons) {
            polygonIndex[std::size_t(k)] = int(polygonSteps.size());
            polygonSteps.push_back(k);
        }
    }

    // The steps each step waits for, by the record parts they touch: per part the group of
    // latest accesses of one mode and the group before it.
    std::vector<std::vector<int>> before(static_cast<std::size_t>(steps)), after(static_cast<std::size_t>(steps));
    std::vector<RunningStep> running(static_cast<std::size_t>(steps));
    {
        const std::size_t parts = std::size_t(PartCount * depthCount_ * RecordRing);
        std::vector<int> groupMode(parts, 0);
        std::vector<std::vector<int>> group(parts), previous(parts);
        std::vector<Access> access;
        for (int k = 0; k < steps; ++k) {
            stepAccess(program[std::size_t(k)], access);
            running[std::size_t(k)] = runningStep(program[std::size_t(k)], access);
            std::vector<int>& waits = before[std::size_t(k)];
            for (const Access& a : access) {
                const std::size_t part = std::size_t(a.part);
                // A step of the group's own mode joins it and waits only for the group before; any
                // other step waits for the whole group and opens a new one. If step 1 writes, 2
                // and 3 read and 4 writes, then 2 and 3 wait for 1 but not for each other, and 4
                // waits for 2 and 3 and through them for 1.
                if (a.mode == groupMode[part] && a.mode != Write) {
                    waits.insert(waits.end(), previous[part].begin(), previous[part].end());
                    // A step that lists the same part twice enters the group once.
                    if (group[part].back() != k)
                        group[part].push_back(k);
                } else {
                    waits.insert(waits.end(), group[part].begin(), group[part].end());
                    previous[part].swap(group[part]);
                    group[part].assign(1, k);
                    groupMode[part] = a.mode;
                }
            }
            // The list can name a step more than once, and also step k itself when k touches one
            // part in two modes. Waiting for itself would block the graph, and duplicates would
            // upset the count of signals to expect.
            std::sort(waits.begin(), waits.end());
            waits.erase(std::unique(waits.begin(), waits.end()), waits.end());
            waits.erase(std::remove(waits.begin(), waits.end(), k), waits.end());
            for (int w : waits)
                after[std::size_t(w)].push_back(k);
        }
    }

    const int blockTasks = firstBlock.back();
    const int flushes = int(polygonSteps.size());
    std::vector<int> stepOfBlock(static_cast<std::size_t>(blockTasks));
    for (int k = 0; k < steps; ++k)
        std::fill(stepOfBlock.begin() + firstBlock[std::size_t(k)], stepOfBlock.begin() + firstBlock[std::size_t(k) + 1],
                  k);
    std::unique_ptr<std::atomic<int>[]> blocksLeft(new std::atomic<int>[std::size_t(steps)]);
    for (int k = 0; k < steps; ++k)
        blocksLeft[std::size_t(k)] = firstBlock[std::size_t(k) + 1] - firstBlock[std::size_t(k)];
    // The triangles of each polygon step, per block, until its flush.
    std::vector<std::vector<std::vector<int>>> triangles(static_cast<std::size_t>(flushes));
    for (int p = 0; p < flushes; ++p) {
        const int k = polygonSteps[std::size_t(p)];
        triangles[std::size_t(p)].resize(std::size_t(firstBlock[std::size_t(k) + 1] - firstBlock[std::size_t(k)]));
    }
    SharedCancelCheck<Octree<Real>> checkCancel(tree_);
    // Passed to the blocks of the other steps, which leave it untouched, so sharing it between
    // threads does no harm.
    std::vector<int> none;

    runTaskGraph(
        threads_, blockTasks + flushes,
        [&](int t) {
            // The first flush waits only for its polygon step. The later ones wait for their
            // polygon step and for the flush before.
            if (t >= blockTasks)
                return t > blockTasks ? 2 : 1;
            // Counted in steps, not in blocks: a finished step sends one signal to each block that
            // waits for it.
            return int(before[std::size_t(stepOfBlock[std::size_t(t)])].size());
        },
        [&](int t, auto done) {
            if (t >= blockTasks) {
                if (t + 1 < blockTasks + flushes)
                    done(t + 1);
                return;
            }
            const int k = stepOfBlock[std::size_t(t)];
            // Only the block that brings the counter to zero releases the successors, so they
            // start once the whole step is done and get one signal from it.
            if (--blocksLeft[std::size_t(k)] != 0)
                return;
            // The lowest tasks are started last: a thread runs its newest task first.
            if (polygonIndex[std::size_t(k)] >= 0)
                done(blockTasks + polygonIndex[std::size_t(k)]);
            const std::vector<int>& next = after[std::size_t(k)];
            for (auto u = next.rbegin(); u != next.rend(); ++u)
                for (int b = firstBlock[std::size_t(*u) + 1] - 1; b >= firstBlock[std::size_t(*u)]; --b)
                    done(b);
        },
        [&](int slot, int t) {
            if (t >= blockTasks) {
                for (std::vector<int>& block : triangles[std::size_t(t - blockTasks)]) {
                    addTriangles(block);
                    // Swapping with an empty vector frees the memory at once, where clear would
                    // keep it until the end of the walk.
                    std::vector<int>().swap(block);
                }
                return;
            }
            const int k = stepOfBlock[std::size_t(t)];
            const int b = t - firstBlock[std::size_t(k)];
            const Step& step = program[std::size_t(k)];
            const RunningStepScope scope(&running[std::size_t(k)]);
            // One cancel check per step is made, by its first block.
            if (b == 0)
                checkCancel();
            if (step.kind == Step::Prepare) {
                // The table builds run loops of their own, which a failing task elsewhere must not
                // cut short: a half-built table would be read as a whole one.
                oneapi::tbb::task_group_context own(oneapi::tbb::task_group_context::isolated);
                oneapi::tbb::task_group build(own);
                build.run_and_wait([&] {
                    if (b == 0)
                        preparePlane(step.d, step.s + 1);
                    else
                        prepareSlab(step.d, step.s);
                });
                return;
            }
            const int from = rangeBegin[std::size_t(k)] + b * grain[std::size_t(k)];
            const int to = std::min(rangeEnd[std::size_t(k)], from + grain[std::size_t(k)]);
            const int p = polygonIndex[std::size_t(k)];
            runStep(step, slot, from, to, p >= 0 ? triangles[std::size_t(p)][std::size_t(b)] : none);
        });
}

// ---- Corner samples -------------------------------------------------------------------------

// Each corner is evaluated by its first in-cube leaf, unless a finer plane handed its value up.
// The cells' square cases and the hand-up to coarser planes follow once every corner of the plane
// is done (`finishPlaneCell`, a step of its own).
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::sampleNode(typename CornerSampler<Real>::Thread& eval, int d, int s, int z,
                                                   int i, OctNode* n)
{
    PlaneData<Real>& P = plane(d, s, {{PlaneSamples, Write}});
    bool gathered = false;
    // Turns the node index into the cell's place in this plane's tables.
    const int cell = i - P.firstCell;
    for (int q = 0; q < 4; ++q) {
        const int c = q + 4 * z;
        const int id = P.cellCornerIds[std::size_t(4 * cell + q)];
        // cornerLeaf names one cell per corner, so two threads do not evaluate the same corner and
        // no claim is needed. A corner that is already done got its value from a finer plane, and
        // keeping it makes both depths see the same sign.
        if (P.cornerLeaf[std::size_t(id)] != cell || P.sampleState.done(id))
            continue;
        // Gathering is put off until a corner needs it, since many cells find all four of theirs
        // taken.
        if (!gathered) {
            eval.gather(n);
            gathered = true;
        }
        if (P.keepGradients)
            P.sampleAt[std::size_t(id)] = eval.valueAndGradient(n, c, &P.gradientAt[3 * std::size_t(id)]);
        else
            P.sampleAt[std::size_t(id)] = eval.value(n, c);
        P.sampleState.publish(id);
    }
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::finishPlaneCell(int d, int s, int z, int cell, const OctNode* n)
{
    PlaneData<Real>& P = plane(d, s, {{PlaneSamples, Write}});
    const bool gradients = P.keepGradients;
    Real v[4];
    for (int q = 0; q < 4; ++q) {
        const int c = q + 4 * z;
        const int id = P.cellCornerIds[std::size_t(4 * cell + q)];
        // The value may come from another cell's evaluation, which is why this runs only after the
        // Samples step of the whole plane.
        v[q] = P.sampleAt[std::size_t(id)];

        // A corner of a leaf that is child c of its parent is also a corner of the parent, on the
        // coinciding plane of the coarser depth: hand the value up while it is, down to the
        // coarsest depth that carries the function.
        const OctNode* t = n;
        int u = s, e = d;
        while (t->parent && t->parent->hasFlag(OctNode::InCubeFlag) && t->childNumber() == c && e - 1 >= baseDepth_) {
            const OctNode* p = t->parent;
            // The child number matched c, so the child touches the plane from the same side as its
            // parent and u is even. Halving it loses nothing, and the planes reached are among
            // those stepAccess lists.
            u >>= 1;
            --e;
            PlaneData<Real>& Q = plane(e, u, {{PlaneSamples, Write}});
            const int id2 = Q.cellCornerIds[std::size_t(4 * (p->nodeIndex - Q.firstCell) + q)];
            // Several cells can bring the same corner up. The first to claim it stores the value
            // and the rest skip it.
            if (Q.sampleState.claim(id2)) {
                Q.sampleAt[std::size_t(id2)] = P.sampleAt[std::size_t(id)];
                if (Q.keepGradients && gradients)
                    for (int k = 0; k < 3; ++k)
                        Q.gradientAt[3 * std::size_t(id2) + std::size_t(k)] =
                            P.gradientAt[3 * std::size_t(id) + std::size_t(k)];
                Q.sampleState.publish(id2);
            }
            t = p;
        }
    }
    // Four corners give a case from 0 to 15, where 0 and 15 mean that all corners lie on one side.
    P.squareCaseAt[std::size_t(cell)] = std::uint8_t(squareCase(v, isoValue_));
}

// ---- Iso-vertices ---------------------------------------------------------------------------

template <class Real, class Vertex>
Vertex IsoSurfaceExtractor<Real, Vertex>::edgeVertex(OctNode* node, Real f0, Real f1, const Real* g0, const Real* g1,
                                                     Vertex3 start, int axis, Real width,
                                                     NeighborKey3* densityKey) const
{
    // Places the vertex at fraction t of the edge that begins at start and runs along axis. With
    // gradients a curve is fitted through the end values and slopes; without them, or when that
    // has no root on the edge, a straight line is used.
    double t = 0;
    bool fitted = false;
    if (g0 && g1) {
        // The cubic through both end values with end slopes sigma d0 and sigma d1 has no cubic term.
        const Real d0 = width * g0[axis], d1 = width * g1[axis];
        const Real delta = f1 - f0;
        // Scaling both slopes by sigma removes the cubic term and leaves a quadratic. With f0 = 0,
        // f1 = 1, d0 = 1, d1 = 3 and an iso value of 0.5, sigma is 0.5 and c1 and c2 are both 0.5,
        // so t is about 0.618 where the straight line gives 0.5. Slopes that cancel make sigma
        // non-finite, which leads to the linear fit.
        const double sigma = double(delta) / ((double(d0) + double(d1)) * 0.5);
        const double c0 = f0, c1 = sigma * d0, c2 = 3.0 * double(delta) - sigma * d1 - 2 * c1;
        fitted = std::isfinite(sigma) && meanRootInUnitInterval(c0, c1, c2, double(isoValue_), t);
    }
    if (!fitted) {
        // The linear fit; an edge whose ends are not distinct (or not finite) gets its midpoint.
        const Real denominator = f1 - f0;
        // For end values -1 and 3 and an iso value of 0 this gives 1 / 4 = 0.25.
        t = denominator != 0 && std::isfinite(double(denominator)) ? double((isoValue_ - f0) / denominator) : 0.5;
        if (!std::isfinite(t))
            t = 0.5;
        t = std::min(std::max(t, 0.0), 1.0);
    }
    Vertex3 p = start;
    p[axis] = Real(double(start[axis]) + t * double(width));

    Vertex v;
    // p is in unit-cube coordinates and is mapped to input coordinates only here; the density
    // lookup below still needs the unmapped position.
    for (int a = 0; a < 3; ++a)
        v.position[a] = origin_[a] + float(p[a]) * width_;
    if (Vertex::hasValue && density_ && densityKey) {
        // Climbs to the first ancestor that is no deeper than the density was splatted, and asks
        // for the estimate there.
        const OctNode* q = node;
        while (q->parent && q->depth() - 1 > tree_.splatDepth)
            q = q->parent;
        v.setValue(float(tree_.EstimateSplatDepth(*density_, const_cast<OctNode*>(q), p, *densityKey).first));
    }
    return v;
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::vertexNode(int d, int s, int z, int i, OctNode* n, bool withSlab,
                                                   NeighborKey3& densityKey)
{
    PlaneData<Real>& P = plane(d, s, {{PlaneSamples, Read}, {PlaneVertices, Write}});
    const int cell = int(i) - P.firstCell;
    const int q = P.squareCaseAt[std::size_t(cell)];
    // Has to come before the early return: a cell whose upper square has no crossing can still
    // cross its vertical edges. Only cells below the plane do this, because both planes of their
    // slab have their cases by now.
    if (withSlab && z == 1)
        setSlabCellVertices(d, s - 1, i, n, densityKey);
    if (q == 0 || q == 15)
        return;
    double start[3], w;
    octNodeStartAndWidth(n, start, w);
    for (int k = 0; k < 4; ++k) {
        if (!squareEdgeCrossed(q, k))
            continue;
        const int j = P.cellEdgeIds[std::size_t(4 * cell + k)];
        // The edge belongs to one leaf, so its vertex is made once. A vertex that is already done
        // was lifted from the finer depth and is kept, so both depths share it.
        if (P.edgeLeaf[std::size_t(j)] != cell || P.vertexState.done(j))
            continue;
        const int c0 = squareEdgeCorners[k][0], c1 = squareEdgeCorners[k][1];
        const int id0 = P.cellCornerIds[std::size_t(4 * cell + c0)];
        const int id1 = P.cellCornerIds[std::size_t(4 * cell + c1)];
        const Real* g0 = P.keepGradients ? &P.gradientAt[3 * std::size_t(id0)] : nullptr;
        const Real* g1 = P.keepGradients ? &P.gradientAt[3 * std::size_t(id1)] : nullptr;
        // Bit 0 of the corner number is its x side and bit 1 its y side. Square edges 0 and 2 run
        // along x, edges 1 and 3 along y.
        const Vertex3 from(Real(start[0] + (c0 & 1) * w), Real(start[1] + (c0 >> 1) * w), Real(start[2] + z * w));
        const Vertex v = edgeVertex(n, P.sampleAt[std::size_t(id0)], P.sampleAt[std::size_t(id1)], g0, g1, from,
                                    (k == 0 || k == 2) ? 0 : 1, Real(w), &densityKey);
        P.vertexKeyAt[std::size_t(j)] = edgeKey(n, planeSquareEdgeToCellEdge(k, z), depthCount_);
        P.vertexIndexAt[std::size_t(j)] = addVertex(v, P.vertexKeyAt[std::size_t(j)]);
        // Published last, because whoever finds the edge done goes on to read its key and index.
        P.vertexState.publish(j);
    }
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::setSlabCellVertices(int d, int s, int i, OctNode* n, NeighborKey3& densityKey)
{
    PlaneData<Real>& lower = plane(d, s, {{PlaneSamples, Read}});
    PlaneData<Real>& upper = plane(d, s + 1, {{PlaneSamples, Read}});
    SlabData& S = slab(d, s, {{SlabVertices, Write}});
    // The upper square fills the high four bits and the lower square the low four. 0 and 255 mean
    // all eight corners lie on one side, so no edge is crossed.
    const int cube = upper.squareCaseAt[std::size_t(int(i) - upper.firstCell)] * 16 +
                     lower.squareCaseAt[std::size_t(int(i) - lower.firstCell)];
    if (cube == 0 || cube == 255)
        return;
    double start[3], w;
    octNodeStartAndWidth(n, start, w);
    const int cell = int(i) - S.firstCell;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) {
            const int c = x + 2 * y;
            if (!verticalEdgeCrossed(cube, c))
                continue;
            const int j = S.cellEdgeIds[std::size_t(4 * cell + c)];
            if (S.edgeLeaf[std::size_t(j)] != cell || S.vertexState.done(j))
                continue;
            const int id0 = lower.cellCornerIds[std::size_t(4 * (int(i) - lower.firstCell) + c)];
            const int id1 = upper.cellCornerIds[std::size_t(4 * (int(i) - upper.firstCell) + c)];
            // The curved fit needs slopes at both ends, which come from two different planes.
            const bool g = lower.keepGradients && upper.keepGradients;
            const Vertex3 from(Real(start[0] + x * w), Real(start[1] + y * w), Real(start[2]));
            const Vertex v = edgeVertex(n, lower.sampleAt[std::size_t(id0)], upper.sampleAt[std::size_t(id1)],
                                        g ? &lower.gradientAt[3 * std::size_t(id0)] : nullptr,
                                        g ? &upper.gradientAt[3 * std::size_t(id1)] : nullptr, from, 2, Real(w),
                                        &densityKey);
            // The vertical edges of a cell are numbered 8 to 11, by x first and then y.
            S.vertexKeyAt[std::size_t(j)] = edgeKey(n, 8 + 2 * y + x, depthCount_);
            S.vertexIndexAt[std::size_t(j)] = addVertex(v, S.vertexKeyAt[std::size_t(j)]);
            S.vertexState.publish(j);
        }
}

// ---- Vertex keys lifted from the finer depth --------------------------------------------------

namespace {
// Edge q of coarse cell i, still free, split into edge q of the children c0 (in record f0) and c1
// (in record f1): when exactly one half has an iso-vertex the coarse edge takes it over; when both
// have one the coarse edge stays empty and the two become partners, in `coarse` and in the records
// `climb` names for the ancestors' edges. Nothing happens when a child lies outside the cube.
template <class Coarse, class Fine, class Climb>
void liftEdge(int slot, Coarse& coarse, int i, int q, const Fine& f0, const OctNode* c0, const Fine& f1,
              const OctNode* c1, Climb climb)
{
    const int E = coarse.cellEdgeIds[std::size_t(4 * (i - coarse.firstCell) + q)];
    // Neighbouring cells share the edge, so another one may already have settled it.
    if (!coarse.vertexState.free(E))
        return;
    if (!c0->hasFlag(OctNode::InCubeFlag) || !c1->hasFlag(OctNode::InCubeFlag))
        return;
    const int E0 = f0.cellEdgeIds[std::size_t(4 * (c0->nodeIndex - f0.firstCell) + q)];
    const int E1 = f1.cellEdgeIds[std::size_t(4 * (c1->nodeIndex - f1.firstCell) + q)];
    const bool h0 = f0.vertexState.done(E0), h1 = f1.vertexState.done(E1);
    if (h0 != h1) {
        const Fine& f = h0 ? f0 : f1;
        const int Ef = h0 ? E0 : E1;
        // Only the winner of the claim writes the key and index, and publishes them afterwards.
        if (!coarse.vertexState.claim(E))
            return;
        coarse.vertexKeyAt[std::size_t(E)] = f.vertexKeyAt[std::size_t(Ef)];
        coarse.vertexIndexAt[std::size_t(E)] = f.vertexIndexAt[std::size_t(Ef)];
        coarse.vertexState.publish(E);
    } else if (h0 && h1) {
        // With a crossing in both halves the ends of the coarse edge lie on the same side, so the
        // coarse cell sees no crossing there. The pair lets a loop in polygonNode that arrives at
        // one vertex go on from the other. The edge stays unclaimed, so several cells can add the
        // same pair.
        const KeyedVertex v0{f0.vertexKeyAt[std::size_t(E0)], f0.vertexIndexAt[std::size_t(E0)]};
        const KeyedVertex v1{f1.vertexKeyAt[std::size_t(E1)], f1.vertexIndexAt[std::size_t(E1)]};
        coarse.maps.addPartners(slot, v0, v1);
        climb(v0, v1);
    }
}

// Climbs from node n (depth d, plane or slab s) to each ancestor whose edge the lifted edge still lies
// on, as `stays(childNumber)` tells for the node below it, down to `baseDepth`, and calls
// add(depth, index) for each.
template <class Stays, class Add>
void forAncestorsOnEdge(const OctNode* n, int d, int s, int baseDepth, Stays stays, Add add)
{
    for (const OctNode* t = n; t->parent && d - 1 >= baseDepth;) {
        if (!stays(t->childNumber()))
            break;
        t = t->parent;
        add(--d, s >>= 1);
    }
}
} // namespace

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::liftNode(int slot, int d, int s, int z, int i, const OctNode* n, bool withSlab)
{
    PlaneData<Real>& P = plane(d, s, {{PlaneVertices, Write}, {PlaneMaps, Append}});
    // Plane 2s of the next finer depth is the same plane in space.
    PlaneData<Real>& F = plane(d + 1, 2 * s, {{PlaneVertices, Read}});
    if (withSlab && z == 1)
        liftSlabNodeKeys(slot, d, s - 1, i, n);
    for (int o = 0; o < 2; ++o)
        for (int k = 0; k < 2; ++k) {
            // Child numbers are x + 2y + 4z. For o = 0 the edge runs along x at y side k, for o =
            // 1 along y at x side k: with o = 1, k = 1 and z = 0 it splits into children 1 and 3.
            const int b0 = o == 0 ? 0 + 2 * k + 4 * z : k + 0 + 4 * z;
            const int b1 = o == 0 ? 1 + 2 * k + 4 * z : k + 2 + 4 * z;
            // The pair also splits the edges of the ancestors the edge lies on.
            const auto climb = [&](const KeyedVertex& v0, const KeyedVertex& v1) {
                forAncestorsOnEdge(
                    n, d, s, baseDepth_,
                    [&](int bits) {
                        // The edge lies on the parent's edge when the child sits on the same side
                        // in the two directions across it. Its position along the edge does not
                        // matter.
                        return o == 0 ? (((bits >> 1) & 1) == k && (bits >> 2) == z)
                                      : ((bits & 1) == k && (bits >> 2) == z);
                    },
                    [&](int dd, int ss) {
                        plane(dd, ss, {{PlaneMaps, Append}}).maps.addPartners(slot, v0, v1);
                    });
            };
            liftEdge(slot, P, i, squareEdgeIndex(o, k), F, n->children + b0, F, n->children + b1, climb);
        }
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::liftSlabNodeKeys(int slot, int d, int s, int i, const OctNode* n)
{
    SlabData& S = slab(d, s, {{SlabVertices, Write}, {SlabMaps, Append}});
    // Slab s splits into 2s and 2s + 1 at the finer depth; child c lies in the lower one and child
    // c + 4 in the upper one.
    SlabData& F0 = slab(d + 1, 2 * s, {{SlabVertices, Read}});
    SlabData& F1 = slab(d + 1, 2 * s + 1, {{SlabVertices, Read}});
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) {
            // The cell's vertical edge c splits into the edges c of its low and its high child.
            const int c = x + 2 * y;
            // A vertical edge of an ancestor lies in its slab; its pairs go to the slab record.
            const auto climb = [&](const KeyedVertex& v0, const KeyedVertex& v1) {
                forAncestorsOnEdge(
                    n, d, s, baseDepth_, [&](int bits) { return (bits & 1) == x && ((bits >> 1) & 1) == y; },
                    [&](int dd, int ss) {
                        slab(dd, ss, {{SlabMaps, Append}}).maps.addPartners(slot, v0, v1);
                    });
            };
            liftEdge(slot, S, i, c, F0, n->children + c, F1, n->children + c + 4, climb);
        }
}

// ---- Iso-segments ---------------------------------------------------------------------------

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::handOverFace(int slot, OctNode* leaf, int axis, int side, int d, int index,
                                                     bool planeFace, NeighborKey3& key,
                                                     const FaceSegmentPair& segments)
{
    // Climbs from the leaf through the ancestors whose face contains the leaf's face and files the
    // segments under each ancestor's face key. A larger leaf on the other side finds them there in
    // polygonNode and so follows the finer outline.
    const OctNode* t = leaf;
    int dd = d, ii = index;
    // Picks one entry of the 3 x 3 x 3 neighbour window: 1 is the cell's own position, 0 and 2 the
    // lower and upper neighbour along the axis.
    int across[3] = {1, 1, 1};
    across[axis] = side ? 2 : 0;
    while (t->parent && dd - 1 >= baseDepth_) {
        // A child on the other side of its parent has this face in the parent's interior, so the
        // climb ends.
        if (((t->childNumber() >> axis) & 1) != side)
            break;
        t = t->parent;
        --dd;
        ii >>= 1;
        // The ancestors' windows, from the key's records wherever they are still the same.
        const NeighborKey3::Window& w = key.getNeighbors(const_cast<OctNode*>(t));
        const OctNode* neighbour = w.n[across[0]][across[1]][across[2]];
        // Once the neighbour across is refined, the coarser neighbours further up are refined too
        // and none of them will ask for these segments. A missing neighbour does not end the
        // climb.
        if (neighbour && neighbour->children)
            break;
        const std::uint64_t k = faceKey(t, 2 * axis + side, depthCount_);
        SharedMaps& maps = planeFace ? plane(dd, ii, {{PlaneMaps, Append}}).maps : slab(dd, ii, {{SlabMaps, Append}}).maps;
        maps.addSegments(slot, k, segments.segments, segments.count);
    }
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::segmentNode(int slot, int d, int s, int z, int i, OctNode* n, bool withSlab,
                                                    NeighborKey3& key)
{
    PlaneData<Real>& P = plane(d, s, {{PlaneSamples, Read}, {PlaneVertices, Read}, {PlaneSegments, Write}});
    // Comes before the plane face's early returns, because the cell's side faces are still due
    // when another cell has drawn its plane face.
    if (withSlab && z == 1)
        makeSlabCellSegments(slot, d, s - 1, i, n, key);
    const int cell = int(i) - P.firstCell;
    const int f = P.cellFaceId[std::size_t(cell)];
    // Where the cell across is refined, the face is left to the finer leaves on that side, whose
    // segments arrive through the maps.
    if (!P.segmentState.free(f) || P.acrossRefined[std::size_t(cell)])
        return;
    // Two cells of equal size share the face; the claim lets just one of them draw it.
    if (!P.segmentState.claim(f))
        return;
    FaceSegmentPair pair;
    const int* row = squareSegmentTable[P.squareCaseAt[std::size_t(cell)]];
    // A table row lists pairs of crossed edges and ends with a negative entry.
    for (int r = 0; row[r] >= 0; r += 2) {
        IsoSegment& seg = pair.segments[pair.count++];
        for (int end2 = 0; end2 < 2; ++end2) {
            const int j = P.cellEdgeIds[std::size_t(4 * cell + row[r + end2])];
            // A crossed edge must have its vertex by now, either made at this depth or lifted from
            // a finer one.
            if (!P.vertexState.done(j))
                edgeNotSet(1, s, d);
            (end2 ? seg.to : seg.from) = P.vertexKeyAt[std::size_t(j)];
            (end2 ? seg.toIndex : seg.fromIndex) = P.vertexIndexAt[std::size_t(j)];
        }
    }
    P.segmentsAt.set(f, pair);
    P.segmentState.publish(f);
    handOverFace(slot, n, 2, z, d, s, true, key, pair);
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::makeSlabCellSegments(int slot, int d, int s, int i, OctNode* n, NeighborKey3& key)
{
    PlaneData<Real>& lower = plane(d, s, {{PlaneSamples, Read}, {PlaneVertices, Read}});
    PlaneData<Real>& upper = plane(d, s + 1, {{PlaneSamples, Read}, {PlaneVertices, Read}});
    SlabData& S = slab(d, s, {{SlabVertices, Read}, {SlabSegments, Write}});
    // Vertical faces in visiting order: face number, plane-square edge.
    struct Face {
        int f, p;
    };
    // Face numbers are 2 x axis + side, so 3 is the upper y face and 0 the lower x face. p names
    // the plane-square edge that the face stands on, and also indexes the cell's side faces.
    static constexpr Face faces[4] = {{2, 0}, {3, 2}, {0, 3}, {1, 1}};
    const int lowerCell = int(i) - lower.firstCell, upperCell = int(i) - upper.firstCell;
    const int cell = int(i) - S.firstCell;
    const int cube = upper.squareCaseAt[std::size_t(upperCell)] * 16 + lower.squareCaseAt[std::size_t(lowerCell)];
    for (const Face& face : faces) {
        const int g = S.cellFaceIds[std::size_t(4 * cell + face.p)];
        // A side face that has been taken, or whose neighbour is refined, is skipped as in
        // segmentNode.
        if (!S.segmentState.free(g) || (S.sidesRefined[std::size_t(cell)] >> face.p & 1))
            continue;
        if (!S.segmentState.claim(g))
            continue;
        FaceSegmentPair pair;
        const int* row = squareSegmentTable[cubeFaceSquareCase(cube, face.f)];
        for (int r = 0; row[r] >= 0; r += 2) {
            IsoSegment& seg = pair.segments[pair.count++];
            for (int end2 = 0; end2 < 2; ++end2) {
                const int a = row[r + end2];
                std::uint64_t key2;
                int index;
                // On an upright face, square edge 0 lies in the lower plane and edge 2 in the
                // upper one. Edges 1 and 3 are vertical and come from the slab.
                if (a == 0 || a == 2) {
                    PlaneData<Real>& Q = a == 0 ? lower : upper;
                    const int j = Q.cellEdgeIds[std::size_t(4 * (a == 0 ? lowerCell : upperCell) + face.p)];
                    if (!Q.vertexState.done(j))
                        edgeNotSet(5, s, d);
                    key2 = Q.vertexKeyAt[std::size_t(j)];
                    index = Q.vertexIndexAt[std::size_t(j)];
                } else {
                    // Edge 1 stands at the far end of the face and edge 3 at the near end. On the
                    // lower y face, edge 1 gives x = 1 and y = 0, which is vertical edge 1 of the
                    // cell.
                    const int u = a == 1 ? 1 : 0;
                    int x, y;
                    switch (face.f) {
                    case 2: x = u; y = 0; break;
                    case 3: x = u; y = 1; break;
                    case 0: x = 0; y = u; break;
                    default: x = 1; y = u; break;
                    }
                    const int j = S.cellEdgeIds[std::size_t(4 * cell + x + 2 * y)];
                    if (!S.vertexState.done(j))
                        edgeNotSet(3, s, d);
                    key2 = S.vertexKeyAt[std::size_t(j)];
                    index = S.vertexIndexAt[std::size_t(j)];
                }
                (end2 ? seg.to : seg.from) = key2;
                (end2 ? seg.toIndex : seg.fromIndex) = index;
            }
        }
        S.segmentsAt.set(g, pair);
        S.segmentState.publish(g);
        handOverFace(slot, n, face.f >> 1, face.f & 1, d, s, false, key, pair);
    }
}

// ---- Polygons -------------------------------------------------------------------------------

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::triangulateLoop(const std::vector<KeyedVertex>& loop,
                                                        std::vector<int>& triangles, int cell, int& centres)
{
    // All branches below emit their triangles against the direction of the loop, which keeps the
    // orientation the same however a loop is split.
    const int n = int(loop.size());
    auto idx = [&](int k) { return loop[std::size_t(k)].index; };
    auto tri = [&](int a, int b, int c) {
        triangles.push_back(a);
        triangles.push_back(b);
        triangles.push_back(c);
    };
    if (n < 3)
        return;
    if (n == 3) {
        tri(idx(2), idx(1), idx(0));
        return;
    }
    if (polygonOption_) {
        // Looks for two corners that are not neighbours in the loop but share a coordinate
        // exactly. A diagonal between them may lie in a face of the cell, where the adjacent cell
        // could draw the same one, so such a loop gets a fan around a centre instead.
        bool shared = false;
        for (int i = 0; i < n && !shared; ++i)
            for (int j = 0; j < i && !shared; ++j) {
                if (j == (i + 1) % n || i == (j + 1) % n)
                    continue;
                const Vertex& a = vertices_[loop[std::size_t(i)].index].vertex;
                const Vertex& b = vertices_[loop[std::size_t(j)].index].vertex;
                shared = a.position[0] == b.position[0] || a.position[1] == b.position[1] ||
                         a.position[2] == b.position[2];
            }
        if (shared) {
            Vertex centre;
            float value = 0;
            for (int k = 0; k < n; ++k) {
                const Vertex& v = vertices_[loop[std::size_t(k)].index].vertex;
                for (int a = 0; a < 3; ++a)
                    centre.position[a] += v.position[a];
                value += float(v.valueOrZero());
            }
            for (int a = 0; a < 3; ++a)
                centre.position[a] /= float(n);
            centre.setValue(value / float(n));
            // The key joins the cell index with a counter in the low 20 bits: the first two
            // centres of cell 5 get 5242880 and 5242881. The last argument marks the vertex as a
            // centre, which sorts it behind the iso-vertices.
            const int c = addVertex(centre, (std::uint64_t(cell) << 20) | std::uint64_t(centres++), true);
            for (int k = 0; k < n; ++k)
                tri(idx(k), c, idx((k + 1) % n));
            return;
        }
    }
    std::vector<Point3D<Real>> points(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const Vertex& v = vertices_[loop[std::size_t(k)].index].vertex;
        points[std::size_t(k)] = Point3D<Real>(Real(v.position[0]), Real(v.position[1]), Real(v.position[2]));
    }
    std::vector<typename smallestAreaTriangulation<Real>::Triangle> out;
    smallestAreaTriangulation<Real>::triangulate(points, out);
    for (const auto& t : out)
        tri(idx(t[2]), idx(t[1]), idx(t[0]));
}

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::polygonNode(int d, int t, int i, OctNode* n, std::vector<int>& triangles)
{
    int centres = 0;
    PlaneData<Real>& lower = plane(d, t, {{PlaneSegments, Read}, {PlaneMaps, Read}});
    PlaneData<Real>& upper = plane(d, t + 1, {{PlaneSegments, Read}, {PlaneMaps, Read}});
    SlabData& S = slab(d, t, {{SlabSegments, Read}, {SlabMaps, Read}});
    // Depth d has 2^(d-1) cells across the unit cube, so the offsets inside it end at cells - 1.
    const int cells = 1 << (d - 1);
    std::vector<IsoSegment> list;
    list.reserve(12);
    // Faces 0 .. 5: x low, x high, y low, y high (slab faces by square edge 3, 1, 0, 2), z low, z high.
    static constexpr int slabEdge[4] = {3, 1, 0, 2};
    for (int f = 0; f < 6; ++f) {
        SharedMaps* maps;
        const FaceSegmentPair* own = nullptr;
        if (f >= 4) {
            PlaneData<Real>& P = f == 4 ? lower : upper;
            const int id = P.cellFaceId[std::size_t(int(i) - P.firstCell)];
            if (P.segmentState.done(id))
                own = &P.segmentsAt.get(id);
            maps = &P.maps;
        } else {
            const int id = S.cellFaceIds[std::size_t(4 * (int(i) - S.firstCell) + slabEdge[f])];
            if (S.segmentState.done(id))
                own = &S.segmentsAt.get(id);
            maps = &S.maps;
        }
        const std::size_t first = list.size();
        // Segments drawn at this cell's own size come first. Otherwise the face was drawn by finer
        // cells across it and is looked up by its key.
        if (own) {
            list.insert(list.end(), own->segments, own->segments + own->count);
        } else {
            if (!maps->segmentsOf(faceKey(n, f, depthCount_), list)) {
                // A face on the unit cube's boundary may border refined cells outside the
                // domain, which draw nothing: it is empty.
                const int axis = f >> 1, side = f & 1;
                const int o = n->offset(axis);
                if (!((side == 0 && o == 0) || (side == 1 && o == cells - 1)))
                    throw std::runtime_error("[ERROR] Invalid faces: " + std::to_string(i) + "  " +
                                             std::to_string(axis) + " " + std::to_string(side));
            }
        }
        // Segments are stored in one direction per face. Two cells that share a face see it under
        // numbers that differ in the lowest bit, and in each such pair (0 and 1, 2 and 3, 4 and 5)
        // exactly one number is flipped. The cells thus walk the face in opposite directions, and
        // the segments of one cell join head to tail.
        if (f == 0 || f == 3 || f == 4)
            for (std::size_t k = first; k < list.size(); ++k) {
                std::swap(list[k].from, list[k].to);
                std::swap(list[k].fromIndex, list[k].toIndex);
            }
    }

    std::vector<KeyedVertex> loop;
    while (!list.empty()) {
        // The segments A-B, B-C and C-A start with C-A: current is A, then B, then C, which is the
        // start key and ends the walk. C is added last and the loop is A, B, C. Segments left over
        // start further loops of the same cell.
        const IsoSegment first = list.back();
        list.pop_back();
        loop.clear();
        KeyedVertex current{first.to, first.toIndex};
        // Each followed segment leaves the list, but a jump to a partner removes nothing. The
        // limit stops a walk that would jump back and forth forever; with 3 segments left it is
        // 20.
        const std::size_t limit = 4 * (list.size() + 2);
        while (current.key != first.from) {
            auto next = std::find_if(list.begin(), list.end(),
                                     [&](const IsoSegment& s) { return s.from == current.key; });
            if (next != list.end()) {
                loop.push_back(current);
                current = {next->to, next->toIndex};
                *next = list.back();
                list.pop_back();
                continue;
            }
            // No segment starts here, so the outline should go on along a cell edge whose two
            // halves are both crossed. Its pair is in the map of whichever plane or slab holds the
            // edge.
            const KeyedVertex* partner = lower.maps.partner(current.key);
            if (!partner)
                partner = upper.maps.partner(current.key);
            if (!partner)
                partner = S.maps.partner(current.key);
            if (!partner || loop.size() > limit)
                throw std::runtime_error("[ERROR] Failed to close loop [" + std::to_string(d - 1) + ": " +
                                         std::to_string(n->offset(0)) + " " + std::to_string(n->offset(1)) + " " +
                                         std::to_string(n->offset(2)) + "] | (" + std::to_string(i) +
                                         "): " + std::to_string(current.key));
            // The vertex reached and its partner both become corners, so the loop follows the cell
            // edge between them.
            loop.push_back(current);
            current = *partner;
        }
        loop.push_back({first.from, first.fromIndex});
        for (const KeyedVertex& v : loop)
            if (v.index < 0)
                throw std::runtime_error("[ERROR] Couldn't find vertex in edge map");
        triangulateLoop(loop, triangles, i, centres);
    }
}

// Triangles to the container, with the vertices' store indices; `writeVertices` renumbers them.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::addTriangles(const std::vector<int>& triangles)
{
    if (triangles.empty())
        return;
    std::vector<int> batch(triangles.size());
    // Shifted past the vertices the container held before. writeVertices subtracts the same base
    // again.
    for (std::size_t k = 0; k < triangles.size(); ++k)
        batch[k] = meshBase_ + triangles[k];
    // A vector container takes the whole batch in one call; another container gets its triangles
    // one by one.
    if (auto* vectorMesh = dynamic_cast<CoredVectorMeshData<Vertex>*>(&mesh_)) {
        vectorMesh->addTrianglesLocked(batch.data(), batch.size() / 3);
        return;
    }
    std::vector<int> polygon(3);
    for (std::size_t k = 0; k < batch.size(); k += 3) {
        std::copy(batch.begin() + long(k), batch.begin() + long(k) + 3, polygon.begin());
        mesh_.addPolygonLocked(polygon);
    }
}

// The vertices go to the container by key (iso-vertices by edge, then centres by cell), and the
// extraction's triangles in a vector container are renumbered to match; another container gets
// them in store order.
template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::writeVertices()
{
    const int count = vertices_.size();
    auto* vectorMesh = dynamic_cast<CoredVectorMeshData<Vertex>*>(&mesh_);
    // Triangles already handed to such a container cannot be renumbered, so the vertices must keep
    // their store order.
    if (!vectorMesh) {
        for (int i = 0; i < count; ++i)
            mesh_.addOutOfCoreVertex(vertices_[i].vertex);
        return;
    }
    platform::LargeVector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        order[std::size_t(i)] = i;
    inArena(threads_, [&] {
        oneapi::tbb::parallel_sort(order.begin(), order.end(), [&](int a, int b) {
            const KeyedOutputVertex<Vertex>& u = vertices_[a];
            const KeyedOutputVertex<Vertex>& v = vertices_[b];
            // Store order depends on thread timing, the keys do not. Sorting by them gives the
            // vertices the same order whatever the number of threads.
            return u.centre != v.centre ? v.centre : u.key < v.key;
        });
    });
    platform::LargeVector<int> place(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The inverse of order. With order 2, 0, 1 and a base of 10, store vertex 2 moves to 10,
        // vertex 0 to 11 and vertex 1 to 12, so a triangle index of 12, which meant store vertex
        // 2, becomes 10.
        place[std::size_t(order[std::size_t(i)])] = meshBase_ + i;
        mesh_.addOutOfCoreVertex(vertices_[order[std::size_t(i)]].vertex);
    }
    platform::LargeVector<int>().swap(order);
    platform::LargeVector<int>& indices = vectorMesh->polygonIndices;
    // Begins at firstIndex_, which leaves the indices of triangles from before this extraction
    // alone.
    parallelBlocks(threads_, (long long)firstIndex_, (long long)indices.size(), 1 << 16,
                   [&](int, long long from, long long to) {
                       for (long long k = from; k < to; ++k)
                           indices[std::size_t(k)] = place[std::size_t(indices[std::size_t(k)] - meshBase_)];
                   });
}

// ---- The walk -------------------------------------------------------------------------------

template <class Real, class Vertex>
void IsoSurfaceExtractor<Real, Vertex>::extract(const CornerSampler<Real>& sampler)
{
    // Depth 0 has no whole cell inside the unit cube, and the shifts by d - 1 need a depth of at
    // least 1.
    if (maxDepth_ < baseDepth_ || baseDepth_ < 1)
        return;
    sets_ = std::vector<DepthSliceSet<Real>>(std::size_t(maxDepth_) + 1);
    makeEvaluators(sampler);
    if (auto* vectorMesh = dynamic_cast<CoredVectorMeshData<Vertex>*>(&mesh_))
        firstIndex_ = vectorMesh->polygonIndices.size();
    // The first polygon step of a depth needs planes 0 and 1 and slab 0. Later records come from
    // the Prepare steps, which make plane s + 1 and slab s.
    for (int d = maxDepth_; d >= baseDepth_; --d) {
        preparePlane(d, 0);
        preparePlane(d, 1);
        prepareSlab(d, 0);
    }

    // The walk in its serial order: plane 0 of every depth, then per plane t of the deepest depth
    // the chain of depths whose plane coincides with it (deepest first), then the tables of the
    // next plane and slab of those depths.
    std::vector<Step> program;
    auto planeSteps = [&](int d, int s, int side, bool withSlab) {
        for (typename Step::Kind kind : {Step::Lift, Step::Samples, Step::Cases, Step::Vertices, Step::Segments})
            if (kind != Step::Lift || d < maxDepth_)
                program.push_back({kind, d, s, side, withSlab});
    };
    for (int d = maxDepth_; d >= baseDepth_; --d)
        planeSteps(d, 0, 0, false);
    const int planes = 1 << (maxDepth_ - 1);
    for (int t = 1; t <= planes; ++t) {
        // Follows plane t to coarser depths while its number is even. With a deepest depth of 3
        // and a base of 1, plane 4 continues as plane 2 of depth 2 and plane 1 of depth 1, while
        // plane 3 exists at depth 3 alone.
        for (int d = maxDepth_, s = t; d >= baseDepth_; --d, s >>= 1) {
            planeSteps(d, s, BothSides, true);
            program.push_back({Step::Polygons, d, s, BothSides, true});
            if (s & 1)
                break;
        }
        // Kept apart from the loop above because a coarser depth still reads the finer plane and
        // slabs when it lifts its edges. Preparing a new record before the chain is finished could
        // overwrite them.
        for (int d = maxDepth_, s = t; d >= baseDepth_; --d, s >>= 1) {
            if (s < (1 << d))
                program.push_back({Step::Prepare, d, s, BothSides, false});
            if (s & 1)
                break;
        }
    }

    // The per-thread keys are built once and reused by later extractions.
    if (keys_.empty()) {
        keys_.resize(std::size_t(depthCount_));
        for (int d = 0; d < depthCount_; ++d)
            keys_[std::size_t(d)] = perThreadKeys<NeighborKey3>(threads_, d);
    }
    if (threads_ > 1)
        runAsGraph(program);
    else
        runSerially(program);

    // Needs the complete set of triangles, since it renumbers their indices.
    writeVertices();
    sets_.clear();
}

// The member definitions are in this source file, so only the combinations instantiated here are
// available to other code. A new scalar or vertex type needs its own line.
template class ChunkedStore<KeyedOutputVertex<PlyVertex<float>>>;
template class ChunkedStore<KeyedOutputVertex<PlyValueVertex<float>>>;
template class IsoSurfaceExtractor<float, PlyVertex<float>>;
template class IsoSurfaceExtractor<float, PlyValueVertex<float>>;
template class IsoSurfaceExtractor<double, PlyVertex<float>>;
template class IsoSurfaceExtractor<double, PlyValueVertex<float>>;

} // namespace qelta::algorithms::reconstruction
