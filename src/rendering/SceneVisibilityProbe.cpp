/*
 * Renders into an off-screen depth buffer and judges from the sum of its depth bytes whether
 * anything was drawn. The constructor creates the buffers once, IsSceneVisible reuses them for
 * each test and the destructor deletes them. All three issue GL calls, so the same context must be
 * current for each.
 */
#include "rendering/SceneVisibilityProbe.h"

#include <QOpenGLFunctions_4_3_Core>

SceneVisibilityProbe::SceneVisibilityProbe(QOpenGLFunctions_4_3_Core* functions)
    : image_(32, 32, QImage::Format_Grayscale8), functions_(functions)
{
    QOpenGLFunctions_4_3_Core* f = functions_;
    GLint previous = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    f->glGenFramebuffers(1, &framebuffer_);
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    f->glGenRenderbuffers(1, &depthBuffer_);
    f->glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
    f->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width_, height_);
    f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    // There is no colour attachment, so colour drawing and reading are switched off for this frame
    // buffer.
    f->glDrawBuffer(GL_NONE);
    f->glReadBuffer(GL_NONE);
    f->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

SceneVisibilityProbe::~SceneVisibilityProbe()
{
    if (framebuffer_)
        functions_->glDeleteFramebuffers(1, &framebuffer_);
    if (depthBuffer_)
        functions_->glDeleteRenderbuffers(1, &depthBuffer_);
}

bool SceneVisibilityProbe::IsSceneVisible(const std::function<void()>& render)
{
    QOpenGLFunctions_4_3_Core* f = functions_;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint previous = 0;
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    f->glViewport(0, 0, width_, height_);
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    f->glClear(GL_DEPTH_BUFFER_BIT);
    render();
    // Rows are packed without padding; 32 bytes per row is also a multiple of 4, which matches the
    // QImage scan lines. Afterwards the alignment goes back to 4, the GL default.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, width_, height_, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, image_.bits());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    f->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    double sum = 0;
    for (int y = 0; y < height_; ++y) {
        const uchar* row = image_.constScanLine(y);
        for (int x = 0; x < width_; ++x)
            sum += row[x];
    }
    // The sum of whole bytes is exact in a double, so one pixel at 254 gives 261119 and counts as
    // visible. Depths that round to 255 do not count.
    return sum != farSum_;
}
