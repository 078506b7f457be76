// Chart records: construction of the root chart and of child charts, the topology build (edges,
// ring order, boundary, orientation, non-manifold vertices, false edges) and edge lengths.
#include <algorithm>
#include <new>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/chartOutline.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/geodesicWindowPropagation.h"
#include "algorithms/atlas/isomapSolver.h"

namespace Charting {

namespace {

bool IsFalseEdge(const CInputMesh& mesh, std::uint32_t face, std::uint32_t k)
{
    return mesh.falseEdges && mesh.falseEdges[3 * static_cast<std::size_t>(face) + k] != kNoIndex;
}

// Per-vertex lists of undirected edges keyed by the smaller vertex, kept in flat arrays: a head
// per vertex and a chain of entries.
class EdgeLookup {
public:
    explicit EdgeLookup(std::size_t vertexCount) : head(vertexCount, kNoIndex) {}
    std::uint32_t Find(std::uint32_t a, std::uint32_t b) const
    {
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        for (std::uint32_t e = head[lo]; e != kNoIndex; e = entries[e].next)
            if (entries[e].other == hi)
                return entries[e].value;
        return kNoIndex;
    }
    void Add(std::uint32_t a, std::uint32_t b, std::uint32_t value)
    {
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        entries.push_back({hi, value, head[lo]});
        head[lo] = static_cast<std::uint32_t>(entries.size() - 1);
    }

private:
    struct Entry {
        std::uint32_t other, value, next;
    };
    std::vector<std::uint32_t> head;
    std::vector<Entry> entries;
};

// Edge-use check of the corner numbering: one entry per undirected edge of the new numbering.
struct EdgeUse {
    std::uint32_t firstFace = kNoIndex;
    std::uint32_t secondFace = kNoIndex;
    bool reported = false;
};

// Faces reachable from a face across false edges (the face itself included), appended uniquely.
void CollectFalseEdgeGroup(const CInputMesh& mesh, std::uint32_t face,
                           std::vector<std::uint32_t>& list)
{
    AppendUnique(list, face);
    if (!mesh.falseEdges)
        return;
    std::vector<std::uint32_t> queue{face};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::uint32_t f = queue[q];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t n = mesh.adjacencyCopy[3 * static_cast<std::size_t>(f) + k];
            if (!IsFalseEdge(mesh, f, k) || n >= mesh.faceCount)
                continue;
            if (std::find(list.begin(), list.end(), n) == list.end()) {
                list.push_back(n);
                queue.push_back(n);
            }
        }
    }
}

// Numbers the face corners by the fans of the adjacency: every corner of one fan gets one new
// vertex. Returns the vertex count, or kNoIndex when a fan walk cannot start.
std::uint32_t AssignCornerVertices(const CInputMesh& mesh, std::vector<std::uint32_t>& corners)
{
    const std::size_t faceCount = mesh.faceCount;
    corners.assign(3 * faceCount, kNoIndex);
    std::uint32_t next = 0;
    VertexFanWalker walker(mesh.adjacencyCopy.data());
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (corners[3 * static_cast<std::size_t>(f) + k] != kNoIndex)
                continue;
            if (!walker.StartAt(f, k, faceCount))
                return kNoIndex;
            const std::uint32_t number = next++;
            corners[3 * static_cast<std::size_t>(walker.currentFace) + walker.currentCorner] = number;
            // a consistent fan has at most one corner per face; more steps mean a broken walk
            for (std::size_t steps = 0; walker.HasNext() && walker.Advance(); ++steps) {
                if (steps > faceCount)
                    return kNoIndex;
                corners[3 * static_cast<std::size_t>(walker.currentFace) + walker.currentCorner] =
                    number;
            }
        }
    }
    return next;
}

