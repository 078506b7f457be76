#include "platform/hiddenGLContext.h"

#include <GL/glew.h>
// GLEW's header comes first: it stands in for gl.h, which the GLX header would bring otherwise.
#include <GL/glx.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <stdexcept>

#include "algorithms/render/glFunctions.h"

namespace qelta::algorithms {

namespace {

constexpr int kSide = 128; // the drawable is never drawn into; its size only has to be valid

// X errors arrive asynchronously and Xlib's default handler ends the process; while the window
// is made, a quiet handler records them instead, on the thread that syncs.
thread_local bool xErrorSeen = false;
int quietXError(Display*, XErrorEvent*)
{
    xErrorSeen = true;
    return 0;
}

// GLEW keeps its entry points in globals.
std::mutex& glewMutex()
{
    static std::mutex m;
    return m;
}

// A busy X server turns a connection away now and then; a few tries a moment apart ride that out
// without taking a display that is not there for one that is slow.
Display* openDisplay()
{
    for (int attempt = 0;; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr))
            return display;
        const char* name = std::getenv("DISPLAY");
        if (attempt == 4 || !name || !*name)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    }
}

[[noreturn]] void fail(const char* text)
{
    throw std::logic_error(text);
}

} // namespace

struct HiddenGLContextProvider::glxParts {
    Display* display = nullptr;
    Colormap colormap = 0;
    Window window = 0;
    GLXWindow drawable = 0;
    GLXContext context = nullptr;
};

struct HiddenGLContextProvider::eglParts {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

HiddenGLContextProvider::HiddenGLContextProvider(backend choice) : choice_(choice)
{
    if (!CreateGLWindow("GL helper"))
        fail("CreateGLWindow() failed");
    bool supported = false;
    {
        std::lock_guard<std::mutex> lock(glewMutex());
        glewExperimental = GL_TRUE;
        // Under EGL the GLX part of GLEW finds no display and says so; the GL entry points are
        // loaded all the same, so the result is not looked at.
        (void)glewInit();
        supported = GLEW_ARB_vertex_shader && GLEW_ARB_fragment_shader && GLEW_ARB_framebuffer_object;
    }
    if (supported) {
        try {
            loadGLFunctions(); // the render library's table, for its shader programs
        } catch (const std::exception&) {
            supported = false;
        }
    }
    if (!supported) {
        release();
        fail("GL Rendering Context does not support shaders or FBO");
    }
}

HiddenGLContextProvider::~HiddenGLContextProvider()
{
    try {
        release();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hidden GL context: %s\n", e.what());
    }
}

bool HiddenGLContextProvider::CreateGLWindow(const char* title)
{
    switch (choice_) {
    case backend::glx: return createGlx(title, nullptr);
    case backend::egl: return createEgl();
    case backend::automatic: break;
    }
    // Only a display that can be opened decides for GLX; an opened display that then fails is a
    // failure, not a reason to try the other way.
    if (Display* display = openDisplay())
        return createGlx(title, display);
    return createEgl();
}

bool HiddenGLContextProvider::createGlx(const char* title, Display* display)
{
    glx_ = std::make_unique<glxParts>();
    glxParts& g = *glx_;
    g.display = display ? display : openDisplay();
    if (!g.display) {
        glx_.reset();
        return false;
    }
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                              GLX_DEPTH_SIZE, 24, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(g.display, DefaultScreen(g.display), attributes, &count);
    if (!configs || count < 1) {
        if (configs)
            XFree(configs);
        release();
        fail("Can't Find A Suitable PixelFormat");
    }
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(g.display, config);
    if (!visual) {
        release();
        fail("Can't Set The PixelFormat");
    }

    xErrorSeen = false;
    auto previousHandler = XSetErrorHandler(quietXError);
    const Window root = RootWindow(g.display, visual->screen);
    g.colormap = XCreateColormap(g.display, root, visual->visual, AllocNone);
    XSetWindowAttributes wa{};
    wa.colormap = g.colormap;
    wa.border_pixel = 0;
    // Never mapped: the window only carries the pixel format; rendering goes to frame buffers.
    g.window = XCreateWindow(g.display, root, 0, 0, kSide, kSide, 0, visual->depth, InputOutput, visual->visual,
                             CWColormap | CWBorderPixel, &wa);
    XFree(visual);
    if (g.window)
        XStoreName(g.display, g.window, title);
    XSync(g.display, False);
    bool windowMade = g.window && !xErrorSeen;
    if (windowMade) {
        g.drawable = glXCreateWindow(g.display, config, g.window, nullptr);
        XSync(g.display, False);
        if (!g.drawable || xErrorSeen) {
            XSetErrorHandler(previousHandler);
            release();
            fail("Can't Create A GL Device Context");
        }
        g.context = glXCreateNewContext(g.display, config, GLX_RGBA_TYPE, nullptr, True);
        XSync(g.display, False);
    }
    XSetErrorHandler(previousHandler);
    if (!windowMade) {
        release();
        return false;
    }
    if (!g.context) {
        release();
        fail("Can't Create A GL Rendering Context");
    }
    if (!glXMakeContextCurrent(g.display, g.drawable, g.drawable, g.context)) {
        release();
        fail("Can't Activate The GL Rendering Context");
    }
    return true;
}

bool HiddenGLContextProvider::createEgl()
{
    egl_ = std::make_unique<eglParts>();
    eglParts& e = *egl_;
    // The surfaceless platform needs no window system at all; older drivers get the default.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay)
        e.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (e.display == EGL_NO_DISPLAY)
        e.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (e.display == EGL_NO_DISPLAY || !eglInitialize(e.display, nullptr, nullptr)) {
        egl_.reset();
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        release();
        fail("Can't Set The PixelFormat");
    }
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(e.display, attributes, &config, 1, &count) || count < 1) {
        release();
        fail("Can't Find A Suitable PixelFormat");
    }
    const EGLint size[] = {EGL_WIDTH, kSide, EGL_HEIGHT, kSide, EGL_NONE};
    e.surface = eglCreatePbufferSurface(e.display, config, size);
    if (e.surface == EGL_NO_SURFACE) {
        release();
        fail("Can't Create A GL Device Context");
    }
    // No version asked for: the driver gives its highest compatibility-profile context.
    e.context = eglCreateContext(e.display, config, EGL_NO_CONTEXT, nullptr);
    if (e.context == EGL_NO_CONTEXT) {
        release();
        fail("Can't Create A GL Rendering Context");
    }
    if (!eglMakeCurrent(e.display, e.surface, e.surface, e.context)) {
        release();
        fail("Can't Activate The GL Rendering Context");
    }
    return true;
}

