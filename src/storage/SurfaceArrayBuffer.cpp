/*
 * Turns point and triangle lists into one flat byte block, and reads back only the counts, which
 * are accepted when the length worked out from them matches the real one.
 */
#include "storage/SurfaceArrayBuffer.h"

#include <cstring>
#include <stdexcept>

std::uint64_t surfaceArrayLength(std::uint64_t points, std::uint64_t triangles)
{
    // Each triple takes 12 bytes: 3 points and 1 triangle give 8 + 12 * 4 = 56.
    return 8 + 12 * (points + triangles);
}

bool readSurfaceArrayCounts(const void* bytes, std::size_t length, std::uint32_t& points, std::uint32_t& triangles)
{
    if (!bytes || length < 8)
        return false;
    std::uint32_t counts[2];
    // Copied out because `bytes` need not be aligned for 32-bit reads.
    std::memcpy(counts, bytes, sizeof counts);
    if (surfaceArrayLength(counts[0], counts[1]) != length)
        return false;
    points = counts[0];
    triangles = counts[1];
    return true;
}

std::string packSurfaceArrays(const std::vector<float>& xyz, const std::vector<std::uint32_t>& indices)
{
    if (xyz.size() % 3 != 0 || indices.size() % 3 != 0)
        throw std::invalid_argument("point and index lists must hold whole triples");
    const std::uint32_t counts[2] = {static_cast<std::uint32_t>(xyz.size() / 3),
                                     static_cast<std::uint32_t>(indices.size() / 3)};
    std::string out(sizeof counts + xyz.size() * sizeof(float) + indices.size() * sizeof(std::uint32_t), '\0');
    char* p = &out[0];
    std::memcpy(p, counts, sizeof counts);
    p += sizeof counts;
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!xyz.empty())
        std::memcpy(p, xyz.data(), xyz.size() * sizeof(float));
    p += xyz.size() * sizeof(float);
    if (!indices.empty())
        std::memcpy(p, indices.data(), indices.size() * sizeof(std::uint32_t));
    return out;
}
