// Loading of the render library's OpenGL entry points and the text of its error report. The
// entry points themselves live in one process-wide table (glTable.h, included only by the
// library's own sources so that no toolkit OpenGL header meets it). Entry points are looked up in
// the current context: the toolkit's context when there is one, else the current GLX context.
// loadGLFunctions throws std::runtime_error "unable to load OGL functions" when the two entry
// points it cannot do without are missing; every other missing entry point stays null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelta::algorithms {

// Fills the table once; later calls return at once. Needs a current OpenGL context.
void loadGLFunctions();
bool glFunctionsLoaded();
// The address of an OpenGL entry point in the current context, or null.
void* getGLProcAddress(const char* name);

// "Invalid enum", "Invalid value", "Invalid operation", "Out of memory",
// "Invalid framebuffer operation", or "Unknown error" for any other code.
const char* glErrorName(std::uint32_t error);
// Drains glGetError, printing "glError in file %s @ line %d: %s\n" on standard output for each
// error; true when there was none.
bool reportGLErrors(const char* file, int line);

// A GL_STATIC_DRAW array buffer of `floatCount` floats fed to vertex attribute `attribute`
// (`components` floats per vertex) of the vertex array that is bound. Returns the buffer name.
std::uint32_t attributeBuffer(std::uint32_t attribute, int components, const float* data, std::size_t floatCount);
// A one-level 2-D texture of `format` (bound to unit 0's GL_TEXTURE_2D afterwards) with nearest
// filtering and border clamping, as the off-screen passes use them.
std::uint32_t storageTexture(std::uint32_t format, int width, int height);

// glLineWidth, except that a forward-compatible context (where widths above 1 are an error) draws
// its lines one pixel wide.
void setLineWidth(float width);

// Pixel to normalised device coordinates of a w x h viewport and back.
inline void pixelToNormalized(double x, double y, std::uint64_t w, std::uint64_t h, double& nx, double& ny)
{
    nx = 2.0 * x / static_cast<double>(w) - 1.0;
    ny = 2.0 * y / static_cast<double>(h) - 1.0;
}
inline void normalizedToPixel(double nx, double ny, std::uint64_t w, std::uint64_t h, double& x, double& y)
{
    x = (nx + 1.0) * static_cast<double>(w) * 0.5;
    y = (ny + 1.0) * static_cast<double>(h) * 0.5;
}

} // namespace qelta::algorithms
