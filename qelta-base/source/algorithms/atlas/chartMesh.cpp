// Chart records: construction of the root chart and of child charts, the topology build (edges,
// ring order, boundary, orientation, non-manifold vertices, false edges) and edge lengths.
#include <algorithm>
#include <array>
#include <new>
#include <unordered_map>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/chartOutline.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/geodesicWindowPropagation.h"
#include "algorithms/atlas/isomapSolver.h"
#include "algorithms/atlas/loopDistanceField.h"

namespace Charting {

namespace {

// The table holds one entry per corner of the input mesh, so face must be an input face index
// (idInRoot for a chart face), not a chart-local one. Entry 3 * face + k belongs to the edge from
// corner k to corner (k + 1) % 3. Any value but kNoIndex marks it, and a null table means that no
// edge is false.
bool IsFalseEdge(const CInputMesh& mesh, std::uint32_t face, std::uint32_t k)
{
    return mesh.falseEdges && mesh.falseEdges[3 * static_cast<std::size_t>(face) + k] != kNoIndex;
}

// Per-vertex lists of undirected edges keyed by the smaller vertex, kept in flat arrays: a head
// per vertex and a chain of entries.
class EdgeLookup {
public:
    // Only the smaller vertex of a pair indexes head, but every vertex number passed in must still
    // be below vertexCount.
    explicit EdgeLookup(std::size_t vertexCount) : head(vertexCount, kNoIndex) {}
    // The order of a and b does not matter: after Add(7, 3, x) the entry hangs on the chain of
    // vertex 3 with other = 7, and both Find(3, 7) and Find(7, 3) return x. kNoIndex means that
    // the pair is not there, so it cannot serve as a stored value.
    std::uint32_t Find(std::uint32_t a, std::uint32_t b) const
    {
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        for (std::uint32_t e = head[lo]; e != kNoIndex; e = entries[e].next)
            if (entries[e].other == hi)
                return entries[e].value;
        return kNoIndex;
    }
    // Pairs are not checked for duplicates. A second entry for a pair would sit ahead of the first
    // and hide it, so the callers call Find first and add only when it fails.
    void Add(std::uint32_t a, std::uint32_t b, std::uint32_t value)
    {
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        // The new entry takes the old head as its next before head is moved onto it; the other way
        // round the rest of the chain would be lost.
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
    // Set at the first conflict on this edge. From then on the earlier faces are already on the
    // detach list, and each later face on the edge adds only its own group.
    bool reported = false;
};

// Faces reachable from a face across false edges (the face itself included), appended uniquely.
void CollectFalseEdgeGroup(const CInputMesh& mesh, std::uint32_t face,
                           std::vector<std::uint32_t>& list)
{
    AppendUnique(list, face);
    if (!mesh.falseEdges)
        return;
    // The list is both the output and the visited set. A neighbour already on it is not queued
    // again, which ends the walk on cycles and keeps a face found by an earlier call from being
    // listed twice.
    std::vector<std::uint32_t> queue{face};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::uint32_t f = queue[q];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t n = mesh.adjacencyCopy[3 * static_cast<std::size_t>(f) + k];
            // Only links that lie on a false edge and lead to an existing face are crossed; a real
            // edge ends the group.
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
            // A corner that has a number belongs to a fan walked from an earlier face. Numbers are
            // therefore given in the order of each fan's first corner, which
            // SplitVerticesByAdjacency relies on when it looks for the input vertex of a number.
            if (corners[3 * static_cast<std::size_t>(f) + k] != kNoIndex)
                continue;
            if (!walker.StartAt(f, k, faceCount))
                return kNoIndex;
            // One number is used per fan, so the adjacency decides what is shared and not the
            // index buffer. Two triangles linked across one edge get 4 numbers, since the two fans
            // at that edge hold two corners each; the same triangles without the link get 6.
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
    // Puts the whole false-edge group of the face on the list, because links across false edges
    // are never cut and the faces they join have to be detached together. The first conflict on an
    // edge also takes the groups of the one or two faces registered before it.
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
            // The first face on an edge only opens its record. The lookup stores the index into
            // uses and not a pointer, because uses can move as it grows.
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
            // The second face is accepted when the first one's adjacency names it in any of its
            // three slots. Take an edge met by faces 0, 1 and 2, with 0 and 1 neighbours: 0 opens
            // the record, 1 becomes secondFace, and 2 is a conflict that lists all three. A fourth
            // face on that edge would add only its own group.
            const std::uint32_t* adj = &mesh.adjacencyCopy[3 * static_cast<std::size_t>(use.firstFace)];
            const bool neighbour = adj[0] == f || adj[1] == f || adj[2] == f;
            if (use.secondFace == kNoIndex && neighbour)
                use.secondFace = f;
            else
                conflict(use, f);
        }
    }
}

// A fresh record for vertex i of a cut child, made from the parent's record v: the ids it keeps,
// and v's neighbour lists moved over (their storage is reused; the caller refills or renumbers them).
ChartVertex ChildVertexRecord(ChartVertex& v, std::uint32_t i)
{
    // Fields that are not copied below take the defaults of ChartVertex, so the parent's boundary
    // flag, uv and distances do not carry over. The swaps leave v with the empty lists of the new
    // record; v has to be assigned anew or dropped afterwards.
    ChartVertex copy;
    copy.id = i;
    copy.idInParent = v.id;
    copy.idInRoot = v.idInRoot;
    copy.importanceOrder = v.importanceOrder;
    copy.adjacentVertices.swap(v.adjacentVertices);
    copy.adjacentFaces.swap(v.adjacentFaces);
    copy.adjacentEdges.swap(v.adjacentEdges);
    return copy;
}

// True when corners c of a face run from a to b.
template <class Corners>
bool FaceRunsEdgeForward(const Corners& c, std::uint32_t a, std::uint32_t b)
{
    // The last corner wraps to the first: for corners 5, 2, 8 the pairs 5-2, 2-8 and 8-5 run
    // forward. False is also the answer when the face does not have the edge at all, so callers
    // pass only edges that the face is known to hold.
    for (int k = 0; k < 3; ++k)
        if (c[k] == a && c[(k + 1) % 3] == b)
            return true;
    return false;
}

} // namespace

