#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "algorithms/pointTree.h"

using qelta::algorithms::pointTree;

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float squared(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Every point below the bound by looking at each one, nearest first, the lower index first among
// equal distances; points that are not numbers take no part.
std::vector<std::pair<float, std::size_t>> bruteSorted(const std::vector<float>& xyz, const float* q, float bound)
{
    std::vector<std::pair<float, std::size_t>> all;
    for (std::size_t i = 0; i < xyz.size() / 3; ++i) {
        const float* p = &xyz[3 * i];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        const float d = squared(p, q);
        if (d < bound)
            all.emplace_back(d, i);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// What every kind of search gives for q, checked against looking at every point.
void expectAllSearchesAgree(const pointTree& tree, const std::vector<float>& xyz, const float* q, float bound,
                            const std::string& where)
{
    const auto truth = bruteSorted(xyz, q, bound);
    float d = -1.f;
    const std::size_t one = tree.nearest(q, bound, d);
    if (truth.empty()) {
        EXPECT_EQ(one, pointTree::none) << where;
    } else {
        EXPECT_EQ(one, truth[0].second) << where;
        EXPECT_EQ(d, truth[0].first) << where;
    }
    for (std::size_t k : {std::size_t(1), std::size_t(6), std::size_t(32)}) {
        std::vector<std::size_t> indices(k);
        std::vector<float> distances(k);
        const std::size_t n = tree.nearest(q, k, bound, indices.data(), distances.data());
        ASSERT_EQ(n, std::min(k, truth.size())) << where << " k " << k;
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_EQ(indices[j], truth[j].second) << where << " k " << k << " #" << j;
            EXPECT_EQ(distances[j], truth[j].first) << where << " k " << k << " #" << j;
        }
    }
    std::vector<std::size_t> within{12345};
    tree.within(q, bound, within);
    std::vector<std::size_t> expected;
    for (const auto& t : truth)
        expected.push_back(t.second);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(within, expected) << where;
}

} // namespace

TEST(PointTree, FindsWhatLookingAtEveryPointFinds)
{
    // Clouds as the scanner gives them (a bumpy sheet, so many cells are thin), a plain box of
    // random points with duplicates, and a grid where many points lie at exactly the same distance;
    // queries on, near and far from them, with bounds that admit everything, a few neighbours, or
    // nothing.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    for (int cloud = 0; cloud < 3; ++cloud) {
        std::vector<float> xyz;
        if (cloud < 2) {
            for (int i = 0; i < 4000; ++i) {
                const float x = 50.f * unit(random), y = 50.f * unit(random);
                const float z = cloud == 0 ? 3.f * std::sin(x / 7.f) * std::cos(y / 5.f) : 50.f * unit(random);
                xyz.insert(xyz.end(), {x, y, z});
            }
            xyz.insert(xyz.end(), xyz.begin() + 30, xyz.begin() + 60); // ten points twice
        } else {
            for (int x = -8; x < 8; ++x)
                for (int y = -8; y < 8; ++y)
                    for (int z = -4; z < 4; ++z)
                        xyz.insert(xyz.end(), {float(x), float(y), float(z)});
        }
        const pointTree tree(xyz.data(), xyz.size() / 3);
        ASSERT_EQ(tree.size(), xyz.size() / 3);
        for (int k = 0; k < 600; ++k) {
            float q[3] = {70.f * unit(random), 70.f * unit(random), 10.f * unit(random)};
            if (cloud == 2) // on grid points, cell centres and edge midpoints: ties everywhere
                for (float& c : q)
                    c = std::round(2.f * c / 7.f) / 2.f;
            if (k % 3 == 0) // on a point of the cloud
                std::copy_n(&xyz[3 * (static_cast<std::size_t>(k) % (xyz.size() / 3))], 3, q);
            for (float bound : {kInfinity, 16.f, 2.f, 0.5f, 1e-12f})
                expectAllSearchesAgree(tree, xyz, q, bound, std::to_string(cloud) + "/" + std::to_string(k) + " " +
                                                                std::to_string(bound));
        }
    }
}

