// The shared declarations of the atlas generator's chart engine: the chart records, the chart
// class CChartMesh and the routines the chart units share. A chart is a connected piece of the
// input mesh with its own small indexed mesh (vertex, face and edge records with full adjacency),
// where its vertices and faces came from, and its layout state (texture coordinates, stretch
// sums, areas, flags). The operations of CChartMesh are spread over the units that implement the
// chart algorithms; each section below names its unit.
// Conventions: every operation returns an HRESULT (negative = failure) or a plain value and
// never throws; allocation failure is E_OUTOFMEMORY; yes/no results travel in bool
// out-parameters; a negative HRESULT from a callee is returned at once. Distances and areas are
// measured on the input mesh record's normalised positions (largest box extent 500). A value
// within 1e-12 of 0 counts as zero; FLT_MAX marks an invalid or flipped face's stretch and
// FLT_MAX / 2 and above counts as infinite.
#pragma once

#include <cfloat>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"
#include "algorithms/atlas/inputMesh.h"
#include "algorithms/atlas/priorityHeap.h"
#include "algorithms/atlas/progressScheduler.h"
#include "algorithms/perSlot.h"
#include "platform/largeBlocks.h"

namespace GeodesicDist {
class CExactOneToAll; // geodesicWindowPropagation.h
}

namespace Charting {

class CChartingEngine;  // chartingEngine.h
class CIsomapSolver;    // isomapSolver.h
class CEdgeCollapseMesh; // edgeCollapseMesh.h
struct CChartOutline;   // chartOutline.h
struct CPackingState;   // chartOutline.h
struct StretchOptimizationContext; // stretchOptimization.cpp
struct VertexSearchState;          // stretchOptimization.cpp
struct BoundaryCutState;           // boundaryOptimization.cpp
struct SubChartCut;                // boundaryOptimization.cpp
struct SubChartCutScratch;         // boundaryOptimization.cpp
struct EarlierCuts;                // boundaryOptimization.cpp
struct PairCut;                    // boundaryOptimization.cpp
class CRowSparseMatrix;            // sparseSolver.h
class LoopDistanceField;           // loopDistanceField.h
using LoopFields = std::vector<std::unique_ptr<LoopDistanceField>>;

// What a face's geometric stretch reads of the input mesh: its three corners (normalised
// positions, corner order) and its 3-D area. A layout search keeps these for the faces around
// the vertex it moves instead of looking them up for every trial position.
struct FaceCorners3D {
    float p[3][3];
    float area;
};

// Distance rows: one row of vertex-count floats per source (landmark), row-major.
using DistanceRows = platform::LargeVector<float>;

struct ChartVertex {
    std::uint32_t id = 0;         // index in this chart
    std::uint32_t idInRoot = 0;   // input-mesh vertex it stands for
    std::uint32_t idInParent = 0; // vertex of the parent chart it was copied from
    Float2 uv;                    // texture coordinates of the chart's layout (x = u, y = v)
    bool isLandmark = false;
    std::uint32_t workIndex = 0;  // scratch of the boundary optimisation
    bool isBoundary = false;
    std::int32_t importanceOrder = -1; // rank in the edge-collapse order; -1 = not ranked
    float geodesicDistance = FLT_MAX;  // of the last distance run; FLT_MAX = unreached
    float signalDistance = 0.0f;
    std::vector<std::uint32_t> adjacentVertices; // ring order after BuildTopology
    std::vector<std::uint32_t> adjacentFaces;    // face order
    std::vector<std::uint32_t> adjacentEdges;    // entry k: edge to adjacentVertices[k]
    std::uint32_t predecessor = kNoIndex;        // on the last shortest path
};

struct ChartFace {
    std::uint32_t id = 0;
    std::uint32_t idInRoot = 0;
    std::uint32_t idInParent = 0;    // not set on the root chart
    std::uint32_t vertexIds[3] = {0, 0, 0}; // input winding order
    std::uint32_t edgeIds[3] = {kNoIndex, kNoIndex, kNoIndex}; // edge k: corner k to k+1
};

struct ChartEdge {
    std::uint32_t id = 0;
    std::uint32_t vertexIds[2] = {0, 0};  // in the order of the first face that used the edge
    std::uint32_t faceIds[2] = {kNoIndex, kNoIndex};
    std::uint32_t oppositeVertexIds[2] = {kNoIndex, kNoIndex};
    float length = 0.0f;       // 3-D length on the normalised positions
    float signalLength = 0.0f; // 0 outside signal mode
    bool isBoundary = true;
    bool canCut = true;        // false for the caller's false edges
};

// Scratch of the shortest-path searches over a chart's edges, handed from one search to the next
// on the same chart so that each search touches only the vertices it reaches: the boundary cut
// runs one search per boundary loop, and clearing the whole chart for each would cost loops x
// chart size. Between searches every vertex outside `touched` has geodesicDistance FLT_MAX, no
// predecessor and no visited mark, as a fresh search needs; the next search first puts the
// touched ones back. Nothing else may write the chart's distance fields while a state is in use.
struct PathSearchState {
    std::vector<char> visited;
    std::vector<std::uint32_t> touched; // vertices the last search gave a distance
    CIndexedHeap<float> heap;           // of the vertices, key -distance
    bool atRest = false;                // the state above holds
};

// A loop search with distances and predecessors of its own, so that the searches of one pass run
// side by side without touching the chart; kept along a chain of cuts like PathSearchState (every
// distance FLT_MAX and every predecessor none but where `state.touched` lists).
struct OwnPathSearch {
    PathSearchState state;
    std::vector<float> distance;
    std::vector<std::uint32_t> predecessor;
};

// An axis-aligned box of 3-D positions; empty as made. Boxes that are apart share no position.
struct PositionBox {
    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool Apart(const PositionBox& b) const
    {
        for (int k = 0; k < 3; ++k)
            if (high[k] < b.low[k] || b.high[k] < low[k])
                return true;
        return false;
    }
};

// The loop searches of a chart that is cut open one loop at a time, kept for its cut child. The
// child keeps the parent's vertex numbers, and a vertex that is neither on the cut path nor next
// to it keeps its ring, its edges and their lengths; so a search that reached no such vertex runs
// step for step the same in the child, and the child takes its result instead of searching again.
// Results are keyed by the loop's first vertex (its lowest number), which a loop the cut leaves
// alone keeps; a loop the cut changes has a vertex on the path among its sources.
struct LoopSearchMemo {
    struct Result {
        std::uint32_t target = kNoIndex;   // none when the search reached no other loop
        float distance = FLT_MAX;
        std::vector<std::uint32_t> path;    // source first
        std::vector<std::uint32_t> reached; // every vertex the search gave a distance
        // the box of the reached vertices' positions: a cut whose vertices all lie outside it
        // reached none of them
        PositionBox box;
        bool fromField = false; // answered by a LoopDistanceField: no `reached`, never kept
    };
    std::unordered_map<std::uint32_t, Result> byFirstVertex;
};

// The boundary loops one loop collection of a chart found, handed to its cut child with the
// vertices the cut may have changed, so that the child's collection walks only the loops the cut
// reached: a loop none of whose vertices the cut changed, and whose vertices' boundary neighbours
// all lie on it, is found again as it was, vertex for vertex.
struct LoopCollection {
    std::vector<std::uint32_t> loopVertices, loopStarts, labels; // as CollectLoopsAmong made them
    std::vector<char> closed; // per loop: no vertex's boundary neighbour lies on another loop
    // ascending: the cut path, its copies and the neighbours of both (whose rings may have changed)
    std::vector<std::uint32_t> touched;
};

// What a chart that is cut open one loop at a time carries from one cut to the next, so that a
// cut costs what it changes rather than a pass over the whole chart. A cut child gets it; its
// next CutMultipleBoundaries reads it and, when that makes no further cut, puts the edges back
// in order and clears all but `connected`.
struct CutChainState {
    bool connected = false;      // of one part (SplitDisconnectedParts found it, or the cut kept it)
    bool fromCut = false;        // the records as a cut child gets them: layout, landmark and
                                 // scratch fields clear, every face's idInParent its id, and
                                 // surfaceArea summed over the faces in order
    bool lengthsCurrent = false; // every edge's lengths as ComputeEdgeLengths makes them
    bool distancesClear = false; // every geodesicDistance FLT_MAX and every predecessor none
    // Edge ids in the order of the cuts: an edge a cut removed leaves a gap (id kNoIndex) and a
    // new edge goes to the end, so that no id changes. CompactEdges numbers them as
    // BuildEdges does.
    bool looseEdges = false;
    std::uint32_t copiesFrom = 0; // the first vertex whose idInParent is not its id
    // ascending, every boundary vertex among them (empty when unknown): the loop collection
    // looks at these records only
    std::vector<std::uint32_t> boundaryVertices;
    // while the chart is being cut: the only vertices whose distance fields may not be clear
    // (none when unknown)
    const std::vector<std::uint32_t>* dirty = nullptr;
    // the loops of the chart the cut was made on (none when unknown); while a chart is being cut,
    // its own loops, for its cut child
    std::unique_ptr<LoopCollection> loops;
};

class CChartMesh {
public:
    CChartMesh(CInputMesh* inputMesh, CProgressScheduler* scheduler, CChartingEngine* engine);
    ~CChartMesh();
    CChartMesh(const CChartMesh&) = delete;
    CChartMesh& operator=(const CChartMesh&) = delete;

