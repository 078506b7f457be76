// Stretch optimisation of chart layouts: vertices are visited in order of decreasing stretch and
// each moves to the best of several trial positions found along random directions with
// bisection. Also the untangling of flipped faces, the layout of one-face charts, the signal
// whitening and the rotation to the smallest bounding box.
#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/integratedMetricTensor.h"
#include "algorithms/atlas/ringStretch.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/parallelFor.h"
#include "platform/crtRand.h"

namespace Charting {

namespace {
constexpr float kPiF = 3.1415927f;
constexpr float kInfinite = FLT_MAX / 2.0f;

// The unit direction of a search step for one draw of the sequence (0 .. 32767).
Float2 SearchDirection(int draw)
{
    const float theta = static_cast<float>(draw) * 2.0f * kPiF * 3.0518509e-05f;
    return {std::cos(theta), std::sin(theta)};
}

// Every vertex search draws its directions from the sequence seeded with 2, so they are the same
// for every search: the first ones are worked out once.
constexpr std::size_t kTabledDirections = 16;
const std::array<Float2, kTabledDirections>& TabledSearchDirections()
{
    static const std::array<Float2, kTabledDirections> table = [] {
        std::array<Float2, kTabledDirections> t;
        platform::CrtSequence draws(2);
        for (Float2& d : t)
            d = SearchDirection(draws.next());
        return t;
    }();
    return table;
}

thread_local DeferredSequence t_deferredSequence;
thread_local const LayoutAbandonFlags* t_abandonFlags = nullptr;
} // namespace

LayoutAbandonScope::LayoutAbandonScope(const LayoutAbandonFlags* flags) : previous(t_abandonFlags)
{
    t_abandonFlags = flags;
}

LayoutAbandonScope::~LayoutAbandonScope()
{
    t_abandonFlags = previous;
}

bool LayoutAbandoned()
{
    const LayoutAbandonFlags* f = t_abandonFlags;
    return f && ((f->first && f->first->load(std::memory_order_relaxed)) ||
                 (f->second && f->second->load(std::memory_order_relaxed)));
}

// The searches draw from a sequence of their own rather than the thread's generator, so that
// charts can be laid out on any thread. The thread that asked for the layout is left where its
// generator would be had the searches used it: seeded with 2 and advanced by the last search's
// directions (nothing when no search ran). While deferred, the directions are only noted.
void LeaveThreadSequenceAfterSearch(std::uint64_t directions)
{
    if (directions == 0)
        return;
    if (t_deferredSequence.active) {
        t_deferredSequence.directions = directions;
        return;
    }
    platform::crtSrand(2);
    for (std::uint64_t i = 0; i < directions; ++i)
        platform::crtRand();
}

DeferredSequence DeferThreadSequence()
{
    const DeferredSequence previous = t_deferredSequence;
    t_deferredSequence = DeferredSequence{true, 0};
    return previous;
}

std::uint64_t EndDeferredSequence(const DeferredSequence& previous)
{
    const std::uint64_t directions = t_deferredSequence.directions;
    t_deferredSequence = previous;
    return directions;
}

struct VertexSearchState {
    std::uint32_t vertex = 0;
    Float2 centre, a, b;
    float stretchA = 0.0f, stretchB = 0.0f;
    std::vector<RingFace> ring;     // the vertex's faces, in adjacentFaces order
    std::vector<RingLanes> lanes;   // the same faces in groups of eight
    std::vector<float> faceValues;  // face stretch at the position a move commits
    float radius = 0.0f;
    // the position a move commits and its stretch
    Float2 result;
    float resultStretch = 0.0f;
};

// A vertex's move worked out ahead of its turn, from the layout as it was after `at` commits.
struct MoveAhead {
    // kPending until a helper or the turn takes it; kReady once a helper has written it
    enum : int { kPending, kWorking, kReady, kTaken };
    std::atomic<int> state{kPending};
    std::uint32_t vertex = 0;
    std::uint64_t at = 0;
    bool searched = false, moved = false;
    Float2 position;
    float stretch = 0.0f;
    std::vector<float> faceValues;
};

// The moves of a large chart's queue worked out ahead by helpers while the turns go on (see
// OptimizeQueuedVertices). The helpers read copies of the positions and vertex stretch that each
// commit updates; what they read is checked against the commits in the move's turn.
struct MovesAhead {
    // the copies, and the commits they hold
    std::unique_ptr<std::atomic<std::uint64_t>[]> uv;
    std::unique_ptr<std::atomic<float>[]> stretch;
    std::atomic<std::uint64_t> published{0};
    // the turns' own records
    std::uint64_t commits = 0;
    std::uint64_t boundaryMovedAt = 0;    // the last commit that moved a boundary vertex
    std::vector<std::uint64_t> touchedAt; // the last commit that changed what a search reads
    std::vector<std::uint64_t> movedAt;   // the last commit that moved the vertex
    std::vector<std::int32_t> slotOf;     // the vertex's move in `moves`, or -1
    std::vector<std::int32_t> freeSlots, spent;
    std::uint64_t turnsSinceSet = 0;
    std::vector<std::size_t> frontier;
    // the set the helpers work on: written only while none runs
    std::unique_ptr<MoveAhead[]> moves;
    std::size_t slotCount = 0;
    std::vector<std::int32_t> set;
    std::atomic<std::size_t> next{0};
    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
    std::vector<VertexSearchState> states;
    std::unique_ptr<oneapi::tbb::task_group> helpers;

    Float2 Uv(std::uint32_t v) const
    {
        const std::uint64_t bits = uv[v].load(std::memory_order_relaxed);
        Float2 p;
        std::memcpy(&p, &bits, sizeof p);
        return p;
    }
    void SetUv(std::uint32_t v, Float2 p)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &p, sizeof bits);
        uv[v].store(bits, std::memory_order_relaxed);
    }
    // Waits for the helpers, telling them to stop; nothing runs afterwards.
    void Finish()
    {
        if (!helpers)
            return;
        stop.store(true, std::memory_order_relaxed);
        helpers->wait();
        stop.store(false, std::memory_order_relaxed);
    }
    ~MovesAhead() { Finish(); }
};

// A vertex's move worked out in a round (see OptimizeQueuedVerticesInRounds).
struct RoundMove {
    bool searched = false, moved = false;
    Float2 position;
    float stretch = 0.0f;
    std::vector<float> faceValues;
};

// The working data of a large chart's layout in rounds, kept from one pass to the next.
struct MoveRounds {
    // the last round that took the vertex or one that shares a face with it, and the first move
    // of that round that did (which recomputes the vertex's stretch after the round's moves)
    std::vector<std::uint32_t> takenIn, firstTakenBy;
    // the last round that moved the vertex
    std::vector<std::uint32_t> movedIn;
    std::uint32_t round = 0;
    std::vector<std::uint32_t> chosen, setAside;
    std::vector<RoundMove> moves;
    qelta::algorithms::PerSlot<VertexSearchState> states;
};

