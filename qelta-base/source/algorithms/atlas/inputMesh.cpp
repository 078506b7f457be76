/*
 * Takes in a caller's indexed triangle mesh and derives the normalised geometry that later steps
 * measure on. Load records the caller's arrays without copying them, checks indices and
 * coordinates, then builds positions, normals, areas and, when asked for, face frames and an
 * adjacency copy in owned vectors. The order matters: the raw bounds must be known before
 * positions are scaled, and face data is computed from the scaled positions. Release returns the
 * record to its default state.
 */
#include "algorithms/atlas/inputMesh.h"

#include <algorithm>
#include <cmath>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/integratedMetricTensor.h"

namespace Charting {

HRESULT CInputMesh::Load(const void* pos, std::uint64_t vCount, std::uint64_t str,
                         std::uint64_t fCount, int format, const void* indices, const float* tensor,
                         const std::uint32_t* adj, const std::uint32_t* falseEdgeArray)
{
    // Recorded before validation because Position reads through these members. The arrays stay
    // borrowed, so they must outlive the record's use of them.
    positions = pos;
    vertexCount = vCount;
    stride = str;
    faceCount = fCount;
    indexFormat = format;
    imt = tensor;
    adjacency = adj;
    falseEdges = falseEdgeArray;
    if (!pos || !indices || str < 12)
        return E_INVALIDARG;
    // Every index is checked before any position is read through it, and positions must be
    // finite: the normalisation and every area below would otherwise read garbage or poison
    // the whole atlas with NaN.
    for (std::uint64_t c = 0; c < 3 * fCount; ++c)
        if (ReadIndex(indices, format, c) >= vCount)
            return E_INVALIDARG;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::uint64_t i = 0; i < vCount; ++i) {
        const float* p = Position(i);
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(p[k]))
                return E_INVALIDARG;
            if (i == 0 || p[k] < lo[k])
                lo[k] = p[k];
            if (i == 0 || p[k] > hi[k])
                hi[k] = p[k];
        }
    }
    try {
        const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        // A box of 2 by 1 by 0.5 gives scale 250 and sides 500, 250 and 125. When the positions
        // coincide or there are none, scale 1 avoids a division by zero.
        const float scale = extent > 0.0f ? 500.0f / extent : 1.0f;
        const Float3 centre{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        normalizedPositions.resize(vCount);
        for (std::uint64_t i = 0; i < vCount; ++i) {
            const float* p = Position(i);
            normalizedPositions[i] = (Float3{p[0], p[1], p[2]} - centre) * scale;
        }
        const Float3 box{(hi[0] - lo[0]) * scale, (hi[1] - lo[1]) * scale, (hi[2] - lo[2]) * scale};
        diagonal = Length(box);

        faceNormals.resize(fCount);
        faceAreas.resize(fCount);
        if (tensor) {
            faceCorners.resize(3 * fCount);
            faceAxes.resize(2 * fCount);
        }
        totalArea = 0.0f;
        for (std::uint64_t f = 0; f < fCount; ++f) {
            const Float3 p[3] = {normalizedPositions[ReadIndex(indices, format, 3 * f)],
                                 normalizedPositions[ReadIndex(indices, format, 3 * f + 1)],
                                 normalizedPositions[ReadIndex(indices, format, 3 * f + 2)]};
            const Float3 n = Cross(p[1] - p[0], p[2] - p[0]);
            const float len = Length(n);
            faceAreas[f] = len * 0.5f;
            totalArea += faceAreas[f];
            // A face without area keeps the zero vector, since dividing by its length would give
            // NaN.
            faceNormals[f] = len > 0.0f ? n * (1.0f / len) : n;
            if (tensor)
                FaceLocalFrame(p, &faceCorners[3 * f], &faceAxes[2 * f]);
        }
        if (adj) {
            adjacencyCopy.assign(adj, adj + 3 * fCount);
            hasAdjacency = true;
        }
    } catch (...) {
        Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Assigns a default-constructed record, which also resets the caller's pointers, the options and
// the statistics pointer.
void CInputMesh::Release()
{
    *this = CInputMesh();
}

} // namespace Charting
