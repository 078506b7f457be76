// The ring measures of the layout searches: the lane code, written once for four and eight lanes
// and built for SSE2 and AVX2.
#include "algorithms/atlas/ringStretch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Charting {

namespace {

// W lanes of single or double precision values (the compiler's vector types: SSE registers, or
// AVX registers in the functions built for AVX2). Every lane operation is the same correctly
// rounded operation as on one value, in the same order, and nothing is contracted into fused
// multiply-adds (the build turns contraction off, see CMakeLists.txt), so the lanes give exactly
// the values of the one-face code on any processor and at either width.
template <int W>
struct RingLaneTypes;
template <>
struct RingLaneTypes<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef std::int32_t I __attribute__((vector_size(16)));
    typedef double D __attribute__((vector_size(32)));
};
template <>
struct RingLaneTypes<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef std::int32_t I __attribute__((vector_size(32)));
    typedef double D __attribute__((vector_size(64)));
};

// The lane helpers are always inlined, so that they take the instructions of the function they
// are part of: their vectors never cross a call.
#define RING_LANES_INLINE inline __attribute__((always_inline))

template <class V>
RING_LANES_INLINE void LoadLanes(V& out, const void* from)
{
    std::memcpy(&out, from, sizeof out);
}

// Every lane x, sign of zero included (adding to a vector of zeros would turn -0 into +0).
template <class V>
RING_LANES_INLINE void BroadcastLanes(V& out, float x)
{
    for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i)
        out[i] = x;
}

// The faces in lanes first .. first + W - 1 of a group with the moving vertex at (px, py): the
// layout's signed area and the gradients of the 3-D position over the layout, step for step the
// one-face code's (SignedArea2D, LinearGradients) on a face whose layout has area.
template <int W>
RING_LANES_INLINE void RingGradientLanes(const RingLanes& l, std::size_t first,
                                         const typename RingLaneTypes<W>::F& px,
                                         const typename RingLaneTypes<W>::F& py,
                                         typename RingLaneTypes<W>::F& a2,
                                         typename RingLaneTypes<W>::F (&ss)[3],
                                         typename RingLaneTypes<W>::F (&st)[3])
{
    typedef typename RingLaneTypes<W>::F F;
    typedef typename RingLaneTypes<W>::I I;
    F x[3], y[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        F u, v;
        I moving;
        LoadLanes(u, &l.u[k][first]);
        LoadLanes(v, &l.v[k][first]);
        LoadLanes(moving, &l.moving[k][first]);
        x[k] = (F)(((I)px & moving) | (I)u);
        y[k] = (F)(((I)py & moving) | (I)v);
    }
    a2 = ((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0])) * 0.5f;
    const F twice = 2.0f * a2;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        F p0, p1, p2;
        LoadLanes(p0, &l.p[0][k][first]);
        LoadLanes(p1, &l.p[1][k][first]);
        LoadLanes(p2, &l.p[2][k][first]);
        ss[k] = ((y[1] - y[2]) * p0 + (y[2] - y[0]) * p1 + (y[0] - y[1]) * p2) / twice;
        st[k] = ((x[2] - x[1]) * p0 + (x[0] - x[2]) * p1 + (x[1] - x[0]) * p2) / twice;
    }
}

// Which lanes hold a face whose layout has area, the faces the lane code measures; the others
// (no area, flipped or nearly so) take the one-face code's special cases.
template <int W>
RING_LANES_INLINE void RegularLanes(const RingLanes& l, std::size_t first,
                                    const typename RingLaneTypes<W>::F& a2,
                                    typename RingLaneTypes<W>::I& regular)
{
    typedef typename RingLaneTypes<W>::F F;
    F area, zero, tiny;
    LoadLanes(area, &l.area[first]);
    BroadcastLanes(zero, 0.0f);
    BroadcastLanes(tiny, 1e-12f);
    regular = (area != zero) & (a2 > tiny);
}

// FaceL2StretchOf of the faces of RegularLanes, saturated at FLT_MAX as the one-face code
// saturates it: a double below FLT_MAX never rounds to a float above it, and one at or above it
// (or not a number) never rounds to a float below it, so the saturation may look at the float.
// Plain lanes: regular ones with a value in [0, FLT_MAX).
template <int W>
RING_LANES_INLINE void RingL2Lanes(const RingLanes& l, std::size_t first,
                                   const typename RingLaneTypes<W>::F& px,
                                   const typename RingLaneTypes<W>::F& py, float (&values)[W],
                                   std::int32_t (&regular)[W], std::int32_t (&plain)[W])
{
    typedef typename RingLaneTypes<W>::F F;
    typedef typename RingLaneTypes<W>::I I;
    typedef typename RingLaneTypes<W>::D D;
    F a2, ss[3], st[3];
    RingGradientLanes<W>(l, first, px, py, a2, ss, st);
    D d = __builtin_convertvector(ss[0], D);
    D sum = d * d;
    d = __builtin_convertvector(ss[1], D);
    sum = sum + d * d;
    d = __builtin_convertvector(ss[2], D);
    sum = sum + d * d;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        d = __builtin_convertvector(st[k], D);
        sum = sum + d * d;
    }
    F area, top, zero;
    LoadLanes(area, &l.area[first]);
    BroadcastLanes(top, FLT_MAX);
    BroadcastLanes(zero, 0.0f);
    const F value = __builtin_convertvector(sum * __builtin_convertvector(area, D) / 2.0, F);
    const F saturated = value < top ? value : top;
    I r;
    RegularLanes<W>(l, first, a2, r);
    const I p = r & (saturated >= zero) & (saturated < top);
    std::memcpy(values, &saturated, sizeof saturated);
    std::memcpy(regular, &r, sizeof r);
    std::memcpy(plain, &p, sizeof p);
}

