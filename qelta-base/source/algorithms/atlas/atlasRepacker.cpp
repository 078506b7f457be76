// The repacker's run: input checks, charts as connected face sets, chart preparation (smallest
// box, rotation candidates, boundary segments), the attempt loop with its fill density, and the
// final normalisation of the texture coordinates.
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/atlasRepacker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sys/sysinfo.h>

namespace Charting {

namespace {

constexpr float kPi = 3.1415927f;

// Turns p about the origin by the angle whose cosine and sine are passed in, so a caller works
// these out once for a whole chart. With c = 0 and s = 1 the point (1, 0) becomes (0, 1).
Float2 Rotate(Float2 p, float c, float s)
{
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// An empty list leaves the box inverted, lo at FLT_MAX and hi at -FLT_MAX. The callers pass a
// chart's vertices, and a chart has at least one.
void BoxOf(const std::vector<Float2>& pts, Float2* lo, Float2* hi)
{
    lo->x = lo->y = FLT_MAX;
    hi->x = hi->y = -FLT_MAX;
    for (const Float2& p : pts) {
        lo->x = std::min(lo->x, p.x);
        lo->y = std::min(lo->y, p.y);
        hi->x = std::max(hi->x, p.x);
        hi->y = std::max(hi->y, p.y);
    }
}

// The absolute value makes mirrored triangles count as positive area, so faces of opposite winding
// do not cancel out in the sums.
float HalfCrossArea(Float2 a, Float2 b, Float2 c)
{
    return std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5f;
}

// The grid is cleared at every attempt; refusing a size above half the machine's memory keeps
// an absurd atlas size from driving the process into the out-of-memory killer.
bool GridFits(std::size_t rows, std::size_t columns)
{
    // The product is formed in long double because it could wrap in size_t and then look small.
    // Each grid cell is one byte, so cells and bytes are the same number.
    const long double bytes = static_cast<long double>(rows) * static_cast<long double>(columns);
    struct sysinfo info {};
    // Without a memory figure a fixed bound of 4.0e9 bytes decides.
    if (sysinfo(&info) != 0)
        return bytes < 4.0e9L;
    // totalram counts units of mem_unit bytes, so the two must be multiplied.
    const long double ram = static_cast<long double>(info.totalram) * info.mem_unit;
    return bytes <= ram / 2;
}

} // namespace

HRESULT RepackCharts(AtlasVertex* vertices, std::size_t vertexCount, const std::uint8_t* indices,
                     std::size_t indexBytes, std::size_t faceCount, const std::uint32_t* adjacency,
                     std::size_t width, std::size_t height, float gutter, std::uint32_t stageWord,
                     const ProgressCallback& callback, float frequency,
                     std::size_t rotationCount, RepackResults* results, AtlasStatistics* statistics)
{
    // The negated comparison also refuses a NaN gutter, which gutter < 1.0f would let through to
    // the conversion to int.
    if (width == 0 || height == 0 || !(gutter >= 1.0f) || rotationCount == 0)
        return E_INVALIDARG;
    try {
        CAtlasRepacker repacker(vertices, vertexCount, indices, indexBytes, faceCount, adjacency,
                                rotationCount, width, height, gutter, results);
        // The record has to be set before Repack, whose clocks take the pointer when they are
        // constructed.
        repacker.KeepStatistics(statistics);
        HRESULT hr = repacker.AttachCallback(callback, frequency);
        if (FAILED(hr))
            return hr;
        if (StageTotal(stageWord) < StagesDone(stageWord))
            return E_INVALIDARG;
        repacker.Scheduler().SetStages(StageTotal(stageWord), StagesDone(stageWord));
        return repacker.Repack();
    } catch (...) {
        // Any exception that gets this far is reported as lack of memory, so none crosses into the
        // caller.
        return E_OUTOFMEMORY;
    }
}

// The gutter is cut to whole texels, and the grid is twice the atlas plus a gutter on both sides.
// A 512 x 256 atlas with gutter 2.9 gets gutter 2, 1028 columns and 516 rows. Members are
// initialised in the order of their declaration, so gutter must stay declared ahead of gridColumns
// and gridRows, which read it.
CAtlasRepacker::CAtlasRepacker(AtlasVertex* v, std::size_t vCount, const std::uint8_t* idx,
                               std::size_t idxBytes, std::size_t fCount,
                               const std::uint32_t* adj, std::size_t rotations, std::size_t width,
                               std::size_t height, float gutterTexels, RepackResults* res)
    : adjacency(adj), vertices(v), indices(idx), indexBytes(idxBytes), rotationCount(rotations),
      vertexCount(vCount), faceCount(fCount), atlasHeight(height), atlasWidth(width),
      gutter(static_cast<int>(gutterTexels)),
      gridColumns(2 * width + 2 * static_cast<std::size_t>(gutter)),
      gridRows(2 * height + 2 * static_cast<std::size_t>(gutter)), results(res)
{
}

HRESULT CAtlasRepacker::AttachCallback(const ProgressCallback& callback, float frequency)
{
    // Written as a negated range test so that NaN is refused as well.
    if (!(frequency >= 0.0f && frequency <= 1.0f))
        return E_INVALIDARG;
    scheduler.AttachCallback(callback, frequency);
    return S_OK;
}

// c counts corners over the whole mesh: corner k of face f is 3 * f + k. The index width comes
// from indices32, so CheckInput must have set it before the first meaningful call.
std::uint32_t CAtlasRepacker::Corner(std::size_t c) const
{
    if (indices32)
        return reinterpret_cast<const std::uint32_t*>(indices)[c];
    return reinterpret_cast<const std::uint16_t*>(indices)[c];
}

// Solves texelSize² * width * height * density = totalArea, so density is the share of the atlas
// the charts' area would cover. With an area of 0.6, an atlas of 100 x 100 and density 0.6 a texel
// is 0.01 units wide. A lower density means larger texels, hence charts that cover fewer of them.
// Call it after every change of density.
void CAtlasRepacker::UpdateTexelSize()
{
    texelSize = std::sqrt(totalArea / (static_cast<float>(atlasWidth) * density *
                                       static_cast<float>(atlasHeight)));
}

HRESULT CAtlasRepacker::CheckInput()
{
    if (!vertices || !indices || vertexCount == 0 || faceCount == 0)
        return E_INVALIDARG;
    // Three indices a face take 12 bytes at 32 bits and 6 bytes at 16 bits; the byte count alone
    // tells which of the two the caller passed.
    if (indexBytes != faceCount * 12 && indexBytes != faceCount * 6)
        return E_INVALIDARG;
    indices32 = indexBytes == faceCount * 12;
    // indices are checked before any vertex is read through them
    for (std::size_t c = 0; c < 3 * faceCount; ++c) {
        const std::uint32_t i = Corner(c);
        if (i >= vertexCount)
            return E_INVALIDARG;
        // Only vertices that a face uses are tested; an unused vertex may hold anything, since it
        // is never packed or written back.
        if (!std::isfinite(vertices[i].u) || !std::isfinite(vertices[i].v))
            return E_INVALIDARG;
    }
    return S_OK;
}

// Fills adjacencyCopy with three neighbours a face, from the caller's table or by matching edges
// over all pairs of faces. The matching time grows with the square of the face count.
HRESULT CAtlasRepacker::PrepareAdjacency()
{
    if (adjacency) {
        adjacencyCopy.assign(adjacency, adjacency + 3 * faceCount);
        return S_OK;
    }
    vertexFaces.assign(vertexCount, {});
    // SplitIntoCharts walks these lists when the caller gave no adjacency. They stay empty
    // otherwise.
    for (std::uint32_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            vertexFaces[Corner(3 * static_cast<std::size_t>(f) + k)].push_back(f);
    adjacencyCopy.assign(3 * faceCount, kNoIndex);
    // Slot k holds the neighbour across this edge. PrepareCharts relies on the same order when it
    // takes edge e as running from corner e to corner (e + 1) % 3.
    static const int edgeCorners[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (std::uint32_t i = 0; i < faceCount; ++i) {
        for (std::uint32_t j = i + 1; j < faceCount; ++j) {
            std::uint32_t* ai = &adjacencyCopy[3 * static_cast<std::size_t>(i)];
            // Once all three slots of face i are taken, no later face can link to it.
            if (ai[0] != kNoIndex && ai[1] != kNoIndex && ai[2] != kNoIndex)
                break;
            std::uint32_t* aj = &adjacencyCopy[3 * static_cast<std::size_t>(j)];
            // A pair of faces is linked across one edge at most, even when they share more.
            bool linked = false;
            for (int k = 0; k < 3 && !linked; ++k) {
                if (ai[k] != kNoIndex)
                    continue;
                const std::uint32_t a0 = Corner(3 * i + edgeCorners[k][0]);
                const std::uint32_t a1 = Corner(3 * i + edgeCorners[k][1]);
                for (int l = 0; l < 3 && !linked; ++l) {
                    if (aj[l] != kNoIndex)
                        continue;
                    const std::uint32_t b0 = Corner(3 * j + edgeCorners[l][0]);
                    const std::uint32_t b1 = Corner(3 * j + edgeCorners[l][1]);
                    // Both directions are compared, so neighbours match whatever their winding.
                    // When three faces share an edge, the first two link and the third keeps
                    // kNoIndex there, which makes that edge a boundary of its own.
                    if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) {
                        ai[k] = j;
                        aj[l] = i;
                        linked = true;
                    }
                }
            }
        }
    }
    return S_OK;
}

// Grows each chart breadth first from the lowest face not yet reached. Faces and vertices are
// appended chart by chart, so a ChartRange of first index and count describes a whole chart in
// chartCorners, chartAdjacency and packed.
HRESULT CAtlasRepacker::SplitIntoCharts()
{
    faceToChart.assign(faceCount, kNoIndex);
    vertexMap.assign(vertexCount, kNoIndex);
    chartCorners.reserve(3 * faceCount);
    chartAdjacency.reserve(3 * faceCount);
    std::vector<std::uint32_t> queue;
    std::vector<char> queued(faceCount, 0);
    for (std::uint32_t seed = 0; seed < faceCount; ++seed) {
        if (queued[seed])
            continue;
        ChartRange range;
        range.chartId = static_cast<std::uint32_t>(ranges.size());
        range.firstFace = static_cast<std::uint32_t>(chartCorners.size() / 3);
        range.firstVertex = static_cast<std::uint32_t>(packed.size());
        queue.assign(1, seed);
        queued[seed] = 1;
        // The queue grows while it is walked, so the loop goes by index and copies the face
        // number; a push_back may move the storage.
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const std::uint32_t f = queue[q];
            faceToChart[f] = range.chartId;
            for (int k = 0; k < 3; ++k) {
                chartAdjacency.push_back(adjacencyCopy[3 * static_cast<std::size_t>(f) + k]);
                const std::uint32_t v = Corner(3 * static_cast<std::size_t>(f) + k);
                chartCorners.push_back(v);
                // The first face to use a vertex gives it the next slot in packed. Later faces of
                // the same chart find a slot at or above firstVertex and reuse it, while a lower
                // slot belongs to an earlier chart.
                if (vertexMap[v] == kNoIndex) {
                    vertexMap[v] = static_cast<std::uint32_t>(packed.size());
                    packed.push_back(vertices[v]);
                } else if (vertexMap[v] < range.firstVertex) {
                    // a vertex shared by two charts cannot take two positions
                    return E_FAIL;
                }
            }
            // Marking a face when it is queued, not when it is taken out, keeps it from entering
            // twice. Numbers at or above faceCount are not followed.
            auto visit = [&](std::uint32_t n) {
                if (n < faceCount && !queued[n]) {
                    queued[n] = 1;
                    queue.push_back(n);
                }
            };
            // With the caller's adjacency only linked faces share a chart, so two charts meeting
            // in a single vertex end in E_FAIL. Without it a shared vertex is enough to join
            // faces, and that case cannot arise.
            if (adjacency) {
                for (int k = 0; k < 3; ++k)
                    visit(adjacencyCopy[3 * static_cast<std::size_t>(f) + k]);
            } else {
                for (int k = 0; k < 3; ++k)
                    for (std::uint32_t n : vertexFaces[Corner(3 * static_cast<std::size_t>(f) + k)])
                        visit(n);
            }
        }
        range.faceCount = static_cast<std::uint32_t>(chartCorners.size() / 3) - range.firstFace;
        range.vertexCount = static_cast<std::uint32_t>(packed.size()) - range.firstVertex;
        ranges.push_back(range);
    }
    chartCount = ranges.size();
    return S_OK;
}

// Allows fewer than one chart for each square of gutter + 1 texels. For 256 x 256 with gutter 3
// the bound is 64 * 256 / 4 = 4096, so 4095 charts pass and 4096 do not. The first division rounds
// down before the multiplication.
bool CAtlasRepacker::CheckChartCount() const
{
    const std::size_t g1 = static_cast<std::size_t>(gutter) + 1;
    return chartCount < (atlasHeight / g1) * atlasWidth / g1;
}

float CAtlasRepacker::ChartArea(const ChartRange& range) const
{
    float sum = 0.0f;
    for (std::uint32_t f = range.firstFace; f < range.firstFace + range.faceCount; ++f) {
        const AtlasVertex& a = packed[vertexMap[chartCorners[3 * static_cast<std::size_t>(f)]]];
        const AtlasVertex& b = packed[vertexMap[chartCorners[3 * static_cast<std::size_t>(f) + 1]]];
        const AtlasVertex& c = packed[vertexMap[chartCorners[3 * static_cast<std::size_t>(f) + 2]]];
        sum += HalfCrossArea({a.u, a.v}, {b.u, b.v}, {c.u, c.v});
    }
    return sum;
}

// For each chart, turns the packed vertices into the orientation with the smallest box, then
// records box and outline segments for every rotation candidate. totalArea is summed here, so
// Prepare has to clear it first.
HRESULT CAtlasRepacker::PrepareCharts()
{
    std::vector<Float2> scratch;
    for (std::size_t id = 0; id < chartCount; ++id) {
        const ChartRange& range = ranges[id];
        RepackChart& chart = charts[id];
        // Fills scratch from the present contents of packed, with scratch[i] belonging to vertex
        // firstVertex + i. The search below sees the input orientation; the candidates see the one
        // chosen by the search.
        auto rotated = [&](float angle) {
            const float c = std::cos(angle), s = std::sin(angle);
            scratch.resize(range.vertexCount);
            for (std::uint32_t i = 0; i < range.vertexCount; ++i) {
                const AtlasVertex& p = packed[range.firstVertex + i];
                scratch[i] = Rotate({p.u, p.v}, c, s);
            }
        };
        // smallest-area rotation in 5 degree steps
        float bestArea = 1e10f, bestAngle = 0.0f;
        bool degenerate = false;
        // Starts at 5 degrees because 90 degrees gives the same box area as 0, with the sides
        // swapped.
        for (int i = 1; i <= 18; ++i) {
            const float angle = std::min(static_cast<float>(i) * 5.0f * kPi / 180.0f, kPi / 2.0f);
            rotated(angle);
            Float2 lo, hi;
            BoxOf(scratch, &lo, &hi);
            // All vertices in one point: the chart stays invalid with zero area and zero
            // longestSide, which sorts it behind the charts with extent. NormalizeCharts later
            // puts its vertices at (0, 0). A chart collapsed to a line still counts as valid.
            if (lo.x == hi.x && lo.y == hi.y) {
                degenerate = true;
                break;
            }
            const float area = (hi.x - lo.x) * (hi.y - lo.y);
            if (area < bestArea) {
                bestArea = area;
                bestAngle = angle;
            }
        }
        if (degenerate)
            continue;
        {
            // The turn is made permanent in packed, so every candidate angle is relative to this
            // orientation.
            const float c = std::cos(bestAngle), s = std::sin(bestAngle);
            for (std::uint32_t i = 0; i < range.vertexCount; ++i) {
                AtlasVertex& p = packed[range.firstVertex + i];
                const Float2 r = Rotate({p.u, p.v}, c, s);
                p.u = r.x;
                p.v = r.y;
            }
        }
        chart.valid = 1;
        chart.area = ChartArea(range);
        totalArea += chart.area;
        for (std::size_t k = 0; k < rotationCount; ++k) {
            RepackRotation& rot = chart.rotations[k];
            // The candidates divide a quarter turn evenly without reaching its end: four of them
            // are 0, 22.5, 45 and 67.5 degrees. Candidate 0 is the smallest-box orientation, and
            // its longer side decides the packing order.
            const float phi = static_cast<float>(k) * kPi / static_cast<float>(rotationCount) * 0.5f;
            rotated(phi);
            Float2 lo, hi;
            BoxOf(scratch, &lo, &hi);
            rot.minU = lo.x;
            rot.minV = lo.y;
            rot.maxU = hi.x;
            rot.maxV = hi.y;
            rot.angle = phi;
            if (k == 0)
                chart.longestSide = std::max(hi.x - lo.x, hi.y - lo.y);
            // boundary segments: the edges without neighbour, or every edge once a face has two
            // coinciding corners (its edges cannot be told apart)
            rot.segments.clear();
            bool allEdges = false;
            for (std::uint32_t f = range.firstFace; f < range.firstFace + range.faceCount && !allEdges;
                 ++f) {
                Float2 p[3];
                for (int c = 0; c < 3; ++c)
                    p[c] = scratch[vertexMap[chartCorners[3 * static_cast<std::size_t>(f) + c]] -
                                   range.firstVertex];
                // The comparison is exact and made on the rotated points, so each candidate
                // decides for itself which segments it uses.
                if ((p[0].x == p[1].x && p[0].y == p[1].y) || (p[1].x == p[2].x && p[1].y == p[2].y) ||
                    (p[0].x == p[2].x && p[0].y == p[2].y)) {
                    allEdges = true;
                    break;
                }
                for (int e = 0; e < 3; ++e) {
                    // An edge with a neighbour lies inside the chart and adds nothing to the
                    // outline.
                    if (chartAdjacency[3 * static_cast<std::size_t>(f) + e] != kNoIndex)
                        continue;
                    const Float2 a = p[e], b = p[(e + 1) % 3];
                    rot.segments.push_back({a.x, a.y, b.x, b.y, std::min(a.x, b.x),
                                            std::min(a.y, b.y), std::max(a.x, b.x),
                                            std::max(a.y, b.y)});
                }
            }
            if (allEdges) {
                // Drops the boundary edges gathered before the collapsed face turned up, or they
                // would be entered twice.
                rot.segments.clear();
                for (std::uint32_t f = range.firstFace; f < range.firstFace + range.faceCount; ++f) {
                    Float2 p[3];
                    for (int c = 0; c < 3; ++c) {
                        const std::uint32_t pv =
                            vertexMap[chartCorners[3 * static_cast<std::size_t>(f) + c]];
                        // The subtraction below is unsigned, and a smaller slot would wrap to a
                        // huge index.
                        if (pv < range.firstVertex)
                            return E_FAIL;
                        p[c] = scratch[pv - range.firstVertex];
                    }
                    for (int e = 0; e < 3; ++e) {
                        const Float2 a = p[e], b = p[(e + 1) % 3];
                        rot.segments.push_back({a.x, a.y, b.x, b.y, std::min(a.x, b.x),
                                                std::min(a.y, b.y), std::max(a.x, b.x),
                                                std::max(a.y, b.y)});
                    }
                }
            }
        }
    }
    return S_OK;
}

// Lowers density until the chart with the longest side, in its first orientation, fits the empty
// atlas. A 4 x 0.25 chart alone in a 100 x 100 atlas is about 310 texels long at density 0.6; it
// needs 0.0625, reached after about 228 steps. A positive totalArea also ensures that order[0] is
// a chart with extent.
HRESULT CAtlasRepacker::ChooseInitialScale()
{
    // No chart with area gives no texel size: nothing can be laid out in proportion.
    if (!(totalArea > 0.0f) || !std::isfinite(totalArea))
        return E_INVALIDARG;
    const RepackRotation& rot = charts[order[0]].rotations[0];
    for (int guard = 0; guard < 100000; ++guard) {
        UpdateTexelSize();
        const float inv = 1.0f / texelSize;
        if (std::ceil((rot.maxU - rot.minU) * inv) <= static_cast<float>(atlasWidth) &&
            std::ceil((rot.maxV - rot.minV) * inv) <= static_cast<float>(atlasHeight))
            return S_OK;
        // Each step takes about 1 % off the density and so about 0.5 % off the charts' sides.
        density *= 0.990099f;
    }
    return E_INVALIDARG;
}

// Runs everything that is done once, before the attempts. The three AddWork calls match the 3
// units announced to BeginSubStage, so a step added or removed here must change both.
HRESULT CAtlasRepacker::Prepare()
{
    HRESULT hr = CheckInput();
    if (FAILED(hr))
        return hr;
    scheduler.BeginSubStage(3, 0.05f, 0.0f);
    density = 0.6f;
    giveUp = false;
    failedAttempts = 0;
    totalArea = 0.0f;
    atlasAspect = static_cast<float>(atlasHeight) / static_cast<float>(atlasWidth);
    try {
        hr = PrepareAdjacency();
        if (SUCCEEDED(hr))
            hr = SplitIntoCharts();
        if (FAILED(hr))
            return hr;
        if (!CheckChartCount())
            return E_INVALIDARG;
        if (FAILED(hr = scheduler.AddWork(1)))
            return hr;
        // Has to come before the grid is allocated below, since refusing that allocation is its
        // purpose.
        if (!GridFits(gridRows, gridColumns))
            return E_OUTOFMEMORY;
        charts.assign(chartCount, RepackChart{});
        for (RepackChart& c : charts)
            c.rotations.resize(rotationCount);
        order.resize(chartCount);
        transforms.assign(chartCount, std::array<float, 16>{});
        grid.assign(gridRows * gridColumns, 0);
        if (FAILED(hr = scheduler.AddWork(1)))
            return hr;
        hr = PrepareCharts();
        if (FAILED(hr))
            return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < chartCount; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    // Longest side first, so the bulky charts are placed while there is most room.
    // ChooseInitialScale and TryPacking both take order[0] as the largest, hence the sort precedes
    // them.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return charts[a].longestSide > charts[b].longestSide;
    });
    if (FAILED(hr = scheduler.AddWork(1)))
        return hr;
    hr = ChooseInitialScale();
    if (FAILED(hr))
        return hr;
    return scheduler.EndSubStage();
}

// One attempt at the present texelSize. S_OK does not mean that the charts fitted: the caller has
// to read attemptFailed. The first chart is counted as placed once BeginAttempt succeeds, and the
// loop starts with the second.
HRESULT CAtlasRepacker::TryPacking()
{
    HRESULT hr = BeginAttempt();
    if (FAILED(hr))
        return hr;
    placedArea = charts[order[0]].area;
    placedCount = 1;
    for (std::size_t i = 1; i < chartCount; ++i) {
        PlaceChart(order[i]);
        // Leaving before the two sums are updated keeps placedCount and placedArea at what did
        // fit, which AdjustDensity uses to choose its step.
        if (attemptFailed)
            break;
        if (FAILED(hr = scheduler.AddWork(1)))
            return hr;
        ++placedCount;
        placedArea += charts[order[i]].area;
    }
    return S_OK;
}

// Picks the next density after a failed attempt, from how much of the work was left over, and
// updates texelSize to match.
void CAtlasRepacker::AdjustDensity()
{
    const float d = density;
    if (chartCount >= 30) {
        // With 80 % of the area and 50 of 100 charts placed, b is 0.25 * 0.2 + 0.1 * 0.5 = 0.1,
        // and density 0.6 becomes 0.5. A near miss below 0.02 steps by just 0.01, and no step
        // exceeds 0.2.
        float b = 0.25f * (1.0f - placedArea / totalArea) +
                  0.1f * (1.0f - static_cast<float>(placedCount) / static_cast<float>(chartCount));
        if (b < 0.02f)
            b = 0.01f;
        else if (b > 0.2f)
            b = 0.2f;
        density = d - b;
        // The 201st failure ends the run. Only this branch sets giveUp; runs with fewer charts are
        // bounded by the attempt count in Repack.
        if (failedAttempts > 200) {
            giveUp = true;
            return;
        }
    } else {
        density = d * shrinkRatio - 0.005f;
    }
    // A subtraction can overshoot zero, which would ruin the square root in UpdateTexelSize.
    // Density 0.15 less 0.2 is negative, so 0.135 is used instead.
    if (density <= 0.0f)
        density = d * 0.9f;
    UpdateTexelSize();
}

// Takes the gutter off both sides of the packed box, then widens the rest to the atlas's ratio of
// height to width. For an atlas of 512 x 256 (ratio 0.5) a content of 300 x 200 is governed by its
// height and gives 400 x 200; one of 300 x 100 is governed by its width and gives 300 x 150.
void CAtlasRepacker::ComputeUsedExtent()
{
    const std::int64_t g = gutter;
    const std::int64_t bw = box.right - box.left - 2 * g;
    const std::int64_t bh = box.bottom - box.top - 2 * g;
    if (atlasAspect < static_cast<float>(bh) / static_cast<float>(bw)) {
        scaleDimension = bh;
        usedHeight = bh;
        usedWidth = static_cast<std::int64_t>(std::floor(static_cast<float>(bh) / atlasAspect + 0.5f));
    } else {
        scaleDimension = bw;
        usedWidth = bw;
        usedHeight = static_cast<std::int64_t>(std::floor(atlasAspect * static_cast<float>(bw) + 0.5f));
    }
}

// Applies each chart's placement, moves the content's corner to the origin and scales. Both axes
// share one factor, so shapes are kept, and a length of scaleDimension texels becomes 1.
// ComputeUsedExtent must have run before.
void CAtlasRepacker::NormalizeCharts()
{
    const float s = texelSize;
    // box counts grid texels while the placed coordinates are in chart units, hence the factor s.
    const float shiftU = -static_cast<float>(box.left + gutter) * s;
    const float shiftV = -static_cast<float>(box.top + gutter) * s;
    const float inv = 1.0f / (s * static_cast<float>(scaleDimension));
    for (std::size_t id = 0; id < chartCount; ++id) {
        const ChartRange& range = ranges[id];
        const std::array<float, 16>& m = transforms[id];
        for (std::uint32_t i = 0; i < range.vertexCount; ++i) {
            AtlasVertex& p = packed[range.firstVertex + i];
            if (!charts[id].valid) {
                p.u = p.v = 0.0f;
                continue;
            }
            // The matrix is applied to a row vector, with the translation in elements 12 and 13.
            // Both results are needed before p is overwritten, as each reads the old u and v.
            const float u = p.u * m[0] + p.v * m[4] + m[12];
            const float v = p.u * m[1] + p.v * m[5] + m[13];
            p.u = (u + shiftU) * inv;
            p.v = (v + shiftV) * inv;
        }
    }
}

// Copies only u and v, and only for vertices that some face uses; the others keep the caller's
// values.
void CAtlasRepacker::WriteBackCoordinates()
{
    for (std::size_t i = 0; i < vertexCount; ++i)
        if (vertexMap[i] != kNoIndex) {
            vertices[i].u = packed[vertexMap[i]].u;
            vertices[i].v = packed[vertexMap[i]].v;
        }
}

// Reads the caller's vertices, not packed, so it gives the final area only after
// WriteBackCoordinates.
double CAtlasRepacker::TotalTextureArea() const
{
    double sum = 0.0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const AtlasVertex& a = vertices[Corner(3 * f)];
        const AtlasVertex& b = vertices[Corner(3 * f + 1)];
        const AtlasVertex& c = vertices[Corner(3 * f + 2)];
        sum += HalfCrossArea({a.u, a.v}, {b.u, b.v}, {c.u, c.v});
    }
    return sum;
}

