#include "algorithms/atlas/edgeCollapseMesh.h"

#include <algorithm>
#include <cmath>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/parallelFor.h"

namespace Charting {

namespace {

// Simplification stops at this many live vertices.
constexpr std::uint32_t kKeptVertices = 85;
// The key of a free collapse: no key rises above it, so zero-cost edges keep the heap's order.
constexpr double kLeastCost = double(1e-6f);
// A long run of rejected flips reports progress this often, so that a cancel reaches it.
constexpr std::uint64_t kCancelInterval = 4096;

void removeValue(std::vector<std::uint32_t>& list, std::uint32_t value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void addUnique(std::vector<std::uint32_t>& list, std::uint32_t value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Quadric of the plane through p with unit normal n: A = n n', b = d n, c = d^2, d = -(n.p).
ErrorQuadric planeQuadric(const float n[3], const Float3& p)
{
    const double d = -double(n[0] * p.x + n[1] * p.y + n[2] * p.z);
    ErrorQuadric q;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            q.a[3 * i + j] = double(n[i]) * double(n[j]);
        q.b[i] = d * double(n[i]);
    }
    q.c = d * d;
    return q;
}

void addQuadric(ErrorQuadric& sum, const ErrorQuadric& q)
{
    for (int i = 0; i < 9; ++i)
        sum.a[i] += q.a[i];
    for (int i = 0; i < 3; ++i)
        sum.b[i] += q.b[i];
    sum.c += q.c;
}

void subtractQuadric(ErrorQuadric& sum, const ErrorQuadric& q)
{
    for (int i = 0; i < 9; ++i)
        sum.a[i] -= q.a[i];
    for (int i = 0; i < 3; ++i)
        sum.b[i] -= q.b[i];
    sum.c -= q.c;
}

} // namespace

void QuadricMarks::Resize(std::size_t quadricCount)
{
    generation.assign(quadricCount, 0);
    place.assign(quadricCount, 0);
    current = 0;
    count = 0;
}

void QuadricMarks::Mark(const std::vector<std::uint32_t>& list)
{
    if (++current == 0) {
        std::fill(generation.begin(), generation.end(), 0u);
        current = 1;
    }
    count = 0;
    for (std::uint32_t q : list)
        Append(q);
}

ErrorQuadric UnionSumMarkingSecond(const EdgeCollapseVertex& first, const EdgeCollapseVertex& second,
                                   const ErrorQuadric* quadrics, QuadricMarks& marks)
{
    ErrorQuadric q = first.quadricSum;
    addQuadric(q, second.quadricSum);
    marks.Mark(second.quadrics);
    for (std::uint32_t shared : first.quadrics)
        if (marks.Marked(shared))
            subtractQuadric(q, quadrics[shared]);
    return q;
}

ErrorQuadric UnionSumWalking(const EdgeCollapseVertex& walked, const EdgeCollapseVertex& marked,
                             bool markedIsFirst, const QuadricMarks& marksOfMarked,
                             const ErrorQuadric* quadrics,
                             std::vector<std::pair<std::uint32_t, std::uint32_t>>& scratch)
{
    return UnionSumWalking(walked, marked.quadricSum, markedIsFirst, marksOfMarked, quadrics, scratch);
}

ErrorQuadric UnionSumWalking(const EdgeCollapseVertex& walked, const ErrorQuadric& markedSum,
                             bool markedIsFirst, const QuadricMarks& marksOfMarked,
                             const ErrorQuadric* quadrics,
                             std::vector<std::pair<std::uint32_t, std::uint32_t>>& scratch)
{
    ErrorQuadric q = markedIsFirst ? markedSum : walked.quadricSum;
    addQuadric(q, markedIsFirst ? walked.quadricSum : markedSum);
    if (!markedIsFirst) {
        for (std::uint32_t shared : walked.quadrics)
            if (marksOfMarked.Marked(shared))
                subtractQuadric(q, quadrics[shared]);
        return q;
    }
    // the shared quadrics in the first (marked) list's order: by their places in it
    scratch.clear();
    for (std::uint32_t shared : walked.quadrics)
        if (marksOfMarked.Marked(shared))
            scratch.emplace_back(marksOfMarked.Place(shared), shared);
    std::sort(scratch.begin(), scratch.end());
    for (const auto& placed : scratch)
        subtractQuadric(q, quadrics[placed.second]);
    return q;
}

ErrorQuadric UnionSumSearching(const EdgeCollapseVertex& first, const EdgeCollapseVertex& second,
                               const ErrorQuadric* quadrics, std::vector<std::uint32_t>& scratch)
{
    // below this many a linear search beats sorting a copy
    constexpr std::size_t kLinearSearch = 16;
    ErrorQuadric q = first.quadricSum;
    addQuadric(q, second.quadricSum);
    const std::vector<std::uint32_t>& in = second.quadrics;
    if (in.size() <= kLinearSearch) {
        for (std::uint32_t shared : first.quadrics)
            if (std::find(in.begin(), in.end(), shared) != in.end())
                subtractQuadric(q, quadrics[shared]);
        return q;
    }
    scratch.assign(in.begin(), in.end());
    std::sort(scratch.begin(), scratch.end());
    for (std::uint32_t shared : first.quadrics)
        if (std::binary_search(scratch.begin(), scratch.end(), shared))
            subtractQuadric(q, quadrics[shared]);
    return q;
}

CEdgeCollapseMesh::CEdgeCollapseMesh(const CInputMesh* inputMesh, CProgressScheduler* scheduler)
    : m_inputMesh(inputMesh), m_scheduler(scheduler)
{
}

void CEdgeCollapseMesh::Free()
{
    m_heap.clear();
    platform::LargeVector<EdgeCollapseVertex>().swap(m_vertices);
    platform::LargeVector<EdgeCollapseFace>().swap(m_faces);
    platform::LargeVector<EdgeCollapseEdge>().swap(m_edges);
    platform::LargeVector<ErrorQuadric>().swap(m_quadrics);
    m_directScratch = CollapseScratch();
    m_aheadScratch = qelta::algorithms::PerSlot<CollapseScratch>();
    std::vector<CollapseAhead>().swap(m_ahead);
    std::vector<std::int32_t>().swap(m_aheadOf);
    std::vector<std::int32_t>().swap(m_freeAhead);
    std::vector<std::uint64_t>().swap(m_touched);
    m_collapses = 0;
    m_direct = CollapseAhead();
    m_diagonal = 0;
}

HRESULT CEdgeCollapseMesh::Step()
{
    return m_scheduler ? m_scheduler->AddWork(1) : S_OK;
}

void CEdgeCollapseMesh::Position(std::uint32_t vertex, double out[3]) const
{
    const Float3& p = m_inputMesh->normalizedPositions[m_vertices[vertex].baseVertex];
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

double CEdgeCollapseMesh::EvaluateQuadric(const ErrorQuadric& q, const double x[3])
{
    double value = q.c;
    for (int i = 0; i < 3; ++i) {
        value += 2 * q.b[i] * x[i];
        for (int j = 0; j < 3; ++j)
            value += x[i] * q.a[3 * i + j] * x[j];
    }
    return value;
}

void CEdgeCollapseMesh::SumQuadrics(EdgeCollapseVertex& v) const
{
    v.quadricSum = ErrorQuadric{};
    for (std::uint32_t q : v.quadrics)
        addQuadric(v.quadricSum, m_quadrics[q]);
}

void CEdgeCollapseMesh::SetCost(EdgeCollapseEdge& e, const ErrorQuadric& q) const
{
    CostOf(e.vertices[0], m_vertices[e.vertices[0]].boundary, e.vertices[1],
           m_vertices[e.vertices[1]].boundary, q, &e.cost, &e.removedEnd);
}

void CEdgeCollapseMesh::CostOf(std::uint32_t first, bool firstBoundary, std::uint32_t second,
                               bool secondBoundary, const ErrorQuadric& q, double* cost,
                               std::uint32_t* removedEnd) const
{
    double pf[3], ps[3];
    Position(first, pf);
    Position(second, ps);
    double value;
    if (firstBoundary && !secondBoundary) {
        value = EvaluateQuadric(q, pf);
        *removedEnd = 1;
    } else if (secondBoundary && !firstBoundary) {
        value = EvaluateQuadric(q, ps);
        *removedEnd = 0;
    } else {
        value = EvaluateQuadric(q, pf);
        *removedEnd = 1;
        const double atSecond = EvaluateQuadric(q, ps);
        if (value > atSecond) {
            value = atSecond;
            *removedEnd = 0;
        }
    }
    *cost = value >= 0 ? std::sqrt(value) : 0.0;
}

HRESULT CEdgeCollapseMesh::Initialize(const CChartMesh& chart)
{
    Free();
    HRESULT hr = GuardAllocation([&] {
        m_vertices.resize(chart.VertexCount());
        m_faces.resize(chart.FaceCount());
        m_edges.resize(chart.EdgeCount());
        const int threads = qelta::algorithms::arenaThreads();
        qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(m_vertices.size()),
                                               [&](int, long long i) {
            const ChartVertex& cv = chart.vertices[std::size_t(i)];
            EdgeCollapseVertex& v = m_vertices[std::size_t(i)];
            v.id = cv.id;
            v.baseVertex = cv.idInRoot;
            v.boundary = cv.isBoundary;
            v.neighbours = cv.adjacentVertices;
            v.faces = cv.adjacentFaces;
            v.edges = cv.adjacentEdges;
        });
        qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(m_faces.size()),
                                               [&](int, long long i) {
            const ChartFace& cf = chart.faces[std::size_t(i)];
            EdgeCollapseFace& f = m_faces[std::size_t(i)];
            f.id = cf.id;
            const Float3& n = m_inputMesh->faceNormals[cf.idInRoot];
            f.normal[0] = n.x;
            f.normal[1] = n.y;
            f.normal[2] = n.z;
            for (int k = 0; k < 3; ++k) {
                f.vertices[k] = cf.vertexIds[k];
                f.edges[k] = cf.edgeIds[k];
            }
        }, 4096);
        qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(m_edges.size()),
                                               [&](int, long long i) {
            const ChartEdge& ce = chart.edges[std::size_t(i)];
            EdgeCollapseEdge& e = m_edges[std::size_t(i)];
            e.id = ce.id;
            for (int k = 0; k < 2; ++k) {
                e.vertices[k] = ce.vertexIds[k];
                e.faces[k] = ce.faceIds[k];
                e.opposite[k] = ce.oppositeVertexIds[k];
            }
            e.boundary = ce.isBoundary;
        }, 4096);

        Float3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (const EdgeCollapseVertex& v : m_vertices) {
            const Float3& p = m_inputMesh->normalizedPositions[v.baseVertex];
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        const Float3 extent = (hi - lo);
        m_diagonal = m_vertices.empty() ? 0.0f
                                        : std::sqrt(extent.x * extent.x + extent.y * extent.y +
                                                    extent.z * extent.z);
        return SetUpInParallel();
    });
    // the set-up's steps, counted as one step per vertex sum and per edge cost
    if (SUCCEEDED(hr))
        hr = Step();
    if (SUCCEEDED(hr) && m_scheduler && !m_vertices.empty())
        hr = m_scheduler->AddWork(m_vertices.size());
    if (SUCCEEDED(hr) && m_scheduler && !m_edges.empty())
        hr = m_scheduler->AddWork(m_edges.size());
    if (FAILED(hr))
        Free();
    return hr;
}

// Every element's part of the set-up depends on the topology alone, so it is worked out side by
// side with the bits one pass after another gives: the quadric of face f is number f and that of
// the b-th boundary edge (in edge order) number faceCount + b; a vertex lists its faces' quadrics
// in face order, one per corner it is, then its boundary edges' in edge order, as a pass over the
// faces and then over the edges appends them.
HRESULT CEdgeCollapseMesh::SetUpInParallel()
{
    const int threads = qelta::algorithms::arenaThreads();
    const std::size_t faceCount = m_faces.size();
    std::vector<std::uint32_t> boundaryRank(m_edges.size(), kNoIndex);
    std::uint32_t boundaryEdges = 0;
    for (std::size_t i = 0; i < m_edges.size(); ++i)
        if (m_edges[i].boundary)
            boundaryRank[i] = boundaryEdges++;
    m_quadrics.resize(faceCount + boundaryEdges);
    qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(faceCount), [&](int, long long i) {
        const EdgeCollapseFace& f = m_faces[std::size_t(i)];
        m_quadrics[std::size_t(i)] =
            planeQuadric(f.normal, m_inputMesh->normalizedPositions[m_vertices[f.vertices[0]].baseVertex]);
    }, 4096);
    // A boundary edge adds the plane through it perpendicular to its face, with the weight of a
    // face plane, so that boundaries keep their shape.
    qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(m_edges.size()), [&](int, long long i) {
        const EdgeCollapseEdge& e = m_edges[std::size_t(i)];
        if (!e.boundary)
            return;
        const Float3& p0 = m_inputMesh->normalizedPositions[m_vertices[e.vertices[0]].baseVertex];
        const Float3& p1 = m_inputMesh->normalizedPositions[m_vertices[e.vertices[1]].baseVertex];
        const float* fn = m_faces[e.faces[0]].normal;
        const Float3 m = Normalize(Cross(p1 - p0, Float3{fn[0], fn[1], fn[2]}));
        const float mn[3] = {m.x, m.y, m.z};
        m_quadrics[faceCount + boundaryRank[std::size_t(i)]] = planeQuadric(mn, p0);
    }, 4096);
    qelta::algorithms::parallelBlocks(threads, 0, static_cast<long long>(m_vertices.size()), 1024,
                                      [&](int, long long from, long long to) {
        std::vector<std::uint32_t> sorted;
        for (long long i = from; i < to; ++i) {
            EdgeCollapseVertex& v = m_vertices[std::size_t(i)];
            const std::uint32_t id = static_cast<std::uint32_t>(i);
            sorted.assign(v.faces.begin(), v.faces.end());
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            for (std::uint32_t f : sorted)
                for (std::uint32_t corner : m_faces[f].vertices)
                    if (corner == id)
                        v.quadrics.push_back(f);
            sorted.assign(v.edges.begin(), v.edges.end());
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            for (std::uint32_t e : sorted)
                if (m_edges[e].boundary)
                    for (std::uint32_t end : m_edges[e].vertices)
                        if (end == id)
                            v.quadrics.push_back(std::uint32_t(faceCount) + boundaryRank[e]);
            SumQuadrics(v);
        }
    });
    qelta::algorithms::parallelBlocks(threads, 0, static_cast<long long>(m_edges.size()), 1024,
                                      [&](int, long long from, long long to) {
        std::vector<std::uint32_t> scratch;
        for (long long i = from; i < to; ++i) {
            EdgeCollapseEdge& e = m_edges[std::size_t(i)];
            SetCost(e, UnionSumSearching(m_vertices[e.vertices[0]], m_vertices[e.vertices[1]],
                                         m_quadrics.data(), scratch));
        }
    });
    m_directScratch.marks.Resize(m_quadrics.size());
    return S_OK;
}

