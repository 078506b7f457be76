// Ranks the vertices of one chart by importance for the landmark choice: a private copy of the
// chart is simplified by collapsing edges in order of a quadric error, always onto one of the
// two ends, and every removed vertex records the number of its removal (1 for the first);
// vertices never removed keep -1. A later removal means a more important vertex. Positions are
// the input mesh's and never move; the chart itself is not changed.
// Initialize works element by element on the threads of the caller's arena, with the bits one
// pass gives; Simplify is one collapse after another, each changing the costs the next reads. On a
// large chart the part of each collapse that only reads the records (its tests, the kept vertex's
// quadrics and the new costs of its edges) is worked out ahead, for the cheapest edges of the
// queue side by side, and used when the edge's turn comes unless a collapse in between changed
// what it read: the collapses, their order and every bit stay those of one after another.
// Use: construct, Initialize(chart), Simplify(), read ImportanceOrder. Both return an HRESULT:
// E_OUTOFMEMORY when memory runs out (Initialize then frees everything), or the negative result
// of the progress callback, which ends the run at once. Nothing throws.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algorithms/atlas/priorityHeap.h"
#include "algorithms/perSlot.h"
#include "platform/hresult.h"
#include "platform/largeBlocks.h"

namespace Charting {

class CChartMesh;
class CInputMesh;
class CProgressScheduler;

// Symmetric 3 x 3 matrix A stored in full (row by row), vector b and constant c: the value at x
// is x'Ax + 2 b.x + c.
struct ErrorQuadric {
    double a[9] = {};
    double b[3] = {};
    double c = 0;
};

struct EdgeCollapseVertex {
    std::uint32_t id = 0;
    std::uint32_t baseVertex = 0;
    std::int32_t importanceOrder = -1;
    bool boundary = false;
    std::vector<std::uint32_t> neighbours;
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> edges;
    std::vector<std::uint32_t> quadrics; // indices into the quadric array
    ErrorQuadric quadricSum;              // of `quadrics`, added in the list's order
    bool deleted = false;
};

struct EdgeCollapseFace {
    std::uint32_t id = 0;
    std::uint32_t vertices[3] = {};
    std::uint32_t edges[3] = {};
    float normal[3] = {};
    bool deleted = false;
    bool normalCurrent = false; // `normal` is the one UpdateFaceNormal gives the corners now
};

struct EdgeCollapseEdge {
    std::uint32_t id = 0;
    std::uint32_t vertices[2] = {};
    std::uint32_t faces[2] = {};     // the second 0xFFFFFFFF on a boundary
    std::uint32_t opposite[2] = {};  // third vertex of each face, 0xFFFFFFFF where none
    bool boundary = false;
    double cost = 0;
    std::uint32_t removedEnd = 0;    // which of the two vertices a collapse removes
    bool deleted = false;
};


// Marks of one quadric list at a time, each with its place in the list.
class QuadricMarks {
public:
    void Resize(std::size_t quadricCount);
    std::size_t Size() const { return generation.size(); }
    // Forgets the marks before and marks the list.
    void Mark(const std::vector<std::uint32_t>& list);
    // Marks one more quadric, placed after those marked so far.
    void Append(std::uint32_t quadric)
    {
        generation[quadric] = current;
        place[quadric] = count++;
    }
    bool Marked(std::uint32_t quadric) const { return generation[quadric] == current; }
    std::uint32_t Place(std::uint32_t quadric) const { return place[quadric]; }

private:
    std::vector<std::uint32_t> generation, place;
    std::uint32_t current = 0, count = 0;
};

// The sum of the quadrics in the union of two vertices' lists, from the lists' own sums: the
// first's sum plus the second's, less each quadric both lists hold, in the first list's order.
// The steps are the same, and so are the bits, however the shared quadrics are found:
// - MarkingSecond marks the whole second list and walks the whole first (the reference);
// - Walking walks one list against the marks of the other, which a collapse has at hand for the
//   kept vertex; when the marked list is the first, the shared quadrics are put in its order;
// - Searching looks each quadric of the first list up in the second, with no shared marks, for
//   the short lists of the set-up that runs on several threads.
ErrorQuadric UnionSumMarkingSecond(const EdgeCollapseVertex& first, const EdgeCollapseVertex& second,
                                   const ErrorQuadric* quadrics, QuadricMarks& marks);
ErrorQuadric UnionSumWalking(const EdgeCollapseVertex& walked, const EdgeCollapseVertex& marked,
                             bool markedIsFirst, const QuadricMarks& marksOfMarked,
                             const ErrorQuadric* quadrics,
                             std::vector<std::pair<std::uint32_t, std::uint32_t>>& scratch);
// The same with the marked list's sum given on its own.
ErrorQuadric UnionSumWalking(const EdgeCollapseVertex& walked, const ErrorQuadric& markedSum,
                             bool markedIsFirst, const QuadricMarks& marksOfMarked,
                             const ErrorQuadric* quadrics,
                             std::vector<std::pair<std::uint32_t, std::uint32_t>>& scratch);
ErrorQuadric UnionSumSearching(const EdgeCollapseVertex& first, const EdgeCollapseVertex& second,
                               const ErrorQuadric* quadrics, std::vector<std::uint32_t>& scratch);

class CEdgeCollapseMesh {
public:
    CEdgeCollapseMesh(const CInputMesh* inputMesh, CProgressScheduler* scheduler);

    // Copies the chart's topology and builds quadrics, vertex sums and edge costs.
    HRESULT Initialize(const CChartMesh& chart);
    // Collapses edges until at most 85 vertices remain or no edge may go; fills the orders.
    HRESULT Simplify();