struct StretchOptimizationContext {
    bool useMaxStretch = false, useSignal = false, clampToBox = false;
    bool moveBoundary = false, moveInterior = false;
    float scale = 1.0f;
    std::uint64_t passCount = 0, directionCount = 0;
    float minVertexStretch = 0.0f, averageEdgeLength = 0.0f, tolerance = 1e-4f;
    // The vertices by key, the largest first; keys[v] is vertex v's key inside the heap and out.
    // The heap keeps the keys beside the vertex numbers, so that its sifting reads one array.
    CIndexedHeap<float> heap;
    std::vector<float> keys;
    std::vector<float> vertexStretch;
    std::vector<float> faceStretch;
    Float2 boxMin, boxMax;
    float maxFaceStretch = 0.0f;
    float infiniteThreshold = kInfinite;
    std::uint64_t infiniteCount = 0;
    float flippedArea = 0.0f;
    // boundary edges of the chart, gathered once for the boundary searches
    std::vector<std::uint32_t> boundaryEdges;
    std::vector<std::uint32_t> boundaryVertices;
    bool boundaryListed = false;
    // reused by every vertex move of the stage
    VertexSearchState search;
    const RingMeasures* ringMeasures = &ChosenRingMeasures();
    // directions of the last vertex search (0: none yet)
    std::uint64_t lastSearchDirections = 0;
    MovesAhead ahead;
    MoveRounds rounds;
    // an untangling moves its queue one vertex after another, never in rounds: whether a fold
    // comes undone depends on the order of its vertices' moves
    bool untangling = false;

    void Release()
    {
        ahead.Finish();
        rounds = MoveRounds{};
        heap.clear();
        std::vector<float>().swap(keys);
        std::vector<float>().swap(vertexStretch);
        std::vector<float>().swap(faceStretch);
    }
};

float AggregateStretchValues(bool useMax, const float* values, std::size_t n)
{
    float r = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (useMax) {
            r = std::max(r, values[i]);
        } else {
            r += values[i];
            if (r >= FLT_MAX || values[i] == FLT_MAX)
                return FLT_MAX;
        }
    }
    return r;
}

float PointSegmentDistanceSquared(Float2 p, Float2 a, Float2 b)
{
    const Float2 d = b - a;
    const float len2 = LengthSquared(d);
    if (std::fabs(len2) <= 1e-6f)
        return LengthSquared(p - a);
    float t = Dot(p - a, d) / len2;
    t = std::min(1.0f, std::max(0.0f, t));
    return LengthSquared(p - (a + d * t));
}

void ClampToBox(Float2 p, Float2 minCorner, Float2 maxCorner, Float2* out)
{
    out->x = std::max(std::min(p.x, maxCorner.x), minCorner.x);
    out->y = std::max(std::min(p.y, maxCorner.y), minCorner.y);
}

float CChartMesh::VertexStretchFromFaces(bool useMax, std::uint32_t vertex,
                                         const float* faceValues) const
{
    float r = 0.0f;
    for (std::uint32_t f : vertices[vertex].adjacentFaces) {
        if (useMax) {
            r = std::max(r, faceValues[f]);
        } else {
            r += faceValues[f];
            if (r >= FLT_MAX || faceValues[f] == FLT_MAX)
                return FLT_MAX;
        }
    }
    return r;
}

void CChartMesh::RotateToSmallestBox(std::uint32_t angleSteps, Float2* minCorner,
                                     Float2* maxCorner)
{
    auto boxOf = [&](bool boundaryOnly, float c, float s, Float2 centre, Float2* lo, Float2* hi) {
        lo->x = lo->y = FLT_MAX;
        hi->x = hi->y = -FLT_MAX;
        for (const ChartVertex& v : vertices) {
            if (boundaryOnly && !v.isBoundary)
                continue;
            const Float2 d = v.uv - centre;
            const Float2 r{d.x * c - d.y * s + centre.x, d.x * s + d.y * c + centre.y};
            lo->x = std::min(lo->x, r.x);
            lo->y = std::min(lo->y, r.y);
            hi->x = std::max(hi->x, r.x);
            hi->y = std::max(hi->y, r.y);
        }
    };
    Float2 lo, hi;
    boxOf(false, 1.0f, 0.0f, Float2{}, &lo, &hi);
    if (vertices.empty()) {
        *minCorner = *maxCorner = Float2{};
        return;
    }
    bool anyBoundary = false;
    for (const ChartVertex& v : vertices)
        anyBoundary = anyBoundary || v.isBoundary;
    const Float2 centre{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f};
    float best = LengthSquared(hi - lo);
    float bestAngle = 0.0f;
    Float2 bestLo = lo, bestHi = hi;
    for (std::uint32_t k = 1; k < angleSteps; ++k) {
        const float theta = static_cast<float>(k) * kPiF / (2.0f * static_cast<float>(angleSteps));
        Float2 l, h;
        boxOf(anyBoundary, std::cos(theta), std::sin(theta), centre, &l, &h);
        const float d = LengthSquared(h - l);
        if (d < best) {
            best = d;
            bestAngle = theta;
            bestLo = l;
            bestHi = h;
        }
    }
    if (bestAngle > 1e-6f) {
        const float c = std::cos(bestAngle), s = std::sin(bestAngle);
        for (ChartVertex& v : vertices) {
            const Float2 d = v.uv - centre;
            v.uv = {d.x * c - d.y * s + centre.x, d.x * s + d.y * c + centre.y};
        }
    }
    *minCorner = bestLo;
    *maxCorner = bestHi;
}

namespace {

// The signal stretch of the ring's faces for EvaluateVertexStretchAt, out of line so that the
// geometric stages, which call it for every trial position, pass straight to their ring measure.
__attribute__((noinline)) float RingSignalStretchAt(const CChartMesh& chart,
                                                    const VertexSearchState& state,
                                                    Float2 position, float* faceBuffer)
{
    const float criterion = chart.inputMesh->stretchCriterion;
    bool invalid = false;
    float result = 0.0f;
    for (std::size_t i = 0; i < state.ring.size(); ++i) {
        const RingFace& rf = state.ring[i];
        Float2 uv[3];
        RingFaceLayoutAt(rf, position, uv);
        float a2, metric[3], pulled[3];
        const float value = chart.FaceSignalStretch(rf.face, uv, &a2, metric, pulled);
        if (std::fabs(rf.corners.area) > 1e-12f &&
            (a2 < 0.0f || metric[0] == FLT_MAX || metric[1] == FLT_MAX || metric[2] == FLT_MAX ||
             metric[0] + metric[2] > 2.0f * criterion))
            invalid = true;
        if (faceBuffer)
            faceBuffer[i] = value;
        if (result != FLT_MAX) {
            result += value;
            if (result >= FLT_MAX || value == FLT_MAX)
                result = FLT_MAX;
        }
    }
    return invalid ? FLT_MAX : result;
}

} // namespace

float CChartMesh::EvaluateVertexStretchAt(const StretchOptimizationContext& ctx,
                                          const VertexSearchState& state, Float2 position,
                                          float* faceBuffer) const
{
    if (ctx.useMaxStretch)
        return ctx.ringMeasures->max(state.ring.data(), state.lanes.data(), state.ring.size(),
                                     position, faceBuffer, ctx.scale);
    if (!ctx.useSignal)
        return ctx.ringMeasures->l2(state.ring.data(), state.lanes.data(), state.ring.size(),
                                    position, faceBuffer);
    return RingSignalStretchAt(*this, state, position, faceBuffer);
}

void CChartMesh::PlaceVertex(StretchOptimizationContext& ctx, std::uint32_t vertex, Float2 position,
                             float stretch, const float* faceBuffer)
{
    ChartVertex& v = vertices[vertex];
    ctx.vertexStretch[vertex] = stretch;
    v.uv = position;
    for (std::size_t i = 0; i < v.adjacentFaces.size(); ++i)
        ctx.faceStretch[v.adjacentFaces[i]] = faceBuffer[i];
}