bool CEdgeCollapseMesh::IsOppositeVertex(std::uint32_t edge, std::uint32_t vertex) const
{
    const EdgeCollapseEdge& e = m_edges[edge];
    return e.opposite[0] == vertex || e.opposite[1] == vertex;
}

std::uint32_t CEdgeCollapseMesh::ThirdEdge(std::uint32_t face, std::uint32_t edgeA,
                                           std::uint32_t edgeB) const
{
    for (std::uint32_t e : m_faces[face].edges)
        if (e != edgeA && e != edgeB)
            return e;
    return kNoIndex;
}

bool CEdgeCollapseMesh::PassesTopologyTest(const EdgeCollapseEdge& e, std::uint32_t kept,
                                           std::uint32_t removed) const
{
    // Two faces must not become one: no edge at an opposite vertex may see both ends.
    for (std::uint32_t o : e.opposite) {
        if (o == kNoIndex)
            break;
        for (std::uint32_t s : m_vertices[o].edges)
            if (IsOppositeVertex(s, kept) && IsOppositeVertex(s, removed))
                return false;
    }
    // Link condition: no common neighbour besides the opposite vertices.
    std::uint32_t excluded[6];
    std::size_t excludedCount = 3;
    std::copy(m_faces[e.faces[0]].edges, m_faces[e.faces[0]].edges + 3, excluded);
    if (!e.boundary && e.faces[1] != kNoIndex) {
        std::copy(m_faces[e.faces[1]].edges, m_faces[e.faces[1]].edges + 3, excluded + 3);
        excludedCount = 6;
    }
    auto isExcluded = [&](std::uint32_t edge) {
        return std::find(excluded, excluded + excludedCount, edge) != excluded + excludedCount;
    };
    for (std::uint32_t a : m_vertices[kept].edges) {
        if (isExcluded(a))
            continue;
        const EdgeCollapseEdge& ea = m_edges[a];
        for (std::uint32_t b : m_vertices[removed].edges) {
            if (isExcluded(b))
                continue;
            const EdgeCollapseEdge& eb = m_edges[b];
            if (ea.vertices[0] == eb.vertices[0] || ea.vertices[0] == eb.vertices[1] ||
                ea.vertices[1] == eb.vertices[0] || ea.vertices[1] == eb.vertices[1])
                return false;
        }
    }
    return true;
}

