// The integrated metric tensor (IMT) of a face: a symmetric 2 x 2 tensor (m00, m01, m11) in the
// face's own planar frame that describes how fast a signal varies across the face. Computed from
// signal values at the corners, from a signal function of texture coordinates (the face is
// subdivided in texture space while a piece has a longer edge than allowed) or from a texture
// sampled bilinearly (integrated exactly texel cell by texel cell). Also the face frame and the
// linear gradients that the stretch measures share.
// Results: E_INVALIDARG for null pointers or an empty signal function, E_OUTOFMEMORY, E_FAIL for
// a degenerate face in the signal-function form, or the signal function's negative result.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/atlasTypes.h"
#include "algorithms/atlas/inputMesh.h"

namespace Charting {

// Planar frame of a triangle: origin p0, x along p1 - p0, y in the face plane on the side of p2.
// Writes the planar corners and (optionally) the two unit axes.
void FaceLocalFrame(const Float3 p[3], Float2 q[3], Float3 axes[2]);
float TriangleArea3D(const Float3 p[3]);
float DotProductN(const float* a, const float* b, std::size_t n);

// Signal gradient tensor (sum over components of gx^2, gx gy, gy^2) of the corner signals
// s0, s1, s2 (d floats each) over planar corners q with area A; (0, 0, 0) when A is near zero.
void SignalGradientTensor(const Float2 q[3], float area, const float* s0, const float* s1,
                          const float* s2, std::size_t d, float tensor[3]);

// Partial derivatives of count linear functions with corner values f0, f1, f2 over corners q of
// signed area A; with A near zero 0 when the corner values are equal, FLT_MAX otherwise. Inline:
// the stretch measures call it for every face of every trial position of the layout search.
inline void LinearGradients(float area, const Float2 q[3], const float* f0, const float* f1,
                            const float* f2, std::size_t count, float* dx, float* dy)
{
    for (std::size_t k = 0; k < count; ++k) {
        if (IsNearZero(area)) {
            const bool equal = f0[k] == f1[k] && f1[k] == f2[k];
            dx[k] = dy[k] = equal ? 0.0f : FLT_MAX;
            continue;
        }
        dx[k] = ((q[1].y - q[2].y) * f0[k] + (q[2].y - q[0].y) * f1[k] +
                 (q[0].y - q[1].y) * f2[k]) /
                (2.0f * area);
        dy[k] = ((q[2].x - q[1].x) * f0[k] + (q[0].x - q[2].x) * f1[k] +
                 (q[1].x - q[0].x) * f2[k]) /
                (2.0f * area);
    }
}

// Pulls a texture-space tensor back into the face frame (J^T M J); M unchanged for a face whose
// texture area is near zero, FLT_MAX entries for a face with no planar area.
void PullBackIMT(const float m[3], const Float3 p[3], const Float2 uv[3], float out[3]);

HRESULT ComputeFaceIMTFromVertexSignal(const Float3* p, const float* cornerSignals, std::size_t d,
                                       float* out);
HRESULT ComputeFaceIMTFromSignal(const Float3* p, const Float2* uv, std::size_t levelLimit,
                                 float maxEdge, std::size_t face, std::size_t d,
                                 const AtlasSignalFunction& signal, void* user, float* out);

// The texture a sampler reads; the sampler's user pointer.
struct TextureDescription {
    const float* data = nullptr;
    std::size_t height = 0;
    std::size_t width = 0;
    std::size_t components = 0;
};
// Bilinear lookup of dimension components at texture coordinate uv in the texture the user
// pointer describes; wrap bit 0 wraps u, bit 1 wraps v, a clear bit clamps.
HRESULT SampleTextureBilinear(const float* uv, std::size_t dimension, void* user, float* out,
                              std::uint32_t wrap);
HRESULT ComputeFaceIMTFromTexture(const Float3* p, const Float2* uv, std::size_t face,
                                  std::size_t d, const AtlasSignalFunction& sampler,
                                  TextureDescription* texture, float* out);

} // namespace Charting
