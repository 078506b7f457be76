// The "Statistical Filtering" stage: for every input scan, the cloud points of all its frames are
// brought into one coordinate system, each point gets the mean distance to its 6 nearest
// neighbours (itself included), and points whose mean exceeds the scan's mean plus half the
// standard deviation are marked 0 in their frame's per-point bytes (255: used). The statistics are
// kept in double. A point without a usable distance (a coordinate that is not a number) is left out
// of the statistics and marked 0. Runner thread 0 does the stage: it gathers each scan, has its
// blocks of 32768 points searched by as many threads as the runner was given (parallelFor.h) and
// marks the scan; the runner's other threads return at once. Cancellation is tested before every block; a cancelled run returns 2 and leaves the
// marks of the scans it did not finish as they were. init throws types::refusedInput "input
// scan is empty" for an empty input list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "types/geometry.h"

namespace qelta::algorithms {

class pointTree;

class statisticalOutlierRemouval : public algorithmBase {
public:
    static constexpr int neighbours = 6;
    static constexpr int blockSize = 32768;

    statisticalOutlierRemouval();
    ~statisticalOutlierRemouval() override;
    const char* name() override { return ""; }
    int threadCount() override { return 0; }
    int init(algorithmData* record) override;
    int run(int part) override;
    int finish() override { return resultSuccess; }

private:
    void collectScan();
    void thresholdScan();
    // Searches every block of the current scan; false when the run was cancelled first.
    bool searchScan();
    void searchBlock(int block);
    bool isCancelled() const { return cancel && cancel->isCancelled(); }

    int currentScan_ = 0;
    int scanCount_ = 0;
    int blockCount_ = 0;
    std::atomic<int> processedPoints_{0};
    std::atomic<int> finishedBlocks_{0};
    std::vector<float> meanDistances_; // in scan order
    std::vector<char> measured_;
    std::unique_ptr<pointTree> index_; // holds the scan's points, in its own order
};

} // namespace qelta::algorithms
