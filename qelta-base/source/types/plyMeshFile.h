// Surfaces in the program's fixed PLY layout: a binary little-endian file with a vertex element
// (x y z, then nx ny nz with normals, red green blue for coloured meshes, bucket_i bucket_j for
// bucketed clouds) and, for meshes with faces, a face element of three-entry index lists.
// Reading accepts ASCII, little- and big-endian PLY 1.0 files. A fault of the file is thrown as
// `refusedInput` naming it with its element and row (the ply* kinds of refusalKinds.h): among
// them faces whose triangles would need more memory than is free (triangles kept on copies of
// their corners counted as they come), and faces that all repeat a corner. Other failures are std::runtime_error ("bad input stream", "cannot open file"). A file
// that fails its checks leaves the surface untouched.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include <cstdint>

namespace qelta::types {

class triMesh;


// Writes the surface; the caller keeps its triangle index buffer current (updateFaceIndices).
// Returns true; throws when the surface's buffers disagree with its counts.
bool writePly(std::ostream& out, const triMesh& mesh);
// Writes beside the target first and replaces it only once the whole file is written, so a
// failed save leaves an existing file as it was.
bool writePlyFile(const std::wstring& fileName, const triMesh& mesh);

// Fills an empty surface: a mesh when the file has faces (polygons are split into triangles
// around their first corner), else a point cloud with one normal per point (zero when the
// file has none) and the file's bucket pairs.
bool readPly(std::istream& in, triMesh& mesh);
// The same from the bytes of a whole file in memory, read in place.
bool readPly(const char* data, std::size_t size, triMesh& mesh);
// The same with the memory free given instead of asked of the machine (platform::freeMemoryBytes).
bool readPly(std::istream& in, triMesh& mesh, std::uint64_t freeBytes);
bool readPly(const char* data, std::size_t size, triMesh& mesh, std::uint64_t freeBytes);
// The same, telling the bytes after the file's data that it does not read (blanks and line ends
// left out): a file that holds more than it declares.
bool readPly(const char* data, std::size_t size, triMesh& mesh, std::uint64_t freeBytes, std::uint64_t* bytesLeftOver);
bool readPlyFile(const std::wstring& fileName, triMesh& mesh);

} // namespace qelta::types