bool CEdgeCollapseMesh::PassesFlipTest(std::uint32_t kept, std::uint32_t removed) const
{
    const Float3& keptAt = m_inputMesh->normalizedPositions[m_vertices[kept].baseVertex];
    for (std::uint32_t fi : m_vertices[removed].faces) {
        if (contains(m_vertices[kept].faces, fi))
            continue;
        const EdgeCollapseFace& f = m_faces[fi];
        Float3 p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = f.vertices[k] == removed
                       ? keptAt
                       : m_inputMesh->normalizedPositions[m_vertices[f.vertices[k]].baseVertex];
        const Float3 n = Cross(Normalize(p[1] - p[0]), Normalize(p[2] - p[0]));
        const float along = n.x * f.normal[0] + n.y * f.normal[1] + n.z * f.normal[2];
        if (!(along >= 1e-6f))
            return false;
    }
    return true;
}

bool CEdgeCollapseMesh::Rejected(const EdgeCollapseEdge& e, std::uint32_t kept,
                                 std::uint32_t removed) const
{
    return e.deleted || e.vertices[0] == e.vertices[1] || m_vertices[kept].deleted ||
           m_vertices[removed].deleted ||
           (m_vertices[kept].boundary && m_vertices[removed].boundary && !e.boundary) ||
           !PassesTopologyTest(e, kept, removed);
}

