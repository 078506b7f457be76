// The pose-graph ("complete") registration: registers every frame of every input scan into one
// coordinate system. Per scan, a TBB flow graph registers each frame onto its predecessor and onto
// the reference of the current group of frames, in parallel, while the order-dependent decisions
// (chaining poses, cutting a new group where a frame closes no consistent loop or overlaps the
// reference by less than half) run in frame order. Then every group gets a merged representation,
// all pairs of groups are registered, inconsistent group edges are switched off by loop tests over
// triangles of groups, and 200 relaxation steps move the group poses towards agreement. With one
// input scan the frames are chained from their stored motion; with several they keep their stored
// transforms within their groups. Every random draw is seeded from the registered indices and
// every decision follows frame or pair order, so a run repeats on any thread count. Each set of
// groups joined by edges keeps its first group where it started; the log names the scans and
// frames that nothing joins to the first group. `run` returns 2 when cancelled, `init` 1 without
// data; a failed pair registration is not an error.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "algorithms/algorithmBase.h"
#include "algorithms/registration/dataNode.h"

namespace qelta::algorithms {

// Reports percentages from `from` to `to` as `total` steps complete, only when the percentage grows.
class progressRange {
public:
    void init(int total, int from, int to);
    // True (with the percentage in `percent`) when this step reaches a new percentage.
    bool step(int& percent);

private:
    int total_ = 0, from_ = 0, to_ = 0;
    std::atomic<int> counter_{0};
    std::atomic<int> threshold_{0};
};

class hybridRegistrationAlgorithm : public algorithmBase {
public:
    hybridRegistrationAlgorithm() = default;
    ~hybridRegistrationAlgorithm() override;

    const char* name() override { return "registration algorithm"; }
    // The call with part 0 does all the work, in an arena of the run's thread count; the other
    // parts end at once.
    int threadCount() override { return 0; }
    int init(algorithmData* data) override;
    int run(int part) override;
    int finish() override;
    int cleanup() override;

private:
    bool cancelled() const { return cancel && cancel->isCancelled(); }
    int runPhases();
    void report(int percent);
    // Phase 1 for one scan; false when cancelled.
    bool registerScanFrames(std::size_t scanIndex, bool several, progressRange& progress);
    void registerGroupPairs(const std::vector<std::shared_ptr<dataNode>>& groups, bool several);
    void filterEdges(const std::vector<std::shared_ptr<dataNode>>& groups);
    void supportByTriangles(const std::vector<std::shared_ptr<dataNode>>& groups);
    void recheckEdges(const std::vector<std::shared_ptr<dataNode>>& groups);
    // Puts every set of groups joined by active edges back where its first group started, and
    // names the scans and frames that no edge joins to the first group.
    void placeUnlinked(const std::vector<std::shared_ptr<dataNode>>& groups);
    void warn(const std::string& text) const;

    std::shared_ptr<dataNode> root_;
};

} // namespace qelta::algorithms
