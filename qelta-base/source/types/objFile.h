// Wavefront OBJ text of a triangle mesh, with the MTL material file and PNG texture image that go
// beside a textured OBJ file. Malformed OBJ text (short "v" lines, corners that are not numbers,
// indices outside the lists read before their line, faces of fewer than three corners or more
// than kMostObjFaceCorners, faces that all repeat a corner) is refused with `refusedInput` naming
// the line (the obj* kinds of refusalKinds.h), and so is text whose triangles need more memory
// than is free. Lines are read as they come, whatever their length. Writing and the side files fail with std::runtime_error and a
// short lower-case text ("cannot open file", "can't find material file", ...); nothing is caught
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace qelta::types {

class triMesh;


// Writes the OBJ text of the mesh's kernel (a cloud held in point buffers gives no "v" lines).
// `path` only names the MTL file on the "mtllib" line; an empty path leaves that line out.
// Vertices flagged deleted are skipped and the rest renumbered. Returns true.
bool writeObj(std::ostream& out, const triMesh& mesh, const std::wstring& path);

// Writes the OBJ file and, for a textured mesh with faces, "<name>.mtl" and "<name>.png" beside
// it. A file is replaced only once its new content is complete. True when the OBJ file exists
// afterwards.
bool writeObjFile(const std::wstring& path, const triMesh& mesh);

// The most corners one face may have. A face of n corners becomes a fan of n - 2 triangles, each
// as large as the polygon's corners make it: a long face line naming the same few vertices again
// and again becomes as many triangles lying on one another, which the view draws over each other
// one by one. Such a line is no polygon of a mesh file; a longer face is refused with its line.
constexpr std::uint64_t kMostObjFaceCorners = 4096;

// Appends the vertices and triangles of OBJ text to the mesh (callers pass an empty mesh) and sets
// its texture coordinates: per corner in the photo when some face's texture triple differs from
// its vertex triple, else per vertex in the kernel. Text without "vt" lines, or where not every
// face has texture indices, leaves the photo's coordinates as they were. Faces of more than three
// corners (up to kMostObjFaceCorners) are split into a fan. `materialLibrary` receives the last
// "mtllib" name (empty without).
// `facesStored`, when set, hears the share of the faces put into the mesh after the text is read
// (0 to 1, rising), which takes a large file a good part of its load.
bool readObj(std::istream& in, triMesh& mesh, std::string& materialLibrary,
             const std::function<void(double)>& facesStored = {});
// The same with the memory free given instead of asked of the machine (platform::freeMemoryBytes).
bool readObj(std::istream& in, triMesh& mesh, std::string& materialLibrary,
             const std::function<void(double)>& facesStored, std::uint64_t freeBytes);

// readObj on the named file, then its material file and the "map_Kd" texture, which become the
// photo's image. Material and texture names must stay inside the OBJ file's folder: absolute
// names and names that climb out of it are refused like missing files.
bool readObjFile(const std::wstring& path, triMesh& mesh);

} // namespace qelta::types