void CChartMesh::CommitVertexMove(StretchOptimizationContext& ctx, std::uint32_t vertex,
                                  Float2 position, float stretch, const float* faceBuffer)
{
    PlaceVertex(ctx, vertex, position, stretch, faceBuffer);
    for (std::uint32_t w : vertices[vertex].adjacentVertices)
        ctx.vertexStretch[w] = VertexStretchFromFaces(ctx.useMaxStretch, w, ctx.faceStretch.data());
}

void CChartMesh::RequeueAroundMove(StretchOptimizationContext& ctx, std::uint32_t vertex) const
{
    ctx.keys[vertex] = ctx.vertexStretch[vertex];
    for (std::uint32_t w : vertices[vertex].adjacentVertices) {
        ctx.keys[w] = ctx.vertexStretch[w];
        if (ctx.heap.contains(w))
            ctx.heap.updateKey(w, ctx.keys[w]);
    }
}

HRESULT CChartMesh::PrepareOptimization(bool useMaxStretch, bool useSignal, bool clampToBox,
                                        bool moveBoundary, bool moveInterior,
                                        float minVertexStretch, std::uint64_t passCount,
                                        std::uint64_t directionCount, bool compute,
                                        StretchOptimizationContext& ctx, bool* ready)
{
    *ready = false;
    if (clampToBox)
        RotateToSmallestBox(4, &ctx.boxMin, &ctx.boxMax);
    if (ctx.keys.empty() && !vertices.empty()) {
        bool allocated = true;
        try {
            ctx.faceStretch.assign(faces.size(), 0.0f);
            ctx.vertexStretch.assign(vertices.size(), 0.0f);
            ctx.keys.assign(vertices.size(), 0.0f);
        } catch (...) {
            allocated = false;
        }
        if (!allocated || !ctx.heap.reset(vertices.size())) {
            ctx.Release();
            return E_OUTOFMEMORY;
        }
    }
    float scale = 1.0f;
    if (useMaxStretch) {
        if (std::fabs(surfaceArea) <= 1e-6f)
            return S_OK;
        const float r = ComputeParamArea() / surfaceArea;
        scale = r < 0.0f ? 0.0f : std::sqrt(r);
    }
    ctx.scale = scale;
    if (ctx.averageEdgeLength == 0.0f)
        ctx.averageEdgeLength = AverageEdgeLength2D();
    ctx.moveBoundary = moveBoundary;
    ctx.moveInterior = moveInterior;
    ctx.passCount = passCount;
    ctx.directionCount = directionCount;
    ctx.minVertexStretch = minVertexStretch;
    ctx.tolerance = 1e-4f;
    ctx.useMaxStretch = useMaxStretch;
    ctx.useSignal = useSignal;
    ctx.clampToBox = clampToBox;
    ctx.infiniteThreshold = kInfinite;
    if (compute) {
        for (const ChartFace& face : faces) {
            const Float2 uv[3] = {vertices[face.vertexIds[0]].uv, vertices[face.vertexIds[1]].uv,
                                  vertices[face.vertexIds[2]].uv};
            const float s = FaceStretch(useMaxStretch, useSignal, face.id, uv, nullptr, scale);
            ctx.faceStretch[face.id] = s;
            if (useMaxStretch)
                ctx.maxFaceStretch = std::max(ctx.maxFaceStretch, s);
        }
        ctx.infiniteCount = 0;
        for (std::uint32_t v = 0; v < VertexCount(); ++v) {
            ctx.vertexStretch[v] = VertexStretchFromFaces(useMaxStretch, v, ctx.faceStretch.data());
            if (useMaxStretch && ctx.vertexStretch[v] >= kInfinite)
                ++ctx.infiniteCount;
        }
    }
    *ready = true;
    return S_OK;
}

HRESULT CChartMesh::RunOptimizationPasses(StretchOptimizationContext& ctx)
{
    if (ctx.maxFaceStretch == 0.0f)
        ctx.maxFaceStretch = FLT_MAX;
    ctx.keys = ctx.vertexStretch;
    return RunPassesKeepKeys(ctx);
}

HRESULT CChartMesh::RunPassesKeepKeys(StretchOptimizationContext& ctx)
{
    for (std::uint64_t pass = 0; pass < ctx.passCount; ++pass) {
        for (std::uint32_t v = 0; v < VertexCount(); ++v)
            if (!ctx.heap.insert(v, ctx.keys[v]))
                return E_OUTOFMEMORY;
        const HRESULT hr = OptimizeQueuedVertices(ctx);
        if (FAILED(hr))
            return hr;
        if (!ctx.useMaxStretch) {
            float m = 0.0f;
            for (float s : ctx.faceStretch)
                m = std::max(m, s);
            if (ctx.maxFaceStretch - m >= 0.01f)
                ctx.maxFaceStretch = m;
            else
                break;
        }
    }
    return S_OK;
}