bool CEdgeCollapseMesh::IsCollapsible(std::uint32_t edge, bool* flipOk) const
{
    const EdgeCollapseEdge& e = m_edges[edge];
    const std::uint32_t kept = e.vertices[1 - e.removedEnd], removed = e.vertices[e.removedEnd];
    if (Rejected(e, kept, removed)) {
        *flipOk = false;
        return false;
    }
    *flipOk = PassesFlipTest(kept, removed);
    return true;
}

void CEdgeCollapseMesh::UpdateFaceNormal(EdgeCollapseFace& f) const
{
    Float3 p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = m_inputMesh->normalizedPositions[m_vertices[f.vertices[k]].baseVertex];
    const Float3 n =
        Normalize(Cross(Normalize(p[1] - p[0]), Normalize(p[2] - p[0])));
    f.normal[0] = n.x;
    f.normal[1] = n.y;
    f.normal[2] = n.z;
}

void CEdgeCollapseMesh::WorkOut(std::uint32_t edgeIndex, CollapseScratch& scratch, CollapseAhead& out) const
{
    const EdgeCollapseEdge& e = m_edges[edgeIndex];
    const std::uint32_t kept = e.vertices[1 - e.removedEnd], removed = e.vertices[e.removedEnd];
    out.edge = edgeIndex;
    out.at = m_collapses;
    out.costs.clear();
    out.rejected = Rejected(e, kept, removed);
    out.flips = false;
    if (out.rejected)
        return;
    out.flips = !PassesFlipTest(kept, removed);
    // the kept vertex's quadrics after the collapse, as Collapse merges them: its list takes
    // the removed vertex's quadrics it lacks, in their order, its sum adding each in turn; the
    // marks hold the whole list with each quadric's place
    const EdgeCollapseVertex& k = m_vertices[kept];
    const EdgeCollapseVertex& x = m_vertices[removed];
    QuadricMarks& marks = scratch.marks;
    if (marks.Size() != m_quadrics.size())
        marks.Resize(m_quadrics.size());
    out.quadrics.assign(k.quadrics.begin(), k.quadrics.end());
    out.quadricSum = k.quadricSum;
    marks.Mark(k.quadrics);
    for (std::uint32_t q : x.quadrics)
        if (!marks.Marked(q)) {
            out.quadrics.push_back(q);
            marks.Append(q);
            addQuadric(out.quadricSum, m_quadrics[q]);
        }
    // every edge the kept vertex may have afterwards: its own and the removed vertex's (those
    // the collapse deletes among them are never asked for), the removed end renamed
    const bool keptBoundary = k.boundary || x.boundary;
    for (const std::vector<std::uint32_t>* list : {&k.edges, &x.edges})
        for (std::uint32_t ei : *list) {
            if (ei == edgeIndex)
                continue;
            const EdgeCollapseEdge& edge = m_edges[ei];
            std::uint32_t ends[2] = {edge.vertices[0], edge.vertices[1]};
            for (std::uint32_t& v : ends)
                if (v == removed)
                    v = kept;
            const bool keptFirst = ends[0] == kept;
            if (!keptFirst && ends[1] != kept)
                continue;
            const EdgeCollapseVertex& other = m_vertices[ends[keptFirst ? 1 : 0]];
            const ErrorQuadric q = UnionSumWalking(other, out.quadricSum, keptFirst, marks, m_quadrics.data(),
                                                   scratch.shared);
            EdgeCost c{ei, 0, 0.0};
            CostOf(ends[0], keptFirst ? keptBoundary : other.boundary, ends[1],
                   keptFirst ? other.boundary : keptBoundary, q, &c.cost, &c.removedEnd);
            out.costs.push_back(c);
        }
}

