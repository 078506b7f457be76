// Raw point buffers of a frame that is a point cloud rather than a triangle mesh. Built in three
// layers, each a prefix of the next: points with normals and a deletion mask, then one byte per
// point, then the bucket data of a 128 x 128 grid. No operation here throws.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/dynamic_bitset.hpp>

#include "types/geometry.h"

namespace qelta::types {

// Cell of the 128 x 128 bucket grid: list i * 128 + j of the bucket index.
struct bucketPair {
    std::int8_t i = 0;
    std::int8_t j = 0;
};

constexpr int bucketGridSize = 128;
constexpr int bucketCellCount = bucketGridSize * bucketGridSize;

// Points and normals (normals empty or one per point) and the deletion mask: bit k set means point
// k is deleted; the mask has no bits until the first point is marked.
class cloudPoints {
public:
    std::vector<point3f> points;
    std::vector<point3f> normals;
    boost::dynamic_bitset<std::uint32_t> deleted;

    std::size_t size() const { return points.size(); }
    bool isEmpty() const { return points.empty() && normals.empty(); }
};

// Adds one byte per point (for example an outlier flag); may be empty.
class cloudPointBuffers : public cloudPoints {
public:
    std::vector<std::uint8_t> perPointBytes;
};

// Adds the bucket index (16 384 lists of point indices, or empty without bucket data) and the
// per-point bucket pairs.
class cloudData : public cloudPointBuffers {
public:
    std::vector<std::vector<std::int32_t>> bucketIndex;
    std::vector<bucketPair> bucketPairs;
};

} // namespace qelta::types
