// Wavefront OBJ text of a triangle mesh, with the MTL material file and PNG texture image that go
// beside a textured OBJ file. Malformed OBJ text (short "v" lines, corners that are not numbers,
// indices outside the lists read before their line, faces of fewer than three corners, a line of
// more than 1 MB, faces that all repeat a corner) is refused with `refusedInput` naming the line
// (objRefusals below). Writing and the side files fail with std::runtime_error and a short
// lower-case text ("cannot open file", "can't find material file", ...); nothing is caught here.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace qelta::types {

class triMesh;

// The longest line read; an OBJ line is a few dozen bytes, a face of many corners a few thousand.
constexpr std::size_t kLongestObjLine = std::size_t(1) << 20;

namespace objRefusals {
constexpr const char* kBadVertex = "line %1: a vertex needs three numbers";
constexpr const char* kBadTexCoord = "line %1: a texture coordinate needs a number";
constexpr const char* kTooFewCorners = "line %1: a face needs three corners, this one has %2";
constexpr const char* kBadCorner = "line %1: the face corner \"%2\" is no vertex number";
constexpr const char* kVertexOutOfRange = "line %1: the face names vertex %2; vertices read before it: %3";
constexpr const char* kTexCoordOutOfRange =
    "line %1: the face names texture coordinate %2; texture coordinates read before it: %3";
constexpr const char* kLineTooLong = "line %1 is longer than %2 bytes";
constexpr const char* kUnreadable = "the file could not be read past line %1";
constexpr const char* kAllFacesDegenerate =
    "all %1 faces repeat a corner (the first on line %2): the file holds no triangle";
constexpr const char* kTrianglesNeedMemory =
    "line %1: the faces so far make %2 triangles, which need about %3 MB of memory, more than the %4 MB free";
constexpr const char* kTexCoordsForVertices = "the file gives %1 texture coordinates for its %2 vertices";
constexpr const char* kTextureFile = "texture file: %1";
} // namespace objRefusals

// Writes the OBJ text of the mesh's kernel (a cloud held in point buffers gives no "v" lines).
// `path` only names the MTL file on the "mtllib" line; an empty path leaves that line out.
// Vertices flagged deleted are skipped and the rest renumbered. Returns true.
bool writeObj(std::ostream& out, const triMesh& mesh, const std::wstring& path);

// Writes the OBJ file and, for a textured mesh with faces, "<name>.mtl" and "<name>.png" beside
// it. A file is replaced only once its new content is complete. True when the OBJ file exists
// afterwards.
bool writeObjFile(const std::wstring& path, const triMesh& mesh);

// Appends the vertices and triangles of OBJ text to the mesh (callers pass an empty mesh) and sets
// its texture coordinates: per corner in the photo when some face's texture triple differs from
// its vertex triple, else per vertex in the kernel. Text without "vt" lines, or where not every
// face has texture indices, leaves the photo's coordinates as they were. Faces of more than three
// corners are split into a fan. `materialLibrary` receives the last "mtllib" name (empty without).
// `facesStored`, when set, hears the share of the faces put into the mesh after the text is read
// (0 to 1, rising), which takes a large file a good part of its load.
bool readObj(std::istream& in, triMesh& mesh, std::string& materialLibrary,
             const std::function<void(double)>& facesStored = {});

// readObj on the named file, then its material file and the "map_Kd" texture, which become the
// photo's image. Material and texture names must stay inside the OBJ file's folder: absolute
// names and names that climb out of it are refused like missing files.
bool readObjFile(const std::wstring& path, triMesh& mesh);

} // namespace qelta::types
