// The chart partition driver: which treatment a chart gets (split into connected parts, cut
// open between boundary loops, laid out as one face, projected, flattened by landmark isomap or
// partitioned), the shortest-path searches and the path cut of the boundary cutting, the two-way
// split of the worst chart and the vertex importance that steers the landmark choice.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/edgeCollapseMesh.h"
#include "algorithms/atlas/isomapSolver.h"
#include "algorithms/atlas/loopDistanceField.h"
#include "algorithms/parallelFor.h"
#include "algorithms/perSlot.h"

namespace Charting {

namespace {

HRESULT Report(CProgressScheduler* scheduler)
{
    return scheduler ? scheduler->ReportCurrent() : S_OK;
}

// Position of w in a vertex's ring, or the ring size.
std::size_t RingIndex(const ChartVertex& v, std::uint32_t w)
{
    return static_cast<std::size_t>(
        std::find(v.adjacentVertices.begin(), v.adjacentVertices.end(), w) -
        v.adjacentVertices.begin());
}

// Whether the cut child c of a chart of one part is of one part too. Every edge of the parent
// is an edge of the child between the same vertices or their copies, so it is when every path
// vertex and every copy (n + j) has a neighbour and all of them meet again: a search from the
// first path vertex that reaches them all. The search is bounded; false means not known.
bool CutKeepsOnePart(const CChartMesh& c, const std::vector<std::uint32_t>& path, std::uint32_t n)
{
    if (c.VertexCount() != n + path.size())
        return false;
    enum : char { kUnseen, kWanted, kSeen };
    std::vector<char> state(c.vertices.size(), kUnseen);
    std::size_t wanted = 0;
    for (std::uint32_t j = 0; j < path.size(); ++j)
        for (std::uint32_t v : {path[j], n + j}) {
            if (c.vertices[v].adjacentVertices.empty())
                return false;
            if (state[v] == kUnseen) {
                state[v] = kWanted;
                ++wanted;
            }
        }
    const std::size_t budget = 4096 + 64 * path.size();
    std::vector<std::uint32_t> queue{path[0]};
    state[path[0]] = kSeen;
    --wanted;
    const auto reach = [&](std::uint32_t w) {
        if (state[w] == kSeen)
            return;
        if (state[w] == kWanted)
            --wanted;
        state[w] = kSeen;
        queue.push_back(w);
    };
    for (std::size_t q = 0; q < queue.size() && wanted > 0 && queue.size() < budget; ++q)
        for (std::uint32_t w : c.vertices[queue[q]].adjacentVertices)
            reach(w);
    if (wanted == 0)
        return true;
    // Around a large hole the search above runs out before it meets the copies; the loop the
    // cut made passes through all of them: a walk along the boundary edges from the vertices
    // seen goes on, as far as that loop and the loops it touches reach.
    for (std::size_t q = 0; q < queue.size() && wanted > 0; ++q) {
        const ChartVertex& x = c.vertices[queue[q]];
        if (!x.isBoundary || x.adjacentVertices.empty())
            continue;
        reach(x.adjacentVertices.front());
        reach(x.adjacentVertices.back());
    }
    return wanted == 0;
}

} // namespace

HRESULT CChartMesh::Partition()
{
    return GuardAllocation([&]() -> HRESULT {
        bool disconnected = false;
        HRESULT hr = SplitDisconnectedParts(&disconnected);
        if (FAILED(hr) || disconnected)
            return FAILED(hr) ? hr : Report(scheduler);
        std::uint32_t boundaries = 0;
        hr = CutMultipleBoundaries(&boundaries);
        if (FAILED(hr) || !children.empty())
            return FAILED(hr) ? hr : Report(scheduler);
        if (FaceCount() == 1) {
            ParameterizeSingleFace(false, 0);
            return S_OK;
        }
        bool done = false;
        hr = ProjectPlanarChart(&done);
        if (FAILED(hr) || done)
            return hr;
        bool special = false;
        std::uint32_t dimension = 0, eigenCount = 0;
        DistanceRows distances, signalDistances;
        std::vector<float> coordinates;
        hr = ComputeIsomap(&special, &dimension, &eigenCount, distances, signalDistances,
                           coordinates);
        if (SUCCEEDED(hr) && !special) {
            const DistanceRows& combined = IsSignalMode() ? signalDistances : distances;
            bool handled = false;
            hr = HandleDegenerateEmbedding(dimension, &handled);
            if (SUCCEEDED(hr) && !handled) {
                bool recognised = false;
                hr = SplitSpecialShape(boundaries, distances, coordinates, dimension, eigenCount,
                                       &recognised);
                if (SUCCEEDED(hr) && !(recognised && !children.empty()))
                    hr = PartitionByLandmarks(dimension, boundaries, distances, combined,
                                              coordinates);
            }
        }
        isomapSolver->FreeSolver();
        return hr;
    });
}

HRESULT CChartMesh::PrepareInitialChart(bool full)
{
    return GuardAllocation([&]() -> HRESULT {
        bool disconnected = false;
        HRESULT hr = SplitDisconnectedParts(&disconnected);
        if (FAILED(hr) || disconnected)
            return FAILED(hr) ? hr : Report(scheduler);
        if (!full)
            return S_OK;
        std::uint32_t boundaries = 0;
        PhaseClock cuts(Statistics(), AtlasPhase::LoopCuts);
        hr = CutMultipleBoundaries(&boundaries);
        cuts.Stop();
        if (FAILED(hr) || !children.empty())
            return FAILED(hr) ? hr : Report(scheduler);
        hr = ComputeVertexImportance();
        if (SUCCEEDED(hr)) {
            importanceReady = true;
            retained = true;
        }
        return hr;
    });
}

HRESULT CChartMesh::PrepareChartForCheck(bool cut, std::uint32_t* boundaryCount, bool* simple)
{
    *boundaryCount = 0;
    *simple = false;
    return GuardAllocation([&]() -> HRESULT {
        bool disconnected = false;
        HRESULT hr = SplitDisconnectedParts(&disconnected);
        if (FAILED(hr) || disconnected)
            return FAILED(hr) ? hr : Report(scheduler);
        if (cut) {
            hr = CutMultipleBoundaries(boundaryCount);
            if (FAILED(hr) || !children.empty())
                return FAILED(hr) ? hr : Report(scheduler);
        }
        *simple = true;
        return S_OK;
    });
}

HRESULT CChartMesh::SplitDisconnectedParts(bool* disconnected)
{
    *disconnected = false;
    if (cutState.fromCut && cutState.connected)
        return S_OK; // the cut that made this chart kept it in one part
    return GuardAllocation([&]() -> HRESULT {
        std::vector<char> visited(vertices.size(), 0);
        std::vector<std::vector<std::uint32_t>> parts;
        for (std::uint32_t start = 0; start < VertexCount(); ++start) {
            if (visited[start])
                continue;
            visited[start] = 1;
            if (vertices[start].adjacentVertices.empty())
                continue; // a vertex without neighbours belongs to no part
            std::vector<std::uint32_t> part{start};
            for (std::size_t q = 0; q < part.size(); ++q) {
                const HRESULT hr = Report(scheduler);
                if (FAILED(hr))
                    return hr;
                for (std::uint32_t w : vertices[part[q]].adjacentVertices)
                    if (!visited[w]) {
                        visited[w] = 1;
                        part.push_back(w);
                    }
            }
            if (parts.empty() && part.size() == vertices.size()) {
                cutState.connected = true;
                return S_OK;
            }
            parts.push_back(std::move(part));
        }
        if (parts.size() == 1 && parts[0].size() == vertices.size())
            return S_OK;
        *disconnected = true;
        for (const std::vector<std::uint32_t>& part : parts) {
            std::unique_ptr<CChartMesh> child;
            const HRESULT hr = CreateChildFromVertices(*this, part, &child);
            if (FAILED(hr))
                return hr;
            if (child)
                children.push_back(std::move(child));
        }
        return S_OK;
    });
}

HRESULT CChartMesh::CollectBoundaryLoops(std::uint32_t* loopCount,
                                         std::vector<std::uint32_t>& loopVertices,
                                         std::vector<std::uint32_t>& loopStarts,
                                         std::vector<std::uint32_t>& labels)
{
    return CollectLoopsAmong(nullptr, loopCount, loopVertices, loopStarts, labels);
}

HRESULT CChartMesh::CollectLoopsAmong(std::vector<std::uint32_t>* candidates,
                                      std::uint32_t* loopCount,
                                      std::vector<std::uint32_t>& loopVertices,
                                      std::vector<std::uint32_t>& loopStarts,
                                      std::vector<std::uint32_t>& labels,
                                      std::vector<char>* closed)
{
    return GuardAllocation([&]() -> HRESULT {
        labels.assign(vertices.size(), 0);
        loopVertices.clear();
        loopStarts.assign(1, 0);
        if (closed)
            closed->clear();
        *loopCount = 0;
        const bool all = !candidates || candidates->empty();
        const std::size_t count = all ? vertices.size() : candidates->size();
        std::vector<std::uint32_t> boundary; // in index order
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t v = all ? static_cast<std::uint32_t>(k) : (*candidates)[k];
            if (!vertices[v].isBoundary)
                continue;
            if (candidates)
                boundary.push_back(v);
            if (labels[v] != 0)
                continue;
            const std::uint32_t label = ++*loopCount;
            labels[v] = label;
            loopVertices.push_back(v);
            bool alone = true;
            for (std::size_t i = loopStarts.back(); i < loopVertices.size(); ++i) {
                const HRESULT hr = Report(scheduler);
                if (FAILED(hr))
                    return hr;
                const ChartVertex& x = vertices[loopVertices[i]];
                if (x.adjacentVertices.empty())
                    continue;
                for (std::uint32_t w : {x.adjacentVertices.front(), x.adjacentVertices.back()})
                    if (vertices[w].isBoundary && labels[w] == 0) {
                        labels[w] = label;
                        loopVertices.push_back(w);
                    } else if (vertices[w].isBoundary && labels[w] != label) {
                        alone = false;
                    }
            }
            loopStarts.push_back(static_cast<std::uint32_t>(loopVertices.size()));
            if (closed)
                closed->push_back(alone ? 1 : 0);
        }
        if (candidates)
            candidates->swap(boundary);
        return S_OK;
    });
}

