#include "rendering/sceneGL.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <algorithm>
#include <iterator>

bool makeSceneCurrent(QOpenGLContext* context, QSurface* surface)
{
    if (!context || !surface)
        return false;
    // The surface is the one the context was set up on: after a doneCurrent the context no
    // longer names one.
    if (QOpenGLContext::currentContext() != context)
        return context->makeCurrent(surface);
    return true;
}

float meanDepthInWindow(QOpenGLFunctions_4_3_Core* functions, int x0, int y0, int x1, int y1)
{
    float window[23 * 23];
    std::fill(std::begin(window), std::end(window), 1.f);
    if (!functions || x1 < x0 || y1 < y0 || x1 - x0 >= 23 || y1 - y0 >= 23)
        return 1.f;
    functions->glReadPixels(x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_DEPTH_COMPONENT, GL_FLOAT, window);
    double sum = 0;
    int hits = 0;
    for (float v : window)
        if (v != 1.f) {
            sum += v;
            ++hits;
        }
    return hits > 0 ? static_cast<float>(sum / hits) : 1.f;
}