// A value that is already present counts as success; false means only that the list could not
// grow. The search is linear, so this suits short lists.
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
    isomapSolver->statistics = Statistics();
}

CChartMesh::~CChartMesh()
{
    Release();
}

// Turns an exception from the constructor, which allocates the solver and the distance calculator,
// into a null pointer. Callers that report by HRESULT can then test for it and return
// E_OUTOFMEMORY.
std::unique_ptr<CChartMesh> CChartMesh::Create(CInputMesh* mesh, CProgressScheduler* sched,
                                               CChartingEngine* eng)
{
    try {
        return std::make_unique<CChartMesh>(mesh, sched, eng);
    } catch (...) {
        return nullptr;
    }
}

// Swapping with an empty temporary gives the storage back, where clear() would keep the capacity.
// The child charts go too, so no pointer to a child may be used after this.
void CChartMesh::Release()
{
    platform::LargeVector<ChartVertex>().swap(vertices);
    platform::LargeVector<ChartFace>().swap(faces);
    platform::LargeVector<ChartEdge>().swap(edges);
    packingOutline.reset();
    DeleteChildren();
}

// Differs from Release in two ways: the children stay, and the working data of the split goes as
// well, that is the landmarks, the neighbour list, the loop searches and the boundary list of the
// cut state.
void CChartMesh::ReleaseSplitRecords()
{
    platform::LargeVector<ChartVertex>().swap(vertices);
    platform::LargeVector<ChartFace>().swap(faces);
    platform::LargeVector<ChartEdge>().swap(edges);
    packingOutline.reset();
    std::vector<std::uint32_t>().swap(landmarks);
    std::vector<std::uint32_t>().swap(neighbourCharts);
    loopSearches.reset();
    loopFields.clear();
    loopSearchScratch.reset();
    loopSearchSlots.reset();
    cutState.loops.reset();
    std::vector<std::uint32_t>().swap(cutState.boundaryVertices);
}

// Fills the chart from the index buffer, splits its vertices when the input came with adjacency,
// then builds the topology. Every failure releases the chart before returning, so the caller never
// sees a half-built one. Input whose topology is not valid comes back as HRESULT_INVALID_DATA, a
// lack of memory as E_OUTOFMEMORY.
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
        // This has to come before BuildTopology, which derives edges and rings from the face
        // corners that the split rewrites.
        if (hasAdjacency) {
            const HRESULT hr = chart.SplitVerticesByAdjacency();
            if (FAILED(hr)) {
                chart.Release();
                return hr;
            }
        }
        // BuildTopology reports in two ways: a failed HRESULT for an error, and S_OK with valid
        // false for a mesh that it cannot turn into a chart. Both end the build here.
        bool valid = false;
        const HRESULT hr = chart.BuildTopology(&valid);
        if (FAILED(hr) || !valid) {
            chart.Release();
            return FAILED(hr) ? hr : HRESULT_INVALID_DATA;
        }
        if (publish) {
            chart.baseDiagonal = diagonal;
            // Without input adjacency the table is derived from the finished edges, three entries
            // per face. With input adjacency it is left alone, as the vertex split has already
            // worked on it and taken out the links it rejected.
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

// Replaces the vertices of the index buffer by one vertex per fan of the adjacency. Each round
// numbers the corners, looks for faces whose edges do not fit that numbering, and cuts their
// links; cutting a link breaks up fans, so the corners have to be numbered again until a round
// finds no conflict.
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
                // Links across false edges survive, so a detached group still shares its inner
                // edges.
                if (link == kNoIndex || IsFalseEdge(mesh, f, k))
                    continue;
                // The link is cleared from both sides. If only this face forgot it, a fan walk
                // coming from the neighbour would still step into this face.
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
    // Corner index c is corner c % 3 of face c / 3, so c = 7 is corner 1 of face 2. This reads the
    // input vertex ids out of the faces and must finish before the loop below overwrites them with
    // the new numbers. Several new vertices can share one root vertex.
    for (std::size_t c = 0; c < corners.size(); ++c)
        if (root[corners[c]] == kNoIndex)
            root[corners[c]] = faces[c / 3].vertexIds[c % 3];
    platform::LargeVector<ChartVertex>(count).swap(vertices);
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
    // BuildEdges appends to these lists, so a rebuild without this would list faces and edges
    // twice. The capacity stays for the lists that follow.
    for (ChartVertex& v : vertices) {
        v.adjacentVertices.clear();
        v.adjacentFaces.clear();
        v.adjacentEdges.clear();
    }
}