bool CChartMesh::UpdateLoops(LoopCollection& previous, std::vector<std::uint32_t>& candidates,
                             std::uint32_t* loopCount, std::vector<std::uint32_t>& loopVertices,
                             std::vector<std::uint32_t>& loopStarts,
                             std::vector<std::uint32_t>& labels, std::vector<char>& closed)
{
    // labels while the loops are walked: a walked vertex waits with kWaiting, a loop found now
    // takes kNew | its number, a loop kept has its old label
    constexpr std::uint32_t kWaiting = 0xffffffffu, kNew = 0x80000000u;
    const std::uint32_t n = VertexCount();
    std::vector<std::uint32_t>& old = previous.labels;
    const std::vector<std::uint32_t>& oldVertices = previous.loopVertices;
    const std::vector<std::uint32_t>& oldStarts = previous.loopStarts;
    const std::size_t oldLoops = oldStarts.size() - 1;
    if (old.size() > n || oldLoops != previous.closed.size() || oldLoops >= kNew)
        return false;
    // the loops the cut reached, or that are not closed: walked again with the touched vertices
    std::vector<char> walk(oldLoops);
    for (std::size_t l = 0; l < oldLoops; ++l)
        walk[l] = !previous.closed[l];
    for (std::uint32_t t : previous.touched) {
        if (t >= n)
            return false;
        if (t < old.size() && old[t] != 0)
            walk[old[t] - 1] = 1;
    }
    std::vector<std::uint32_t> walked = previous.touched;
    for (std::size_t l = 0; l < oldLoops; ++l)
        if (walk[l])
            walked.insert(walked.end(), oldVertices.begin() + oldStarts[l],
                          oldVertices.begin() + oldStarts[l + 1]);
    std::sort(walked.begin(), walked.end());
    walked.erase(std::unique(walked.begin(), walked.end()), walked.end());
    old.resize(n, 0);
    for (std::uint32_t v : walked)
        old[v] = kWaiting;
    // the new loops, as the full collection walks them: each from its lowest vertex
    std::vector<std::uint32_t> newVertices, newStarts{0};
    std::vector<char> newClosed;
    bool usable = true;
    for (std::size_t k = 0; usable && k < walked.size(); ++k) {
        const std::uint32_t v = walked[k];
        if (!vertices[v].isBoundary || old[v] != kWaiting)
            continue;
        const std::uint32_t label = kNew | static_cast<std::uint32_t>(newClosed.size() + 1);
        old[v] = label;
        newVertices.push_back(v);
        bool alone = true;
        for (std::size_t i = newStarts.back(); usable && i < newVertices.size(); ++i) {
            const ChartVertex& x = vertices[newVertices[i]];
            if (x.adjacentVertices.empty())
                continue;
            for (std::uint32_t w : {x.adjacentVertices.front(), x.adjacentVertices.back()}) {
                if (!vertices[w].isBoundary || old[w] == label)
                    continue;
                if (old[w] == kWaiting) {
                    old[w] = label;
                    newVertices.push_back(w);
                } else if (old[w] & kNew) {
                    alone = false;
                } else {
                    usable = false; // a kept loop, or a boundary vertex of none: not told apart
                    break;
                }
            }
        }
        newStarts.push_back(static_cast<std::uint32_t>(newVertices.size()));
        newClosed.push_back(alone ? 1 : 0);
    }
    if (!usable)
        return false;
    // the boundary vertices among the candidates: those walked now that lie on a loop, and
    // every other one that lies on a loop kept
    std::vector<std::uint32_t> boundary;
    boundary.reserve(candidates.size());
    for (std::uint32_t v : candidates) {
        if (v >= n)
            return false;
        const std::uint32_t label = old[v];
        if (label == kWaiting)
            continue;
        if (label == 0) {
            if (vertices[v].isBoundary)
                return false; // on no loop: not told apart
            continue;
        }
        boundary.push_back(v);
    }
    // every loop in order of its lowest vertex, numbered from 1
    loopVertices.clear();
    loopVertices.reserve(oldVertices.size() + newVertices.size());
    loopStarts.assign(1, 0);
    closed.clear();
    std::size_t kept = 0, found = 0;
    const std::size_t newLoops = newClosed.size();
    auto nextKept = [&] {
        while (kept < oldLoops && walk[kept])
            ++kept;
    };
    nextKept();
    while (kept < oldLoops || found < newLoops) {
        const bool takeKept = found == newLoops ||
                              (kept < oldLoops && oldVertices[oldStarts[kept]] < newVertices[newStarts[found]]);
        const std::vector<std::uint32_t>& from = takeKept ? oldVertices : newVertices;
        const std::uint32_t begin = takeKept ? oldStarts[kept] : newStarts[found];
        const std::uint32_t end = takeKept ? oldStarts[kept + 1] : newStarts[found + 1];
        const std::uint32_t label = static_cast<std::uint32_t>(loopStarts.size());
        for (std::uint32_t i = begin; i < end; ++i) {
            loopVertices.push_back(from[i]);
            old[from[i]] = label;
        }
        loopStarts.push_back(static_cast<std::uint32_t>(loopVertices.size()));
        closed.push_back(takeKept ? 1 : newClosed[found]);
        if (takeKept) {
            ++kept;
            nextKept();
        } else {
            ++found;
        }
    }
    // the walked vertices on no loop
    for (std::uint32_t v : walked)
        if (old[v] == kWaiting)
            old[v] = 0;
    labels.swap(old);
    candidates.swap(boundary);
    *loopCount = static_cast<std::uint32_t>(loopStarts.size() - 1);
    return true;
}

