// The public atlas operations: argument checks, the partition stage (chart engine), the pack
// stage (repacker) and AtlasCreate, which runs both.
#include <cstring>
#include <memory>
#include <numeric>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/atlasRepacker.h"
#include "algorithms/atlas/chartingEngine.h"

namespace Charting {
namespace {

// Returns the root that stands for x's set. Each step points x at its grandparent, which shortens
// the chain for later calls: with 0->1->2->3, Find(0) sets parent[0] to 2, moves to 2 and returns
// 3. A root is an entry that is its own parent, so parent must start out as the identity.
std::uint32_t Find(std::vector<std::uint32_t>& parent, std::uint32_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Every false edge must have its two ends joined by a path of real edges, and the adjacency must
// be mutual; corners are united across neighbours and along real edges.
HRESULT ValidateFalseEdges(std::size_t faceCount, const std::uint32_t* adjacency,
                           const std::uint32_t* falseEdges)
{
    return GuardAllocation([&]() -> HRESULT {
        // One union-find entry per face corner. Corner 3 * i + j is the start of edge j of face i,
        // and that edge ends at corner 3 * i + (j + 1) % 3.
        std::vector<std::uint32_t> parent(3 * faceCount);
        std::iota(parent.begin(), parent.end(), 0u);
        // Both arguments are taken to their roots before linking, since linking a non-root would
        // cut it off from the rest of its old set.
        auto join = [&](std::uint32_t a, std::uint32_t b) {
            a = Find(parent, a);
            b = Find(parent, b);
            if (a != b)
                parent[a] = b;
        };
        for (std::uint32_t i = 0; i < faceCount; ++i)
            for (std::uint32_t j = 0; j < 3; ++j) {
                const std::uint32_t n = adjacency[3 * i + j];
                // A value that names no face marks an open edge, so there is no neighbour corner
                // to unite with.
                if (n >= faceCount)
                    continue;
                // Looks for the edge k of n that leads back to i. Finding none means the link runs
                // one way only, and the data is refused.
                std::uint32_t k = 0;
                while (k < 3 && adjacency[3 * n + k] != i)
                    ++k;
                if (k == 3)
                    return HRESULT_INVALID_DATA;
                // Neighbours run along their shared edge in opposite directions, so the start of
                // edge j meets the end of edge k. With edge 0 of face 0 against edge 2 of face 1,
                // this joins corners 0 and 3; the visit to face 1 then joins corners 5 and 1, the
                // other end of the edge.
                join(3 * i + j, 3 * n + (k + 1) % 3);
            }
        // A kNoIndex entry marks a real edge, and its two ends are joined.
        for (std::uint32_t i = 0; i < faceCount; ++i)
            for (std::uint32_t j = 0; j < 3; ++j)
                if (falseEdges[3 * i + j] == kNoIndex)
                    join(3 * i + j, 3 * i + (j + 1) % 3);
        // Needs the finished sets, so it can't be merged into the loops above. A triangle whose
        // edge 0 alone is false passes by itself: its real edges join corners 1-2 and 2-0, which
        // puts 0 and 1 in one set. A face with two false edges depends on paths through its
        // neighbours.
        for (std::uint32_t i = 0; i < faceCount; ++i)
            for (std::uint32_t j = 0; j < 3; ++j)
                if (falseEdges[3 * i + j] != kNoIndex &&
                    Find(parent, 3 * i + j) != Find(parent, 3 * i + (j + 1) % 3))
                    return HRESULT_INVALID_DATA;
        return S_OK;
    });
}

// Output vertices: the input vertices first, in input order, then a copy for every further
// engine vertex an input vertex stands for, in the order the corners meet them. Rewrites the
// engine's index buffer to the output numbering.
HRESULT BuildOutputVertexRemap(const void* inputIndices, int format, std::size_t faceCount,
                               std::size_t vertexCount, std::vector<std::uint8_t>& engineIndices,
                               std::vector<std::uint32_t>& remap,
                               std::vector<std::uint32_t>& engineVertexOf)
{
    return GuardAllocation([&]() -> HRESULT {
        // Upper bound of the output count: a corner adds at most one copy, so the arrays never
        // have to grow while the corners are walked.
        const std::size_t n = vertexCount + 3 * faceCount;
        // For each output vertex, origin is the input vertex it copies and engine the engine
        // vertex it stands for. ring links all output vertices of one input vertex into a circle;
        // a vertex without copies points to itself.
        std::vector<std::uint32_t> origin(n, kNoIndex), engine(n, kNoIndex), ring(n);
        std::iota(ring.begin(), ring.end(), 0u);
        std::vector<std::uint32_t> corners(3 * faceCount);
        // Numbers below vertexCount stay reserved for the input vertices, even those no face uses,
        // so copies are numbered from vertexCount up.
        std::uint32_t count = static_cast<std::uint32_t>(vertexCount);
        for (std::size_t c = 0; c < 3 * faceCount; ++c) {
            // Both buffers are read at the same corner c, so the pairing of v with t holds only
            // while the engine's index buffer keeps the faces and corners in input order.
            const std::uint32_t v = ReadIndex(inputIndices, format, c);
            const std::uint32_t t = ReadIndex(engineIndices.data(), format, c);
            std::uint32_t chosen = kNoIndex;
            // The first corner to meet v claims v's own number for its engine vertex, so a vertex
            // with a single engine vertex gets no copy.
            if (origin[v] == kNoIndex) {
                origin[v] = v;
                engine[v] = t;
                chosen = v;
            } else {
                // Walks the circle of v for an output vertex that already stands for t. Say
                // vertexCount is 4 and vertex 2 meets engine vertices 7, 9 and 7: the first corner
                // takes 2, the second finds no match and creates 4, the third finds 7 again at 2.
                std::uint32_t w = v;
                do {
                    if (engine[w] == t) {
                        chosen = w;
                        break;
                    }
                    w = ring[w];
                } while (w != v);
                if (chosen == kNoIndex) {
                    // The new copy is put into the circle right after v. Its own link has to be
                    // set before v's link is overwritten, or the rest of the circle would be lost.
                    chosen = count++;
                    origin[chosen] = v;
                    engine[chosen] = t;
                    ring[chosen] = ring[v];
                    ring[v] = chosen;
                }
            }
            corners[c] = chosen;
        }
        // Copies can push the count past what 16-bit indices may address, although the input
        // passed the same limit. The test stands before the rewrite below, so on this failure the
        // engine's indices are still unchanged.
        if (format == INDEX_FORMAT_16 && count >= kVertexLimit16)
            return HRESULT_INVALID_DATA;
        remap.resize(count);
        engineVertexOf.resize(count);
        // An input vertex that no corner uses maps to itself here, and its engineVertexOf entry
        // stays kNoIndex, which tells the caller that it has no texture coordinates.
        for (std::uint32_t i = 0; i < count; ++i) {
            remap[i] = origin[i] == kNoIndex ? i : origin[i];
            engineVertexOf[i] = engine[i];
        }
        for (std::size_t c = 0; c < corners.size(); ++c) {
            if (format == INDEX_FORMAT_16)
                reinterpret_cast<std::uint16_t*>(engineIndices.data())[c] =
                    static_cast<std::uint16_t>(corners[c]);
            else
                reinterpret_cast<std::uint32_t*>(engineIndices.data())[c] = corners[c];
        }
        return S_OK;
    });
}

// What one engine run hands over. indices refer to vertices by engine number until
// BuildOutputVertexRemap rewrites them; after that they refer to the output vertices, and vertices
// serves only as the source of u and v.
struct PartitionResult {
    std::vector<AtlasVertex> vertices;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint32_t> remap;
    std::vector<std::uint32_t> faceCharts;
    std::vector<std::uint32_t> adjacency;
    std::size_t chartCount = 0;
    float stretch = 0.0f;
};

// The partition stage's engine driver: one engine, created, used and destroyed on this thread.
HRESULT RunChartPartition(const float* positions, std::size_t vertexCount, std::size_t stride,
                          int format, const void* indices, std::size_t faceCount,
                          const float* imt, std::size_t chartLimit, float stretchLimit,
                          const std::uint32_t* adjacency, PartitionResult& out,
                          std::uint32_t stageWord, const AtlasProgressCallback& callback,
                          float frequency, const std::uint32_t* falseEdges, std::uint32_t options,
                          AtlasStatistics* statistics)
{
    // The result codes are chained through hr from here on, so a failed step skips the later
    // engine steps but still reaches ReleaseAll.
    std::unique_ptr<CChartingEngine> engine(CChartingEngine::CreateEngine());
    if (!engine)
        return E_OUTOFMEMORY;
    engine->KeepStatistics(statistics);
    out.chartCount = 0;
    out.stretch = 0.0f;
    HRESULT hr = S_OK;
    if (callback)
        hr = engine->SetProgressCallback(callback, frequency);
    // Chart creation and partitioning count as two progress stages: the first runs at the word's
    // number of finished stages, the second at one more.
    if (SUCCEEDED(hr))
        hr = engine->SetProgressStage(StageTotal(stageWord), StagesDone(stageWord));
    if (SUCCEEDED(hr))
        hr = engine->CreateCharts(positions, vertexCount, stride, format, indices, faceCount, imt,
                                  adjacency, falseEdges, options);
    if (SUCCEEDED(hr))
        hr = engine->SetProgressStage(StageTotal(stageWord), StagesDone(stageWord) + 1);
    engine->ReleaseInitialChartsWhenSplit();
    if (SUCCEEDED(hr))
        hr = engine->PartitionCharts(chartLimit, stretchLimit, &out.chartCount, &out.stretch,
                                     nullptr);
    // The export fills vectors owned by the caller, so the result outlives the engine, which is
    // destroyed on return.
    if (SUCCEEDED(hr))
        hr = engine->ExportCharts(&out.vertices, &out.indices, &out.remap, &out.faceCharts,
                                  &out.adjacency);
    engine->ReleaseAll();
    return hr;
}

} // namespace
} // namespace Charting

// Checks the arguments, runs the engine and turns its mesh into output numbering. The face, remap,
// stretch and count outputs may be null; the vertex, index and adjacency outputs may not.
// vertexRemap gives the input vertex behind each output vertex, the form AtlasApplyVertexRemap
// reads to carry other vertex data over.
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
                                   std::uint32_t stageWord, Charting::AtlasStatistics* statistics)
{
    using namespace Charting;
    if (!positions || vertexCount == 0 || !indices || faceCount == 0)
        return E_INVALIDARG;
    if (!adjacency)
        return E_INVALIDARG;
    // A limit of 0 stands for an index format that isn't supported. The vertex count has to stay
    // below the limit, not just reach it.
    const std::uint64_t limit = VertexLimit(indexFormat);
    if (limit == 0 || vertexCount >= limit)
        return E_INVALIDARG;
    // The product is formed in 64 bits so that it can't wrap where size_t is narrower. The later 3
    // * faceCount sizes and the 32-bit corner numbers rely on this check.
    if (3 * static_cast<std::uint64_t>(faceCount) >= kCornerLimit)
        return HRESULT_ARITHMETIC_OVERFLOW;
    if (!vertexBuffer || !indexBuffer || !partitionAdjacency)
        return E_INVALIDARG;
    // More charts than faces can't be asked for. Since faceCount isn't 0 here, the clamp never
    // turns a nonzero limit into 0, so it still agrees with a stage word chosen from the unclamped
    // value.
    chartLimit = std::min(chartLimit, faceCount);
    if (falseEdges) {
        // A false edge needs a face on its other side; one on an open edge is refused before the
        // path check.
        for (std::size_t c = 0; c < 3 * faceCount; ++c)
            if (adjacency[c] == kNoIndex && falseEdges[c] != kNoIndex)
                return HRESULT_INVALID_DATA;
        const HRESULT hr = ValidateFalseEdges(faceCount, adjacency, falseEdges);
        if (FAILED(hr))
            return hr;
    }
    return GuardAllocation([&]() -> HRESULT {
        PartitionResult result;
        // The stride of 12 bytes means tightly packed positions, three floats each, which the copy
        // loop below also assumes.
        HRESULT hr = RunChartPartition(positions, vertexCount, 12, indexFormat, indices, faceCount,
                                       imt, chartLimit, stretchLimit, adjacency, result, stageWord,
                                       callback, callbackFrequency, falseEdges, options, statistics);
        // Written before hr is tested, so the caller gets both values even when the engine fails;
        // they are 0 if the run ended before partitioning.
        if (chartCountOut)
            *chartCountOut = result.chartCount;
        if (stretchOut)
            *stretchOut = result.stretch;
        if (FAILED(hr))
            return hr;
        std::vector<std::uint32_t> remap, engineVertex;
        hr = BuildOutputVertexRemap(indices, indexFormat, faceCount, vertexCount, result.indices,
                                    remap, engineVertex);
        if (FAILED(hr))
            return hr;
        // Positions are taken from the caller's array through remap, and only u and v from the
        // engine's vertices. Vertices without an engine vertex keep 0, 0.
        std::vector<AtlasVertex> vertices(remap.size());
        for (std::size_t i = 0; i < remap.size(); ++i) {
            const float* p = positions + 3 * static_cast<std::size_t>(remap[i]);
            vertices[i] = AtlasVertex{p[0], p[1], p[2], 0.0f, 0.0f};
            if (engineVertex[i] != kNoIndex) {
                vertices[i].u = result.vertices[engineVertex[i]].u;
                vertices[i].v = result.vertices[engineVertex[i]].v;
            }
        }
        // The swaps come after the last step that can fail, so on any error the caller's vectors
        // still hold their old content.
        vertexBuffer->swap(vertices);
        indexBuffer->swap(result.indices);
        if (facePartitioning)
            facePartitioning->swap(result.faceCharts);
        if (vertexRemap)
            vertexRemap->swap(remap);
        partitionAdjacency->swap(result.adjacency);
        return S_OK;
    });
}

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
                             std::size_t* chartCountOut)
{
    // A chart limit of 0 selects a different stage word, so the progress split depends on whether
    // a limit was given.
    return AtlasPartitionChartsStaged(positions, vertexCount, indices, indexFormat, faceCount,
                                      chartLimit, stretchLimit, adjacency, falseEdges, imt,
                                      callback, callbackFrequency, options, vertexBuffer,
                                      indexBuffer, facePartitioning, vertexRemap,
                                      partitionAdjacency, stretchOut, chartCountOut,
                                      chartLimit ? 0x30003 : 0x20002);
}

