/*
 * Generates, binds and deletes a GL name according to the stored kind. The vector of names doubles
 * as the ownership flag: when it is empty there is nothing to bind or delete, which is the state
 * of a moved-from object and of one made with another kind.
 */
#include "algorithms/render/GLObject.h"

#include <utility>

#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

GLObject::GLObject(std::uint32_t kind) : kind_(kind)
{
    if (kind_ == GL_VERTEX_ARRAY) {
        names_.assign(count_, 0);
        gl.GenVertexArrays(count_, names_.data());
    } else if (kind_ == GL_ARRAY_BUFFER) {
        names_.assign(count_, 0);
        gl.GenBuffers(count_, names_.data());
    }
}

GLObject::~GLObject()
{
    release();
}

GLObject::GLObject(GLObject&& other) noexcept
    : count_(other.count_), kind_(other.kind_), names_(std::move(other.names_))
{
    // The source must end up without names, or its destructor would delete the one just handed
    // over.
    other.names_.clear();
}

GLObject& GLObject::operator=(GLObject&& other) noexcept
{
    if (this != &other) {
        // The name held so far has to go first, since overwriting the vector would leak it.
        release();
        count_ = other.count_;
        kind_ = other.kind_;
        names_ = std::move(other.names_);
        other.names_.clear();
    }
    return *this;
}

void GLObject::release()
{
    if (names_.empty())
        return;
    if (kind_ == GL_VERTEX_ARRAY)
        gl.DeleteVertexArrays(static_cast<GLsizei>(names_.size()), names_.data());
    else if (kind_ == GL_ARRAY_BUFFER)
        gl.DeleteBuffers(static_cast<GLsizei>(names_.size()), names_.data());
    names_.clear();
}

void GLObject::bind() const
{
    if (names_.empty())
        return;
    if (kind_ == GL_VERTEX_ARRAY)
        gl.BindVertexArray(names_[0]);
    else if (kind_ == GL_ARRAY_BUFFER)
        gl.BindBuffer(GL_ARRAY_BUFFER, names_[0]);
}

} // namespace qelta::algorithms