// The square root of every lane, four at a time (sqrtps, correctly rounded as std::sqrt is).
template <class V>
RING_LANES_INLINE void SqrtLanes(V& out, const V& x)
{
    typedef float F4 __attribute__((vector_size(16)));
    for (std::size_t h = 0; h < sizeof(V) / sizeof(F4); ++h) {
        F4 part;
        std::memcpy(&part, reinterpret_cast<const char*>(&x) + h * sizeof part, sizeof part);
        part = __builtin_ia32_sqrtps(part);
        std::memcpy(reinterpret_cast<char*>(&out) + h * sizeof part, &part, sizeof part);
    }
}

// FaceMaxStretchOf of the faces of RegularLanes (the layout's scale applied), its branches taken
// as selects: every lane works out both sides and keeps the one the one-face code would take.
template <int W>
RING_LANES_INLINE void RingMaxLanes(const RingLanes& l, std::size_t first,
                                    const typename RingLaneTypes<W>::F& px,
                                    const typename RingLaneTypes<W>::F& py, float scale,
                                    float (&values)[W], std::int32_t (&regular)[W])
{
    typedef typename RingLaneTypes<W>::F F;
    typedef typename RingLaneTypes<W>::I I;
    F a2, ss[3], st[3];
    RingGradientLanes<W>(l, first, px, py, a2, ss, st);
    const F a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
    const F c2 = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
    const F b = ss[0] * st[0] + ss[1] * st[1] + ss[2] * st[2];
    F zero, one, top, tiny, scales;
    I magnitude;
    BroadcastLanes(zero, 0.0f);
    BroadcastLanes(one, 1.0f);
    BroadcastLanes(top, FLT_MAX);
    BroadcastLanes(tiny, 1e-6f);
    BroadcastLanes(scales, scale);
    for (std::size_t i = 0; i < sizeof(I) / sizeof(std::int32_t); ++i)
        magnitude[i] = 0x7fffffff;
    // finite: the magnitude at most FLT_MAX (not a number fails the comparison)
    const I finite = ((F)((I)a & magnitude) <= top) & ((F)((I)b & magnitude) <= top) &
                     ((F)((I)c2 & magnitude) <= top);
    const F r = (a - c2) * (a - c2) + 4.0f * b * b;
    F root;
    SqrtLanes(root, r);
    const F d = r < zero ? zero : root;
    const F big2 = (a + c2 + d) / 2.0f;
    const F small2 = (a + c2 - d) / 2.0f;
    F big, small;
    SqrtLanes(big, big2 < zero ? zero : big2);
    big = big * scales;
    SqrtLanes(small, small2);
    small = small * scales;
    const F inverse = one / small;
    const F larger = big < inverse ? inverse : big; // std::max(big, 1 / small)
    const F nonNegative = (F)((I)small & magnitude) <= tiny ? top : larger;
    const F negative = big >= one ? big : one / big;
    const F s = finite ? (small2 >= zero ? nonNegative : negative) : top;
    std::memcpy(values, &s, sizeof s);
    I reg;
    RegularLanes<W>(l, first, a2, reg);
    std::memcpy(regular, &reg, sizeof reg);
}

// The one-face code on a face of the ring with the moving vertex at the position.
template <class Measure>
float RingFaceStretch(const RingFace& rf, Float2 position, Measure measure)
{
    Float2 uv[3];
    RingFaceLayoutAt(rf, position, uv);
    return measure(rf.corners, uv);
}

float RingFaceL2Stretch(const RingFace& rf, Float2 position)
{
    return RingFaceStretch(rf, position, [](const FaceCorners3D& c, const Float2* uv) {
        return FaceL2StretchOf(c, uv, nullptr);
    });
}

float RingFaceMaxStretch(const RingFace& rf, Float2 position, float scale)
{
    return RingFaceStretch(rf, position, [scale](const FaceCorners3D& c, const Float2* uv) {
        return FaceMaxStretchOf(c, uv, nullptr, scale);
    });
}