    std::uint32_t VertexCount() const { return static_cast<std::uint32_t>(vertices.size()); }
    std::uint32_t FaceCount() const { return static_cast<std::uint32_t>(faces.size()); }
    std::uint32_t EdgeCount() const { return static_cast<std::uint32_t>(edges.size()); }
    bool IsSignalMode() const { return inputMesh && inputMesh->IsSignalMode(); }
    // The engine's option word (ATLAS_GEODESIC_FAST / ATLAS_GEODESIC_QUALITY).
    std::uint32_t Options() const { return inputMesh ? inputMesh->options : 0; }
    // The run's statistics record, when the caller keeps one.
    AtlasStatistics* Statistics() const { return inputMesh ? inputMesh->statistics : nullptr; }
    // The child at index i, or none.
    CChartMesh* Child(std::size_t i) const { return i < children.size() ? children[i].get() : nullptr; }

    // ---- Records, construction and topology (chartMesh.cpp) ----
    // A new empty chart, or none when memory runs out.
    static std::unique_ptr<CChartMesh> Create(CInputMesh* inputMesh,
                                              CProgressScheduler* scheduler,
                                              CChartingEngine* engine);
    void Release();
    // Frees the records of a chart whose partition has made its children, which hold all they
    // need of it: its vertices, faces and edges and the working data of its partition. The
    // children stay; counts read 0 afterwards.
    void ReleaseSplitRecords();
    void DeleteChildren() { children.clear(); }
    static std::unique_ptr<CChartMesh> AllocateChild(CChartMesh& parent,
                                                     const std::vector<std::uint32_t>& vertexList,
                                                     const std::vector<std::uint32_t>& faceList,
                                                     bool fromMerge);
    static HRESULT CreateChildFromVertices(CChartMesh& parent,
                                           const std::vector<std::uint32_t>& vertexList,
                                           std::unique_ptr<CChartMesh>* child);
    static std::unique_ptr<CChartMesh> CreateCutChild(CChartMesh& parent,
                                                      const std::vector<std::uint32_t>& path,
                                                      const std::vector<std::uint32_t>& sideFaces,
                                                      const std::vector<std::uint32_t>& sideVertices);
    // The cut child of CreateCutChild with its topology built as BuildTopology builds it, made by
    // updating the parent's edges and rings around the cut instead of building them anew. Leaves
    // the parent untouched and the child none when the update does not apply (false edges, or an
    // edge the cut would make invalid); the caller then takes the plain way.
    static HRESULT CreateCutChildUpdated(CChartMesh& parent, const std::vector<std::uint32_t>& path,
                                         const std::vector<std::uint32_t>& sideFaces,
                                         const std::vector<std::uint32_t>& sideVertices,
                                         std::unique_ptr<CChartMesh>* child, bool* valid);
    HRESULT BuildTopology(bool* valid);
    HRESULT BuildEdges(bool* valid);
    HRESULT SplitVerticesByAdjacency();
    HRESULT SplitNonManifoldVertices(bool* changed);
    bool CheckOrientation() const;
    HRESULT OrderVertexRings(bool* valid);
    // Ring order of one vertex (see OrderVertexRings); false when its faces do not form one fan.
    bool OrderVertexRing(ChartVertex& v, std::vector<std::uint32_t>& ring,
                         std::vector<std::uint32_t>& ringEdges) const;
    HRESULT ApplyFalseEdges();
    void ScaleParameterization(float factor);
    void ComputeEdgeLengths();
    void ComputeEdgeLength(ChartEdge& edge, bool signal) const;
    float EdgeSignalLength(std::uint32_t edge) const;
    float FaceEdgeSignalLength(std::uint32_t face, std::uint32_t edge) const;
    float ComputeSurfaceArea() const;
    // Numbers the edges as BuildEdges does, after cuts that left them loose (see CutChainState).
    void CompactEdges();
    void ExportFaceAdjacency(std::uint32_t* out) const;
    bool HasBoundary() const;
    void ClearAdjacency();

