// The chart engine: the state of one atlas job (input mesh record, progress scheduler, charts,
// partition parameters) behind a lock that belongs to the thread that made the engine. It reads
// an indexed mesh and builds the initial charts, splits, optimises and merges them into final
// charts under a stretch limit and an optional chart limit, and writes them out as vertex
// buffer, index buffer, vertex remap, per-face chart numbers and partition adjacency; it can also
// pack the final charts itself and rebuild charts from a mesh that carries texture coordinates.
// Every operation returns an HRESULT: E_INVALIDARG for bad arguments, E_ABORT when called from
// another thread than the owner, E_UNEXPECTED in the wrong state, E_OUTOFMEMORY, 0x8007000D for a
// rejected topology, E_FAIL (chart limit not reachable, chart without boundary, 16-bit export of
// too many vertices, boundary on an edge that may not be cut, packing before partitioning) or the
// progress callback's negative result. States: 0 empty, 1 mesh read, 2 partitioned, 3 packed.
#pragma once

#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "algorithms/atlas/charting.h"
#include "platform/ownerCheckedLock.h"

namespace Charting {

class IChartingEngine {
public:
    virtual ~IChartingEngine() = default;
    virtual HRESULT CreateCharts(const void* positions, std::uint64_t vertexCount,
                                 std::uint64_t stride, int indexFormat, const void* indices,
                                 std::uint64_t faceCount, const float* imt,
                                 const std::uint32_t* adjacency, const std::uint32_t* falseEdges,
                                 std::uint32_t options) = 0;
    virtual HRESULT ReleaseAll() = 0;
    virtual HRESULT PartitionCharts(std::size_t chartLimit, float stretchLimit,
                                    std::size_t* chartCount, float* resultingStretch,
                                    std::uint32_t* faceCharts) = 0;
    virtual HRESULT PackCharts(std::size_t width, std::size_t height, float gutter,
                               const void* indices, std::vector<AtlasVertex>* vertexBuffer,
                               std::vector<std::uint8_t>* indexBuffer,
                               std::vector<std::uint32_t>* vertexRemap) = 0;
    virtual HRESULT SetProgressCallback(const ProgressCallback& callback, float frequency) = 0;
    virtual HRESULT SetProgressStage(std::uint32_t total, std::uint32_t finished) = 0;
    virtual HRESULT ExportCharts(std::vector<AtlasVertex>* vertexBuffer,
                                 std::vector<std::uint8_t>* indexBuffer,
                                 std::vector<std::uint32_t>* vertexRemap,
                                 std::vector<std::uint32_t>* faceCharts,
                                 std::vector<std::uint32_t>* partitionAdjacency) = 0;
    virtual HRESULT LoadPartitionedMesh(const std::vector<AtlasVertex>* vertexBuffer,
                                        std::uint64_t vertexCount,
                                        const std::vector<std::uint8_t>* indexBuffer,
                                        std::uint64_t faceCount,
                                        const std::vector<std::uint32_t>* partitionAdjacency) = 0;
};

class CChartingEngine : public IChartingEngine {
public:
    // A new engine owned by the calling thread, or none when memory runs out.
    static CChartingEngine* CreateEngine();
    ~CChartingEngine() override;

    HRESULT CreateCharts(const void* positions, std::uint64_t vertexCount, std::uint64_t stride,
                         int indexFormat, const void* indices, std::uint64_t faceCount,
                         const float* imt, const std::uint32_t* adjacency,
                         const std::uint32_t* falseEdges, std::uint32_t options) override;
    HRESULT ReleaseAll() override;
    HRESULT PartitionCharts(std::size_t chartLimit, float stretchLimit, std::size_t* chartCount,
                            float* resultingStretch, std::uint32_t* faceCharts) override;
    HRESULT PackCharts(std::size_t width, std::size_t height, float gutter, const void* indices,
                       std::vector<AtlasVertex>* vertexBuffer,
                       std::vector<std::uint8_t>* indexBuffer,
                       std::vector<std::uint32_t>* vertexRemap) override;
    HRESULT SetProgressCallback(const ProgressCallback& callback, float frequency) override;
    HRESULT SetProgressStage(std::uint32_t total, std::uint32_t finished) override;
    HRESULT ExportCharts(std::vector<AtlasVertex>* vertexBuffer,
                         std::vector<std::uint8_t>* indexBuffer,
                         std::vector<std::uint32_t>* vertexRemap,
                         std::vector<std::uint32_t>* faceCharts,
                         std::vector<std::uint32_t>* partitionAdjacency) override;
    HRESULT LoadPartitionedMesh(const std::vector<AtlasVertex>* vertexBuffer,
                                std::uint64_t vertexCount,
                                const std::vector<std::uint8_t>* indexBuffer,
                                std::uint64_t faceCount,
                                const std::vector<std::uint32_t>* partitionAdjacency) override;