namespace {

// The layout as a vertex search reads it: the positions and vertex stretch of the chart, or the
// copies that moves worked out ahead read while the chart's own change (see MovesAhead).
struct ChartLayout {
    const CChartMesh& chart;
    const StretchOptimizationContext& ctx;
    Float2 uv(std::uint32_t v) const { return chart.vertices[v].uv; }
    float stretch(std::uint32_t v) const { return ctx.vertexStretch[v]; }
};

struct SharedLayout {
    const MovesAhead& ahead;
    Float2 uv(std::uint32_t v) const { return ahead.Uv(v); }
    float stretch(std::uint32_t v) const { return ahead.stretch[v].load(std::memory_order_relaxed); }
};

template <class Layout>
float RingSignedAreaIn(const CChartMesh& c, const Layout& at, std::uint32_t vertex, Float2 position)
{
    float sum = 0.0f;
    for (std::uint32_t f : c.vertices[vertex].adjacentFaces) {
        Float2 uv[3];
        for (int k = 0; k < 3; ++k)
            uv[k] = c.faces[f].vertexIds[k] == vertex ? position : at.uv(c.faces[f].vertexIds[k]);
        sum += SignedArea2D(uv[0], uv[1], uv[2]);
    }
    return sum;
}

template <class Layout>
void PrepareBoundarySearch(const CChartMesh& c, const StretchOptimizationContext& ctx,
                           const Layout& at, VertexSearchState& state)
{
    const std::uint32_t v = state.vertex;
    const ChartVertex& vx = c.vertices[v];
    state.centre = state.b = state.a;
    state.stretchB = state.stretchA;
    float r2 = FLT_MAX;
    for (std::uint32_t w : vx.adjacentVertices)
        r2 = std::min(r2, LengthSquared(at.uv(w) - state.a));
    for (std::uint32_t e : ctx.boundaryEdges) {
        const ChartEdge& edge = c.edges[e];
        if (edge.vertexIds[0] == v || edge.vertexIds[1] == v)
            continue;
        r2 = std::min(r2, PointSegmentDistanceSquared(state.a, at.uv(edge.vertexIds[0]),
                                                      at.uv(edge.vertexIds[1])));
    }
    // the vertex's own boundary edges must not reach the rest of the boundary either
    for (std::uint32_t e : vx.adjacentEdges) {
        const ChartEdge& edge = c.edges[e];
        if (!edge.isBoundary)
            continue;
        const Float2 e0 = at.uv(edge.vertexIds[0]), e1 = at.uv(edge.vertexIds[1]);
        for (std::uint32_t w : ctx.boundaryVertices) {
            if (w == edge.vertexIds[0] || w == edge.vertexIds[1])
                continue;
            r2 = std::min(r2, PointSegmentDistanceSquared(at.uv(w), e0, e1));
        }
    }
    state.radius = 0.8f * std::sqrt(r2);
}

template <class Layout>
void PrepareInteriorSearch(const CChartMesh& c, const StretchOptimizationContext& ctx,
                           const Layout& at, VertexSearchState& state)
{
    const ChartVertex& vx = c.vertices[state.vertex];
    Float2 centre{0.0f, 0.0f};
    for (std::uint32_t w : vx.adjacentVertices)
        centre = centre + at.uv(w);
    if (!vx.adjacentVertices.empty())
        centre = centre * (1.0f / static_cast<float>(vx.adjacentVertices.size()));
    state.centre = centre;
    state.b = centre;
    state.stretchB = c.EvaluateVertexStretchAt(ctx, state, centre, nullptr);
    const float keep = 1.0f - 0.8f;
    float r2 = FLT_MAX;
    for (std::uint32_t w : vx.adjacentVertices) {
        const Float2 uw = at.uv(w);
        const Float2 p = uw * 0.8f + centre * keep;
        const float s = c.EvaluateVertexStretchAt(ctx, state, p, nullptr);
        if (s < state.stretchB) {
            state.b = p;
            state.stretchB = s;
        }
        r2 = std::min(r2, LengthSquared(uw - centre));
    }
    state.radius = 0.8f * std::sqrt(r2);
}

template <class Layout>
bool SearchPosition(const CChartMesh& c, const StretchOptimizationContext& ctx, const Layout& at,
                    VertexSearchState& st)
{
    const std::uint32_t v = st.vertex;
    const bool boundary = c.vertices[v].isBoundary;
    const Float2 b0 = st.b;
    const float s0 = st.stretchB;
    const float sOrig = at.stretch(v);
    auto tie = [&] {
        return st.stretchA == st.stretchB && boundary && ctx.useSignal &&
               std::fabs(st.stretchB) <= 1e-6f;
    };
    auto area = [&](Float2 p) { return RingSignedAreaIn(c, at, v, p); };
    // only the position to commit needs its face values; the trials keep their sums
    auto eval = [&](Float2 p) { return c.EvaluateVertexStretchAt(ctx, st, p, nullptr); };
    const float tol = ctx.averageEdgeLength * ctx.tolerance;
    const float tol2 = tol * tol;
    const std::array<Float2, kTabledDirections>& tabled = TabledSearchDirections();
    platform::CrtSequence draws(2);
    for (std::uint64_t dir = 0; dir < ctx.directionCount; ++dir) {
        const int draw = draws.next();
        const Float2 direction = dir < kTabledDirections ? tabled[dir] : SearchDirection(draw);
        st.b = st.centre + direction * st.radius;
        if (boundary && ctx.clampToBox)
            ClampToBox(st.b, ctx.boxMin, ctx.boxMax, &st.b);
        st.stretchB = eval(st.b);
        float d2 = LengthSquared(st.a - st.b);
        while (d2 > tol2) {
            const Float2 m = (st.a + st.b) * 0.5f;
            const float sm = eval(m);
            bool replaceA;
            if (tie())
                replaceA = area(st.a) >= area(st.b);
            else
                replaceA = st.stretchA >= st.stretchB;
            if (replaceA) {
                st.a = m;
                st.stretchA = sm;
            } else {
                st.b = m;
                st.stretchB = sm;
            }
            const float prev = d2;
            d2 = LengthSquared(st.a - st.b);
            if (std::fabs(prev - d2) <= 1e-12f || d2 > prev)
                break;
        }
        const bool bBetter = tie() ? area(st.a) > area(st.b) : st.stretchA > st.stretchB;
        if (bBetter) {
            st.a = st.b;
            st.stretchA = st.stretchB;
        }
    }
    Float2 result;
    float resultStretch;
    if (tie()) {
        result = st.a;
        resultStretch = st.stretchA;
        if (!(area(at.uv(v)) > area(result)))
            return false;
    } else {
        if (st.stretchA < s0) {
            result = st.a;
            resultStretch = st.stretchA;
        } else {
            result = b0;
            resultStretch = s0;
        }
        if (resultStretch == FLT_MAX || !(resultStretch < sOrig))
            return false;
    }
    st.result = result;
    st.resultStretch = c.EvaluateVertexStretchAt(ctx, st, result, st.faceValues.data());
    return true;
}

template <class Layout>
bool WorkOutMove(const CChartMesh& c, const StretchOptimizationContext& ctx, const Layout& at,
                 VertexSearchState& state, std::uint32_t vertex, bool* searched)
{
    *searched = false;
    const std::vector<std::uint32_t>& fl = c.vertices[vertex].adjacentFaces;
    state.ring.resize(fl.size());
    state.lanes.resize((fl.size() + kRingGroup - 1) / kRingGroup);
    state.faceValues.resize(fl.size());
    for (std::size_t i = 0; i < fl.size(); ++i) {
        const ChartFace& face = c.faces[fl[i]];
        RingFace& rf = state.ring[i];
        rf.face = face.id;
        rf.corners = c.FaceCornersOf(face.id);
        rf.moving = 0;
        for (int k = 0; k < 3; ++k) {
            rf.uv[k] = at.uv(face.vertexIds[k]);
            if (face.vertexIds[k] == vertex)
                rf.moving |= 1u << k;
        }
    }
    FillRingLanes(state.ring, state.lanes);
    state.vertex = vertex;
    state.a = at.uv(vertex);
    state.stretchA = at.stretch(vertex);
    if (c.vertices[vertex].isBoundary)
        PrepareBoundarySearch(c, ctx, at, state);
    else
        PrepareInteriorSearch(c, ctx, at, state);
    if (!(std::fabs(state.radius) > 1e-6f))
        return false;
    *searched = true;
    return SearchPosition(c, ctx, at, state);
}

} // namespace

namespace {

// Charts of at least this many vertices work their queue's moves out ahead, side by side.
std::uint32_t g_aheadFrom = 4096;

// Charts of at least this many vertices move their vertices in rounds (see
// OptimizeQueuedVerticesInRounds), each round of at most kRoundMoves vertices.
std::uint32_t g_roundsFrom = 131072;
constexpr std::size_t kRoundMoves = 1024;

// The moves worked out ahead at a time (those of the vertices next in the queue) and kept. A new
// set starts when the helpers are done with the last and a turn finds its move not ready, or
// after a number of turns.
constexpr std::size_t kAheadMoves = 256, kKeptMoves = 4 * kAheadMoves;
constexpr std::uint64_t kTurnsAfterMiss = 1, kTurnsPerSet = 16;

bool StillValid(const CChartMesh& chart, const MovesAhead& ahead, const MoveAhead& m)
{
    // what a vertex's search reads: its stretch, its position and those of its neighbours and of
    // its faces' corners, and on the boundary the positions of every boundary vertex
    const ChartVertex& vx = chart.vertices[m.vertex];
    if (ahead.touchedAt[m.vertex] > m.at)
        return false;
    if (vx.isBoundary && ahead.boundaryMovedAt > m.at)
        return false;
    for (std::uint32_t w : vx.adjacentVertices)
        if (ahead.movedAt[w] > m.at)
            return false;
    return true;
}

} // namespace