void HiddenGLContextProvider::release()
{
    if (glx_)
        releaseGlx();
    if (egl_)
        releaseEgl();
}

void HiddenGLContextProvider::releaseGlx()
{
    glxParts& g = *glx_;
    if (g.context) {
        // Only this provider's own context is detached from the thread.
        if (glXGetCurrentContext() == g.context && !glXMakeContextCurrent(g.display, None, None, nullptr))
            fail("Release Of DC And RC Failed");
        glXDestroyContext(g.display, g.context);
        g.context = nullptr;
    }
    if (g.drawable) {
        glXDestroyWindow(g.display, g.drawable);
        g.drawable = 0;
    }
    if (g.window) {
        XDestroyWindow(g.display, g.window);
        g.window = 0;
    }
    if (g.colormap) {
        XFreeColormap(g.display, g.colormap);
        g.colormap = 0;
    }
    if (g.display) {
        XCloseDisplay(g.display);
        g.display = nullptr;
    }
    glx_.reset();
}

void HiddenGLContextProvider::releaseEgl()
{
    eglParts& e = *egl_;
    if (e.context != EGL_NO_CONTEXT) {
        if (eglGetCurrentContext() == e.context &&
            !eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
            fail("Release Of DC And RC Failed");
        if (!eglDestroyContext(e.display, e.context))
            fail("Release Rendering Context Failed");
        e.context = EGL_NO_CONTEXT;
    }
    if (e.surface != EGL_NO_SURFACE) {
        if (!eglDestroySurface(e.display, e.surface))
            fail("Release Device Context Failed");
        e.surface = EGL_NO_SURFACE;
    }
    // The display is left initialised: it is shared by the whole process (another context of the
    // program may use it), and EGL does not count initialisations.
    eglReleaseThread();
    egl_.reset();
}

HiddenGLContextProvider::backend HiddenGLContextProvider::activeBackend() const
{
    if (glx_)
        return backend::glx;
    if (egl_)
        return backend::egl;
    return backend::automatic;
}

bool HiddenGLContextProvider::isCurrent() const
{
    if (glx_)
        return glx_->context && glXGetCurrentContext() == glx_->context;
    if (egl_)
        return egl_->context != EGL_NO_CONTEXT && eglGetCurrentContext() == egl_->context;
    return false;
}

} // namespace qelta::algorithms
