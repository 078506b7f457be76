// Owner of one OpenGL object name of one kind: a vertex array (GL_VERTEX_ARRAY) or a buffer
// (GL_ARRAY_BUFFER); another kind owns nothing. Made and destroyed with its context current.
// Move-only, so a name is deleted exactly once.
#pragma once

#include <cstdint>
#include <vector>

namespace qelta::algorithms {

class GLObject {
public:
    explicit GLObject(std::uint32_t kind);
    ~GLObject();
    GLObject(GLObject&& other) noexcept;
    GLObject& operator=(GLObject&& other) noexcept;
    GLObject(const GLObject&) = delete;
    GLObject& operator=(const GLObject&) = delete;

    void bind() const;
    std::uint32_t name() const { return names_.empty() ? 0 : names_[0]; }
    std::uint32_t kind() const { return kind_; }

private:
    void release();

    std::int32_t count_ = 1;
    std::uint32_t kind_ = 0;
    std::vector<std::uint32_t> names_;
};

} // namespace qelta::algorithms
