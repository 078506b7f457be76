// Raw point buffers of a frame that is a point cloud rather than a triangle mesh. Built in three
// layers, each a prefix of the next: points with normals and a deletion mask, then one byte per
// point, then the bucket data of a 128 x 128 grid. Operations on the points are in cloudData.cpp;
// the only ones that throw (std::out_of_range) are those given a point index or bucket cell
// outside the cloud, which would otherwise write or read past the buffers.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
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
// The grid has a cell for every index a bucketPair can hold that is not negative.
static_assert(bucketGridSize == 128 && sizeof(bucketPair::i) == 1 && std::is_signed_v<decltype(bucketPair::i)>);

// True when the pair names a cell of the grid: neither index negative.
inline bool inBucketGrid(const bucketPair& p)
{
    return p.i >= 0 && p.j >= 0;
}

// Points and normals (normals empty or one per point) and the deletion mask: bit k set means point
// k is deleted; the mask has no bits until the first point is marked.
class cloudPoints {
public:
    std::vector<point3f> points;
    std::vector<point3f> normals;
    boost::dynamic_bitset<std::uint32_t> deleted;

    cloudPoints() = default;
    // `count` points and normals whose values the caller fills.
    explicit cloudPoints(std::size_t count);
    // `count` points and normals copied from two arrays of 3 * count floats.
    cloudPoints(std::size_t count, const float* pointFloats, const float* normalFloats);

    std::size_t size() const { return points.size(); }
    bool isEmpty() const { return points.empty() && normals.empty(); }
    // Appends both and returns the new point's index.
    std::size_t addPoint(const point3f& point, const point3f& normal);
    // Sizes the mask to the point count and flags point k (below the point count).
    void markDeleted(std::size_t k);
    // Removes the flagged points and normals, keeping the order of the rest; empties the mask.
    void compactPoints();
    // Places points and normals by a 4x4 placement stored column by column (translation in
    // elements 12, 13, 14; pass the transpose of a row-major placement). Normals turn with the
    // rotation part only.
    void transform(const matrix4d& columnMajor);
};

// The placement element by element in storage order, each rounded to the nearest float.
std::array<float, 16> toFloatMatrix4(const matrix4d& m);

// Adds one byte per point (for example an outlier flag); may be empty.
class cloudPointBuffers : public cloudPoints {
public:
    std::vector<std::uint8_t> perPointBytes;

    using cloudPoints::cloudPoints;
    // Removes the bytes of flagged points when there is one byte per point, then compactPoints.
    void compactPerPointBytes();
};

// Adds the bucket index (16 384 lists of point indices, or empty without bucket data) and the
// per-point bucket pairs.
class cloudData : public cloudPointBuffers {
public:
    std::vector<std::vector<std::int32_t>> bucketIndex;
    std::vector<bucketPair> bucketPairs;

    using cloudPointBuffers::cloudPointBuffers;
    cloudData() = default;
    // `count` points and normals to be filled, and the bucket pairs taken over and indexed.
    cloudData(std::size_t count, std::vector<bucketPair> pairs);

    // Refills the index from the pairs (nothing when there are none); a pair outside the grid
    // is refused before anything changes.
    void rebuildBucketIndex();
    bool hasBuckets() const { return !bucketIndex.empty(); }
    // (-1, -1) when the cloud has no bucket data.
    bucketPair bucketOf(std::size_t k) const;
    // The points of one cell; empty when the cloud has no bucket data.
    span<std::int32_t> pointsInBucket(const bucketPair& pair) const;
    // Removes the flagged points with their normals, bytes and bucket pairs, and re-indexes.
    void compactDeleted();
};

} // namespace qelta::types
