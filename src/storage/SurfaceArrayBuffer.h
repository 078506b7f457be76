// The "buff" array source of a frame: a little-endian byte buffer of two unsigned 32-bit counts
// (points P, then triangles T), P points of three floats and T triangles of three unsigned 32-bit
// vertex indices. A buffer is well-formed only when its length is exactly 8 + 12 (P + T) bytes;
// anything else is refused (false), so counts never reach past the bytes that hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The two counts of a well-formed buffer; false (outputs untouched) otherwise.
bool readSurfaceArrayCounts(const void* bytes, std::size_t length, std::uint32_t& points, std::uint32_t& triangles);

// Byte length of a buffer with these counts (64-bit, so no count overflows it).
std::uint64_t surfaceArrayLength(std::uint64_t points, std::uint64_t triangles);

// Packs points (x, y, z per point) and triangles (three indices each) into the buffer layout.
std::string packSurfaceArrays(const std::vector<float>& xyz, const std::vector<std::uint32_t>& indices);