namespace {

// The box of the vertices' positions; all space where a position is unknown or not a number.
PositionBox BoxAround(const CChartMesh& c, const std::vector<std::uint32_t>& vertices)
{
    PositionBox box;
    for (std::uint32_t v : vertices) {
        const Float3* p = c.inputMesh ? &c.inputMesh->normalizedPositions[c.vertices[v].idInRoot] : nullptr;
        if (!p || !std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) {
            std::fill(box.low, box.low + 3, -FLT_MAX);
            std::fill(box.high, box.high + 3, FLT_MAX);
            return box;
        }
        const float xyz[3] = {p->x, p->y, p->z};
        for (int k = 0; k < 3; ++k) {
            box.low[k] = std::min(box.low[k], xyz[k]);
            box.high[k] = std::max(box.high[k], xyz[k]);
        }
    }
    return box;
}

// The search of ChartDijkstra from a clear state: every distance FLT_MAX, every predecessor
// none, nothing visited and the heap empty. Distances and predecessors are reached through
// `distance(v)` and `predecessor(v)`, so that a search may keep them apart from the chart.
template <class Stop, class Distance, class Predecessor>
HRESULT RunDijkstra(const CChartMesh& c, const std::vector<std::uint32_t>& sources,
                    bool respectFalseEdges, Stop stopAt, std::uint32_t* last, PathSearchState& s,
                    Distance&& distance, Predecessor&& predecessor)
{
    const std::uint32_t n = c.VertexCount();
    std::vector<char>& visited = s.visited;
    auto enqueue = [&](std::uint32_t v, float key) {
        s.touched.push_back(v);
        return s.heap.insert(v, key);
    };
    for (std::uint32_t src : sources) {
        visited[src] = 1;
        distance(src) = 0.0f;
        if (!s.heap.contains(src) && !enqueue(src, -0.0f))
            return E_OUTOFMEMORY;
    }
    const bool falseEdges = respectFalseEdges && c.inputMesh && c.inputMesh->falseEdges;
    *last = kNoIndex;
    for (std::uint32_t step = 0; step < n && !s.heap.empty(); ++step) {
        const std::uint32_t v = s.heap.pop().id;
        visited[v] = 1;
        *last = v;
        if (stopAt(v))
            break;
        const ChartVertex& vx = c.vertices[v];
        const float dv = distance(v);
        for (std::size_t k = 0; k < vx.adjacentEdges.size(); ++k) {
            const ChartEdge& e = c.edges[vx.adjacentEdges[k]];
            if (falseEdges && !e.canCut)
                continue;
            const std::uint32_t w = e.vertexIds[0] == v ? e.vertexIds[1] : e.vertexIds[0];
            if (visited[w])
                continue;
            const float d = e.length + dv;
            float& dw = distance(w);
            if (d < dw) {
                dw = d;
                predecessor(w) = v;
            }
            if (!s.heap.contains(w)) {
                if (!enqueue(w, -dw))
                    return E_OUTOFMEMORY;
            } else {
                s.heap.updateKey(w, -dw);
            }
        }
    }
    return S_OK;
}

// Multi-source Dijkstra over chart edges (length as weight) on the vertices' geodesicDistance
// and predecessor fields. stopAt returns true for the vertex that ends the search. The state's
// scratch is cleared only where its last search reached, or over the whole chart when it is new.
template <class Stop>
HRESULT ChartDijkstra(CChartMesh& c, const std::vector<std::uint32_t>& sources,
                      bool respectFalseEdges, Stop stopAt, std::uint32_t* last,
                      PathSearchState& s)
{
    const std::uint32_t n = c.VertexCount();
    s.heap.removeAll(); // what the last search left queued
    if (!s.atRest || s.heap.itemCount() != n) {
        // a state kept along a chain of cuts sees the chart grow by the cut paths' copies
        const std::size_t room = std::size_t(n) + n / 8;
        if (s.visited.capacity() < n)
            s.visited.reserve(room);
        s.visited.assign(n, 0);
        s.touched.clear();
        if (s.heap.itemCount() < n && !s.heap.reserve(room))
            return E_OUTOFMEMORY;
        if (!s.heap.reset(n))
            return E_OUTOFMEMORY;
        if (!c.cutState.distancesClear)
            for (ChartVertex& v : c.vertices) {
                v.geodesicDistance = FLT_MAX;
                v.predecessor = kNoIndex;
            }
    } else {
        for (std::uint32_t v : s.touched) {
            c.vertices[v].geodesicDistance = FLT_MAX;
            c.vertices[v].predecessor = kNoIndex;
            s.visited[v] = 0;
        }
        s.touched.clear();
    }
    // until this search returns, a vertex may carry a distance that `touched` does not list
    s.atRest = false;
    c.cutState.distancesClear = false;
    const HRESULT hr = RunDijkstra(
        c, sources, respectFalseEdges, stopAt, last, s,
        [&](std::uint32_t v) -> float& { return c.vertices[v].geodesicDistance; },
        [&](std::uint32_t v) -> std::uint32_t& { return c.vertices[v].predecessor; });
    if (SUCCEEDED(hr))
        s.atRest = true;
    return hr;
}

// A loop search on its own distances (see OwnPathSearch): each clears what the one before it on
// the same scratch reached; a chart grown by a cut's copies since takes them in as cleared.
template <class Stop>
HRESULT RunOwnSearch(OwnPathSearch& own, const CChartMesh& c, const std::vector<std::uint32_t>& sources,
                     Stop stopAt, std::uint32_t* last)
{
    const std::uint32_t n = c.VertexCount();
    PathSearchState& s = own.state;
    s.heap.removeAll();
    if (s.atRest && s.heap.itemCount() <= n && own.distance.size() == s.heap.itemCount() &&
        s.heap.extend(n)) {
        for (std::uint32_t v : s.touched) {
            own.distance[v] = FLT_MAX;
            own.predecessor[v] = kNoIndex;
            s.visited[v] = 0;
        }
        s.touched.clear();
        own.distance.resize(n, FLT_MAX);
        own.predecessor.resize(n, kNoIndex);
        s.visited.resize(n, 0);
    } else {
        // room for the copies of the cuts to come, taken in without new storage
        const std::size_t room = std::size_t(n) + n / 8;
        own.distance.reserve(room);
        own.predecessor.reserve(room);
        s.visited.reserve(room);
        s.visited.assign(n, 0);
        s.touched.clear();
        own.distance.assign(n, FLT_MAX);
        own.predecessor.assign(n, kNoIndex);
        if (!s.heap.reserve(room) || !s.heap.reset(n))
            return E_OUTOFMEMORY;
    }
    s.atRest = false;
    const HRESULT hr = RunDijkstra(
        c, sources, true, stopAt, last, s, [&](std::uint32_t v) -> float& { return own.distance[v]; },
        [&](std::uint32_t v) -> std::uint32_t& { return own.predecessor[v]; });
    if (SUCCEEDED(hr))
        s.atRest = true;
    return hr;
}

// The path to `target` by a search's predecessors, source first (as ExtractPath gives it).
void OwnPathTo(const OwnPathSearch& own, std::uint32_t target, std::vector<std::uint32_t>& path)
{
    path.clear();
    for (std::uint32_t v = target; v != kNoIndex && path.size() <= own.distance.size(); v = own.predecessor[v])
        path.push_back(v);
    std::reverse(path.begin(), path.end());
}

} // namespace