    // ---- Stretch measures (stretchMeasures.cpp) ----
    // Face measures: the three corner positions in corner order; the signed 2-D area is returned.
    float FaceL2Stretch(std::uint32_t face, const Float2 uv[3], float* signedArea) const;
    float FaceMaxStretch(std::uint32_t face, const Float2 uv[3], float* signedArea,
                         float scale) const;
    float FaceSignalStretch(std::uint32_t face, const Float2 uv[3], float* signedArea,
                            float metric[3], float pulledBack[3]) const;
    float FaceStretch(bool useMaxStretch, bool useSignal, std::uint32_t face, const Float2 uv[3],
                      float* signedArea, float scale) const;
    FaceCorners3D FaceCornersOf(std::uint32_t face) const;
    float ComputeParamArea() const;
    float ComputeGeometricStretch() const;
    float ComputeMaxStretch();
    float AverageEdgeLength2D() const;
    float ResetIsometricStretch();
    bool ComputeAreaScale(float* scale, float* area3D, float* area2D) const;

    // ---- Stretch optimisation (stretchOptimization.cpp) ----
    HRESULT OptimizeChart(bool signal);
    // The same on any thread: the thread's generator is left alone and the direction count of
    // the last vertex search (0 when none ran) is handed back for the caller to account for.
    HRESULT OptimizeChart(bool signal, std::uint64_t* searchDirections);
    HRESULT UntangleChart(bool* accepted);
    HRESULT PrepareOptimization(bool useMaxStretch, bool useSignal, bool clampToBox,
                                bool moveBoundary, bool moveInterior, float minVertexStretch,
                                std::uint64_t passCount, std::uint64_t directionCount,
                                bool compute, StretchOptimizationContext& context, bool* ready);
    HRESULT RunOptimizationPasses(StretchOptimizationContext& context);
    HRESULT RunPassesKeepKeys(StretchOptimizationContext& context);
    HRESULT OptimizeQueuedVertices(StretchOptimizationContext& context);
    // The queue's moves of a large chart in rounds of moves worked out side by side.
    HRESULT OptimizeQueuedVerticesInRounds(StretchOptimizationContext& context);
    std::uint64_t QueueInfiniteStretchVertices(StretchOptimizationContext& context);
    HRESULT UntangleLoop(StretchOptimizationContext& context);
    HRESULT RelocateVertex(std::uint32_t vertex, StretchOptimizationContext& context, bool* moved);
    // The move of a vertex as the layout is now, committed by the caller: false when it stays;
    // `searched` tells whether a search ran. Reads the chart and the context only, so the moves
    // of several vertices can be worked out side by side.
    bool WorkOutVertexMove(const StretchOptimizationContext& context, VertexSearchState& state,
                           std::uint32_t vertex, bool* searched) const;
    // Hands the helpers the moves of the vertices next in the queue, once they are done with the
    // last set (see OptimizeQueuedVertices).
    HRESULT WorkOutMovesAhead(StretchOptimizationContext& context);
    void ListChartBoundary(StretchOptimizationContext& context) const;
    // Finds the vertex's new position (the state's result, its stretch and face values); false
    // when no position is better.
    bool SearchVertexPosition(const StretchOptimizationContext& context,
                              VertexSearchState& state) const;
    void PrepareBoundaryVertexSearch(const StretchOptimizationContext& context,
                                     VertexSearchState& state) const;
    void PrepareInteriorVertexSearch(const StretchOptimizationContext& context,
                                     VertexSearchState& state) const;
    // Stretch of the search's vertex at a position, by the stage's mode, over the faces the
    // search gathered; the face values go to the buffer when one is given.
    float EvaluateVertexStretchAt(const StretchOptimizationContext& context,
                                  const VertexSearchState& state, Float2 position,
                                  float* faceBuffer) const;
    // A move's own writes: the vertex's position and stretch and its faces' stretch.
    void PlaceVertex(StretchOptimizationContext& context, std::uint32_t vertex, Float2 position,
                     float stretch, const float* faceBuffer);
    // PlaceVertex, then the stretch of the vertices around it.
    void CommitVertexMove(StretchOptimizationContext& context, std::uint32_t vertex,
                          Float2 position, float stretch, const float* faceBuffer);
    // The queue's keys of a moved vertex and of those around it, from their stretch.
    void RequeueAroundMove(StretchOptimizationContext& context, std::uint32_t vertex) const;
    float VertexStretchFromFaces(bool useMax, std::uint32_t vertex, const float* faceValues) const;
    void RotateToSmallestBox(std::uint32_t angleSteps, Float2* minCorner, Float2* maxCorner);
    void ApplySignalWhitening(float criterion);
    void ParameterizeSingleFace(bool signal, std::uint32_t face);
    float RingSignedArea(std::uint32_t vertex, Float2 position) const;