// Registers every face edge of the numbering; collects the faces whose edge use conflicts with
// the adjacency (a third face on an edge, or a second one that is not the first's neighbour).
void DetachInconsistentFaces(const CInputMesh& mesh, const std::vector<std::uint32_t>& corners,
                             std::uint32_t vertexCount, std::vector<std::uint32_t>& detach)
{
    EdgeLookup lookup(vertexCount);
    std::vector<EdgeUse> uses;
    auto conflict = [&](EdgeUse& use, std::uint32_t face) {
        CollectFalseEdgeGroup(mesh, face, detach);
        if (!use.reported) {
            if (use.firstFace != kNoIndex)
                CollectFalseEdgeGroup(mesh, use.firstFace, detach);
            if (use.secondFace != kNoIndex)
                CollectFalseEdgeGroup(mesh, use.secondFace, detach);
        }
        use.reported = true;
    };
    for (std::uint32_t f = 0; f < mesh.faceCount; ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = corners[3 * static_cast<std::size_t>(f) + k];
            const std::uint32_t b = corners[3 * static_cast<std::size_t>(f) + (k + 1) % 3];
            std::uint32_t id = lookup.Find(a, b);
            if (id == kNoIndex) {
                lookup.Add(a, b, static_cast<std::uint32_t>(uses.size()));
                uses.push_back({f, kNoIndex, false});
                continue;
            }
            EdgeUse& use = uses[id];
            if (use.reported) {
                conflict(use, f);
                continue;
            }
            const std::uint32_t* adj = &mesh.adjacencyCopy[3 * static_cast<std::size_t>(use.firstFace)];
            const bool neighbour = adj[0] == f || adj[1] == f || adj[2] == f;
            if (use.secondFace == kNoIndex && neighbour)
                use.secondFace = f;
            else
                conflict(use, f);
        }
    }
}

} // namespace

bool AppendUnique(std::vector<std::uint32_t>& list, std::uint32_t value)
{
    if (std::find(list.begin(), list.end(), value) != list.end())
        return true;
    try {
        list.push_back(value);
    } catch (...) {
        return false;
    }
    return true;
}

CChartMesh::CChartMesh(CInputMesh* mesh, CProgressScheduler* sched, CChartingEngine* eng)
    : scheduler(sched), engine(eng), inputMesh(mesh),
      isomapSolver(std::make_unique<CIsomapSolver>()),
      geodesicCalculator(std::make_unique<GeodesicDist::CApproximateOneToAll>())
{
}

CChartMesh::~CChartMesh()
{
    Release();
}

std::unique_ptr<CChartMesh> CChartMesh::Create(CInputMesh* mesh, CProgressScheduler* sched,
                                               CChartingEngine* eng)
{
    try {
        return std::make_unique<CChartMesh>(mesh, sched, eng);
    } catch (...) {
        return nullptr;
    }
}

void CChartMesh::Release()
{
    std::vector<ChartVertex>().swap(vertices);
    std::vector<ChartFace>().swap(faces);
    std::vector<ChartEdge>().swap(edges);
    packingOutline.reset();
    DeleteChildren();
}

HRESULT CInputMesh::BuildRootChart(const void* indices, int format, CChartMesh& chart,
                                   bool publish)
{
    if (format != INDEX_FORMAT_32 && format != INDEX_FORMAT_16) {
        chart.Release();
        return E_FAIL;
    }
    try {
        chart.faces.resize(faceCount);
        chart.vertices.resize(vertexCount);
        for (std::uint32_t i = 0; i < vertexCount; ++i)
            chart.vertices[i].id = chart.vertices[i].idInRoot = i;
        for (std::uint32_t i = 0; i < faceCount; ++i) {
            ChartFace& face = chart.faces[i];
            face.id = face.idInRoot = face.idInParent = i;
            for (int k = 0; k < 3; ++k)
                face.vertexIds[k] = ReadIndex(indices, format, 3 * static_cast<std::size_t>(i) + k);
        }
        if (hasAdjacency) {
            const HRESULT hr = chart.SplitVerticesByAdjacency();
            if (FAILED(hr)) {
                chart.Release();
                return hr;
            }
        }
        bool valid = false;
        const HRESULT hr = chart.BuildTopology(&valid);
        if (FAILED(hr) || !valid) {
            chart.Release();
            return FAILED(hr) ? hr : HRESULT_INVALID_DATA;
        }
        if (publish) {
            chart.baseDiagonal = diagonal;
            if (!hasAdjacency) {
                adjacencyCopy.assign(3 * faceCount, kNoIndex);
                chart.ExportFaceAdjacency(adjacencyCopy.data());
            }
        }
    } catch (...) {
        chart.Release();
        return E_OUTOFMEMORY;
    }
    chart.surfaceArea = totalArea;
    chart.isometricStretch = chart.surfaceArea;
    return S_OK;
}

