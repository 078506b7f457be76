// One packing attempt of the repacker on its texel grid: the first chart in the middle, every
// further chart pushed against one side of the packed box in the rotation candidate, quarter turn
// and position that make the box grow least. A chart is drawn as its outline (the texels its
// boundary segments cross) surrounded by gutter rings; its interior stays empty, which is
// harmless because charts only ever approach the packed box from outside along rows or columns.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algorithms/atlas/atlasRepacker.h"
#include "platform/crtRand.h"

namespace Charting {

namespace {

enum ProfileSide { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

void Reverse(std::vector<int>& p, int n)
{
    std::reverse(p.begin(), p.begin() + n);
}

std::array<float, 16> RotationThenTranslation(float angle, float tx, float ty)
{
    const float c = std::cos(angle), s = std::sin(angle);
    std::array<float, 16> m{};
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    m[10] = 1.0f;
    m[12] = tx;
    m[13] = ty;
    m[15] = 1.0f;
    return m;
}

} // namespace

void CAtlasRepacker::MeasureRotations()
{
    const float s = texelSize, inv = 1.0f / texelSize;
    const float g = static_cast<float>(gutter);
    for (RepackChart& chart : charts) {
        if (!chart.valid)
            continue;
        for (RepackRotation& rot : chart.rotations) {
            const float du = rot.maxU - rot.minU, dv = rot.maxV - rot.minV;
            int w = static_cast<int>(std::ceil(du * inv));
            int h = static_cast<int>(std::ceil(dv * inv));
            if (w == 0)
                w = 1;
            if (h == 0)
                h = 1;
            rot.centreU = (static_cast<float>(w) * s - du) * 0.5f;
            rot.centreV = (static_cast<float>(h) * s - dv) * 0.5f;
            rot.originU = rot.minU - g * s - rot.centreU;
            rot.originV = rot.minV - g * s - rot.centreV;
            rot.texelWidth = w + 2 * gutter;
            rot.texelHeight = h + 2 * gutter;
        }
    }
}

void CAtlasRepacker::FitBitmap(int W, int H)
{
    // a rotated candidate may need more room than the first chart's bitmap offered
    if (static_cast<std::size_t>(std::max(W, H)) > bitmapSide) {
        bitmapSide = static_cast<std::size_t>(std::max(W, H));
        bitmap.assign(bitmapSide * bitmapSide, 0);
        for (std::vector<int>& p : chartProfiles)
            p.resize(bitmapSide);
    }
}

namespace {

// Calls cell(x, y) for every texel the candidate's boundary segments cross, in texel coordinates
// of the box without its gutter (unclipped, some texels more than once).
template <class Cell>
void TraceOutline(const RepackRotation& rot, float texelSize, Cell&& cell)
{
    const float s = texelSize, inv = 1.0f / texelSize;
    const float ox = rot.minU - rot.centreU, oy = rot.minV - rot.centreV;
    for (const BoundarySegment& seg : rot.segments) {
        const int x0 = static_cast<int>(std::floor((seg.minX - ox) * inv));
        const int x1 = static_cast<int>(std::ceil((seg.maxX - ox) * inv));
        const int y0 = static_cast<int>(std::floor((seg.minY - oy) * inv));
        const int y1 = static_cast<int>(std::ceil((seg.maxY - oy) * inv));
        if (x1 - x0 <= 1 && y1 - y0 <= 1) {
            cell(x0, y0);
        } else if (x1 - x0 <= 1) {
            const int xc = static_cast<int>(std::floor((seg.x0 - ox) * inv));
            for (int y = y0 + 1; y <= y1 - 1; ++y) {
                cell(xc, y);
                cell(xc, y - 1);
            }
        } else if (y1 - y0 <= 1) {
            const int yc = static_cast<int>(std::floor((seg.y0 - oy) * inv));
            for (int x = x0 + 1; x <= x1 - 1; ++x) {
                cell(x, yc);
                cell(x - 1, yc);
            }
        } else {
            const float k = (seg.y1 - seg.y0) / (seg.x1 - seg.x0);
            const float c = seg.y0 - seg.x0 * k;
            if (std::fabs(k) < 1.0f) {
                for (int x = x0 + 1; x <= x1 - 1; ++x) {
                    const int y = static_cast<int>(
                        std::floor(((static_cast<float>(x) * s + ox) * k + c - oy) / s));
                    cell(x, y);
                    cell(x - 1, y);
                }
            } else {
                for (int y = y0 + 1; y <= y1 - 1; ++y) {
                    const int x = static_cast<int>(
                        std::floor(((static_cast<float>(y) * s + oy - c) * (1.0f / k) - ox) / s));
                    cell(x, y);
                    cell(x, y - 1);
                }
            }
        }
    }
}

} // namespace

bool CAtlasRepacker::RasterizeChart(std::uint32_t id, std::size_t candidate)
{
    const RepackRotation& rot = charts[id].rotations[candidate];
    const int W = rot.texelWidth, H = rot.texelHeight, g = gutter;
    FitBitmap(W, H);
    const std::size_t stride = bitmapSide;
    for (int r = 0; r < H; ++r)
        std::fill(bitmap.begin() + r * stride, bitmap.begin() + r * stride + W, 0);
    bool any = false;
    TraceOutline(rot, texelSize, [&](int x, int y) {
        const int c = x + g, r = y + g;
        if (c < 0 || r < 0 || c >= W || r >= H)
            return;
        bitmap[r * stride + c] = 1;
        any = true;
    });
    return any;
}

// The chart profiles of a candidate under the outline test, straight from its outline texels:
// per column the first and last outline row, per row the first and last outline column. This
// is what scanning the drawn bitmap gives, without drawing or scanning it.
void CAtlasRepacker::OutlineProfiles(std::uint32_t id, std::size_t candidate)
{
    const RepackRotation& rot = charts[id].rotations[candidate];
    const int W = rot.texelWidth, H = rot.texelHeight, g = gutter;
    FitBitmap(W, H);
    std::vector<int>* p = chartProfiles;
    std::fill(p[kTop].begin(), p[kTop].begin() + W, H);
    std::fill(p[kBottom].begin(), p[kBottom].begin() + W, -1);
    std::fill(p[kLeft].begin(), p[kLeft].begin() + H, W);
    std::fill(p[kRight].begin(), p[kRight].begin() + H, -1);
    TraceOutline(rot, texelSize, [&](int x, int y) {
        const int c = x + g, r = y + g;
        if (c < 0 || r < 0 || c >= W || r >= H)
            return;
        p[kTop][c] = std::min(p[kTop][c], r);
        p[kBottom][c] = std::max(p[kBottom][c], r);
        p[kLeft][r] = std::min(p[kLeft][r], c);
        p[kRight][r] = std::max(p[kRight][r], c);
    });
    // lines without an outline texel count as extent - 1 from either edge
    for (int c = 0; c < W; ++c) {
        p[kTop][c] = p[kTop][c] == H ? H - 1 : p[kTop][c];
        p[kBottom][c] = p[kBottom][c] < 0 ? H - 1 : H - 1 - p[kBottom][c];
    }
    for (int r = 0; r < H; ++r) {
        p[kLeft][r] = p[kLeft][r] == W ? W - 1 : p[kLeft][r];
        p[kRight][r] = p[kRight][r] < 0 ? W - 1 : W - 1 - p[kRight][r];
    }
}

namespace {

// out[c] = min(out[c], max(in[c], d)) for c < n, sixteen cells at a time: the optimiser leaves
// the plain loop scalar.
void MinOfMax(std::uint8_t* out, const std::uint8_t* in, int n, std::uint8_t d)
{
    typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
    const Bytes16 dv = Bytes16{} + d;
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        Bytes16 o, x;
        std::memcpy(&o, out + c, 16);
        std::memcpy(&x, in + c, 16);
        x = x > dv ? x : dv;
        o = o < x ? o : x;
        std::memcpy(out + c, &o, 16);
    }
    for (; c < n; ++c)
        out[c] = std::min(out[c], std::max(in[c], d));
}

// The gutter rings of a window whose cells are 0 or 1 (outline) for a gutter of at most
// kSeparableGutter texels. The chessboard distance to the outline separates: along each row the
// distance to the row's nearest outline cell, then per cell the smallest max(|dy|, that row
// distance dy rows away). Both steps take the smallest max(|offset|, value) over the offsets up
// to g, whole rows sixteen cells at a time; the cost grows with g, so wider gutters walk rings.
constexpr int kSeparableGutter = 32;

void GrowRingsSeparably(std::uint8_t* cells, std::size_t stride, int W, int H, int g)
{
    const std::uint8_t far = static_cast<std::uint8_t>(g + 1);
    // rows padded to whole blocks of 16; the row being spread also by g cells on either side
    const int padded = (W + 15) / 16 * 16;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(padded) * H, far);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(padded) + 2 * g, far);
    for (int r = 0; r < H; ++r) {
        const std::uint8_t* in = cells + r * stride;
        bool outline = false;
        for (int c = 0; c < W; ++c) {
            line[g + c] = in[c] == 1 ? 0 : far;
            outline |= in[c] == 1;
        }
        if (!outline)
            continue;
        std::uint8_t* out = rows.data() + static_cast<std::size_t>(r) * padded;
        for (int dx = -g; dx <= g; ++dx)
            MinOfMax(out, line.data() + g + dx, padded, static_cast<std::uint8_t>(std::abs(dx)));
    }
    line.resize(padded);
    for (int r = 0; r < H; ++r) {
        std::fill(line.begin(), line.end(), far);
        for (int dy = -std::min(g, r); dy <= std::min(g, H - 1 - r); ++dy)
            MinOfMax(line.data(), rows.data() + static_cast<std::size_t>(r + dy) * padded, padded,
                     static_cast<std::uint8_t>(std::abs(dy)));
        std::uint8_t* out = cells + r * stride;
        for (int c = 0; c < W; ++c)
            out[c] = line[c] < far ? static_cast<std::uint8_t>(line[c] + 1) : std::uint8_t(0);
    }
}

