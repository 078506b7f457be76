// The keypoint cloud of one frame as the frame geometry sees it: positions that can be read as a
// span of float triples. Implementations own their storage; nothing here throws.
#pragma once

#include "types/geometry.h"

namespace scanner {

class Keypoints {
public:
    virtual ~Keypoints() = default;
    virtual qelta::types::span<qelta::types::point3f> getPoints() const = 0;
    virtual qelta::types::span<qelta::types::point3f> getNormals() const = 0;
};

} // namespace scanner
