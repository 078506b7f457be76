// The chart engine's own packer: charts keep their shape and relative size, are turned to their
// smallest box and by quarter turns, and are placed tallest first against the outline of the
// charts already placed, on the side that keeps the atlas close to the requested aspect, at the
// position that leaves the atlas's box fullest. Finally every texture coordinate is mapped into
// [0, 1].
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/chartOutline.h"

namespace Charting {

namespace {

// Runs one packing pass in which CPackingState carries the growing box, the placed area and the
// four atlas chains from chart to chart. PackChartList first measures and sorts the charts,
// because the pixel size, the gutter and the order depend on their areas and boxes. PlaceChart
// then tries four quarter turns on two sides through SearchSidePosition and merges the winner's
// chains into the atlas. kNoRatio marks a side where no position was found. Two further functions
// rescale the charts' layouts, one by surface area and one by stretch.
constexpr float kNoRatio = 3.4028235e38f;

bool SideAlongU(int side) { return side == kSideTop || side == kSideBottom; }

// Position of a chain point for the quarter turn being examined: box corners carry their own,
// chart vertices have theirs in the outline's turned positions.
Float2 TurnedPoint(const CChartOutline& o, const ChartVertex* p)
{
    // Box corners are told apart by idInRoot and carry their own uv; only chart vertices may index
    // turned, which PlaceChart refills for each quarter turn.
    return p->idInRoot == kNoIndex ? p->uv : o.turned[p->id];
}

// Stores each area in its chart as well as summing: EstimatePixelSize and PlaceChart read
// paramArea later, so this has to run before them. The rotation and shift in NormalizeChartBox
// leave areas unchanged.
float SumParamAreas(std::vector<CChartMesh*>& charts)
{
    float a = 0.0f;
    for (CChartMesh* c : charts) {
        c->paramArea = c->ComputeParamArea();
        a += c->paramArea;
    }
    return a;
}

// Needs packingOutline with rotation0 already sized to the vertex count. It moves the smallest
// box's low corner to the origin and records width, height and positions for turn 0, from which
// the other quarter turns are made.
void NormalizeChartBox(CChartMesh& c)
{
    Float2 lo, hi;
    c.RotateToSmallestBox(4, &lo, &hi);
    for (ChartVertex& v : c.vertices)
        v.uv = v.uv - lo;
    c.packingOutline->width[0] = hi.x - lo.x;
    c.packingOutline->height[0] = hi.y - lo.y;
    for (const ChartVertex& v : c.vertices)
        c.packingOutline->rotation0[v.id] = v.uv;
}

// Estimates the side of a texel in chart units, taking the charts to fill about half of the atlas.
// With area 1, a 512 x 512 atlas and gutter 2, d is 0, so f stays 2 and the result is sqrt(2 /
// 262144), about 0.00276.
float EstimatePixelSize(const std::vector<CChartMesh*>& charts, float area, std::uint64_t w,
                        std::uint64_t h, float gutter)
{
    const float wh = static_cast<float>(w * h);
    const float r0 = 2.0f * area / wh;
    const float g0 = gutter * (r0 < 0.0f ? 0.0f : std::sqrt(r0));
    const float d = (gutter * 512.0f / static_cast<float>(std::min(w, h)) * 0.5f * g0 - g0) * 0.5f;
    float f = 2.0f * area;
    for (const CChartMesh* c : charts) {
        const float h0 = c->packingOutline->height[0];
        if (std::fabs(h0) > 1e-6f) {
            // Adds area for the gutter, relatively more for low charts: h0 = 1 and d = 0.1 give r
            // = 0.9 and add 19% of the chart's area. Multiplying by fabs(r) keeps the sign, so a d
            // larger than h0 adds more than the whole area instead of less.
            const float r = (h0 - d) / h0;
            f += c->paramArea * (1.0f - r * std::fabs(r));
        }
    }
    const float r = f / wh;
    return r < 0.0f ? 0.0f : std::sqrt(r);
}

// Binary search that relies on the chain being in ascending slide order. It returns the first
// point exactly at x, else the last point before x, else 0. For slide coordinates 0, 1, 1, 3, x =
// 1 gives 1, x = 2 gives 2 and x = 5 gives 3.
std::size_t FindOutlineIndex(const std::vector<Float2>& chain, float x, bool alongU)
{
    std::size_t lo = 0, hi = chain.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if ((alongU ? chain[mid].x : chain[mid].y) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < chain.size() && (alongU ? chain[lo].x : chain[lo].y) == x)
        return lo;
    return lo == 0 ? 0 : lo - 1;
}

// Across distance from a point at slide coordinate x, across a, to a chain (in slide order),
// minus the required gap; false when x is outside the chain or the point lies inside a step.
// inside is set when the point lies on the wrong side of the chain (the chains cross).
bool Clearance(const std::vector<Float2>& chain, bool alongU, float x, float a, float towards,
               float gap, float* clearance, bool* inside)
{
    auto sl = [&](Float2 p) { return alongU ? p.x : p.y; };
    auto ac = [&](Float2 p) { return alongU ? p.y : p.x; };
    // Outside the chain neither output is written, so the caller must set inside to false
    // beforehand to tell this case from a point within a step.
    if (chain.empty() || x < sl(chain.front()) || x > sl(chain.back()))
        return false;
    std::size_t i = FindOutlineIndex(chain, x, alongU);
    // A segment needs a following point, so a hit on the last point uses the segment before it. A
    // chain of one point becomes a segment of no length, handled as a step below.
    if (i + 1 >= chain.size())
        i = chain.size() >= 2 ? chain.size() - 2 : 0;
    const Float2 p = chain[i], q = chain.size() > 1 ? chain[i + 1] : chain[i];
    const float ext = sl(q) - sl(p);
    // A step runs straight across the side and can't be interpolated. A point between its ends
    // counts as crossing; beyond them the nearer end gives the distance.
    if (std::fabs(ext) <= 1e-6f) {
        const float lo = std::min(ac(p), ac(q)), hi = std::max(ac(p), ac(q));
        if (a >= lo && a <= hi) {
            *inside = true;
            return false;
        }
        const float nearer = std::fabs(a - lo) < std::fabs(a - hi) ? lo : hi;
        const float d = (a - nearer) * towards;
        *inside = d < 0.0f;
        *clearance = d - gap;
        return true;
    }
    const float t = (x - sl(p)) / ext;
    const float across = ac(p) + t * (ac(q) - ac(p));
    const float len = std::sqrt(LengthSquared(q - p));
    // The gap is meant at right angles to the segment but the distance is taken across the side,
    // so the gap is stretched by len / ext: on a 45 degree segment a gap of 2 becomes about 2.83.
    const float d = (a - across) * towards;
    *inside = d < 0.0f;
    *clearance = d - gap * len / std::fabs(ext);
    return true;
}

// Best placement found for one side over all quarter turns; a ratio still at kNoRatio means that
// position and turn hold no result.
struct SideResult {
    float ratio = kNoRatio, waste = kNoRatio;
    Float2 position;
    int turn = 0;
};

// Slides the chart's facing chain along one side of the atlas and keeps the sample that leaves
// the atlas box fullest.
HRESULT SearchSidePosition(int side, const CPackingState& st, const CChartOutline& o, int k,
                           Float2* position, float* waste, float* ratio)
{
    if (side < 0 || side > 3)
        return E_FAIL;
    *waste = *ratio = kNoRatio;
    const bool alongU = SideAlongU(side);
    const BorderChain& atlasChain = st.atlas[side];
    // The chart meets the atlas with its opposite side: placed to the right of the atlas, it is
    // its left chain that touches.
    static const int facing[4] = {kSideLeft, kSideRight, kSideBottom, kSideTop};
    const BorderChain& chartChain = o.chains[k][facing[side]];
    // Returning S_OK here leaves ratio at kNoRatio and position unwritten; callers must check the
    // ratio before using the position.
    if (atlasChain.empty() || chartChain.empty())
        return S_OK;
    auto sl = [&](Float2 p) { return alongU ? p.x : p.y; };
    auto ac = [&](Float2 p) { return alongU ? p.y : p.x; };
    const float l = alongU ? o.width[k] : o.height[k];
    const float e = alongU ? o.height[k] : o.width[k];
    const float g = st.gutter, s = st.pixelSize;
    std::vector<Float2> atlas(atlasChain.size());
    for (std::size_t i = 0; i < atlas.size(); ++i)
        atlas[i] = atlasChain[i]->uv;
    const float p0 = sl(atlas.front());
    const float q = sl(atlas.back()) - p0 - l;
    // Slide positions lie about one pixel apart. A chain of length 10, a chart of 4 and a pixel
    // size of 0.5 give q = 6 and n = 13. A chart longer than the chain gets the single position
    // p0.
    const std::size_t n = q >= 0.0f && s > 0.0f ? static_cast<std::size_t>(std::floor(q / s)) + 1 : 1;
    // Bounds the cost for long chains: n = 13 is sampled with stride 2, n = 1200 with stride 10,
    // which makes 120 samples.
    const std::size_t stride = n / 120 > 2 ? n / 120 : 2;
    const bool outward = side == kSideRight || side == kSideTop;
    const float m = side == kSideRight ? st.right
                    : side == kSideLeft ? st.left
                    : side == kSideTop  ? st.top
                                        : st.bottom;
    // The chart starts well beyond the atlas's extreme on this side, so that the clearances
    // measured from here tell how far it can be pulled in.
    const float startAcross = outward ? m + e + 100.0f * g : m - e - 100.0f * g;
    const float towards = outward ? 1.0f : -1.0f; // sign of "chart beyond the atlas"
    const float slideLo = alongU ? st.left : st.bottom, slideHi = alongU ? st.right : st.top;
    const float oppositeAcross = side == kSideRight ? st.left
                                 : side == kSideLeft ? st.right
                                 : side == kSideTop  ? st.bottom
                                                     : st.top;
    std::vector<Float2> chart(chartChain.size() + 2);
    for (std::size_t j = 0; j < n; j += stride) {
        // Sampling begins in the middle of the range and wraps around. For n = 13 the order is 6,
        // 8, 10, 12, 1, 3, 5, and on a full tie the earlier sample stays.
        const std::size_t x = (j + n / 2) % n;
        const float p = n > 1 ? p0 + static_cast<float>(x) * q / static_cast<float>(n - 1) : p0;
        for (std::size_t i = 0; i < chartChain.size(); ++i) {
            const Float2 t = TurnedPoint(o, chartChain[i]);
            const float sv = p + sl(t), av = startAcross + ac(t);
            chart[i + 1] = alongU ? Float2{sv, av} : Float2{av, sv};
        }
        // The two extra points repeat the chain's ends one gutter further out along the slide
        // direction, so the gutter is also kept beside the chart and not just in front of it.
        chart.front() = chart[1];
        chart.back() = chart[chart.size() - 2];
        if (alongU) {
            chart.front().x -= g;
            chart.back().x += g;
        } else {
            chart.front().y -= g;
            chart.back().y += g;
        }
        if (sl(chart.back()) < sl(atlas.front()) || sl(chart.front()) > sl(atlas.back()))
            continue;
        // z becomes the smallest clearance, the distance the chart can move before some point
        // reaches the required gap.
        float z = FLT_MAX, sum = 0.0f;
        bool crossed = false, any = false;
        // Clearance of one point against the other chain; false when the chains cross.
        auto measure = [&](const std::vector<Float2>& other, Float2 pt, float dir, bool counts) {
            float cl;
            bool inside = false;
            // Without a clearance, a point outside the other chain is ignored, while one within a
            // step rejects the sample.
            if (!Clearance(other, alongU, sl(pt), ac(pt), dir, g, &cl, &inside))
                return !inside;
            if (inside || cl < 0.0f)
                return false;
            z = std::min(z, cl);
            any = true;
            if (counts)
                sum += cl;
            return true;
        };
        // chart points against the atlas chain (counted where the atlas has a point too), then
        // atlas points against the chart chain
        for (std::size_t i = 0; i < chart.size() && !crossed; ++i) {
            const std::size_t at = FindOutlineIndex(atlas, sl(chart[i]), alongU);
            crossed = !measure(atlas, chart[i], towards, sl(atlas[at]) == sl(chart[i]));
        }
        // Both directions are needed because the smallest distance between two chains of straight
        // segments can lie at a point of either one. Seen from the chart the atlas is on the other
        // side, hence the negated direction.
        for (std::size_t i = 0; i < atlas.size() && !crossed; ++i)
            crossed = !measure(chart, atlas[i], -towards, true);
        if (crossed || !any)
            continue;
        // Low corner of the chart's box across the side after it has moved in by z; the far edge
        // is therefore corner + e on the right and top, and corner itself on the left and bottom.
        const float corner = outward ? startAcross - z : startAcross + z;
        const float bound = outward ? std::max(m, corner + e) : std::min(m, corner);
        const float span = std::max(slideHi, p + l) - slideLo;
        // Unused share of the grown box. placedArea already includes this chart: 6 placed in a 4 x
        // 2 box gives 0.25.
        const float r = 1.0f - st.placedArea / (span * std::fabs(bound - oppositeAcross));
        const float w = sum - static_cast<float>(atlas.size()) * z;
        // The ratio decides, and waste only settles ratios within 1e-6 of each other, preferring
        // the closer fit along the chains.
        if ((std::fabs(r - *ratio) > 1e-6f && r < *ratio) ||
            (std::fabs(r - *ratio) <= 1e-6f && w < *waste)) {
            *ratio = r;
            *waste = w;
            *position = alongU ? Float2{p, corner} : Float2{corner, p};
        }
    }
    return S_OK;
}

void MoveChart(CChartMesh& c, Float2 by)
{
    for (ChartVertex& v : c.vertices)
        v.uv = v.uv + by;
}

HRESULT PlaceChart(CChartMesh& c, CPackingState& st, std::size_t index)
{
    // A chart without area collapses to the origin and leaves the packing state alone, so it needs
    // no outline.
    if (std::fabs(c.paramArea) <= 1e-12f) {
        for (ChartVertex& v : c.vertices)
            v.uv = Float2{0.0f, 0.0f};
        return S_OK;
    }
    HRESULT hr = BuildRotatedOutlines(c, st);
    if (FAILED(hr))
        return hr;
    CChartOutline& o = *c.packingOutline;
    // Joins the placed chart to the atlas outline. Box corners are separate records that MoveChart
    // doesn't touch, so they are refreshed before the chains that refer to them are merged.
    auto finish = [&](int k) -> HRESULT {
        if (o.isBox[k])
            UpdateBoxCorners(o.boxOfTurn[k], c);
        for (int side = 0; side < 4; ++side) {
            const HRESULT r = MergeOutline(side, st.atlas[side], o.chains[k][side]);
            if (FAILED(r))
                return r;
        }
        return S_OK;
    };
    // The area test covers a list that starts with charts without area: the first one that has
    // area still founds the atlas. It stays at the origin in the turn that fills its box best.
    if (index == 0 || st.placedArea == 0.0f) {
        st.placedArea = c.paramArea;
        int best = 0;
        float bestFill = FLT_MAX;
        for (int k = 0; k < 4; ++k) {
            const float fill = 1.0f - c.paramArea / (o.width[k] * o.height[k]);
            if (fill < bestFill) {
                bestFill = fill;
                best = k;
            }
        }
        RotateChart(c, best, false, nullptr, nullptr, nullptr, nullptr);
        if (o.isBox[best])
            UpdateBoxCorners(o.boxOfTurn[best], c);
        for (int side = 0; side < 4; ++side)
            st.atlas[side] = o.chains[best][side];
        st.bottom = st.left = 0.0f;
        st.top = o.height[best];
        st.right = o.width[best];
        return S_OK;
    }
    // Added before the search, since the ratio in SearchSidePosition counts this chart as placed.
    st.placedArea += c.paramArea;
    // Grows whichever direction lags behind the aspect: a 4 x 4 box with aspect 2 gives 8 > 4, so
    // the right and left sides are tried.
    const bool widen = (st.top - st.bottom) * st.aspect > (st.right - st.left);
    const int sides[2] = {widen ? kSideRight : kSideTop, widen ? kSideLeft : kSideBottom};
    SideResult results[4];
    for (int k = 0; k < 4; ++k) {
        RotateOutlines(c, k);
        // SearchSidePosition reads chart vertices through turned, so it must be refreshed after
        // each turn; the chains need boundary vertices only.
        for (const ChartVertex& v : c.vertices)
            if (v.isBoundary)
                o.turned[v.id] = v.uv;
        for (int side : sides) {
            Float2 pos;
            float waste, ratio;
            hr = SearchSidePosition(side, st, o, k, &pos, &waste, &ratio);
            if (FAILED(hr))
                return hr;
            SideResult& r = results[side];
            if ((std::fabs(ratio - r.ratio) > 1e-6f && ratio < r.ratio) ||
                (std::fabs(ratio - r.ratio) <= 1e-6f && waste < r.waste)) {
                r.ratio = ratio;
                r.waste = waste;
                r.position = pos;
                r.turn = k;
            }
        }
    }
    // The two sides not searched still hold kNoRatio and can't beat a found one. On equal ratios
    // the lower side code wins.
    int chosen = 0;
    for (int side = 1; side < 4; ++side)
        if (results[side].ratio < results[chosen].ratio)
            chosen = side;
    int k;
    Float2 at;
    if (results[chosen].ratio == kNoRatio) {
        // No sample found room along either side: the chart goes beyond the atlas box, one
        // gutter away from everything placed, on the side the aspect asks to grow.
        k = 0;
        at = widen ? Float2{st.right + st.gutter, st.bottom} : Float2{st.left, st.top + st.gutter};
    } else {
        k = results[chosen].turn;
        at = results[chosen].position;
    }
    // The search turned only the boundary. This turns every vertex and brings the box back to the
    // origin, so moving by at puts its low corner exactly there.
    RotateChart(c, k, false, nullptr, nullptr, nullptr, nullptr);
    MoveChart(c, at);
    st.bottom = std::min(st.bottom, at.y);
    st.left = std::min(st.left, at.x);
    st.top = std::max(st.top, at.y + o.height[k]);
    st.right = std::max(st.right, at.x + o.width[k]);
    return finish(k);
}

// Divides by a box of the requested aspect that encloses the used one. With aspect 2 and a used
// box of 6 x 2, u = 6 and v = 3, so the charts reach v = 2/3 and keep their shape once the atlas
// is stretched to its pixel size.
void NormalizeAtlasCoordinates(std::vector<CChartMesh*>& charts, const CPackingState& st)
{
    const float wu = st.right - st.left, hv = st.top - st.bottom, a = st.aspect;
    float u = a * hv, v = hv;
    if (wu >= u) {
        v = wu / a;
        u = wu;
    }
    // No chart with area was placed, so there is nothing to divide by and the coordinates stay as
    // they are.
    if (std::fabs(u) <= 1e-6f || std::fabs(v) <= 1e-6f)
        return;
    for (CChartMesh* c : charts)
        for (ChartVertex& x : c->vertices)
            x.uv = {std::min(1.0f, std::max(0.0f, (x.uv.x - st.left) / u)),
                    std::min(1.0f, std::max(0.0f, (x.uv.y - st.bottom) / v))};
}

void DestroyOutlines(std::vector<CChartMesh*>& charts)
{
    for (CChartMesh* c : charts)
        c->packingOutline.reset();
}

} // namespace

HRESULT CChartMesh::PackChartList(std::vector<CChartMesh*>& charts, std::uint64_t width,
                                  std::uint64_t height, float gutter,
                                  CProgressScheduler* scheduler)
{
    CPackingState st;
    HRESULT hr = GuardAllocation([&]() -> HRESULT {
        for (CChartMesh* c : charts) {
            c->packingOutline = std::make_unique<CChartOutline>();
            c->packingOutline->rotation0.resize(c->vertices.size());
            c->packingOutline->turned.resize(c->vertices.size());
        }
        const float area = SumParamAreas(charts);
        for (CChartMesh* c : charts)
            NormalizeChartBox(*c);
        // Reorders the caller's list. The stable sort keeps charts of equal height in their given
        // order, so the result doesn't depend on the sort's internals.
        std::stable_sort(charts.begin(), charts.end(), [](CChartMesh* a, CChartMesh* b) {
            return a->packingOutline->height[0] > b->packingOutline->height[0];
        });
        st.pixelSize = EstimatePixelSize(charts, area, width, height, gutter);
        st.gutter = st.pixelSize * gutter;
        st.aspect = static_cast<float>(width) / static_cast<float>(height);
        // Progress advances by one step here and one per placed chart; a failure reported by the
        // scheduler ends the loop as a placement error does.
        HRESULT r = scheduler ? scheduler->AddWork(1) : S_OK;
        for (std::size_t i = 0; i < charts.size() && SUCCEEDED(r); ++i) {
            r = PlaceChart(*charts[i], st, i);
            if (SUCCEEDED(r)) {
                // The outline can go once its chains are merged, but the chart's vertices must
                // stay where they are: the atlas chains still point to them.
                charts[i]->packingOutline.reset();
                if (scheduler)
                    r = scheduler->AddWork(1);
            }
        }
        if (SUCCEEDED(r))
            NormalizeAtlasCoordinates(charts, st);
        return r;
    });
    // Placed outside the guarded block so that outlines left over after an early failure are
    // released too.
    DestroyOutlines(charts);
    return hr;
}

// Area grows with the square of the scale, hence the root: surface area 4 over layout area 1
// scales by 2. A layout of almost no area is left unscaled.
void CChartMesh::MatchParamAreaToSurface(CChartMesh& chart)
{
    chart.paramArea = chart.ComputeParamArea();
    if (std::fabs(chart.paramArea) <= 1e-6f)
        return;
    const float r = chart.ComputeSurfaceArea() / chart.paramArea;
    chart.ScaleParameterization(r < 0.0f ? 0.0f : std::sqrt(r));
}

// Shares the total layout area out in proportion to sqrt(stretch x area) while keeping the sum.
// Two charts of area 1 with stretch 1 and 4 have t = 3 and p = 2 and end near 0.67 and 1.33. The
// 1e-4 keeps a chart without stretch from shrinking to nothing.
void CChartMesh::WeightChartScales(std::vector<CChartMesh*>& charts)
{
    if (charts.size() < 2)
        return;
    float t = 0.0f, p = 0.0f;
    for (CChartMesh* c : charts) {
        c->paramArea = c->ComputeParamArea();
        t += std::sqrt((c->stretchSum + 1e-4f) * c->paramArea);
        p += c->paramArea;
    }
    if (std::fabs(t) <= 1e-6f)
        return;
    for (CChartMesh* c : charts) {
        float f = 1.0f;
        if (std::fabs(c->paramArea) > 1e-6f)
            f = std::sqrt(std::sqrt((c->stretchSum + 1e-4f) / c->paramArea) / t * p);
        c->ScaleParameterization(f);
    }
}

} // namespace Charting
