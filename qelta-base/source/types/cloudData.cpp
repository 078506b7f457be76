/*
 * Edits point clouds held as parallel arrays, in which one index stands for the same point in
 * points, normals, bytes and bucket pairs. Deletion takes two steps: points are first flagged in a
 * shared mask, then a compaction squeezes the arrays by that mask and empties it. Each layer
 * compacts its own arrays before calling the layer below, because the lowest one clears the mask.
 * The bucket index is derived from the pairs and is rebuilt after points move to new indices.
 */
#include "types/cloudData.h"

#include <Eigen/Dense>

#include <cstring>
#include <stdexcept>
#include <string>

namespace qelta::types {

namespace {

// Keeps the elements whose mask bit is clear, in order; bits past the mask's end count as clear.
template <class T>
void removeFlagged(std::vector<T>& values, const boost::dynamic_bitset<std::uint32_t>& mask)
{
    // Works in place: kept never runs ahead of k, so an element is read before its slot is
    // overwritten. With values a, b, c, d and bit 1 set, c moves to slot 1, d to slot 2, and the
    // size becomes 3.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        // The size test must come first, as test may not be called with a bit past the mask's end.
        if (k < mask.size() && mask.test(k))
            continue;
        if (kept != k)
            values[kept] = values[k];
        ++kept;
    }
    values.resize(kept);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// point layer

cloudPoints::cloudPoints(std::size_t count) : points(count), normals(count) {}

cloudPoints::cloudPoints(std::size_t count, const float* pointFloats, const float* normalFloats)
    : points(count), normals(count)
{
    // With no points there is no element 0 to take an address from. The copy treats each point3f
    // as three adjacent floats.
    if (count > 0) {
        std::memcpy(points[0].data(), pointFloats, count * sizeof(point3f));
        std::memcpy(normals[0].data(), normalFloats, count * sizeof(point3f));
    }
}

std::size_t cloudPoints::addPoint(const point3f& point, const point3f& normal)
{
    points.push_back(point);
    normals.push_back(normal);
    return points.size() - 1;
}

void cloudPoints::markDeleted(std::size_t k)
{
    // an index past the points would write past the mask
    if (k >= points.size())
        throw std::out_of_range("cloud point " + std::to_string(k) + " marked, the cloud has " +
                                std::to_string(points.size()) + " points");
    // Points may have been added since the last mark; growing the mask gives them clear bits and
    // keeps the flags already set.
    deleted.resize(points.size());
    deleted.set(k);
}

void cloudPoints::compactPoints()
{
    // Asks for the mask's size, not for set bits: no bits at all means nothing was marked since
    // the last compaction.
    if (deleted.size() == 0)
        return;
    deleted.resize(points.size());
    removeFlagged(points, deleted);
    removeFlagged(normals, deleted);
    deleted.clear();
}

std::array<float, 16> toFloatMatrix4(const matrix4d& m)
{
    std::array<float, 16> f;
    for (int k = 0; k < 16; ++k)
        f[k] = static_cast<float>(m[k]);
    return f;
}

void cloudPoints::transform(const matrix4d& columnMajor)
{
    const std::array<float, 16> f = toFloatMatrix4(columnMajor);
    const Eigen::Map<const Eigen::Matrix4f> F(f.data()); // Eigen's default storage is column by column
    const Eigen::Matrix3f L = F.topLeftCorner<3, 3>();
    const Eigen::Vector3f t = F.block<3, 1>(0, 3);
    for (auto& p : points) {
        Eigen::Map<Eigen::Vector3f> v(p.data());
        // Eigen evaluates the matrix product into a temporary before assigning, so v can stand on
        // both sides.
        v = L * v + t;
    }
    if (normals.empty())
        return;
    // Normals turn with the rotation part of L only, so a scaled placement keeps their length.
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(L, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3f U = svd.matrixU();
    const Eigen::Matrix3f V = svd.matrixV();
    // U times V transposed is a reflection when L mirrors, and flipping one axis turns it back
    // into a rotation. For L = diag(-3, 2, 1) the product is diag(-1, 1, 1) with determinant -1,
    // so x is -1 and R becomes the identity. For a uniform scale of 2, R is the identity as well.
    const float x = (U * V.transpose()).determinant() < 0 ? -1.f : 1.f;
    const Eigen::Matrix3f R = U * Eigen::Vector3f(x, 1.f, 1.f).asDiagonal() * V.transpose();
    for (auto& n : normals) {
        Eigen::Map<Eigen::Vector3f> v(n.data());
        v = R * v;
    }
}

// ---------------------------------------------------------------------------------------------
// per-point bytes

void cloudPointBuffers::compactPerPointBytes()
{
    if (deleted.size() == 0)
        return;
    // Runs before compactPoints, which shrinks the points this size is compared with and clears
    // the mask.
    if (perPointBytes.size() == points.size())
        removeFlagged(perPointBytes, deleted);
    compactPoints();
}

// ---------------------------------------------------------------------------------------------
// buckets

cloudData::cloudData(std::size_t count, std::vector<bucketPair> pairs) : cloudPointBuffers(count)
{
    bucketPairs = std::move(pairs);
    rebuildBucketIndex();
}

void cloudData::rebuildBucketIndex()
{
    if (bucketPairs.empty())
        return;
    // a pair outside the grid would address a list that does not exist
    for (std::size_t k = 0; k < bucketPairs.size(); ++k)
        if (!inBucketGrid(bucketPairs[k]))
            throw std::out_of_range("bucket pair (" + std::to_string(bucketPairs[k].i) + ", " +
                                    std::to_string(bucketPairs[k].j) + ") of point " + std::to_string(k) +
                                    " lies outside the 128 x 128 grid");
    // The lists are emptied one by one, not dropped, so their memory can be reused; the resize
    // then creates whatever lists are missing.
    for (auto& list : bucketIndex)
        list.clear();
    bucketIndex.resize(bucketCellCount);
    // Pair (2, 5) lands in list 2 * 128 + 5 = 261. The indices are widened to int before
    // multiplying, so the largest pair, (127, 127), reaches 16383, the last list.
    for (std::size_t k = 0; k < bucketPairs.size(); ++k)
        bucketIndex[bucketPairs[k].i * bucketGridSize + bucketPairs[k].j].push_back(static_cast<std::int32_t>(k));
}

bucketPair cloudData::bucketOf(std::size_t k) const
{
    if (bucketIndex.empty())
        return bucketPair{-1, -1};
    if (k >= bucketPairs.size())
        throw std::out_of_range("bucket of point " + std::to_string(k) + " asked, the cloud has " +
                                std::to_string(bucketPairs.size()) + " bucket pairs");
    return bucketPairs[k];
}

span<std::int32_t> cloudData::pointsInBucket(const bucketPair& pair) const
{
    if (bucketIndex.empty())
        return {};
    if (!inBucketGrid(pair))
        throw std::out_of_range("bucket (" + std::to_string(pair.i) + ", " + std::to_string(pair.j) +
                                ") lies outside the 128 x 128 grid");
    return span<std::int32_t>(bucketIndex[pair.i * bucketGridSize + pair.j]);
}

void cloudData::compactDeleted()
{
    if (deleted.size() == 0)
        return;
    if (!bucketIndex.empty()) {
        // The pairs need the mask, so they go before compactPerPointBytes. Removing point 1 of
        // four turns points 2 and 3 into 1 and 2, which is why the lists cannot be kept.
        removeFlagged(bucketPairs, deleted);
        // rebuildBucketIndex returns at once when there are no pairs, so this case has to be
        // handled here.
        if (bucketPairs.empty())
            bucketIndex.clear(); // no point left: no stale lists either
        else
            rebuildBucketIndex();
    }
    compactPerPointBytes();
}

} // namespace qelta::types
