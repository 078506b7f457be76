// What a texturing stage could not use: the frames whose photo gave the texture no colour, and
// why. The stage dispatcher hands the list on, so that the window can name those frames after the
// run, in its own language (the reasons are refusals it words itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/refusal.h"

namespace qelta::algorithms {

struct colourlessFrame {
    std::size_t scan = 0;   // position of the frame's scan in the algorithm's input (1: the first photo scan)
    std::int64_t frame = 0; // frame index in that scan
    qelta::types::refusal why;
};

// Implemented by the texturing algorithm beside algorithmBase; valid after run. In input order:
// scan by scan, frame by frame.
class textureReport {
public:
    virtual const std::vector<colourlessFrame>& colourless() const = 0;

protected:
    ~textureReport() = default;
};

} // namespace qelta::algorithms
