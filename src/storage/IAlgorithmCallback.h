// What the stage dispatcher sees of the surface store while it runs a stage: typed reads of the
// processing settings by index, the two ways results go back into the store, what a registration
// stage could not place, why a stage failed and what the user should know of one that completed,
// and the floor plane
// that floor detection leaves for the texturing stage's bottom step. The getters never throw:
// false (target untouched) when the setting is missing or not stored with exactly that type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "types/refusal.h"

namespace qelta::types {
class scan;
}

// What a registration stage could not place in the scan under `scanKey` (frame indices in the
// scan, ascending).
struct UnplacedFrameReport {
    std::uint64_t scanKey = 0;
    std::vector<std::int64_t> frames;
    bool wholeScan = false; // none of the scan's frames joins the other scans
    // true: each frame keeps the motion the scanner measured from the frame before it (the first
    // frames of a scan: to the first frame placed) and moves with that frame; false: the frames
    // stay where the scanner put them.
    bool followsNeighbour = true;
    std::vector<std::int64_t> apart; // those of `frames` far from everything placed
    std::vector<std::int64_t> leftOut; // those of `frames` with points: the surface is made without them
};

// A frame of the scan under `scanKey` whose photo gave the texturing stage no colour, and why.
struct ColourlessFrameReport {
    std::uint64_t scanKey = 0;
    std::int64_t frame = 0; // index in the scan
    qelta::types::refusal why;
};

class IAlgorithmCallback {
public:
    // Makes one new result object for `sourceKeys` from the first scan of `results` (stage 4 or 9).
    virtual bool AddResults(std::vector<std::uint64_t> sourceKeys, int stage,
                            std::vector<std::shared_ptr<qelta::types::scan>>* results) = 0;
    virtual bool GetDoubleParameter(int index, double* value) = 0;
    virtual bool GetFloatParameter(int index, float* value) = 0;
    virtual bool GetIntParameter(int index, int* value) = 0;
    virtual bool GetStringParameter(int index, std::string* value) = 0;
    virtual bool GetBoolParameter(int index, bool* value) = 0;
    // Gives the object under `scanKey` the frames of `scan`.
    virtual bool ReplaceScanMeshes(std::uint64_t scanKey, std::shared_ptr<qelta::types::scan> scan) = 0;
    // A registration stage could not place these frames (called once per scan and kind).
    virtual void ReportUnplacedFrames(const UnplacedFrameReport& report) { (void)report; }
    // A texturing stage got no colour from this frame's photo (called once per frame).
    virtual void ReportColourlessFrame(const ColourlessFrameReport& report) { (void)report; }
    // Why the stage failed (called once, before the stage returns false; not for a cancelled one).
    virtual void ReportStageFailure(const qelta::types::refusal& why) { (void)why; }
    // What the user should know of a stage that completed: where it did other than asked.
    virtual void ReportStageNote(const qelta::types::refusal& note) { (void)note; }
    virtual ~IAlgorithmCallback() = default;

    // The plane of the last floor detection run through this callback (a point on it and its
    // normal); the texturing stage's bottom step reads it and stores its moved point back.
    std::array<float, 3> floorPoint{{0.f, 0.f, 0.f}};
    std::array<float, 3> floorNormal{{0.f, 0.f, 1.f}};
};