HRESULT CChartMesh::SplitVerticesByAdjacency()
{
    CInputMesh& mesh = *inputMesh;
    std::vector<std::uint32_t> corners, detach;
    std::uint32_t count = 0;
    // Every round removes links, so the numbering settles; the bound only guards the loop.
    for (std::uint64_t round = 0;; ++round) {
        count = AssignCornerVertices(mesh, corners);
        if (count == kNoIndex || round > mesh.faceCount)
            return HRESULT_INVALID_DATA;
        detach.clear();
        DetachInconsistentFaces(mesh, corners, count, detach);
        if (detach.empty())
            break;
        for (std::uint32_t f : detach) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                std::uint32_t& link = mesh.adjacencyCopy[3 * static_cast<std::size_t>(f) + k];
                if (link == kNoIndex || IsFalseEdge(mesh, f, k))
                    continue;
                if (link < mesh.faceCount) {
                    std::uint32_t* back = &mesh.adjacencyCopy[3 * static_cast<std::size_t>(link)];
                    for (int j = 0; j < 3; ++j)
                        if (back[j] == f)
                            back[j] = kNoIndex;
                }
                link = kNoIndex;
            }
        }
    }
    // Vertex j stands for the input vertex of the first corner numbered j.
    std::vector<std::uint32_t> root(count, kNoIndex);
    for (std::size_t c = 0; c < corners.size(); ++c)
        if (root[corners[c]] == kNoIndex)
            root[corners[c]] = faces[c / 3].vertexIds[c % 3];
    std::vector<ChartVertex>(count).swap(vertices);
    for (std::uint32_t j = 0; j < count; ++j) {
        vertices[j].id = j;
        vertices[j].idInRoot = root[j];
        vertices[j].idInParent = root[j];
    }
    for (std::size_t c = 0; c < corners.size(); ++c)
        faces[c / 3].vertexIds[c % 3] = corners[c];
    return S_OK;
}

void CChartMesh::ClearAdjacency()
{
    for (ChartVertex& v : vertices) {
        v.adjacentVertices.clear();
        v.adjacentFaces.clear();
        v.adjacentEdges.clear();
    }
}

HRESULT CChartMesh::BuildTopology(bool* valid)
{
    *valid = false;
    try {
        ClearAdjacency();
        edges.clear();
        HRESULT hr = BuildEdges(valid);
        if (FAILED(hr) || !*valid)
            return hr;
        if (splitNonManifoldVertices) {
            splitNonManifoldVertices = false;
            bool changed = false;
            hr = SplitNonManifoldVertices(&changed);
            if (FAILED(hr))
                return hr;
            if (changed) {
                ClearAdjacency();
                edges.clear();
                hr = BuildEdges(valid);
                if (FAILED(hr) || !*valid)
                    return hr;
            }
        }
        if (!CheckOrientation()) {
            *valid = false;
            return S_OK;
        }
        hr = OrderVertexRings(valid);
        if (FAILED(hr) || !*valid)
            return hr;
        if (inputMesh && inputMesh->falseEdges)
            return ApplyFalseEdges();
    } catch (...) {
        *valid = false;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CChartMesh::BuildEdges(bool* valid)
{
    *valid = false;
    EdgeLookup lookup(vertices.size());
    {
        std::vector<std::uint32_t> uses(vertices.size(), 0);
        for (const ChartFace& face : faces)
            for (std::uint32_t c : face.vertexIds)
                if (c < uses.size())
                    ++uses[c];
        for (std::size_t v = 0; v < vertices.size(); ++v)
            vertices[v].adjacentFaces.reserve(uses[v]);
    }
    for (ChartFace& face : faces) {
        const std::uint32_t* c = face.vertexIds;
        // a face that repeats a vertex has no place in a chart's topology
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2] || c[0] >= vertices.size() ||
            c[1] >= vertices.size() || c[2] >= vertices.size())
            return S_OK;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = c[k], b = c[(k + 1) % 3], o = c[(k + 2) % 3];
            vertices[a].adjacentFaces.push_back(face.id);
            std::uint32_t e = lookup.Find(a, b);
            if (e != kNoIndex) {
                ChartEdge& edge = edges[e];
                if (edge.faceIds[1] != kNoIndex)
                    return S_OK; // three faces on one edge
                edge.faceIds[1] = face.id;
                edge.oppositeVertexIds[1] = o;
                edge.isBoundary = false;
            } else {
                e = static_cast<std::uint32_t>(edges.size());
                ChartEdge edge;
                edge.id = e;
                edge.vertexIds[0] = a;
                edge.vertexIds[1] = b;
                edge.faceIds[0] = face.id;
                edge.oppositeVertexIds[0] = o;
                edges.push_back(edge);
                lookup.Add(a, b, e);
            }
            face.edgeIds[k] = e;
        }
    }
    {
        std::vector<std::uint32_t> ends(vertices.size(), 0);
        for (const ChartEdge& edge : edges) {
            ++ends[edge.vertexIds[0]];
            ++ends[edge.vertexIds[1]];
        }
        for (std::size_t v = 0; v < vertices.size(); ++v)
            vertices[v].adjacentEdges.reserve(ends[v]);
    }
    for (const ChartEdge& edge : edges) {
        vertices[edge.vertexIds[0]].adjacentEdges.push_back(edge.id);
        vertices[edge.vertexIds[1]].adjacentEdges.push_back(edge.id);
    }
    *valid = true;
    return S_OK;
}

