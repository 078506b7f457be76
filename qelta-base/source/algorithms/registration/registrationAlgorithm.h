// Frame-to-frame registration (the coarse and precise registration stages): every frame of every
// input scan is registered by ICP against the current key frame of its scan, led by texture-keypoint
// matches where the frames have them and finished on surface points alone. A registration counts
// when the frames, where it leaves them, cover 60 % of each other; otherwise the frame is registered
// against its predecessor and the key frame moves to the end of the unbroken run of registered
// frames. A frame that its predecessor does not take either is tried against the frames before it
// that it overlaps most (where the scanner's motion puts it); a frame that none takes is a break: it
// keeps the scanner's motion from its predecessor, starts a block of its own and becomes the key
// frame, so the frames after it register onto it and onto each other. Each block after the first
// is then registered as one piece onto the blocks before it. Every correction, whatever led it,
// stands only when it shows a gain beyond the scanner's noise over the placement it started from
// (correctionCheck.h); a refused one leaves that placement, which still places the frame when the
// frames fit there. Last, the scan is audited where the registration left it (placementAudit.h), in
// runs of frames registered onto one key frame: what does not fit every run it overlaps is put back
// where the scanner's motion puts it, or where a search finds a placement that does fit, or is
// unplaced; `unplaced` lists those frames (each keeps its motion to its neighbour; those with
// points are left out of the surface). The frames of a scan are registered one after another, in
// frame order, each ICP on all the run's threads (scans side by side): every decision follows from
// the frames before, so the result never depends on the thread count or on timing. Each frame's
// kd-tree is built once, a few frames ahead. `finish` hands back new scans that share the input
// frames.
// Mode 0 uses the coarse ICP settings, any other mode the scan's own (its id is the settings type).
// `init` returns 1 without data and throws std::invalid_argument "array index out of range" for a
// scan without frames; `run` returns 2 once cancelled. A failed ICP never stops the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "algorithms/registration/frameBox.h"
#include "algorithms/registration/icpRecords.h"
#include "algorithms/registration/registrationReport.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

class registrationAlgorithm : public algorithmBase, public registrationReport {
public:
    // One frame's registration.
    struct frame_result {
        std::uint64_t reference = 0; // the frame it was registered against
        float error = -1.0f;
        // a registration placed the frame; after the run, the audit left it placed
        bool registered = false;
        // From this frame's coordinates into the reference frame's; after the run, the frame's
        // final transform.
        matrix4d transform = qelta::types::identity4d();
    };

    explicit registrationAlgorithm(int mode);

    const char* name() override { return "registration algorithm"; }
    int threadCount() override { return 0; }
    int init(algorithmData* data) override;
    int run(int part) override;
    int finish() override;
    int cleanup() override { return 0; }

    const std::vector<std::vector<frame_result>>& results() const { return results_; }
    const std::vector<unplacedFrames>& unplaced() const override { return unplaced_; }

private:
    // Registers the frames of one scan in order; false when cancelled.
    bool registerScan(std::size_t scan);
    // Registers each block of frames after a break onto the sets of blocks before it, then writes
    // every frame's final transform and whether it lies in the largest set.
    void joinBlocks(std::size_t scan, const std::vector<std::size_t>& block, std::size_t blocks,
                    const std::vector<frameBox>& boxes);
    // The audit of the scan's frames where the registration left them (placementAudit.h), in runs
    // of frames registered onto one key frame (`accepted`: registered onto a key frame it overlaps
    // well; `pairScale` the median fit of the registrations that placed a frame); writes every
    // frame's final transform and whether it is placed.
    void auditScan(std::size_t scan, const std::vector<char>& accepted, double pairScale);
    icpSettingsPtr settingsFor(int scanId) const;
    // The frames' texture-keypoint matches as fixed pairs (current frame as source).
    icpCorrespondences textureMatches(const qelta::types::triMesh& current, const qelta::types::triMesh& reference,
                                      std::uint64_t seed) const;
    void reportProgress();

    int mode_;
    std::vector<std::vector<frame_result>> results_;
    std::vector<unplacedFrames> unplaced_;
    int total_ = 0;
    std::atomic<int> processed_{0};
    std::mutex progressLock_; // scans report from their own threads
};

} // namespace qelta::algorithms
