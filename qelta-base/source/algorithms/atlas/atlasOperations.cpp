// Further atlas operations: the integrated metric tensor of every face from a vertex signal, a
// signal function or a texture, the bilinear texture samplers, the application of a vertex
// remap to any vertex array, and the whole job on one engine with the engine's own packer.
#include <cmath>
#include <cstring>
#include <memory>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/chartingEngine.h"
#include "algorithms/atlas/integratedMetricTensor.h"

namespace Charting {
namespace {

// The index-format and face-count rules shared with the partition stage.
HRESULT CheckIndexFormat(std::size_t vertexCount, int format, std::size_t faceCount)
{
    // Callers reject a vertexCount and faceCount of 0 themselves; this adds only the upper bounds,
    // with the face product formed in 64 bits to keep it from wrapping.
    const std::uint64_t limit = VertexLimit(format);
    if (limit == 0 || vertexCount >= limit)
        return E_INVALIDARG;
    if (3 * static_cast<std::uint64_t>(faceCount) >= kCornerLimit)
        return HRESULT_ARITHMETIC_OVERFLOW;
    return S_OK;
}

// Runs compute(face, corner indices) for every face with progress before faces 0, 64, 128, ...
template <class Compute>
HRESULT ForEachFace(const void* indices, int format, std::size_t faceCount,
                    std::size_t vertexCount, const AtlasProgressCallback& callback,
                    Compute compute)
{
    for (std::size_t f = 0; f < faceCount; ++f) {
        // With 200 faces the callback gets 0, 0.32, 0.64 and 0.96 here and 1 after the loop. Any
        // failure code from it ends the run as E_ABORT; its own code isn't passed on.
        if (callback && f % 64 == 0 &&
            FAILED(callback(static_cast<float>(f) / static_cast<float>(faceCount))))
            return E_ABORT;
        std::uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            // Indices are checked here, before compute sees them, so the compute functions can
            // index the vertex arrays directly.
            c[k] = ReadIndex(indices, format, 3 * f + k);
            if (c[k] >= vertexCount)
                return E_FAIL;
        }
        // The first failing face ends the loop. Results of earlier faces stay in the caller's
        // output, so after an error that array is only partly filled.
        const HRESULT hr = compute(f, c);
        if (FAILED(hr))
            return hr;
    }
    // The last report can still cancel: the call then returns E_ABORT although every face has been
    // computed.
    if (callback && FAILED(callback(1.0f)))
        return E_ABORT;
    return S_OK;
}

// Collects the three corner positions of a face from a packed array of three floats per vertex. It
// does no range check and relies on ForEachFace for that.
void Corners(const float* positions, const std::uint32_t c[3], Float3 p[3])
{
    for (int k = 0; k < 3; ++k)
        p[k] = Float3{positions[3 * c[k]], positions[3 * c[k] + 1], positions[3 * c[k] + 2]};
}

// The same for texture coordinates, with two floats per vertex.
void TexCoords(const float* uv, const std::uint32_t c[3], Float2 t[3])
{
    for (int k = 0; k < 3; ++k)
        t[k] = Float2{uv[2 * c[k]], uv[2 * c[k] + 1]};
}

// One axis of the bilinear lookup: the two texel indices and the fraction between them.
void TexelPair(float t, std::size_t size, bool wrap, std::size_t* i0, std::size_t* i1, float* f)
{
    if (wrap) {
        // fmod keeps the sign of its argument, so -0.25 stays -0.25 and the addition makes it
        // 0.75.
        t = std::fmod(t, 1.0f);
        if (t < 0.0f)
            t += 1.0f;
        // Written as a negated test so that NaN is caught as well; an infinite coordinate also
        // ends here, since fmod turns it into NaN.
        if (!(t >= 0.0f))
            t = 0.0f;
    } else {
        t = t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f; // NaN counts as 0
    }
    // Texel i sits at t = i / size, with no half-texel shift. For size 4, t = 0.625 gives x = 2.5,
    // so texels 2 and 3 with fraction 0.5.
    const float x = t * static_cast<float>(size);
    // The cast truncates, which equals rounding down because t is never negative at this point.
    const long long i = static_cast<long long>(x);
    *f = x - static_cast<float>(i);
    const long long n = static_cast<long long>(size);
    // Brings an index back into 0..n-1. For size 4 and t = 0.875 the pair is 3 and 4: wrapping
    // turns the 4 into 0, clamping into 3. Clamped t = 1 gives 4 and 5, and both become 3. n must
    // not be 0; AtlasIMTFromTexture refuses empty textures.
    auto place = [&](long long k) {
        if (wrap)
            return static_cast<std::size_t>(((k % n) + n) % n);
        return static_cast<std::size_t>(k < 0 ? 0 : (k > n - 1 ? n - 1 : k));
    };
    *i0 = place(i);
    *i1 = place(i + 1);
}

} // namespace
} // namespace Charting

