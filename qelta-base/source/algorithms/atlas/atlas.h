// The public operations of the UV atlas generator. AtlasCreate takes an indexed triangle mesh and
// returns a copy of it whose vertices carry texture coordinates, laid out in charts inside a
// width x height texture with a gutter between charts: the partition stage cuts the mesh into
// charts and flattens each (the chart engine), the pack stage places the charts (the repacker).
// Every operation returns an HRESULT (negative = failure: E_INVALIDARG for bad arguments,
// E_OUTOFMEMORY, 0x80070216 when 3 x face count does not fit below 0xFFFFFFFF, 0x8007000D for
// invalid data, E_FAIL, or the progress callback's negative result) and never throws.
// Index formats are INDEX_FORMAT_32 and INDEX_FORMAT_16, three indices per face;
// adjacency arrays hold three uint32 per face (entry 3f + k: the face across edge k, corner k
// to k + 1; 0xFFFFFFFF = none). Index values must be below the vertex count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"

namespace Charting {
struct AtlasStatistics;
}

// ---- Face adjacency (adjacency.cpp) ----
// Point representatives (vertices at equal positions, or within epsilon, share one) and the face
// adjacency built from them. Either output may be null, not both.
HRESULT GenerateAdjacencyAndPointReps(const std::uint32_t* indices, std::size_t faceCount,
                                      const float* positions, std::size_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency);
HRESULT GenerateAdjacencyAndPointReps(const std::uint16_t* indices, std::size_t faceCount,
                                      const float* positions, std::size_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency);
HRESULT GenerateAdjacencyFromPointReps(const std::uint32_t* indices, std::size_t faceCount,
                                       const float* positions, std::size_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency);
HRESULT GenerateAdjacencyFromPointReps(const std::uint16_t* indices, std::size_t faceCount,
                                       const float* positions, std::size_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency);

// ---- Atlas entry points (atlasEntryPoints.cpp) ----
// positions: float3 per vertex; chartLimit 0 = none; stretchLimit in [0, 1]; gutter in texels
// (at least 1); falseEdges and imt may be null; options: ATLAS_GEODESIC_FAST or
// ATLAS_GEODESIC_QUALITY (not both). Outputs: vertexBuffer and indexBuffer are replaced (the
// index buffer in the input format, faces in input order); facePartitioning, vertexRemap (the
// input vertex of each output vertex), stretchOut and chartCountOut may be null.
// The progress callback is called one call at a time; while the charts are partitioned in
// parallel, it is called from the threads that partition them. statistics, when given, receives
// where the run spent its time (the benchmarks'; the program gives none).
HRESULT AtlasCreate(const float* positions, std::size_t vertexCount, const void* indices,
                    int indexFormat, std::size_t faceCount, std::size_t chartLimit,
                    float stretchLimit, std::size_t width, std::size_t height, float gutter,
                    const std::uint32_t* adjacency, const std::uint32_t* falseEdges,
                    const float* imt, const AtlasProgressCallback& callback,
                    float callbackFrequency, std::uint32_t options,
                    std::vector<AtlasVertex>* vertexBuffer, std::vector<std::uint8_t>* indexBuffer,
                    std::vector<std::uint32_t>* facePartitioning,
                    std::vector<std::uint32_t>* vertexRemap, float* stretchOut,
                    std::size_t* chartCountOut, Charting::AtlasStatistics* statistics = nullptr);

// The partition stage alone; partitionAdjacency (3 per face: the neighbour inside the same
// chart, 0xFFFFFFFF across chart boundaries) must be given.
HRESULT AtlasPartitionCharts(const float* positions, std::size_t vertexCount, const void* indices,
                             int indexFormat, std::size_t faceCount, std::size_t chartLimit,
                             float stretchLimit, const std::uint32_t* adjacency,
                             const std::uint32_t* falseEdges, const float* imt,
                             const AtlasProgressCallback& callback, float callbackFrequency,
                             std::uint32_t options, std::vector<AtlasVertex>* vertexBuffer,
                             std::vector<std::uint8_t>* indexBuffer,
                             std::vector<std::uint32_t>* facePartitioning,
                             std::vector<std::uint32_t>* vertexRemap,
                             std::vector<std::uint32_t>* partitionAdjacency, float* stretchOut,
                             std::size_t* chartCountOut);

