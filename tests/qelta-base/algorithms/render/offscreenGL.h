// An OpenGL 4.3 core context on an off-screen surface, current for the life of the object, with
// the render library's entry points loaded, for the render library's tests. The header names no
// toolkit OpenGL type, so tests can include the library's core-profile table beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qelta::algorithms {
class drawableWithSelection;
}

class OffscreenGL {
public:
    OffscreenGL();
    ~OffscreenGL();
    bool valid() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The flags of a drawable's selection buffer, read through its map.
std::vector<std::uint32_t> selectionFlags(qelta::algorithms::drawableWithSelection& drawable);