HRESULT CChartMesh::SplitNonManifoldVertices(bool* changed)
{
    *changed = false;
    const std::uint32_t originalCount = VertexCount();
    std::vector<char> visited;
    for (std::uint32_t v = 0; v < originalCount; ++v) {
        const std::vector<std::uint32_t> vertexEdges = vertices[v].adjacentEdges;
        if (vertexEdges.size() <= 2)
            continue;
        visited.assign(vertexEdges.size(), 0);
        auto edgeSlot = [&](std::uint32_t e) {
            return static_cast<std::size_t>(
                std::find(vertexEdges.begin(), vertexEdges.end(), e) - vertexEdges.begin());
        };
        bool firstFan = true;
        for (;;) {
            const std::size_t start = std::find(visited.begin(), visited.end(), 0) - visited.begin();
            if (start == visited.size())
                break;
            visited[start] = 1;
            std::vector<std::uint32_t> fanFaces;
            bool closed = false;
            // walk both ways from the start edge, crossing faces over edges that hold v
            for (int side = 0; side < 2 && !closed; ++side) {
                std::uint32_t e = vertexEdges[start];
                std::uint32_t f = edges[e].faceIds[side];
                while (f != kNoIndex) {
                    if (std::find(fanFaces.begin(), fanFaces.end(), f) != fanFaces.end()) {
                        closed = true;
                        break;
                    }
                    fanFaces.push_back(f);
                    std::uint32_t nextEdge = kNoIndex;
                    for (std::uint32_t fe : faces[f].edgeIds)
                        if (fe != e && (edges[fe].vertexIds[0] == v || edges[fe].vertexIds[1] == v))
                            nextEdge = fe;
                    if (nextEdge == kNoIndex)
                        break;
                    const std::size_t slot = edgeSlot(nextEdge);
                    if (slot < visited.size())
                        visited[slot] = 1;
                    e = nextEdge;
                    f = edges[e].faceIds[0] == f ? edges[e].faceIds[1] : edges[e].faceIds[0];
                }
            }
            if (firstFan) {
                firstFan = false;
                continue; // the first fan keeps the vertex
            }
            // every further fan gets a vertex of its own (closed fans too: two cones that touch
            // at their apex are as non-manifold as two open ones)
            ChartVertex copy;
            copy.id = VertexCount();
            copy.idInRoot = vertices[v].idInRoot;
            copy.idInParent = v;
            copy.isBoundary = vertices[v].isBoundary;
            copy.importanceOrder = vertices[v].importanceOrder;
            copy.uv = vertices[v].uv;
            vertices.push_back(std::move(copy));
            for (std::uint32_t f : fanFaces)
                for (std::uint32_t& c : faces[f].vertexIds)
                    if (c == v)
                        c = vertices.back().id;
            *changed = true;
        }
    }
    return S_OK;
}

bool CChartMesh::CheckOrientation() const
{
    for (const ChartEdge& edge : edges) {
        if (edge.isBoundary)
            continue;
        bool forward[2];
        for (int s = 0; s < 2; ++s) {
            const std::uint32_t* c = faces[edge.faceIds[s]].vertexIds;
            forward[s] = false;
            for (int k = 0; k < 3; ++k)
                if (c[k] == edge.vertexIds[0] && c[(k + 1) % 3] == edge.vertexIds[1])
                    forward[s] = true;
        }
        if (forward[0] == forward[1])
            return false;
    }
    return true;
}