// Builds everything derived from the face corners. A failed HRESULT is an error; S_OK with valid
// false means that the faces do not form an oriented manifold chart. The steps depend on each
// other: edges first, then the one-time vertex split, the orientation check, the rings, and last
// the false edges.
HRESULT CChartMesh::BuildTopology(bool* valid)
{
    *valid = false;
    // The edges are about to be numbered from scratch, so whatever the cut state says about loose
    // ids, current lengths and dirty vertices no longer holds.
    cutState = CutChainState();
    try {
        ClearAdjacency();
        edges.clear();
        HRESULT hr = BuildEdges(valid);
        if (FAILED(hr) || !*valid)
            return hr;
        if (splitNonManifoldVertices) {
            // The request is used up before the work starts. AllocateChild copies the flag, so
            // children made after this build do not repeat the split.
            splitNonManifoldVertices = false;
            bool changed = false;
            hr = SplitNonManifoldVertices(&changed);
            if (FAILED(hr))
                return hr;
            // The split changes face corners only. Edges and adjacency lists still describe the
            // old vertices and are built again from nothing.
            if (changed) {
                ClearAdjacency();
                edges.clear();
                hr = BuildEdges(valid);
                if (FAILED(hr) || !*valid)
                    return hr;
            }
        }
        // The rings are ordered by the direction in which faces run their edges, so the
        // orientation has to be known to be consistent first.
        if (!CheckOrientation()) {
            *valid = false;
            return S_OK;
        }
        hr = OrderVertexRings(valid);
        if (FAILED(hr) || !*valid)
            return hr;
        // This runs last because it marks records in edges, and any rebuild of the edges would
        // lose the marks.
        if (inputMesh && inputMesh->falseEdges)
            return ApplyFalseEdges();
    } catch (...) {
        *valid = false;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Makes one edge per vertex pair in the order in which the faces bring them. Faces 0-1-2 and 2-1-3
// give edges 0 (0-1), 1 (1-2) and 2 (2-0); the second face then finds edge 1 for its corner 0,
// fills slot 1 with opposite vertex 3, and adds edges 3 (1-3) and 4 (3-2). CompactEdges and
// CreateCutChildUpdated reproduce this numbering.
HRESULT CChartMesh::BuildEdges(bool* valid)
{
    *valid = false;
    EdgeLookup lookup(vertices.size());
    {
        // The counts size each face list once. Corners out of range are only skipped here; the
        // loop below turns the mesh down for them.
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
        // Edge k runs from corner k to the next corner, and o is the corner left over. The
        // false-edge table and the exported adjacency use the same slots.
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = c[k], b = c[(k + 1) % 3], o = c[(k + 2) % 3];
            vertices[a].adjacentFaces.push_back(face.id);
            std::uint32_t e = lookup.Find(a, b);
            if (e != kNoIndex) {
                ChartEdge& edge = edges[e];
                if (edge.faceIds[1] != kNoIndex)
                    return S_OK; // three faces on one edge
                // The face that made the edge holds slot 0 and the second one takes slot 1, so
                // faceIds[0] is the earlier face in the list. Only the arrival of a second face
                // makes the edge an inner one.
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
    // Going through the edges by id leaves each vertex's list in ascending id order.
    // OrderVertexRing picks its start edge by that order, so the order decides where a ring
    // begins.
    for (const ChartEdge& edge : edges) {
        vertices[edge.vertexIds[0]].adjacentEdges.push_back(edge.id);
        vertices[edge.vertexIds[1]].adjacentEdges.push_back(edge.id);
    }
    *valid = true;
    return S_OK;
}

// Walks the faces around each vertex fan by fan and gives every fan after the first its own copy
// of the vertex. For two triangles that touch only at v there are four edges at v: the first fan
// covers two of them and keeps v, the second covers the other two and gets the copy.
HRESULT CChartMesh::SplitNonManifoldVertices(bool* changed)
{
    *changed = false;
    // Copies are added at the end while the loop runs; they belong to a single fan and need no
    // visit of their own.
    const std::uint32_t originalCount = VertexCount();
    std::vector<char> visited;
    for (std::uint32_t v = 0; v < originalCount; ++v) {
        // The list is copied because push_back on vertices below can move the records, which would
        // leave a reference dangling.
        const std::vector<std::uint32_t> vertexEdges = vertices[v].adjacentEdges;
        // Every fan has at least two edges at the vertex, so two or fewer cannot hold a second
        // fan.
        if (vertexEdges.size() <= 2)
            continue;
        visited.assign(vertexEdges.size(), 0);
        auto edgeSlot = [&](std::uint32_t e) {
            return static_cast<std::size_t>(
                std::find(vertexEdges.begin(), vertexEdges.end(), e) - vertexEdges.begin());
        };
        bool firstFan = true;
        for (;;) {
            // An edge that no walk has reached starts a new fan. The search ends once all edges at
            // v are marked.
            const std::size_t start = std::find(visited.begin(), visited.end(), 0) - visited.begin();
            if (start == visited.size())
                break;
            visited[start] = 1;
            std::vector<std::uint32_t> fanFaces;
            bool closed = false;
            // walk both ways from the start edge, crossing faces over edges that hold v
            for (int side = 0; side < 2 && !closed; ++side) {
                std::uint32_t e = vertexEdges[start];
                // Side 1 of a boundary edge is kNoIndex, so the second walk ends at once there. In
                // an open fan entered in the middle, the two sides together collect all its faces.
                std::uint32_t f = edges[e].faceIds[side];
                while (f != kNoIndex) {
                    // Coming back to a face already collected means that the fan goes all the way
                    // round, and the walk from the other side would find the same faces again.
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
                    // Crosses the edge to its other face; kNoIndex at a boundary edge ends this
                    // side.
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
            // Only the face corners move to the copy. The edges still name v, which is what lets
            // the remaining fans of v be walked, and the caller rebuilds the edges afterwards.
            for (std::uint32_t f : fanFaces)
                for (std::uint32_t& c : faces[f].vertexIds)
                    if (c == v)
                        c = vertices.back().id;
            *changed = true;
        }
    }
    return S_OK;
}

// Two faces that agree in orientation run their common edge in opposite directions. For edge 1-2,
// face 0-1-2 runs it forward and face 2-1-3 backward, which passes; face 1-2-3 in place of the
// second would run it forward too and fail. Boundary edges have no partner to compare with.
bool CChartMesh::CheckOrientation() const
{
    for (const ChartEdge& edge : edges) {
        if (edge.isBoundary)
            continue;
        bool forward[2];
        for (int s = 0; s < 2; ++s)
            forward[s] = FaceRunsEdgeForward(faces[edge.faceIds[s]].vertexIds, edge.vertexIds[0], edge.vertexIds[1]);
        if (forward[0] == forward[1])
            return false;
    }
    return true;
}

// Sorts the neighbours and edges of v into the order met when going round it, so that
// adjacentVertices[i] is the far end of adjacentEdges[i]. The ring is put together in the caller's
// buffers and stored only when complete; on false both lists of v are unchanged. adjacentFaces is
// not reordered.
bool CChartMesh::OrderVertexRing(ChartVertex& v, std::vector<std::uint32_t>& ring,
                                 std::vector<std::uint32_t>& ringEdges) const
{
    auto edgeTo = [&](const ChartVertex& x, std::uint32_t w) {
        for (std::uint32_t e : x.adjacentEdges)
            if (edges[e].vertexIds[0] == w || edges[e].vertexIds[1] == w)
                return e;
        return kNoIndex;
    };
    auto otherEnd = [&](std::uint32_t e, std::uint32_t x) {
        return edges[e].vertexIds[0] == x ? edges[e].vertexIds[1] : edges[e].vertexIds[0];
    };
    // true when face f runs a directly followed by b
    auto follows = [&](std::uint32_t f, std::uint32_t a, std::uint32_t b) {
        return FaceRunsEdgeForward(faces[f].vertexIds, a, b);
    };
    const std::size_t edgeCount = v.adjacentEdges.size();
    // A vertex without edges has no ring and counts as valid.
    if (edgeCount == 0)
        return true;
    // Going all the way round v there are as many edges as faces, while an open fan has one edge
    // more: 4 faces with 4 edges is an inner vertex, 3 faces with 4 edges a boundary one.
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
        // In an open fan the walk must start at the end from which the faces lead inward. Starting
        // at the other boundary edge would give the ring in the reverse direction.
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
            return false;
    }
    std::uint32_t previous = otherEnd(startEdge, v.id);
    ring.push_back(previous);
    ringEdges.push_back(startEdge);
    // second neighbour: the opposite vertex of the face that runs v, r0
    const ChartEdge& first = edges[startEdge];
    std::uint32_t current = follows(first.faceIds[0], v.id, previous)
                                ? first.oppositeVertexIds[0]
                                : first.oppositeVertexIds[1];
    // Each step goes from the edge v-current to the opposite vertex that is not the one just left.
    // With v = 0 and faces 0-1-2, 0-2-3 and 0-3-1 the ring starts with 1, goes on to 2, finds 1
    // and 3 opposite edge 0-2, and takes 3.
    while (ring.size() < edgeCount) {
        // Running out of neighbours, or meeting one again, before all edges are used means that
        // the edges at v do not form a single fan.
        if (current == kNoIndex || std::find(ring.begin(), ring.end(), current) != ring.end())
            return false;
        const std::uint32_t e = edgeTo(v, current);
        if (e == kNoIndex)
            return false;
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
    // The buffers are copied and not moved, so their storage serves the next vertex.
    v.adjacentVertices = ring;
    v.adjacentEdges = ringEdges;
    return true;
}

HRESULT CChartMesh::OrderVertexRings(bool* valid)
{
    *valid = false;
    std::vector<std::uint32_t> ring, ringEdges;
    for (ChartVertex& v : vertices)
        if (!OrderVertexRing(v, ring, ringEdges))
            return S_OK;
    *valid = true;
    return S_OK;
}

// Forbids cuts along false edges. The table is indexed by the root face and corner slot, which
// works for every chart because faces keep their corner order when they pass to a child. A false
// edge on the boundary has already been separated, and the build fails.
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

// Makes a child with its own vertex and face numbering but without topology; the caller has to run
// BuildTopology. The parent is only read. Null means that memory ran out.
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
        // Repeated entries are skipped: the list 7, 2, 7 maps parent vertex 7 to child vertex 0
        // and 2 to 1.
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

// The child gets every face that touches a listed vertex, and AllocateChild adds the remaining
// corners of those faces. The parent's adjacentFaces must be up to date. An empty list gives S_OK
// with a null child, so the caller has to check the pointer as well.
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
        // A face is met once for each of its listed corners; taken lets it in only the first time,
        // as a face listed twice would break the edge build.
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

// Opens the parent along the path: the copy of path[j] gets the number n + j, and the faces on one
// side are moved over to it. sideFaces and sideVertices are parallel, entry s naming a face and
// the corner of it to rename. With n = 100 and path 4, 9, side corners 4 become 100 and corners 9
// become 101. The child still needs BuildTopology.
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
                // A pair is spent once its corner has been renamed. Renamed corners are n or more,
                // so a later path vertex cannot match them.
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
            // The record is reset but its three lists are emptied in place and handed back, so
            // their capacity is there for the next build.
            ChartVertex& v = child->vertices[i];
            ChartVertex copy = ChildVertexRecord(v, i);
            copy.adjacentVertices.clear();
            copy.adjacentFaces.clear();
            copy.adjacentEdges.clear();
            v = std::move(copy);
        }
        // The copy is complete before push_back, after which pv may point to moved storage and is
        // not used again. The copy and the path vertex share the same idInRoot, and with it the
        // same position.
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

// Does the work of CreateCutChild and BuildTopology together, but redoes only the faces, edges and
// rings next to the cut. S_OK with a null child means that the plain build has to be used; those
// returns all come before the edge list is taken from the parent. A returned child can still have
// valid false, when a ring beside the cut could not be ordered.
HRESULT CChartMesh::CreateCutChildUpdated(CChartMesh& parent, const std::vector<std::uint32_t>& path,
                                          const std::vector<std::uint32_t>& sideFaces,
                                          const std::vector<std::uint32_t>& sideVertices,
                                          std::unique_ptr<CChartMesh>* child, bool* valid)
{
    child->reset();
    *valid = false;
    if (parent.inputMesh && parent.inputMesh->falseEdges)
        return S_OK; // false edges are applied by the plain build
    try {
        // A parent that a cut made, with its lengths current and its distance fields known, is
        // changed only where the cut changes it, its edges keeping their ids (loose, see
        // CutChainState); any other parent is renumbered in full and must be in order first.
        const CutChainState& from = parent.cutState;
        const bool inPlace = from.fromCut && from.lengthsCurrent && from.dirty;
        if (!inPlace)
            parent.CompactEdges();
        const std::uint32_t n = parent.VertexCount();
        const std::uint32_t oldEdgeCount = static_cast<std::uint32_t>(parent.edges.size());
        // 1. the corners CreateCutChild renames, on copies of the side faces' corners
        std::unordered_map<std::uint32_t, std::array<std::uint32_t, 3>> corners;
        // A face with two renamed corners appears twice in sideFaces; emplace keeps the one copy,
        // so both changes collect on it. The parent's own corners stay as they are until step 5,
        // because the checks before it may still give up.
        for (std::uint32_t f : sideFaces) {
            const std::uint32_t* c = parent.faces[f].vertexIds;
            corners.emplace(f, std::array<std::uint32_t, 3>{c[0], c[1], c[2]});
        }
        std::vector<char> used(sideFaces.size(), 0);
        for (std::size_t j = 0; j < path.size(); ++j)
            for (std::size_t s = 0; s < sideFaces.size(); ++s) {
                if (used[s] || sideVertices[s] != path[j])
                    continue;
                for (std::uint32_t& c : corners[sideFaces[s]])
                    if (c == path[j]) {
                        c = n + static_cast<std::uint32_t>(j);
                        used[s] = 1;
                    }
            }
        std::vector<std::uint32_t> changed; // faces with a renamed corner, in face order
        for (const auto& entry : corners) {
            const std::uint32_t* c = parent.faces[entry.first].vertexIds;
            if (entry.second[0] != c[0] || entry.second[1] != c[1] || entry.second[2] != c[2])
                changed.push_back(entry.first);
        }
        // The map yields faces in no fixed order. Sorting is needed for the binary search in
        // isChanged.
        std::sort(changed.begin(), changed.end());
        auto isChanged = [&](std::uint32_t f) {
            return std::binary_search(changed.begin(), changed.end(), f);
        };
        auto cornersOf = [&](std::uint32_t f) -> std::array<std::uint32_t, 3> {
            if (isChanged(f))
                return corners[f];
            const std::uint32_t* c = parent.faces[f].vertexIds;
            return {c[0], c[1], c[2]};
        };
        // 2. every face that can share an edge with a changed face: the changed faces and their
        // neighbours across the parent's edges
        std::vector<std::uint32_t> near = changed;
        for (std::uint32_t f : changed)
            for (std::uint32_t e : parent.faces[f].edgeIds) {
                const ChartEdge& edge = parent.edges[e];
                const std::uint32_t other = edge.faceIds[0] == f ? edge.faceIds[1] : edge.faceIds[0];
                if (other != kNoIndex)
                    near.push_back(other);
            }
        // Ascending face order is what makes the first face on a local edge the same one that
        // BuildEdges would meet first. Duplicates must go, or a face would fill both slots of its
        // own edges.
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
        // 3. the edges of those faces as BuildEdges makes them, face by face in face order
        struct LocalEdge {
            std::uint32_t ends[2], faces[2] = {kNoIndex, kNoIndex};
            std::uint32_t opposite[2] = {kNoIndex, kNoIndex};
            std::uint32_t key; // 3 x first face + corner: the edge's place in the edge list
            bool touchesChanged = false; // new in the child
            std::uint32_t id = kNoIndex;
        };
        std::vector<LocalEdge> local;
        std::unordered_map<std::uint64_t, std::uint32_t> lookup;
        std::vector<std::array<std::uint32_t, 3>> nearEdges(near.size());
        for (std::size_t i = 0; i < near.size(); ++i) {
            const std::uint32_t f = near[i];
            const std::array<std::uint32_t, 3> c = cornersOf(f);
            if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
                return S_OK; // left to the plain build, which rejects it
            const bool fChanged = isChanged(f);
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t a = c[k], b = c[(k + 1) % 3], o = c[(k + 2) % 3];
                // Puts the smaller vertex in the upper 32 bits, so that 3-7 and 7-3 give the same
                // key whichever way a face runs the edge.
                const std::uint64_t pair = (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
                const auto found = lookup.find(pair);
                std::uint32_t e;
                if (found != lookup.end()) {
                    e = found->second;
                    // A third face on an edge is not a manifold; the plain build is left to reject
                    // it.
                    if (local[e].faces[1] != kNoIndex)
                        return S_OK;
                    local[e].faces[1] = f;
                    local[e].opposite[1] = o;
                } else {
                    e = static_cast<std::uint32_t>(local.size());
                    LocalEdge edge;
                    edge.ends[0] = a;
                    edge.ends[1] = b;
                    edge.faces[0] = f;
                    edge.opposite[0] = o;
                    // Keys sort edges in the order of BuildEdges: an edge first met at corner 1 of
                    // face 12 has key 37, after all edges first met in faces 0 to 11.
                    edge.key = 3 * f + k;
                    local.push_back(edge);
                    lookup.emplace(pair, e);
                }
                local[e].touchesChanged = local[e].touchesChanged || fChanged;
                nearEdges[i][k] = e;
            }
        }
        // the parent edges that a changed face used go; a near edge that stands in for one of
        // them is new too (a face beside the cut keeps its corners but may lose its partner)
        std::vector<std::uint32_t> dropped;
        // Every edge slot of a changed face counts as dropped, even when the vertex pair stays the
        // same; such an edge comes back as a new record. Two changed faces can share an edge,
        // hence the removal of duplicates.
        for (std::uint32_t f : changed)
            dropped.insert(dropped.end(), parent.faces[f].edgeIds, parent.faces[f].edgeIds + 3);
        std::sort(dropped.begin(), dropped.end());
        dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
        auto isDropped = [&](std::uint32_t e) {
            return std::binary_search(dropped.begin(), dropped.end(), e);
        };
        // Slot k of a near face means the same side in the parent and in nearEdges. If the parent
        // edge there is dropped, the face needs the new record even though its own corners did not
        // change; along the cut that is a boundary edge with only this face.
        for (std::size_t i = 0; i < near.size(); ++i)
            for (std::uint32_t k = 0; k < 3; ++k)
                if (isDropped(parent.faces[near[i]].edgeIds[k]))
                    local[nearEdges[i][k]].touchesChanged = true;
        // a new edge has all its faces among the near ones, so its record is complete; every
        // other near edge is a parent edge left as it was
        std::vector<std::uint32_t> added;
        for (std::uint32_t e = 0; e < local.size(); ++e)
            if (local[e].touchesChanged)
                added.push_back(e);
        std::sort(added.begin(), added.end(),
                  [&](std::uint32_t x, std::uint32_t y) { return local[x].key < local[y].key; });
        for (std::uint32_t e : added) {
            const LocalEdge& edge = local[e];
            if (edge.faces[1] == kNoIndex)
                continue;
            // orientation: the two faces run the edge in opposite directions
            bool forward[2];
            for (int side = 0; side < 2; ++side)
                forward[side] = FaceRunsEdgeForward(cornersOf(edge.faces[side]), edge.ends[0], edge.ends[1]);
            if (forward[0] == forward[1])
                return S_OK;
        }
        // 4. the edge list: in place the removed edges leave gaps and the new ones go to the
        // end; otherwise the parent edges that stay keep their order and the new edges take
        // their places by first face and corner
        const bool keepLengths = from.lengthsCurrent;
        std::vector<std::uint32_t> renumber;
        platform::LargeVector<ChartEdge> newEdges;
        // The id is the position at which the record is stored. Lengths are filled in near the
        // end, once the edges are in the child.
        auto append = [&](const LocalEdge& le) {
            ChartEdge edge;
            edge.id = static_cast<std::uint32_t>(newEdges.size());
            edge.vertexIds[0] = le.ends[0];
            edge.vertexIds[1] = le.ends[1];
            edge.faceIds[0] = le.faces[0];
            edge.faceIds[1] = le.faces[1];
            edge.oppositeVertexIds[0] = le.opposite[0];
            edge.oppositeVertexIds[1] = le.opposite[1];
            edge.isBoundary = le.faces[1] == kNoIndex;
            newEdges.push_back(edge);
        };
        if (inPlace) {
            newEdges.swap(parent.edges);
            // A gap keeps its place so that the other ids stay true, and id kNoIndex marks it.
            // ComputeEdgeLengths skips such records, and CompactEdges drops them since no face
            // refers to them.
            for (std::uint32_t e : dropped)
                newEdges[e].id = kNoIndex;
            for (std::uint32_t e : added) {
                local[e].id = static_cast<std::uint32_t>(newEdges.size());
                append(local[e]);
            }
        } else {
            // Finds the key of a parent edge again from its first face and the slot it has there.
            // The parent's list is ascending in this key, because its edges are not loose on this
            // path.
            auto parentKey = [&](std::uint32_t e) {
                const ChartEdge& edge = parent.edges[e];
                const std::uint32_t* ids = parent.faces[edge.faceIds[0]].edgeIds;
                const std::uint32_t k = ids[0] == e ? 0 : ids[1] == e ? 1 : 2;
                return 3 * edge.faceIds[0] + k;
            };
            renumber.assign(oldEdgeCount, kNoIndex);
            newEdges.reserve(oldEdgeCount + added.size());
            std::size_t next = 0, nextDropped = 0;
            // Merges two lists sorted by key. With parent keys 0, 1, 2, 5, edge 1 dropped and new
            // edges with keys 1 and 4, the result is 0, new 1, 2, new 4, 5; renumber then maps 0
            // to 0, 2 to 2 and 3 to 4, and leaves edge 1 at kNoIndex.
            for (std::uint32_t e = 0; e < oldEdgeCount; ++e) {
                if (nextDropped < dropped.size() && dropped[nextDropped] == e) {
                    ++nextDropped;
                    continue;
                }
                const std::uint32_t key = parentKey(e);
                for (; next < added.size() && local[added[next]].key < key; ++next) {
                    local[added[next]].id = static_cast<std::uint32_t>(newEdges.size());
                    append(local[added[next]]);
                }
                renumber[e] = static_cast<std::uint32_t>(newEdges.size());
                ChartEdge edge = parent.edges[e];
                edge.id = renumber[e];
                if (!keepLengths)
                    edge.length = edge.signalLength = 0.0f;
                // Meshes with false edges were turned away at the top, so there is no restriction
                // to carry over.
                edge.canCut = true;
                newEdges.push_back(edge);
            }
            for (; next < added.size(); ++next) {
                local[added[next]].id = static_cast<std::uint32_t>(newEdges.size());
                append(local[added[next]]);
            }
        }

        // 5. from here on the parent is taken apart into the child
        std::unique_ptr<CChartMesh> c = Create(parent.inputMesh, parent.scheduler, parent.engine);
        if (!c)
            return E_OUTOFMEMORY;
        c->parent = &parent;
        c->importanceReady = parent.importanceReady;
        c->fromMerge = parent.fromMerge;
        c->baseDiagonal = parent.baseDiagonal;
        c->faces.swap(parent.faces);
        // The extra quarter leaves room for later cuts: with n = 1000 and a path of 12 it reserves
        // 1262 records, and the next cuts fit without moving the array.
        if (parent.vertices.capacity() < n + path.size())
            parent.vertices.reserve(n + path.size() + n / 4);
        c->vertices.swap(parent.vertices);
        c->edges.swap(newEdges);
        platform::LargeVector<ChartEdge>().swap(parent.edges);
        // faces: corners and edge ids
        if (!inPlace)
            for (ChartFace& face : c->faces) {
                face.idInParent = face.id;
                for (std::uint32_t& e : face.edgeIds)
                    e = renumber[e];
            }
        // Replaces the ids of dropped edges, which read kNoIndex here after a renumbering. No
        // other face can hold one: a dropped edge belongs to a changed face, and the face across
        // from it is near.
        for (std::size_t i = 0; i < near.size(); ++i) {
            ChartFace& face = c->faces[near[i]];
            if (isChanged(near[i]))
                std::copy(corners[near[i]].begin(), corners[near[i]].end(), face.vertexIds);
            for (std::uint32_t k = 0; k < 3; ++k) {
                const LocalEdge& le = local[nearEdges[i][k]];
                if (le.touchesChanged)
                    face.edgeIds[k] = le.id;
            }
        }
        // vertices: fresh records that keep their lists; the lists of the vertices next to the
        // cut are made anew, the others only follow the edge numbering (in place they stay)
        std::vector<std::uint32_t> redo(path.begin(), path.end());
        // All corners of a changed face lose or gain an edge, so their lists cannot be patched.
        // Corners numbered n or more are the new copies; they join the list once their records
        // exist.
        for (std::uint32_t f : changed)
            for (std::uint32_t v : c->faces[f].vertexIds)
                if (v < n)
                    redo.push_back(v);
        std::sort(redo.begin(), redo.end());
        redo.erase(std::unique(redo.begin(), redo.end()), redo.end());
        if (inPlace) {
            // Only vertices listed as dirty had their distances written since the last cut, so
            // resetting those is enough. The renumbering path needs no such step, as it replaces
            // every record.
            for (std::uint32_t v : *from.dirty)
                if (v < n) {
                    c->vertices[v].geodesicDistance = FLT_MAX;
                    c->vertices[v].predecessor = kNoIndex;
                }
            // The copies made by the parent's own cut still point to the path vertex they came
            // from. In this child the parent vertex is the copy itself: if that cut made 100 to
            // 102, they now get idInParent 100 to 102. Vertices below copiesFrom already have
            // their own index.
            for (std::uint32_t i = from.copiesFrom; i < n; ++i)
                c->vertices[i].idInParent = i;
            for (std::uint32_t i : redo) {
                ChartVertex& v = c->vertices[i];
                v = ChildVertexRecord(v, i);
            }
        } else {
            std::size_t nextRedo = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                ChartVertex& v = c->vertices[i];
                ChartVertex copy = ChildVertexRecord(v, i);
                if (nextRedo < redo.size() && redo[nextRedo] == i) {
                    ++nextRedo;
                } else {
                    // Vertices away from the cut do not have their ring ordered again, so the flag
                    // is carried over here. One without edges gets false, as it would in a new
                    // record.
                    copy.isBoundary = v.isBoundary && !copy.adjacentEdges.empty();
                    // None of these ids was dropped: both ends of a dropped edge are corners of a
                    // changed face or path vertices, and those are all in redo.
                    for (std::uint32_t& e : copy.adjacentEdges)
                        e = renumber[e];
                }
                v = std::move(copy);
            }
        }
        for (std::uint32_t j = 0; j < path.size(); ++j) {
            ChartVertex copy;
            copy.id = n + j;
            copy.idInParent = c->vertices[path[j]].id;
            copy.idInRoot = c->vertices[path[j]].idInRoot;
            copy.importanceOrder = c->vertices[path[j]].importanceOrder;
            c->vertices.push_back(std::move(copy));
            redo.push_back(n + j);
        }
        // Divides the face list of a path vertex between it and its copy by looking at the renamed
        // corners. If vertex 4 had faces 3, 8 and 11 and only face 8 now names the copy, the copy
        // gets 8 and vertex 4 keeps 3 and 11. The vertices array no longer grows here, so both
        // references stay good.
        for (std::uint32_t j = 0; j < path.size(); ++j) {
            // the faces of a path vertex that went to its copy, in face order
            std::vector<std::uint32_t>& own = c->vertices[path[j]].adjacentFaces;
            std::vector<std::uint32_t>& moved = c->vertices[n + j].adjacentFaces;
            std::vector<std::uint32_t> kept;
            for (std::uint32_t f : own) {
                const std::uint32_t* fc = c->faces[f].vertexIds;
                const bool hasCopy = fc[0] == n + j || fc[1] == n + j || fc[2] == n + j;
                (hasCopy ? moved : kept).push_back(f);
            }
            own.swap(kept);
        }
        // the order BuildEdges gives a vertex's edges: by first face and corner (with loose ids
        // that is not the id order)
        auto keyOf = [&](std::uint32_t e) {
            const ChartEdge& edge = c->edges[e];
            const std::uint32_t* ids = c->faces[edge.faceIds[0]].edgeIds;
            const std::uint32_t k = ids[0] == e ? 0 : ids[1] == e ? 1 : 2;
            return 3 * edge.faceIds[0] + k;
        };
        std::vector<std::uint32_t> ring, ringEdges;
        bool ringsValid = true;
        for (std::uint32_t v : redo) {
            ChartVertex& x = c->vertices[v];
            x.adjacentVertices.clear();
            x.adjacentEdges.clear();
            // Each face at v gives the edge that leaves v, slot k, and the one that arrives at it,
            // slot (k + 2) % 3. Inner edges come in from both of their faces, and the sort brings
            // the two entries together for unique.
            for (std::uint32_t f : x.adjacentFaces) {
                const ChartFace& face = c->faces[f];
                for (std::uint32_t k = 0; k < 3; ++k)
                    if (face.vertexIds[k] == v) {
                        x.adjacentEdges.push_back(face.edgeIds[k]);
                        x.adjacentEdges.push_back(face.edgeIds[(k + 2) % 3]);
                    }
            }
            // The ring starts from the first suitable edge in this list, so the order must match
            // that of a full build for the ring to start at the same neighbour.
            if (inPlace)
                std::sort(x.adjacentEdges.begin(), x.adjacentEdges.end(),
                          [&](std::uint32_t p, std::uint32_t q) { return keyOf(p) < keyOf(q); });
            else
                std::sort(x.adjacentEdges.begin(), x.adjacentEdges.end());
            x.adjacentEdges.erase(std::unique(x.adjacentEdges.begin(), x.adjacentEdges.end()),
                                  x.adjacentEdges.end());
            // After the first failure the remaining vertices still get their edge lists, but no
            // more rings are ordered, and the child is handed back with valid false.
            if (ringsValid && !c->OrderVertexRing(x, ring, ringEdges))
                ringsValid = false;
        }
        const bool signal = c->IsSignalMode();
        // Kept edges brought their lengths along, so only the new ones are measured. If the
        // parent's lengths were not current, none are computed here and the child is marked
        // accordingly.
        if (keepLengths)
            for (std::uint32_t e : added)
                c->ComputeEdgeLength(c->edges[local[e].id], signal);
        // A cut moves no face and changes no area, so the in-place path takes over the parent's
        // sum.
        c->surfaceArea = inPlace ? parent.surfaceArea : c->ComputeSurfaceArea();
        c->isometricStretch = c->surfaceArea;
        // Describes the child for the next cut: with lengths current and a dirty list supplied,
        // that one can go in place. looseEdges tells CompactEdges that the ids have gaps and are
        // out of order, and copiesFrom marks where this cut's vertices begin.
        c->cutState.fromCut = true;
        c->cutState.lengthsCurrent = keepLengths;
        c->cutState.distancesClear = true;
        c->cutState.looseEdges = inPlace;
        c->cutState.copiesFrom = n;
        *valid = ringsValid;
        *child = std::move(c);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CChartMesh::ScaleParameterization(float factor)
{
    if (std::fabs(factor - 1.0f) <= 1e-6f)
        return;
    for (ChartVertex& v : vertices)
        v.uv = v.uv * factor;
    // Areas grow with the square of the factor and the stretch sum shrinks with it: factor 2
    // multiplies paramArea by 4 and divides stretchSum by 4. The division is left out when the
    // square is almost zero.
    const float f2 = factor * factor;
    paramArea *= f2;
    if (std::fabs(f2) > 1e-6f)
        stretchSum /= f2;
}

void CChartMesh::ComputeEdgeLengths()
{
    const bool signal = IsSignalMode();
    for (ChartEdge& edge : edges)
        if (edge.id != kNoIndex) // not a gap left by a cut
            ComputeEdgeLength(edge, signal);
}

// Positions come from the root vertices, so an edge along a cut is as long on the copies as on the
// vertices they were made from. The edge must already be stored in edges under its own id, because
// the signal length looks it up there again.
void CChartMesh::ComputeEdgeLength(ChartEdge& edge, bool signal) const
{
    const Float3 a = inputMesh->normalizedPositions[vertices[edge.vertexIds[0]].idInRoot];
    const Float3 b = inputMesh->normalizedPositions[vertices[edge.vertexIds[1]].idInRoot];
    edge.length = Length(b - a);
    edge.signalLength = signal ? EdgeSignalLength(edge.id) : 0.0f;
}

// Brings the edges back to the numbering of BuildEdges after in-place cuts. An edge gets its
// number when its first face is reached, which leaves out the gaps because no face names them.
// Does nothing when the ids are already in order.
void CChartMesh::CompactEdges()
{
    if (!cutState.looseEdges)
        return;
    // BuildEdges numbers an edge when the first face that has it comes, corner by corner
    std::vector<std::uint32_t> number(edges.size(), kNoIndex);
    platform::LargeVector<ChartEdge> ordered;
    ordered.reserve(edges.size());
    for (std::uint32_t f = 0; f < FaceCount(); ++f)
        for (std::uint32_t e : faces[f].edgeIds)
            if (edges[e].faceIds[0] == f && number[e] == kNoIndex) {
                number[e] = static_cast<std::uint32_t>(ordered.size());
                ordered.push_back(edges[e]);
                ordered.back().id = number[e];
            }
    // Faces and vertex lists refer to edges by id and must all follow. Ring orders do not change,
    // since each id is replaced where it stands.
    for (ChartFace& face : faces)
        for (std::uint32_t& e : face.edgeIds)
            e = number[e];
    for (ChartVertex& v : vertices)
        for (std::uint32_t& e : v.adjacentEdges)
            e = number[e];
    edges.swap(ordered);
    cutState.looseEdges = false;
}

// Each face measures the edge with its own metric, so an inner edge takes the mean of its two
// sides: 2 and 4 give 3. A boundary edge has only the first face.
float CChartMesh::EdgeSignalLength(std::uint32_t e) const
{
    const ChartEdge& edge = edges[e];
    const float first = FaceEdgeSignalLength(edge.faceIds[0], e);
    if (edge.faceIds[1] == kNoIndex)
        return first;
    return (first + FaceEdgeSignalLength(edge.faceIds[1], e)) * 0.5f;
}

// Projects the edge onto the two axes of the root face and measures it with the symmetric 2 x 2
// matrix m[0], m[1], m[1], m[2]. Components 3 and 4 with the identity matrix 1, 0, 1 give the
// plain length 5; with 4, 0, 1 the result is the root of 36 + 16, about 7.2. The direction of the
// edge does not matter.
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
    // Rounding can push a value near zero below it, and the square root would then give NaN.
    return r < 0.0f ? 0.0f : std::sqrt(r);
}

// Areas belong to the input faces and are looked up by idInRoot, so faceAreas must be filled
// before this is called.
float CChartMesh::ComputeSurfaceArea() const
{
    float sum = 0.0f;
    for (const ChartFace& face : faces)
        sum += inputMesh->faceAreas[face.idInRoot];
    return sum;
}

// Writes the neighbour across edge k to slot k of each face, and kNoIndex at the boundary. out
// must have room for three entries per face, and the edges must match the current faces.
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

// False means that every listed edge joins two faces, as on a closed surface such as a
// tetrahedron. A chart without edges gives false as well.
bool CChartMesh::HasBoundary() const
{
    for (const ChartEdge& edge : edges)
        if (edge.isBoundary)
            return true;
    return false;
}

} // namespace Charting
