// Stage 11, selection transfer and cut: the vertices marked (selected flag) on the result mesh
// (frame 0 of input scan 0) are deleted from it, and every point of the frames of the other input
// scans that lies within sqrt(2) times a marked vertex's mean edge length of it (both in world
// coordinates) is deleted from its frame: cloud points through the cloud's deletion mask, mesh
// vertices with their faces. Target points are searched in blocks of 65536 on all runner threads;
// the marks go into per-frame bit masks sized before the search and set atomically. init throws
// std::invalid_argument "array index out of range" when input scan 0 has no frame. Cancellation is
// tested before every block and leaves every mesh and cloud unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "types/geometry.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

class selectionTransferData {
public:
    static constexpr std::uint64_t blockSize = 65536;

    int collect(algorithmData* record);
    int transfer();
    int cut();

    std::uint64_t blockCount() const { return blockCount_; }

private:
    // Frame holding global target index g and the local index there.
    std::pair<std::size_t, std::uint64_t> locate(std::uint64_t g) const;
    qelta::types::point3f worldPoint(std::size_t frame, std::uint64_t local) const;
    void mark(std::size_t frame, std::uint64_t local);
    bool isMarked(std::size_t frame, std::uint64_t local) const;

    std::shared_ptr<qelta::types::triMesh> source_;
    std::vector<qelta::types::point3f> selectedPoints_;
    std::vector<float> edgeLengths_;
    std::vector<std::shared_ptr<qelta::types::triMesh>> targets_;
    std::vector<qelta::types::matrix4d> targetTransforms_;
    std::vector<std::uint64_t> pointTotals_;
    // One bit per target point, by frame; set with atomic or.
    std::vector<std::unique_ptr<std::atomic<std::uint32_t>[]>> masks_;
    std::uint64_t blockCount_ = 0;
    std::atomic<std::uint64_t> nextBlock_{0};
    std::atomic<std::uint64_t> finishedBlocks_{0};
    std::atomic<bool> stopped_{false};
    bool cut_ = true;
    qelta::types::iProgress* progress_ = nullptr;
    qelta::types::iCancel* cancel_ = nullptr;
};

class selectionTransferAndCut : public algorithmBase {
public:
    selectionTransferAndCut() : work_(std::make_unique<selectionTransferData>()) {}
    const char* name() override { return ""; }
    int threadCount() override { return 0; }
    int init(algorithmData* record) override { return work_->collect(record); }
    int run(int) override { return work_->transfer(); }
    int finish() override { return work_->cut(); }

private:
    std::unique_ptr<selectionTransferData> work_;
};

} // namespace qelta::algorithms
