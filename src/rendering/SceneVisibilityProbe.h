// Tells whether a scene draws anything into a 32 x 32 depth-only frame buffer, so that a rebuilt
// scene that lies wholly outside the view can be framed. Made and used with the scene's context
// current; the frame buffer and viewport in use before the test are put back afterwards.
#pragma once

#include <QImage>
#include <functional>

class QOpenGLFunctions_4_3_Core;

class SceneVisibilityProbe {
public:
    explicit SceneVisibilityProbe(QOpenGLFunctions_4_3_Core* functions);
    ~SceneVisibilityProbe();
    SceneVisibilityProbe(const SceneVisibilityProbe&) = delete;
    SceneVisibilityProbe& operator=(const SceneVisibilityProbe&) = delete;

    // Calls `render` with the probe's frame buffer bound and a 32 x 32 viewport; true when any
    // depth value is below the cleared far value.
    bool IsSceneVisible(const std::function<void()>& render);

private:
    double farSum_ = 261120.0;  // 32 x 32 x 255: nothing drawn
    QImage image_;
    unsigned depthBuffer_ = 0;
    unsigned framebuffer_ = 0;
    int width_ = 32;
    int height_ = 32;
    QOpenGLFunctions_4_3_Core* functions_ = nullptr;
};