void SetLayoutAheadFrom(std::uint32_t vertexCount)
{
    g_aheadFrom = vertexCount;
}

std::uint32_t LayoutAheadFrom()
{
    return g_aheadFrom;
}

void SetLayoutInRoundsFrom(std::uint32_t vertexCount)
{
    g_roundsFrom = vertexCount;
}

std::uint32_t LayoutInRoundsFrom()
{
    return g_roundsFrom;
}

HRESULT CChartMesh::OptimizeQueuedVerticesInRounds(StretchOptimizationContext& ctx)
{
    // The queue is taken in rounds: a round takes the vertices from the top of the queue, the
    // largest stretch first, that share no face with one taken before it and, on the boundary,
    // the first boundary vertex only (a boundary search reads the whole boundary); the others
    // wait for the next round. So no move of a round reads what another one changes: the moves
    // are worked out side by side from the layout as the round found it, which gives the layout
    // of the round's order one move after another, and the queue takes the new keys in that
    // order. The rounds follow from the queue alone, whatever the thread count.
    MoveRounds& r = ctx.rounds;
    const int threads = qelta::algorithms::arenaThreads();
    HRESULT hr = GuardAllocation([&] {
        if (ctx.moveBoundary)
            ListChartBoundary(ctx);
        if (r.takenIn.size() != VertexCount()) {
            r.takenIn.assign(VertexCount(), 0);
            r.firstTakenBy.assign(VertexCount(), 0);
            r.movedIn.assign(VertexCount(), 0);
            r.round = 0;
        }
        if (r.states.size() < threads)
            r.states.resize(threads);
        if (r.moves.size() < kRoundMoves)
            r.moves.resize(kRoundMoves);
        r.chosen.reserve(kRoundMoves);
        return S_OK;
    });
    while (SUCCEEDED(hr) && !ctx.heap.empty()) {
        if (LayoutAbandoned()) {
            hr = E_ABORT;
            break;
        }
        if (++r.round == 0) {
            std::fill(r.takenIn.begin(), r.takenIn.end(), 0u);
            std::fill(r.movedIn.begin(), r.movedIn.end(), 0u);
            r.round = 1;
        }
        r.chosen.clear();
        r.setAside.clear();
        bool boundaryTaken = false;
        hr = GuardAllocation([&] {
            while (!ctx.heap.empty() && r.chosen.size() < kRoundMoves) {
                const std::uint32_t v = ctx.heap.pop().id;
                if (ctx.keys[v] < ctx.minVertexStretch) {
                    // every vertex left in the queue is below the limit too: when nothing of this
                    // round can raise one, none of them moves; else they wait for the next round
                    if (r.chosen.empty() && r.setAside.empty())
                        ctx.heap.removeAll();
                    else
                        r.setAside.push_back(v);
                    break;
                }
                const bool boundary = vertices[v].isBoundary;
                if ((boundary && !ctx.moveBoundary) || (!boundary && !ctx.moveInterior))
                    continue;
                if (boundary && boundaryTaken) {
                    r.setAside.push_back(v);
                    break;
                }
                if (r.takenIn[v] == r.round) {
                    r.setAside.push_back(v);
                    continue;
                }
                const std::uint32_t index = static_cast<std::uint32_t>(r.chosen.size());
                r.chosen.push_back(v);
                boundaryTaken = boundaryTaken || boundary;
                auto take = [&](std::uint32_t w) {
                    if (r.takenIn[w] != r.round) {
                        r.takenIn[w] = r.round;
                        r.firstTakenBy[w] = index;
                    }
                };
                take(v);
                for (std::uint32_t w : vertices[v].adjacentVertices)
                    take(w);
                for (std::uint32_t f : vertices[v].adjacentFaces)
                    for (std::uint32_t corner : faces[f].vertexIds)
                        take(corner);
            }
            return S_OK;
        });
        if (FAILED(hr))
            break;
        const long long count = static_cast<long long>(r.chosen.size());
        auto work = [&](int slot, long long i) {
            auto state = r.states.hold(slot);
            RoundMove& m = r.moves[std::size_t(i)];
            m.moved = WorkOutVertexMove(ctx, *state, r.chosen[std::size_t(i)], &m.searched);
            if (m.moved) {
                m.position = state->result;
                m.stretch = state->resultStretch;
                m.faceValues.assign(state->faceValues.begin(), state->faceValues.end());
            }
        };
        hr = GuardAllocation([&] {
            qelta::algorithms::parallelForIsolated(threads, 0, count, work, 8);
            return S_OK;
        });
        if (FAILED(hr))
            break;
        // The commits: the moves' positions and face stretch (no two moves share a face), then
        // the stretch of the vertices around them, each by the first move that took it, all side
        // by side; then the keys, in the order the moves were taken.
        qelta::algorithms::parallelForIsolated(threads, 0, count, [&](int, long long i) {
            const RoundMove& m = r.moves[std::size_t(i)];
            if (!m.moved)
                return;
            const std::uint32_t v = r.chosen[std::size_t(i)];
            r.movedIn[v] = r.round;
            PlaceVertex(ctx, v, m.position, m.stretch, m.faceValues.data());
        }, 64);
        qelta::algorithms::parallelForIsolated(threads, 0, count, [&](int, long long i) {
            const std::uint32_t v = r.chosen[std::size_t(i)];
            for (std::uint32_t w : vertices[v].adjacentVertices) {
                if (r.firstTakenBy[w] != std::uint32_t(i))
                    continue;
                bool moved = false;
                for (std::uint32_t u : vertices[w].adjacentVertices)
                    moved = moved || r.movedIn[u] == r.round;
                if (moved)
                    ctx.vertexStretch[w] = VertexStretchFromFaces(ctx.useMaxStretch, w, ctx.faceStretch.data());
            }
        }, 64);
        for (std::size_t i = 0; i < r.chosen.size(); ++i) {
            const RoundMove& m = r.moves[i];
            if (m.searched)
                ctx.lastSearchDirections = ctx.directionCount;
            if (!m.moved)
                continue;
            RequeueAroundMove(ctx, r.chosen[i]);
        }
        for (std::uint32_t w : r.setAside)
            if (!ctx.heap.insert(w, ctx.keys[w])) {
                hr = E_OUTOFMEMORY;
                break;
            }
    }
    if (FAILED(hr))
        ctx.heap.removeAll();
    return hr;
}

void CChartMesh::ListChartBoundary(StretchOptimizationContext& ctx) const
{
    if (ctx.boundaryListed)
        return;
    for (const ChartEdge& e : edges)
        if (e.isBoundary)
            ctx.boundaryEdges.push_back(e.id);
    for (const ChartVertex& w : vertices)
        if (w.isBoundary)
            ctx.boundaryVertices.push_back(w.id);
    ctx.boundaryListed = true;
}

