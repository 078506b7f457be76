// The atlas repacker: lays the charts of a partitioned mesh (every chart already flattened in a
// texture frame of its own; charts are the connected face sets of the adjacency) out without
// overlap in an atlas of width x height texels with a gutter between them, and rewrites every
// vertex's texture coordinate. A chart is only rotated, moved and scaled by the factor common to
// all charts. The layout is computed on a texel grid: charts are drawn as outlines grown by the
// gutter and pushed, largest first, against the side of the packed area that keeps its aspect;
// an attempt that outgrows the atlas is repeated with smaller charts.
// Results: E_INVALIDARG (bad sizes, gutter below 1, frequency outside [0, 1], too many charts,
// index values at or above the vertex count, non-finite texture coordinates, no chart with
// area, more than 200 failed attempts), E_OUTOFMEMORY (also for a grid larger than the machine
// can hold), E_FAIL (a vertex shared by two charts), or the callback's negative result. The
// caller's texture coordinates are written only by a successful run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"
#include "algorithms/atlas/inputMesh.h"
#include "algorithms/atlas/progressScheduler.h"
#include "platform/largeBlocks.h"

namespace Charting {

struct AtlasStatistics;

// Optional results of a run (tests and diagnostics).
struct RepackResults {
    double totalTextureArea = 0.0;
    std::int64_t usedWidth = 0, usedHeight = 0;
    std::size_t chartCount = 0;
    std::size_t attempts = 0;
};

HRESULT RepackCharts(AtlasVertex* vertices, std::size_t vertexCount, const std::uint8_t* indices,
                     std::size_t indexBytes, std::size_t faceCount, const std::uint32_t* adjacency,
                     std::size_t width, std::size_t height, float gutter, std::uint32_t stageWord,
                     const ProgressCallback& callback, float frequency,
                     std::size_t rotationCount, RepackResults* results = nullptr,
                     AtlasStatistics* statistics = nullptr);

struct ChartRange {
    std::uint32_t chartId = 0, firstFace = 0, faceCount = 0, firstVertex = 0, vertexCount = 0;
};

struct BoundarySegment {
    float x0, y0, x1, y1;
    float minX, minY, maxX, maxY;
};

struct RepackRotation {
    float originU = 0, originV = 0;
    float minU = 0, minV = 0, maxU = 0, maxV = 0;
    int texelWidth = 0, texelHeight = 0;
    float centreU = 0, centreV = 0;
    float angle = 0;
    std::vector<BoundarySegment> segments;
};

struct RepackChart {
    float longestSide = 0;
    std::uint8_t valid = 0;
    float area = 0;
    std::vector<RepackRotation> rotations;
};

class CAtlasRepacker {
public:
    CAtlasRepacker(AtlasVertex* vertices, std::size_t vertexCount, const std::uint8_t* indices,
                   std::size_t indexBytes, std::size_t faceCount, const std::uint32_t* adjacency,
                   std::size_t rotationCount, std::size_t width, std::size_t height, float gutter,
                   RepackResults* results);
    // The run's statistics record (not owned; none by default).
    void KeepStatistics(AtlasStatistics* record) { statistics = record; }
    HRESULT AttachCallback(const ProgressCallback& callback, float frequency);
    CProgressScheduler& Scheduler() { return scheduler; }
    HRESULT Repack();

private:
    // run (atlasRepacker.cpp)
    HRESULT Prepare();
    HRESULT CheckInput();
    HRESULT PrepareAdjacency();
    HRESULT SplitIntoCharts();
    HRESULT PrepareCharts();
    float ChartArea(const ChartRange& range) const;
    HRESULT ChooseInitialScale();
    HRESULT TryPacking();
    void AdjustDensity();
    void ComputeUsedExtent();
    void NormalizeCharts();
    void WriteBackCoordinates();
    bool CheckChartCount() const;
    double TotalTextureArea() const;
    void UpdateTexelSize();
    std::uint32_t Corner(std::size_t c) const;

    // placement (repackerPlacement.cpp)
    HRESULT BeginAttempt();
    void PlaceChart(std::uint32_t chart);
    void MeasureRotations();
    void FitBitmap(int width, int height);
    bool RasterizeChart(std::uint32_t chart, std::size_t candidate);
    void OutlineProfiles(std::uint32_t chart, std::size_t candidate);
    void GrowGutter(std::vector<std::uint8_t>& cells, int width, int height, int gutterWidth);
    void EvaluateGroup(bool topBottom, int w, int h);
    void EvaluateSide(const std::vector<int>& profile, int side, int turn, int depth, int boxDepth,
                      int rangeStart, int rangeEnd, int length);
    void CommitPlacement(std::uint32_t chart);
    void ComputePlacementRect(std::uint32_t chart);
    bool CheckFits();
    void UpdateBoxProfiles(int side);
    void ComputeProfiles(const std::uint8_t* cells, std::size_t stride, int left, int top,
                         int width, int height, int sides,
                         std::vector<int>* profiles, int offsetColumns, int offsetRows);

    // caller's arrays
    const std::uint32_t* adjacency;
    AtlasVertex* vertices;
    const std::uint8_t* indices;
    std::size_t indexBytes;
    std::vector<std::uint32_t> faceToChart;
    float density = 0.6f;
    bool attemptFailed = false;
    bool indices32 = true;
    bool giveUp = false;
    std::size_t rotationCount;
    std::size_t chartCount = 0, vertexCount, faceCount;
    float totalArea = 0.0f;
    std::size_t atlasHeight, atlasWidth;
    float atlasAspect = 1.0f;
    int gutter;
    float shrinkRatio = 1.0f;
    float placedArea = 0.0f;
    int placedCount = 0;
    std::size_t failedAttempts = 0;

    // placement state
    struct Rect {
        int left = 0, right = 0, top = 0, bottom = 0;
    };
    Rect box, rect;
    float boxAspect = 1.0f;
    struct Best {
        std::int64_t candidate = -1;
        int waste = 0, position = 0, penetration = 0, turn = 0, side = 0;
        float score = 0.0f;
    } best;
    bool bestFound = false;
    int currentCandidate = 0;
    std::vector<std::uint8_t> bitmap;
    std::size_t bitmapSide = 0;
    std::vector<int> boxProfiles[4];   // top, right, bottom, left
    std::vector<int> chartProfiles[4]; // top, right, bottom, left
    platform::LargeVector<std::uint8_t> grid;

    std::int64_t scaleDimension = 0;
    std::size_t gridColumns, gridRows;
    std::int64_t usedWidth = 0, usedHeight = 0;
    float texelSize = 0.0f;
    std::vector<AtlasVertex> packed;            // chart after chart
    std::vector<std::uint32_t> chartCorners;    // input vertex indices, faces in chart order
    std::vector<std::uint32_t> adjacencyCopy;
    std::vector<ChartRange> ranges;
    std::vector<std::uint32_t> chartAdjacency;  // adjacency of the faces in chart order
    std::vector<std::uint32_t> vertexMap;       // input vertex -> packed vertex
    std::vector<RepackChart> charts;
    std::vector<std::uint32_t> order;           // chart ids in packing order
    std::vector<std::array<float, 16>> transforms;
    std::vector<std::vector<std::uint32_t>> vertexFaces; // only without adjacency
    RepackResults* results;
    AtlasStatistics* statistics = nullptr;
    CProgressScheduler scheduler;
};

} // namespace Charting