HRESULT CChartMesh::OrderVertexRings(bool* valid)
{
    *valid = false;
    auto edgeTo = [&](const ChartVertex& v, std::uint32_t w) {
        for (std::uint32_t e : v.adjacentEdges)
            if (edges[e].vertexIds[0] == w || edges[e].vertexIds[1] == w)
                return e;
        return kNoIndex;
    };
    auto otherEnd = [&](std::uint32_t e, std::uint32_t v) {
        return edges[e].vertexIds[0] == v ? edges[e].vertexIds[1] : edges[e].vertexIds[0];
    };
    // true when face f runs a directly followed by b
    auto follows = [&](std::uint32_t f, std::uint32_t a, std::uint32_t b) {
        const std::uint32_t* c = faces[f].vertexIds;
        for (int k = 0; k < 3; ++k)
            if (c[k] == a && c[(k + 1) % 3] == b)
                return true;
        return false;
    };
    std::vector<std::uint32_t> ring, ringEdges;
    for (ChartVertex& v : vertices) {
        const std::size_t edgeCount = v.adjacentEdges.size();
        if (edgeCount == 0)
            continue;
        v.isBoundary = edgeCount != v.adjacentFaces.size();
        ring.clear();
        ringEdges.clear();
        std::uint32_t startEdge = kNoIndex;
        if (!v.isBoundary) {
            startEdge = v.adjacentEdges[0];
        } else {
            // the first boundary edge whose only face runs v then its far end, trying at most the
            // first two boundary edges in list order
            int tried = 0;
            for (std::uint32_t e : v.adjacentEdges) {
                if (!edges[e].isBoundary)
                    continue;
                if (follows(edges[e].faceIds[0], v.id, otherEnd(e, v.id))) {
                    startEdge = e;
                    break;
                }
                if (++tried == 2)
                    break;
            }
            if (startEdge == kNoIndex)
                return S_OK;
        }
        std::uint32_t previous = otherEnd(startEdge, v.id);
        ring.push_back(previous);
        ringEdges.push_back(startEdge);
        // second neighbour: the opposite vertex of the face that runs v, r0
        const ChartEdge& first = edges[startEdge];
        std::uint32_t current = follows(first.faceIds[0], v.id, previous)
                                    ? first.oppositeVertexIds[0]
                                    : first.oppositeVertexIds[1];
        while (ring.size() < edgeCount) {
            if (current == kNoIndex || std::find(ring.begin(), ring.end(), current) != ring.end())
                return S_OK;
            const std::uint32_t e = edgeTo(v, current);
            if (e == kNoIndex)
                return S_OK;
            ring.push_back(current);
            ringEdges.push_back(e);
            if (ring.size() == edgeCount)
                break;
            const ChartEdge& edge = edges[e];
            std::uint32_t next = kNoIndex;
            if (edge.oppositeVertexIds[0] != previous)
                next = edge.oppositeVertexIds[0];
            else if (edge.faceIds[1] != kNoIndex && edge.oppositeVertexIds[1] != previous)
                next = edge.oppositeVertexIds[1];
            previous = current;
            current = next;
        }
        v.adjacentVertices = ring;
        v.adjacentEdges = ringEdges;
    }
    *valid = true;
    return S_OK;
}

HRESULT CChartMesh::ApplyFalseEdges()
{
    for (const ChartFace& face : faces) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (!IsFalseEdge(*inputMesh, face.idInRoot, k))
                continue;
            ChartEdge& edge = edges[face.edgeIds[k]];
            if (edge.isBoundary)
                return E_FAIL;
            edge.canCut = false;
        }
    }
    return S_OK;
}