// Partitions into the caller's buffers, then packs those same buffers in place. If packing fails,
// the vertex, index and remap outputs already hold the partitioned mesh, while facePartitioning is
// still untouched.
HRESULT AtlasCreate(const float* positions, std::size_t vertexCount, const void* indices,
                    int indexFormat, std::size_t faceCount, std::size_t chartLimit,
                    float stretchLimit, std::size_t width, std::size_t height, float gutter,
                    const std::uint32_t* adjacency, const std::uint32_t* falseEdges,
                    const float* imt, const AtlasProgressCallback& callback,
                    float callbackFrequency, std::uint32_t options,
                    std::vector<AtlasVertex>* vertexBuffer, std::vector<std::uint8_t>* indexBuffer,
                    std::vector<std::uint32_t>* facePartitioning,
                    std::vector<std::uint32_t>* vertexRemap, float* stretchOut,
                    std::size_t* chartCountOut, Charting::AtlasStatistics* statistics)
{
    // The two words are chosen by the same test and belong together: both stages report into one
    // common progress run, so a change to one word needs a matching change to the other.
    const std::uint32_t partitionWord = chartLimit == 0 ? 0x30002 : 0x40003;
    const std::uint32_t packWord = chartLimit == 0 ? 0x30201 : 0x40301;
    std::vector<std::uint32_t> faces, adjacencyOut;
    // Only the two low option bits reach the partition stage. Adjacency goes to a local vector
    // because the pack stage needs it though AtlasCreate doesn't return it.
    HRESULT hr = AtlasPartitionChartsStaged(
        positions, vertexCount, indices, indexFormat, faceCount, chartLimit, stretchLimit,
        adjacency, falseEdges, imt, callback, callbackFrequency, options & 3u, vertexBuffer,
        indexBuffer, &faces, vertexRemap, &adjacencyOut, stretchOut, chartCountOut, partitionWord,
        statistics);
    if (FAILED(hr))
        return hr;
    hr = AtlasPackChartsStaged(vertexBuffer, indexBuffer, indexFormat, width, height, gutter,
                               &adjacencyOut, callback, callbackFrequency, packWord, statistics);
    if (FAILED(hr))
        return hr;
    if (facePartitioning)
        facePartitioning->swap(faces);
    return S_OK;
}