HRESULT CChartMesh::ShortestPathToOtherLoop(const std::vector<std::uint32_t>& loopVertices,
                                            std::uint32_t first, std::uint32_t end,
                                            const std::vector<std::uint32_t>& labels,
                                            std::uint32_t* target, float* distance,
                                            PathSearchState* search)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Geodesics);
    *target = kNoIndex;
    *distance = FLT_MAX;
    return GuardAllocation([&]() -> HRESULT {
        const std::vector<std::uint32_t> sources(loopVertices.begin() + first,
                                                 loopVertices.begin() + end);
        const std::uint32_t sourceLabel = labels[loopVertices[first]];
        bool found = false;
        std::uint32_t last = kNoIndex;
        PathSearchState fresh;
        const HRESULT hr = ChartDijkstra(
            *this, sources, true,
            [&](std::uint32_t v) {
                found = vertices[v].isBoundary && labels[v] != sourceLabel;
                return found;
            },
            &last, search ? *search : fresh);
        if (SUCCEEDED(hr) && found) {
            *target = last;
            *distance = vertices[last].geodesicDistance;
        }
        return hr;
    });
}

HRESULT CChartMesh::ComputeDistancesFrom(std::uint32_t source, std::uint32_t* farthest)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Geodesics);
    return GuardAllocation([&]() -> HRESULT {
        std::uint32_t last = kNoIndex;
        PathSearchState fresh;
        const HRESULT hr = ChartDijkstra(*this, {source}, false,
                                         [](std::uint32_t) { return false; }, &last, fresh);
        if (farthest)
            *farthest = last;
        return hr;
    });
}

HRESULT CChartMesh::NearestOtherLabelBoundaryVertex(std::uint32_t source, std::uint32_t* vertex,
                                                    const std::vector<std::uint32_t>& labels)
{
    *vertex = kNoIndex;
    const HRESULT hr = ComputeDistancesFrom(source, nullptr);
    if (FAILED(hr))
        return hr;
    float best = FLT_MAX;
    for (const ChartVertex& v : vertices)
        if (v.isBoundary && labels[v.id] != labels[source] && v.geodesicDistance < best) {
            best = v.geodesicDistance;
            *vertex = v.id;
        }
    return S_OK;
}

