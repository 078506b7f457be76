// Outlines of charts for the engine's packer: per quarter turn the four border chains that
// describe a chart's silhouette from each side, merging of chains into an envelope, and the
// quarter turns of a chart.
#include "algorithms/atlas/chartOutline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"

namespace Charting {

namespace {

// Cosine and sine of 0, 90, 180 and 270 degrees, indexed by the turn k, which must be 0 to 3. The
// angles are rounded floats, so an entry meant to be 0 can be a tiny non-zero number; turned
// coordinates carry that error, which is why the chain code compares with 1e-6 tolerances.
struct QuarterTurns {
    float c[4], s[4];
    QuarterTurns()
    {
        for (int k = 0; k < 4; ++k) {
            c[k] = std::cos(static_cast<float>(k) * 2.0f * 3.1415927f * 0.25f);
            s[k] = std::sin(static_cast<float>(k) * 2.0f * 3.1415927f * 0.25f);
        }
    }
};
// The table is built on the first call, and C++ guarantees that this happens once even when
// several threads arrive together.
const QuarterTurns& Turns()
{
    static const QuarterTurns t;
    return t;
}

// Along is the coordinate a side's chain advances in, Across the one that measures how far out it
// lies. Top and bottom advance in u, left and right in v, so the same merging code serves the four
// sides.
bool AlongU(int side) { return side == kSideTop || side == kSideBottom; }
float Along(int side, Float2 p) { return AlongU(side) ? p.x : p.y; }
float Across(int side, Float2 p) { return AlongU(side) ? p.y : p.x; }
// True when a lies strictly further out than b on the side.
bool FurtherOut(int side, float a, float b)
{
    return (side == kSideRight || side == kSideTop) ? a > b : a < b;
}

// The other chain at along coordinate x: false when x is outside its range. A step whose along
// extent is within 1e-6 of 0 gives its across interval.
bool ChainAcross(int side, const BorderChain& chain, float x, float* lo, float* hi)
{
    // The search relies on along coordinates that do not decrease through the chain. The first
    // segment containing x gives the answer, so at a vertex shared by two segments the earlier one
    // decides.
    if (chain.empty())
        return false;
    const float first = Along(side, chain.front()->uv), last = Along(side, chain.back()->uv);
    if (x < first || x > last)
        return false;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const Float2 a = chain[i - 1]->uv, b = chain[i]->uv;
        const float xa = Along(side, a), xb = Along(side, b);
        if (x < xa || x > xb)
            continue;
        // Dividing by such a small extent would make t meaningless, so the step is reported as an
        // interval instead.
        if (std::fabs(xb - xa) <= 1e-6f) {
            *lo = std::min(Across(side, a), Across(side, b));
            *hi = std::max(Across(side, a), Across(side, b));
            return true;
        }
        // With (along, across) points (0, 1) and (2, 3), x = 1 gives t = 0.5 and an across value
        // of 2.
        const float t = (x - xa) / (xb - xa);
        *lo = *hi = Across(side, a) + t * (Across(side, b) - Across(side, a));
        return true;
    }
    *lo = *hi = Across(side, chain.back()->uv);
    // Reached by a chain of one vertex, which has no segment but still matches x at its own
    // coordinate.
    return true;
}

// The point is dropped when the other chain lies strictly further out at its along coordinate.
bool Covered(int side, const BorderChain& other, Float2 p)
{
    float lo, hi;
    if (!ChainAcross(side, other, Along(side, p), &lo, &hi))
        return false;
    const float a = Across(side, p);
    // Testing the nearer end of the interval means the whole step must lie further out before the
    // point is dropped. Equal values count as not covered, so a point lying on the other chain
    // survives.
    return (side == kSideRight || side == kSideTop) ? lo > a : hi < a;
}

} // namespace

