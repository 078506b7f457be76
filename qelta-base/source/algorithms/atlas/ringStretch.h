// The stretch of the faces around one vertex as a layout search measures it at each trial
// position: the faces are gathered once, with the vertex's corners marked, and measured several at
// a time, with the bits of the one-face code (FaceL2StretchOf, FaceMaxStretchOf) face after face
// and summed in its order. Four faces at a time in the x86-64 baseline's SSE2, eight with AVX2
// where the processor has it; the two give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/atlas/charting.h"

namespace Charting {

// One face around the vertex being moved: its corners as the stretch reads them, its face number,
// the layout of its corners and which of them are the vertex (bit k for corner k).
struct RingFace {
    FaceCorners3D corners;
    Float2 uv[3];
    std::uint32_t face = 0;
    unsigned moving = 0;
};

// The layout of the face's corners with the moving vertex at the position.
inline void RingFaceLayoutAt(const RingFace& rf, Float2 position, Float2 uv[3])
{
    for (int k = 0; k < 3; ++k)
        uv[k] = (rf.moving & (1u << k)) ? position : rf.uv[k];
}

// The faces around the vertex being moved, eight at a time, for the geometric stretch stages: the
// layout of their corners (zero at the vertex's corners, so that the position only needs to be
// or-ed in), which corners are the vertex (all bits set) and their 3-D corners. Lanes past the
// ring's last face stay zero; their values are worked out and never read.
constexpr std::size_t kRingGroup = 8;
struct alignas(32) RingLanes {
    float u[3][kRingGroup], v[3][kRingGroup];
    std::int32_t moving[3][kRingGroup];
    float p[3][3][kRingGroup]; // corner, coordinate
    float area[kRingGroup];
};

// The ring's faces in groups of eight; lanes has room for them.
void FillRingLanes(const std::vector<RingFace>& ring, std::vector<RingLanes>& lanes);

// The sum of the L2 stretch of the ring's n faces, and their largest stretch (the layout's scale
// applied), with the vertex at the position; each face's value goes to faceBuffer when given.
struct RingMeasures {
    float (*l2)(const RingFace* ring, const RingLanes* lanes, std::size_t n, Float2 position,
                float* faceBuffer);
    float (*max)(const RingFace* ring, const RingLanes* lanes, std::size_t n, Float2 position,
                 float* faceBuffer, float scale);
};

// The measures of this processor, chosen once: the wide ones where it has AVX2.
const RingMeasures& ChosenRingMeasures();
// Four lanes at a time in SSE2, which every x86-64 processor runs.
const RingMeasures& NarrowRingMeasures();
// Eight lanes at a time, built for AVX2: only for a processor that runs them.
const RingMeasures& WideRingMeasures();
bool ProcessorRunsWideRingMeasures();

} // namespace Charting
