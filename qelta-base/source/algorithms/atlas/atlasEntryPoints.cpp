// The public atlas operations: argument checks, the partition stage (chart engine), the pack
// stage (repacker) and AtlasCreate, which runs both.
#include <cstring>

#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/atlasRepacker.h"

using namespace Charting;

HRESULT AtlasPackChartsStaged(std::vector<AtlasVertex>* vertexBuffer,
                              const std::vector<std::uint8_t>* indexBuffer, int indexFormat,
                              std::size_t width, std::size_t height, float gutter,
                              const std::vector<std::uint32_t>* partitionAdjacency,
                              const AtlasProgressCallback& callback, float callbackFrequency,
                              std::uint32_t stageWord)
{
    if (width == 0 || height == 0 || width > 0xFFFFFFFFull || height > 0xFFFFFFFFull)
        return E_INVALIDARG;
    if (!vertexBuffer || !indexBuffer || vertexBuffer->empty() || indexBuffer->empty())
        return E_INVALIDARG;
    const std::size_t bytesPerFace = IndexBytesPerFace(indexFormat);
    if (bytesPerFace == 0 || vertexBuffer->size() >= VertexLimit(indexFormat))
        return E_INVALIDARG;
    if (indexBuffer->size() % bytesPerFace != 0)
        return E_INVALIDARG;
    const std::size_t faceCount = indexBuffer->size() / bytesPerFace;
    if (3 * static_cast<std::uint64_t>(faceCount) >= kCornerLimit)
        return HRESULT_ARITHMETIC_OVERFLOW;
    if (!partitionAdjacency || partitionAdjacency->size() != 3 * faceCount)
        return E_INVALIDARG;
    try {
        std::vector<std::uint8_t> indices(*indexBuffer);
        std::vector<AtlasVertex> vertices(*vertexBuffer);
        const HRESULT hr =
            RepackCharts(vertices.data(), vertices.size(), indices.data(), indices.size(),
                         faceCount, partitionAdjacency->data(), width, height, gutter, stageWord,
                         callback, callbackFrequency, 5);
        if (FAILED(hr))
            return hr;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            (*vertexBuffer)[i].u = vertices[i].u;
            (*vertexBuffer)[i].v = vertices[i].v;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AtlasPackCharts(std::vector<AtlasVertex>* vertexBuffer,
                        const std::vector<std::uint8_t>* indexBuffer, int indexFormat,
                        std::size_t width, std::size_t height, float gutter,
                        const std::vector<std::uint32_t>* partitionAdjacency,
                        const AtlasProgressCallback& callback, float callbackFrequency)
{
    return AtlasPackChartsStaged(vertexBuffer, indexBuffer, indexFormat, width, height, gutter,
                                 partitionAdjacency, callback, callbackFrequency, 0x10001);
}