// Merges b into a in two passes: each chain first loses the points the other one covers, then the
// survivors are interleaved by along coordinate. Both inputs must be sorted by that coordinate,
// and the result is sorted again, so it can be passed back in as a for the next merge.
HRESULT MergeOutline(int side, BorderChain& a, const BorderChain& b)
{
    return GuardAllocation([&]() -> HRESULT {
        // The filters compare against the unmodified a and b. Writing into a before the second
        // filter had finished would test b's points against an already thinned chain.
        BorderChain keptA, keptB, merged;
        for (ChartVertex* p : a)
            if (!Covered(side, b, p->uv))
                keptA.push_back(p);
        for (ChartVertex* p : b)
            if (!Covered(side, a, p->uv))
                keptB.push_back(p);
        std::size_t i = 0, j = 0;
        while (i < keptA.size() || j < keptB.size()) {
            if (j == keptB.size()) {
                merged.push_back(keptA[i++]);
            } else if (i == keptA.size()) {
                merged.push_back(keptB[j++]);
            } else {
                // On equal along coordinates one point is kept and both indices advance, so two
                // chains sharing an end vertex do not list it twice.
                const float xa = Along(side, keptA[i]->uv), xb = Along(side, keptB[j]->uv);
                if (xa < xb) {
                    merged.push_back(keptA[i++]);
                } else if (xb < xa) {
                    merged.push_back(keptB[j++]);
                } else if (FurtherOut(side, Across(side, keptA[i]->uv),
                                      Across(side, keptB[j]->uv))) {
                    merged.push_back(keptA[i++]);
                    ++j;
                } else {
                    merged.push_back(keptB[j++]); // B's point on a tie
                    ++i;
                }
            }
        }
        a.swap(merged);
        return S_OK;
    });
}

// Turns a walk that may double back into a chain sorted along the side. The walk is cut into
// non-decreasing runs, which are then merged one by one into the outermost envelope. Chains of
// fewer than two points stay as they are.
HRESULT ExtractSilhouette(int side, BorderChain& chain)
{
    return GuardAllocation([&]() -> HRESULT {
        if (chain.size() < 2)
            return S_OK;
        std::vector<BorderChain> runs(1);
        runs[0].push_back(chain[0]);
        for (std::size_t i = 1; i < chain.size(); ++i) {
            const float prev = Along(side, chain[i - 1]->uv), cur = Along(side, chain[i]->uv);
            // Along coordinates 0, 3, 2, 1, 4 give the runs {0, 3} and {1, 4}: the 2 is skipped,
            // and the 1 opens the second run.
            if (cur >= prev) {
                runs.back().push_back(chain[i]);
                continue;
            }
            // skip the decreasing stretch; its lowest point starts the next run
            while (i + 1 < chain.size() &&
                   Along(side, chain[i + 1]->uv) < Along(side, chain[i]->uv))
                ++i;
            runs.emplace_back(1, chain[i]);
        }
        BorderChain result = runs[0];
        for (std::size_t r = 1; r < runs.size(); ++r) {
            const HRESULT hr = MergeOutline(side, result, runs[r]);
            if (FAILED(hr))
                return hr;
        }
        // a straight run across the side keeps only its two ends
        BorderChain thin;
        for (std::size_t i = 0; i < result.size(); ++i) {
            // The first and last points bypass this test, so the chain keeps its ends.
            if (!thin.empty() && i + 1 < result.size()) {
                const Float2 p = thin.back()->uv, m = result[i]->uv, n = result[i + 1]->uv;
                if (std::fabs(Along(side, p) - Along(side, m)) <= 1e-6f &&
                    std::fabs(Along(side, m) - Along(side, n)) <= 1e-6f) {
                    const float lo = std::min(Across(side, p), Across(side, n));
                    const float hi = std::max(Across(side, p), Across(side, n));
                    // At one along coordinate, across values 0, 1, 2 lose the 1, while 0, 3, 2
                    // keep the 3 because it sticks out beyond both neighbours.
                    if (Across(side, m) >= lo && Across(side, m) <= hi)
                        continue;
                }
            }
            thin.push_back(result[i]);
        }
        chain.swap(thin);
        return S_OK;
    });
}

