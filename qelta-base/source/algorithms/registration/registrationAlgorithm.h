// Frame-to-frame registration (the coarse and precise registration stages): every frame of every
// input scan is registered by ICP against the current key frame of its scan, with texture-keypoint
// matches as fixed correspondences, on all runner threads. A registration counts when its
// correspondences reach 60 % of the two frames' points together; otherwise the frame is
// registered against its predecessor and the key frame moves to the end of the unbroken run of
// registered frames. The threads register frames ahead against the key frame they expect; the
// results are taken up strictly in frame order, and a frame whose key frame turned out otherwise
// is registered again, so the result never depends on the thread count or on timing. `finish` chains the relative transforms into one transform per frame and
// hands back new scans that share the input frames. Mode 0 uses the coarse ICP settings, any other
// mode the scan's own (its id is the settings type).
// `init` returns 1 without data and throws std::invalid_argument "array index out of range" for a
// scan without frames; `run` returns 2 once cancelled. A failed ICP never stops the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "algorithms/registration/icpRecords.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

class registrationAlgorithm : public algorithmBase {
public:
    // One frame's registration.
    struct frame_result {
        std::uint64_t reference = 0; // the frame it was registered against
        float error = -1.0f;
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

private:
    // A frame registered against the key frame expected when it was handed out; when that
    // registration was refused, also against its predecessor.
    struct trial {
        bool done = false;
        std::uint64_t key = 0;
        bool accepted = false;
        bool fallback = false; // onPredecessor holds the registration against the predecessor
        frame_result onKey, onPredecessor;
    };

    // A frame to register, with the key frame to expect: first those sent back to be registered
    // again, then the next in scan and frame order; waits while other threads may still send
    // frames back. False once every frame is taken up, or on cancellation.
    bool takeFrame(std::size_t& scan, std::size_t& frame, std::uint64_t& key);
    trial registerFrame(std::size_t scan, std::size_t frame, std::uint64_t key) const;
    // The key frame a frame of the scan gets once the trials in so far are taken up (lock held).
    std::uint64_t expectedKey(std::size_t scan) const;
    bool stillExpected(std::size_t scan, std::uint64_t key) const;
    // Hands in a frame's trial; takes up, in frame order, every trial that is ready, unless another
    // thread does so already, and sends back those registered against a key frame that frame
    // order did not give them.
    void deliver(std::size_t scan, std::size_t frame, trial t);
    icpSettingsPtr settingsFor(int scanId) const;
    // The frames' texture-keypoint matches as fixed pairs (current frame as source).
    icpCorrespondences textureMatches(const qelta::types::triMesh& current, const qelta::types::triMesh& reference,
                                      std::uint64_t seed) const;
    // Aligns `current` onto `reference` from N; true when the ICP succeeded.
    bool align(const qelta::types::triMesh* current, const qelta::types::triMesh* reference, const matrix4d& N,
               const icpSettingsPtr& settings, icp_statistics& out, std::uint64_t seed) const;

    int mode_;
    std::vector<std::vector<frame_result>> results_;
    std::size_t scanCursor_ = 0;
    std::size_t frameCursor_ = 0;
    std::set<std::pair<std::size_t, std::size_t>> redo_; // frames sent back, lowest first
    std::vector<std::uint64_t> keyFrames_;
    std::vector<std::uint64_t> lastRegistered_;
    std::vector<std::vector<trial>> trials_;
    std::size_t commitScan_ = 0, commitFrame_ = 0; // the next trial to take up
    bool committing_ = false;                      // a thread is taking trials up
    int total_ = 0;
    std::atomic<int> processed_{0};
    // One lock for the cursors, the progress report, the key frames, last-registered indices,
    // trials, the commit cursor and the frame results: none is held during a registration.
    mutable std::mutex stateLock_;
    std::condition_variable workToDo_;
};

} // namespace qelta::algorithms