std::unique_ptr<CChartMesh> CChartMesh::AllocateChild(CChartMesh& parent,
                                                      const std::vector<std::uint32_t>& vertexList,
                                                      const std::vector<std::uint32_t>& faceList,
                                                      bool fromMerge)
{
    std::unique_ptr<CChartMesh> child = Create(parent.inputMesh, parent.scheduler, parent.engine);
    if (!child)
        return nullptr;
    try {
        child->parent = &parent;
        child->importanceReady = parent.importanceReady;
        child->baseDiagonal = parent.baseDiagonal;
        child->splitNonManifoldVertices = parent.splitNonManifoldVertices;
        child->fromMerge = fromMerge;
        std::vector<std::uint32_t> map(parent.vertices.size(), kNoIndex);
        auto addVertex = [&](std::uint32_t p) {
            const ChartVertex& pv = parent.vertices[p];
            ChartVertex v;
            v.id = child->VertexCount();
            v.idInRoot = pv.idInRoot;
            v.idInParent = pv.id;
            v.isBoundary = pv.isBoundary;
            v.importanceOrder = pv.importanceOrder;
            v.uv = pv.uv;
            map[p] = v.id;
            child->vertices.push_back(std::move(v));
        };
        child->vertices.reserve(vertexList.size());
        for (std::uint32_t p : vertexList)
            if (map[p] == kNoIndex)
                addVertex(p);
        child->faces.resize(faceList.size());
        for (std::size_t j = 0; j < faceList.size(); ++j) {
            const ChartFace& pf = parent.faces[faceList[j]];
            ChartFace& face = child->faces[j];
            face.id = static_cast<std::uint32_t>(j);
            face.idInRoot = pf.idInRoot;
            face.idInParent = pf.id;
            for (int k = 0; k < 3; ++k) {
                // a corner outside the list joins the child rather than dangling
                if (map[pf.vertexIds[k]] == kNoIndex)
                    addVertex(pf.vertexIds[k]);
                face.vertexIds[k] = map[pf.vertexIds[k]];
            }
        }
    } catch (...) {
        return nullptr;
    }
    return child;
}

