/*
 * Checks the point cloud container: its grid index, the removal of flagged points, and moves by a
 * 4x4 matrix. A cloud keeps parallel arrays (positions, normals, bytes, grid cells) in which one
 * number names the same point, and an index from each cell back to the points in it. The tests
 * therefore change one side and check that the others still agree. Deletion has two steps:
 * markDeleted sets flags, then a compaction drops the flagged points and renumbers the rest.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "types/cloudData.h"

using qelta::types::bucketPair;
using qelta::types::cloudData;
using qelta::types::matrix4d;
using qelta::types::point3f;

namespace {

// Five points on the x axis with distinct normals, each with its own per-point byte.
cloudData fivePoints(std::vector<bucketPair> pairs = {})
{
    // An empty pair list gives a cloud without buckets, so the same helper serves both kinds of
    // test.
    cloudData c(5, std::move(pairs));
    for (int k = 0; k < 5; ++k) {
        c.points[k] = point3f(float(k), 0.f, 0.f);
        c.normals[k] = point3f(0.f, 0.f, float(k + 1));
        c.perPointBytes.push_back(std::uint8_t(10 + k));
    }
    return c;
}

// Copies the returned view into a vector, so that a cell's points can be compared with an expected
// list.
std::vector<std::int32_t> listOf(const cloudData& c, bucketPair p)
{
    const auto s = c.pointsInBucket(p);
    return std::vector<std::int32_t>(s.begin(), s.end());
}

TEST(CloudData, BucketIndexListsPointsPerCell)
{
    const cloudData c(3, {{0, 0}, {0, 0}, {127, 1}});
    ASSERT_TRUE(c.hasBuckets());
    ASSERT_EQ(c.bucketIndex.size(), 16384u);
    EXPECT_EQ(c.bucketIndex[0], (std::vector<std::int32_t>{0, 1}));
    // The cell's slot is i * 128 + j, here 127 * 128 + 1 = 16257.
    EXPECT_EQ(c.bucketIndex[16257], std::vector<std::int32_t>{2});
    std::size_t filled = 0;
    for (const auto& list : c.bucketIndex)
        filled += !list.empty();
    // Three points in two distinct cells: every other list must stay empty.
    EXPECT_EQ(filled, 2u);
    EXPECT_EQ(listOf(c, {127, 1}), std::vector<std::int32_t>{2});
    EXPECT_EQ(c.bucketOf(2).i, 127);
    EXPECT_EQ(c.bucketOf(2).j, 1);
    EXPECT_EQ(c.points.size(), 3u);
    EXPECT_EQ(c.normals.size(), 3u);

    const cloudData plain(4, {});
    EXPECT_FALSE(plain.hasBuckets());
    // Without buckets a valid point reports the cell (-1, -1) instead of throwing.
    EXPECT_EQ(plain.bucketOf(0).i, -1);
    EXPECT_EQ(plain.bucketOf(0).j, -1);
    EXPECT_EQ(plain.pointsInBucket({0, 0}).data, nullptr);
    EXPECT_EQ(plain.pointsInBucket({0, 0}).count, 0);
}

TEST(CloudData, BucketCoordinatesOutsideTheGridAreRefused)
{
    EXPECT_THROW(cloudData(2, {{0, 0}, {-1, 5}}), std::out_of_range);
    cloudData c(1, {{3, 4}});
    // Writing a pair directly does not touch the index, so the bad value only shows when the index
    // is rebuilt.
    c.bucketPairs[0].j = -128;
    EXPECT_THROW(c.rebuildBucketIndex(), std::out_of_range);
    EXPECT_EQ(c.bucketIndex[3 * 128 + 4], std::vector<std::int32_t>{0}); // index unchanged
    EXPECT_THROW(c.pointsInBucket({0, -1}), std::out_of_range);
    EXPECT_THROW(c.pointsInBucket({-128, 0}), std::out_of_range);
    // The cloud holds one point, so 1 is the first number past the end.
    EXPECT_THROW(c.bucketOf(1), std::out_of_range);
    EXPECT_THROW(c.markDeleted(1), std::out_of_range);
}

TEST(CloudData, CompactionRemovesFlaggedPointsWithAllTheirData)
{
    // Points 1 and 4 go. The survivors 0, 2 and 3 keep their order and become 0, 1 and 2.
    cloudData c = fivePoints({{0, 0}, {0, 1}, {0, 0}, {1, 1}, {1, 1}});
    c.markDeleted(4);
    c.markDeleted(1);
    ASSERT_EQ(c.deleted.size(), 5u);
    c.compactDeleted();
    EXPECT_EQ(c.deleted.size(), 0u);
    ASSERT_EQ(c.points.size(), 3u);
    // Slot 1 now holds old point 2, and slot 2 the normal of old point 3, whose z is 3 + 1 = 4.
    EXPECT_EQ(c.points[1], point3f(2, 0, 0));
    EXPECT_EQ(c.normals[2], point3f(0, 0, 4));
    EXPECT_EQ(c.perPointBytes, (std::vector<std::uint8_t>{10, 12, 13}));
    ASSERT_EQ(c.bucketPairs.size(), 3u);
    // The lists must carry the new numbers: old 0 and 2 shared this cell and are now 0 and 1.
    EXPECT_EQ(listOf(c, {0, 0}), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(listOf(c, {1, 1}), std::vector<std::int32_t>{2});
    EXPECT_TRUE(listOf(c, {0, 1}).empty());

    // per-point bytes of another length are left as they are
    cloudData d = fivePoints();
    // Four bytes for five points cannot be matched up. Had the first byte been dropped with point
    // 0, the front would read 11.
    d.perPointBytes.pop_back();
    d.markDeleted(0);
    d.compactDeleted();
    EXPECT_EQ(d.points.size(), 4u);
    EXPECT_EQ(d.perPointBytes.size(), 4u);
    EXPECT_EQ(d.perPointBytes[0], 10);
}

TEST(CloudData, CompactionEdgeCases)
{
    // an untouched mask changes nothing, buckets included
    cloudData c = fivePoints({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    c.compactDeleted();
    EXPECT_EQ(c.points.size(), 5u);
    EXPECT_EQ(listOf(c, {0, 0}).size(), 5u);

    // points added after marking count as kept
    cloudData d = fivePoints();
    d.markDeleted(0);
    // The sixth point arrives after the marking; six less the one flagged leaves five.
    d.addPoint(point3f(9, 9, 9), point3f(1, 0, 0));
    d.compactPoints();
    ASSERT_EQ(d.points.size(), 5u);
    EXPECT_EQ(d.points.back(), point3f(9, 9, 9));
    EXPECT_EQ(d.normals.size(), 5u);

    // removing every point of a bucketed cloud leaves no stale lists
    cloudData e(2, {{5, 5}, {6, 6}});
    e.markDeleted(0);
    e.markDeleted(1);
    e.compactDeleted();
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(e.hasBuckets());
}

// Lets the tests write matrices row by row as on paper. Row r, column c lands at 4 * c + r, so the
// x shift at position 3 moves to m[12].
matrix4d columnMajor(const float rowMajor[16])
{
    matrix4d m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[4 * c + r] = rowMajor[4 * r + c];
    return m;
}

TEST(CloudData, TransformPlacesPointsAndTurnsNormals)
{
    const float translate[16] = {1, 0, 0, 5, 0, 1, 0, -2, 0, 0, 1, 0.5f, 0, 0, 0, 1};
    cloudData c = fivePoints();
    c.transform(columnMajor(translate));
    // (3, 0, 0) shifted by (5, -2, 0.5). The normal below must ignore the shift.
    EXPECT_EQ(c.points[3], point3f(8, -2, 0.5f));
    EXPECT_EQ(c.normals[3], point3f(0, 0, 4));

    // a uniform scale moves the points and keeps the normals' length
    const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    cloudData s = fivePoints();
    // A unit normal (0.36 + 0.64 = 1), so a scale leaking into it would show as length 2.
    s.normals[1] = point3f(0.6f, 0.8f, 0.f);
    s.transform(columnMajor(scale));
    EXPECT_EQ(s.points[2], point3f(4, 0, 0));
    EXPECT_NEAR(s.normals[1].norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(s.normals[1][0], 0.6f, 1e-6f);

    // a quarter turn about z, then a shift along x
    const float turn[16] = {0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    cloudData r = fivePoints();
    r.normals[0] = point3f(1, 0, 0);
    r.transform(columnMajor(turn));
    // The matrix gives x' = 1 - y and y' = x, so (2, 0, 0) goes to (1, 2, 0). The normal (1, 0, 0)
    // only turns, to (0, 1, 0); with the shift its x would be 1.
    EXPECT_NEAR(r.points[2][0], 1.f, 1e-6f);
    EXPECT_NEAR(r.points[2][1], 2.f, 1e-6f);
    EXPECT_NEAR(r.normals[0][0], 0.f, 1e-6f);
    EXPECT_NEAR(r.normals[0][1], 1.f, 1e-6f);

    // without normals only the points move
    cloudData bare;
    bare.points = {point3f(1, 1, 1)};
    bare.transform(columnMajor(translate));
    EXPECT_EQ(bare.points[0], point3f(6, -1, 1.5f));
    EXPECT_TRUE(bare.normals.empty());
}

TEST(CloudData, ConstructorsAndFloatMatrix)
{
    // Packed triples: point 1 starts at the fourth float.
    const float p[6] = {1, 2, 3, 4, 5, 6};
    const float n[6] = {0, 0, 1, 0, 1, 0};
    const cloudData c(2, p, n);
    EXPECT_EQ(c.points[1], point3f(4, 5, 6));
    EXPECT_EQ(c.normals[1], point3f(0, 1, 0));
    EXPECT_FALSE(c.hasBuckets());
    EXPECT_TRUE(c.perPointBytes.empty());

    matrix4d m{};
    m[5] = 0.1;
    m[15] = 1.0 / 3.0;
    // Neither value is exact in binary, so each entry must equal the double rounded to float.
    const auto f = qelta::types::toFloatMatrix4(m);
    EXPECT_EQ(f[5], 0.1f);
    EXPECT_EQ(f[15], float(1.0 / 3.0));
}

} // namespace