CEdgeCollapseMesh::CollapseAhead* CEdgeCollapseMesh::TakeAhead(std::uint32_t edge, bool* stale)
{
    *stale = false;
    if (m_aheadOf.empty() || m_aheadOf[edge] < 0)
        return nullptr;
    const std::int32_t slot = m_aheadOf[edge];
    m_aheadOf[edge] = -1;
    m_freeAhead.push_back(slot);
    CollapseAhead& a = m_ahead[std::size_t(slot)];
    a.edge = kNoIndex;
    *stale = !StillValid(edge, a);
    return *stale ? nullptr : &a;
}

bool CEdgeCollapseMesh::StillValid(std::uint32_t edge, const CollapseAhead& a) const
{
    // valid while no collapse since changed the records of its ends and their neighbours (every
    // record it read belongs to them or to an edge or face between them, see Simplify)
    for (std::uint32_t end : m_edges[edge].vertices) {
        if (m_touched[end] > a.at)
            return false;
        for (std::uint32_t w : m_vertices[end].neighbours)
            if (m_touched[w] > a.at)
                return false;
    }
    return true;
}

void CEdgeCollapseMesh::WorkOutAhead(std::uint32_t edge)
{
    // at most this many edges worked out at a time, and this many kept
    constexpr std::size_t kAheadEdges = 192, kMostKept = 8 * kAheadEdges;
    auto release = [&](std::int32_t slot) {
        m_aheadOf[m_ahead[std::size_t(slot)].edge] = -1;
        m_ahead[std::size_t(slot)].edge = kNoIndex;
        m_freeAhead.push_back(slot);
    };
    // collapses worked out for edges that sank in the queue meanwhile go when too many are kept
    if (m_freeAhead.size() < kAheadEdges && m_ahead.size() >= kMostKept)
        for (std::size_t slot = 0; slot < m_ahead.size(); ++slot)
            if (m_ahead[slot].edge != kNoIndex)
                release(static_cast<std::int32_t>(slot));
    std::vector<std::uint32_t> edges{edge};
    std::vector<std::size_t> frontier;
    m_heap.visitBest(kAheadEdges - 1, frontier, [&](std::uint32_t e) {
        if (m_aheadOf[e] < 0) {
            edges.push_back(e);
        } else if (!StillValid(e, m_ahead[std::size_t(m_aheadOf[e])])) {
            release(m_aheadOf[e]);
            edges.push_back(e);
        }
    });
    std::vector<std::int32_t> slots(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (m_freeAhead.empty()) {
            m_freeAhead.push_back(static_cast<std::int32_t>(m_ahead.size()));
            m_ahead.emplace_back();
        }
        slots[i] = m_freeAhead.back();
        m_freeAhead.pop_back();
        m_aheadOf[edges[i]] = slots[i];
    }
    const int threads = qelta::algorithms::arenaThreads();
    if (m_aheadScratch.size() != threads)
        m_aheadScratch.resize(threads);
    qelta::algorithms::parallelForIsolated(threads, 0, static_cast<long long>(edges.size()),
                                           [&](int slot, long long i) {
        const auto scratch = m_aheadScratch.hold(slot);
        WorkOut(edges[std::size_t(i)], *scratch, m_ahead[std::size_t(slots[std::size_t(i)])]);
    }, 4);
}