    // ---- Chart partition driver (chartPartition.cpp) ----
    HRESULT Partition();
    HRESULT PrepareInitialChart(bool full);
    HRESULT PrepareChartForCheck(bool cut, std::uint32_t* boundaryCount, bool* simple);
    HRESULT Bipartition();
    HRESULT SplitDisconnectedParts(bool* disconnected);
    HRESULT CutMultipleBoundaries(std::uint32_t* boundaryCount);
    // CutMultipleBoundaries but for what it leaves when no cut is made; `inherited`: the loop
    // searches the cut that made this chart handed on.
    HRESULT CutBetweenBoundaryLoops(std::uint32_t* boundaryCount,
                                    std::unique_ptr<LoopSearchMemo>& inherited);
    // The distance fields of the pass's largest loops: the inherited ones brought up to date
    // (dropped when they no longer fit) and new ones for large loops that have none.
    HRESULT PrepareLoopFields(LoopFields& fields,
                             const std::vector<std::uint32_t>& loopVertices,
                             const std::vector<std::uint32_t>& loopStarts,
                             const std::vector<std::uint32_t>& labels,
                             const LoopSearchMemo* inherited);
    // CollectBoundaryLoops over the vertices a cut chain names (CutChainState::boundaryVertices;
    // all vertices when none are named), which it then sets to the boundary vertices found.
    // With `closed`, also tells per loop whether no boundary neighbour of its vertices lies on
    // another loop.
    HRESULT CollectLoopsAmong(std::vector<std::uint32_t>* candidates, std::uint32_t* loopCount,
                              std::vector<std::uint32_t>& loopVertices,
                              std::vector<std::uint32_t>& loopStarts,
                              std::vector<std::uint32_t>& labels,
                              std::vector<char>* closed = nullptr);
    // The same from the loops of the chart this one was cut from (see LoopCollection), walking
    // only the loops the cut reached; false (and nothing changed but `previous`, which is used
    // up) when the cut reached a loop in a way that the walk cannot tell apart.
    bool UpdateLoops(LoopCollection& previous, std::vector<std::uint32_t>& candidates,
                     std::uint32_t* loopCount, std::vector<std::uint32_t>& loopVertices,
                     std::vector<std::uint32_t>& loopStarts, std::vector<std::uint32_t>& labels,
                     std::vector<char>& closed);
    HRESULT CollectBoundaryLoops(std::uint32_t* loopCount, std::vector<std::uint32_t>& loopVertices,
                                 std::vector<std::uint32_t>& loopStarts,
                                 std::vector<std::uint32_t>& labels);
    // Searches of one chart may share `search` (see PathSearchState); without it the search
    // clears the whole chart first.
    HRESULT ShortestPathToOtherLoop(const std::vector<std::uint32_t>& loopVertices,
                                    std::uint32_t first, std::uint32_t end,
                                    const std::vector<std::uint32_t>& labels,
                                    std::uint32_t* target, float* distance,
                                    PathSearchState* search = nullptr);
    // One-source shortest paths over chart edges; the last vertex settled is the farthest.
    HRESULT ComputeDistancesFrom(std::uint32_t source, std::uint32_t* farthest);
    HRESULT NearestOtherLabelBoundaryVertex(std::uint32_t source, std::uint32_t* vertex,
                                            const std::vector<std::uint32_t>& labels);
    HRESULT ExtractPath(std::uint32_t target, std::vector<std::uint32_t>& path) const;
    HRESULT CutAlongPath(const std::vector<std::uint32_t>& path);
    HRESULT ComputeIsomap(bool* special, std::uint32_t* dimension, std::uint32_t* eigenCount,
                          DistanceRows& distances, DistanceRows& signalDistances,
                          std::vector<float>& coordinates);
    HRESULT BipartitionByFarthestPair();
    HRESULT PrepareBipartitionLandmarks();
    void MoveLandmarksToFront(std::size_t a, std::size_t b);
    HRESULT ComputeVertexImportance();

    // ---- Chart merging (chartMerging.cpp) ----
    static HRESULT ReduceChartCount(std::vector<CChartMesh*>& charts, std::size_t chartLimit,
                                    CInputMesh* inputMesh, CProgressScheduler* scheduler);
    static HRESULT HasSelfOverlappingBoundary(const CChartMesh& chart, bool* overlap);
    static HRESULT CountBoundaryLoops(const CChartMesh& chart, std::uint32_t* loopCount);
    static void AverageFaceNormal(const CChartMesh& chart, Float3* normal);
    static void DiscardChartList(std::vector<CChartMesh*>& charts);

    // ---- Chart packing and outlines (chartPacking.cpp, chartOutline.cpp) ----
    static HRESULT PackChartList(std::vector<CChartMesh*>& charts, std::uint64_t width,
                                 std::uint64_t height, float gutter, CProgressScheduler* scheduler);
    static void MatchParamAreaToSurface(CChartMesh& chart);
    static void WeightChartScales(std::vector<CChartMesh*>& charts);

