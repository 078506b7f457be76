// Marching cubes over the leaf cells of the finalised adaptive octree: the watertight surface on
// which the implicit function equals the iso value. The walk visits the planes z = s of every
// depth from the deepest depth up, deepest first at each position; per plane it lifts the
// iso-vertices of finer half-edges (`liftFinerPlaneKeys`), samples the leaf corners
// (`fillPlaneSamples`, finer values handed up to coarser planes), places one iso-vertex per crossed
// edge (`setPlaneIsoVertices`), draws the oriented segments of each face (`makePlaneSegments`,
// hanging faces handed up by face key); per slab it does the same for the vertical edges and faces
// and closes each leaf's segments into loops, which become triangles (`addSlabPolygons`).
// Each step runs as soon as the earlier steps that touch the same records are done (a few blocks
// of nodes per step, on the processing threads, with no barrier between steps), so neighbouring
// planes and depths overlap and a thread the machine holds back delays only the steps that need
// its result. The triangles leave in the walk's serial order.
// A shared corner or edge is computed by its first in-cube leaf (sliceTables.h) unless a finer
// depth has handed it up, so every thread count gives the same mesh, in the same order.
// Triangle normals (right hand) point to where the function is below the iso value.
// Corner values come from a `CornerSampler` (the B-spline sum of the solution in a reconstruction).
// Failures throw std::runtime_error with the "[ERROR] ..." text; a cancel request seen between
// steps throws ReconstructionCancelled.
//
// The rule that keeps the walk free of races: `stepAccess` lists every part of a record (plane or
// slab, by depth and place in the ring) that a step reads, writes or appends to, since the graph
// orders the steps by those lists alone. A step body reaches a record only through `plane` and
// `slab`, which take the parts it touches there and how, and the check, on in every build, throws
// std::logic_error when the running step's list lacks such a part (or has it with another mode
// than the use and not as a write).
#pragma once

#include <array>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <vector>

#include "algorithms/reconstruction/coredMeshData.h"
#include "algorithms/reconstruction/octree.h"
#include "algorithms/reconstruction/sliceData.h"

namespace qelta::algorithms::reconstruction {

// The implicit function at the corners of leaf cells.
template <class Real>
class CornerSampler {
public:
    // Per-thread evaluator for the leaves of one depth.
    class Thread {
    public:
        virtual ~Thread() = default;
        // Called once per leaf before its corners are asked for.
        virtual void gather(OctNode* leaf) = 0;
        // Corner c = x + 2y + 4z of the leaf's cell; the gradient (d/dx, d/dy, d/dz in unit-cube
        // coordinates) only when asked for.
        virtual Real value(OctNode* leaf, int corner) = 0;
        virtual Real valueAndGradient(OctNode* leaf, int corner, Real gradient[3]) = 0;
    };
    virtual ~CornerSampler() = default;
    virtual std::unique_ptr<Thread> makeThread(int depth) const = 0;
};

// Vertices appended from many threads: an index from one atomic counter, storage in fixed chunks
// that never move, so finished vertices can be read while others are appended.
template <class T>
class ChunkedStore {
public:
    static constexpr int ChunkBits = 16;
    static constexpr int MaxChunks = 1 << 15;

    ChunkedStore() : chunks_(new std::atomic<T*>[MaxChunks]) { std::fill_n(chunks_.get(), MaxChunks, nullptr); }
    ~ChunkedStore()
    {
        for (int c = 0; c < MaxChunks; ++c)
            delete[] chunks_[c].load();
    }
    ChunkedStore(const ChunkedStore&) = delete;
    ChunkedStore& operator=(const ChunkedStore&) = delete;

    int add(const T& v);
    const T& operator[](int i) const
    {
        return chunks_[i >> ChunkBits].load(std::memory_order_acquire)[i & ((1 << ChunkBits) - 1)];
    }
    int size() const { return size_.load(); }

private:
    std::unique_ptr<std::atomic<T*>[]> chunks_;
    std::atomic<int> size_{0};
    std::mutex growLock_;
};

// An output vertex with what fixes its place in the output: iso-vertices in the order of their
// edge keys, then the centre vertices of polygons by cell and loop.
template <class Vertex>
struct KeyedOutputVertex {
    Vertex vertex;
    std::uint64_t key = 0;
    bool centre = false;
};

struct IsoSurfaceExtractorProbe;

template <class Real, class Vertex>
class IsoSurfaceExtractor {
public:
    // `density` (may be null) gives PlyValueVertex outputs their sampling-depth value.
    IsoSurfaceExtractor(const Octree<Real>& tree, const NodeValueArray<Real>* density, Real isoValue,
                        CoredMeshData<Vertex>& mesh, bool keepGradients, bool polygonOption);