    std::uint32_t VertexCount() const { return std::uint32_t(m_vertices.size()); }
    std::int32_t ImportanceOrder(std::uint32_t vertex) const
    {
        return m_vertices[vertex].importanceOrder;
    }

    // The rejection tests of Simplify for one edge; flipOk tells the flip test's outcome.
    bool IsCollapsible(std::uint32_t edge, bool* flipOk) const;
    static double EvaluateQuadric(const ErrorQuadric& q, const double x[3]);
    bool IsOppositeVertex(std::uint32_t edge, std::uint32_t vertex) const;
    // The edge of `face` that is neither of the two given ones.
    std::uint32_t ThirdEdge(std::uint32_t face, std::uint32_t edgeA, std::uint32_t edgeB) const;

    // From this many vertices on, collapses are worked out ahead (see Simplify); the count can
    // be set, so that both ways can be set side by side.
    static constexpr std::uint32_t kAheadVertices = 4096;
    void SetAheadFrom(std::uint32_t vertexCount) { m_aheadFrom = vertexCount; }

private:
    // What a collapse of one edge reads of the records, worked out before its turn: the tests'
    // outcomes, the kept vertex's quadric list and sum afterwards, and the cost and removed end
    // every other edge of its two ends gets as an edge of the kept vertex.
    struct EdgeCost {
        std::uint32_t edge;
        std::uint32_t removedEnd;
        double cost;
    };
    struct CollapseAhead {
        std::uint32_t edge = 0xFFFFFFFFu;
        std::uint64_t at = 0; // collapses made when it was worked out
        bool rejected = false, flips = false;
        std::vector<std::uint32_t> quadrics;
        ErrorQuadric quadricSum;
        std::vector<EdgeCost> costs;
    };
    struct CollapseScratch {
        QuadricMarks marks;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;
    };
    void Free();
    HRESULT Step();
    // Works out the collapse of the edge from the records as they are; reads them only.
    void WorkOut(std::uint32_t edge, CollapseScratch& scratch, CollapseAhead& out) const;
    // The collapse worked out ahead for the edge that is still what the records give, or none;
    // *stale tells whether one was worked out that a collapse since has changed. Its slot is free
    // again: the collapse may take its lists.
    CollapseAhead* TakeAhead(std::uint32_t edge, bool* stale);
    bool StillValid(std::uint32_t edge, const CollapseAhead& ahead) const;
    // Works out, side by side, the collapse of the edge and those of the cheapest edges in the
    // queue that have none.
    void WorkOutAhead(std::uint32_t edge);
    // The cost and the removed end of an edge between the two ends (the vertices' boundary
    // flags given) for the quadric sum q.
    void CostOf(std::uint32_t first, bool firstBoundary, std::uint32_t second, bool secondBoundary,
                const ErrorQuadric& q, double* cost, std::uint32_t* removedEnd) const;
    void Position(std::uint32_t vertex, double out[3]) const;
    void SumQuadrics(EdgeCollapseVertex& v) const;
    // The cost of e from the quadric sum over its ends' union, and the end a collapse removes.
    void SetCost(EdgeCollapseEdge& e, const ErrorQuadric& q) const;
    HRESULT SetUpInParallel();
    bool Rejected(const EdgeCollapseEdge& e, std::uint32_t kept, std::uint32_t removed) const;
    bool PassesTopologyTest(const EdgeCollapseEdge& e, std::uint32_t kept,
                            std::uint32_t removed) const;
    bool PassesFlipTest(std::uint32_t kept, std::uint32_t removed) const;
    // Takes the kept vertex's new quadric list out of `ahead`, leaving its old one there.
    HRESULT Collapse(std::uint32_t edge, std::uint32_t kept, std::uint32_t removed, CollapseAhead& ahead);
    void UpdateFaceNormal(EdgeCollapseFace& f) const;

    platform::LargeVector<EdgeCollapseVertex> m_vertices;
    platform::LargeVector<EdgeCollapseFace> m_faces;
    platform::LargeVector<EdgeCollapseEdge> m_edges;
    platform::LargeVector<ErrorQuadric> m_quadrics;
    float m_diagonal = 0;
    const CInputMesh* m_inputMesh;
    CProgressScheduler* m_scheduler;


    // the edges while Simplify runs: the cheapest edge (largest key = -cost) on top
    CIndexedHeap<double, MaxKeyFirst> m_heap;

    // Collapses worked out ahead: m_aheadOf[edge] is its slot in m_ahead (-1: none), free slots
    // in m_freeAhead. m_touched[vertex] is the count of collapses made when one last changed the
    // vertex or its neighbours' records; a collapse worked out before that is no longer valid.
    std::vector<CollapseAhead> m_ahead;
    std::vector<std::int32_t> m_aheadOf;
    std::vector<std::int32_t> m_freeAhead;
    std::vector<std::uint64_t> m_touched;
    std::uint64_t m_collapses = 0;
    std::uint32_t m_aheadFrom = kAheadVertices;
    CollapseAhead m_direct; // a collapse worked out in its turn
    // The kept vertex's quadrics while a collapse works out the costs of its edges: lists grow to
    // hundreds of entries as vertices merge, and each of its edges then walks only the other
    // end's list against these marks; one set for the collapses worked out in their turn and one
    // per thread for those worked out ahead.
    CollapseScratch m_directScratch;
    qelta::algorithms::PerSlot<CollapseScratch> m_aheadScratch;
};

} // namespace Charting
