// Surfaces in the program's fixed PLY layout: a binary little-endian file with a vertex element
// (x y z, then nx ny nz with normals, red green blue for coloured meshes, bucket_i bucket_j for
// bucketed clouds) and, for meshes with faces, a face element of three-entry index lists.
// Reading accepts ASCII, little- and big-endian PLY 1.0 files. Every failure is thrown as
// std::runtime_error ("bad input stream", "cannot open file", or a text naming the fault of the
// file); a file that fails its checks leaves the surface untouched.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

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
bool readPlyFile(const std::wstring& fileName, triMesh& mesh);

} // namespace qelta::types
