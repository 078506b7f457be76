/*
 * Measures how strongly a d-channel signal varies over a triangle, as a symmetric 2x2 tensor
 * stored in three floats: xx, xy, yy. The signal comes as corner values, as a callback sampled on
 * a subdivided UV triangle, or as a texture integrated cell by cell over the texel grid. Corner
 * values are handled directly in the face's own 2-D frame. The other two routes work in UV and
 * then go through PullBackIMT, which re-expresses the tensor in that frame. Output is zeroed
 * before sampling starts, so a failing callback leaves zeros behind its error code.
 */
#include "algorithms/atlas/integratedMetricTensor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <vector>

#include "algorithms/atlas/atlasMath.h"

namespace Charting {

namespace {

// Doubles as the mark for no crossing in the grid tables and as the slope of a vertical direction
// when polygon points are sorted.
constexpr double kDoubleMax = 1.7976931348623157e308;

void ClearSmall(float m[3])
{
    for (int i = 0; i < 3; ++i)
        if (IsNearZero(m[i]))
            m[i] = 0.0f;
}

// One triangle of the UV subdivision. Its corners are indices into the shared point list, so they
// stay valid when that list grows, and its area is the whole triangle's divided by 4 to the power
// of level.
struct Piece {
    std::size_t a, b, c;
    std::size_t level;
};

double Pow4(std::size_t level)
{
    return std::ldexp(1.0, static_cast<int>(2 * level));
}

// Grid lines of one axis over [lo, hi]: the largest multiple of the spacing not above lo and the
// smallest not below hi.
void TexelGridRange(double lo, double hi, double spacing, double* start, std::size_t* lines)
{
    // With spacing 0.25, the range 0.3 to 0.8 starts at 0.25 and ends at 1.0, which makes four
    // lines and three cells.
    lo = std::max(-kDoubleMax, std::min(kDoubleMax, lo));
    hi = std::max(-kDoubleMax, std::min(kDoubleMax, hi));
    double s = std::floor(lo / spacing) * spacing;
    if ((std::floor(lo / spacing) + 1.0) * spacing - lo <= 1e-12)
        s = lo; // within rounding of the next line: start there
    double e = std::ceil(hi / spacing) * spacing;
    if (std::fmod(hi, spacing) == 0.0)
        e = hi;
    *start = s;
    *lines = static_cast<std::size_t>(std::floor((e - s) / spacing + 0.5)) + 1;
}

struct Point2d {
    double u, v;
};

// Closed-form integral over one slab [ua, ub] of the polygon between two lines of the gradient
// products of a bilinear function: (a v + b)^2, (a v + b)(a u + c), (a u + c)^2. Each inner
// integral over v is a cubic in u, so two-point Gauss-Legendre is exact.
void IntegrateSlab(double ua, double ub, double l0, double l1, double h0, double h1, double alpha,
                   double beta, double gamma, double sums[3])
{
    // The two nodes lie at mid plus and minus half over the square root of 3, each with weight
    // half. l0, l1 and h0, h1 are the heights of the lower and upper lines at ua and ub.
    const double half = 0.5 * (ub - ua), mid = 0.5 * (ua + ub);
    const double g = 1.0 / std::sqrt(3.0);
    double i1 = 0.0, i2 = 0.0, i3 = 0.0;
    for (double x : {-g, g}) {
        const double u = mid + half * x;
        const double t = (ub - ua) > 0.0 ? (u - ua) / (ub - ua) : 0.0;
        const double lo = l0 + (l1 - l0) * t;
        const double hi = h0 + (h1 - h0) * t;
        const double len = hi - lo;
        // The integral of (alpha v + beta) squared from lo to hi; with alpha 0 and beta 2, a unit
        // square adds 4 to the first sum.
        const double q1 = alpha * alpha * (hi * hi * hi - lo * lo * lo) / 3.0 +
                          alpha * beta * (hi * hi - lo * lo) + beta * beta * len;
        const double lin = alpha * (hi * hi - lo * lo) / 2.0 + beta * len;
        const double du = alpha * u + gamma;
        i1 += q1 * half;
        i2 += lin * du * half;
        i3 += du * du * len * half;
    }
    // With hi at or above lo, the squared terms can fall below zero only through rounding, so they
    // are clamped; the mixed term may have either sign.
    sums[0] += std::max(0.0, i1);
    sums[1] += i2;
    sums[2] += std::max(0.0, i3);
}

// The values at ua and ub of the chain segment that spans the slab [ua, ub] (the chain runs in
// non-decreasing u; vertical steps are skipped so that a slab never reads them).
void ChainOverSlab(const std::vector<Point2d>& chain, double ua, double ub, double* va, double* vb)
{
    // The midpoint picks the segment, since ua and ub may be points that two segments share. In
    // the chain (0,0), (1,2), (3,2), the slab from 1 to 3 has midpoint 2, skips the first segment
    // and reads height 2 at both ends.
    const double mid = 0.5 * (ua + ub);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const double span = chain[i].u - chain[i - 1].u;
        if (span <= 1e-12 || mid > chain[i].u)
            continue;
        const double slope = (chain[i].v - chain[i - 1].v) / span;
        *va = chain[i - 1].v + slope * (ua - chain[i - 1].u);
        *vb = chain[i - 1].v + slope * (ub - chain[i - 1].u);
        return;
    }
    *va = *vb = chain.back().v;
}

// Lower and upper chains of a convex cell polygon from its leftmost point.
bool BuildCellPolygonChains(std::vector<Point2d>& pts, std::vector<Point2d>& lower,
                            std::vector<Point2d>& upper)
{
    // A point can be collected more than once, for example a triangle corner on a cell side.
    std::vector<Point2d> unique;
    for (const Point2d& p : pts) {
        bool dup = false;
        for (const Point2d& q : unique)
            if (std::fabs(p.u - q.u) <= 1e-12 && std::fabs(p.v - q.v) <= 1e-12)
                dup = true;
        if (!dup)
            unique.push_back(p);
    }
    if (unique.size() < 3)
        return false;
    std::size_t left = 0;
    for (std::size_t i = 1; i < unique.size(); ++i)
        if (unique[i].u < unique[left].u ||
            (unique[i].u == unique[left].u && unique[i].v < unique[left].v))
            left = i;
    const Point2d l = unique[left];
    unique.erase(unique.begin() + static_cast<std::ptrdiff_t>(left));
    // Seen from the leftmost point, the lowest one on a tie, ordering by slope walks a convex
    // polygon counterclockwise; points straight above sort last.
    auto slope = [&](const Point2d& p) {
        const double du = p.u - l.u, dv = p.v - l.v;
        if (std::fabs(du) <= 1e-12)
            return dv >= 0.0 ? kDoubleMax : -kDoubleMax;
        return dv / du;
    };
    std::sort(unique.begin(), unique.end(),
              [&](const Point2d& a, const Point2d& b) { return slope(a) < slope(b); });
    double maxU = l.u;
    for (const Point2d& p : unique)
        maxU = std::max(maxU, p.u);
    // For the unit square, the slopes from (0,0) order the rest as (1,0), (1,1), (0,1). Lower
    // takes (1,0) and stops at (1,1), which does not advance in u; upper goes backwards through
    // (0,1) to (1,1) and stops at the largest u.
    lower.assign(1, l);
    for (const Point2d& p : unique) {
        if (p.u <= lower.back().u)
            break;
        lower.push_back(p);
    }
    upper.assign(1, l);
    for (std::size_t i = unique.size(); i-- > 0;) {
        if (unique[i].u < upper.back().u)
            break;
        upper.push_back(unique[i]);
        if (unique[i].u >= maxU)
            break;
    }
    return lower.size() >= 2 && upper.size() >= 2;
}

// Grid lines around the triangle's UV bounds and the places where its edges cross them. The tables
// are flat, with edge e of line k at 3 * k + e, and kDoubleMax marks an edge that does not cross.
struct TexelGrid {
    double u0, v0, du, dv;
    std::size_t columns, rows; // vertical and horizontal line counts
    // crossing tables: [line][edge]
    std::vector<double> vOnVertical, uOnHorizontal;
};

// When no edge crosses the line, lo stays above hi; that empty interval fails the containment and
// range tests in IntegrateTexelCell without a special case.
void MinMaxCrossing(const double* c, double* lo, double* hi)
{
    *lo = kDoubleMax;
    *hi = -kDoubleMax;
    for (int e = 0; e < 3; ++e)
        if (c[e] != kDoubleMax) {
            *lo = std::min(*lo, c[e]);
            *hi = std::max(*hi, c[e]);
        }
}

// Clips the triangle to one cell, cuts the resulting convex polygon into slabs in u and adds the
// integrated gradient products of the bilinear signal, summed over the d channels, to sums. A cell
// with fewer than three distinct polygon points adds nothing and does not call the sampler.
HRESULT IntegrateTexelCell(const TexelGrid& grid, std::size_t row, std::size_t col,
                           const Point2d corner[3], std::size_t face, std::size_t d,
                           const AtlasSignalFunction& sampler, void* user,
                           std::vector<float>& samples, double sums[3])
{
    const double uc = grid.u0 + static_cast<double>(col) * grid.du;
    const double vc = grid.v0 + static_cast<double>(row) * grid.dv;
    const double u1 = uc + grid.du, v1 = vc + grid.dv;
    std::vector<Point2d> pts;
    const double* hLines[2] = {&grid.uOnHorizontal[3 * row], &grid.uOnHorizontal[3 * (row + 1)]};
    const double* vLines[2] = {&grid.vOnVertical[3 * col], &grid.vOnVertical[3 * (col + 1)]};
    double hLo[2], hHi[2], vLo[2], vHi[2];
    for (int i = 0; i < 2; ++i) {
        MinMaxCrossing(hLines[i], &hLo[i], &hHi[i]);
        MinMaxCrossing(vLines[i], &vLo[i], &vHi[i]);
    }
    // cell corners inside the triangle
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            // A corner is inside when it lies between the edge crossings on both its horizontal
            // and its vertical line.
            const double u = c ? u1 : uc, v = r ? v1 : vc;
            if (u >= hLo[r] && u <= hHi[r] && v >= vLo[c] && v <= vHi[c])
                pts.push_back({u, v});
        }
    for (int r = 0; r < 2; ++r) {
        const double v = r ? v1 : vc;
        if (hLo[r] > uc && hLo[r] < u1)
            pts.push_back({hLo[r], v});
        if (hHi[r] > uc && hHi[r] < u1)
            pts.push_back({hHi[r], v});
    }
    for (int c = 0; c < 2; ++c) {
        const double u = c ? u1 : uc;
        if (vLo[c] > vc && vLo[c] < v1)
            pts.push_back({u, vLo[c]});
        if (vHi[c] > vc && vHi[c] < v1)
            pts.push_back({u, vHi[c]});
    }
    for (int k = 0; k < 3; ++k)
        if (corner[k].u >= uc && corner[k].u <= u1 && corner[k].v >= vc && corner[k].v <= v1)
            pts.push_back(corner[k]);
    if (pts.size() < 3)
        return S_OK;
    std::vector<Point2d> lower, upper;
    if (!BuildCellPolygonChains(pts, lower, upper))
        return S_OK;
    samples.resize(4 * d);
    // The order fixes s00, s10, s01 and s11 below. These points may lie outside the triangle, and
    // outside 0 to 1 when the triangle reaches there, so the sampler has to accept them.
    const double at[4][2] = {{uc, vc}, {u1, vc}, {uc, v1}, {u1, v1}};
    for (int i = 0; i < 4; ++i) {
        const float uv[2] = {static_cast<float>(at[i][0]), static_cast<float>(at[i][1])};
        const HRESULT hr = sampler(uv, face, d, user, &samples[i * d]);
        if (FAILED(hr))
            return hr;
    }
    // slab boundaries: the distinct u values of both chains
    std::vector<double> us;
    for (const Point2d& p : lower)
        us.push_back(p.u);
    for (const Point2d& p : upper)
        us.push_back(p.u);
    std::sort(us.begin(), us.end());
    std::vector<double> distinct;
    for (double u : us)
        if (distinct.empty() || u - distinct.back() >= 1e-12)
            distinct.push_back(u);
    const double endU = std::min(lower.back().u, upper.back().u);
    // alpha, beta and gamma leave out the division by du * dv, and their products need it squared.
    // For du = dv = 0.5 and corner values 0, 2, 0, 2 in a cell at the origin, beta is 1 and scale
    // 16, which matches the slope 4 squared.
    const double scale = 1.0 / ((grid.du * grid.dv) * (grid.du * grid.dv));
    for (std::size_t k = 0; k < d; ++k) {
        const double s00 = samples[0 * d + k], s10 = samples[1 * d + k];
        const double s01 = samples[2 * d + k], s11 = samples[3 * d + k];
        const double alpha = s00 + s11 - s10 - s01;
        const double beta = (s10 - s00) * v1 + (s01 - s11) * vc;
        const double gamma = (s10 - s11) * uc + (s01 - s00) * u1;
        double part[3] = {0.0, 0.0, 0.0};
        for (std::size_t i = 0; i + 1 < distinct.size(); ++i) {
            const double ua = distinct[i], ub = std::min(distinct[i + 1], endU);
            if (ub <= ua)
                break;
            double l0, l1, h0, h1;
            ChainOverSlab(lower, ua, ub, &l0, &l1);
            ChainOverSlab(upper, ua, ub, &h0, &h1);
            IntegrateSlab(ua, ub, l0, l1, h0, h1, alpha, beta, gamma, part);
        }
        for (int j = 0; j < 3; ++j)
            sums[j] += part[j] * scale;
    }
    return S_OK;
}

} // namespace

