// Saves the OpenGL state that off-screen work changes (draw frame buffer, current program, depth
// test and function, face culling, viewport) and puts it back when the scope ends, also when an
// exception leaves it. Needs a current context; the constructor loads the entry points when that
// has not happened yet and throws std::runtime_error "can not load OpenGL compatibility functions"
// when it cannot.
#pragma once

#include <cstdint>

namespace qelta::algorithms {

class GLStateGuard {
public:
    GLStateGuard();
    ~GLStateGuard();
    GLStateGuard(const GLStateGuard&) = delete;
    GLStateGuard& operator=(const GLStateGuard&) = delete;

    void restore();

private:
    std::uint32_t framebuffer_ = 0;
    std::uint32_t program_ = 0;
    std::uint32_t depthFunc_ = 0;
    std::int32_t viewport_[4] = {0, 0, 0, 0};
    bool depthTest_ = false;
    bool cullFace_ = false;
};

} // namespace qelta::algorithms