    // The whole walk; the container receives the vertices and triangles.
    void extract(const CornerSampler<Real>& sampler);

    int vertexCount() const { return vertices_.size(); }

private:
    using Vertex3 = Point3D<Real>;

    static constexpr int BothSides = -1; // a plane step's side: the cells on both sides of the plane
    // One step of the walk for plane s of depth d and the slab s - 1 below it: `Lift`
    // (liftFinerPlaneKeys, liftFinerSlabKeys), `Samples` (fillPlaneSamples), `Cases` (the
    // square cases, and the corner values handed up to coarser planes), `Vertices`
    // (setPlaneIsoVertices, setSlabIsoVertices), `Segments` (makePlaneSegments, makeSlabSegments),
    // `Polygons` (addSlabPolygons), `Prepare` (the tables of plane s + 1 and slab s).
    struct Step {
        enum Kind { Lift, Samples, Cases, Vertices, Segments, Polygons, Prepare } kind;
        int d, s, side;
        bool withSlab;
    };
    // The parts of a record that steps read or write, and how.
    enum Part { PlaneSamples, PlaneVertices, PlaneSegments, PlaneMaps, SlabVertices, SlabSegments, SlabMaps, PartCount };
    enum Mode { Read = 1, Write = 2, Append = 4 };
    struct Access {
        int part, mode;
    };
    void stepAccess(const Step& step, std::vector<Access>& out) const;
    int partId(int part, int d, int s) const { return (part * depthCount_ + d) * RecordRing + (s & (RecordRing - 1)); }
    // A part of a record a step body is about to touch, and how.
    struct Use {
        Part part;
        Mode mode;
    };
    // Plane (or slab) s of depth d, for a body that touches the parts of it that `uses` names, as
    // they say: the only way to a record, and the check of the rule above (the step running on
    // this thread must list every use; outside the walk's steps nothing is checked).
    PlaneData<Real>& plane(int d, int s, std::initializer_list<Use> uses)
    {
        touches(uses, d, s);
        return sets_[std::size_t(d)].plane[s & (RecordRing - 1)];
    }
    SlabData& slab(int d, int s, std::initializer_list<Use> uses)
    {
        touches(uses, d, s);
        return sets_[std::size_t(d)].slab[s & (RecordRing - 1)];
    }
    void touches(std::initializer_list<Use> uses, int d, int s) const;
    static int modeIndex(int mode) { return mode == Read ? 0 : mode == Write ? 1 : 2; }
    [[noreturn]] void throwUnlisted(const Step& step, int part, int d, int s, int mode) const;
    // A step with its list as bit sets over the part ids, one per mode of touch (a part listed
    // for writing allows every mode): the check costs a bit test per touch.
    struct RunningStep {
        const Step* step = nullptr;
        std::vector<std::uint64_t> allowed[3]; // reads, writes, appends
    };
    RunningStep runningStep(const Step& step, const std::vector<Access>& access) const;
    class RunningStepScope {
    public:
        explicit RunningStepScope(const RunningStep* step);
        ~RunningStepScope();
        RunningStepScope(const RunningStepScope&) = delete;
        RunningStepScope& operator=(const RunningStepScope&) = delete;

