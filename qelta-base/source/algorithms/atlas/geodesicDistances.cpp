// Landmark choice and geodesic distances on a chart: Dijkstra over the chart's edges improved by
// the fast-marching triangle update, refined by window propagation when the quality option (or
// the default option on a small mesh) asks for it.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <numeric>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/geodesicWindowPropagation.h"
#include "algorithms/parallelFor.h"

namespace Charting {

namespace {

// Without an option bit, meshes below this face count get the window refinement.
constexpr std::uint64_t kRefinementFaceLimit = 25000;

// The shape of a face at its corner C, seen from its two other corners P and Q: the lengths of
// P - C and Q - C and the cosine and sine of the angle between them. Swapping P and Q gives the
// same angle, to the bit.
struct CornerShape {
    float p = 0.0f, q = 0.0f, cosTheta = 0.0f, sinTheta = 0.0f;
};

CornerShape ShapeAt(const Float3& pP, const Float3& pQ, const Float3& pC)
{
    const Float3 vp = pP - pC, vq = pQ - pC;
    CornerShape s;
    s.p = Length(vp);
    s.q = Length(vq);
    s.cosTheta = Dot(vp, vq) / (s.p * s.q);
    s.sinTheta = Length(Cross(vp, vq)) / (s.p * s.q);
    return s;
}

// The fast-marching update of C's distance from corners A and B of one face (dA <= dB), the
// face's shape at C given by the lengths a = |A - C|, b = |B - C| and the angle between them.
inline __attribute__((always_inline)) void triangleUpdate(float a, float dA, float b, float dB,
                                                          float cosTheta, float sinTheta, float& dC)
{
    if (std::fabs(a * b) <= 1e-6f)
        return;
    const float u = dB - dA;
    const float c2 = a * a + b * b - 2 * a * b * cosTheta;
    const float lead = 2 * a * u * (b * cosTheta - a);
    const float discriminant = lead * lead - 4 * c2 * a * a * (u * u - b * b * sinTheta * sinTheta);
    if (discriminant < 0 || std::fabs(c2) <= 1e-6f)
        return;
    const float t = (std::sqrt(discriminant) - lead) / (2 * c2);
    if (t < u || std::fabs(t) <= 1e-6f)
        return;
    // The update must come from inside the face, between the rays through A and B.
    const float x = a * (t - u) / t;
    if (cosTheta > 1e-6f && x > b / cosTheta)
        return;
    if (x < b * cosTheta)
        return;
    if (dA + t < dC)
        dC = dA + t;
}

// What one search writes besides its distances: the arrays of its queue, whose states also tell
// the settled vertices (marked kSettled), sized on the first search; each search running at the
// same time has its own.
struct SearchScratch {
    static constexpr std::int32_t kSettled = -2;
    CIndexedHeap<float>::Storage queue; // of the vertices, key -distance
};

// The chart's edges in compact arrays, built once for a run of searches: what one search step
// reads of a vertex (its edges with their lengths, opposite corners and the face shapes at the
// far end) lies together in one record per edge instead of spread over the chart's records,
// which kept the search waiting on memory.
class EdgeGraph {
public:
    HRESULT Build(const CChartMesh& chart)
    {
        return GuardAllocation([&] {
            const std::uint32_t n = chart.VertexCount();
            // Every array at its final size at once: grown step by step, each large one would
            // be mapped afresh (and cleared by the kernel) at every doubling. Each vertex's
            // records have their place from the counts before it, so the vertices fill them
            // side by side.
            m_arcStart.resize(std::size_t(n) + 1);
            m_neighbourStart.resize(std::size_t(n) + 1);
            m_arcStart[0] = m_neighbourStart[0] = 0;
            for (std::uint32_t v = 0; v < n; ++v) {
                const ChartVertex& cv = chart.vertices[v];
                m_arcStart[v + 1] = m_arcStart[v] + std::uint32_t(cv.adjacentEdges.size());
                m_neighbourStart[v + 1] = m_neighbourStart[v] + std::uint32_t(cv.adjacentVertices.size());
            }
            m_arcs.resize(m_arcStart[n]);
            m_signalLengths.resize(m_arcStart[n]);
            m_neighbours.resize(m_neighbourStart[n]);
            m_positions.resize(n);
            // A vertex whose ring lists each neighbour once, in the order of its edges, is
            // queued edge by edge; the others after all their edges, ring by ring.
            std::atomic<bool> ringsFollowArcs{true};
            qelta::algorithms::parallelForIsolated(qelta::algorithms::arenaThreads(), 0, (long long)n,
                                                   [&](int, long long i) {
                const std::uint32_t v = std::uint32_t(i);
                m_positions[v] = chart.inputMesh->normalizedPositions[chart.vertices[v].idInRoot];
            }, 4096);
            qelta::algorithms::parallelForIsolated(qelta::algorithms::arenaThreads(), 0, (long long)n,
                                                   [&](int, long long i) {
                const std::uint32_t v = std::uint32_t(i);
                const ChartVertex& cv = chart.vertices[v];
                const std::uint32_t first = m_arcStart[v];
                for (std::size_t k = 0; k < cv.adjacentEdges.size(); ++k) {
                    const ChartEdge& edge = chart.edges[cv.adjacentEdges[k]];
                    Arc& arc = m_arcs[first + k];
                    arc.to = edge.vertexIds[0] == v ? edge.vertexIds[1] : edge.vertexIds[0];
                    arc.length = edge.length;
                    arc.opposite[0] = edge.oppositeVertexIds[0];
                    arc.opposite[1] = edge.oppositeVertexIds[1];
                    // the face shapes at the arc's far end, worked out once for all searches
                    for (int j = 0; j < 2; ++j)
                        arc.shape[j] = arc.opposite[j] == kNoIndex
                                           ? CornerShape{}
                                           : ShapeAt(m_positions[v], m_positions[arc.opposite[j]],
                                                     m_positions[arc.to]);
                    m_signalLengths[first + k] = edge.signalLength;
                }
                std::copy(cv.adjacentVertices.begin(), cv.adjacentVertices.end(),
                          m_neighbours.begin() + m_neighbourStart[v]);
                bool follows = cv.adjacentVertices.size() == cv.adjacentEdges.size();
                for (std::size_t k = 0; follows && k < cv.adjacentVertices.size(); ++k) {
                    const std::uint32_t w = cv.adjacentVertices[k];
                    follows = w < n && m_arcs[first + k].to == w &&
                              std::find(cv.adjacentVertices.begin(), cv.adjacentVertices.begin() + std::ptrdiff_t(k),
                                        w) == cv.adjacentVertices.begin() + std::ptrdiff_t(k);
                }
                if (!follows)
                    ringsFollowArcs.store(false, std::memory_order_relaxed);
            }, 1024);
            m_ringsFollowArcs = ringsFollowArcs.load();
            return S_OK;
        });
    }