HRESULT CChartMesh::ExtractPath(std::uint32_t target, std::vector<std::uint32_t>& path) const
{
    return GuardAllocation([&]() -> HRESULT {
        path.clear();
        for (std::uint32_t v = target; v != kNoIndex && path.size() <= vertices.size();
             v = vertices[v].predecessor)
            path.push_back(v);
        std::reverse(path.begin(), path.end());
        return S_OK;
    });
}

HRESULT CChartMesh::CutMultipleBoundaries(std::uint32_t* boundaryCount)
{
    *boundaryCount = 0;
    // what the cut that made this chart left valid; only this pass may use it
    std::unique_ptr<LoopSearchMemo> inherited = std::move(loopSearches);
    return GuardAllocation([&]() -> HRESULT {
        const HRESULT hr = CutBetweenBoundaryLoops(boundaryCount, inherited);
        if (children.empty()) {
            // no cut: the chart leaves the chain of cuts with its edges in order
            CompactEdges();
            loopSearchScratch.reset();
            loopSearchSlots.reset();
            const bool connected = cutState.connected;
            cutState = CutChainState();
            cutState.connected = connected;
        }
        return hr;
    });
}

HRESULT CChartMesh::CutBetweenBoundaryLoops(std::uint32_t* boundaryCount,
                                            std::unique_ptr<LoopSearchMemo>& inherited)
{
    return GuardAllocation([&]() -> HRESULT {
        if (!cutState.lengthsCurrent)
            ComputeEdgeLengths();
        cutState.lengthsCurrent = true;
        std::uint32_t loops = 0;
        std::vector<std::uint32_t> loopVertices, loopStarts, labels;
        std::vector<char> closed;
        // the loops of the chart this one was cut from, used up here
        const std::unique_ptr<LoopCollection> previous = std::move(cutState.loops);
        HRESULT hr = S_OK;
        if (!previous || cutState.boundaryVertices.empty() ||
            !UpdateLoops(*previous, cutState.boundaryVertices, &loops, loopVertices, loopStarts,
                         labels, closed))
            hr = CollectLoopsAmong(&cutState.boundaryVertices, &loops, loopVertices, loopStarts,
                                   labels, &closed);
        if (FAILED(hr))
            return hr;
        *boundaryCount = loops;
        LoopFields fields = std::move(loopFields);
        if (loops < 2)
            return S_OK;
        hr = PrepareLoopFields(fields, loopVertices, loopStarts, labels, inherited.get());
        if (FAILED(hr))
            return hr;
        // the field of each loop that has one
        std::vector<LoopDistanceField*> fieldOfLoop(loops + 1, nullptr);
        for (const std::unique_ptr<LoopDistanceField>& field : fields)
            fieldOfLoop[labels[field->Anchor()]] = field.get();
        auto memo = std::make_unique<LoopSearchMemo>();
        memo->byFirstVertex.reserve(loops);
        const std::vector<std::uint32_t>* best = nullptr;
        float bestDistance = FLT_MAX;
        bool reused = false;
        // each loop's result: the one the pass before kept, else worked out below
        std::vector<LoopSearchMemo::Result*> resultOf(loops);
        std::vector<std::uint32_t> pending;
        for (std::uint32_t l = 0; l < loops; ++l) {
            const std::uint32_t first = loopVertices[loopStarts[l]];
            LoopSearchMemo::Result& result = memo->byFirstVertex[first];
            resultOf[l] = &result;
            LoopSearchMemo::Result* known = nullptr;
            if (inherited) {
                const auto it = inherited->byFirstVertex.find(first);
                if (it != inherited->byFirstVertex.end())
                    known = &it->second;
            }
            if (known) {
                result = std::move(*known);
                reused = true;
            } else {
                pending.push_back(l);
            }
        }
        // Only the smallest distance is cut, the earlier loop on ties: once a distance is known,
        // a field needs to settle only within it. A loop whose field finds no other loop there
        // cannot be nearer than the one known; the distances past it wait for a later pass.
        float nearestKnown = FLT_MAX;
        for (std::uint32_t l = 0; l < loops; ++l)
            if (resultOf[l]->target != kNoIndex)
                nearestKnown = std::min(nearestKnown, resultOf[l]->distance);
        // The other loops' answers depend on the chart and the labels alone: each comes from
        // its loop's distance field where that can tell, else from a search. The fields answer
        // side by side; one search left runs on the chart's own distance fields, several run side
        // by side, each with distances of its own, leaving the chart's alone.
        const int threads = qelta::algorithms::arenaThreads();
        std::vector<char> answered(pending.size(), 0);
        qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(pending.size()),
                                               [&](int, long long i) {
            const std::uint32_t l = pending[std::size_t(i)];
            LoopSearchMemo::Result& result = *resultOf[l];
            bool beyond = false;
            if (fieldOfLoop[l + 1] && fieldOfLoop[l + 1]->Nearest(*this, labels, l + 1, &result.target,
                                                                  &result.distance, result.path,
                                                                  nearestKnown, &beyond)) {
                result.fromField = true;
                answered[std::size_t(i)] = 1;
            }
        }, 1);
        std::vector<std::uint32_t> unanswered;
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (!answered[i]) {
                *resultOf[pending[i]] = LoopSearchMemo::Result();
                unanswered.push_back(pending[i]);
            }
        // each search clears only what the one before it on the same state reached
        std::unique_ptr<PathSearchState> scratch = std::move(loopSearchScratch);
        if (!scratch)
            scratch = std::make_unique<PathSearchState>();
        PathSearchState& search = *scratch;
        std::vector<HRESULT> results(unanswered.size(), S_OK);
        if (unanswered.size() == 1) {
            const std::uint32_t l = unanswered.front();
            LoopSearchMemo::Result& result = *resultOf[l];
            hr = ShortestPathToOtherLoop(loopVertices, loopStarts[l], loopStarts[l + 1], labels,
                                         &result.target, &result.distance, &search);
            if (FAILED(hr))
                return hr;
            if (result.target != kNoIndex && FAILED(hr = ExtractPath(result.target, result.path)))
                return hr;
            result.reached = search.touched;
            result.box = BoxAround(*this, result.reached);
        } else if (!unanswered.empty()) {
            std::unique_ptr<qelta::algorithms::PerSlot<OwnPathSearch>> slots = std::move(loopSearchSlots);
            if (!slots || slots->size() != threads)
                slots = std::make_unique<qelta::algorithms::PerSlot<OwnPathSearch>>(threads);
            qelta::algorithms::PerSlot<OwnPathSearch>& searches = *slots;
            qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(unanswered.size()),
                                                   [&](int slot, long long i) {
                const std::uint32_t l = unanswered[std::size_t(i)];
                LoopSearchMemo::Result& result = *resultOf[l];
                results[std::size_t(i)] = GuardAllocation([&]() -> HRESULT {
                    const auto own = searches.hold(slot);
                    const PhaseClock clock(Statistics(), AtlasPhase::Geodesics);
                    const std::vector<std::uint32_t> sources(loopVertices.begin() + loopStarts[l],
                                                             loopVertices.begin() + loopStarts[l + 1]);
                    const std::uint32_t sourceLabel = labels[loopVertices[loopStarts[l]]];
                    bool found = false;
                    std::uint32_t last = kNoIndex;
                    const HRESULT hr = RunOwnSearch(*own, *this, sources, [&](std::uint32_t v) {
                        found = vertices[v].isBoundary && labels[v] != sourceLabel;
                        return found;
                    }, &last);
                    if (FAILED(hr))
                        return hr;
                    if (found) {
                        result.target = last;
                        result.distance = own->distance[last];
                        OwnPathTo(*own, last, result.path);
                    }
                    result.reached = own->state.touched;
                    result.box = BoxAround(*this, result.reached);
                    return S_OK;
                });
            }, 1);
            loopSearchSlots = std::move(slots);
        }
        for (const HRESULT searched : results)
            if (FAILED(searched))
                return searched;
        // the smallest distance, the earlier loop on ties
        for (std::uint32_t l = 0; l < loops; ++l) {
            const LoopSearchMemo::Result& result = *resultOf[l];
            if (result.target != kNoIndex && result.distance < bestDistance) {
                bestDistance = result.distance;
                best = &result.path;
            }
        }
        inherited.reset();
        // false edges can wall every loop off from the others: then no cut is made
        if (!best) {
            if (reused) {
                // leave the distance fields as searching every loop here leaves them
                memo.reset();
                loopSearches.reset();
                return CutMultipleBoundaries(boundaryCount);
            }
            return S_OK;
        }
        const std::vector<std::uint32_t> path = *best;
        loopSearches = std::move(memo);
        loopFields = std::move(fields);
        loopSearchScratch = std::move(scratch);
        // The chart's distance fields are clear but where the one search on them ran (it cleared
        // the whole chart first unless it was clear). Searches side by side kept their distances
        // apart: the fields are as the pass found them, and cleared now when they were not, as a
        // search on them would have cleared them.
        if (unanswered.size() >= 2 && !cutState.distancesClear) {
            for (ChartVertex& v : vertices) {
                v.geodesicDistance = FLT_MAX;
                v.predecessor = kNoIndex;
            }
            cutState.distancesClear = true;
        }
        const std::vector<std::uint32_t> none;
        if (search.atRest)
            cutState.dirty = &search.touched;
        else if (cutState.distancesClear)
            cutState.dirty = &none;
        // this chart's loops, for its cut child
        cutState.loops = std::make_unique<LoopCollection>();
        cutState.loops->loopVertices.swap(loopVertices);
        cutState.loops->loopStarts.swap(loopStarts);
        cutState.loops->labels.swap(labels);
        cutState.loops->closed.swap(closed);
        hr = CutAlongPath(path);
        cutState.dirty = nullptr;
        cutState.loops.reset();
        loopSearches.reset();
        loopFields.clear();
        if (SUCCEEDED(hr) && !children.empty())
            --*boundaryCount;
        return hr;
    });
}