HRESULT CChartMesh::CreateChildFromVertices(CChartMesh& parent,
                                            const std::vector<std::uint32_t>& vertexList,
                                            std::unique_ptr<CChartMesh>* child)
{
    child->reset();
    if (vertexList.empty())
        return S_OK;
    try {
        std::vector<char> taken(parent.faces.size(), 0);
        std::vector<std::uint32_t> faceList;
        for (std::uint32_t v : vertexList)
            for (std::uint32_t f : parent.vertices[v].adjacentFaces)
                if (!taken[f]) {
                    taken[f] = 1;
                    faceList.push_back(f);
                }
        std::unique_ptr<CChartMesh> c = AllocateChild(parent, vertexList, faceList,
                                                      parent.fromMerge);
        if (!c)
            return E_OUTOFMEMORY;
        bool valid = false;
        const HRESULT hr = c->BuildTopology(&valid);
        if (FAILED(hr))
            return hr;
        if (!valid)
            return HRESULT_INVALID_DATA;
        if (c->inputMesh && !c->inputMesh->faceAreas.empty()) {
            c->surfaceArea = c->ComputeSurfaceArea();
            c->isometricStretch = c->surfaceArea;
        }
        *child = std::move(c);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

std::unique_ptr<CChartMesh> CChartMesh::CreateCutChild(CChartMesh& parent,
                                                       const std::vector<std::uint32_t>& path,
                                                       const std::vector<std::uint32_t>& sideFaces,
                                                       const std::vector<std::uint32_t>& sideVertices)
{
    std::unique_ptr<CChartMesh> child = Create(parent.inputMesh, parent.scheduler, parent.engine);
    if (!child)
        return nullptr;
    try {
        child->parent = &parent;
        child->importanceReady = parent.importanceReady;
        child->fromMerge = parent.fromMerge;
        child->baseDiagonal = parent.baseDiagonal;
        child->faces.swap(parent.faces);
        const std::uint32_t n = parent.VertexCount();
        std::vector<char> used(sideFaces.size(), 0);
        for (std::size_t j = 0; j < path.size(); ++j) {
            const std::uint32_t pv = path[j];
            for (std::size_t s = 0; s < sideFaces.size(); ++s) {
                if (used[s] || sideVertices[s] != pv)
                    continue;
                for (std::uint32_t& c : child->faces[sideFaces[s]].vertexIds)
                    if (c == pv) {
                        c = n + static_cast<std::uint32_t>(j);
                        used[s] = 1;
                    }
            }
        }
        // The parent is spent once its faces are gone, so the child takes over its vertex and
        // edge records as well and resets them: allocating and filling new ones on each of a
        // chart's many cuts cost more than the cut itself. The lists keep their storage for the
        // child's topology build.
        // room for the next cuts' copies too, so that the records are not moved on every cut
        if (parent.vertices.capacity() < n + path.size())
            parent.vertices.reserve(n + path.size() + n / 4);
        child->vertices.swap(parent.vertices);
        child->edges.swap(parent.edges);
        child->edges.clear();
        for (std::uint32_t i = 0; i < n; ++i) {
            ChartVertex& v = child->vertices[i];
            ChartVertex copy;
            copy.id = i;
            copy.idInParent = v.id;
            copy.idInRoot = v.idInRoot;
            copy.importanceOrder = v.importanceOrder;
            copy.adjacentVertices.swap(v.adjacentVertices);
            copy.adjacentFaces.swap(v.adjacentFaces);
            copy.adjacentEdges.swap(v.adjacentEdges);
            copy.adjacentVertices.clear();
            copy.adjacentFaces.clear();
            copy.adjacentEdges.clear();
            v = std::move(copy);
        }
        for (std::uint32_t j = 0; j < path.size(); ++j) {
            const ChartVertex& pv = child->vertices[path[j]];
            ChartVertex copy;
            copy.id = n + j;
            copy.idInParent = pv.id;
            copy.idInRoot = pv.idInRoot;
            copy.importanceOrder = pv.importanceOrder;
            child->vertices.push_back(std::move(copy));
        }
        for (ChartFace& face : child->faces)
            face.idInParent = face.id;
        child->surfaceArea = child->ComputeSurfaceArea();
        child->isometricStretch = child->surfaceArea;
    } catch (...) {
        return nullptr;
    }
    return child;
}

void CChartMesh::ScaleParameterization(float factor)
{
    if (std::fabs(factor - 1.0f) <= 1e-6f)
        return;
    for (ChartVertex& v : vertices)
        v.uv = v.uv * factor;
    const float f2 = factor * factor;
    paramArea *= f2;
    if (std::fabs(f2) > 1e-6f)
        stretchSum /= f2;
}

void CChartMesh::ComputeEdgeLengths()
{
    const bool signal = IsSignalMode();
    for (ChartEdge& edge : edges) {
        const Float3 a = inputMesh->normalizedPositions[vertices[edge.vertexIds[0]].idInRoot];
        const Float3 b = inputMesh->normalizedPositions[vertices[edge.vertexIds[1]].idInRoot];
        edge.length = Length(b - a);
        edge.signalLength = signal ? EdgeSignalLength(edge.id) : 0.0f;
    }
}

float CChartMesh::EdgeSignalLength(std::uint32_t e) const
{
    const ChartEdge& edge = edges[e];
    const float first = FaceEdgeSignalLength(edge.faceIds[0], e);
    if (edge.faceIds[1] == kNoIndex)
        return first;
    return (first + FaceEdgeSignalLength(edge.faceIds[1], e)) * 0.5f;
}

float CChartMesh::FaceEdgeSignalLength(std::uint32_t face, std::uint32_t e) const
{
    const ChartEdge& edge = edges[e];
    const std::uint32_t f = faces[face].idInRoot;
    const Float3 d = inputMesh->normalizedPositions[vertices[edge.vertexIds[1]].idInRoot] -
                     inputMesh->normalizedPositions[vertices[edge.vertexIds[0]].idInRoot];
    const float d0 = Dot(d, inputMesh->faceAxes[2 * static_cast<std::size_t>(f)]);
    const float d1 = Dot(d, inputMesh->faceAxes[2 * static_cast<std::size_t>(f) + 1]);
    const float* m = inputMesh->FaceIMT(f);
    const float r = d0 * d0 * m[0] + 2.0f * d0 * d1 * m[1] + d1 * d1 * m[2];
    return r < 0.0f ? 0.0f : std::sqrt(r);
}

float CChartMesh::ComputeSurfaceArea() const
{
    float sum = 0.0f;
    for (const ChartFace& face : faces)
        sum += inputMesh->faceAreas[face.idInRoot];
    return sum;
}

void CChartMesh::ExportFaceAdjacency(std::uint32_t* out) const
{
    for (const ChartFace& face : faces)
        for (std::uint32_t k = 0; k < 3; ++k) {
            const ChartEdge& edge = edges[face.edgeIds[k]];
            out[3 * static_cast<std::size_t>(face.id) + k] =
                edge.isBoundary ? kNoIndex
                                : (edge.faceIds[0] == face.id ? edge.faceIds[1] : edge.faceIds[0]);
        }
}

bool CChartMesh::HasBoundary() const
{
    for (const ChartEdge& edge : edges)
        if (edge.isBoundary)
            return true;
    return false;
}

} // namespace Charting