// The same rings spread one at a time from the newest, for any gutter: the cost follows the
// cells the rings cover.
void GrowRingsByWalking(std::uint8_t* cells, std::size_t stride, int W, int H, int g)
{
    struct Texel {
        int row, column;
    };
    std::vector<Texel> ring, next;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (cells[r * stride + c] == 1)
                ring.push_back({r, c});
    for (int i = 1; i <= g && !ring.empty(); ++i) {
        const std::uint8_t to = static_cast<std::uint8_t>(std::min(i + 1, 255));
        next.clear();
        for (const Texel t : ring)
            for (int r = std::max(t.row - 1, 0); r <= std::min(t.row + 1, H - 1); ++r)
                for (int c = std::max(t.column - 1, 0); c <= std::min(t.column + 1, W - 1); ++c) {
                    std::uint8_t& v = cells[r * stride + c];
                    if (v == 0) {
                        v = to;
                        next.push_back({r, c});
                    }
                }
        ring.swap(next);
    }
}

} // namespace

// Ring i + 1 is every empty cell next to a cell of ring i (ring 1 is the outline), so a cell ends
// up as 1 + its chessboard distance to the outline when that is at most g (255 for any ring past
// the 254th, which a byte cannot number).
void CAtlasRepacker::GrowGutter(std::vector<std::uint8_t>& cells, int W, int H, int g)
{
    if (g <= kSeparableGutter)
        GrowRingsSeparably(cells.data(), bitmapSide, W, H, g);
    else
        GrowRingsByWalking(cells.data(), bitmapSide, W, H, g);
}