// Places the chart in turn k with its box minimum at the origin, records that turn's width and
// height, and returns the extreme vertices through the non-null pointers. It starts from rotation0
// rather than the current uv, so errors do not add up over repeated turns. The packing outline
// must exist, with rotation0 and the turn 0 size filled in.
void RotateChart(CChartMesh& chart, int k, bool boundaryOnly, ChartVertex** left,
                 ChartVertex** right, ChartVertex** top, ChartVertex** bottom)
{
    platform::LargeVector<ChartVertex>& vertices = chart.vertices;
    CChartOutline& o = *chart.packingOutline;
    const float c = Turns().c[k], s = Turns().s[k];
    const float hw = o.width[0] / 2.0f, hh = o.height[0] / 2.0f;
    for (ChartVertex& v : vertices) {
        // With boundaryOnly, interior vertices are not turned but still take part in the final
        // shift, so their uv must not be read until a full rotation has rewritten it.
        if (boundaryOnly && !v.isBoundary)
            continue;
        // Turns about the centre of the unrotated box. In a 4 by 2 box with k = 1, the point (4,
        // 0) becomes (2, -1) relative to the centre, then (1, 2), and ends at (2, 4) after the
        // final shift.
        const float t = o.rotation0[v.id].x - hw, r = o.rotation0[v.id].y - hh;
        v.uv = {t * c - r * s, t * s + r * c};
    }
    ChartVertex *L = nullptr, *R = nullptr, *T = nullptr, *B = nullptr;
    auto extremes = [&](bool boundary) {
        for (ChartVertex& v : vertices) {
            if (boundary && !v.isBoundary)
                continue;
            if (!L || v.uv.x < L->uv.x)
                L = &v;
            if (!R || v.uv.x > R->uv.x)
                R = &v;
            if (!T || v.uv.y > T->uv.y)
                T = &v;
            if (!B || v.uv.y < B->uv.y)
                B = &v;
        }
    };
    extremes(true);
    if (!L)
        extremes(false); // a chart without boundary vertices: its box comes from all vertices
    // A chart without vertices leaves the output pointers unwritten, so callers must set them to
    // null beforehand to notice it.
    if (!L)
        return;
    // When one vertex is extreme in two directions, both names should refer to it, so that the
    // walks start and end at box corners where possible. Later tests override earlier ones, so
    // their order matters. A unit square listed as (0,0), (1,0), (1,1), (0,1) gives left = bottom
    // = (0,0) and right = top = (1,1).
    if (B->uv.x == L->uv.x)
        L = B;
    if (L->uv.x == T->uv.x)
        L = T;
    if (T->uv.x == R->uv.x)
        R = T;
    if (R->uv.x == B->uv.x)
        R = B;
    if (L->uv.y == B->uv.y)
        B = L;
    if (R->uv.y == T->uv.y)
        T = R;
    const float minU = L->uv.x, maxU = R->uv.x;
    float minV = B->uv.y, maxV = T->uv.y;
    for (const ChartVertex& v : vertices)
        if (v.isBoundary) {
            minV = std::min(minV, v.uv.y);
            maxV = std::max(maxV, v.uv.y);
        }
    if (left)
        *left = L;
    if (right)
        *right = R;
    if (top)
        *top = L->uv.y == T->uv.y ? L : T;
    if (bottom)
        *bottom = R->uv.y == B->uv.y ? R : B;
    // For k = 0 this overwrites the size that later turns take their centre from; the centre used
    // in this call was read before that.
    o.width[k] = maxU - minU;
    o.height[k] = maxV - minV;
    for (ChartVertex& v : vertices)
        v.uv = v.uv - Float2{minU, minV};
}

// Brings boundary vertices back to turn k so that the stored chains can be read. Chains hold
// vertex pointers, not coordinates, so they show whichever turn was applied last.
void RotateOutlines(CChartMesh& chart, int k)
{
    platform::LargeVector<ChartVertex>& vertices = chart.vertices;
    CChartOutline& o = *chart.packingOutline;
    // Box chains point at separate corner records, which turning the chart's vertices would not
    // move.
    if (o.isBox[k])
        return;
    const float c = Turns().c[k], s = Turns().s[k];
    const float hw = o.width[0] / 2.0f, hh = o.height[0] / 2.0f;
    for (ChartVertex& v : vertices)
        if (v.isBoundary) {
            const float t = o.rotation0[v.id].x - hw, r = o.rotation0[v.id].y - hh;
            v.uv = {t * c - r * s, t * s + r * c};
        }
    // The origin comes from the top and bottom chains of this turn. Subtracting it also cancels
    // the choice of rotation centre, apart from rounding.
    float minU = FLT_MAX, minV = FLT_MAX;
    for (int side : {kSideTop, kSideBottom})
        for (const ChartVertex* p : o.chains[k][side]) {
            minU = std::min(minU, p->uv.x);
            minV = std::min(minV, p->uv.y);
        }
    if (minU == FLT_MAX)
        return;
    for (ChartVertex& v : vertices)
        if (v.isBoundary)
            v.uv = v.uv - Float2{minU, minV};
}

