/*
 * Fills the shared table of OpenGL pointers under a lock and offers helpers that build, bind and
 * delete objects through it. Loading must succeed before any helper that calls OpenGL, because the
 * pointers are null until then and most calls are made unchecked. The helpers also depend on the
 * context's current bindings: attribute and element buffers attach to whichever vertex array is
 * bound, which fixes the order of their calls.
 */
#include "algorithms/render/glFunctions.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

// All members start from constants, so the table already holds nulls before any constructor of a
// global object runs.
GLFunctionTable gl;

namespace {

std::mutex& loadMutex()
{
    // A function-local static is created on first use, so the lock works even when called while
    // other globals are being initialised.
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
    // If either lookup fails, the exception leaves loaded false, and a later call tries again, for
    // example once a context is current.
    resolve(gl.GetStringi, "glGetStringi");
    if (!gl.GetIntegerv || !gl.GetStringi)
        throw std::runtime_error("unable to load OGL functions");
#define QELTA_GL_RESOLVE_ENTRY(type, name) resolve(gl.name, "gl" #name);
    // Expands to one lookup per table entry, the two above included. A missing function is stored
    // as null without an error here.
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
    // Without glGetError nothing can be asked, so the answer is true, as if no error were pending.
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

std::uint32_t attributeBuffer(std::uint32_t attribute, int components, const float* data, std::size_t floatCount)
{
    GLuint buffer = 0;
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floatCount * sizeof(float)), data, GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(attribute);
    // The pointer call ties the attribute to the buffer bound now. That buffer stays bound on
    // return, and callers unbind it themselves.
    gl.VertexAttribPointer(attribute, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    return buffer;
}

IndexedVertexArray indexedVertexArray(const std::vector<float>& first, int firstComponents,
                                      const std::vector<float>& second, int secondComponents,
                                      const std::vector<std::uint32_t>& indices)
{
    IndexedVertexArray names;
    gl.GenVertexArrays(1, &names.vertexArray);
    gl.BindVertexArray(names.vertexArray);
    names.firstBuffer = attributeBuffer(0, firstComponents, first.data(), first.size());
    names.secondBuffer = attributeBuffer(1, secondComponents, second.data(), second.size());
    gl.GenBuffers(1, &names.indexBuffer);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, names.indexBuffer);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(),
                  GL_STATIC_DRAW);
    // The element buffer binding belongs to the vertex array, so the array is released first;
    // unbinding the element buffer before this would remove the indices from it.
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return names;
}

std::uint32_t positionsVertexArray(std::uint32_t positionsBuffer, std::uint32_t indexBuffer)
{
    GLuint vertexArray = 0;
    gl.GenVertexArrays(1, &vertexArray);
    gl.BindVertexArray(vertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, positionsBuffer);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    // Must happen while the vertex array is bound, as the array stores this binding.
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return vertexArray;
}

void deleteVertexArray(std::uint32_t& vertexArray, std::initializer_list<std::uint32_t*> buffers)
{
    // Needs the owning context current. The variables keep their old numbers, so this is meant to
    // run once per set of names.
    if (vertexArray)
        gl.DeleteVertexArrays(1, &vertexArray);
    for (GLuint* b : buffers)
        if (*b)
            gl.DeleteBuffers(1, b);
    gl.BindVertexArray(0);
}

std::uint32_t storageTexture(std::uint32_t format, int width, int height)
{
    GLuint texture = 0;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    // Allocates immutable storage: size and format are fixed from here on, so a new size needs a
    // new texture.
    gl.TexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    return texture;
}

void setLineWidth(float width)
{
    GLint flags = 0;
    gl.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
    // The limit applies only to such contexts: a request for 2 becomes 1 there and stays 2
    // elsewhere, while widths of 1 or less pass through.
    if ((flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) && width > 1.f)
        width = 1.f;
    gl.LineWidth(width);
}

} // namespace qelta::algorithms
