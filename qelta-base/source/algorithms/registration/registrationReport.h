// What a registration stage could not place: per input scan, the frames that no registration (or
// the audit of its result) placed, what became of them, which of them lie far from everything that
// was placed, and which have points. The stage dispatcher hands the list on, so the window can name
// those scans and frames after the run and the surface can be made without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelta::types {
class scan;
}

namespace qelta::algorithms {

struct unplacedFrames {
    std::size_t scan = 0;             // position of the scan in the algorithm's input
    std::vector<std::int64_t> frames; // frame indices in the scan, ascending
    bool wholeScan = false;           // every frame of the scan that has points is listed
    // true: each frame keeps the motion the scanner measured from the frame before it (the first
    // frames of a scan: to the first frame placed) and moves with that frame; false: the frames
    // stay where the scanner put them.
    bool followsNeighbour = true;
    // Those of `frames` that lie, where the stage left them, in a cluster of frames apart from the
    // largest one (markFarFrames): they cannot belong to the same object.
    std::vector<std::int64_t> apart;
    // Those of `frames` with points: the surface is made without them.
    std::vector<std::int64_t> leftOut;
};

// Implemented by the registration algorithms beside algorithmBase; valid after finish.
class registrationReport {
public:
    virtual const std::vector<unplacedFrames>& unplaced() const = 0;

protected:
    ~registrationReport() = default;
};

// The log line of one entry: "could not register scan 2: nothing joins it to the registered
// scans", "could not register frame 4 of scan 1" or "could not register frames 3-5, 9 of scan 1"
// (indices from 0, as in the algorithm's input).
std::string describeUnplaced(const unplacedFrames& entry);

// Runs of consecutive frame indices, as (first, last) pairs.
std::vector<std::pair<std::int64_t, std::int64_t>> frameRuns(const std::vector<std::int64_t>& frames);

// Fills `apart` of every entry from the stage's output scans (same order as its input): frames with
// points, where the output places them, fall into clusters of frames that overlap or lie near each
// other (boxes closer than the smaller one is across); a listed frame is apart when it lies outside
// the largest cluster (by frames; the first of equals).
void markFarFrames(std::vector<unplacedFrames>& entries, const std::vector<std::shared_ptr<qelta::types::scan>>& output);

} // namespace qelta::algorithms