// Prepares once, then repeats TryPacking with a lower density until an attempt places every chart,
// and finally converts the layout to texture coordinates.
HRESULT CAtlasRepacker::Repack()
{
    PhaseClock packingClock(statistics, AtlasPhase::Packing, true);
    HRESULT hr = Prepare();
    if (FAILED(hr))
        return hr;
    // A reference, so raising c also raises the member that AdjustDensity checks.
    std::size_t& c = failedAttempts;
    // Fewer than 30 charts shrink geometrically and settle in a few attempts; the bound only
    // keeps a pathological input from looping for ever.
    for (std::size_t attempts = 0;; ++attempts) {
        if (attempts > 10000)
            return E_FAIL;
        // The first ten attempts each get 0.09 of the progress range, from 0.05 up to 0.95. Later
        // ones open no sub-stage of their own.
        if (c <= 9)
            scheduler.BeginSubStage(chartCount, 0.09f, 0.05f + 0.09f * static_cast<float>(c));
        attemptFailed = false;
        // the first attempt belongs to the packing, the others to the repacking
        PhaseClock attemptClock(statistics, attempts == 0 ? AtlasPhase::Packing : AtlasPhase::Repacking, true);
        // Stopped once the attempt's own clock runs, or the first attempt would count twice under
        // Packing.
        if (attempts == 0)
            packingClock.Stop();
        try {
            hr = TryPacking();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr))
            return hr;
        // Tested before c is raised below, so it pairs with the BeginSubStage of the same attempt.
        if (c <= 9 && FAILED(hr = scheduler.EndSubStage()))
            return hr;
        if (attemptFailed) {
            ++c;
            AdjustDensity();
        }
        if (giveUp)
            return E_INVALIDARG;
        if (!attemptFailed)
            break;
    }
    if (c > 9 && FAILED(hr = scheduler.EndSubStage()))
        return hr;
    scheduler.BeginSubStage(3, 0.05f, 0.95f);
    // The order is fixed: the extent sets scaleDimension, NormalizeCharts divides by it, and the
    // write-back copies the normalised values.
    ComputeUsedExtent();
    if (FAILED(hr = scheduler.AddWork(1)))
        return hr;
    NormalizeCharts();
    if (FAILED(hr = scheduler.AddWork(1)))
        return hr;
    WriteBackCoordinates();
    if (FAILED(hr = scheduler.AddWork(1)))
        return hr;
    if (FAILED(hr = scheduler.EndSubStage()))
        return hr;
    if (results) {
        results->totalTextureArea = TotalTextureArea();
        results->usedWidth = usedWidth;
        results->usedHeight = usedHeight;
        results->chartCount = chartCount;
        // The failed attempts and the one that succeeded.
        results->attempts = c + 1;
    }
    return S_OK;
}

} // namespace Charting