    // Dijkstra with triangle updates from the source into distance (and signal with useSignal),
    // one float per vertex; signal may be null when nobody reads the signal distances (they never
    // change the distances). The farthest vertex is the last one settled.
    // The graph is only read: searches with their own scratch may run at the same time.
    HRESULT Search(std::uint32_t source, bool useSignal, float* distance, float* signal,
                   std::uint32_t* farthest, SearchScratch& scratch) const
    {
        const std::uint32_t n = std::uint32_t(m_positions.size());
        if (source >= n)
            return E_INVALIDARG;
        CIndexedHeap<float> queue;
        if (!queue.reset(n, scratch.queue))
            return E_OUTOFMEMORY;
        constexpr std::int32_t kSettled = SearchScratch::kSettled;
        std::fill(distance, distance + n, FLT_MAX);
        if (signal) {
            std::fill(signal, signal + n, FLT_MAX);
            signal[source] = 0;
        } else
            useSignal = false;
        distance[source] = 0;
        queue.mark(source, kSettled);

        // A vertex's edges: the distances and triangle updates of the vertices across them.
        auto relax = [&](std::uint32_t current, std::uint32_t i) __attribute__((always_inline)) {
            const Arc& arc = m_arcs[i];
            const std::uint32_t w = arc.to;
            const float candidate = distance[current] + arc.length;
            if (candidate < distance[w]) {
                distance[w] = candidate;
                if (useSignal)
                    signal[w] = signal[current] + m_signalLengths[i];
            }
            for (int k = 0; k < 2; ++k) {
                const std::uint32_t o = arc.opposite[k];
                if (o == kNoIndex)
                    break;
                if (queue.state(o) != kSettled)
                    continue;
                // A is the nearer of the two settled corners; the opposite one on a tie.
                const CornerShape& shape = arc.shape[k];
                const bool oppositeFirst = distance[o] <= distance[current];
                const std::uint32_t a = oppositeFirst ? o : current, b = oppositeFirst ? current : o;
                triangleUpdate(oppositeFirst ? shape.q : shape.p, distance[a],
                               oppositeFirst ? shape.p : shape.q, distance[b], shape.cosTheta,
                               shape.sinTheta, distance[w]);
            }
        };
        auto enqueue = [&](std::uint32_t w) {
            if (queue.state(w) == CIndexedHeap<float>::kOutside) {
                queue.insert(w, -distance[w]);
                // taken within a front's width of steps: all its edges wait in the cache by then
                // (the first two lines alone leave the search waiting on the others)
                const char* arcs = reinterpret_cast<const char*>(m_arcs.data() + m_arcStart[w]);
                const char* end = reinterpret_cast<const char*>(m_arcs.data() + m_arcStart[w + 1]);
                for (; arcs < end; arcs += 64)
                    __builtin_prefetch(arcs);
            } else
                queue.updateKey(w, -distance[w]);
        };
        // the source is the first vertex taken, alone in the queue
        std::uint32_t last = source, current = source;
        for (std::uint32_t taken = 0;;) {
            const std::uint32_t arcsEnd = m_arcStart[current + 1];
            if (m_ringsFollowArcs) {
                // each edge's far end is final once its edge is done: it is queued right away
                for (std::uint32_t i = m_arcStart[current]; i < arcsEnd; ++i) {
                    const std::uint32_t w = m_arcs[i].to;
                    if (queue.state(w) == kSettled)
                        continue;
                    relax(current, i);
                    enqueue(w);
                }
            } else {
                for (std::uint32_t i = m_arcStart[current]; i < arcsEnd; ++i)
                    if (queue.state(m_arcs[i].to) != kSettled)
                        relax(current, i);
                for (std::uint32_t i = m_neighbourStart[current]; i < m_neighbourStart[current + 1]; ++i) {
                    const std::uint32_t w = m_neighbours[i];
                    if (queue.state(w) != kSettled)
                        enqueue(w);
                }
            }
            if (queue.empty() || ++taken >= n)
                break;
            current = queue.pop(kSettled).id;
            last = current;
        }
        if (farthest)
            *farthest = last;
        return S_OK;
    }

private:
    struct Arc {
        std::uint32_t to;
        float length;
        std::uint32_t opposite[2];
        CornerShape shape[2]; // the face shapes at `to` with the opposite corners
    };