HRESULT CChartMesh::WorkOutMovesAhead(StretchOptimizationContext& ctx)
{
    // Only while no helper runs: the set, its moves and the free slots are the turns' again.
    MovesAhead& ahead = ctx.ahead;
    if (ahead.running.load(std::memory_order_acquire) != 0)
        return S_OK;
    ahead.turnsSinceSet = 0;
    for (std::int32_t slot : ahead.spent)
        ahead.freeSlots.push_back(slot);
    ahead.spent.clear();
    ahead.set.clear();
    // moves kept for vertices that sank in the queue meanwhile go when too many are kept
    if (ahead.freeSlots.size() < kAheadMoves) {
        ahead.freeSlots.clear();
        for (std::size_t slot = 0; slot < ahead.slotCount; ++slot) {
            const std::uint32_t w = ahead.moves[slot].vertex;
            if (ahead.slotOf[w] == static_cast<std::int32_t>(slot))
                ahead.slotOf[w] = -1;
            ahead.freeSlots.push_back(static_cast<std::int32_t>(slot));
        }
    }
    // the vertices next in the queue that would move, as their keys are now, and whose move is
    // not worked out from the layout as it is
    ctx.heap.visitBest(kAheadMoves, ahead.frontier, [&](std::uint32_t w) {
        if (ahead.freeSlots.empty())
            return;
        const bool boundary = vertices[w].isBoundary;
        if (ctx.keys[w] < ctx.minVertexStretch || (boundary && !ctx.moveBoundary) ||
            (!boundary && !ctx.moveInterior))
            return;
        std::int32_t slot = ahead.slotOf[w];
        if (slot >= 0) {
            MoveAhead& m = ahead.moves[std::size_t(slot)];
            if (m.state.load(std::memory_order_relaxed) == MoveAhead::kReady &&
                StillValid(*this, ahead, m))
                return;
            ahead.freeSlots.push_back(slot);
        }
        slot = ahead.freeSlots.back();
        ahead.freeSlots.pop_back();
        ahead.slotOf[w] = slot;
        MoveAhead& m = ahead.moves[std::size_t(slot)];
        m.vertex = w;
        m.state.store(MoveAhead::kPending, std::memory_order_relaxed);
        ahead.set.push_back(slot);
    });
    const int helpers = std::min<int>(static_cast<int>(ahead.states.size()),
                                      static_cast<int>((ahead.set.size() + 3) / 4));
    if (helpers == 0)
        return S_OK;
    ahead.next.store(0, std::memory_order_relaxed);
    ahead.running.store(helpers, std::memory_order_relaxed);
    const StretchOptimizationContext& reading = ctx;
    for (int k = 0; k < helpers; ++k) {
        ahead.helpers->run([this, &reading, &ahead, k] {
            VertexSearchState& state = ahead.states[std::size_t(k)];
            const SharedLayout layout{ahead};
            try {
                for (;;) {
                    if (ahead.stop.load(std::memory_order_relaxed))
                        break;
                    const std::size_t i = ahead.next.fetch_add(1, std::memory_order_relaxed);
                    if (i >= ahead.set.size())
                        break;
                    MoveAhead& m = ahead.moves[std::size_t(ahead.set[i])];
                    int pending = MoveAhead::kPending;
                    if (!m.state.compare_exchange_strong(pending, MoveAhead::kWorking,
                                                         std::memory_order_relaxed))
                        continue;
                    m.at = ahead.published.load(std::memory_order_acquire);
                    m.moved = WorkOutMove(*this, reading, layout, state, m.vertex, &m.searched);
                    if (m.moved) {
                        m.position = state.result;
                        m.stretch = state.resultStretch;
                        m.faceValues.assign(state.faceValues.begin(), state.faceValues.end());
                    }
                    m.state.store(MoveAhead::kReady, std::memory_order_release);
                }
            } catch (...) {
                // a helper short of memory only leaves moves to their turns
            }
            ahead.running.fetch_sub(1, std::memory_order_release);
        });
    }
    return S_OK;
}

HRESULT CChartMesh::OptimizeQueuedVertices(StretchOptimizationContext& ctx)
{
    // On a large chart helpers work the moves out ahead, side by side with the turns: those of
    // the vertices next in the queue. A move reads the positions of its vertex and its ring (on
    // the boundary also those of the whole boundary) and the vertex's stretch; a commit changes
    // the position of its vertex and the stretch of its ring. The helpers read copies of these
    // that each commit updates, and every commit marks what it changed: a move worked out ahead
    // is used in its turn only when no commit since the layout it read marked what it read; else,
    // and when it is not ready yet, it is worked out in its turn. The moves and their order are
    // those of one vertex after another.
    if (VertexCount() >= g_roundsFrom && !ctx.untangling)
        return OptimizeQueuedVerticesInRounds(ctx);
    const int threads = qelta::algorithms::arenaThreads();
    const bool worksAhead = VertexCount() >= g_aheadFrom && threads > 1;
    MovesAhead& ahead = ctx.ahead;
    if (ctx.moveBoundary || worksAhead) {
        const HRESULT hr = GuardAllocation([&] {
            ListChartBoundary(ctx);
            if (worksAhead) {
                const std::size_t n = VertexCount();
                if (!ahead.uv) {
                    ahead.uv.reset(new std::atomic<std::uint64_t>[n]);
                    ahead.stretch.reset(new std::atomic<float>[n]);
                    ahead.moves.reset(new MoveAhead[kKeptMoves]);
                    ahead.slotCount = kKeptMoves;
                    ahead.set.reserve(kAheadMoves);
                    ahead.states.resize(std::size_t(threads - 1));
                    ahead.helpers = std::make_unique<oneapi::tbb::task_group>();
                }
                for (std::uint32_t v = 0; v < n; ++v) {
                    ahead.SetUv(v, vertices[v].uv);
                    ahead.stretch[v].store(ctx.vertexStretch[v], std::memory_order_relaxed);
                }
                ahead.commits = 0;
                ahead.published.store(0, std::memory_order_relaxed);
                ahead.boundaryMovedAt = 0;
                ahead.touchedAt.assign(n, 0);
                ahead.movedAt.assign(n, 0);
                ahead.slotOf.assign(n, -1);
                ahead.freeSlots.clear();
                ahead.spent.clear();
                ahead.turnsSinceSet = kTurnsPerSet;
                for (std::size_t slot = 0; slot < ahead.slotCount; ++slot)
                    ahead.freeSlots.push_back(static_cast<std::int32_t>(slot));
            }
            return S_OK;
        });
        if (FAILED(hr)) {
            ctx.heap.removeAll();
            return hr;
        }
    }
    HRESULT hr = S_OK;
    // The helpers are spawned and waited for in one isolated region: the wait runs those not
    // started yet (they stop at once) rather than another chart's work.
    auto turnsOfTheQueue = [&] {
        std::uint64_t turns = 0;
        while (!ctx.heap.empty()) {
            // a layout no longer wanted ends here, its results unused
            if ((++turns & 1023) == 0 && LayoutAbandoned()) {
                hr = E_ABORT;
                break;
            }
            const std::uint32_t v = ctx.heap.pop().id;
            const bool boundary = vertices[v].isBoundary;
            if (ctx.keys[v] < ctx.minVertexStretch || (boundary && !ctx.moveBoundary) ||
                (!boundary && !ctx.moveInterior))
                continue;
            bool moved = false;
            const MoveAhead* worked = nullptr;
            if (worksAhead) {
                const std::int32_t slot = ahead.slotOf[v];
                if (slot >= 0) {
                    ahead.slotOf[v] = -1;
                    ahead.spent.push_back(slot);
                    MoveAhead& m = ahead.moves[std::size_t(slot)];
                    int pending = MoveAhead::kPending;
                    if (m.state.load(std::memory_order_acquire) == MoveAhead::kReady) {
                        if (m.vertex == v && StillValid(*this, ahead, m))
                            worked = &m;
                    } else {
                        m.state.compare_exchange_strong(pending, MoveAhead::kTaken,
                                                        std::memory_order_relaxed);
                    }
                }
            }
            if (worked) {
                if (worked->searched)
                    ctx.lastSearchDirections = ctx.directionCount;
                moved = worked->moved;
                if (moved)
                    CommitVertexMove(ctx, v, worked->position, worked->stretch,
                                     worked->faceValues.data());
            } else {
                hr = RelocateVertex(v, ctx, &moved);
                if (FAILED(hr))
                    break;
            }
            // the next set, once the helpers are done with the last: soon when this move was not
            // ready, and only after the move is committed, as the set reuses the spent moves
            const std::uint64_t setAfter = worked ? kTurnsPerSet : kTurnsAfterMiss;
            if (!moved) {
                if (worksAhead && ++ahead.turnsSinceSet >= setAfter)
                    GuardAllocation([&] { return WorkOutMovesAhead(ctx); });
                continue;
            }
            if (worksAhead) {
                const std::uint64_t at = ++ahead.commits;
                ahead.movedAt[v] = ahead.touchedAt[v] = at;
                if (boundary)
                    ahead.boundaryMovedAt = at;
                ahead.SetUv(v, vertices[v].uv);
                ahead.stretch[v].store(ctx.vertexStretch[v], std::memory_order_relaxed);
                for (std::uint32_t w : vertices[v].adjacentVertices) {
                    ahead.touchedAt[w] = at;
                    ahead.stretch[w].store(ctx.vertexStretch[w], std::memory_order_relaxed);
                }
                for (std::uint32_t f : vertices[v].adjacentFaces)
                    for (std::uint32_t corner : faces[f].vertexIds)
                        ahead.touchedAt[corner] = at;
                ahead.published.store(at, std::memory_order_release);
            }
            RequeueAroundMove(ctx, v);
            if (worksAhead && ++ahead.turnsSinceSet >= setAfter)
                GuardAllocation([&] { return WorkOutMovesAhead(ctx); });
        }
        if (worksAhead)
            ahead.Finish();
    };
    if (worksAhead)
        oneapi::tbb::this_task_arena::isolate(turnsOfTheQueue);
    else
        turnsOfTheQueue();
    if (worksAhead)
        ahead.running.store(0, std::memory_order_relaxed);
    if (FAILED(hr))
        ctx.heap.removeAll();
    return hr;
}

