// The pose-graph ("complete") registration: registers every frame of every input scan into one
// coordinate system. Per scan, a TBB flow graph registers each frame onto its predecessor (these
// registrations side by side, ahead of the rest), while one ordered pass takes the frames in frame
// order: it registers each onto the reference of the current group of frames (that ICP on all
// threads), chains the poses and cuts a new group where a frame closes no consistent loop or
// overlaps the reference by less than half (where that registration leaves it). Then every group
// gets a merged representation, all pairs of groups are registered, inconsistent group edges are
// switched off by loop tests over triangles of groups, and 200 relaxation steps move the group
// poses towards agreement. With one input scan the frames are chained from their stored motion;
// with several they keep their stored transforms within their groups. Every random draw is seeded
// from the registered indices and every decision follows frame or pair order, so a run repeats on
// any thread count. Every registration, of frames or of groups, within a scan or across scans,
// stands only when its correction shows a gain beyond the scanner's noise (correctionCheck.h); a
// refused one leaves the motion the poses give, which still places the pair when the clouds fit
// there. A frame its predecessor does not take is registered onto the frames before it that it
// overlaps most; a frame that none takes is a break: it keeps the scanner's motion from its
// predecessor and starts a group of its own, onto which the frames after it register, and which
// the group pairs place as one piece. A break that no later frame hangs on is lost: it goes back
// into its predecessor's group, keeps its stored place there and adds no points to the group's
// merged cloud. Each set of groups joined by edges keeps its first group where it started.
// Finally the groups, and the lost frames with points, are audited where the relaxation left them
// (placementAudit.h): what does not fit every group it overlaps is put back where the scanner's
// motion puts it, or where a search finds a placement that does fit, or is unplaced. A group that
// the audit does not keep where it is is audited again frame by frame, so that its frames that fit
// where they are stay there while the others are moved or unplaced. `unplaced`
// (and the log) names the frames the audit left unplaced and the lost frames without points; those
// with points are left out of the surface.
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
    // Puts every set of groups joined by active edges back where its first group started.
    void placeUnlinked(const std::vector<std::shared_ptr<dataNode>>& groups);
    // The audit of the groups (and of the lost frames with points) where the relaxation left them
    // (placementAudit.h), a group it does not keep where it is once more frame by frame; moves
    // what it moves and keeps what it leaves unplaced.
    void auditPlacement(const std::vector<std::shared_ptr<dataNode>>& groups);
    bool isLost(const surfaceDataNode& frame) const;
    // The unplaced frames as the report (and the log) gives them.
    void reportUnplaced();

    std::shared_ptr<dataNode> root_;
    std::map<std::int64_t, std::set<std::int64_t>> lost_; // by scan, the frames no registration placed
    // by scan, the frames the audit left unplaced, each with whether it follows a placed frame
    std::map<std::int64_t, std::map<std::int64_t, bool>> audited_;
    // the fits of the frame registrations that placed a frame, where they placed it
    std::vector<double> pairFits_;
    std::vector<unplacedFrames> unplaced_;
};

} // namespace qelta::algorithms
