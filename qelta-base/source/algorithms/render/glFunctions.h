// Loading of the render library's OpenGL entry points and the text of its error report. The
// entry points themselves live in one process-wide table (glTable.h, included only by the
// library's own sources so that no toolkit OpenGL header meets it). Entry points are looked up in
// the current context: the toolkit's context when there is one, else the current GLX context.
// loadGLFunctions throws std::runtime_error "unable to load OGL functions" when the two entry
// points it cannot do without are missing; every other missing entry point stays null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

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

// The names of a vertex array with two float attributes and an index buffer.
struct IndexedVertexArray {
    std::uint32_t vertexArray = 0;
    std::uint32_t firstBuffer = 0;
    std::uint32_t secondBuffer = 0;
    std::uint32_t indexBuffer = 0;
};
// A vertex array whose attributes 0 and 1 (`firstComponents` and `secondComponents` floats per
// vertex) come from GL_STATIC_DRAW buffers of `first` and `second`, drawn through a
// GL_STATIC_DRAW element buffer of 32-bit `indices`. Leaves no vertex array or array buffer bound.
IndexedVertexArray indexedVertexArray(const std::vector<float>& first, int firstComponents,
                                      const std::vector<float>& second, int secondComponents,
                                      const std::vector<std::uint32_t>& indices);
// A vertex array over buffers another drawable owns: attribute 0 reads three floats a vertex from
// `positionsBuffer`, elements come from `indexBuffer`. Leaves no vertex array or array buffer bound.
std::uint32_t positionsVertexArray(std::uint32_t positionsBuffer, std::uint32_t indexBuffer);
// Deletes `vertexArray` and the `buffers` that are set (names of 0 are skipped) and unbinds the
// vertex array, as a drawable's destructor does.
void deleteVertexArray(std::uint32_t& vertexArray, std::initializer_list<std::uint32_t*> buffers);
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