HRESULT CEdgeCollapseMesh::Collapse(std::uint32_t edgeIndex, std::uint32_t kept,
                                    std::uint32_t removed, CollapseAhead& ahead)
{
    HRESULT hr = GuardAllocation([&] {
        EdgeCollapseEdge& e = m_edges[edgeIndex];
        EdgeCollapseVertex& k = m_vertices[kept];
        EdgeCollapseVertex& x = m_vertices[removed];
        x.deleted = true;
        e.deleted = true;

        for (int side = 0; side < 2; ++side) {
            if (side == 1 && e.boundary)
                break;
            const std::uint32_t f = e.faces[side];
            if (f == kNoIndex)
                continue;
            m_faces[f].deleted = true;
            removeValue(k.faces, f);
            if (e.opposite[side] != kNoIndex)
                removeValue(m_vertices[e.opposite[side]].faces, f);
        }

        // Side edges s = (x, o) of the faces (x, k, o) that vanish hand their role to t = (k, o).
        // Only the lists of k and of the third corners o change here, never x's.
        for (std::uint32_t si : x.edges) {
            if (si == edgeIndex || !IsOppositeVertex(si, kept) || m_edges[si].deleted)
                continue;
            EdgeCollapseEdge& s = m_edges[si];
            s.deleted = true;
            if (m_heap.contains(si))
                m_heap.removeAt(m_heap.position(si));
            const int kSide = s.opposite[0] == kept ? 0 : 1;
            const std::uint32_t f = s.faces[kSide];
            const std::uint32_t ti = ThirdEdge(f, edgeIndex, si);
            if (ti == kNoIndex)
                continue;
            EdgeCollapseEdge& t = m_edges[ti];
            const std::uint32_t o = s.vertices[0] == removed ? s.vertices[1] : s.vertices[0];
            EdgeCollapseVertex& ov = m_vertices[o];
            if (s.boundary && t.boundary) {
                t.deleted = true;
                if (m_heap.contains(ti))
                    m_heap.removeAt(m_heap.position(ti));
                removeValue(k.neighbours, o);
                removeValue(k.edges, ti);
                removeValue(ov.neighbours, kept);
                removeValue(ov.edges, si);
                removeValue(ov.edges, ti);
            } else if (s.boundary) {
                t.boundary = true;
                if (t.opposite[0] == removed) {
                    t.faces[0] = t.faces[1];
                    t.opposite[0] = t.opposite[1];
                }
                t.faces[1] = kNoIndex;
                t.opposite[1] = kNoIndex;
                removeValue(ov.edges, si);
            } else if (!t.boundary) {
                const std::uint32_t g = s.faces[1 - kSide], c = s.opposite[1 - kSide];
                const int slot = t.opposite[0] == removed ? 0 : 1;
                t.opposite[slot] = c;
                t.faces[slot] = g;
                for (std::uint32_t& ge : m_faces[g].edges)
                    if (ge == si) {
                        ge = ti;
                        break;
                    }
                removeValue(ov.edges, si);
            } else {
                const std::uint32_t g = s.faces[1 - kSide];
                t.faces[0] = g;
                t.opposite[0] = s.opposite[1 - kSide];
                removeValue(ov.edges, si);
                for (std::uint32_t& ge : m_faces[g].edges)
                    if (ge == si) {
                        ge = ti;
                        break;
                    }
            }
        }

        removeValue(k.neighbours, removed);
        for (std::uint32_t v : x.neighbours) {
            if (v == kept)
                continue;
            removeValue(m_vertices[v].neighbours, removed);
            addUnique(m_vertices[v].neighbours, kept);
            addUnique(k.neighbours, v);
        }
        for (std::uint32_t ei : x.edges) {
            EdgeCollapseEdge& edge = m_edges[ei];
            if (edge.deleted)
                continue;
            for (std::uint32_t& v : edge.vertices)
                if (v == removed)
                    v = kept;
            addUnique(k.edges, ei);
        }
        k.edges.erase(std::remove_if(k.edges.begin(), k.edges.end(),
                                     [this](std::uint32_t ei) { return m_edges[ei].deleted; }),
                      k.edges.end());
        for (std::uint32_t fi : x.faces) {
            EdgeCollapseFace& face = m_faces[fi];
            if (face.deleted)
                continue;
            for (std::uint32_t& v : face.vertices)
                if (v == removed) {
                    v = kept;
                    face.normalCurrent = false;
                    break;
                }
            addUnique(k.faces, fi);
            for (std::uint32_t ei : face.edges) {
                EdgeCollapseEdge& edge = m_edges[ei];
                if (edge.vertices[0] == kept || edge.vertices[1] == kept)
                    continue;
                if (edge.opposite[0] == removed)
                    edge.opposite[0] = kept;
                else if (edge.opposite[1] == removed)
                    edge.opposite[1] = kept;
            }
        }

        if (x.boundary)
            k.boundary = true;
        // k's list takes x's quadrics it lacks, in x's order; its sum goes on adding in the
        // list's order, so it stays the sum over the whole list from its start (WorkOut).
        k.quadrics.swap(ahead.quadrics);
        k.quadricSum = ahead.quadricSum;
        x.quadrics.clear();
        // positions never move: a face whose corners stayed since its last update keeps its bits
        for (std::uint32_t fi : k.faces)
            if (!m_faces[fi].normalCurrent) {
                UpdateFaceNormal(m_faces[fi]);
                m_faces[fi].normalCurrent = true;
            }

        // Each of k's edges walked only its other end's list against k's marks (WorkOut). The
        // costs come in the order of k's list then x's, as k's edges stand now (with some that
        // went): each is sought from where the one before was found on.
        std::vector<std::uint32_t> unmarkedScratch;
        const auto costsEnd = ahead.costs.end();
        auto from = ahead.costs.begin();
        for (std::uint32_t ei : k.edges) {
            EdgeCollapseEdge& edge = m_edges[ei];
            const auto isThis = [ei](const EdgeCost& c) { return c.edge == ei; };
            auto worked = std::find_if(from, costsEnd, isThis);
            if (worked == costsEnd) {
                worked = std::find_if(ahead.costs.begin(), from, isThis);
                if (worked == from)
                    worked = costsEnd;
            }
            if (worked != costsEnd) {
                from = worked + 1;
                edge.cost = worked->cost;
                edge.removedEnd = worked->removedEnd;
            } else {
                SetCost(edge, UnionSumSearching(m_vertices[edge.vertices[0]], m_vertices[edge.vertices[1]],
                                                m_quadrics.data(), unmarkedScratch));
            }
            double key = double(-std::fabs(float(m_edges[ei].cost)));
            if (key > -kLeastCost)
                key = -kLeastCost;
            if (m_heap.contains(ei))
                m_heap.updateKey(ei, key);
        }
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    return Step();
}

HRESULT CEdgeCollapseMesh::Simplify()
{
    const std::uint64_t edgeCount = m_edges.size();
    HRESULT hr = GuardAllocation([&] {
        if (!m_heap.reset(edgeCount))
            return E_OUTOFMEMORY;
        for (std::uint32_t i = 0; i < edgeCount; ++i)
            if (!m_heap.insert(i, std::min(-m_edges[i].cost, -kLeastCost)))
                return E_OUTOFMEMORY;
        return S_OK;
    });
    if (SUCCEEDED(hr) && m_scheduler)
        hr = m_scheduler->ReportCurrent();
    if (FAILED(hr)) {
        m_heap.clear();
        return hr;
    }

    // From here on one collapse after another, each changing the costs the next one reads. On a
    // large chart the part of a collapse that reads the records (WorkOut: the tests, the kept
    // vertex's quadrics, the new costs) is worked out ahead, side by side for the edge whose turn
    // it is and the cheapest ones after it in the queue, which are likely to come next, whenever
    // an edge's turn comes with none worked out (one whose work a collapse since made stale is
    // worked out again alone). What a
    // collapse reads are the records of its ends and their neighbours and of the edges and faces
    // at them; what one changes are the records of its ends and their neighbours, and of edges
    // and faces all of whose vertices are among them. A collapse marks its ends and their
    // neighbours, and one worked out ahead is used only when no collapse since marked its own.
    const bool ahead = VertexCount() >= m_aheadFrom;
    hr = GuardAllocation([&] {
        if (ahead) {
            m_aheadOf.assign(edgeCount, -1);
            m_touched.assign(m_vertices.size(), 0);
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        m_heap.clear();
        return hr;
    }
    m_collapses = 0;
    AtlasStatistics* const statistics = m_inputMesh ? m_inputMesh->statistics : nullptr;
    PhaseClock chain(statistics, AtlasPhase::CollapseChain);
    const auto chainStart = statistics ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    std::uint32_t live = VertexCount();
    std::int32_t removal = 1;
    std::uint64_t rejects = 0, flipRetries = 0, rounds = 0;
    // the collapse of the edge as the records are now
    auto workedOut = [&](std::uint32_t edge) -> CollapseAhead* {
        if (!ahead) {
            WorkOut(edge, m_directScratch, m_direct);
            return &m_direct;
        }
        bool stale = false;
        CollapseAhead* known = TakeAhead(edge, &stale);
        if (known)
            return known;
        if (stale) {
            // a collapse nearby changed what it read: the cheapest edges after it mostly still
            // hold theirs, and working this one out alone costs less than waiting for a batch
            WorkOut(edge, m_directScratch, m_direct);
            return &m_direct;
        }
        WorkOutAhead(edge);
        return TakeAhead(edge, &stale);
    };
    auto collapse = [&](std::uint32_t edge, CollapseAhead& worked) {
        EdgeCollapseEdge& e = m_edges[edge];
        const std::uint32_t kept = e.vertices[1 - e.removedEnd], removed = e.vertices[e.removedEnd];
        m_vertices[removed].importanceOrder = removal++;
        --live;
        if (ahead) {
            ++m_collapses;
            for (std::uint32_t end : {kept, removed}) {
                m_touched[end] = m_collapses;
                for (std::uint32_t w : m_vertices[end].neighbours)
                    m_touched[w] = m_collapses;
            }
        }
        return Collapse(edge, kept, removed, worked);
    };

    bool phaseTwo = false;
    while (!phaseTwo && SUCCEEDED(hr)) {
        if (live <= kKeptVertices)
            break;
        if (++rounds % kCancelInterval == 0 && m_scheduler) {
            hr = m_scheduler->ReportCurrent();
            if (FAILED(hr))
                break;
        }
        if (m_heap.empty()) {
            phaseTwo = true;
            break;
        }
        const CIndexedHeap<double>::Slot item = m_heap.pop();
        if (float(std::fabs(item.key)) > 0.9f * m_diagonal) {
            phaseTwo = true;
            break;
        }
        CollapseAhead* worked = nullptr;
        hr = GuardAllocation([&] {
            worked = workedOut(item.id);
            return worked ? S_OK : E_OUTOFMEMORY;
        });
        if (FAILED(hr))
            break;
        if (worked->rejected) {
            ++rejects;
            flipRetries = 0;
        } else if (!worked->flips) {
            hr = collapse(item.id, *worked);
        } else {
            // A collapse that would turn a face over waits, ever further back in the queue.
            if (!m_heap.insert(item.id, item.key * 100))
                hr = E_OUTOFMEMORY;
            if (++flipRetries >= edgeCount)
                phaseTwo = true;
        }
        if (rejects >= edgeCount)
            phaseTwo = true;
    }
    // Phase two: no cost threshold and no flip test; every remaining legal edge may go.
    while (phaseTwo && SUCCEEDED(hr) && live > kKeptVertices) {
        if (m_heap.empty())
            break;
        const std::uint32_t edge = m_heap.pop().id;
        CollapseAhead* worked = nullptr;
        hr = GuardAllocation([&] {
            worked = workedOut(edge);
            return worked ? S_OK : E_OUTOFMEMORY;
        });
        if (SUCCEEDED(hr) && !worked->rejected)
            hr = collapse(edge, *worked);
    }
    chain.Stop();
    if (statistics)
        statistics->NoteCollapseChain(std::chrono::steady_clock::now() - chainStart);
    m_heap.clear();
    return hr;
}

} // namespace Charting