// Reads one bilinear sample from the TextureDescription that user must point to. Bit 0 of wrap
// repeats the texture along u and bit 1 along v; an axis whose bit is clear is clamped to its
// edge.
HRESULT Charting::SampleTextureBilinear(const float* uv, std::size_t dimension, void* user, float* out,
                              std::uint32_t wrap)
{
    const TextureDescription& t = *static_cast<const TextureDescription*>(user);
    std::size_t c0, c1, r0, r1;
    float fu, fv;
    TexelPair(uv[0], t.width, (wrap & 1u) != 0, &c0, &c1, &fu);
    TexelPair(uv[1], t.height, (wrap & 2u) != 0, &r0, &r1, &fv);
    // Rows follow each other without padding, and each texel holds t.components floats in a row. k
    // must stay below that number, so dimension may not exceed it.
    auto texel = [&](std::size_t col, std::size_t row, std::size_t k) {
        return t.data[(row * t.width + col) * t.components + k];
    };
    // Blends along u within each row, then along v between the rows. With fu = 0.25 and fv = 0.5
    // the weights are 0.375 for each c0 texel and 0.125 for each c1 texel, 1 in total.
    for (std::size_t k = 0; k < dimension; ++k)
        out[k] = (texel(c0, r1, k) * (1 - fu) + texel(c1, r1, k) * fu) * fv +
                 (texel(c0, r0, k) * (1 - fu) + texel(c1, r0, k) * fu) * (1 - fv);
    return S_OK;
}

// Computes three floats per face from a signal stored at the vertices, so imtOut must have room
// for 3 * faceCount floats.
HRESULT AtlasIMTFromVertexSignal(const float* positions, std::size_t vertexCount,
                                 const void* indices, int indexFormat, std::size_t faceCount,
                                 const float* signal, std::size_t signalDimension,
                                 std::size_t signalStride, const AtlasProgressCallback& callback,
                                 float* imtOut)
{
    using namespace Charting;
    if (!positions || vertexCount == 0 || !indices || faceCount == 0 || !signal || !imtOut)
        return E_INVALIDARG;
    // signalStride is in bytes. It must be a whole number of floats and cover one signal: for
    // dimension 3, 12 and 16 pass, 14 and 8 don't.
    if (signalStride == 0 || signalStride % 4 != 0 || signalStride < 4 * signalDimension)
        return E_INVALIDARG;
    HRESULT hr = CheckIndexFormat(vertexCount, indexFormat, faceCount);
    if (FAILED(hr))
        return hr;
    return GuardAllocation([&]() -> HRESULT {
        // One buffer for the signals of the three corners, allocated once and overwritten for each
        // face.
        std::vector<float> corners(3 * signalDimension);
        return ForEachFace(indices, indexFormat, faceCount, vertexCount, callback,
                           [&](std::size_t f, const std::uint32_t c[3]) {
                               Float3 p[3];
                               Corners(positions, c, p);
                               // Packs the corner signals back to back, corner k at k *
                               // signalDimension, which drops any padding the stride leaves
                               // between vertices.
                               for (int k = 0; k < 3; ++k)
                                   std::memcpy(&corners[k * signalDimension],
                                               reinterpret_cast<const std::uint8_t*>(signal) +
                                                   c[k] * signalStride,
                                               signalDimension * sizeof(float));
                               return ComputeFaceIMTFromVertexSignal(
                                   p, corners.data(), signalDimension, imtOut + 3 * f);
                           });
    });
}

// Takes the signal from a caller's function over texture space instead of from the vertices. user
// is handed on unchanged along with the function.
HRESULT AtlasIMTFromSignalCallback(const float* positions, const float* texcoords,
                                   std::size_t vertexCount, const void* indices, int indexFormat,
                                   std::size_t faceCount, std::size_t signalDimension,
                                   float maxUvDistance, const AtlasSignalFunction& signal,
                                   void* user, const AtlasProgressCallback& callback,
                                   float* imtOut)
{
    using namespace Charting;
    if (!positions || !texcoords || vertexCount == 0 || !indices || faceCount == 0 || !imtOut ||
        !signal || signalDimension > 0xFFFFFFFFull)
        return E_INVALIDARG;
    HRESULT hr = CheckIndexFormat(vertexCount, indexFormat, faceCount);
    if (FAILED(hr))
        return hr;
    // Each face gets its positions and texture coordinates through the same corner indices, so
    // both arrays must be numbered alike and hold vertexCount entries.
    return ForEachFace(indices, indexFormat, faceCount, vertexCount, callback,
                       [&](std::size_t f, const std::uint32_t c[3]) {
                           Float3 p[3];
                           Float2 t[3];
                           Corners(positions, c, p);
                           TexCoords(texcoords, c, t);
                           return ComputeFaceIMTFromSignal(p, t, 8, maxUvDistance, f,
                                                           signalDimension, signal, user,
                                                           imtOut + 3 * f);
                       });
}