    // ---- Geodesic distances (geodesicDistances.cpp) ----
    // At least leastCount landmarks (every vertex of a chart that small): survivors of the
    // edge-collapse ranking first, then later removals; sets isLandmark and the landmark list.
    HRESULT SelectLandmarks(std::uint32_t leastCount, std::uint32_t* count);
    // Brings to position p of a vertex list a vertex the edge-collapse ranking never removed,
    // or else the latest removed among those from p on (a selection step of the landmark order).
    void PlaceMostImportant(std::vector<std::uint32_t>& list, std::size_t p) const;
    // One row per source over the vertices, symmetrised among the sources; signal rows only in
    // signal mode. Either output may be null; a given one is resized to sources x vertices.
    HRESULT ComputeLandmarkDistances(const std::vector<std::uint32_t>& sources,
                                     DistanceRows* signalDistances, DistanceRows* distances);
    // The landmarks' n x n distance matrix read out of their rows.
    HRESULT ExtractLandmarkMatrix(const std::vector<std::uint32_t>& landmarkList,
                                  const DistanceRows& distances, std::vector<float>& matrix) const;
    // Dijkstra with triangle updates from one vertex into every vertex's geodesicDistance (and
    // signalDistance with useSignal); the farthest vertex is the last one settled. Unreached
    // vertices keep FLT_MAX.
    HRESULT DijkstraFromVertex(std::uint32_t source, bool useSignal, std::uint32_t* farthest);
    // Writes one search's distances (one float per vertex each) into the vertices.
    void StoreDistances(const float* distance, const float* signal);
    // Dijkstra, then the window refinement when it applies and useSignal is clear.
    HRESULT DistanceFromVertex(std::uint32_t source, bool useSignal, std::uint32_t* farthest);
    // Whether window propagation refines the distances: the quality option, or no option on a
    // mesh below 25000 faces; never in signal mode or on an empty chart.
    bool RefinementApplies() const;
    // Each vertex keeps the smaller of its Dijkstra and its propagated distance from the source.
    HRESULT RefineByWindowPropagation(std::uint32_t source, std::uint32_t* farthest);
    // Fills the geodesic calculator's mesh from the chart.
    HRESULT BuildGeodesicMesh();
    // Reports the scheduler's current progress, so that a cancel reaches a long inner loop
    // (window propagation, conjugate gradients); S_OK without a scheduler.
    std::function<HRESULT()> Checkpoint() const;
    // Signal rows become 0.3 (mean geometric / mean signal) signal + 0.7 geometric.
    void BlendSignalDistances(DistanceRows& signal, const DistanceRows& geometric,
                              std::size_t sourceCount) const;

    // ---- Isomap embedding (isomapSolver.cpp) ----
    // Coordinates: dimension floats per vertex (optional); the first two go into uv.
    HRESULT EmbedVerticesByLandmarks(const DistanceRows& distances, std::uint32_t landmarkCount,
                                     std::uint32_t dimension, std::vector<float>* coordinates);

    // ---- Chart shape handlers (chartShapes.cpp) ----
    // Each either lays the chart out in place (done), leaves sub-charts in children, or does
    // not apply. embedding: `dimension` coordinates per vertex; keptCount: the eigen solve's.
    // A chart whose faces share one normal projected onto its plane.
    HRESULT ProjectPlanarChart(bool* done);
    // A chart of at most two dimensions laid flat face by face, keeping lengths and angles;
    // refused when the layout crosses itself or untangling does not accept it.
    HRESULT UnfoldChart(std::uint32_t keptCount, std::uint32_t dimension, bool* done);
    // No embedding dimension: every vertex at (0, 0); a single face: its own layout.
    HRESULT HandleDegenerateEmbedding(std::uint32_t dimension, bool* done);
    // A bowl split by the sign of an embedding coordinate, a tube closed at one end split at
    // its tip's fan.
    HRESULT SplitSpecialShape(std::uint32_t boundaryCount, const DistanceRows& distances,
                              const std::vector<float>& embedding, std::uint32_t dimension,
                              std::uint32_t keptCount, bool* recognised);
    // Two chart edges without a shared vertex cross in (u, v).
    bool HasUvEdgeCrossing() const;
    bool EdgesCrossInUv(std::uint32_t first, std::uint32_t second) const;
    HRESULT ClassifySpecialShape(std::uint32_t boundaryCount, std::uint32_t keptCount, bool* bowl,
                                 bool* tube, std::uint32_t* tip);
    // The interior vertex at the far end of the u axis from the boundary vertex of largest |u|.
    HRESULT FindTipVertex(std::uint32_t* tip) const;
    // One-source distances from the vertex, then their mean, least and largest over the boundary.
    HRESULT BoundaryDistanceStatistics(std::uint32_t vertex, float* mean, float* smallest,
                                       float* largest);
    HRESULT ClassifyFacesByEmbeddingSign(const std::vector<float>& embedding,
                                         std::uint32_t rowLength, std::uint32_t coordinate,
                                         std::vector<std::uint32_t>& labels,
                                         std::uint32_t* positive, std::uint32_t* negative) const;
    HRESULT SplitByEmbeddingSign(const DistanceRows& distances, const std::vector<float>& embedding,
                                 std::uint32_t dimension, bool* split);
    HRESULT SplitOffVertexFan(const DistanceRows& distances, std::uint32_t tip, bool* split);
    // Two sub-charts from two labels, then the cut refined by distance and built again.
    HRESULT BuildAndRefine(const DistanceRows& distances, std::vector<std::uint32_t>& labels,
                           bool* split);
    const Float3& VertexPosition(std::uint32_t vertex) const;
    float BaseFaceArea(std::uint32_t face) const;
    // The stretch criterion of a 0.95 stretch limit is not above the engine's.
    bool AcceptsHighStretch() const;

    // ---- Linear-system and conformal parameterisation (chartParameterization.cpp,
    //      conformalParameterization.cpp) ----
    // Boundary loop on the unit circle by 3-D arc length, every other vertex at the average of
    // its neighbours; the flag stays set when there is no boundary, a solve does not converge
    // within 10000 iterations or a face comes out flipped. E_FAIL when the solver cannot
    // allocate.
    HRESULT ParameterizeWithCircleBoundary(bool* notParameterized);
    HRESULT NumberBoundaryAndFreeVertices(std::vector<std::uint32_t>& indexMap,
                                          std::uint32_t* boundaryCount,
                                          std::uint32_t* freeCount) const;
    HRESULT PlaceBoundaryOnCircle(std::vector<double>& boundaryPositions,
                                  std::uint32_t boundaryCount,
                                  const std::vector<std::uint32_t>& indexMap) const;
    HRESULT BuildLaplacianSystem(CRowSparseMatrix& normal, std::vector<double>& rightU,
                                 std::vector<double>& rightV,
                                 const std::vector<double>& boundaryPositions,
                                 const std::vector<std::uint32_t>& indexMap,
                                 std::uint32_t freeCount) const;
    HRESULT WriteSolvedUv(const std::vector<double>& u, const std::vector<double>& v,
                          const std::vector<double>& boundaryPositions,
                          const std::vector<std::uint32_t>& indexMap);
    // Least-squares conformal map with two pinned boundary vertices (the first one and the one
    // farthest from it along edges); failed stays set without boundary or when the layout is
    // rejected.
    HRESULT ParameterizeConformal(bool* failed);
    // The two pins in increasing order; -1 when there is no boundary vertex.
    HRESULT ChooseConformalPins(std::int64_t* first, std::int64_t* second);
    // Rejects (flipped) a layout with a clockwise or NaN face, or without area; otherwise scales
    // it so that its 2-D area is the 3-D one and marks the chart parameterised.
    HRESULT FinalizeParameterization(bool* flipped);