// Repacks the charts of an already partitioned mesh. Of the caller's data only u and v of the
// vertices change, and only on success.
HRESULT AtlasPackChartsStaged(std::vector<AtlasVertex>* vertexBuffer,
                              const std::vector<std::uint8_t>* indexBuffer, int indexFormat,
                              std::size_t width, std::size_t height, float gutter,
                              const std::vector<std::uint32_t>* partitionAdjacency,
                              const AtlasProgressCallback& callback, float callbackFrequency,
                              std::uint32_t stageWord, Charting::AtlasStatistics* statistics)
{
    using namespace Charting;
    if (width == 0 || height == 0 || width > 0xFFFFFFFFull || height > 0xFFFFFFFFull)
        return E_INVALIDARG;
    if (!vertexBuffer || !indexBuffer || vertexBuffer->empty() || indexBuffer->empty())
        return E_INVALIDARG;
    const std::size_t bytesPerFace = IndexBytesPerFace(indexFormat);
    if (bytesPerFace == 0 || vertexBuffer->size() >= VertexLimit(indexFormat))
        return E_INVALIDARG;
    // A buffer that ends inside a face is refused, so the division below is exact. With 16-bit
    // indices a face takes 6 bytes: 36 bytes give 6 faces and call for 18 adjacency entries.
    if (indexBuffer->size() % bytesPerFace != 0)
        return E_INVALIDARG;
    const std::size_t faceCount = indexBuffer->size() / bytesPerFace;
    if (3 * static_cast<std::uint64_t>(faceCount) >= kCornerLimit)
        return HRESULT_ARITHMETIC_OVERFLOW;
    if (!partitionAdjacency || partitionAdjacency->size() != 3 * faceCount)
        return E_INVALIDARG;
    try {
        // RepackCharts works on copies: the index buffer is const for the caller, and a failure
        // halfway must not leave the vertices partly moved.
        std::vector<std::uint8_t> indices(*indexBuffer);
        std::vector<AtlasVertex> vertices(*vertexBuffer);
        const HRESULT hr =
            RepackCharts(vertices.data(), vertices.size(), indices.data(), indices.size(),
                         faceCount, partitionAdjacency->data(), width, height, gutter, stageWord,
                         callback, callbackFrequency, 5, nullptr, statistics);
        if (FAILED(hr))
            return hr;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            (*vertexBuffer)[i].u = vertices[i].u;
            (*vertexBuffer)[i].v = vertices[i].v;
        }
    } catch (...) {
        // Whatever is thrown inside the block, not just a failed allocation, is reported as out of
        // memory, so no exception leaves this function.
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
    // Packing on its own has its own stage word, as no partition stage comes before it in the
    // progress.
    return AtlasPackChartsStaged(vertexBuffer, indexBuffer, indexFormat, width, height, gutter,
                                 partitionAdjacency, callback, callbackFrequency, 0x10001);
}