    private:
        const void* outer_;
    };
    friend struct IsoSurfaceExtractorProbe;
    // The node range of a step (none for `Prepare`).
    bool stepRange(const Step& step, int& begin, int& end) const;
    // Nodes [from, to) of a step; a `Polygons` step appends its triangles (vertex indices of the
    // store) to `triangles`, cell by cell.
    void runStep(const Step& step, int slot, int from, int to, std::vector<int>& triangles);
    // The steps in serial order on one thread, or as a graph of block tasks on several.
    void runSerially(const std::vector<Step>& program);
    void runAsGraph(const std::vector<Step>& program);
    static constexpr int BlockGrain = 64;      // least nodes per block task of a step
    static constexpr int BlocksPerThread = 4;  // at most this many block tasks per step and thread
    void makeEvaluators(const CornerSampler<Real>& sampler);
    // The triangles and vertices to the container, in an order no thread count changes.
    void addTriangles(const std::vector<int>& triangles);
    void writeVertices();
    // The per-node bodies of the plane steps and of the polygon step.
    void liftNode(int slot, int d, int s, int z, int i, const OctNode* n, bool withSlab);
    void sampleNode(typename CornerSampler<Real>::Thread& eval, int d, int s, int z, int i, OctNode* n);
    void vertexNode(int d, int s, int z, int i, OctNode* n, bool withSlab, NeighborKey3& densityKey);
    void segmentNode(int slot, int d, int s, int z, int i, OctNode* n, bool withSlab, NeighborKey3& key);
    void polygonNode(int d, int t, int i, OctNode* n, std::vector<int>& triangles);
    void preparePlane(int d, int s);
    void prepareSlab(int d, int s);
    // The square case of a cell of plane s (side z) from its corner samples, all done by then;
    // the samples are handed up to the coarser planes the corners lie on.
    void finishPlaneCell(int d, int s, int z, int cell, const OctNode* n);
    // The slab steps for one node of slab s (done within the plane steps of plane s + 1).
    void liftSlabNodeKeys(int slot, int d, int s, int i, const OctNode* n);
    void setSlabCellVertices(int d, int s, int i, OctNode* n, NeighborKey3& densityKey);
    void makeSlabCellSegments(int slot, int d, int s, int i, OctNode* n, NeighborKey3& key);

    // Position (unit cube) of the crossing on an edge from its end samples, start point, axis and
    // cell width.
    Vertex edgeVertex(OctNode* node, Real f0, Real f1, const Real* g0, const Real* g1, Vertex3 start, int axis,
                      Real width, NeighborKey3* densityKey) const;
    int addVertex(const Vertex& v, std::uint64_t key, bool centre = false) { return vertices_.add({v, key, centre}); }
    void handOverFace(int slot, OctNode* leaf, int axis, int side, int d, int index, bool planeFace,
                      NeighborKey3& key, const FaceSegmentPair& segments);
    // Centre vertices of the loop's cell are numbered by `centres`.
    void triangulateLoop(const std::vector<KeyedVertex>& loop, std::vector<int>& triangles, int cell, int& centres);

    const Octree<Real>& tree_;
    const SortedNodeTable& nodes_;
    const NodeValueArray<Real>* density_;
    Real isoValue_;
    CoredMeshData<Vertex>& mesh_;
    bool keepGradients_;
    bool polygonOption_;
    int threads_;
    int maxDepth_;
    int baseDepth_;
    int depthCount_;
    int meshBase_; // container vertices before the extraction
    std::size_t firstIndex_ = 0; // a vector container's polygon indices before the extraction
    float origin_[3];
    float width_;
    std::vector<DepthSliceSet<Real>> sets_;
    ChunkedStore<KeyedOutputVertex<Vertex>> vertices_;
    const CornerSampler<Real>* sampler_ = nullptr;
    std::vector<PerSlot<std::unique_ptr<typename CornerSampler<Real>::Thread>>> evaluators_; // [depth]
    std::vector<PerSlot<NeighborKey3>> keys_;                                               // [depth]
};

#define QELTA_EXTRACTOR_EXTERN(Real, V)                                                                \
    extern template class ChunkedStore<KeyedOutputVertex<V>>;                                                             \
    extern template class IsoSurfaceExtractor<Real, V>;
QELTA_EXTRACTOR_EXTERN(float, PlyVertex<float>)
QELTA_EXTRACTOR_EXTERN(float, PlyValueVertex<float>)
extern template class IsoSurfaceExtractor<double, PlyVertex<float>>;
extern template class IsoSurfaceExtractor<double, PlyValueVertex<float>>;
#undef QELTA_EXTRACTOR_EXTERN

} // namespace qelta::algorithms::reconstruction
