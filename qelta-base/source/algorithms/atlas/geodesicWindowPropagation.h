// Exact and approximate geodesic distances on a chart by window propagation
// (Mitchell-Mount-Papadimitriou): a window is an interval of an edge with the unfolded position
// of the (pseudo-)source that sees it in a straight line; windows are taken from a queue,
// unfolded into the next triangle and clipped against the windows already on the target edges;
// saddle and boundary vertices become pseudo-sources. The approximate variant first merges a
// taken window with an adjacent one on its edge when one virtual source reproduces both within
// set error bounds, which bounds the window count.
// Each chart owns one calculator (made as the approximate variant); the chart's distance code
// fills its mesh and refines shortest paths with it when the quality option asks for that.
// Nothing throws: Propagate returns E_OUTOFMEMORY when memory runs out, or the negative result
// of the caller's checkpoint, which it calls every few thousand windows so that a cancel stops
// a long run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "algorithms/atlas/priorityHeap.h"
#include "platform/hresult.h"

namespace GeodesicDist {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The initial distance and gap of a vertex: the largest float, widened.
constexpr double kUnreached = 3.4028234663852886e38;

struct Vertex {
    double x = 0, y = 0, z = 0;
    bool boundary = false;
    double angleSum = 0;           // sum of the corner angles of its faces
    double gap = kUnreached;       // along the edge from the vertex to the window that gave its distance
    double distance = kUnreached;
    std::uint32_t reachedThrough = kNone; // the edge through which the distance came
    bool hasFace = false;
    bool fanMark = false;
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> edges;
};

struct Window {
    std::uint32_t edge = kNone;
    std::uint32_t e0 = kNone;           // the end positions along the edge are measured from
    std::uint32_t pseudoSource = kNone; // kNone for a merged virtual source
    double b0 = 0, b1 = 0;              // the interval along the edge from e0
    double d0 = 0, d1 = 0;              // straight distances from the source to the interval's ends
    double sourceX = 0, sourceY = 0;    // in the edge frame: e0 at the origin, edge along +x, y >= 0
    double sigma = 0;                   // geodesic distance from the real source to the pseudo-source
    std::uint32_t face = kNone;         // the face on the source side
    std::uint32_t parentEdge = kNone;
    double error = 0;                   // accumulated approximation error
};

// A window on an edge's list; it sits in the queue (position >= 0) until it is taken.
struct EdgeWindow {
    double key = 0; // min(d0, d1) + sigma
    std::int64_t position = Charting::kNotInHeap;
    Window window;
};

struct Edge {
    std::uint32_t v0 = kNone, v1 = kNone;
    std::uint32_t f0 = kNone, f1 = kNone; // f1 kNone on a boundary
    double length = 0;
    std::vector<std::unique_ptr<EdgeWindow>> windows;
};

struct Face {
    std::uint32_t edges[3] = {kNone, kNone, kNone};
    std::uint32_t vertices[3] = {kNone, kNone, kNone};
};

class CExactOneToAll {
public:
    CExactOneToAll() = default;
    virtual ~CExactOneToAll();
    CExactOneToAll(const CExactOneToAll&) = delete;
    CExactOneToAll& operator=(const CExactOneToAll&) = delete;

    // The mesh: fill positions, boundary flags, edge ends and faces (their edges and vertices),
    // then FinishMesh computes lengths, angle sums and the vertex lists. E_OUTOFMEMORY on
    // allocation failure.
    void ClearMesh();
    HRESULT FinishMesh();

    // Clears all windows, resets every vertex and seeds the windows around the source.
    HRESULT ResetForSource(std::uint32_t source);
    // Runs until the queue is empty (or the window bound is reached), then settles the
    // vertices that no window reached within capture distance. checkpoint (may be empty) is
    // called every few thousand windows; a negative result stops the run and is returned.
    HRESULT Propagate(const std::function<HRESULT()>& checkpoint = {});

    // Windows on the edges opposite the vertex in each of its faces, seen from the vertex as a
    // pseudo-source reached through `reaching`; they go into the list, not into the queue.
    HRESULT WindowsAroundVertex(std::uint32_t vertex, const Window& reaching,
                                std::vector<Window>& out) const;

    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<Face> faces;

protected:
    // Takes the next window from the queue into `out`; false when the queue is empty.
    virtual bool TakeNextWindow(Window& out);

    EdgeWindow* PopQueue();
    void Enqueue(EdgeWindow* item);
    void Dequeue(EdgeWindow* item);
    // Removes the entry from its edge's list (and the queue) and frees it.
    void DropWindow(EdgeWindow* item);
    static double Key(const Window& w);

    Charting::CPriorityHeap<EdgeWindow, Charting::MinKeyFirst> m_queue;

private:
    void ClearWindows();
    void PropagateWindow(const Window& w);
    void AddChild(Window child);
    void FanWalk(std::uint32_t pivot, std::uint32_t startEdge, std::uint32_t fromFace,
                 std::uint32_t far, double pivotSigma, const Window& parent);
    void InsertWindow(const Window& w);
    void CaptureVertices(const Window& w);
    void SettleUnreachedVertices();

    std::uint32_t OppositeEdge(std::uint32_t face, std::uint32_t vertex) const;
    std::uint32_t OtherFace(std::uint32_t edge, std::uint32_t face) const;
    std::uint32_t OtherEnd(std::uint32_t edge, std::uint32_t vertex) const;
    bool IsPseudoSourceCandidate(std::uint32_t vertex) const;
    Window EdgeWindowFrom(std::uint32_t pivot, std::uint32_t edge, std::uint32_t face,
                          double sigma) const;

    std::uint32_t m_source = kNone;
};

class CApproximateOneToAll : public CExactOneToAll {
protected:
    bool TakeNextWindow(Window& out) override;

private:
    bool TryMerge(EdgeWindow* taken, EdgeWindow* neighbour);
};

} // namespace GeodesicDist
