// The render library's OpenGL base: entry-point loading, the error report, the state guard and
// the object-name owner.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "algorithms/render/GLObject.h"
#include "algorithms/render/GLStateGuard.h"
#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"
#include "offscreenGL.h"

using namespace qelta::algorithms;

namespace {

// The assertion in SetUp stops a test before its body if the context or the entry points could not
// be set up.
struct GLBaseTest : ::testing::Test {
    OffscreenGL context;
    void SetUp() override { ASSERT_TRUE(context.valid()); }
};

TEST_F(GLBaseTest, LoadingTwiceKeepsTheTable)
{
    // Keeps one entry point from the first load, to show that a second load leaves the table as it
    // was.
    const auto clear = gl.Clear;
    EXPECT_NO_THROW(loadGLFunctions());
    EXPECT_EQ(gl.Clear, clear);
    // Compute shaders became core in OpenGL 4.3 and subroutines in 4.0, so these entries show that
    // the newer functions are loaded too.
    EXPECT_NE(gl.DispatchCompute, nullptr);
    EXPECT_NE(gl.UniformSubroutinesuiv, nullptr);
}

TEST_F(GLBaseTest, ErrorsAreNamedAndDrained)
{
    // The last row stands for codes without a text of their own, which share "Unknown error".
    const struct {
        std::uint32_t code;
        const char* name;
    } table[] = {{GL_INVALID_ENUM, "Invalid enum"},
                 {GL_INVALID_VALUE, "Invalid value"},
                 {GL_INVALID_OPERATION, "Invalid operation"},
                 {GL_OUT_OF_MEMORY, "Out of memory"},
                 {GL_INVALID_FRAMEBUFFER_OPERATION, "Invalid framebuffer operation"},
                 {GL_STACK_OVERFLOW, "Unknown error"}};
    for (const auto& row : table)
        EXPECT_STREQ(glErrorName(row.code), row.name);

    // Leaves exactly one error flag, GL_INVALID_ENUM, for the report to find.
    gl.Enable(0xFFFF);  // not a capability
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reportGLErrors("algorithms/render/VBOMesh", 42));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "glError in file algorithms/render/VBOMesh @ line 42: Invalid enum\n");
    // True means that no error was pending, which proves that the first report had drained the
    // flag.
    EXPECT_TRUE(reportGLErrors("x", 1));
}

TEST_F(GLBaseTest, StateGuardRestoresAfterAnException)
{
    GLuint framebuffer = 0, texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 8, 8);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Each value set here differs from the one set under the guard, so a state that is not
    // restored shows up below.
    gl.Viewport(1, 2, 30, 40);
    gl.Enable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.DepthFunc(GL_LEQUAL);
    gl.UseProgram(0);
    try {
        GLStateGuard guard;
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gl.Viewport(0, 0, 8, 8);
        gl.Disable(GL_DEPTH_TEST);
        gl.Enable(GL_CULL_FACE);
        gl.DepthFunc(GL_ALWAYS);
        // Unwinding destroys the guard before the handler runs, so the state must already be
        // restored when the queries start.
        throw std::runtime_error("off-screen work failed");
    } catch (const std::runtime_error&) {
    }
    // The starting values differ from the expected ones, so a query that writes nothing cannot
    // pass.
    GLint value = -1, viewport[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    gl.GetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LEQUAL);
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 40);
    EXPECT_EQ(gl.IsEnabled(GL_DEPTH_TEST), GL_TRUE);
    EXPECT_EQ(gl.IsEnabled(GL_CULL_FACE), GL_FALSE);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
}

TEST_F(GLBaseTest, ObjectNamesAreOwnedOnce)
{
    GLObject buffer(GL_ARRAY_BUFFER);
    ASSERT_NE(buffer.name(), 0u);
    GLObject moved(std::move(buffer));
    // The moved-from object must hold 0, or both destructors would delete the same buffer.
    EXPECT_EQ(buffer.name(), 0u);
    moved.bind();
    GLint bound = 0;
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), moved.name());
    EXPECT_EQ(GLObject(GL_TEXTURE_2D).name(), 0u) << "another kind owns nothing";
    while (gl.GetError() != GL_NO_ERROR) {
    }
}

} // namespace