namespace {

// Follows boundary edges from start through firstEdge until end is reached. On a loop 0-1-2-3 from
// 0 to 2, the two possible first edges give {0, 1, 2} and {0, 3, 2}. A success code alone does not
// mean that end was reached: check complete as well. start and end must differ.
HRESULT WalkBoundaryChain(CChartMesh& chart, const ChartVertex* start, const ChartVertex* end,
                          std::uint32_t firstEdge, BorderChain& chain, bool* complete)
{
    platform::LargeVector<ChartVertex>& vertices = chart.vertices;
    const platform::LargeVector<ChartEdge>& edges = chart.edges;
    *complete = false;
    return GuardAllocation([&]() -> HRESULT {
        // The chain stores addresses inside chart.vertices, so that array must not reallocate
        // while chains are in use.
        chain.assign(1, &vertices[start->id]);
        std::uint32_t edge = firstEdge;
        std::uint32_t at = start->id;
        // The limit ends a walk caught in a loop that contains neither start nor end; it then
        // returns with complete still false.
        for (std::size_t steps = 0; steps <= vertices.size(); ++steps) {
            const ChartEdge& e = edges[edge];
            const std::uint32_t next = e.vertexIds[0] == at ? e.vertexIds[1] : e.vertexIds[0];
            if (next == start->id)
                return HRESULT_INVALID_DATA;
            chain.push_back(&vertices[next]);
            if (next == end->id) {
                *complete = true;
                return S_OK;
            }
            std::uint32_t further = kNoIndex;
            for (std::uint32_t f : vertices[next].adjacentEdges) {
                if (f == edge || !edges[f].isBoundary)
                    continue;
                if (further != kNoIndex)
                    return HRESULT_INVALID_DATA; // a branching boundary
                further = f;
            }
            if (further == kNoIndex)
                return S_OK; // nowhere to go: the caller falls back to the box
            at = next;
            edge = further;
        }
        return S_OK;
    });
}

// Which of two chains leaving (or reaching) a common point runs on which side: true when chain 1
// turns clockwise from chain 2 (so it is the upper or left one). Walks on while the turn is
// within 1e-6 of straight.
bool OrderChains(const BorderChain& c1, const BorderChain& c2, bool fromEnd, bool* decided,
                 float* cosine)
{
    *decided = true;
    *cosine = 1.0f;
    // With fromEnd the chains are read backwards, so the directions compared point away from the
    // common end.
    auto at = [&](const BorderChain& c, std::size_t i) {
        return fromEnd ? c[c.size() - 1 - i]->uv : c[i]->uv;
    };
    std::size_t i = 0, j = 0;
    Float2 p = at(c1, 0);
    for (;;) {
        // One chain ran out while both still ran straight together, so there is no side to report
        // and the returned value carries no meaning.
        if (i + 1 >= c1.size() || j + 1 >= c2.size()) {
            *decided = false;
            return true;
        }
        Float2 d1 = at(c1, i + 1) - p, d2 = at(c2, j + 1) - p;
        const float l1 = LengthSquared(d1), l2 = LengthSquared(d2);
        float turn = 0.0f;
        // These are squared lengths, so segments up to about 0.001 long count as straight: their
        // direction is too unreliable to decide on.
        if (std::fabs(l1) <= 1e-6f || std::fabs(l2) <= 1e-6f) {
            *cosine = 1.0f;
        } else {
            d1 = d1 * (1.0f / std::sqrt(l1));
            d2 = d2 * (1.0f / std::sqrt(l2));
            *cosine = Dot(d1, d2);
            // Exactly opposite directions have a cross product of 0 and would pass for straight.
            // For vertical pairs the chain going up wins, for horizontal pairs the one going left.
            if (std::fabs(d1.x) <= 1e-6f && std::fabs(d2.x) <= 1e-6f && std::fabs(d1.y) > 0.1f &&
                std::fabs(d2.y) > 0.1f && (d1.y > 0) != (d2.y > 0))
                return d1.y > d2.y;
            if (std::fabs(d1.y) <= 1e-6f && std::fabs(d2.y) <= 1e-6f && std::fabs(d1.x) > 0.1f &&
                std::fabs(d2.x) > 0.1f && (d1.x > 0) != (d2.x > 0))
                return d1.x < d2.x;
            // The sign tells the sides apart: d1 = (0, 1) and d2 = (1, 0) give -1 and so true, as
            // chain 1 climbs first and is the upper one.
            turn = d1.x * d2.y - d1.y * d2.x;
        }
        if (turn > 1e-6f)
            return false;
        if (turn < -1e-6f)
            return true;
        // Advance past the nearer vertex and measure both directions from there. With next
        // vertices at (1, 0) and (3, 0), p moves to (1, 0) and the second chain is compared by its
        // remaining (2, 0).
        if (l1 < l2) {
            p = at(c1, ++i);
        } else if (l2 < l1) {
            p = at(c2, ++j);
        } else {
            p = at(c1, ++i);
            ++j;
        }
    }
}

} // namespace