HRESULT CChartMesh::PrepareLoopFields(LoopFields& fields,
                                      const std::vector<std::uint32_t>& loopVertices,
                                      const std::vector<std::uint32_t>& loopStarts,
                                      const std::vector<std::uint32_t>& labels,
                                      const LoopSearchMemo* inherited)
{
    // below this many vertices a loop's searches stay small; a field per large loop, up to a few
    constexpr std::uint32_t kFieldLoopSize = 64;
    constexpr std::size_t kMostFields = 4;
    if (inputMesh && inputMesh->falseEdges) {
        fields.clear();
        return S_OK;
    }
    return GuardAllocation([&]() -> HRESULT {
        const std::uint32_t loops = static_cast<std::uint32_t>(loopStarts.size() - 1);
        std::vector<char> served(loops + 1, 0);
        LoopFields kept;
        for (std::unique_ptr<LoopDistanceField>& field : fields) {
            const std::uint32_t a = field->Anchor();
            const std::uint32_t l = a < VertexCount() && vertices[a].isBoundary ? labels[a] : 0;
            // a cut that joins two loops with fields leaves two fields of one loop
            if (l != 0 && !served[l] &&
                field->Update(*this, loopVertices, loopStarts[l - 1], loopStarts[l])) {
                served[l] = 1;
                kept.push_back(std::move(field));
            }
        }
        fields.swap(kept);
        // new fields for the largest loops this pass must search
        std::vector<std::uint32_t> wanted;
        for (std::uint32_t l = 1; l <= loops; ++l)
            if (!served[l] && loopStarts[l] - loopStarts[l - 1] >= kFieldLoopSize &&
                !(inherited && inherited->byFirstVertex.count(loopVertices[loopStarts[l - 1]])))
                wanted.push_back(l);
        std::stable_sort(wanted.begin(), wanted.end(), [&](std::uint32_t a, std::uint32_t b) {
            return loopStarts[a] - loopStarts[a - 1] > loopStarts[b] - loopStarts[b - 1];
        });
        for (std::size_t i = 0; i < wanted.size() && fields.size() < kMostFields; ++i)
            fields.push_back(std::make_unique<LoopDistanceField>(
                *this, loopVertices, loopStarts[wanted[i] - 1], loopStarts[wanted[i]]));
        return S_OK;
    });
}

