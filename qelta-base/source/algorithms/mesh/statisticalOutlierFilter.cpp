#include "algorithms/mesh/statisticalOutlierFilter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "algorithms/parallelFor.h"
#include "algorithms/pointTree.h"
#include "types/refusal.h"
#include "types/scan.h"
#include "types/scopedTimer.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

statisticalOutlierRemouval::statisticalOutlierRemouval() = default;
statisticalOutlierRemouval::~statisticalOutlierRemouval() = default;

int statisticalOutlierRemouval::init(algorithmData* record)
{
    if (algorithmBase::init(record) != resultSuccess)
        return resultInvalidCall;
    if (data->input.empty())
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageInputEmpty, {}));
    std::cout << ("running in " + std::to_string(data->threads) + " threads\n") << std::flush;
    currentScan_ = 0;
    scanCount_ = static_cast<int>(data->input.size());
    return resultSuccess;
}

void statisticalOutlierRemouval::collectScan()
{
    const auto& s = data->input[static_cast<std::size_t>(currentScan_)];
    qelta::types::scopedTimer timer("statisticalOutlierRemouval data collection. Scan: " + std::to_string(currentScan_));
    std::size_t count = 0;
    for (int j = 0; s && j < s->frameCount(); ++j)
        if (const auto& f = s->frameAt(j))
            count += f->cloud().points.size();
    index_.reset();
    meanDistances_.assign(count, 0.f);
    measured_.assign(count, 0);
    processedPoints_ = 0;
    finishedBlocks_ = 0;
    // The points in scan order, placed in the world; the tree takes them over, so that the scan's
    // points are held once, in the tree's order, in which its blocks are searched.
    std::vector<float> points(3 * count);
    std::size_t next = 0;
    for (int j = 0; s && j < s->frameCount(); ++j) {
        const auto& f = s->frameAt(j);
        if (!f)
            continue;
        // World placement: the scan's transform after the frame's, as float.
        const double* S = s->getTransform();
        const double* F = s->getFrameTransform(j);
        float M[12];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                double v = 0.0;
                for (int i = 0; i < 4; ++i)
                    v += S[4 * r + i] * F[4 * i + c];
                M[4 * r + c] = static_cast<float>(v);
            }
        for (const auto& p : f->cloud().points) {
            float* out = &points[3 * next++];
            for (int r = 0; r < 3; ++r)
                out[r] = M[4 * r] * p[0] + M[4 * r + 1] * p[1] + M[4 * r + 2] * p[2] + M[4 * r + 3];
        }
    }
    index_ = std::make_unique<pointTree>(std::move(points));
    // Points that are not numbers are left out of the tree: they keep no distance.
    blockCount_ = static_cast<int>((index_->size() + blockSize - 1) / blockSize);
}

void statisticalOutlierRemouval::searchBlock(int block)
{
    const std::size_t first = static_cast<std::size_t>(block) * blockSize;
    const std::size_t count = std::min<std::size_t>(blockSize, index_->size() - first);
    const std::size_t k = std::min<std::size_t>(neighbours, index_->size());
    if (count == 0 || k == 0)
        return;
    std::size_t indices[neighbours];
    float dists[neighbours];
    int measured = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Nearest first, each point's own zero distance among them.
        const std::size_t found =
            index_->nearest(index_->pointAt(first + i), k, std::numeric_limits<float>::infinity(), indices, dists);
        float sum = 0.f;
        for (std::size_t j = 0; j < found; ++j)
            sum += std::sqrt(dists[j]);
        const float mean = found == k ? sum / static_cast<float>(k) : std::numeric_limits<float>::quiet_NaN();
        const std::size_t at = index_->inputIndex(first + i);
        meanDistances_[at] = mean;
        if (std::isfinite(mean)) {
            measured_[at] = 1;
            ++measured;
        }
    }
    processedPoints_ += measured;
}

bool statisticalOutlierRemouval::searchScan()
{
    std::atomic<bool> stopped{false};
    const int scan = currentScan_, blocks = blockCount_;
    const float e = 1.f / static_cast<float>(scanCount_);
    // One block of 32768 searches is a task of its own; the blocks go to the threads by work
    // stealing, so a thread that is slow to start or gets less processor time holds nobody up.
    parallelBlocks(data->threads, 0, blocks, 1, [&](int, long long from, long long to) {
        for (long long block = from; block < to; ++block) {
            if (stopped.load(std::memory_order_relaxed) || isCancelled()) {
                stopped = true;
                return;
            }
            searchBlock(static_cast<int>(block));
            const int finished = ++finishedBlocks_;
            if (progress)
                progress->progress(static_cast<int>(
                    (static_cast<float>(scan) * e + static_cast<float>(finished) / static_cast<float>(blocks) * e) *
                    100.f));
        }
    });
    return !stopped;
}

void statisticalOutlierRemouval::thresholdScan()
{
    const int n = processedPoints_;
    if (n < 2) {
        std::cout << ("statistical outliers removal failed: not enough valid vertices. Scan: " +
                      std::to_string(currentScan_) + "\n")
                  << std::flush;
        return;
    }
    qelta::types::scopedTimer timer("statisticalOutlierRemouval data removal. Scan: " + std::to_string(currentScan_));
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < meanDistances_.size(); ++i)
        if (measured_[i]) {
            sum += meanDistances_[i];
            squares += static_cast<double>(meanDistances_[i]) * meanDistances_[i];
        }
    const double mean = sum / n;
    const double variance = std::max(0.0, (squares - sum * sum / n) / (n - 1));
    const double threshold = std::sqrt(variance) * 0.5 + mean;

    const auto& s = data->input[static_cast<std::size_t>(currentScan_)];
    std::size_t i = 0;
    for (int j = 0; j < s->frameCount(); ++j) {
        const auto& f = s->frameAt(j);
        if (!f)
            continue;
        auto& cloud = f->cloud();
        auto& flags = cloud.perPointBytes;
        flags.assign(cloud.points.size(), 255);
        for (std::size_t p = 0; p < cloud.points.size(); ++p, ++i)
            if (!measured_[i] || !(static_cast<double>(meanDistances_[i]) <= threshold))
                flags[p] = 0;
    }
}

int statisticalOutlierRemouval::run(int part)
{
    // Runner part 0 does the whole stage, its searches on an arena of the runner's thread count;
    // the runner's other threads have nothing to do.
    if (part != 0)
        return resultSuccess;
    bool stopped = false;
    inArena(data->threads, [&] {
        for (; currentScan_ < scanCount_; ++currentScan_) {
            stopped = isCancelled();
            if (!stopped) {
                collectScan();
                stopped = !searchScan();
            }
            if (stopped)
                return;
            thresholdScan();
        }
    });
    return stopped ? resultCancelled : resultSuccess;
}

} // namespace qelta::algorithms
