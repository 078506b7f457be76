/*
 * Computes shortest-path distances over a triangle mesh from one source vertex by carrying
 * windows, intervals of an edge that see one source laid out flat, across faces. FinishMesh
 * derives lengths and adjacency first, ResetForSource seeds windows around the source, and
 * Propagate then takes windows from the queue, unfolds each into the next face and inserts the
 * children, which are clipped against windows on the same edge. Edges own the windows while the
 * queue holds raw pointers to them, so an item leaves the queue before it is destroyed. Inserted
 * windows lower vertex distances as they reach edge ends, and a final pass settles vertices none
 * captured. The approximate variant also merges adjoining queued windows to keep their number
 * down.
 */
#include "algorithms/atlas/geodesicWindowPropagation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "algorithms/atlas/allocationGuard.h"

namespace GeodesicDist {

namespace {

// Degeneracy and equality tolerance (2^-23), the full angle in single precision, the distance
// within which a window end captures a vertex, the least clip remainder, and the merge bounds.
constexpr double kEpsilon = 1.1920928955078125e-7;
// Lies about 1.7e-7 above 2π in double precision, so the corner angles of a flat vertex may sum
// slightly high from rounding without making it a pseudo-source candidate.
constexpr double kFullAngle = 6.2831854820251465;
// An absolute length in mesh units, as is the least clip remainder; neither scales with the edge.
constexpr double kCaptureDistance = 0.01;
constexpr double kLeastRemainder = 1e-5;
constexpr double kMergeTieTolerance = 2.220446049250313e-16; // 2^-52
constexpr double kMergeAccumulatedBound = 0.01;
constexpr double kMergeErrorBound = 0.001;
// A window is dropped or split a bounded number of times per insertion.
constexpr std::size_t kMaxPendingPerInsertion = 1024;
// Between two checkpoint calls.
constexpr std::size_t kCheckpointInterval = 4096;

struct Vec2 {
    double x = 0, y = 0;
};

Vec2 operator-(Vec2 a, Vec2 b)
{
    return {a.x - b.x, a.y - b.y};
}

double length(Vec2 a)
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}

double cross(Vec2 a, Vec2 b)
{
    return a.x * b.y - a.y * b.x;
}

double distance3(const Vertex& a, const Vertex& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Coordinates of q in the frame with a at the origin and b on +x; y is the distance from the
// line, never negative.
Vec2 planeCoordinates(const Vertex& q, const Vertex& a, const Vertex& b)
{
    // Projects q - a onto the edge direction for x and measures what is left over for y. With a =
    // (0,0,0), b = (2,0,0) and q = (1,3,4), x is 1 and y is 5. When a and b coincide there is no
    // direction, so the whole distance goes into y.
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double len = std::sqrt(ux * ux + uy * uy + uz * uz);
    const double wx = q.x - a.x, wy = q.y - a.y, wz = q.z - a.z;
    if (!(len > 0))
        return {0, std::sqrt(wx * wx + wy * wy + wz * wz)};
    const double x = (wx * ux + wy * uy + wz * uz) / len;
    const double px = wx - x * ux / len, py = wy - x * uy / len, pz = wz - x * uz / len;
    return {x, std::sqrt(px * px + py * py + pz * pz)};
}

// Coordinates of p relative to a new origin and x direction (toward `toward`); y never negative.
Vec2 relativeCoordinates(Vec2 p, Vec2 origin, Vec2 toward)
{
    const Vec2 u = toward - origin;
    const double len = length(u);
    const Vec2 w = p - origin;
    if (!(len > 0))
        return {0, length(w)};
    const Vec2 dir{u.x / len, u.y / len};
    return {w.x * dir.x + w.y * dir.y, std::fabs(cross(dir, w))};
}

// Intersection of the segment a0-a1 with the line through b0 and b1; a hit needs the parameter
// along the segment in [0, 1]. A ray through a segment end computes a parameter a rounding
// step outside, which would lose the window: a parameter within epsilon of the range counts,
// clamped into it. Nearly parallel lines give no hit.
bool segmentLineHit(Vec2 a0, Vec2 a1, Vec2 b0, Vec2 b1, Vec2& hit)
{
    const Vec2 da = a1 - a0, db = b1 - b0;
    const double denominator = cross(da, db);
    // The cross product is not normalised, so this cutoff depends on the segment lengths as well
    // as on the angle. Here hit gets an unreachable point; on a miss further down it is left
    // unwritten, so callers must go by the return value.
    if (std::fabs(denominator) < kEpsilon) {
        hit = {kUnreached, kUnreached};
        return false;
    }
    // Solves cross(a0 + t·da - b0, db) = 0 for t. For the segment (0,0)-(2,-2) and the line
    // through (1,1) and (1,0), this is -1 / -2 = 0.5, giving the hit (1,-1).
    double t = cross(b0 - a0, db) / denominator;
    if (!(t >= -kEpsilon && t <= 1 + kEpsilon))
        return false;
    t = std::max(0.0, std::min(1.0, t));
    hit = {a0.x + t * da.x, a0.y + t * da.y};
    return true;
}

double cornerAngle(const Vertex& at, const Vertex& a, const Vertex& b)
{
    const double ax = a.x - at.x, ay = a.y - at.y, az = a.z - at.z;
    const double bx = b.x - at.x, by = b.y - at.y, bz = b.z - at.z;
    const double la = std::sqrt(ax * ax + ay * ay + az * az);
    const double lb = std::sqrt(bx * bx + by * by + bz * bz);
    if (!(la > 0) || !(lb > 0))
        return 0;
    // Rounding can push the cosine of nearly parallel sides just past ±1, where acos returns NaN
    // and would spoil the vertex's whole angle sum; hence the clamp below.
    const double c = (ax * bx + ay * by + az * bz) / (la * lb);
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

double sourceDistance(const Window& w, double p)
{
    return std::hypot(p - w.sourceX, w.sourceY);
}

// Full path length to position p on the edge: the straight stretch from the unfolded source plus
// sigma, the length already travelled before that source.
double valueAt(const Window& w, double p)
{
    return sourceDistance(w, p) + w.sigma;
}

// Must follow a change to b0, b1 or the source position, because the queue key and vertex capture
// read d0 and d1 instead of recomputing them.
void updateEnds(Window& w)
{
    w.d0 = sourceDistance(w, w.b0);
    w.d1 = sourceDistance(w, w.b1);
}

// The same window measured from the edge's other end.
Window reversed(const Window& w, std::uint32_t otherEnd, double edgeLength)
{
    Window r = w;
    r.e0 = otherEnd;
    // On an edge of length 10, the window [2,5] with source x 3 becomes [5,8] with source x 7, and
    // its end distances swap.
    r.b0 = edgeLength - w.b1;
    // PropagateWindow tests b0 == 0 exactly to recognise a window that reaches the edge end, so a
    // rounding leftover from the subtraction is snapped to zero.
    if (r.b0 < kEpsilon)
        r.b0 = 0;
    r.b1 = edgeLength - w.b0;
    r.d0 = w.d1;
    r.d1 = w.d0;
    r.sourceX = edgeLength - w.sourceX;
    return r;
}

// Tells InsertWindow what clip did to the pair. A remainder holds meaningful data only when its
// flag is set, and each one needs inserting as a window of its own.
struct ClipOutcome {
    bool existingChanged = false;
    bool existingDropped = false;
    bool newDropped = false;
    bool hasExistingRemainder = false;
    bool hasNewRemainder = false;
    Window existingRemainder;
    Window newRemainder;
};

// Shortens the loser of an overlap by the overlap [lo, hi] at the end where it lies; true when
// nothing is left of it or it covers the winner's interval exactly.
bool giveUpOverlap(Window& loser, const Window& winner, double lo, double hi)
{
    // With a loser [0,6] and a winner [4,10], the overlap is [4,6] and the loser keeps [0,4]. A
    // loser [4,6] inside [3,8] has its start moved to 6, which leaves it empty.
    if (loser.b0 < lo)
        loser.b1 = lo;
    else
        loser.b0 = hi;
    updateEnds(loser);
    return !(loser.b1 - loser.b0 > 0) || (loser.b0 == winner.b0 && loser.b1 == winner.b1);
}

// Moves the window's start to `at`; the part cut off becomes the remainder when it is longer
// than the least remainder (true), and is discarded otherwise.
bool cutLeadingPart(Window& w, double at, Window& remainder)
{
    const bool kept = at - w.b0 > kLeastRemainder;
    if (kept) {
        // Both parts keep the same source and sigma, since they are pieces of one unfolded view;
        // just the interval and its end distances differ.
        remainder = w;
        remainder.b1 = at;
        updateEnds(remainder);
    }
    w.b0 = at;
    updateEnds(w);
    return kept;
}

// Clips the window already on an edge against a new one; both may shrink, split or drop.
ClipOutcome clip(Window& existing, Window& incoming, std::uint32_t existingOtherEnd,
                 double edgeLength)
{
    ClipOutcome o;
    if (incoming.b0 >= incoming.b1)
        return o;
    // Two windows on one edge may be measured from opposite ends. The incoming one is turned into
    // the existing window's frame so that intervals and source positions compare directly.
    const bool flipped = incoming.e0 != existing.e0;
    Window n = flipped ? reversed(incoming, existing.e0, edgeLength) : incoming;
    Window& e = existing;

    // Sum of both lengths minus the span that covers them: [0,4] and [3,8] give 4 + 5 - 8 = 1.
    // Windows that are apart give a negative value and windows that merely touch give about zero,
    // so neither pair is changed.
    const double overlap =
        (e.b1 - e.b0) + (n.b1 - n.b0) - (std::max(e.b1, n.b1) - std::min(e.b0, n.b0));
    if (overlap <= 0)
        return o;
    // A duplicate of the existing window is dropped whole. The squared source offset is compared
    // with epsilon, so sources up to about 3.5e-4 apart count as the same, while the interval and
    // sigma must agree to epsilon itself.
    const double dx = e.sourceX - n.sourceX, dy = e.sourceY - n.sourceY;
    if (dx * dx + dy * dy < kEpsilon && std::fabs(e.b0 - n.b0) < kEpsilon &&
        std::fabs(e.b1 - n.b1) < kEpsilon && std::fabs(e.sigma - n.sigma) < kEpsilon) {
        o.newDropped = true;
        return o;
    }

    // One window holding the other strictly: its leading part goes off as a remainder.
    if (e.b0 < n.b0 && e.b1 > n.b1) {
        // For an existing [0,10] and a new [3,6], [0,3] splits off and the existing window becomes
        // [3,10]. The overlap is then [3,6], so a losing existing window shrinks to [6,10] and a
        // losing new one is left empty.
        o.hasExistingRemainder = cutLeadingPart(e, n.b0, o.existingRemainder);
        o.existingChanged = true;
    } else if (n.b0 < e.b0 && n.b1 > e.b1) {
        o.hasNewRemainder = cutLeadingPart(n, e.b0, o.newRemainder);
    }

    const double lo = std::max(e.b0, n.b0), hi = std::min(e.b1, n.b1);
    bool newLoses = true;
    // One comparison at the midpoint decides the whole overlap; the point where the two distances
    // cross is not solved for. On a tie there the existing window gives way, while an overlap of
    // at most the least remainder goes to the existing window without a comparison.
    if (hi - lo > kLeastRemainder) {
        const double m = (lo + hi) / 2;
        newLoses = valueAt(n, m) > valueAt(e, m);
    }
    if (newLoses) {
        o.newDropped = giveUpOverlap(n, e, lo, hi);
    } else {
        o.existingChanged = true;
        o.existingDropped = giveUpOverlap(e, n, lo, hi);
    }

    if (flipped) {
        // Back into the incoming window's own frame (its e0 was the existing window's other end).
        incoming = reversed(n, existingOtherEnd, edgeLength);
        if (o.hasNewRemainder)
            o.newRemainder = reversed(o.newRemainder, existingOtherEnd, edgeLength);
    } else {
        incoming = n;
    }
    return o;
}

} // namespace

CExactOneToAll::~CExactOneToAll()
{
    ClearWindows();
}

void CExactOneToAll::ClearMesh()
{
    ClearWindows();
    vertices.clear();
    edges.clear();
    faces.clear();
}

// Needs the vertices, edge ends and face indices filled in beforehand. Derived vertex data is
// reset first, so a second call doesn't double the adjacency lists or angle sums. The boundary
// flag is left as it stands, though IsPseudoSourceCandidate depends on it.
HRESULT CExactOneToAll::FinishMesh()
{
    return Charting::GuardAllocation([&] {
        for (Vertex& v : vertices) {
            v.faces.clear();
            v.edges.clear();
            v.angleSum = 0;
            v.hasFace = false;
        }
        for (std::uint32_t e = 0; e < edges.size(); ++e) {
            Edge& edge = edges[e];
            edge.length = distance3(vertices[edge.v0], vertices[edge.v1]);
            vertices[edge.v0].edges.push_back(e);
            vertices[edge.v1].edges.push_back(e);
        }
        for (std::uint32_t f = 0; f < faces.size(); ++f) {
            const Face& face = faces[f];
            for (int k = 0; k < 3; ++k) {
                Vertex& v = vertices[face.vertices[k]];
                v.faces.push_back(f);
                v.hasFace = true;
                v.angleSum += cornerAngle(v, vertices[face.vertices[(k + 1) % 3]],
                                          vertices[face.vertices[(k + 2) % 3]]);
            }
        }
        return S_OK;
    });
}

void CExactOneToAll::ClearWindows()
{
    // The queue points at items the edge lists own, so it is emptied before those lists destroy
    // them.
    m_queue.clear();
    for (Edge& e : edges)
        e.windows.clear();
}

// Looks at the two ends alone, and a point inside the window may be nearer: with the source at
// (5,3) and the interval [1,9], both ends are 5 away while the middle is 3 away. Here the key is 5
// plus sigma.
double CExactOneToAll::Key(const Window& w)
{
    return std::min(w.d0, w.d1) + w.sigma;
}

EdgeWindow* CExactOneToAll::PopQueue()
{
    return m_queue.pop();
}

void CExactOneToAll::Enqueue(EdgeWindow* item)
{
    // The key is computed afresh at insertion, so a queued window whose ends change has to be
    // dequeued and enqueued again. A failed insert is thrown as an allocation failure to leave the
    // nested propagation calls.
    item->key = Key(item->window);
    if (!m_queue.insert(item))
        throw std::bad_alloc();
}

void CExactOneToAll::Dequeue(EdgeWindow* item)
{
    // A negative position marks an item that is not in the queue, which makes this harmless for
    // windows already taken.
    if (item->position >= 0)
        m_queue.removeAt(std::size_t(item->position));
}

// Erasing the list entry destroys the item, so the caller's pointer is dead afterwards and the
// removal from the queue has to come first.
void CExactOneToAll::DropWindow(EdgeWindow* item)
{
    Dequeue(item);
    auto& list = edges[item->window.edge].windows;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item) {
            list.erase(list.begin() + std::ptrdiff_t(i));
            return;
        }
}

std::uint32_t CExactOneToAll::OppositeEdge(std::uint32_t face, std::uint32_t vertex) const
{
    const Face& f = faces[face];
    for (int k = 0; k < 3; ++k) {
        const Edge& e = edges[f.edges[k]];
        if (e.v0 != vertex && e.v1 != vertex)
            return f.edges[k];
    }
    return kNone;
}

std::uint32_t CExactOneToAll::OtherFace(std::uint32_t edge, std::uint32_t face) const
{
    const Edge& e = edges[edge];
    return e.f0 == face ? e.f1 : e.f1 == face ? e.f0 : kNone;
}

std::uint32_t CExactOneToAll::OtherEnd(std::uint32_t edge, std::uint32_t vertex) const
{
    // Expects vertex to be one of the edge's ends; any other index yields v0.
    const Edge& e = edges[edge];
    return e.v0 == vertex ? e.v1 : e.v0;
}

// On a triangulated surface a shortest path can bend at a vertex only where the angles around it
// exceed a full turn or at the boundary. Elsewhere a straight unfolded line is at least as short,
// so no new source is needed.
bool CExactOneToAll::IsPseudoSourceCandidate(std::uint32_t vertex) const
{
    return vertices[vertex].boundary || vertices[vertex].angleSum > kFullAngle;
}

// Builds a window over the whole edge, seen directly from pivot, the vertex of the face opposite
// it. The recorded face is the one already crossed, so propagation continues into the face on the
// other side.
Window CExactOneToAll::EdgeWindowFrom(std::uint32_t pivot, std::uint32_t edge, std::uint32_t face,
                                      double sigma) const
{
    const Edge& e = edges[edge];
    const Vertex& x = vertices[pivot];
    Window w;
    w.edge = edge;
    w.e0 = e.v0;
    w.pseudoSource = pivot;
    w.b0 = 0;
    w.b1 = e.length;
    w.d0 = distance3(x, vertices[e.v0]);
    w.d1 = distance3(x, vertices[e.v1]);
    const Vec2 s = planeCoordinates(x, vertices[e.v0], vertices[e.v1]);
    w.sourceX = s.x;
    w.sourceY = s.y;
    w.sigma = sigma;
    w.face = face;
    return w;
}

HRESULT CExactOneToAll::WindowsAroundVertex(std::uint32_t vertex, const Window& reaching,
                                            std::vector<Window>& out) const
{
    return Charting::GuardAllocation([&] {
        // The path length to the vertex itself, read from whichever end of the reaching window
        // lies on it; it becomes the base length of the windows placed on the opposite edges. The
        // results are appended to out and not queued.
        const double sigma = (reaching.e0 == vertex ? reaching.d0 : reaching.d1) + reaching.sigma;
        for (std::uint32_t f : vertices[vertex].faces) {
            const std::uint32_t e = OppositeEdge(f, vertex);
            if (e != kNone)
                out.push_back(EdgeWindowFrom(vertex, e, f, sigma));
        }
        return S_OK;
    });
}

HRESULT CExactOneToAll::ResetForSource(std::uint32_t source)
{
    ClearWindows();
    for (Vertex& v : vertices) {
        v.distance = kUnreached;
        v.gap = kUnreached;
        v.reachedThrough = kNone;
        v.fanMark = false;
    }
    // Windows and vertex results are already cleared at this point, so an index out of range
    // returns an error with no earlier result left behind.
    m_source = source;
    if (source >= vertices.size())
        return E_INVALIDARG;
    return Charting::GuardAllocation([&] {
        // Two faces around the source can share the same opposite edge; it is seeded once.
        std::vector<std::uint32_t> seeded;
        for (std::uint32_t f : vertices[source].faces) {
            const std::uint32_t e = OppositeEdge(f, source);
            if (e == kNone || std::find(seeded.begin(), seeded.end(), e) != seeded.end())
                continue;
            seeded.push_back(e);
            auto item = std::make_unique<EdgeWindow>();
            item->window = EdgeWindowFrom(source, e, f, 0);
            EdgeWindow* raw = item.get();
            edges[e].windows.push_back(std::move(item));
            Enqueue(raw);
            const Window& w = raw->window;
            // The seeded edge's ends are neighbours of the source, so their first distance is the
            // straight length to them. Propagation may still lower it.
            for (const auto& [end, d] : {std::pair{edges[e].v0, w.d0}, std::pair{edges[e].v1, w.d1}}) {
                Vertex& v = vertices[end];
                if (d < v.distance) {
                    v.distance = d;
                    v.reachedThrough = e;
                }
                v.gap = 0;
            }
        }
        vertices[source].distance = 0;
        return S_OK;
    });
}

HRESULT CExactOneToAll::Propagate(const std::function<HRESULT()>& checkpoint)
{
    return Charting::GuardAllocation([&] {
        // Far above what a chart needs; keeps a pathological mesh from holding the thread.
        const std::size_t limit = 1000 * (edges.size() + 1) + 100000;
        Window w;
        for (std::size_t taken = 0; TakeNextWindow(w);) {
            // With 3000 edges the limit is 1000 · 3001 + 100000 = 3,101,000 windows. Reaching it
            // ends the loop but still settles vertices and returns S_OK, whereas a failing
            // checkpoint returns at once without settling.
            if (++taken > limit)
                break;
            if (checkpoint && taken % kCheckpointInterval == 0) {
                const HRESULT hr = checkpoint();
                if (FAILED(hr))
                    return hr;
            }
            PropagateWindow(w);
        }
        SettleUnreachedVertices();
        return S_OK;
    });
}

bool CExactOneToAll::TakeNextWindow(Window& out)
{
    EdgeWindow* item = PopQueue();
    if (!item)
        return false;
    // Handed out as a copy, because inserting the children can clip or destroy windows that
    // already lie on edges.
    out = item->window; // the window stays on its edge as taken
    return true;
}

void CExactOneToAll::AddChild(Window child)
{
    // The negated test also rejects a length that is NaN, so a degenerate unfolding adds no
    // window.
    if (!(child.b1 - child.b0 > kEpsilon))
        return;
    InsertWindow(child);
}

void CExactOneToAll::PropagateWindow(const Window& w)
{
    const Edge& edge = edges[w.edge];
    if (edge.f0 == kNone || edge.f1 == kNone || !(std::fabs(w.b1 - w.b0) > kEpsilon))
        return;
    const std::uint32_t next = OtherFace(w.edge, w.face);
    if (next == kNone)
        return;
    const std::uint32_t e0 = w.e0, e1 = OtherEnd(w.edge, e0);
    std::uint32_t far = kNone;
    for (std::uint32_t v : faces[next].vertices)
        if (v != e0 && v != e1)
            far = v;
    // h joins e0 to the far vertex and g joins e1 to it. Each is found as the edge opposite the
    // other end.
    const std::uint32_t h = OppositeEdge(next, e1), g = OppositeEdge(next, e0);
    if (far == kNone || h == kNone || g == kNone)
        return;

    const double L = edge.length;
    const double b0 = w.b0, b1 = std::min(w.b1, L);
    Vec2 p = planeCoordinates(vertices[far], vertices[e0], vertices[e1]);
    // The next face is laid out with e0 at the origin and e1 at (L, 0). planeCoordinates gives a
    // height that is never negative, as is the source's, so negating it puts the far vertex across
    // the edge from the source.
    p.y = -p.y;
    const Vec2 source{w.sourceX, w.sourceY}, a{0, 0}, b{L, 0};
    const Vec2 r0{b0, 0}, r1{b1, 0};
    Vec2 h0, g0, h1, g1;
    // Four tests: the ray from the source through the window's start (0) or end (1), against h or
    // g. Which pair hits decides how the window passes into the next face.
    bool h0Hit = segmentLineHit(a, p, source, r0, h0);
    const bool g0Hit = segmentLineHit(b, p, source, r0, g0);
    const bool h1Hit = segmentLineHit(a, p, source, r1, h1);
    bool g1Hit = segmentLineHit(b, p, source, r1, g1);
    // A ray through the corner e0 can run almost along h and be rejected as parallel. Its hit is
    // then the corner itself, so the window isn't lost; the next test does the same for e1 on g.
    if (!h0Hit && std::fabs(b0) < kEpsilon) {
        h0Hit = true;
        h0 = a;
    }
    if (!g1Hit && std::fabs(L - b1) < kEpsilon) {
        g1Hit = true;
        g1 = b;
    }

    // A child on the edge from the far vertex toward `toward`, over [from, to] along it.
    auto child = [&](std::uint32_t onEdge, Vec2 toward, double from, double to) {
        Window c;
        c.edge = onEdge;
        c.e0 = far;
        c.pseudoSource = w.pseudoSource;
        c.b0 = from;
        c.b1 = to;
        // The source is the same point of the flattened plane, expressed from the far vertex along
        // the child's edge. Straight distances to it therefore stay valid, and sigma carries over
        // unchanged.
        const Vec2 s = relativeCoordinates(source, p, toward);
        c.sourceX = s.x;
        c.sourceY = s.y;
        updateEnds(c);
        c.sigma = w.sigma;
        c.face = next;
        c.parentEdge = w.edge;
        c.error = w.error;
        return c;
    };
    // A window seen from an edge end of w that becomes a pseudo-source for the part of the next
    // face in its shadow.
    auto shadow = [&](std::uint32_t pivot, Vec2 pivotAt, std::uint32_t onEdge, Vec2 toward,
                      Vec2 hit, double sigma) {
        Window c;
        c.edge = onEdge;
        c.e0 = far;
        c.pseudoSource = pivot;
        c.b0 = 0;
        // Covers the stretch from the far vertex to where the outermost ray lands, which w itself
        // can't see. The pivot takes over as source, and sigma is the path length up to it.
        c.b1 = length(hit - p);
        const Vec2 s = relativeCoordinates(pivotAt, p, toward);
        c.sourceX = s.x;
        c.sourceY = s.y;
        updateEnds(c);
        c.sigma = sigma;
        c.face = next;
        c.parentEdge = w.edge;
        c.error = w.error;
        AddChild(c);
    };

    // With e1 at (4,0), the far vertex at (2,-2), the source at (2,2) and the window [1,3], the
    // rays land on h and g about 1.886 from the far vertex, so each edge of length 2.828 gets
    // [0,1.886]. When the window reaches an edge end, the stored length is used so that later
    // exact tests against L hold. A ray through the far vertex hits both edges and falls to the
    // cases below.
    if (h0Hit && g1Hit && !g0Hit && !h1Hit) {
        // w covers the far vertex: one child on each of the two other edges.
        AddChild(child(h, a, 0, w.b0 == 0 ? edges[h].length : length(p - h0)));
        AddChild(child(g, b, 0, w.b1 == L ? edges[g].length : length(p - g1)));
    } else if (g0Hit && g1Hit) {
        double from = length(p - g0);
        if (from < kEpsilon)
            from = 0;
        AddChild(child(g, b, from, w.b1 == L ? edges[g].length : length(p - g1)));
        if (w.b0 == 0 && IsPseudoSourceCandidate(e0)) {
            // Both rays land on g, leaving the side toward e0 in shadow. Since the window reaches
            // e0 and paths may bend there, e0 becomes a source: for the rest of g, and through
            // FanWalk for the faces beyond h. The case below mirrors this at e1.
            const double sigma = w.d0 + w.sigma;
            shadow(e0, a, g, b, g0, sigma);
            FanWalk(e0, h, next, far, sigma, w);
        }
    } else if (h0Hit && h1Hit) {
        double from = length(p - h1);
        if (from < kEpsilon)
            from = 0;
        AddChild(child(h, a, from, w.b0 == 0 ? edges[h].length : length(p - h0)));
        if (w.b1 == L && IsPseudoSourceCandidate(e1)) {
            const double sigma = w.d1 + w.sigma;
            shadow(e1, b, h, a, h1, sigma);
            FanWalk(e1, g, next, far, sigma, w);
        }
    }
}

void CExactOneToAll::FanWalk(std::uint32_t pivot, std::uint32_t startEdge, std::uint32_t fromFace,
                             std::uint32_t far, double pivotSigma, const Window& parent)
{
    // The mark lasts until ResetForSource, so a far vertex starts at most one walk per source,
    // whichever pivot comes first.
    if (vertices[far].fanMark || edges[startEdge].f1 == kNone)
        return;
    vertices[far].fanMark = true;
    // Opposite edges are collected during the walk and turned into windows when it stops at a
    // marked vertex or a boundary edge. The other exits, such as the fan closing, add none of
    // them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recorded; // (opposite edge, face)
    std::uint32_t edge = startEdge, previous = fromFace;
    // A fan has as many faces as its pivot; the bound guards a broken mesh.
    for (std::size_t steps = 0; steps <= vertices[pivot].faces.size(); ++steps) {
        const std::uint32_t face = OtherFace(edge, previous);
        if (face == kNone)
            return;
        recorded.emplace_back(OppositeEdge(face, pivot), face);
        const std::uint32_t near = OtherEnd(edge, pivot);
        std::uint32_t nextFar = kNone, nextEdge = kNone;
        for (std::uint32_t v : faces[face].vertices)
            if (v != pivot && v != near)
                nextFar = v;
        for (std::uint32_t e : faces[face].edges)
            if (e != edge && (edges[e].v0 == pivot || edges[e].v1 == pivot))
                nextEdge = e;
        if (nextFar == kNone || nextEdge == kNone)
            return;
        // Has to precede the mark test below: far was marked at the start, so a closed fan would
        // otherwise look like one that met an earlier walk.
        if (nextFar == far)
            return; // the fan closed around the pivot
        if (vertices[nextFar].fanMark || edges[nextEdge].f1 == kNone) {
            for (const auto& [opposite, f] : recorded) {
                if (opposite == kNone)
                    continue;
                Window c = EdgeWindowFrom(pivot, opposite, f, pivotSigma);
                c.parentEdge = parent.edge;
                c.error = parent.error;
                AddChild(c);
            }
            return;
        }
        previous = face;
        edge = nextEdge;
    }
}

void CExactOneToAll::InsertWindow(const Window& first)
{
    // Pieces split off the new window go back through this queue, because they haven't been
    // clipped against the other windows on the edge. If the round bound is reached, the rest are
    // discarded.
    std::deque<Window> pending{first};
    for (std::size_t round = 0; !pending.empty() && round < kMaxPendingPerInsertion; ++round) {
        Window n = pending.front();
        pending.pop_front();
        Edge& edge = edges[n.edge];
        bool dropped = false;
        // Collected here and added after the loop, so the scan doesn't visit windows it has just
        // created. Pieces of an existing window need no further clipping against the list.
        std::vector<Window> remainders;
        for (std::size_t i = 0; i < edge.windows.size();) {
            EdgeWindow* existing = edge.windows[i].get();
            const std::uint32_t otherEnd = OtherEnd(n.edge, existing->window.e0);
            const ClipOutcome o = clip(existing->window, n, otherEnd, edge.length);
            if (o.hasNewRemainder)
                pending.push_back(o.newRemainder);
            if (o.hasExistingRemainder)
                remainders.push_back(o.existingRemainder);
            if (o.existingDropped) {
                DropWindow(existing);
            } else {
                // Clipping may have changed the end distances and so the key. A window that has
                // already been taken is left out of the queue and isn't propagated a second time.
                if (o.existingChanged && existing->position >= 0) {
                    Dequeue(existing);
                    Enqueue(existing);
                }
                ++i;
            }
            if (o.newDropped) {
                dropped = true;
                break;
            }
        }
        if (!dropped)
            remainders.push_back(n);
        for (const Window& r : remainders) {
            auto item = std::make_unique<EdgeWindow>();
            item->window = r;
            EdgeWindow* raw = item.get();
            edge.windows.push_back(std::move(item));
            Enqueue(raw);
            CaptureVertices(r);
        }
    }
}

// The vertex gets the path length at the window's end, and the gap records how far short of the
// vertex that end lies: a start at 0.004 stores its distance there with a gap of 0.004.
void CExactOneToAll::CaptureVertices(const Window& w)
{
    const double L = edges[w.edge].length;
    if (w.b0 < kCaptureDistance) {
        Vertex& v = vertices[w.e0];
        if (w.d0 + w.sigma < v.distance) {
            v.distance = w.d0 + w.sigma;
            v.gap = w.b0;
            v.reachedThrough = w.edge;
        }
    }
    if (w.b1 > L - kCaptureDistance) {
        Vertex& v = vertices[OtherEnd(w.edge, w.e0)];
        if (w.d1 + w.sigma < v.distance) {
            v.distance = w.d1 + w.sigma;
            v.gap = L - w.b1;
            v.reachedThrough = w.edge;
        }
    }
}

void CExactOneToAll::SettleUnreachedVertices()
{
    for (std::uint32_t vi = 0; vi < vertices.size(); ++vi) {
        Vertex& v = vertices[vi];
        // Fallback for vertices no window came close enough to capture. Among windows on their
        // edges the one ending nearest wins, with the shorter path breaking ties; the gap is not
        // added to the distance. A vertex with no windows on its edges stays unreached.
        if (!v.hasFace || v.distance != kUnreached)
            continue;
        double bestGap = kUnreached, best = kUnreached;
        std::uint32_t through = kNone;
        for (std::uint32_t e : v.edges)
            for (const auto& entry : edges[e].windows) {
                const Window& w = entry->window;
                const double gap = w.e0 == vi ? w.b0 : edges[e].length - w.b1;
                const double candidate = (w.e0 == vi ? w.d0 : w.d1) + w.sigma;
                if (gap < bestGap || (gap == bestGap && candidate < best)) {
                    bestGap = gap;
                    best = candidate;
                    through = e;
                }
            }
        if (through != kNone) {
            v.distance = best;
            v.gap = bestGap;
            v.reachedThrough = through;
        }
    }
}

bool CApproximateOneToAll::TakeNextWindow(Window& out)
{
    // Every merge removes a window, so this ends.
    for (;;) {
        EdgeWindow* taken = PopQueue();
        if (!taken)
            return false;
        bool merged = false;
        auto& list = edges[taken->window.edge].windows;
        for (std::size_t i = 0; i < list.size() && !merged; ++i) {
            EdgeWindow* candidate = list[i].get();
            // A partner must still be queued, since a taken window has already passed its children
            // on, and it must be measured from the same end so that the interval bounds compare
            // directly.
            if (candidate == taken || candidate->position < 0 ||
                candidate->window.e0 != taken->window.e0)
                continue;
            if (candidate->window.b1 == taken->window.b0 || candidate->window.b0 == taken->window.b1)
                merged = TryMerge(taken, candidate);
        }
        if (!merged) {
            out = taken->window;
            return true;
        }
        // The merged window goes back under its new key instead of being returned, so it waits its
        // turn and can merge again when next taken.
        Enqueue(taken);
    }
}

bool CApproximateOneToAll::TryMerge(EdgeWindow* taken, EdgeWindow* neighbour)
{
    const bool neighbourLeft = neighbour->window.b1 == taken->window.b0;
    const Window& left = neighbourLeft ? neighbour->window : taken->window;
    const Window& right = neighbourLeft ? taken->window : neighbour->window;
    const double l = left.b0, r = right.b1;
    const double c = valueAt(left, l), v = valueAt(right, r);
    // The formulas below divide by v - c, so equal end values can't be merged this way.
    if (std::fabs(v - c) < kMergeTieTolerance)
        return false;

    // A virtual source (x, y) with sigma' = f x + D reproduces both outer end values.
    const double f = (r - l) / (v - c);
    // Subtracting (x-l)² + y² = (c-sigma)² from the same equation at r leaves sigma linear in x.
    // For l = 0, r = 4, c = 3 and v = 5, f is 2 and d is 0. Then x may run from 0 to 1.5, its
    // middle is 0.75, sigma is 1.5 and y is about 1.299.
    const double d = (l * l - r * r - c * c + v * v) / (2 * (v - c));
    if (!std::isfinite(f) || !std::isfinite(d) || f == 0)
        return false;
    // The two limits are where sigma reaches zero and where it reaches the smaller end value.
    // Between them neither sigma nor the remaining straight distance to an end is negative.
    const double xa = -d / f, xb = (std::min(c, v) - d) / f;
    const double lo = std::min(xa, xb), hi = std::max(xa, xb);
    if (!(lo <= hi))
        return false;
    const double x = (lo + hi) / 2;
    const double sigma = f * x + d;
    // Negative when no real height gives the required distance at the left end; the merge is
    // refused.
    const double y2 = (c - sigma) * (c - sigma) - (x - l) * (x - l);
    if (y2 < 0)
        return false;
    const double y = std::sqrt(y2);

    // Between the two outer rays, and below their crossing when they cross above the edge.
    const Vec2 leftRay{l - left.sourceX, -left.sourceY}, rightRay{r - right.sourceX, -right.sourceY};
    // Each cross product tells on which side of an outer ray the virtual source lies. Equal signs
    // put it on the same side of both, hence outside the wedge between them.
    const double c1 = cross(leftRay, Vec2{x - l, y}), c2 = cross(rightRay, Vec2{x - r, y});
    if ((c1 > 0 && c2 > 0) || (c1 < 0 && c2 < 0))
        return false;
    const double denominator = cross(leftRay, rightRay);
    if (std::fabs(denominator) >= kEpsilon) {
        // Parameter along the left ray, starting at l, where it meets the right ray. Multiplied by
        // the ray's y component it gives the height of the crossing.
        const double t = cross(Vec2{r - l, 0}, rightRay) / denominator;
        const double crossingY = t * leftRay.y;
        if (crossingY > 0 && y > crossingY)
            return false;
    }
    if (sigma >= FLT_MAX)
        return false;

    // The largest difference between the virtual source and each window's own distance, at the
    // interval ends and where the difference is stationary inside each window.
    double worst = -1, trueDistance = 0;
    auto probe = [&](const Window& w, double at) {
        const double own = valueAt(w, at);
        const double error = std::fabs(std::hypot(x - at, y) + sigma - own);
        if (error > worst) {
            worst = error;
            trueDistance = own;
        }
    };
    for (const Window* w : {&left, &right}) {
        probe(*w, w->b0);
        probe(*w, w->b1);
        const double lead = w->sourceY - y;
        if (std::fabs(lead) > kEpsilon) {
            // The difference is stationary where the line through both sources meets the edge. A
            // virtual source at (1,1) and a window source at (2,3) give (3 - 2) / 2 = 0.5.
            const double at = (x * w->sourceY - w->sourceX * y) / lead;
            if (at > w->b0 && at < w->b1)
                probe(*w, at);
        }
    }
    // Inherited error adds up over repeated merges. Both limits are relative to the true distance
    // at the worst point: at distance 10 this merge may add less than 0.01, and the accumulated
    // total must stay below 0.1.
    const double accumulated = worst + std::max(left.error, right.error);
    if (!(trueDistance > 0) || !(accumulated / trueDistance < kMergeAccumulatedBound) ||
        !(worst / trueDistance < kMergeErrorBound))
        return false;

    // Starts from the taken window, so its edge, measuring end, face and parent edge carry over.
    // The virtual source is no mesh vertex, hence no pseudo-source is recorded.
    Window merged = taken->window;
    merged.b0 = l;
    merged.b1 = r;
    merged.sigma = sigma;
    merged.sourceX = x;
    merged.sourceY = y;
    updateEnds(merged);
    merged.pseudoSource = kNone;
    merged.error = accumulated;
    // left and right refer into the two items, so the merged window is complete before the
    // neighbour is destroyed.
    DropWindow(neighbour);
    taken->window = merged;
    return true;
}

} // namespace GeodesicDist