// Profiles of a rectangle: per column the free cells from its top and bottom edge, per row from
// its left and right edge, before the first non-empty cell; extent - 1 when none is.
// Columns are stored at index column - columnBase, rows at row - rowBase.
void CAtlasRepacker::ComputeProfiles(const std::uint8_t* cells, std::size_t stride, int left,
                                     int top, int width, int height, int sides,
                                     std::vector<int>* profiles, int columnBase, int rowBase)
{
    auto at = [&](int r, int c) { return cells[static_cast<std::size_t>(r) * stride + c]; };
    for (int c = left; c < left + width; ++c) {
        if (sides & (1 << kTop)) {
            int n = 0;
            while (n < height && at(top + n, c) == 0)
                ++n;
            profiles[kTop][c - columnBase] = n == height ? height - 1 : n;
        }
        if (sides & (1 << kBottom)) {
            int n = 0;
            while (n < height && at(top + height - 1 - n, c) == 0)
                ++n;
            profiles[kBottom][c - columnBase] = n == height ? height - 1 : n;
        }
    }
    for (int r = top; r < top + height; ++r) {
        if (sides & (1 << kLeft)) {
            int n = 0;
            while (n < width && at(r, left + n) == 0)
                ++n;
            profiles[kLeft][r - rowBase] = n == width ? width - 1 : n;
        }
        if (sides & (1 << kRight)) {
            int n = 0;
            while (n < width && at(r, left + width - 1 - n) == 0)
                ++n;
            profiles[kRight][r - rowBase] = n == width ? width - 1 : n;
        }
    }
}

