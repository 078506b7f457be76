// The direct path of the PLY surface files for the layout the program itself writes (binary
// little-endian, a vertex element of scalar properties, then an optional face element with one
// index list): the body is parsed in pieces straight into the mesh kernel or the cloud buffers,
// and a surface is written row by row from its own buffers, with no document in between.
// Reading reports every fault of a body only as false, leaving the surface to be reset: the
// caller then reads the same bytes through the document layer, which names the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "types/plyDocument.h"

namespace qelta::types {

class triMesh;

// The bytes of a PLY body: a buffer the caller keeps alive, or a stream read in pieces of about
// a mebibyte (`size` bytes are left in it).
class plyBodySource {
public:
    plyBodySource(const char* data, std::size_t size);
    plyBodySource(std::istream& in, std::uint64_t size);

    // At least `n` bytes ready at data(); false when the body ends before.
    bool need(std::size_t n);
    const unsigned char* data() const { return cur_; }
    std::size_t available() const { return std::size_t(end_ - cur_); }
    void skip(std::size_t n) { cur_ += n; }
    std::uint64_t size() const { return size_; }

private:
    std::istream* in_ = nullptr;
    std::vector<unsigned char> buffer_;
    const unsigned char* cur_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t left_ = 0; // bytes still in the stream
    std::uint64_t size_ = 0; // of the whole body
};

// Where the values sit in a vertex record of a file the direct path takes.
struct plyDirectLayout {
    std::size_t vertexCount = 0;
    std::size_t faceCount = 0;
    std::size_t recordSize = 0;
    // byte offsets in the record; -1 when absent
    int x = -1, y = -1, z = -1, nx = -1, ny = -1, nz = -1, red = -1, green = -1, blue = -1, bucketI = -1,
        bucketJ = -1;
    plyType countType = plyType::none;
    plyType entryType = plyType::none;
};

// The layout when the direct path can read a file with this header and `bodyBytes` bytes after
// it, and the surface changes only as readPly specifies; false for every other file.
bool plyDirectLayoutOf(const plyDocument& header, std::uint64_t bodyBytes, plyDirectLayout& layout);

// Fills the empty surface from the body; false on any fault of the body, when its faces make more
// than `mostTriangles` triangles or more than two a face, and when they all repeat a corner (the
// document layer names each of these).
bool readPlyDirect(plyBodySource& body, const plyDirectLayout& layout, triMesh& mesh, std::uint64_t mostTriangles);

// Writes header and body in the program's layout; the caller has checked the surface's buffers.
void writePlyDirect(std::ostream& out, const triMesh& mesh, const char* comment);

} // namespace qelta::types