HRESULT CChartMesh::CutAlongPath(const std::vector<std::uint32_t>& path)
{
    return GuardAllocation([&]() -> HRESULT {
        // trim: from the last vertex of the leading boundary run to the next boundary vertex;
        // a path that is one edge between two loops is kept whole (trimming it to one vertex
        // would leave the loops uncut)
        std::size_t start = 0;
        while (start + 2 < path.size() && vertices[path[start]].isBoundary &&
               vertices[path[start + 1]].isBoundary)
            ++start;
        std::vector<std::uint32_t> trimmed{path[start]};
        for (std::size_t i = start + 1; i < path.size(); ++i) {
            trimmed.push_back(path[i]);
            if (vertices[path[i]].isBoundary)
                break;
        }
        if (trimmed.size() < 2)
            return S_OK;
        std::vector<std::uint32_t> sideFaces, sideVertices;
        auto facesAt = [&](std::uint32_t centre, std::uint32_t ring) {
            for (std::uint32_t f : vertices[ring].adjacentFaces) {
                const std::uint32_t* c = faces[f].vertexIds;
                if (c[0] == centre || c[1] == centre || c[2] == centre) {
                    sideFaces.push_back(f);
                    sideVertices.push_back(centre);
                }
            }
        };
        const std::size_t m = trimmed.size() - 1;
        // first vertex: ring entries from the start up to, not including, the next path vertex
        {
            const ChartVertex& v = vertices[trimmed[0]];
            const std::size_t stop = RingIndex(v, trimmed[1]);
            for (std::size_t k = 0; k < stop && k < v.adjacentVertices.size(); ++k)
                facesAt(v.id, v.adjacentVertices[k]);
        }
        for (std::size_t i = 1; i < m; ++i) {
            const ChartVertex& v = vertices[trimmed[i]];
            const std::size_t n = v.adjacentVertices.size();
            const std::size_t from = RingIndex(v, trimmed[i - 1]);
            const std::size_t to = RingIndex(v, trimmed[i + 1]);
            bool any = false;
            if (from < n && to < n)
                for (std::size_t k = (from + 1) % n; k != to; k = (k + 1) % n) {
                    facesAt(v.id, v.adjacentVertices[k]);
                    any = true;
                }
            if (!any)
                for (std::uint32_t f : v.adjacentFaces) {
                    const std::uint32_t* c = faces[f].vertexIds;
                    auto has = [&](std::uint32_t x) { return c[0] == x || c[1] == x || c[2] == x; };
                    if (has(trimmed[i - 1]) && has(trimmed[i + 1])) {
                        sideFaces.push_back(f);
                        sideVertices.push_back(v.id);
                        break;
                    }
                }
        }
        {
            const ChartVertex& v = vertices[trimmed[m]];
            const std::size_t from = RingIndex(v, trimmed[m - 1]);
            const std::size_t begin = from < v.adjacentVertices.size() ? from + 1 : 0;
            for (std::size_t k = begin; k < v.adjacentVertices.size(); ++k)
                facesAt(v.id, v.adjacentVertices[k]);
        }
        // the loop searches that stay valid for the child: those that reached no vertex on the
        // trimmed path or next to it (the parent's rings are gone once the child is made)
        if (loopSearches || !loopFields.empty()) {
            std::vector<char> affected(vertices.size(), 0);
            std::vector<std::uint32_t> near;
            for (std::uint32_t p : trimmed) {
                near.push_back(p);
                near.insert(near.end(), vertices[p].adjacentVertices.begin(),
                            vertices[p].adjacentVertices.end());
            }
            for (std::uint32_t v : near)
                affected[v] = 1;
            // a search whose box the vertices near the cut miss reached none of them
            const PositionBox nearBox = BoxAround(*this, near);
            loopFields.erase(std::remove_if(loopFields.begin(), loopFields.end(),
                                            [&](const std::unique_ptr<LoopDistanceField>& f) {
                                                return !f->SurvivesCut(trimmed.front(),
                                                                       trimmed.back(), near);
                                            }),
                             loopFields.end());
            LoopSearchMemo none;
            auto& results = (loopSearches ? *loopSearches : none).byFirstVertex;
            for (auto it = results.begin(); it != results.end();) {
                const std::vector<std::uint32_t>& reached = it->second.reached;
                if (it->second.fromField ||
                    (!it->second.box.Apart(nearBox) &&
                     std::any_of(reached.begin(), reached.end(),
                                 [&](std::uint32_t v) { return affected[v] != 0; })))
                    it = results.erase(it);
                else
                    ++it;
            }
        }
        const std::uint32_t uncut = VertexCount();
        std::unique_ptr<CChartMesh> child;
        bool valid = false;
        HRESULT hr = CreateCutChildUpdated(*this, trimmed, sideFaces, sideVertices, &child, &valid);
        if (FAILED(hr))
            return hr;
        if (!child) {
            child = CreateCutChild(*this, trimmed, sideFaces, sideVertices);
            if (!child)
                return E_OUTOFMEMORY;
            hr = child->BuildTopology(&valid);
            if (FAILED(hr))
                return hr;
        }
        if (!valid)
            return HRESULT_INVALID_DATA;
        child->cutState.connected = cutState.connected && CutKeepsOnePart(*child, trimmed, uncut);
        if (!cutState.boundaryVertices.empty()) {
            // the cut makes boundary vertices of the path and its copies only; their neighbours
            // are looked at too
            std::vector<std::uint32_t> added;
            for (std::uint32_t p : trimmed) {
                added.push_back(p);
                added.insert(added.end(), child->vertices[p].adjacentVertices.begin(),
                             child->vertices[p].adjacentVertices.end());
            }
            for (std::uint32_t v = uncut; v < child->VertexCount(); ++v) {
                added.push_back(v);
                added.insert(added.end(), child->vertices[v].adjacentVertices.begin(),
                             child->vertices[v].adjacentVertices.end());
            }
            std::sort(added.begin(), added.end());
            added.erase(std::unique(added.begin(), added.end()), added.end());
            std::vector<std::uint32_t>& merged = child->cutState.boundaryVertices;
            merged.reserve(cutState.boundaryVertices.size() + added.size());
            std::merge(cutState.boundaryVertices.begin(), cutState.boundaryVertices.end(),
                       added.begin(), added.end(), std::back_inserter(merged));
            merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
            // the loops found here, with the vertices whose rings the cut may have changed
            if (cutState.loops) {
                child->cutState.loops = std::move(cutState.loops);
                child->cutState.loops->touched.swap(added);
            }
        }
        child->loopSearches = std::move(loopSearches);
        child->loopFields = std::move(loopFields);
        child->loopSearchScratch = std::move(loopSearchScratch);
        child->loopSearchSlots = std::move(loopSearchSlots);
        children.push_back(std::move(child));
        return S_OK;
    });
}

