// What a registration stage could not place: per input scan, the frames that no registration
// joined to the rest and that therefore stay where the scanner placed them. The stage dispatcher
// hands the list on, so the window can name those scans and frames after the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelta::algorithms {

struct unplacedFrames {
    std::size_t scan = 0;             // position of the scan in the algorithm's input
    std::vector<std::int64_t> frames; // frame indices in the scan, ascending
    bool wholeScan = false;           // every frame of the scan that has points is listed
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

} // namespace qelta::algorithms