    // For an engine that partitions once (the atlas operations' own engines): an initial chart is
    // destroyed as soon as its partition has made its children, instead of being kept for a
    // further PartitionCharts, which is then refused (E_UNEXPECTED). Its records are a whole
    // copy of its part of the mesh, of no use to the charts made from it. Call before
    // PartitionCharts.
    void ReleaseInitialChartsWhenSplit() { partitionOnce = true; }
    // The run's statistics record (not owned; none by default): call before CreateCharts.
    void KeepStatistics(AtlasStatistics* record) { statistics = record; }

    // True when the limit is 0 or lies between the initial chart count and the face count.
    bool IsChartLimitValid(std::size_t limit) const;
    // The current stretch as the partition loop measures it.
    float CurrentStretch();
    std::uint32_t Options() const { return options; }
    int State() const { return state; }
    std::size_t InitialChartCount() const { return initialCharts.size(); }

private:
    CChartingEngine() = default;

    struct HeapEntry {
        float key = 0.0f;
        CChartMesh* chart = nullptr;
        std::int64_t position = kNotInHeap;
    };

    HRESULT BuildInitialCharts(bool retainedFlag);
    HRESULT QueueChart(CChartMesh* chart);
    CChartMesh* PopChart();
    HRESULT QueueInitialCharts();
    void EmptyHeapAndFinal();
    // A chart partitioned before its turn: the result and the directions of the last vertex
    // search it ran (0 for none).
    struct EarlyPartition {
        HRESULT result = S_OK;
        std::uint64_t directions = 0;
    };
    using EarlyPartitions = std::unordered_map<CChartMesh*, EarlyPartition>;
    // The first pass's progress while charts are partitioned ahead: the faces of the charts left
    // whole (final in that pass), added to the scheduler by the thread whose partition left them
    // so, one thread at a time. The initial charts prepared side by side count their units here
    // too. (The callback is then called from the threads of the pass too,
    // one call at a time, each value at least the one before.)
    struct AheadProgress {
        explicit AheadProgress(CProgressScheduler& s) : scheduler(s) {}
        void Count(std::uint64_t faces);
        HRESULT Answer();
        CProgressScheduler& scheduler;
        std::mutex lock;
        HRESULT answer = S_OK; // the callback's first negative answer
    };
    // Partitions the popped chart and every queued chart not yet partitioned, at the same time,
    // and with them all the charts their partitions make; counts the faces of the charts left
    // whole in `progress` when given.
    void PartitionAhead(CChartMesh* popped, EarlyPartitions& done, AheadProgress* progress);
    // What became of a chart prepared for the initial list: the chart itself when its
    // preparation left it whole, else what became of each of its children, in their order.
    struct PreparedChart {
        std::unique_ptr<CChartMesh> chart;
        std::vector<PreparedChart> children;
        HRESULT result = S_OK;
    };
    // Prepares the chart, then what its preparation makes, into `node`: a chain of cuts one
    // after another, the parts of a split side by side. `own`: the chart reports to the
    // scheduler itself (the calling thread's chain); the parts prepared side by side report to
    // `progress` instead, each as it is ready, and stop once the callback has said so.
    // `cutsBefore`: the time the loop cuts of the chart's forebears took, one after another
    // (for the statistics).
    void PrepareChartTree(PreparedChart& node, std::unique_ptr<CChartMesh> chart, bool own,
                          AheadProgress& progress, bool retainedFlag,
                          std::chrono::steady_clock::duration cutsBefore = {});
    void PartitionTree(CChartMesh& chart, EarlyPartitions& done, std::mutex& guard, AheadProgress* progress);
    HRESULT ProcessChartHeap(bool first, std::size_t chartLimit);
    // Destroys a chart whose children are queued, unless it is an initial chart that is kept.
    void DropSplitChart(CChartMesh* chart);
    HRESULT SplitWorstChart();
    HRESULT FinishStretch(float stretchLimit, float* stretch);
    HRESULT PartitionLocked(std::size_t chartLimit, float stretchLimit, std::size_t* chartCount,
                            float* resultingStretch, std::uint32_t* faceCharts);
    void FreeAll();

    CInputMesh inputMesh;
    CProgressScheduler scheduler;
    CPriorityHeap<HeapEntry> chartHeap{true};
    std::vector<CChartMesh*> finalCharts;
    std::vector<CChartMesh*> initialCharts;
    float stretchCriterion = 0.0f;
    std::uint64_t chartLimit = 0;
    int state = 0;
    platform::OwnerCheckedLock lock;
    std::uint32_t options = 0;
    bool partitionOnce = false; // see ReleaseInitialChartsWhenSplit
    bool partitioned = false;   // PartitionCharts was called
    const void* indexData = nullptr; // the caller's indices, for the root chart
    AtlasStatistics* statistics = nullptr; // see KeepStatistics
};

} // namespace Charting