HRESULT CChartMesh::ComputeIsomap(bool* special, std::uint32_t* dimension,
                                  std::uint32_t* eigenCount, DistanceRows& distances,
                                  DistanceRows& signalDistances, std::vector<float>& coordinates)
{
    *special = false;
    *dimension = 0;
    *eigenCount = 0;
    const HRESULT result = GuardAllocation([&]() -> HRESULT {
        std::uint32_t n = 0;
        HRESULT hr = SelectLandmarks(25, &n);
        if (FAILED(hr))
            return hr;
        const bool signal = IsSignalMode();
        hr = ComputeLandmarkDistances(landmarks, signal ? &signalDistances : nullptr, &distances);
        if (FAILED(hr))
            return hr;
        std::vector<float> matrix;
        hr = ExtractLandmarkMatrix(landmarks, distances, matrix);
        if (FAILED(hr))
            return hr;
        const std::uint64_t wanted = std::min<std::uint64_t>(n, fromMerge ? 4 : 10);
        std::uint64_t kept = 0, chosen = 0;
        hr = isomapSolver->InitFromDistances(n, matrix.data());
        if (SUCCEEDED(hr))
            hr = isomapSolver->ComputeEigen(wanted, &kept);
        if (SUCCEEDED(hr))
            hr = isomapSolver->ChooseDimension(0.9f, &chosen);
        isomapSolver->matrix = nullptr; // the matrix dies with this call
        if (FAILED(hr))
            return hr;
        *eigenCount = static_cast<std::uint32_t>(kept);
        *dimension = static_cast<std::uint32_t>(chosen);
        if (*dimension > 0) {
            hr = UnfoldChart(*eigenCount, *dimension, special);
            if (FAILED(hr) || *special)
                return hr;
        }
        if (*dimension < 3 && *eigenCount > 2)
            *dimension = 3;
        if (*dimension > 0) {
            hr = EmbedVerticesByLandmarks(distances, n, *dimension, &coordinates);
            if (FAILED(hr))
                return hr;
            isParameterized = true;
        }
        return S_OK;
    });
    if (FAILED(result)) {
        DistanceRows().swap(distances);
        DistanceRows().swap(signalDistances);
        std::vector<float>().swap(coordinates);
    }
    return result;
}

HRESULT CChartMesh::Bipartition()
{
    return GuardAllocation([&]() -> HRESULT {
        if (FaceCount() == 1) {
            ParameterizeSingleFace(IsSignalMode(), 0);
            return S_OK;
        }
        HRESULT hr = PrepareBipartitionLandmarks();
        if (FAILED(hr))
            return hr;
        const bool signal = IsSignalMode();
        DistanceRows rows, signalRows;
        hr = ComputeLandmarkDistances({landmarks[0], landmarks[1]}, signal ? &signalRows : nullptr,
                                      &rows);
        if (FAILED(hr))
            return hr;
        bool split = false;
        hr = SplitByNearestLandmark(rows, signal ? signalRows : rows, {0, 1}, true, &split);
        if (FAILED(hr))
            return hr;
        if (split && children.size() >= 2)
            return S_OK;
        DeleteChildren();
        hr = BipartitionByFarthestPair();
        if (FAILED(hr))
            return hr;
        if (children.size() != 2) {
            DeleteChildren();
            return SplitIntoSingleFaces();
        }
        return S_OK;
    });
}

namespace {

// The vertex pair with the largest squared uv distance (a strictly larger one replaces).
void FarthestUvPair(const CChartMesh& c, const std::vector<std::uint32_t>* among, std::uint32_t* a,
                    std::uint32_t* b)
{
    const std::size_t n = among ? among->size() : c.vertices.size();
    auto id = [&](std::size_t i) { return among ? (*among)[i] : static_cast<std::uint32_t>(i); };
    float best = -1.0f;
    *a = *b = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const Float2 d{c.vertices[id(j)].uv.x - c.vertices[id(i)].uv.x,
                           c.vertices[id(j)].uv.y - c.vertices[id(i)].uv.y};
            const float d2 = d.x * d.x + d.y * d.y;
            if (d2 > best) {
                best = d2;
                *a = static_cast<std::uint32_t>(among ? i : id(i));
                *b = static_cast<std::uint32_t>(among ? j : id(j));
            }
        }
}

} // namespace

HRESULT CChartMesh::BipartitionByFarthestPair()
{
    return GuardAllocation([&]() -> HRESULT {
        std::uint32_t a = 0, b = 0;
        FarthestUvPair(*this, nullptr, &a, &b);
        DistanceRows rows;
        HRESULT hr = ComputeLandmarkDistances({a, b}, nullptr, &rows);
        if (FAILED(hr))
            return hr;
        return SplitAlongFarthestPair(rows, {0, 1});
    });
}

HRESULT CChartMesh::PrepareBipartitionLandmarks()
{
    return GuardAllocation([&]() -> HRESULT {
        if (landmarksFixed && landmarks.size() >= 2)
            return S_OK;
        if (landmarks.size() >= 2) {
            std::uint32_t a = 0, b = 0;
            FarthestUvPair(*this, &landmarks, &a, &b);
            MoveLandmarksToFront(a, b);
            return S_OK;
        }
        // no usable landmark list: the two vertices farthest apart in the layout
        std::uint32_t a = 0, b = 0;
        FarthestUvPair(*this, nullptr, &a, &b);
        landmarks.assign({a, b});
        return S_OK;
    });
}

void CChartMesh::MoveLandmarksToFront(std::size_t a, std::size_t b)
{
    if (landmarks.size() < 3 || (a <= 1 && b <= 1 && a != b))
        return;
    const std::uint32_t vb = landmarks[b];
    std::swap(landmarks[0], landmarks[a]);
    const std::size_t nb = static_cast<std::size_t>(
        std::find(landmarks.begin(), landmarks.end(), vb) - landmarks.begin());
    std::swap(landmarks[1], landmarks[nb]);
}

HRESULT CChartMesh::ComputeVertexImportance()
{
    if (faces.empty())
        return S_OK;
    importanceReady = true;
    if (vertices.size() < 25) {
        for (ChartVertex& v : vertices)
            v.importanceOrder = -1;
        return S_OK;
    }
    const PhaseClock clock(Statistics(), AtlasPhase::ImportanceOrder, true);
    return GuardAllocation([&]() -> HRESULT {
        CEdgeCollapseMesh simplifier(inputMesh, scheduler);
        HRESULT hr = simplifier.Initialize(*this);
        if (SUCCEEDED(hr))
            hr = simplifier.Simplify();
        if (SUCCEEDED(hr))
            for (std::uint32_t v = 0; v < VertexCount(); ++v)
                vertices[v].importanceOrder = simplifier.ImportanceOrder(v);
        return hr;
    });
}

} // namespace Charting