    // ---- Face labels to sub-charts (chartLabels.cpp) ----
    // Labels: one per face, 0 .. labelCount - 1; a value outside the range belongs to no part.
    // The face across one of a face's edges (kNoIndex on the boundary).
    std::uint32_t FaceAcross(std::uint32_t face, std::uint32_t edge) const;
    // Smallest labels first, faces join the label most of their neighbours carry; then repair.
    HRESULT SmoothFaceLabels(std::uint32_t labelCount, std::vector<std::uint32_t>& labels,
                             bool* usable);
    void RelabelFaceByNeighbours(std::uint32_t face, std::vector<std::uint32_t>& labels) const;
    // Uncuttable groups take their majority label and parts touching themselves only at a
    // vertex are broken up, until stable or cycleLimit cycles; HRESULT_INVALID_DATA when the
    // uncuttable edges leave every face with one label. Sets splitNonManifoldVertices while a
    // repair is pending.
    HRESULT RepairFaceLabels(std::uint32_t cycleLimit, std::vector<std::uint32_t>& labels,
                             bool* usable);
    HRESULT RepairVertexFan(std::uint32_t vertex, std::vector<std::uint32_t>& labels, bool relabel,
                            bool* changed);
    // Passes of RepairVertexFan over all vertices while one changes something, at most
    // cycleLimit + 1; quietPass is the first pass that changed nothing (kNoIndex: none).
    HRESULT RunVertexPasses(std::uint32_t cycleLimit, std::vector<std::uint32_t>& labels,
                            bool* changed, std::uint32_t* quietPass);
    HRESULT RepairAllVertexFans(std::uint32_t cycleLimit, std::vector<std::uint32_t>& labels,
                                bool* changed, bool* stable);
    HRESULT UnifyUncuttableGroups(std::vector<std::uint32_t>& labels, bool* hasUncuttable,
                                  bool* changed, bool* labelsDiffer);
    // Groups of faces joined by uncuttable (false) edges; E_FAIL for such an edge on the boundary.
    HRESULT CollectUncuttableGroups(std::vector<std::uint32_t>& groupedFaces,
                                    std::vector<std::uint32_t>& groupSizes,
                                    bool* hasUncuttable) const;
    HRESULT ApplyMajorityLabel(std::vector<std::uint32_t>& labels, std::uint32_t groupSize,
                               const std::uint32_t* groupFaces, bool* changed) const;
    // Replaces the children by one sub-chart per non-empty label; built false (and no children)
    // when a sub-chart's topology is invalid. Nothing is built when one label holds every face.
    HRESULT BuildSubChartsFromLabels(const std::vector<std::uint32_t>& labels,
                                     std::uint32_t labelCount, bool* built);
    HRESULT BuildSubChart(const std::vector<std::uint32_t>& faceList, bool* valid);
    bool AllFacesShareLabel(const std::vector<std::uint32_t>& faceList,
                            const std::vector<std::uint32_t>& labels, std::uint32_t* firstLabel,
                            std::uint32_t* firstDiffering) const;

    // ---- Boundary optimisation by graph cut (boundaryOptimization.cpp) ----
    // Moves the borders between the children (whose faces' labels are rewritten to the child
    // indices) to creases by minimum cuts; usable tells whether the labels should be rebuilt
    // into sub-charts. The angle form leaves usable untouched when it stops early.
    HRESULT OptimizeBoundaryByAngle(std::vector<std::uint32_t>& labels,
                                    std::uint32_t subChartCount, bool* usable);
    // The same with the cut also cheap where a face fits both children's embeddings equally;
    // distances: the chart's landmark rows.
    HRESULT OptimizeBoundaryByDistance(const DistanceRows& distances,
                                       std::vector<std::uint32_t>& labels,
                                       std::uint32_t subChartCount, bool* usable);
    bool ComputeEdgeAngleCosts(BoundaryCutState& state) const;
    HRESULT CollectCutVertices(const CChartMesh& child, std::vector<std::uint32_t>& cutVertices) const;
    HRESULT ComputeVertexRings(const CChartMesh& child, const std::vector<std::uint32_t>& cutVertices,
                               std::vector<std::uint32_t>& order,
                               std::vector<std::uint32_t>& ringStarts) const;
    void MarkBand(const CChartMesh& child, const std::vector<std::uint32_t>& order,
                  std::uint32_t bandEnd, BoundaryCutState& state) const;
    void FixAllFaces(const CChartMesh& child, BoundaryCutState& state) const;
    HRESULT MarkAngleBand(const CChartMesh& child, BoundaryCutState& state) const;
    HRESULT MarkDistanceBand(CChartMesh& child, BoundaryCutState& state,
                             std::uint32_t* bandValue) const;
    HRESULT CollectAdjacentSubCharts(std::uint32_t childIndex,
                                     const std::vector<std::uint32_t>& labels);
    // The cuts between the given pairs of children, each as if made in the list's order, in
    // rounds of cuts of different children made side by side. A pair's cut of the pass before
    // (earlier, when given) is not made again when the nodes are the same, and is started from
    // otherwise; keep, when given, takes this pass's.
    HRESULT CutBetweenSubChartPairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                    bool useDistance, BoundaryCutState& state,
                                    const EarlierCuts* earlier, EarlierCuts* keep);
    HRESULT CutBetweenSubCharts(const SubChartCut& cut, bool useDistance, BoundaryCutState& state,
                                SubChartCutScratch& scratch, const PairCut* from, PairCut* keep);
    void StartFromEarlierFlow(const SubChartCut& cut, const PairCut& from,
                              SubChartCutScratch& scratch) const;
    // Hands the chain of this chart's cuts to the statistics record, when there is one.
    void NoteCutChain(BoundaryCutState& state) const;
    HRESULT ValidateRefinedLabels(std::vector<std::uint32_t>& labels,
                                  const std::vector<std::uint32_t>& backup,
                                  std::uint32_t subChartCount, bool* usable);
    // Survivors of the edge-collapse ranking first, then later removals; at least 25 are kept.
    HRESULT PruneLandmarksByImportance(std::vector<std::uint32_t>& list) const;
    HRESULT EmbedSubChartLandmarks(CChartMesh& child, const BoundaryCutState& state, bool* obtained);
    float RowDistance(const BoundaryCutState& state, std::uint32_t row, std::uint32_t vertex) const;
    Float2 PlaceInSubChart(std::uint32_t vertex, const CChartMesh& child,
                           const BoundaryCutState& state) const;
    float FaceDistortion(std::uint32_t face, const CChartMesh& child,
                         const BoundaryCutState& state) const;

