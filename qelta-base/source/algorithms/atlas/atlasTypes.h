// Small types and constants shared by the UV atlas generator's public operations and its chart
// engine: the atlas vertex record, index formats, option bits, the progress callback and the
// limits that every layer checks against. The public names live at global scope like the entry
// points (atlas.h); the helpers are in Charting. Nothing here allocates or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/hresult.h"

// Index formats of the atlas operations: INDEX_FORMAT_32 reads three 32-bit indices per face (12
// bytes), INDEX_FORMAT_16 three 16-bit indices (6 bytes). Any other value is rejected.
constexpr int INDEX_FORMAT_32 = 42;
constexpr int INDEX_FORMAT_16 = 57;

// Option bits of the partition: how geodesic distances on charts are computed.
constexpr std::uint32_t ATLAS_GEODESIC_FAST = 1;
constexpr std::uint32_t ATLAS_GEODESIC_QUALITY = 2;

// The 20-byte vertex of the atlas results: position and texture coordinate.
struct AtlasVertex {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float u = 0.0f, v = 0.0f;
};
static_assert(sizeof(AtlasVertex) == 20, "AtlasVertex is a 20-byte record");

// Progress callback: takes the fraction done of the whole job (0 to 1) and returns an HRESULT;
// a negative result stops the work and becomes the operation's result. Empty = no reports.
using AtlasProgressCallback = std::function<HRESULT(float)>;

// Signal function of the IMT computations: (texture coordinate (2 floats), face index, signal
// dimension, user pointer, out signal values) -> HRESULT; a negative result stops the work.
using AtlasSignalFunction = std::function<HRESULT(const float* uv, std::size_t face,
                                                  std::size_t dimension, void* user, float* out)>;

namespace Charting {

using ProgressCallback = AtlasProgressCallback;

// Marks a missing neighbour in every adjacency array and an unset index anywhere.
constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// Vertex counts must stay below these (0xFFFF is never a valid 16-bit index): one value used by
// the entry points, the engine's export and the repacker alike.
constexpr std::uint64_t kVertexLimit32 = 0xFFFFFFFFull;
constexpr std::uint64_t kVertexLimit16 = 0xFFFFull;

// 3 x face count must stay below this.
constexpr std::uint64_t kCornerLimit = 0xFFFFFFFFull;

// Stage word: bits 16-23 stage total, bits 8-15 stages finished before this call, bits 0-7
// stages this call covers.
constexpr std::uint32_t StageTotal(std::uint32_t word) { return (word >> 16) & 0xFF; }
constexpr std::uint32_t StagesDone(std::uint32_t word) { return (word >> 8) & 0xFF; }

// Bytes per face of an index format; 0 for an unknown format.
constexpr std::size_t IndexBytesPerFace(int format)
{
    return format == INDEX_FORMAT_32 ? 12 : format == INDEX_FORMAT_16 ? 6 : 0;
}

// Vertex-count limit of an index format (exclusive); 0 for an unknown format.
constexpr std::uint64_t VertexLimit(int format)
{
    return format == INDEX_FORMAT_32 ? kVertexLimit32
           : format == INDEX_FORMAT_16 ? kVertexLimit16
                                            : 0;
}

// Reads corner c (0 .. 3 x face count - 1) of an index array of the given format.
inline std::uint32_t ReadIndex(const void* indices, int format, std::size_t c)
{
    if (format == INDEX_FORMAT_16)
        return static_cast<const std::uint16_t*>(indices)[c];
    return static_cast<const std::uint32_t*>(indices)[c];
}

} // namespace Charting
