// The chart engine's record of the caller's mesh: the caller's arrays, positions normalised to a
// box whose largest extent is 500 (every distance and area of the atlas work is measured on
// them), per-face unit normals and areas, a copy of the face adjacency and, in signal mode (an
// integrated metric tensor per face is given), each face's own 2-D frame. Every chart of an
// engine keeps a pointer to the engine's record.
// Load refuses index values at or above the vertex count and non-finite positions with
// E_INVALIDARG before it reads any position; allocation failure gives E_OUTOFMEMORY.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"

namespace Charting {

class CChartMesh;
struct AtlasStatistics;

struct Float2 {
    float x = 0.0f, y = 0.0f;
};
struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

class CInputMesh {
public:
    HRESULT Load(const void* positions, std::uint64_t vertexCount, std::uint64_t stride,
                 std::uint64_t faceCount, int indexFormat, const void* indices, const float* imt,
                 const std::uint32_t* adjacency, const std::uint32_t* falseEdges);
    void Release();

    // Fills an empty chart with the whole mesh (chartMesh.cpp). With the publish flag the chart's
    // diagonal is set and, when the caller gave no adjacency, the chart's own face adjacency is
    // written into adjacencyCopy. 0x8007000D when the topology is rejected.
    HRESULT BuildRootChart(const void* indices, int format, CChartMesh& chart, bool publish);

    // The caller's position of vertex i, read through the stride.
    const float* Position(std::uint64_t i) const
    {
        return reinterpret_cast<const float*>(static_cast<const unsigned char*>(positions) +
                                              i * stride);
    }
    bool IsSignalMode() const { return imt != nullptr; }
    const float* FaceIMT(std::uint32_t f) const { return imt + 3 * static_cast<std::size_t>(f); }

    // The caller's arrays (not owned).
    const void* positions = nullptr;
    std::uint64_t vertexCount = 0;
    std::uint64_t stride = 0;
    std::uint64_t faceCount = 0;
    int indexFormat = INDEX_FORMAT_16;
    const float* imt = nullptr;
    const std::uint32_t* adjacency = nullptr;

    // Owned, computed by Load.
    std::vector<Float3> normalizedPositions;
    std::vector<Float3> faceNormals;      // unit length, zero vector for a degenerate face
    std::vector<Float2> faceCorners;      // signal mode: 3 per face, in the face's own frame
    std::vector<Float3> faceAxes;         // signal mode: 2 per face, the frame's unit axes
    std::vector<float> faceAreas;
    std::vector<std::uint32_t> adjacencyCopy; // 3 per face; the root chart fills it when absent

    float totalArea = 0.0f;
    float diagonal = 0.0f;          // of the normalised bounding box
    float stretchCriterion = 0.0f;  // written by the engine's partition
    float flippedAreaTolerance = 0.0f;
    bool hasAdjacency = false;
    const std::uint32_t* falseEdges = nullptr;
    std::uint32_t options = 0;      // the engine's option word (geodesic method bits)
    AtlasStatistics* statistics = nullptr; // the run's, when the caller keeps one (not owned)
};

} // namespace Charting