HRESULT CAtlasRepacker::BeginAttempt()
{
    std::fill(grid.begin(), grid.end(), 0);
    MeasureRotations();
    const std::uint32_t first = order[0];
    const RepackRotation& rot = charts[first].rotations[0];
    const int w0 = rot.texelWidth, h0 = rot.texelHeight;
    const int side = 2 * std::max(w0, h0);
    if (side <= 0)
        return E_INVALIDARG;
    try {
        bitmapSide = static_cast<std::size_t>(side);
        bitmap.assign(bitmapSide * bitmapSide, 0);
        for (std::vector<int>& p : chartProfiles)
            p.assign(bitmapSide, 0);
        for (std::vector<int>& p : boxProfiles)
            p.assign(std::max(gridColumns, gridRows), 0);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (RasterizeChart(first, 0))
        GrowGutter(bitmap, w0, h0, gutter);
    boxAspect = static_cast<float>(h0) / static_cast<float>(w0);
    box.top = static_cast<int>(gridRows) / 2 - h0 / 2;
    box.bottom = box.top + h0;
    box.left = static_cast<int>(gridColumns) / 2 - w0 / 2;
    box.right = box.left + w0;
    for (int r = 0; r < h0; ++r)
        std::copy(bitmap.begin() + r * bitmapSide, bitmap.begin() + r * bitmapSide + w0,
                  grid.begin() + (box.top + r) * gridColumns + box.left);
    transforms[first] = RotationThenTranslation(
        0.0f, static_cast<float>(box.left) * texelSize - rot.originU,
        static_cast<float>(box.top) * texelSize - rot.originV);
    // the first chart keeps its own candidate-0 frame: no rotation in its transform
    transforms[first][0] = transforms[first][5] = 1.0f;
    transforms[first][1] = transforms[first][4] = 0.0f;
    ComputeProfiles(grid.data(), gridColumns, box.left, box.top, w0, h0, 0xF, boxProfiles,
                    0, 0);
    return S_OK;
}

void CAtlasRepacker::EvaluateSide(const std::vector<int>& p, int side, int turn, int depth,
                                  int boxDepth, int c0, int d0, int e)
{
    if (e > d0 - c0)
        return;
    const bool topBottom = side == kTop || side == kBottom;
    const std::vector<int>& boxProfile = boxProfiles[side];
    const int range = d0 - c0;
    const int g = gutter;
    // A position can only win with a new depth no larger than the best one (scores differ by at
    // least 1 / range between depths); the smallest gap can therefore stop a position early.
    int threshold = -1;
    if (bestFound && best.side >= 0 && ((best.side == kTop || best.side == kBottom) == topBottom)) {
        const float bestDepth = topBottom ? best.score * static_cast<float>(range)
                                          : static_cast<float>(range) / best.score;
        const int maxDepth = static_cast<int>(std::floor(bestDepth + 0.5f));
        if (boxDepth > maxDepth)
            return;
        threshold = std::min(depth + 1, depth + boxDepth - maxDepth);
    }
    // A position is pruned exactly when one of its gaps lies below the threshold, whichever gap
    // is looked at first. The line that pruned the last position is tried first (neighbouring
    // positions tend to be pruned by the same line); the others go in blocks of kBlock lines,
    // tested against the threshold once per block.
    constexpr int kBlock = 16;
    int hint = -1;
    for (int h = c0; h <= d0 - e; ++h) {
        const int* boxLine = boxProfile.data() + h;
        if (hint >= 0 && boxLine[hint] + p[hint] < threshold)
            continue;
        int o = 100000000;
        long long sum = 0;
        bool pruned = false;
        for (int k0 = g; k0 < e - g && !pruned; k0 += kBlock) {
            const int k1 = std::min(k0 + kBlock, e - g);
            int blockMin = o, blockSum = 0;
            for (int k = k0; k < k1; ++k) {
                const int gap = boxLine[k] + p[k];
                blockMin = std::min(blockMin, gap);
                blockSum += gap;
            }
            if (blockMin < threshold) {
                pruned = true;
                for (hint = k0; boxLine[hint] + p[hint] >= threshold; ++hint) {
                }
            }
            o = blockMin;
            sum += blockSum;
        }
        if (pruned)
            continue;
        const int waste = static_cast<int>(sum - static_cast<long long>(e) * o);
        const int newDepth = o <= depth ? depth + boxDepth - o : boxDepth;
        const float score = topBottom ? static_cast<float>(newDepth) / static_cast<float>(range)
                                      : static_cast<float>(range) / static_cast<float>(newDepth);
        bool better = topBottom ? score < best.score : score > best.score;
        if (!better && std::fabs(score - best.score) < 1e-6f)
            better = waste < best.waste ||
                     (std::fabs(static_cast<float>(waste - best.waste)) <
                          0.05f * static_cast<float>(best.waste) &&
                      best.penetration < o);
        if (better) {
            best.candidate = currentCandidate;
            best.score = score;
            best.waste = waste;
            best.turn = turn;
            best.position = h;
            best.penetration = o;
            best.side = side;
            bestFound = true;
        }
    }
}

void CAtlasRepacker::EvaluateGroup(bool topBottom, int W, int H)
{
    std::vector<int>* p = chartProfiles;
    if (topBottom) {
        const int c0 = box.left, d0 = box.right, b = box.bottom - box.top;
        EvaluateSide(p[kBottom], kTop, 0, H, b, c0, d0, W);
        EvaluateSide(p[kLeft], kTop, 270, W, b, c0, d0, H);
        EvaluateSide(p[kRight], kBottom, 270, W, b, c0, d0, H);
        EvaluateSide(p[kTop], kBottom, 0, H, b, c0, d0, W);
        Reverse(p[kRight], H);
        EvaluateSide(p[kRight], kTop, 90, W, b, c0, d0, H);
        Reverse(p[kTop], W);
        EvaluateSide(p[kTop], kTop, 180, H, b, c0, d0, W);
        Reverse(p[kLeft], H);
        EvaluateSide(p[kLeft], kBottom, 90, W, b, c0, d0, H);
        Reverse(p[kBottom], W);
        EvaluateSide(p[kBottom], kBottom, 180, H, b, c0, d0, W);
    } else {
        const int c0 = box.top, d0 = box.bottom, b = box.right - box.left;
        EvaluateSide(p[kRight], kLeft, 0, W, b, c0, d0, H);
        EvaluateSide(p[kTop], kLeft, 90, H, b, c0, d0, W);
        EvaluateSide(p[kLeft], kRight, 0, W, b, c0, d0, H);
        EvaluateSide(p[kBottom], kRight, 90, H, b, c0, d0, W);
        Reverse(p[kLeft], H);
        EvaluateSide(p[kLeft], kLeft, 180, W, b, c0, d0, H);
        Reverse(p[kBottom], W);
        EvaluateSide(p[kBottom], kLeft, 270, H, b, c0, d0, W);
        Reverse(p[kRight], H);
        EvaluateSide(p[kRight], kRight, 180, W, b, c0, d0, H);
        Reverse(p[kTop], W);
        EvaluateSide(p[kTop], kRight, 270, H, b, c0, d0, W);
    }
}

void CAtlasRepacker::PlaceChart(std::uint32_t id)
{
    RepackChart& chart = charts[id];
    if (!chart.valid)
        return;
    // A chart starts from an empty best placement: a chart that finds no position must never
    // be committed with the values of the chart before it.
    best = Best{};
    best.waste = 100000000;
    bestFound = false;
    bool topBottomUsed = false, leftRightUsed = false;
    auto candidates = [&](int forcedGroup) {
        for (std::size_t i = 0; i < rotationCount; ++i) {
            const RepackRotation& rot = chart.rotations[i];
            OutlineProfiles(id, i);
            currentCandidate = static_cast<int>(i);
            bool topBottom;
            if (forcedGroup >= 0)
                topBottom = forcedGroup == 1;
            else if (boxAspect < atlasAspect)
                topBottom = true;
            else if (boxAspect > atlasAspect)
                topBottom = false;
            else
                topBottom = platform::crtRand() != 0;
            if (i == 0 && !bestFound)
                best.score = topBottom ? 1e10f : -1e10f;
            (topBottom ? topBottomUsed : leftRightUsed) = true;
            EvaluateGroup(topBottom, rot.texelWidth, rot.texelHeight);
        }
    };
    candidates(-1);
    // Only a non-square atlas can leave the chosen sides too short for every turn; the other
    // pair of sides then runs along the box's longer extent.
    if (!bestFound && !(topBottomUsed && leftRightUsed))
        candidates(topBottomUsed ? 0 : 1);
    if (!bestFound) {
        attemptFailed = true;
        shrinkRatio = 0.81f;
        return;
    }
    CommitPlacement(id);
}

void CAtlasRepacker::ComputePlacementRect(std::uint32_t id)
{
    const RepackRotation& rot = charts[id].rotations[static_cast<std::size_t>(best.candidate)];
    const int W = rot.texelWidth, H = rot.texelHeight;
    const bool straight = best.turn == 0 || best.turn == 180;
    const int d = straight ? H : W, dPrime = straight ? W : H;
    switch (best.side) {
    case kTop:
        rect.left = best.position;
        rect.top = box.top + best.penetration - d;
        break;
    case kRight:
        rect.left = box.right - best.penetration;
        rect.top = best.position;
        break;
    case kBottom:
        rect.left = best.position;
        rect.top = box.bottom - best.penetration;
        break;
    default:
        rect.top = best.position;
        rect.left = box.left + best.penetration - dPrime;
        break;
    }
    rect.right = rect.left + (straight ? W : H);
    rect.bottom = rect.top + (straight ? H : W);
}

bool CAtlasRepacker::CheckFits()
{
    const int left = std::min(box.left, rect.left), right = std::max(box.right, rect.right);
    const int top = std::min(box.top, rect.top), bottom = std::max(box.bottom, rect.bottom);
    const int w = right - left - 2 * gutter, h = bottom - top - 2 * gutter;
    const int aw = static_cast<int>(atlasWidth), ah = static_cast<int>(atlasHeight);
    if (w <= aw && h <= ah)
        return true;
    attemptFailed = true;
    if (chartCount < 30) {
        if (w > aw)
            shrinkRatio = static_cast<float>(aw) / static_cast<float>(w);
        if (h > ah)
            shrinkRatio = static_cast<float>(ah) / static_cast<float>(h);
        shrinkRatio *= shrinkRatio;
    }
    return false;
}

void CAtlasRepacker::CommitPlacement(std::uint32_t id)
{
    ComputePlacementRect(id);
    if (!CheckFits())
        return;
    const RepackRotation& rot = charts[id].rotations[static_cast<std::size_t>(best.candidate)];
    const float quarter = static_cast<float>(best.turn) * 3.1415927f / 180.0f;
    const float qc = std::cos(quarter), qs = std::sin(quarter);
    const float rotatedOriginU = rot.originU * qc - rot.originV * qs;
    const float rotatedOriginV = rot.originU * qs + rot.originV * qc;
    const float total = quarter + rot.angle;
    boxAspect = best.score;
    // the candidates were compared by their outline profiles alone; only the chosen one is drawn
    if (RasterizeChart(id, static_cast<std::size_t>(best.candidate)))
        GrowGutter(bitmap, rot.texelWidth, rot.texelHeight, gutter);
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            std::uint8_t& cell = grid[static_cast<std::size_t>(y) * gridColumns + x];
            if (cell == 1)
                continue;
            int bc, br;
            switch (best.turn) {
            case 0:
                bc = x - rect.left;
                br = y - rect.top;
                break;
            case 90:
                bc = y - rect.top;
                br = rect.right - 1 - x;
                break;
            case 180:
                bc = rect.right - 1 - x;
                br = rect.bottom - 1 - y;
                break;
            default:
                bc = rect.bottom - 1 - y;
                br = x - rect.left;
                break;
            }
            const std::uint8_t b = bitmap[static_cast<std::size_t>(br) * bitmapSide + bc];
            if (b != 0)
                cell = b;
        }
    int ax = rect.left, ay = rect.top;
    if (best.turn == 90) {
        ax = rect.right;
    } else if (best.turn == 180) {
        ax = rect.right;
        ay = rect.bottom;
    } else if (best.turn == 270) {
        ay = rect.bottom;
    }
    transforms[id] = RotationThenTranslation(
        total, static_cast<float>(ax) * texelSize - rotatedOriginU,
        static_cast<float>(ay) * texelSize - rotatedOriginV);
    // quarter turns are exact: keep the rotation free of the float angle's rounding
    if (rot.angle == 0.0f) {
        static const float cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        const int q = best.turn / 90;
        transforms[id][0] = transforms[id][5] = cs[q][0];
        transforms[id][1] = cs[q][1];
        transforms[id][4] = -cs[q][1];
        const float ru = rot.originU * cs[q][0] - rot.originV * cs[q][1];
        const float rv = rot.originU * cs[q][1] + rot.originV * cs[q][0];
        transforms[id][12] = static_cast<float>(ax) * texelSize - ru;
        transforms[id][13] = static_cast<float>(ay) * texelSize - rv;
    }
    UpdateBoxProfiles(best.side);
}