HRESULT AtlasIMTFromTexture(const float* positions, const float* texcoords,
                            std::size_t vertexCount, const void* indices, int indexFormat,
                            std::size_t faceCount, const float* texture, std::size_t width,
                            std::size_t height, std::size_t signalDimension,
                            std::size_t componentsPerTexel, std::uint32_t wrapOptions,
                            const AtlasProgressCallback& callback, float* imtOut)
{
    using namespace Charting;
    // A texel may carry more components than the signal uses: with 4 components and dimension 3
    // the fourth is skipped. The reverse is refused, as the sampler would read into the next
    // texel.
    if (!positions || !texcoords || vertexCount == 0 || !indices || faceCount == 0 || !texture ||
        width == 0 || height == 0 || !imtOut || width > 0xFFFFFFFFull || height > 0xFFFFFFFFull ||
        signalDimension > 0xFFFFFFFFull || componentsPerTexel > 0xFFFFFFFFull ||
        componentsPerTexel < signalDimension)
        return E_INVALIDARG;
    HRESULT hr = CheckIndexFormat(vertexCount, indexFormat, faceCount);
    if (FAILED(hr))
        return hr;
    // The description lives on this stack frame and is passed by address as the sampler's user
    // pointer. That works because ForEachFace finishes all its calls before this function returns.
    TextureDescription description;
    description.data = texture;
    description.width = width;
    description.height = height;
    description.components = componentsPerTexel;
    // Adapts SampleTextureBilinear to the signal function's form: the wrap flags are captured by
    // value, and the second argument isn't needed for a texture lookup.
    const AtlasSignalFunction sampler = [wrapOptions](const float* uv, std::size_t, std::size_t d,
                                                      void* user, float* out) {
        return SampleTextureBilinear(uv, d, user, out, wrapOptions);
    };
    return ForEachFace(indices, indexFormat, faceCount, vertexCount, callback,
                       [&](std::size_t f, const std::uint32_t c[3]) {
                           Float3 p[3];
                           Float2 t[3];
                           Corners(positions, c, p);
                           TexCoords(texcoords, c, t);
                           return ComputeFaceIMTFromTexture(p, t, f, signalDimension, sampler,
                                                            &description, imtOut + 3 * f);
                       });
}

HRESULT AtlasIMTFromFloat4Texture(const float* positions, const float* texcoords,
                                  std::size_t vertexCount, const void* indices, int indexFormat,
                                  std::size_t faceCount, const float* texture, std::size_t width,
                                  std::size_t height, std::uint32_t wrapOptions,
                                  const AtlasProgressCallback& callback, float* imtOut)
{
    // All four components of each texel are used as the signal.
    return AtlasIMTFromTexture(positions, texcoords, vertexCount, indices, indexFormat, faceCount,
                               texture, width, height, 4, 4, wrapOptions, callback, imtOut);
}

// Builds destination element i from source element remap[i]. With three source elements and remap
// 0, 1, 2, 1, the result has four elements and the last repeats element 1.
HRESULT AtlasApplyVertexRemap(const void* source, std::size_t elementSize,
                              std::size_t sourceCount, std::size_t newCount,
                              const std::uint32_t* remap, void* destination)
{
    using namespace Charting;
    if (!source || !remap || !destination || elementSize == 0 || sourceCount == 0 ||
        newCount == 0)
        return E_INVALIDARG;
    // The destination may not be shorter than the source, which fits the remaps made by the
    // partition stage: the input vertices first, then the copies.
    if (newCount >= 0xFFFFFFFFull || newCount < sourceCount || elementSize > 2048)
        return E_INVALIDARG;
    // An element could be overwritten before a later entry reads it, and memcpy needs separate
    // ranges. Only equal pointers are detected here, so the caller must keep the two arrays from
    // overlapping.
    if (source == destination)
        return HRESULT_NOT_SUPPORTED;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(source);
    std::uint8_t* dst = static_cast<std::uint8_t*>(destination);
    for (std::size_t i = 0; i < newCount; ++i) {
        // Has to be tested before the range check, which would otherwise report the marker as a
        // bad index. Marked elements are filled with zero bytes. A bad index stops the loop with
        // the earlier elements already written.
        if (remap[i] == kNoIndex)
            std::memset(dst + i * elementSize, 0, elementSize);
        else if (remap[i] >= sourceCount)
            return E_FAIL;
        else
            std::memcpy(dst + i * elementSize, src + remap[i] * elementSize, elementSize);
    }
    return S_OK;
}