    platform::LargeVector<std::uint32_t> m_arcStart, m_neighbourStart, m_neighbours;
    platform::LargeVector<Arc> m_arcs;
    platform::LargeVector<float> m_signalLengths; // one per arc
    platform::LargeVector<Float3> m_positions;
    bool m_ringsFollowArcs = true;
};

} // namespace

std::function<HRESULT()> CChartMesh::Checkpoint() const
{
    return [this] { return scheduler ? scheduler->ReportCurrent() : S_OK; };
}

bool CChartMesh::RefinementApplies() const
{
    const std::uint32_t options = Options();
    const bool wanted = (options & ATLAS_GEODESIC_QUALITY) != 0 ||
                        ((options & (ATLAS_GEODESIC_FAST | ATLAS_GEODESIC_QUALITY)) == 0 &&
                         inputMesh->faceCount < kRefinementFaceLimit);
    return wanted && !IsSignalMode() && VertexCount() > 0 && FaceCount() > 0;
}

void CChartMesh::PlaceMostImportant(std::vector<std::uint32_t>& list, std::size_t p) const
{
    auto order = [&](std::size_t i) { return vertices[list[i]].importanceOrder; };
    if (order(p) == -1)
        return;
    for (std::size_t j = p + 1; j < list.size(); ++j) {
        if (order(j) == -1) {
            std::swap(list[p], list[j]);
            return;
        }
        if (order(j) > order(p))
            std::swap(list[p], list[j]);
    }
}

HRESULT CChartMesh::SelectLandmarks(std::uint32_t leastCount, std::uint32_t* count)
{
    *count = 0;
    return GuardAllocation([&] {
        const std::uint32_t n = VertexCount();
        std::vector<std::uint32_t> chosen(n);
        std::iota(chosen.begin(), chosen.end(), 0u);
        std::uint32_t taken = n;
        if (n > leastCount) {
            auto order = [&](std::uint32_t p) { return vertices[chosen[p]].importanceOrder; };
            // Survivors of the simplification first, then later removals before earlier ones;
            // the run ends at the first change of removal step once enough are taken.
            taken = n - 1;
            for (std::uint32_t p = 0; p + 1 < n; ++p) {
                PlaceMostImportant(chosen, p);
                const std::uint32_t placed = p + 1;
                if (order(p) > 0 && placed >= leastCount && placed > 2 && order(p) != order(p - 1)) {
                    taken = placed;
                    break;
                }
            }
        }
        chosen.resize(taken);
        for (ChartVertex& v : vertices)
            v.isLandmark = false;
        for (std::uint32_t v : chosen)
            vertices[v].isLandmark = true;
        landmarks.swap(chosen);
        *count = taken;
        return S_OK;
    });
}

HRESULT CChartMesh::DijkstraFromVertex(std::uint32_t source, bool useSignal,
                                       std::uint32_t* farthest)
{
    EdgeGraph graph;
    SearchScratch scratch;
    std::vector<float> distance, signal;
    HRESULT hr = graph.Build(*this);
    if (SUCCEEDED(hr))
        hr = GuardAllocation([&] {
            distance.resize(VertexCount());
            signal.resize(VertexCount());
            return S_OK;
        });
    if (SUCCEEDED(hr))
        hr = graph.Search(source, useSignal, distance.data(), signal.data(), farthest, scratch);
    if (SUCCEEDED(hr))
        StoreDistances(distance.data(), signal.data());
    return hr;
}

void CChartMesh::StoreDistances(const float* distance, const float* signal)
{
    for (std::uint32_t v = 0; v < VertexCount(); ++v) {
        vertices[v].geodesicDistance = distance[v];
        vertices[v].signalDistance = signal[v];
    }
}

HRESULT CChartMesh::RefineByWindowPropagation(std::uint32_t source, std::uint32_t* farthest)
{
    GeodesicDist::CExactOneToAll& propagation = *geodesicCalculator;
    HRESULT hr = propagation.ResetForSource(source);
    if (SUCCEEDED(hr))
        hr = propagation.Propagate(Checkpoint());
    if (FAILED(hr))
        return hr;
    std::uint32_t far = 0;
    float farDistance = -1;
    for (std::uint32_t i = 0; i < VertexCount(); ++i) {
        ChartVertex& v = vertices[i];
        const float d = std::min(v.geodesicDistance, float(propagation.vertices[i].distance));
        v.geodesicDistance = v.signalDistance = d;
        if (d > farDistance) {
            farDistance = d;
            far = i;
        }
    }
    if (farthest)
        *farthest = far;
    return S_OK;
}

HRESULT CChartMesh::DistanceFromVertex(std::uint32_t source, bool useSignal,
                                       std::uint32_t* farthest)
{
    HRESULT hr = DijkstraFromVertex(source, useSignal, farthest);
    if (SUCCEEDED(hr) && !useSignal && RefinementApplies()) {
        hr = BuildGeodesicMesh();
        if (SUCCEEDED(hr))
            hr = RefineByWindowPropagation(source, farthest);
    }
    return hr;
}

HRESULT CChartMesh::BuildGeodesicMesh()
{
    GeodesicDist::CExactOneToAll& g = *geodesicCalculator;
    return GuardAllocation([&] {
        g.ClearMesh();
        g.vertices.resize(VertexCount());
        for (std::uint32_t i = 0; i < VertexCount(); ++i) {
            const Float3& p = inputMesh->normalizedPositions[vertices[i].idInRoot];
            g.vertices[i].x = p.x;
            g.vertices[i].y = p.y;
            g.vertices[i].z = p.z;
            g.vertices[i].boundary = vertices[i].isBoundary;
        }
        g.edges.resize(EdgeCount());
        for (std::uint32_t i = 0; i < EdgeCount(); ++i) {
            g.edges[i].v0 = edges[i].vertexIds[0];
            g.edges[i].v1 = edges[i].vertexIds[1];
            g.edges[i].f0 = edges[i].faceIds[0];
            g.edges[i].f1 = edges[i].faceIds[1];
        }
        g.faces.resize(FaceCount());
        for (std::uint32_t i = 0; i < FaceCount(); ++i)
            for (int k = 0; k < 3; ++k) {
                g.faces[i].edges[k] = faces[i].edgeIds[k];
                g.faces[i].vertices[k] = faces[i].vertexIds[k];
            }
        return g.FinishMesh();
    });
}

void CChartMesh::BlendSignalDistances(DistanceRows& signal, const DistanceRows& geometric,
                                      std::size_t sourceCount) const
{
    const std::size_t n = std::min({sourceCount * VertexCount(), signal.size(), geometric.size()});
    if (n == 0)
        return;
    double signalSum = 0, geometricSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signalSum += signal[i];
        geometricSum += geometric[i];
    }
    const float ms = float(signalSum / double(n)), mg = float(geometricSum / double(n));
    if (ms <= 1e-6f) {
        std::copy(geometric.begin(), geometric.begin() + std::ptrdiff_t(n), signal.begin());
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        signal[i] = 0.3f * (mg / ms) * signal[i] + 0.7f * geometric[i];
}

HRESULT CChartMesh::ComputeLandmarkDistances(const std::vector<std::uint32_t>& sources,
                                             DistanceRows* signalDistances, DistanceRows* distances)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Geodesics);
    if (sources.empty())
        return S_OK;
    const bool refine = RefinementApplies();
    if (refine) {
        const HRESULT hr = BuildGeodesicMesh();
        if (FAILED(hr))
            return hr;
    }
    const std::size_t n = VertexCount(), count = sources.size();
    const bool signal = IsSignalMode();
    const bool writeSignal = signalDistances && signal;
    DistanceRows internal;
    DistanceRows& rows = distances ? *distances : internal;
    EdgeGraph graph;
    HRESULT hr = graph.Build(*this);
    if (SUCCEEDED(hr))
        hr = GuardAllocation([&] {
            rows.resize(count * n);
            if (writeSignal)
                signalDistances->resize(count * n);
            return S_OK;
        });
    // Source i's signal distances: its row when they are kept, else the given scratch.
    auto signalRow = [&](std::size_t i, std::vector<float>& scratch) {
        if (writeSignal)
            return signalDistances->data() + i * n;
        scratch.resize(n);
        return scratch.data();
    };
    std::vector<float> signalScratch; // of the searches whose signal distances go to the vertices
    if (SUCCEEDED(hr) && refine) {
        // The refinement reads and writes the vertices' own distances and reports progress:
        // one source after the other.
        SearchScratch scratch;
        for (std::size_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
            float* distance = rows.data() + i * n;
            float* signalDistance = signalRow(i, signalScratch);
            hr = graph.Search(sources[i], signal, distance, signalDistance, nullptr, scratch);
            if (FAILED(hr))
                break;
            StoreDistances(distance, signalDistance);
            hr = RefineByWindowPropagation(sources[i], nullptr);
            for (std::size_t v = 0; SUCCEEDED(hr) && v < n; ++v) {
                distance[v] = vertices[v].geodesicDistance;
                signalDistance[v] = vertices[v].signalDistance;
            }
        }
    } else if (SUCCEEDED(hr)) {
        // The searches only read the chart and the graph and each writes its own rows, so they
        // run at the same time, each with its own scratch; the rows are the same for every
        // thread count. The last source's signal distances are kept apart for the vertices.
        const int threads = qelta::algorithms::arenaThreads();
        qelta::algorithms::PerSlot<std::unique_ptr<SearchScratch>> scratch(threads);
        std::vector<HRESULT> results(count, S_OK);
        std::vector<float> lastSignal;
        hr = GuardAllocation([&] {
            scratch.forEach([](std::unique_ptr<SearchScratch>& s) { s = std::make_unique<SearchScratch>(); });
            lastSignal.resize(n);
            return S_OK;
        });
        if (SUCCEEDED(hr))
            qelta::algorithms::parallelForIsolated(
                threads, 0, (long long)count,
                [&](int slot, long long i) {
                    const auto held = scratch.hold(slot);
                    SearchScratch& own = **held;
                    results[std::size_t(i)] = GuardAllocation([&] {
                        // only the last source's signal distances are read when no rows keep them
                        float* signalDistance = writeSignal ? signalDistances->data() + std::size_t(i) * n
                                                : std::size_t(i) + 1 == count ? lastSignal.data()
                                                                              : nullptr;
                        return graph.Search(sources[std::size_t(i)], signal, rows.data() + std::size_t(i) * n,
                                            signalDistance, nullptr, own);
                    });
                },
                1);
        for (std::size_t i = 0; SUCCEEDED(hr) && i < count; ++i)
            hr = results[i];
        // The vertices keep the last source's distances.
        if (SUCCEEDED(hr))
            StoreDistances(rows.data() + (count - 1) * n,
                           writeSignal ? signalDistances->data() + (count - 1) * n : lastSignal.data());
    }
    if (FAILED(hr))
        return hr;
    if (writeSignal)
        BlendSignalDistances(*signalDistances, rows, count);
    // Triangle updates make a -> b and b -> a differ slightly; both take the smaller.
    auto symmetrise = [&](DistanceRows& m) {
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t k = j; k < count; ++k) {
                float& kj = m[k * n + sources[j]];
                float& jk = m[j * n + sources[k]];
                kj = jk = std::min(kj, jk);
            }
    };
    if (distances)
        symmetrise(*distances);
    if (writeSignal)
        symmetrise(*signalDistances);
    return S_OK;
}

HRESULT CChartMesh::ExtractLandmarkMatrix(const std::vector<std::uint32_t>& landmarkList,
                                          const DistanceRows& distances,
                                          std::vector<float>& matrix) const
{
    const std::size_t l = landmarkList.size(), n = VertexCount();
    return GuardAllocation([&] {
        matrix.resize(l * l);
        for (std::size_t i = 0; i < l; ++i)
            for (std::size_t j = 0; j < l; ++j)
                matrix[i * l + j] = distances[i * n + landmarkList[j]];
        return S_OK;
    });
}

} // namespace Charting