void CAtlasRepacker::UpdateBoxProfiles(int side)
{
    Rect nb;
    nb.left = std::min(box.left, rect.left);
    nb.right = std::max(box.right, rect.right);
    nb.top = std::min(box.top, rect.top);
    nb.bottom = std::max(box.bottom, rect.bottom);
    const int newW = nb.right - nb.left, newH = nb.bottom - nb.top;
    if (side == kTop || side == kBottom) {
        const int grow = side == kTop ? box.top - rect.top : rect.bottom - box.bottom;
        if (grow > 0)
            for (int c = box.left; c < box.right; ++c)
                if (c < rect.left || c >= rect.right)
                    boxProfiles[side][c] += grow;
        // the rectangle's columns over the new box, and its rows
        ComputeProfiles(grid.data(), gridColumns, rect.left, nb.top, rect.right - rect.left, newH,
                        1 << side, boxProfiles, 0, 0);
        ComputeProfiles(grid.data(), gridColumns, nb.left, rect.top, newW, rect.bottom - rect.top,
                        (1 << kLeft) | (1 << kRight), boxProfiles, 0, 0);
    } else {
        const int grow = side == kRight ? rect.right - box.right : box.left - rect.left;
        if (grow > 0)
            for (int r = box.top; r < box.bottom; ++r)
                if (r < rect.top || r >= rect.bottom)
                    boxProfiles[side][r] += grow;
        ComputeProfiles(grid.data(), gridColumns, nb.left, rect.top, newW, rect.bottom - rect.top,
                        1 << side, boxProfiles, 0, 0);
        ComputeProfiles(grid.data(), gridColumns, rect.left, nb.top, rect.right - rect.left, newH,
                        (1 << kTop) | (1 << kBottom), boxProfiles, 0, 0);
    }
    box = nb;
}

} // namespace Charting
