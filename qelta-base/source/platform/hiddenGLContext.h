// The hidden OpenGL context of a worker thread: the texturing stage runs off the GUI thread, where
// the view's context is out of reach, so it makes a compatibility-profile context of its own and
// makes it current on the constructing thread. On X it is a GLX context on a small window of the
// program's display that is never mapped; without a display it is an EGL context on a pbuffer.
// After the context is current the extension entry points are loaded (GLEW, and the render
// library's table) and shader and frame buffer object support is required.
//
// Every failure throws std::logic_error with a fixed text ("CreateGLWindow() failed", "Can't Find
// A Suitable PixelFormat", "GL Rendering Context does not support shaders or FBO", ...), after
// whatever had been made is released. Construct and release on the same thread; the destructor
// releases and never throws (a failing step is reported on standard error).
#pragma once

#include <memory>

struct _XDisplay; // Xlib's display connection

namespace qelta::algorithms {

class HiddenGLContextProvider {
public:
    enum class backend { automatic, glx, egl };

    // automatic: GLX when the program's X display can be opened, else EGL.
    explicit HiddenGLContextProvider(backend choice = backend::automatic);
    ~HiddenGLContextProvider();
    HiddenGLContextProvider(const HiddenGLContextProvider&) = delete;
    HiddenGLContextProvider& operator=(const HiddenGLContextProvider&) = delete;

    // The drawable and context part of the constructor: true when the context is current; false
    // when no display (or EGL display) or no window could be had; throws for the later steps.
    bool CreateGLWindow(const char* title);
    // Undoes everything that exists, in reverse order; throws std::logic_error on a failed step.
    void release();

    // The backend in use while a context exists (glx or egl), else automatic.
    backend activeBackend() const;
    bool isCurrent() const;

private:
    struct glxParts;
    struct eglParts;
    // With a display already opened (taken over), or null to open the program's display.
    bool createGlx(const char* title, ::_XDisplay* display);
    bool createEgl();
    void releaseGlx();
    void releaseEgl();

    backend choice_;
    std::unique_ptr<glxParts> glx_;
    std::unique_ptr<eglParts> egl_;
};

} // namespace qelta::algorithms
