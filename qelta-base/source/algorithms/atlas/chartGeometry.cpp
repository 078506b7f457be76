/*
 * Walks the fan of faces around a vertex, derives a stretch and a 2 x 2 map from a face's metric
 * tensor, and intersects lines and segments in the plane. A walk begins with StartAt, which runs
 * forward to one end and turns round; the caller then tests HasNext before each Advance, and both
 * look through Across. The tensor code splits the matrix into eigenvalues and directions and
 * rebuilds a rescaled matrix from them. SegmentsIntersect2D only judges the parameters that
 * IntersectLines2D leaves behind.
 */
#include <cmath>

#include "algorithms/atlas/charting.h"

namespace Charting {

namespace {

// Both bounds count as inside; a NaN counts as outside.
bool within(float v, float tolerance)
{
    return v >= -tolerance && v <= tolerance;
}

// Rounding can push a discriminant that is never negative in exact arithmetic slightly below zero,
// and the clamp keeps that from becoming a NaN.
float rootOrZero(float v)
{
    return v < 0 ? 0.0f : std::sqrt(v);
}

// Unit eigenvector of the symmetric 2 x 2 matrix [[a, o], [o, d]] for eigenvalue lambda, built
// from whichever row is better conditioned; false when neither row gives a direction.
bool eigenvector(float a, float o, float d, float lambda, float& wx, float& wy)
{
    const float r1 = rootOrZero((a - lambda) * (a - lambda) + o * o);
    const float r2 = rootOrZero((d - lambda) * (d - lambda) + o * o);
    if (within(r1, 1e-12f) && within(r2, 1e-12f))
        return false;
    // A direction orthogonal to a row of the matrix minus lambda is that row with its entries
    // swapped and one negated; dividing by the longer row keeps rounding errors small.
    if (r1 >= r2) {
        wx = o / r1;
        wy = -(a - lambda) / r1;
    } else {
        wx = (d - lambda) / r2;
        wy = -o / r2;
    }
    return true;
}

} // namespace

std::uint32_t VertexFanWalker::Across() const
{
    // Corner c lies between edge c, which leaves it, and edge c + 2, which arrives at it, so the
    // direction of travel picks the edge to cross.
    const std::uint32_t edge = reverse ? (currentCorner + 2) % 3 : currentCorner;
    return adjacency[3 * std::size_t(currentFace) + edge];
}

bool VertexFanWalker::HasNext() const
{
    const std::uint32_t n = Across();
    return n != kNoIndex && n != startFace;
}

bool VertexFanWalker::Advance()
{
    const std::uint32_t n = Across();
    if (n == kNoIndex)
        return false;
    std::uint32_t k = kNoIndex;
    for (std::uint32_t i = 0; i < 3; ++i)
        if (adjacency[3 * std::size_t(n) + i] == currentFace) {
            k = i;
            break;
        }
    // An adjacency that does not lead back gives no corner to stand on.
    if (k == kNoIndex)
        return false;
    // In consistently wound faces the shared edge runs the opposite way in the neighbour, so the
    // common vertex is at the end of edge k going forward and at its start in reverse.
    const std::uint32_t corner = reverse ? k : (k + 1) % 3;
    if (n == previousFace && corner == previousCorner)
        return false;
    previousFace = currentFace;
    previousCorner = currentCorner;
    currentFace = n;
    currentCorner = corner;
    return true;
}

// In a closed fan A, B, C entered at A, the forward sweep stops at C because A comes next. C
// becomes the new start, and the reverse walk then visits C, B, A once each.
bool VertexFanWalker::StartAt(std::uint32_t face, std::uint32_t corner, std::uint64_t stepLimit)
{
    currentFace = startFace = face;
    currentCorner = startCorner = corner;
    reverse = false;
    std::uint64_t steps = 0;
    while (HasNext()) {
        if (++steps > stepLimit || !Advance())
            return false;
    }
    startFace = currentFace;
    startCorner = currentCorner;
    // The first reverse step returns to the face the sweep just left; with the old values still in
    // place Advance would refuse it.
    previousFace = previousCorner = kNoIndex;
    reverse = true;
    return true;
}

float ComputeFaceMetricTransform(const float* tensor, float area, float ratioLimit,
                                 float* transform)
{
    if (transform) {
        transform[0] = 1;
        transform[1] = 0;
        transform[2] = 0;
        transform[3] = 1;
    }
    if (!tensor)
        return area;
    const float a = area * tensor[0], o = area * tensor[1], d = area * tensor[2];
    const float s = a + d;
    // This is the gap between the eigenvalues, so lambda1 is never the smaller one.
    const float h = rootOrZero(s * s - 4 * (a * d - o * o));
    const float lambda1 = (s + h) / 2, lambda2 = (s - h) / 2;
    if (within(lambda1, 1e-6f) && within(lambda2, 1e-6f))
        return 0;
    float w1x, w1y, w2x, w2y;
    if (!eigenvector(a, o, d, lambda1, w1x, w1y) || !eigenvector(a, o, d, lambda2, w2x, w2y))
        return 0;

    const float D = lambda1 * w1x * w1x + lambda2 * w2x * w2x;
    const float E = lambda1 * w1x * w1y + lambda2 * w2x * w2y;
    const float F = lambda1 * w1y * w1y + lambda2 * w2y * w2y;

    const float ratio = lambda2 / lambda1;
    // The fourth root makes both scaled directions contribute equally. For a = 4, o = 0, d = 1 the
    // eigenvalues are 4 and 1, g is about 0.707, and the result is 0.5 * (0.5 * 4 + 2 * 1) = 2,
    // the root of their product. The lower bound on g limits how far a thin tensor is evened out.
    float g = ratio < 0 ? 0.0f : std::sqrt(std::sqrt(ratio));
    if (g < 1 / ratioLimit)
        g = 1 / ratioLimit;
    const float I = g * w1x * w1x + w2x * w2x / g;
    const float H = g * w1y * w1y + w2y * w2y / g;
    const float J = g * w1x * w1y + w2x * w2y / g;
    const float det = H * I - J * J;
    if (within(det, 1e-12f))
        return 0;
    if (transform) {
        transform[0] = H / det;
        transform[1] = -J / det;
        transform[2] = -J / det;
        transform[3] = I / det;
    }
    // Half the trace of the tensor multiplied on both sides by the symmetric matrix [[I, J], [J,
    // H]], whose inverse is the transform.
    return 0.5f * ((I * I + J * J) * D + 2 * J * (H + I) * E + (H * H + J * J) * F);
}

float AdjustFaceStretch(const float*, float stretch)
{
    return stretch;
}

bool IntervalOverlapStart(float a, float b, float c, float d, float* start)
{
    *start = 0;
    const float lo1 = std::fmin(a, b), hi1 = std::fmax(a, b);
    const float lo2 = std::fmin(c, d), hi2 = std::fmax(c, d);
    // Intervals that merely touch still overlap, and the start is then the shared value.
    if (hi1 < lo2 || lo1 > hi2)
        return false;
    *start = lo1 >= lo2 ? lo1 : lo2;
    return true;
}

void IntersectLines2D(Float2 p0, Float2 p1, Float2 q0, Float2 q1, Float2* xOut, float* t1Out,
                      float* t2Out)
{
    constexpr float eps = 1e-6f;
    auto zero = [](float v) { return within(v, eps); };
    float& t1 = *t1Out;
    float& t2 = *t2Out;
    Float2& x = *xOut;
    // SegmentsIntersect2D rejects -2, so each early return below reads as no intersection.
    t1 = t2 = -2;
    x = Float2{};
    const Float2 e1{p1.x - p0.x, p1.y - p0.y}, e2{q1.x - q0.x, q1.y - q0.y};
    if ((zero(e1.x) && zero(e1.y)) || (zero(e2.x) && zero(e2.y)))
        return;

    if (!zero(e2.x)) {
        if (!zero(e2.y)) {
            if (zero(e1.x)) {
                t2 = (p0.x - q0.x) / e2.x;
                x = {p0.x, q0.y + t2 * e2.y};
                t1 = (x.y - p0.y) / e1.y;
            } else if (!zero(e1.y)) {
                const float len1 = std::sqrt(e1.x * e1.x + e1.y * e1.y);
                if (zero(len1))
                    return;
                const float len2 = std::sqrt(e2.x * e2.x + e2.y * e2.y);
                // The sine of the angle between the directions does not depend on the segment
                // lengths, so one threshold serves long and short segments alike.
                const float sine = e2.y / len2 * e1.x / len1 - e2.x / len2 * e1.y / len1;
                if (std::fabs(sine) >= 5e-7f) {
                    // For (0,0)-(2,2) and (0,2)-(2,0) this gives -4 / -8 = 0.5 and the point
                    // (1,1).
                    t1 = ((q0.x - p0.x) * e2.y - (q0.y - p0.y) * e2.x) /
                         (e2.y * e1.x - e2.x * e1.y);
                    x = {p0.x + t1 * e1.x, p0.y + t1 * e1.y};
                    // Dividing by the larger component of e2 loses less precision.
                    t2 = std::fabs(e2.x) > std::fabs(e2.y) ? (x.x - q0.x) / e2.x
                                                           : (x.y - q0.y) / e2.y;
                } else if (zero((q0.x - p0.x) / e1.x - (q0.y - p0.y) / e1.y) &&
                           IntervalOverlapStart(p0.x, p1.x, q0.x, q1.x, &x.x)) {
                    t1 = (x.x - p0.x) / e1.x;
                    t2 = (x.x - q0.x) / e2.x;
                    x.y = p0.y + t1 * e1.y;
                }
            } else {
                t2 = (p0.y - q0.y) / e2.y;
                x = {q0.x + t2 * e2.x, p0.y};
                t1 = (x.x - p0.x) / e1.x;
            }
        } else if (!zero(e1.y)) {
            t1 = (q0.y - p0.y) / e1.y;
            x = {p0.x + t1 * e1.x, q0.y};
            t2 = (x.x - q0.x) / e2.x;
        } else {
            // Both lines are horizontal, so they meet only at equal height. (0,0)-(4,0) and
            // (2,0)-(6,0) overlap from x = 2, giving t1 = 0.5 and t2 = 0.
            if (!zero(q0.y - p0.y))
                return;
            x.y = p0.y;
            if (IntervalOverlapStart(p0.x, p1.x, q0.x, q1.x, &x.x)) {
                t1 = (x.x - p0.x) / e1.x;
                t2 = (x.x - q0.x) / e2.x;
            }
        }
    } else if (!zero(e1.x)) {
        t1 = (q0.x - p0.x) / e1.x;
        x = {q0.x, p0.y + t1 * e1.y};
        t2 = (x.y - q0.y) / e2.y;
    } else {
        if (!zero(q0.x - p0.x))
            return;
        x.x = p0.x;
        if (IntervalOverlapStart(p0.y, p1.y, q0.y, q1.y, &x.y)) {
            t1 = (x.y - p0.y) / e1.y;
            t2 = (x.y - q0.y) / e2.y;
        }
    }
}

bool SegmentsIntersect2D(Float2 p0, Float2 p1, Float2 q0, Float2 q1, Float2* point)
{
    Float2 x;
    float t1, t2;
    IntersectLines2D(p0, p1, q0, q1, &x, &t1, &t2);
    constexpr float lower = -1e-12f;
    // Written as a negated range test so that a NaN parameter is rejected too.
    if (!(t1 > lower && t1 < 1 && t2 > lower && t2 < 1))
        return false;
    if (point)
        *point = x;
    return true;
}

} // namespace Charting
