/*
 * Reads the current GL state into fields on construction and writes it back from the destructor or
 * an earlier `restore` call. The saved values are never refreshed, so restoring twice sets the
 * same state again.
 */
#include "algorithms/render/GLStateGuard.h"

#include <stdexcept>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

GLStateGuard::GLStateGuard()
{
    // Loading comes before the first query, which goes through the `gl` table. If this throws, the
    // destructor does not run and no state is touched by `restore`.
    try {
        loadGLFunctions();
    } catch (const std::runtime_error&) {
        throw std::runtime_error("can not load OpenGL compatibility functions");
    }
    GLint value = 0;
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    framebuffer_ = static_cast<std::uint32_t>(value);
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &value);
    program_ = static_cast<std::uint32_t>(value);
    gl.GetIntegerv(GL_DEPTH_FUNC, &value);
    depthFunc_ = static_cast<std::uint32_t>(value);
    gl.GetIntegerv(GL_VIEWPORT, viewport_);
    depthTest_ = gl.IsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    cullFace_ = gl.IsEnabled(GL_CULL_FACE) == GL_TRUE;
}

GLStateGuard::~GLStateGuard()
{
    restore();
}

void GLStateGuard::restore()
{
    // GL_FRAMEBUFFER binds the draw and the read target alike.
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.UseProgram(program_);
    if (depthTest_)
        gl.Enable(GL_DEPTH_TEST);
    else
        gl.Disable(GL_DEPTH_TEST);
    if (cullFace_)
        gl.Enable(GL_CULL_FACE);
    else
        gl.Disable(GL_CULL_FACE);
    gl.DepthFunc(depthFunc_);
    gl.Viewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

} // namespace qelta::algorithms
