// OpenGL steps the view scenes share: making a scene's context current on the surface it was set
// up on, and the mean depth of the drawn pixels in a window of the frame buffer.
#pragma once

class QOpenGLContext;
class QOpenGLFunctions_4_3_Core;
class QSurface;

// False without a context or surface, or when the context cannot be made current.
bool makeSceneCurrent(QOpenGLContext* context, QSurface* surface);

// The mean of the depth values below 1.0 in the pixels [x0, x1] x [y0, y1] (rows from the bottom,
// at most 23 x 23); 1.0 when nothing is drawn there or the window is empty.
float meanDepthInWindow(QOpenGLFunctions_4_3_Core* functions, int x0, int y0, int x1, int y1);