bool OrderChainsAtStart(const BorderChain& c1, const BorderChain& c2, bool* decided,
                        float* cosine)
{
    return OrderChains(c1, c2, false, decided, cosine);
}

bool OrderChainsAtEnd(const BorderChain& c1, const BorderChain& c2, bool* decided, float* cosine)
{
    return OrderChains(c1, c2, true, decided, cosine);
}

namespace {

// The two boundary walks from start to end, told apart by how they leave and reach their common
// ends, become the bottom and top (kind 1) or left and right (kind 0) chains.
HRESULT TraceBorderPair(CChartMesh& chart, int kind, BorderChain& first, BorderChain& second,
                        const ChartVertex* start, const ChartVertex* end, BorderChain& walk1,
                        BorderChain& walk2, bool* classified)
{
    const platform::LargeVector<ChartEdge>& edges = chart.edges;
    *classified = false;
    // Returning success with classified still false makes the caller use the box. Here one vertex
    // serves as both ends, so there are no two walks to tell apart.
    if (start == end)
        return S_OK;
    std::uint32_t e1 = kNoIndex, e2 = kNoIndex;
    for (std::uint32_t e : start->adjacentEdges)
        if (edges[e].isBoundary) {
            if (e1 == kNoIndex)
                e1 = e;
            else if (e2 == kNoIndex)
                e2 = e;
        }
    if (e2 == kNoIndex)
        return S_OK;
    bool complete1 = false, complete2 = false;
    HRESULT hr = WalkBoundaryChain(chart, start, end, e1, walk1, &complete1);
    if (SUCCEEDED(hr))
        hr = WalkBoundaryChain(chart, start, end, e2, walk2, &complete2);
    // An incomplete walk returns success unclassified, whereas a branching boundary passes its
    // error on.
    if (FAILED(hr) || !complete1 || !complete2)
        return hr;
    bool d1 = false, d2 = false;
    float cs = 1.0f, ce = 1.0f;
    const bool atStart = OrderChainsAtStart(walk1, walk2, &d1, &cs);
    const bool atEnd = OrderChainsAtEnd(walk1, walk2, &d2, &ce);
    if (!d1 || !d2)
        return S_OK;
    bool decision;
    // Directions at the end point backwards, so the upper chain yields true at the start and false
    // at the end; differing answers therefore agree. If they are equal, the end where the chains
    // meet nearly at a right angle is believed over one where they are nearly parallel, and any
    // other mix stays unclassified.
    if (atStart != atEnd)
        decision = atStart;
    else if (std::fabs(cs) < 0.1f && std::fabs(ce) > 0.9f)
        decision = atStart;
    else if (std::fabs(ce) < 0.1f && std::fabs(cs) > 0.9f)
        decision = !atEnd;
    else
        return S_OK;
    *classified = true;
    // kind 1: first = bottom, second = top; kind 0: first = left, second = right
    BorderChain* chain1 = kind == 1 ? (decision ? &second : &first) : (decision ? &first : &second);
    BorderChain* chain2 = chain1 == &first ? &second : &first;
    *chain1 = walk1;
    *chain2 = walk2;
    const int sideFirst = kind == 1 ? kSideBottom : kSideLeft;
    const int sideSecond = kind == 1 ? kSideTop : kSideRight;
    // The raw walks may double back, but merging and lookup need sorted chains, so each is reduced
    // for its own side.
    hr = ExtractSilhouette(sideFirst, first);
    if (SUCCEEDED(hr))
        hr = ExtractSilhouette(sideSecond, second);
    return hr;
}

// The chains of turn k become the chart's bounding box.
HRESULT UseBoxOutline(CChartMesh& chart, CPackingState& state, int k, const ChartVertex* left,
                      const ChartVertex* right, const ChartVertex* top, const ChartVertex* bottom)
{
    return GuardAllocation([&]() -> HRESULT {
        CChartOutline& o = *chart.packingOutline;
        const float w = right->uv.x - left->uv.x, h = top->uv.y - bottom->uv.y;
        // Each record is allocated separately, so its address stays valid as boxCorners grows. The
        // state owns the records and must outlive the chains that point into them.
        state.boxCorners.push_back(std::make_unique<std::array<ChartVertex, 4>>());
        std::array<ChartVertex, 4>& c = *state.boxCorners.back();
        // Corner order is upper left, upper right, lower left, lower right; the chains below and
        // UpdateBoxCorners depend on it.
        const Float2 at[4] = {{0, h}, {w, h}, {0, 0}, {w, 0}};
        for (std::uint32_t i = 0; i < 4; ++i) {
            c[i].id = i;
            c[i].idInRoot = kNoIndex;
            c[i].uv = at[i];
        }
        if (o.corners.empty())
            o.corners.assign(4, Float2{});
        o.cornerRecords = c.data();
        o.isBox[k] = true;
        // The four chains run from the lower left to the upper right corner, which keeps them
        // sorted along their side. For a 4 by 2 box the top chain is (0,0), (0,2), (4,2), with u
        // values 0, 0, 4.
        o.chains[k][kSideTop] = {&c[2], &c[0], &c[1]};
        o.chains[k][kSideLeft] = {&c[2], &c[0], &c[1]};
        o.chains[k][kSideBottom] = {&c[2], &c[3], &c[1]};
        o.chains[k][kSideRight] = {&c[2], &c[3], &c[1]};
        o.boxOfTurn[k] = c.data();
        return S_OK;
    });
}

} // namespace