// Lays the face flat with corner 0 at the origin and corner 1 on the positive x axis; the y axis
// points to corner 2's side. Corners (0,0,0), (3,0,0), (1,2,0) become (0,0), (3,0), (1,2). axes
// may be null.
void FaceLocalFrame(const Float3 p[3], Float2 q[3], Float3 axes[2])
{
    const Float3 e1 = p[1] - p[0], e2 = p[2] - p[0];
    const Float3 x = Normalize(e1);
    const Float3 n = Normalize(Cross(e1, e2));
    const Float3 y = Normalize(Cross(n, x));
    q[0] = {0.0f, 0.0f};
    q[1] = {Length(e1), 0.0f};
    const bool p2OnP1 = p[2].x == p[1].x && p[2].y == p[1].y && p[2].z == p[1].z;
    q[2] = {Dot(e2, x), p2OnP1 ? 0.0f : Dot(e2, y)};
    if (axes) {
        axes[0] = x;
        axes[1] = y;
    }
}

float TriangleArea3D(const Float3 p[3])
{
    return Length(Cross(p[1] - p[0], p[2] - p[0])) * 0.5f;
}

float DotProductN(const float* a, const float* b, std::size_t n)
{
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

// Treats the signal as linear over the triangle and sums products of its x and y terms over the
// channels. The sign of area does not matter, because each product holds two factors divided by
// it, so a caller may pass an unsigned area for a mirrored triangle.
void SignalGradientTensor(const Float2 q[3], float area, const float* s0, const float* s1,
                          const float* s2, std::size_t d, float tensor[3])
{
    tensor[0] = tensor[1] = tensor[2] = 0.0f;
    if (IsNearZero(area))
        return;
    for (std::size_t k = 0; k < d; ++k) {
        const float gx =
            ((q[1].y - q[2].y) * s0[k] + (q[2].y - q[0].y) * s1[k] + (q[0].y - q[1].y) * s2[k]) /
            area;
        const float gy =
            ((q[2].x - q[1].x) * s0[k] + (q[0].x - q[2].x) * s1[k] + (q[1].x - q[0].x) * s2[k]) /
            area;
        tensor[0] += gx * gx;
        tensor[1] += gx * gy;
        tensor[2] += gy * gy;
    }
}

// Forms J^T m J with J built from ux, uy, vx and vy. With ux = 2, vy = 1 and the others 0, the
// tensor (1, 0, 1) becomes (4, 0, 1).
void PullBackIMT(const float m[3], const Float3 p[3], const Float2 uv[3], float out[3])
{
    // Without UV area, m passes through unchanged; without area in the face itself, the three
    // entries become FLT_MAX.
    if (IsNearZero(SignedArea2D(uv[0], uv[1], uv[2]))) {
        out[0] = m[0];
        out[1] = m[1];
        out[2] = m[2];
        return;
    }
    Float2 q[3];
    FaceLocalFrame(p, q, nullptr);
    const float b = SignedArea2D(q[0], q[1], q[2]);
    if (IsNearZero(b)) {
        out[0] = out[1] = out[2] = FLT_MAX;
        return;
    }
    const float u[3] = {uv[0].x, uv[1].x, uv[2].x};
    const float v[3] = {uv[0].y, uv[1].y, uv[2].y};
    float ux, uy, vx, vy;
    const float f0[2] = {u[0], v[0]}, f1[2] = {u[1], v[1]}, f2[2] = {u[2], v[2]};
    float dx[2], dy[2];
    LinearGradients(b, q, f0, f1, f2, 2, dx, dy);
    ux = dx[0];
    uy = dy[0];
    vx = dx[1];
    vy = dy[1];
    out[0] = ux * ux * m[0] + 2.0f * ux * vx * m[1] + vx * vx * m[2];
    out[1] = ux * uy * m[0] + (uy * vx + vy * ux) * m[1] + vx * vy * m[2];
    out[2] = uy * uy * m[0] + 2.0f * uy * vy * m[1] + vy * vy * m[2];
}

HRESULT ComputeFaceIMTFromVertexSignal(const Float3* p, const float* cornerSignals, std::size_t d,
                                       float* out)
{
    if (!p || !cornerSignals || !out)
        return E_INVALIDARG;
    out[0] = out[1] = out[2] = 0.0f;
    Float2 q[3];
    FaceLocalFrame(p, q, nullptr);
    const float area =
        ((q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y)) * 0.5f;
    SignalGradientTensor(q, area, cornerSignals, cornerSignals + d, cornerSignals + 2 * d, d, out);
    ClearSmall(out);
    return S_OK;
}

// Splits the UV triangle into four until the edges are within maxEdge or another limit applies,
// samples the piece corners and averages the leaf tensors by 3-D area. Edges of 1, 1 and 1.41 with
// maxEdge 0.5 take two rounds of splitting, which gives 16 leaves and 18 points.
HRESULT ComputeFaceIMTFromSignal(const Float3* p, const Float2* uv, std::size_t levelLimit,
                                 float maxEdge, std::size_t face, std::size_t d,
                                 const AtlasSignalFunction& signal, void* user, float* out)
{
    if (!p || !uv || !out || !signal)
        return E_INVALIDARG;
    out[0] = out[1] = out[2] = 0.0f;
    const double a3 = std::fabs(static_cast<double>(TriangleArea3D(p)));
    const double at = std::fabs(static_cast<double>(SignedArea2D(uv[0], uv[1], uv[2])));
    if (IsNearZero(a3) || IsNearZero(at))
        return E_FAIL;
    try {
        std::vector<Float2> points(uv, uv + 3);
        std::deque<Piece> queue{{0, 1, 2, 0}};
        std::vector<Piece> leaves;
        const float maxEdge2 = maxEdge * maxEdge;
        while (!queue.empty()) {
            const Piece piece = queue.front();
            queue.pop_front();
            bool subdivide = !(levelLimit != 0 && piece.level >= levelLimit);
            // Looks at the area the children would have, because SignalGradientTensor returns zero
            // for a near-zero area. This also ends the splitting when levelLimit is 0, which means
            // no limit.
            const double shrink = Pow4(piece.level + 1);
            if (subdivide && (IsNearZero(a3 / shrink) || IsNearZero(at / shrink)))
                subdivide = false;
            if (subdivide) {
                const std::size_t c[3] = {piece.a, piece.b, piece.c};
                bool longEdge = false;
                for (int i = 0; i < 3; ++i)
                    if (LengthSquared(points[c[(i + 1) % 3]] - points[c[i]]) > maxEdge2)
                        longEdge = true;
                subdivide = longEdge;
            }
            if (!subdivide) {
                leaves.push_back(piece);
                continue;
            }
            // Midpoints of ab, bc and ca, in that order; the four children keep the parent's
            // winding. Neighbouring pieces do not share midpoints, so the signal can be asked for
            // the same place twice.
            const std::size_t m0 = points.size();
            points.push_back((points[piece.a] + points[piece.b]) * 0.5f);
            points.push_back((points[piece.b] + points[piece.c]) * 0.5f);
            points.push_back((points[piece.c] + points[piece.a]) * 0.5f);
            const std::size_t m1 = m0 + 1, m2 = m0 + 2, l = piece.level + 1;
            queue.push_back({piece.a, m0, m2, l});
            queue.push_back({m0, piece.b, m1, l});
            queue.push_back({m2, m1, piece.c, l});
            queue.push_back({m0, m1, m2, l});
        }
        std::vector<float> samples(points.size() * d);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const float at2[2] = {points[i].x, points[i].y};
            const HRESULT hr = signal(at2, face, d, user, &samples[i * d]);
            if (FAILED(hr))
                return hr;
        }
        double sum[3] = {0.0, 0.0, 0.0};
        for (const Piece& leaf : leaves) {
            const Float2 q[3] = {points[leaf.a], points[leaf.b], points[leaf.c]};
            float t[3];
            // The leaf's area follows from its level, as each split quarters it; the same ratio
            // holds on the 3-D face because the mapping is affine.
            const double shrink = Pow4(leaf.level);
            SignalGradientTensor(q, static_cast<float>(at / shrink), &samples[leaf.a * d],
                                 &samples[leaf.b * d], &samples[leaf.c * d], d, t);
            for (int j = 0; j < 3; ++j)
                sum[j] += static_cast<double>(t[j]) * (a3 / shrink);
        }
        const float m[3] = {static_cast<float>(sum[0] / a3), static_cast<float>(sum[1] / a3),
                            static_cast<float>(sum[2] / a3)};
        PullBackIMT(m, p, uv, out);
        ClearSmall(out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ComputeFaceIMTFromTexture(const Float3* p, const Float2* uv, std::size_t face,
                                  std::size_t d, const AtlasSignalFunction& sampler,
                                  TextureDescription* texture, float* out)
{
    if (!p || !uv || !out || !sampler || !texture || texture->width == 0 || texture->height == 0)
        return E_INVALIDARG;
    out[0] = out[1] = out[2] = 0.0f;
    const float a3 = std::fabs(TriangleArea3D(p));
    const float at = std::fabs(SignedArea2D(uv[0], uv[1], uv[2]));
    // Unlike in ComputeFaceIMTFromSignal, a triangle without area is no error here: the tensor
    // stays zero and S_OK is returned.
    if (IsNearZero(a3) || IsNearZero(at))
        return S_OK;
    try {
        TexelGrid grid;
        grid.du = 1.0 / static_cast<double>(texture->width);
        grid.dv = 1.0 / static_cast<double>(texture->height);
        const Point2d corner[3] = {{uv[0].x, uv[0].y}, {uv[1].x, uv[1].y}, {uv[2].x, uv[2].y}};
        double minU = corner[0].u, maxU = minU, minV = corner[0].v, maxV = minV;
        for (const Point2d& c : corner) {
            minU = std::min(minU, c.u);
            maxU = std::max(maxU, c.u);
            minV = std::min(minV, c.v);
            maxV = std::max(maxV, c.v);
        }
        TexelGridRange(minU, maxU, grid.du, &grid.u0, &grid.columns);
        TexelGridRange(minV, maxV, grid.dv, &grid.v0, &grid.rows);
        grid.vOnVertical.assign(3 * grid.columns, kDoubleMax);
        grid.uOnHorizontal.assign(3 * grid.rows, kDoubleMax);
        for (int e = 0; e < 3; ++e) {
            const Point2d a = corner[e], b = corner[(e + 1) % 3];
            // An edge parallel to the lines has no single crossing; the other two edges mark its
            // ends because t includes 0 and 1. For corners (0,0), (1,0), (0,1), the line u = 0.5
            // gets v = 0 and 0.5 from the first two edges and no entry from the third.
            if (std::fabs(b.u - a.u) > 1e-12) {
                for (std::size_t k = 0; k < grid.columns; ++k) {
                    const double u = grid.u0 + static_cast<double>(k) * grid.du;
                    const double t = (u - a.u) / (b.u - a.u);
                    if (t >= 0.0 && t <= 1.0)
                        grid.vOnVertical[3 * k + e] = a.v + t * (b.v - a.v);
                }
            }
            if (std::fabs(b.v - a.v) > 1e-12) {
                for (std::size_t k = 0; k < grid.rows; ++k) {
                    const double v = grid.v0 + static_cast<double>(k) * grid.dv;
                    const double t = (v - a.v) / (b.v - a.v);
                    if (t >= 0.0 && t <= 1.0)
                        grid.uOnHorizontal[3 * k + e] = a.u + t * (b.u - a.u);
                }
            }
        }
        std::vector<float> samples;
        double sum[3] = {0.0, 0.0, 0.0};
        // Cells lie between lines, so each direction has one fewer of them than lines.
        for (std::size_t i = 0; i + 1 < grid.rows; ++i)
            for (std::size_t j = 0; j + 1 < grid.columns; ++j) {
                const HRESULT hr = IntegrateTexelCell(grid, i, j, corner, face, d, sampler,
                                                      texture, samples, sum);
                if (FAILED(hr))
                    return hr;
            }
        const float m[3] = {static_cast<float>(sum[0]), static_cast<float>(sum[1]),
                            static_cast<float>(sum[2])};
        PullBackIMT(m, p, uv, out);
        for (int j = 0; j < 3; ++j)
            out[j] /= a3;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace Charting