    // ---- Landmark partition and bi-partition (landmarkPartition.cpp) ----
    HRESULT PartitionByLandmarks(std::uint32_t dimension, std::uint32_t boundaryCount,
                                 const DistanceRows& distances,
                                 const DistanceRows& combinedDistances,
                                 const std::vector<float>& embedding);
    HRESULT SplitByNearestLandmark(const DistanceRows& distances,
                                   const DistanceRows& combinedDistances,
                                   const std::vector<std::uint32_t>& rows, bool angleRefinement,
                                   bool* split);
    HRESULT SplitAlongFarthestPair(const DistanceRows& twoRows,
                                   const std::vector<std::uint32_t>& rows);
    HRESULT SplitIntoSingleFaces();
    // Positions in the landmark list at the extremes of each embedding coordinate.
    HRESULT CollectExtremeLandmarks(std::uint32_t dimension, const std::vector<float>& embedding,
                                    std::vector<std::uint32_t>& candidates) const;
    // Keeps the first two candidates, then farthest-point order while the farthest lies at
    // least sqrt(area / (dimension + 1)) from those chosen.
    HRESULT ThinLandmarks(std::vector<std::uint32_t>& candidates, std::uint32_t dimension,
                          const DistanceRows& distances) const;
    // Moves the two landmarks farthest apart to the front of the list; sets landmarksFixed.
    void PromoteFarthestLandmarkPair(const DistanceRows& distances);
    // Each face's label: the row (position in rows) with the least distance sum over its
    // corners, the earlier on ties; a face no row reaches takes 0.
    HRESULT AssignFacesToNearestLandmark(std::vector<std::uint32_t>& labels,
                                         const DistanceRows& distances,
                                         const std::vector<std::uint32_t>& rows) const;
    // Replaces the cut between two labels by its longest boundary-to-boundary chain of edges.
    HRESULT KeepLongestCutChain(std::vector<std::uint32_t>& labels) const;
    HRESULT CollectCutEdges(const std::vector<std::uint32_t>& labels,
                            std::vector<std::uint32_t>& inner,
                            std::vector<std::uint32_t>& outer) const;
    HRESULT FindLongestCutChain(std::vector<std::uint32_t>& inner,
                                std::vector<std::uint32_t>& outer,
                                std::vector<std::uint32_t>& best) const;
    HRESULT FloodLabelsFromChain(const std::vector<std::uint32_t>& chain,
                                 std::vector<std::uint32_t>& labels) const;
    HRESULT OrderLandmarksBySumDistance(std::vector<std::uint32_t>& candidates, std::size_t count,
                                        const DistanceRows& distances) const;

    // ---- Fields ----
    CProgressScheduler* scheduler = nullptr; // not owned
    CChartingEngine* engine = nullptr;       // not owned
    CInputMesh* inputMesh = nullptr;         // not owned

    platform::LargeVector<ChartVertex> vertices;
    platform::LargeVector<ChartFace> faces;
    platform::LargeVector<ChartEdge> edges;

    CChartMesh* parent = nullptr; // none on the root
    float baseDiagonal = 0.0f;
    std::vector<std::uint32_t> neighbourCharts;
    std::vector<std::unique_ptr<CChartMesh>> children;
    // searches of the cut that made this chart, still valid for it (see LoopSearchMemo)
    std::unique_ptr<LoopSearchMemo> loopSearches;
    // distances from the loops that absorb the others, kept along the chain of cuts
    LoopFields loopFields;
    // the loop searches' scratch, kept along the chain of cuts so that each pass reuses its
    // storage instead of taking fresh pages of the size of the chart
    std::unique_ptr<PathSearchState> loopSearchScratch;
    // the same for the searches that run side by side, one per thread
    std::unique_ptr<qelta::algorithms::PerSlot<OwnPathSearch>> loopSearchSlots;
    CutChainState cutState;
    std::unique_ptr<CIsomapSolver> isomapSolver;
    std::vector<std::uint32_t> landmarks;

    float stretchSum = 0.0f;       // sum over faces of the area-weighted squared stretch
    float maxStretch = 0.0f;       // largest face stretch of the L-infinity measure
    float isometricStretch = 0.0f; // stretchSum of an isometric layout (= surfaceArea)
    float geometricStretch = 0.0f; // geometric L2 sum beside stretchSum in signal mode
    bool importanceReady = false;
    bool fromMerge = false;
    bool retained = false;         // in the engine's initial list; never deleted by clean-up
    float paramArea = 0.0f;        // 2-D area of the layout
    float surfaceArea = 0.0f;      // 3-D area of the faces
    std::unique_ptr<CChartOutline> packingOutline;
    bool isParameterized = false;
    bool isOptimized = false;
    // A geometric layout optimised as soon as the chart's partition left it whole, while other
    // charts were still being partitioned: the next OptimizeAllCharts takes its result and
    // search directions as if it had optimised the chart itself.
    struct LayoutAhead {
        bool ready = false;
        HRESULT result = S_OK;
        std::uint64_t directions = 0;
    } layoutAhead;
    bool landmarksFixed = false;
    bool splitNonManifoldVertices = false;
    std::unique_ptr<GeodesicDist::CExactOneToAll> geodesicCalculator;
};