// The L2 stretch of the ring's faces, W at a time, summed face after face as the one-face code
// sums them.
template <int W>
RING_LANES_INLINE float RingL2Sum(const RingFace* ring, const RingLanes* lanes, std::size_t n,
                                  Float2 position, float* faceBuffer)
{
    typename RingLaneTypes<W>::F px, py;
    BroadcastLanes(px, position.x);
    BroadcastLanes(py, position.y);
    float result = 0.0f;
    for (std::size_t first = 0; first < n; first += W) {
        float values[W];
        std::int32_t regular[W], plain[W];
        RingL2Lanes<W>(lanes[first / kRingGroup], first % kRingGroup, px, py, values, regular,
                       plain);
        const std::size_t count = std::min<std::size_t>(W, n - first);
        // Where every face is plain, the sum only grows: it reaches FLT_MAX after some face
        // exactly when it does after the last, so one check at the end saturates it where the
        // check after each face would have.
        std::int32_t allPlain = -1;
        for (std::size_t lane = 0; lane < count; ++lane)
            allPlain &= plain[lane];
        if (allPlain) {
            for (std::size_t lane = 0; lane < count; ++lane) {
                result += values[lane];
                if (faceBuffer)
                    faceBuffer[first + lane] = values[lane];
            }
            if (result >= FLT_MAX)
                result = FLT_MAX;
            continue;
        }
        for (std::size_t lane = 0; lane < count; ++lane) {
            const std::size_t i = first + lane;
            const float s = regular[lane] ? values[lane] : RingFaceL2Stretch(ring[i], position);
            if (faceBuffer)
                faceBuffer[i] = s;
            if (result != FLT_MAX) {
                result += s;
                if (result >= FLT_MAX || s == FLT_MAX)
                    result = FLT_MAX;
            }
        }
    }
    return result;
}

// The largest stretch of the ring's faces (the layout's scale applied), W at a time.
template <int W>
RING_LANES_INLINE float RingMaxOf(const RingFace* ring, const RingLanes* lanes, std::size_t n,
                                  Float2 position, float* faceBuffer, float scale)
{
    typename RingLaneTypes<W>::F px, py;
    BroadcastLanes(px, position.x);
    BroadcastLanes(py, position.y);
    float result = 0.0f;
    for (std::size_t first = 0; first < n; first += W) {
        float values[W];
        std::int32_t regular[W];
        RingMaxLanes<W>(lanes[first / kRingGroup], first % kRingGroup, px, py, scale, values,
                        regular);
        for (std::size_t lane = 0; lane < W && first + lane < n; ++lane) {
            const std::size_t i = first + lane;
            const float s =
                regular[lane] ? values[lane] : RingFaceMaxStretch(ring[i], position, scale);
            if (faceBuffer)
                faceBuffer[i] = s;
            result = std::max(result, s);
        }
    }
    return result;
}

float RingL2SumNarrow(const RingFace* ring, const RingLanes* lanes, std::size_t n,
                      Float2 position, float* faceBuffer)
{
    return RingL2Sum<4>(ring, lanes, n, position, faceBuffer);
}

float RingMaxOfNarrow(const RingFace* ring, const RingLanes* lanes, std::size_t n,
                      Float2 position, float* faceBuffer, float scale)
{
    return RingMaxOf<4>(ring, lanes, n, position, faceBuffer, scale);
}

__attribute__((target("avx2"))) float RingL2SumWide(const RingFace* ring, const RingLanes* lanes,
                                                   std::size_t n, Float2 position,
                                                   float* faceBuffer)
{
    return RingL2Sum<8>(ring, lanes, n, position, faceBuffer);
}

__attribute__((target("avx2"))) float RingMaxOfWide(const RingFace* ring, const RingLanes* lanes,
                                                   std::size_t n, Float2 position,
                                                   float* faceBuffer, float scale)
{
    return RingMaxOf<8>(ring, lanes, n, position, faceBuffer, scale);
}

#undef RING_LANES_INLINE

} // namespace

bool ProcessorRunsWideRingMeasures()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const RingMeasures& NarrowRingMeasures()
{
    static const RingMeasures narrow{RingL2SumNarrow, RingMaxOfNarrow};
    return narrow;
}

const RingMeasures& WideRingMeasures()
{
    static const RingMeasures wide{RingL2SumWide, RingMaxOfWide};
    return wide;
}

const RingMeasures& ChosenRingMeasures()
{
    static const RingMeasures& chosen =
        ProcessorRunsWideRingMeasures() ? WideRingMeasures() : NarrowRingMeasures();
    return chosen;
}

void FillRingLanes(const std::vector<RingFace>& ring, std::vector<RingLanes>& lanes)
{
    for (RingLanes& l : lanes)
        l = RingLanes{};
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const RingFace& rf = ring[i];
        RingLanes& l = lanes[i / kRingGroup];
        const std::size_t lane = i % kRingGroup;
        for (int k = 0; k < 3; ++k) {
            const bool moving = (rf.moving & (1u << k)) != 0;
            l.u[k][lane] = moving ? 0.0f : rf.uv[k].x;
            l.v[k][lane] = moving ? 0.0f : rf.uv[k].y;
            l.moving[k][lane] = moving ? -1 : 0;
            for (int c = 0; c < 3; ++c)
                l.p[k][c][lane] = rf.corners.p[k][c];
        }
        l.area[lane] = rf.corners.area;
    }
}

} // namespace Charting