std::uint64_t CChartMesh::QueueInfiniteStretchVertices(StretchOptimizationContext& ctx)
{
    std::uint64_t count = 0;
    for (std::uint32_t v = 0; v < VertexCount(); ++v) {
        if (ctx.keys[v] < kInfinite)
            continue;
        ++count;
        if (!ctx.heap.contains(v))
            ctx.heap.insert(v, ctx.keys[v]);
        for (std::uint32_t w : vertices[v].adjacentVertices)
            if (!ctx.heap.contains(w))
                ctx.heap.insert(w, ctx.keys[w]);
    }
    return count;
}

HRESULT CChartMesh::UntangleLoop(StretchOptimizationContext& ctx)
{
    HRESULT hr = S_OK;
    for (int i = 0; i < 12; ++i) {
        ctx.infiniteCount = QueueInfiniteStretchVertices(ctx);
        if (ctx.infiniteCount == 0)
            break;
        hr = OptimizeQueuedVertices(ctx);
        if (FAILED(hr))
            break;
    }
    return hr;
}

HRESULT CChartMesh::RelocateVertex(std::uint32_t vertex, StretchOptimizationContext& ctx,
                                   bool* moved)
{
    *moved = false;
    bool searched = false;
    const HRESULT hr = GuardAllocation([&] {
        if (vertices[vertex].isBoundary)
            ListChartBoundary(ctx);
        *moved = WorkOutVertexMove(ctx, ctx.search, vertex, &searched);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    if (searched)
        ctx.lastSearchDirections = ctx.directionCount;
    if (*moved)
        CommitVertexMove(ctx, vertex, ctx.search.result, ctx.search.resultStretch,
                         ctx.search.faceValues.data());
    return S_OK;
}

float CChartMesh::RingSignedArea(std::uint32_t vertex, Float2 position) const
{
    float sum = 0.0f;
    for (std::uint32_t f : vertices[vertex].adjacentFaces) {
        Float2 uv[3];
        for (int k = 0; k < 3; ++k)
            uv[k] = faces[f].vertexIds[k] == vertex ? position : vertices[faces[f].vertexIds[k]].uv;
        sum += SignedArea2D(uv[0], uv[1], uv[2]);
    }
    return sum;
}

bool CChartMesh::WorkOutVertexMove(const StretchOptimizationContext& ctx,
                                   VertexSearchState& state, std::uint32_t vertex,
                                   bool* searched) const
{
    return WorkOutMove(*this, ctx, ChartLayout{*this, ctx}, state, vertex, searched);
}

void CChartMesh::PrepareBoundaryVertexSearch(const StretchOptimizationContext& ctx,
                                             VertexSearchState& state) const
{
    PrepareBoundarySearch(*this, ctx, ChartLayout{*this, ctx}, state);
}

void CChartMesh::PrepareInteriorVertexSearch(const StretchOptimizationContext& ctx,
                                             VertexSearchState& state) const
{
    PrepareInteriorSearch(*this, ctx, ChartLayout{*this, ctx}, state);
}

bool CChartMesh::SearchVertexPosition(const StretchOptimizationContext& ctx,
                                      VertexSearchState& st) const
{
    return SearchPosition(*this, ctx, ChartLayout{*this, ctx}, st);
}

HRESULT CChartMesh::OptimizeChart(bool signal)
{
    std::uint64_t directions = 0;
    const HRESULT hr = OptimizeChart(signal, &directions);
    LeaveThreadSequenceAfterSearch(directions);
    return hr;
}

HRESULT CChartMesh::OptimizeChart(bool signal, std::uint64_t* searchDirections)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Parameterize);
    *searchDirections = 0;
    if (isOptimized && !signal)
        return S_OK;
    struct LayoutTime {
        AtlasStatistics* statistics;
        std::uint32_t faces;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~LayoutTime()
        {
            if (statistics)
                statistics->NoteLayout(std::chrono::steady_clock::now() - start, faces);
        }
    } layoutTime{Statistics(), FaceCount()};
    if (!signal && std::fabs(stretchSum - isometricStretch) <= 1e-6f) {
        // A layout claimed isometric (a projection, an unfolding) is measured rather than
        // trusted: an unfolding of a slightly curved chart is not quite isometric, and the
        // atlas stretch reported to the caller must be the layout's own.
        const float measured = ComputeGeometricStretch();
        const float area = ComputeParamArea();
        const double product = static_cast<double>(measured) * area;
        const double ideal = static_cast<double>(surfaceArea) * surfaceArea;
        if (measured != FLT_MAX && std::fabs(product - ideal) <= 1e-4 * ideal) {
            stretchSum = measured;
            paramArea = area;
            isOptimized = true;
            return S_OK;
        }
    }
    if (FaceCount() == 1) {
        ParameterizeSingleFace(signal, 0);
        paramArea = surfaceArea;
        isOptimized = true;
        return S_OK;
    }
    StretchOptimizationContext ctx;
    bool ready = false;
    HRESULT hr = S_OK;
    if (!signal) {
        hr = PrepareOptimization(true, false, false, true, true, 2.0f, 2, 9, true, ctx, &ready);
        if (SUCCEEDED(hr) && ready)
            hr = RunOptimizationPasses(ctx);
        if (SUCCEEDED(hr) && ready)
            hr = PrepareOptimization(false, false, false, false, true, 0.0f, 7, 9, true, ctx,
                                     &ready);
    } else {
        hr = PrepareOptimization(false, true, false, false, true, 0.0f, 6, 9, true, ctx, &ready);
        if (SUCCEEDED(hr) && ready) {
            hr = RunOptimizationPasses(ctx);
            if (SUCCEEDED(hr))
                ApplySignalWhitening(inputMesh->stretchCriterion);
        }
        if (SUCCEEDED(hr) && ready)
            hr = PrepareOptimization(false, true, true, true, true, 0.0f, 4, 9, true, ctx, &ready);
    }
    if (SUCCEEDED(hr) && ready)
        hr = RunOptimizationPasses(ctx);
    if (SUCCEEDED(hr) && ready) {
        double sum = 0.0;
        for (float s : ctx.faceStretch)
            sum += s;
        stretchSum = sum >= static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(sum);
        paramArea = ComputeParamArea();
        isOptimized = true;
    }
    *searchDirections = ctx.lastSearchDirections;
    ctx.Release();
    return hr;
}