// The pack stage alone: places the charts of a partitioned mesh (each chart flattened in its own
// frame, charts separated in partitionAdjacency) into width x height texels with the gutter.
// Only the texture coordinates of vertexBuffer change.
HRESULT AtlasPackCharts(std::vector<AtlasVertex>* vertexBuffer,
                        const std::vector<std::uint8_t>* indexBuffer, int indexFormat,
                        std::size_t width, std::size_t height, float gutter,
                        const std::vector<std::uint32_t>* partitionAdjacency,
                        const AtlasProgressCallback& callback, float callbackFrequency);

// Internal forms with the stage word used for progress (bits 16-23 stage total, 8-15 stages
// finished before this call, 0-7 stages this call covers).
HRESULT AtlasPartitionChartsStaged(const float* positions, std::size_t vertexCount,
                                   const void* indices, int indexFormat, std::size_t faceCount,
                                   std::size_t chartLimit, float stretchLimit,
                                   const std::uint32_t* adjacency, const std::uint32_t* falseEdges,
                                   const float* imt, const AtlasProgressCallback& callback,
                                   float callbackFrequency, std::uint32_t options,
                                   std::vector<AtlasVertex>* vertexBuffer,
                                   std::vector<std::uint8_t>* indexBuffer,
                                   std::vector<std::uint32_t>* facePartitioning,
                                   std::vector<std::uint32_t>* vertexRemap,
                                   std::vector<std::uint32_t>* partitionAdjacency,
                                   float* stretchOut, std::size_t* chartCountOut,
                                   std::uint32_t stageWord,
                                   Charting::AtlasStatistics* statistics = nullptr);
HRESULT AtlasPackChartsStaged(std::vector<AtlasVertex>* vertexBuffer,
                              const std::vector<std::uint8_t>* indexBuffer, int indexFormat,
                              std::size_t width, std::size_t height, float gutter,
                              const std::vector<std::uint32_t>* partitionAdjacency,
                              const AtlasProgressCallback& callback, float callbackFrequency,
                              std::uint32_t stageWord,
                              Charting::AtlasStatistics* statistics = nullptr);

// ---- Further atlas operations (atlasOperations.cpp) ----
HRESULT AtlasIMTFromVertexSignal(const float* positions, std::size_t vertexCount,
                                 const void* indices, int indexFormat, std::size_t faceCount,
                                 const float* signal, std::size_t signalDimension,
                                 std::size_t signalStride, const AtlasProgressCallback& callback,
                                 float* imtOut);
HRESULT AtlasIMTFromSignalCallback(const float* positions, const float* texcoords,
                                   std::size_t vertexCount, const void* indices, int indexFormat,
                                   std::size_t faceCount, std::size_t signalDimension,
                                   float maxUvDistance, const AtlasSignalFunction& signal,
                                   void* user, const AtlasProgressCallback& callback,
                                   float* imtOut);
HRESULT AtlasIMTFromTexture(const float* positions, const float* texcoords,
                            std::size_t vertexCount, const void* indices, int indexFormat,
                            std::size_t faceCount, const float* texture, std::size_t width,
                            std::size_t height, std::size_t signalDimension,
                            std::size_t componentsPerTexel, std::uint32_t wrapOptions,
                            const AtlasProgressCallback& callback, float* imtOut);
HRESULT AtlasIMTFromFloat4Texture(const float* positions, const float* texcoords,
                                  std::size_t vertexCount, const void* indices, int indexFormat,
                                  std::size_t faceCount, const float* texture, std::size_t width,
                                  std::size_t height, std::uint32_t wrapOptions,
                                  const AtlasProgressCallback& callback, float* imtOut);
HRESULT AtlasApplyVertexRemap(const void* source, std::size_t elementSize,
                              std::size_t sourceCount, std::size_t newCount,
                              const std::uint32_t* remap, void* destination);
// The whole job on one engine with the engine's own packer.
HRESULT RunFullAtlas(const void* positions, std::size_t vertexCount, std::size_t stride,
                     int indexFormat, const void* indices, std::size_t faceCount,
                     const float* imt, std::size_t chartLimit, float stretchLimit,
                     std::size_t width, std::size_t height, float gutter,
                     const std::uint32_t* adjacency, std::vector<AtlasVertex>* vertexBuffer,
                     std::vector<std::uint8_t>* indexBuffer,
                     std::vector<std::uint32_t>* vertexRemap, std::size_t* chartCountOut,
                     float* stretchOut, const AtlasProgressCallback& callback, float frequency,
                     std::uint32_t options);
