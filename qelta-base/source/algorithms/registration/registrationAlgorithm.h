// Frame-to-frame registration (the coarse and precise registration stages): every frame of every
// input scan is registered by ICP against the current key frame of its scan, with texture-keypoint
// matches as fixed correspondences. A registration counts when its correspondences reach 60 % of
// the two frames' points together; otherwise the frame is registered against its predecessor (the
// last frame an ICP placed, when frames before it were not placed) and the key frame moves to the
// end of the unbroken run of registered frames. The frames of a scan are registered one after
// another, in frame order, each ICP on all the run's threads (scans side by side): every decision
// follows from the frames before, so the result never depends on the thread count or on timing,
// and no frame is registered against a key frame that frame order does not give it. Each frame's
// kd-tree is built once, a few frames ahead. Registrations without texture-keypoint matches leave
// out the pairs that end on a frame's border and only refine the scanner's motion
// (refinementBound.h): a larger correction counts as failed. A frame that neither its key frame
// nor its predecessor takes is not registered: it keeps the stored motion from that predecessor,
// no later frame hangs on it, and `unplaced` lists it. Until some frame is registered onto the
// first frame, such a frame starts the chain in the first frame's place (a first frame stored far
// off, or empty, is then named alone). `finish` chains the relative transforms into one transform
// per frame and hands back new scans that share the input frames.
// Mode 0 uses the coarse ICP settings, any other mode the scan's own (its id is the settings type).
// `init` returns 1 without data and throws std::invalid_argument "array index out of range" for a
// scan without frames; `run` returns 2 once cancelled. A failed ICP never stops the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "algorithms/algorithmBase.h"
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
        // an ICP run placed the frame; after the run also the frame that started the chain, once
        // a frame was placed onto it
        bool registered = false;
        // From this frame's coordinates into the reference frame's; after `finish`, the frame's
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