TEST(PointTree, SmallAndDegenerateClouds)
{
    // No point, one point, and a thousand copies of one point (every split falls between equal
    // coordinates): each answers as looking at every point does.
    std::vector<std::vector<float>> clouds{{}, {1.f, 2.f, 3.f}, {}};
    for (int i = 0; i < 1000; ++i)
        clouds[2].insert(clouds[2].end(), {1.f, 2.f, 3.f});
    const std::vector<std::vector<float>> queries{{1.f, 2.f, 3.f}, {1.f, 2.f, 3.5f}, {-40.f, 2.f, 3.f}};
    for (std::size_t c = 0; c < clouds.size(); ++c) {
        const pointTree tree(clouds[c].empty() ? nullptr : clouds[c].data(), clouds[c].size() / 3);
        EXPECT_EQ(tree.size(), clouds[c].size() / 3);
        for (const auto& q : queries)
            for (float bound : {kInfinity, 1.f, 0.25f})
                expectAllSearchesAgree(tree, clouds[c], q.data(), bound, "cloud " + std::to_string(c));
    }
    // Of the thousand equal points the first is the nearest, and the first six the six nearest.
    const pointTree same(clouds[2].data(), 1000);
    std::size_t indices[6];
    float distances[6];
    ASSERT_EQ(same.nearest(queries[1].data(), 6, kInfinity, indices, distances), 6u);
    EXPECT_EQ(std::vector<std::size_t>(indices, indices + 6), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(PointTree, PointsThatAreNotNumbersAreNoOnesNeighbours)
{
    // Before the fix a NaN coordinate broke the ordering of a split, and the search then pruned
    // the branch holding a valid query's true nearest point.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    std::vector<float> xyz;
    for (int i = 0; i < 3000; ++i)
        xyz.insert(xyz.end(), {30.f * unit(random), 30.f * unit(random), 30.f * unit(random)});
    for (std::size_t i = 0; i < xyz.size(); i += 3 * 97)
        xyz[i + (i / 3) % 3] = (i / 3) % 2 ? kNaN : -kInfinity;
    const pointTree tree(xyz.data(), xyz.size() / 3);
    EXPECT_LT(tree.size(), xyz.size() / 3);
    EXPECT_GE(tree.position(97), tree.size()); // left out, placed after every point in the tree
    for (int k = 0; k < 300; ++k) {
        const float q[3] = {35.f * unit(random), 35.f * unit(random), 35.f * unit(random)};
        for (float bound : {kInfinity, 9.f})
            expectAllSearchesAgree(tree, xyz, q, bound, std::to_string(k));
    }
    // A query that is not a number finds nothing.
    for (const float bad : {kNaN, kInfinity}) {
        const float q[3] = {0.f, bad, 0.f};
        float d = 7.f;
        EXPECT_EQ(tree.nearest(q, kInfinity, d), pointTree::none);
        EXPECT_EQ(d, 7.f);
        std::vector<std::size_t> found;
        tree.within(q, kInfinity, found);
        EXPECT_TRUE(found.empty());
    }
    // A cloud of nothing but such points is an empty tree.
    const float bad[6] = {kNaN, 0.f, 0.f, 0.f, kInfinity, 0.f};
    const pointTree none(bad, 2);
    EXPECT_EQ(none.size(), 0u);
    float d = 0.f;
    EXPECT_EQ(none.nearest(bad + 3, kInfinity, d), pointTree::none);
}

TEST(PointTree, ABoundOfZeroOrLessAdmitsNothing)
{
    const std::vector<float> xyz{0.f, 0.f, 0.f, 1.f, 0.f, 0.f};
    const pointTree tree(xyz.data(), 2);
    for (float bound : {0.f, -1.f, -kInfinity, kNaN}) {
        float d = 7.f;
        EXPECT_EQ(tree.nearest(xyz.data(), bound, d), pointTree::none) << bound;
        EXPECT_EQ(d, 7.f);
        std::size_t index = 0;
        EXPECT_EQ(tree.nearest(xyz.data(), 1, bound, &index, &d), 0u) << bound;
        std::vector<std::size_t> found{3};
        tree.within(xyz.data(), bound, found);
        EXPECT_TRUE(found.empty()) << bound;
    }
}

// A tree that takes the points over puts them into its order where they are: it answers every
// search as the tree over a copy does, and a walk in its order meets every point that is a number
// once, at its place in the input; those that are not numbers are left out of that walk too.
TEST(PointTree, ATreeThatTakesThePointsOverAnswersAsOneOverACopy)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    std::vector<float> xyz;
    for (int i = 0; i < 2500; ++i)
        xyz.insert(xyz.end(), {20.f * unit(random), 20.f * unit(random), 2.f * unit(random)});
    xyz.insert(xyz.end(), xyz.begin() + 300, xyz.begin() + 330); // ten points twice
    for (std::size_t i = 0; i < xyz.size(); i += 3 * 61)
        xyz[i + 1] = kNaN;
    const pointTree copying(xyz.data(), xyz.size() / 3);
    const pointTree taking{std::vector<float>(xyz)};
    ASSERT_EQ(taking.size(), copying.size());
    std::vector<int> met(xyz.size() / 3, 0);
    for (std::size_t j = 0; j < taking.size(); ++j) {
        const std::uint32_t i = taking.inputIndex(j);
        ASSERT_LT(i, met.size());
        ++met[i];
        EXPECT_EQ(std::vector<float>(taking.pointAt(j), taking.pointAt(j) + 3),
                  std::vector<float>(&xyz[3 * i], &xyz[3 * i] + 3));
        EXPECT_EQ(taking.position(i), j);
    }
    for (std::size_t i = 0; i < met.size(); ++i)
        EXPECT_EQ(met[i], std::isfinite(xyz[3 * i + 1]) ? 1 : 0) << "point " << i;
    for (int k = 0; k < 200; ++k) {
        const float q[3] = {22.f * unit(random), 22.f * unit(random), 3.f * unit(random)};
        for (float bound : {kInfinity, 4.f})
            expectAllSearchesAgree(taking, xyz, q, bound, std::to_string(k));
    }
}
