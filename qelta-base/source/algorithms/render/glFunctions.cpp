#include "algorithms/render/glFunctions.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

GLFunctionTable gl;

namespace {

std::mutex& loadMutex()
{
    static std::mutex m;
    return m;
}

template <class F>
void resolve(F& pointer, const char* name)
{
    pointer = reinterpret_cast<F>(getGLProcAddress(name));
}

} // namespace

void loadGLFunctions()
{
    std::lock_guard<std::mutex> lock(loadMutex());
    if (gl.loaded)
        return;
    // These two are needed to ask the context anything at all; without them nothing else is tried.
    resolve(gl.GetIntegerv, "glGetIntegerv");
    resolve(gl.GetStringi, "glGetStringi");
    if (!gl.GetIntegerv || !gl.GetStringi)
        throw std::runtime_error("unable to load OGL functions");
#define QELTA_GL_RESOLVE_ENTRY(type, name) resolve(gl.name, "gl" #name);
    QELTA_GL_ENTRY_POINTS(QELTA_GL_RESOLVE_ENTRY)
#undef QELTA_GL_RESOLVE_ENTRY
    gl.loaded = true;
}

bool glFunctionsLoaded()
{
    std::lock_guard<std::mutex> lock(loadMutex());
    return gl.loaded;
}

const char* glErrorName(std::uint32_t error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "Invalid enum";
    case GL_INVALID_VALUE: return "Invalid value";
    case GL_INVALID_OPERATION: return "Invalid operation";
    case GL_OUT_OF_MEMORY: return "Out of memory";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "Invalid framebuffer operation";
    default: return "Unknown error";
    }
}

bool reportGLErrors(const char* file, int line)
{
    if (!gl.GetError)
        return true;
    bool clean = true;
    // A lost context keeps answering an error; the bound keeps the drain finite.
    for (int n = 0; n < 64; ++n) {
        const GLenum e = gl.GetError();
        if (e == GL_NO_ERROR)
            break;
        clean = false;
        std::printf("glError in file %s @ line %d: %s\n", file, line, glErrorName(e));
    }
    if (!clean)
        std::fflush(stdout);
    return clean;
}

} // namespace qelta::algorithms