// Appends the value unless the list holds it; false only on allocation failure.
bool AppendUnique(std::vector<std::uint32_t>& list, std::uint32_t value);

// ---- Stretch conversions and atlas measures (stretchMeasures.cpp) ----
// The user's stretch limit s in [0, 1] to the internal criterion 1 / (1 - t), t = s or s^0.2
// with the power flag (signal mode); FLT_MAX when 1 - t is within 1e-6 of 0. Returns t.
float CriterionFromStretch(float s, float* criterion, bool power);
float StretchFromCriterion(float x, bool power);
bool IsWithinStretch(float value, float limit);
// Metric and value of a face's signal stretch for corners (2-D frame) and layout.
float FaceSignalMetric(const Float2 frameCorners[3], const Float2 uv[3], float signedArea,
                       const float tensor[3], float metric[3], float pulledBack[3]);
// FaceL2Stretch and FaceMaxStretch of a face given by its corners.
float FaceL2StretchOf(const FaceCorners3D& corners, const Float2 uv[3], float* signedArea);
float FaceMaxStretchOf(const FaceCorners3D& corners, const Float2 uv[3], float* signedArea,
                       float scale);
float AtlasL2Stretch(const std::vector<CChartMesh*>& charts);
float AtlasSignalStretch(const std::vector<CChartMesh*>& charts, bool refresh);
int SelectChartToSplit(const std::vector<CChartMesh*>& charts);
int NormalizeChartScales(const std::vector<CChartMesh*>& charts, float* largestRatio);
HRESULT ScaleChartsByStretch(const std::vector<CChartMesh*>& charts, float atlasStretch,
                             bool signal);

// ---- Stretch optimisation helpers (stretchOptimization.cpp) ----
HRESULT OptimizeAllCharts(const std::vector<CChartMesh*>& charts, bool signal);
// Charts of at least this many vertices work the moves of their layout out side by side (the
// same layout as one move after another); for tests that reach that path with small charts.
void SetLayoutAheadFrom(std::uint32_t vertexCount);
std::uint32_t LayoutAheadFrom();
// Charts of at least this many vertices move their vertices in rounds of moves that share no
// face, worked out side by side; for tests that reach that path with small charts.
void SetLayoutInRoundsFrom(std::uint32_t vertexCount);
std::uint32_t LayoutInRoundsFrom();

// The thread's generator after the vertex searches of a layout: seeded with 2 and advanced by the
// last search's directions (nothing for 0).
void LeaveThreadSequenceAfterSearch(std::uint64_t directions);
// Between DeferThreadSequence and EndDeferredSequence the vertex searches on this thread leave its
// generator alone; EndDeferredSequence hands back the directions of the last of them (0 for none),
// so that work done ahead on any thread can leave the generator later, in the order of one piece
// of work after another. The pairs nest (a thread waiting for nested work may run another piece).
struct DeferredSequence {
    bool active = false;
    std::uint64_t directions = 0;
};
DeferredSequence DeferThreadSequence();
std::uint64_t EndDeferredSequence(const DeferredSequence& previous);
// Work done ahead that may turn out not to be wanted (a join tried before its turn) names flags
// for its thread; a layout running on that thread ends with E_ABORT soon after either is set.
struct LayoutAbandonFlags {
    const std::atomic<bool>* first = nullptr;
    const std::atomic<bool>* second = nullptr;
};
class LayoutAbandonScope {
public:
    explicit LayoutAbandonScope(const LayoutAbandonFlags* flags);
    ~LayoutAbandonScope();
    LayoutAbandonScope(const LayoutAbandonScope&) = delete;
    LayoutAbandonScope& operator=(const LayoutAbandonScope&) = delete;

private:
    const LayoutAbandonFlags* previous;
};
bool LayoutAbandoned();
float AggregateStretchValues(bool useMax, const float* values, std::size_t n);
float PointSegmentDistanceSquared(Float2 p, Float2 a, Float2 b);
void ClampToBox(Float2 p, Float2 minCorner, Float2 maxCorner, Float2* out);

// ---- Chart geometry routines (chartGeometry.cpp) ----
// Walks the fan of faces around the vertex of one face corner over a face adjacency array
// (three uint32 per face, kNoIndex = none). After StartAt the caller visits the current corner,
// then repeats Advance while HasNext holds and the advance succeeds.
struct VertexFanWalker {
    explicit VertexFanWalker(const std::uint32_t* adjacency) : adjacency(adjacency) {}
    std::uint32_t Across() const;
    bool HasNext() const;
    bool Advance();
    // Rewinds to one end of the fan (or once around a closed fan); false when that takes more
    // than stepLimit advances.
    bool StartAt(std::uint32_t face, std::uint32_t corner, std::uint64_t stepLimit);

    const std::uint32_t* adjacency;
    std::uint32_t currentFace = 0, currentCorner = 0;
    std::uint32_t previousFace = 0, previousCorner = 0;
    std::uint32_t startFace = 0, startCorner = 0;
    bool reverse = false;
};

// The linear map that evens out a face's metric tensor (m11, m12, m22) scaled by the area, its
// eigenvalue ratio limited by ratioLimit, written row-major into transform (identity when
// degenerate), and the stretch that results; the area when no tensor is given.
float ComputeFaceMetricTransform(const float* tensor, float area, float ratioLimit,
                                 float* transform);
// Hook on the per-face stretch of the stretch computation; returns the stretch unchanged.
float AdjustFaceStretch(const float* tensor, float stretch);
bool IntervalOverlapStart(float a, float b, float c, float d, float* start);
void IntersectLines2D(Float2 p0, Float2 p1, Float2 q0, Float2 q1, Float2* x, float* t1, float* t2);
// True when the two segments meet at parameters in (-1e-12, 1) on both: touching at a start
// point counts, at an end point does not.
bool SegmentsIntersect2D(Float2 p0, Float2 p1, Float2 q0, Float2 q1, Float2* point);

} // namespace Charting
