// What the OBJ, VRML and STL files share: the texture state of a mesh, live vertices renumbered
// past deleted ones, number text that does not depend on the process locale, side-file names and
// the replacing write of a whole file. Failures throw std::runtime_error with the caller's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/geometry.h"

namespace qelta::types {

class triMesh;

// About what one triangle of a surface takes once built (its face, its share of the edges,
// halfedges and vertices with their status and normals, the triangle index buffer): the readers
// refuse a file whose triangles would need more than is free before they build any.
constexpr std::uint64_t kBytesPerTriangle = 128;
// What a triangle the mesh cannot join to its neighbours adds, kept on copies of its corners:
// three vertices of its own with their attributes, and edges it shares with no other triangle.
constexpr std::uint64_t kBytesPerCopiedTriangle = 256;
// The most triangles a mesh can hold: its handles are ints.
constexpr std::uint64_t kMostMeshTriangles = 0x7FFFFFFF;

// How the texture of a mesh maps onto it, decided once per write.
enum class texCoordMode { none, perCorner, perVertex };

struct textureState {
    bool textured = false;             // the photo has an image
    texCoordMode mode = texCoordMode::none;
};

// Live kernel vertices numbered 0..n-1 in index order, skipping vertices flagged deleted, and the
// live faces (faces flagged deleted or touching a deleted vertex are left out) in those numbers.
struct liveGeometry {
    std::vector<std::uint32_t> number;     // per kernel vertex; `deletedVertex` when deleted
    std::vector<std::uint32_t> vertices;   // kernel index of each live vertex, in order
    std::vector<triangle> faces;           // renumbered corners
    std::vector<std::uint32_t> faceOrder;  // position of each written face among the live faces
    static constexpr std::uint32_t deletedVertex = 0xFFFFFFFFu;
};
liveGeometry liveGeometryOf(const triMesh& mesh);

// The mesh itself, or where it rests (triMesh::rest), `woken` made a copy of it with its kernel
// made again: the writers that walk the kernel write a resting frame from the copy and leave the
// frame at rest.
const triMesh& awakeForWriting(const triMesh& mesh, triMesh& woken);

// Per-corner when the photo owns its coordinates, per-vertex when the kernel carries them.
// Coordinates are only used for a textured mesh. A per-corner photo whose index triples do not
// cover the live faces, or name coordinates it does not hold, throws
// "texture coordinate indices do not match the mesh" instead of reading beyond its lists.
textureState textureStateOf(const triMesh& mesh, const liveGeometry& live);

// The printf form "%.<precision>g" with '.' as decimal point, whatever the locale.
std::string formatGeneral(double value, int precision);
void appendGeneral(std::string& out, double value, int precision);

// Skips blanks and tabs at `pos`, then reads a decimal number ('+' allowed) and moves `pos`
// past it; false (and `pos` unchanged) when there is none.
bool parseFloat(const std::string& text, std::size_t& pos, float& out);

// The path with the text after the last '.' of its file name replaced by `extension` (no dot);
// a file name without a dot gets ".<extension>" appended.
std::string replaceExtension(const std::string& path, const char* extension);

// Replaces (or creates) the file with exactly `bytes`; the old file stays untouched until the new
// content is complete on disk. Any failure throws std::runtime_error(errorText).
void replaceFileContent(const std::string& path, const std::string& bytes, const char* errorText);

// PNG bytes of the photo's image; an image that is missing or cannot be encoded throws
// std::runtime_error("error encoding png file").
std::string encodePhotoPng(const triMesh& mesh);

// One log line for a mesh file whose non-manifold triangles were kept on copies of their
// vertices; nothing when there were none.
void reportCopiedTriangles(std::size_t count);

// The copies a reader makes for the triangles the mesh cannot join, held to the memory free: a
// file can make every triangle need them, which its count of triangles does not show. `counted`
// is what the reader reckoned its `triangles` need already.
class copiedTriangles {
public:
    copiedTriangles(std::uint64_t triangles, std::uint64_t counted, std::uint64_t freeBytes)
        : triangles_(triangles), counted_(counted), free_(freeBytes)
    {
    }
    // One more triangle kept on copies; refuses (refusedInput, meshCopiesNeedMemory) when the
    // copies so far take the memory beyond what is free.
    void add();
    std::uint64_t count() const { return copies_; }

private:
    std::uint64_t triangles_, counted_, free_;
    std::uint64_t copies_ = 0;
};

} // namespace qelta::types
