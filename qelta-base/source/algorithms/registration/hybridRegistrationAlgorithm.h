// The pose-graph ("complete") registration: registers every frame of every input scan into one
// coordinate system. Per scan, a TBB flow graph registers each frame onto its predecessor (these
// registrations side by side, ahead of the rest), while one ordered pass takes the frames in frame
// order: it registers each onto the reference of the current group of frames (that ICP on all
// threads), chains the poses and cuts a new group where a frame closes no consistent loop or
// overlaps the reference by less than half. Then every group gets a merged representation,
// all pairs of groups are registered, inconsistent group edges are switched off by loop tests over
// triangles of groups, and 200 relaxation steps move the group poses towards agreement. With one
// input scan the frames are chained from their stored motion; with several they keep their stored
// transforms within their groups. Every random draw is seeded from the registered indices and
// every decision follows frame or pair order, so a run repeats on any thread count. Registrations
// within one scan (frames, and groups of one scan) from surface points alone only refine the
// scanner's motion (pairRegistration.h); those between scans may move a group as far as the ICP
// takes it. A frame that neither its predecessor nor its group's reference takes is lost: it keeps
// its stored place in its group, adds no points to the group's merged cloud and starts no group,
// and the frames after it take the last frame not lost as their predecessor (registered onto it
// from the stored motion). While no frame has joined the first frame, such a frame is not lost
// but starts the chain and a new group in its place, and the first frame is lost instead. Each set
// of groups joined by edges keeps its first group where it started. `unplaced` (and the log) names
// the frames that no registration placed: the lost ones, and those outside the largest set of
// groups that active group edges and, with one scan, the chain of neighbour registrations join.
// `run` returns 2 when cancelled, `init` 1 without data; a failed pair registration is not an
// error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "algorithms/algorithmBase.h"
#include "algorithms/registration/dataNode.h"
#include "algorithms/registration/registrationReport.h"

namespace qelta::algorithms {

class hybridRegistrationAlgorithm : public algorithmBase, public registrationReport {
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
    const std::vector<unplacedFrames>& unplaced() const override { return unplaced_; }

private:
    bool cancelled() const { return cancel && cancel->isCancelled(); }
    int runPhases();
    void report(int percent);
    // Phase 1 for one scan; false when cancelled.
    bool registerScanFrames(std::size_t scanIndex, bool several, qelta::types::progressRange& progress);
    void registerGroupPairs(const std::vector<std::shared_ptr<dataNode>>& groups, bool several);
    void filterEdges(const std::vector<std::shared_ptr<dataNode>>& groups);
    void supportByTriangles(const std::vector<std::shared_ptr<dataNode>>& groups);
    void recheckEdges(const std::vector<std::shared_ptr<dataNode>>& groups);
    // Puts every set of groups joined by active edges back where its first group started, and
    // adds the frames outside the largest joined set to the lost ones.
    void placeUnlinked(const std::vector<std::shared_ptr<dataNode>>& groups, bool several);
    // The lost frames as the report (and the log) gives them.
    void reportUnplaced();

    std::shared_ptr<dataNode> root_;
    std::map<std::int64_t, std::set<std::int64_t>> lost_; // by scan, the frames no registration placed
    // by scan, the frames outside the largest set of groups that registrations join
    std::map<std::int64_t, std::set<std::int64_t>> unjoined_;
    std::vector<unplacedFrames> unplaced_;
};

} // namespace qelta::algorithms
