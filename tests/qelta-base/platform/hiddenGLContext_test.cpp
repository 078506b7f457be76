#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>
#include <EGL/egl.h>

#include <string>

#include "platform/hiddenGLContext.h"

using qelta::algorithms::HiddenGLContextProvider;

// Both ways of making the worker thread's context: GLX on the display the tests run on, and EGL,
// which needs no display. Each gives a current compatibility context with frame buffer objects,
// and leaves nothing current behind.
TEST(HiddenGLContext, EachBackendGivesACurrentCompatibilityContext)
{
    for (const auto backend : {HiddenGLContextProvider::backend::glx, HiddenGLContextProvider::backend::egl}) {
        SCOPED_TRACE(backend == HiddenGLContextProvider::backend::glx ? "glx" : "egl");
        {
            HiddenGLContextProvider context(backend);
            EXPECT_EQ(context.activeBackend(), backend);
            EXPECT_TRUE(context.isCurrent());
            const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            ASSERT_NE(version, nullptr);
            EXPECT_NE(std::string(version).find("Compatibility"), std::string::npos) << version;
            GLuint framebuffer = 0;
            glGenFramebuffers(1, &framebuffer);
            EXPECT_NE(framebuffer, 0u);
            glDeleteFramebuffers(1, &framebuffer);
            // the fixed-function matrix stack belongs to the compatibility profile only
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

            // a second provider on the same thread takes over and gives it back
            HiddenGLContextProvider second(backend);
            EXPECT_TRUE(second.isCurrent());
            EXPECT_FALSE(context.isCurrent());
        }
        EXPECT_EQ(glXGetCurrentContext(), nullptr);
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }
}