// Moves the four corner records to the chart's current bounds, and box chains pointing at them
// follow without being rebuilt. Interior vertices count too, so their uv must be up to date, and
// the chart needs at least one vertex.
void UpdateBoxCorners(ChartVertex* corners, const CChartMesh& chart)
{
    Float2 lo{FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX};
    for (const ChartVertex& v : chart.vertices) {
        lo.x = std::min(lo.x, v.uv.x);
        lo.y = std::min(lo.y, v.uv.y);
        hi.x = std::max(hi.x, v.uv.x);
        hi.y = std::max(hi.y, v.uv.y);
    }
    corners[0].uv = {lo.x, hi.y};
    corners[1].uv = {hi.x, hi.y};
    corners[2].uv = {lo.x, lo.y};
    corners[3].uv = {hi.x, lo.y};
}

// Builds the four chains for each quarter turn, falling back to a box for turns whose boundary
// cannot be split into clear sides. Boundary vertices are left in turn 3 afterwards, so call
// RotateOutlines before reading the chains of another turn.
HRESULT BuildRotatedOutlines(CChartMesh& chart, CPackingState& state)
{
    CChartOutline& o = *chart.packingOutline;
    BorderChain walk1, walk2;
    for (int k = 0; k < 4; ++k) {
        ChartVertex *l = nullptr, *r = nullptr, *t = nullptr, *b = nullptr;
        RotateChart(chart, k, true, &l, &r, &t, &b);
        if (!l)
            return E_FAIL;
        o.isBox[k] = false;
        bool horizontal = false, vertical = false;
        HRESULT hr = TraceBorderPair(chart, 1, o.chains[k][kSideBottom], o.chains[k][kSideTop], l, r,
                                     walk1, walk2, &horizontal);
        // Left and right are traced only once bottom and top are classified, because one unclear
        // pair is enough to replace the four chains with the box.
        if (SUCCEEDED(hr) && horizontal)
            hr = TraceBorderPair(chart, 0, o.chains[k][kSideLeft], o.chains[k][kSideRight], b, t, walk1,
                                 walk2, &vertical);
        if (FAILED(hr))
            return hr;
        if (!horizontal || !vertical) {
            hr = UseBoxOutline(chart, state, k, l, r, t, b);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

} // namespace Charting