// Creates, partitions and packs the charts on a single engine. Unlike the partition entry point,
// it refuses a chartLimit above faceCount instead of lowering it, and the negated range tests also
// turn away NaN for stretchLimit, gutter and frequency.
HRESULT RunFullAtlas(const void* positions, std::size_t vertexCount, std::size_t stride,
                     int indexFormat, const void* indices, std::size_t faceCount,
                     const float* imt, std::size_t chartLimit, float stretchLimit,
                     std::size_t width, std::size_t height, float gutter,
                     const std::uint32_t* adjacency, std::vector<AtlasVertex>* vertexBuffer,
                     std::vector<std::uint8_t>* indexBuffer,
                     std::vector<std::uint32_t>* vertexRemap, std::size_t* chartCountOut,
                     float* stretchOut, const AtlasProgressCallback& callback, float frequency,
                     std::uint32_t options)
{
    using namespace Charting;
    // CheckFullAtlasArguments
    if ((options & 3u) == 3u || !positions || stride < 12 ||
        (indexFormat != INDEX_FORMAT_32 && indexFormat != INDEX_FORMAT_16) ||
        !indices || chartLimit > faceCount || !(stretchLimit >= 0.0f && stretchLimit <= 1.0f) ||
        width == 0 || height == 0 || !(gutter >= 0.0f) || !vertexBuffer || !indexBuffer ||
        !(frequency >= 0.0f && frequency <= 1.0f))
        return E_INVALIDARG;
    std::unique_ptr<CChartingEngine> engine(CChartingEngine::CreateEngine());
    if (!engine)
        return E_OUTOFMEMORY;
    std::size_t count = 0;
    float stretch = 0.0f;
    HRESULT hr = S_OK;
    if (callback)
        hr = engine->SetProgressCallback(callback, frequency);
    // the job is one stage, so progress runs from 0 to 1
    if (SUCCEEDED(hr))
        hr = engine->SetProgressStage(1, 0);
    // No false edges are passed on; this entry point has no parameter for them.
    if (SUCCEEDED(hr))
        hr = engine->CreateCharts(positions, vertexCount, stride, indexFormat, indices, faceCount,
                                  imt, adjacency, nullptr, options);
    engine->ReleaseInitialChartsWhenSplit();
    if (SUCCEEDED(hr))
        hr = engine->PartitionCharts(chartLimit, stretchLimit, &count, &stretch, nullptr);
    if (SUCCEEDED(hr) && !vertexRemap) {
        // Without a remap the texture coordinates go into a copy of the caller's mesh, never
        // into the positions the engine read.
        hr = GuardAllocation([&]() -> HRESULT {
            // The output has exactly the caller's vertices in the caller's order, with u and v at
            // 0 until the packer runs.
            vertexBuffer->assign(vertexCount, AtlasVertex{});
            for (std::size_t i = 0; i < vertexCount; ++i) {
                // The stride is in bytes and may be larger than 12; only the first three floats of
                // each vertex are copied.
                const float* p = reinterpret_cast<const float*>(
                    static_cast<const std::uint8_t*>(positions) + i * stride);
                (*vertexBuffer)[i] = AtlasVertex{p[0], p[1], p[2], 0.0f, 0.0f};
            }
            const std::size_t bytes = faceCount * IndexBytesPerFace(indexFormat);
            indexBuffer->assign(static_cast<const std::uint8_t*>(indices),
                                static_cast<const std::uint8_t*>(indices) + bytes);
            return S_OK;
        });
    }
    // Runs after the copy above because it is given the same two buffers. With a vertexRemap they
    // arrive as the caller left them.
    if (SUCCEEDED(hr))
        hr = engine->PackCharts(width, height, gutter, indices, vertexBuffer, indexBuffer,
                                vertexRemap);
    // Reached on success and on failure alike, since every step above is guarded by hr and none
    // returns early.
    engine->ReleaseAll();
    // The count and stretch are reported on failure too, and are 0 if partitioning never ran.
    if (chartCountOut)
        *chartCountOut = count;
    if (stretchOut)
        *stretchOut = stretch;
    return hr;
}