HRESULT OptimizeAllCharts(const std::vector<CChartMesh*>& charts, bool signal)
{
    // Each chart's layout reads only its own records and the input mesh, so the charts are laid
    // out at the same time, the largest first; the layouts are those of one chart after another.
    std::vector<std::size_t> pending;
    std::vector<HRESULT> results;
    std::vector<std::uint64_t> directions;
    HRESULT hr = GuardAllocation([&] {
        results.assign(charts.size(), S_OK);
        directions.assign(charts.size(), 0);
        for (std::size_t i = 0; i < charts.size(); ++i) {
            CChartMesh::LayoutAhead& ahead = charts[i]->layoutAhead;
            if (ahead.ready && !signal) {
                results[i] = ahead.result;
                directions[i] = ahead.directions;
            } else if (!charts[i]->isOptimized || signal) {
                pending.push_back(i);
            }
            ahead = CChartMesh::LayoutAhead{};
        }
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    std::stable_sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) {
        return charts[a]->FaceCount() > charts[b]->FaceCount();
    });
    qelta::algorithms::parallelForWithExceptions(
        qelta::algorithms::arenaThreads(), 0, (long long)pending.size(),
        [&](int, long long k) {
            const std::size_t i = pending[std::size_t(k)];
            results[i] = charts[i]->OptimizeChart(signal, &directions[i]);
        },
        1);
    // One chart after another would have stopped at the first failure; the thread's sequence is
    // left as the last search before it would have left it.
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        if (directions[i] != 0)
            last = directions[i];
        if (FAILED(results[i])) {
            hr = results[i];
            break;
        }
    }
    LeaveThreadSequenceAfterSearch(last);
    return hr;
}

HRESULT CChartMesh::UntangleChart(bool* accepted)
{
    *accepted = false;
    StretchOptimizationContext ctx;
    bool ready = false;
    HRESULT hr = PrepareOptimization(true, false, false, true, true, 0.0f, 12, 12, true, ctx,
                                     &ready);
    if (FAILED(hr) || !ready) {
        ctx.Release();
        return hr;
    }
    if (ctx.infiniteCount == 0) {
        *accepted = true;
        ctx.Release();
        return S_OK;
    }
    ctx.keys = ctx.vertexStretch;
    ctx.untangling = true;
    hr = UntangleLoop(ctx);
    LeaveThreadSequenceAfterSearch(ctx.lastSearchDirections);
    if (SUCCEEDED(hr)) {
        ctx.flippedArea = 0.0f;
        for (const ChartFace& face : faces)
            if (ctx.faceStretch[face.id] >= kInfinite)
                ctx.flippedArea += inputMesh->faceAreas[face.idInRoot];
        *accepted = !(ctx.flippedArea / surfaceArea > inputMesh->flippedAreaTolerance);
    }
    ctx.Release();
    return hr;
}

void CChartMesh::ApplySignalWhitening(float criterion)
{
    if (vertices.empty() || faces.empty())
        return;
    double mean[3] = {0, 0, 0};
    double sa = 0, sb = 0, sc = 0;
    for (const ChartFace& face : faces) {
        const Float2 uv[3] = {vertices[face.vertexIds[0]].uv, vertices[face.vertexIds[1]].uv,
                              vertices[face.vertexIds[2]].uv};
        float metric[3], pulled[3], a2;
        if (FaceSignalStretch(face.id, uv, &a2, metric, pulled) == FLT_MAX)
            return;
        const float a3 = inputMesh->faceAreas[face.idInRoot];
        for (int i = 0; i < 3; ++i)
            mean[i] += pulled[i];
        sa += metric[0] * a3;
        sb += metric[1] * a3;
        sc += metric[2] * a3;
    }
    const float tensor[3] = {static_cast<float>(mean[0] / faces.size()),
                             static_cast<float>(mean[1] / faces.size()),
                             static_cast<float>(mean[2] / faces.size())};
    float w[4];
    ComputeFaceMetricTransform(tensor, 1.0f, 2.0f, w);
    const double predicted = ((w[0] * w[0] + w[2] * w[2]) * sa + (w[1] * w[1] + w[3] * w[3]) * sc +
                              2.0 * (w[0] * w[1] + w[2] * w[3]) * sb) /
                             2.0;
    if (predicted > static_cast<double>(criterion) * surfaceArea)
        return;
    for (ChartVertex& v : vertices)
        v.uv = {v.uv.x * w[0] + v.uv.y * w[1], v.uv.x * w[2] + v.uv.y * w[3]};
}

void CChartMesh::ParameterizeSingleFace(bool signal, std::uint32_t f)
{
    const ChartFace& face = faces[f];
    const Float3 p[3] = {inputMesh->normalizedPositions[vertices[face.vertexIds[0]].idInRoot],
                         inputMesh->normalizedPositions[vertices[face.vertexIds[1]].idInRoot],
                         inputMesh->normalizedPositions[vertices[face.vertexIds[2]].idInRoot]};
    Float2 q[3];
    FaceLocalFrame(p, q, nullptr);
    const float a3 = inputMesh->faceAreas[face.idInRoot];
    if (!signal) {
        for (int k = 0; k < 3; ++k)
            vertices[face.vertexIds[k]].uv = q[k];
        stretchSum = a3;
    } else {
        float w[4];
        stretchSum = ComputeFaceMetricTransform(inputMesh->FaceIMT(face.idInRoot), a3, 2.0f, w);
        for (int k = 0; k < 3; ++k)
            vertices[face.vertexIds[k]].uv = {q[k].x * w[0] + q[k].y * w[1],
                                              q[k].x * w[2] + q[k].y * w[3]};
    }
    paramArea = surfaceArea;
    isParameterized = true;
}

} // namespace Charting
