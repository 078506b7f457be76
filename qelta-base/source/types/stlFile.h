// Binary STL files of a triangle mesh through OpenMesh's IO layer. Opening failures and unusable
// streams throw std::runtime_error ("cannot open file", "bad input stream"); a stream the STL
// reader cannot take gives false.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "types/refusal.h"

namespace qelta::types {

class triMesh;


// Writes the kernel's live triangles as binary STL, with the kernel's face normals when it carries
// them (else the writer computes them). The file is replaced only once its new content is
// complete. Returns the IO layer's result.
bool writeStl(const std::wstring& path, const triMesh& mesh);

// Empties the kernel and reads binary STL from the stream's current position (text STL is taken
// as binary data too). A stream whose triangle count does not fit the bytes that follow gives
// false without reading, so a damaged count cannot make the reader run away, and so does a count
// whose triangles need more memory than is free; `reason`, when given, then receives why. On
// success the triangle index buffer is rebuilt.
// `bytesLeftOver`, when given, receives the bytes after the triangles that are no blank or line end.
bool readStl(std::istream& in, triMesh& mesh, refusal* reason = nullptr, std::uint64_t* bytesLeftOver = nullptr);

} // namespace qelta::types
