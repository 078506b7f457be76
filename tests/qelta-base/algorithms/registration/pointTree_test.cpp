#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "algorithms/registration/pointTree.h"

using qelta::algorithms::pointTree;

namespace {

float squared(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The nearest point closer than the bound by looking at every point: the lowest index wins a tie.
std::size_t bruteNearest(const std::vector<float>& xyz, const float* q, float bound, float& distance)
{
    std::size_t best = pointTree::none;
    for (std::size_t i = 0; i < xyz.size() / 3; ++i) {
        const float d = squared(&xyz[3 * i], q);
        if (d < bound) {
            bound = d;
            distance = d;
            best = i;
        }
    }
    return best;
}

} // namespace

TEST(PointTree, FindsWhatLookingAtEveryPointFinds)
{
    // Clouds as the scanner gives them (a bumpy sheet, so many cells are thin) and a plain box of
    // random points with duplicates; queries on, near and far from them, with bounds that admit
    // everything, a few neighbours, or nothing.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    for (int cloud = 0; cloud < 2; ++cloud) {
        std::vector<float> xyz;
        for (int i = 0; i < 4000; ++i) {
            const float x = 50.f * unit(random), y = 50.f * unit(random);
            const float z = cloud == 0 ? 3.f * std::sin(x / 7.f) * std::cos(y / 5.f) : 50.f * unit(random);
            xyz.insert(xyz.end(), {x, y, z});
        }
        xyz.insert(xyz.end(), xyz.begin() + 30, xyz.begin() + 60); // ten points twice
        const pointTree tree(xyz.data(), xyz.size() / 3);
        ASSERT_EQ(tree.size(), xyz.size() / 3);
        for (int k = 0; k < 3000; ++k) {
            float q[3] = {70.f * unit(random), 70.f * unit(random), 10.f * unit(random)};
            if (k % 3 == 0) // on a point of the cloud
                std::copy_n(&xyz[3 * (static_cast<std::size_t>(k) % (xyz.size() / 3))], 3, q);
            for (float bound : {std::numeric_limits<float>::max(), 16.f, 0.5f, 1e-12f}) {
                float expected = -1.f, found = -1.f;
                const std::size_t truth = bruteNearest(xyz, q, bound, expected);
                const std::size_t index = tree.nearest(q, bound, found);
                ASSERT_EQ(index == pointTree::none, truth == pointTree::none) << k << " " << bound;
                if (truth == pointTree::none)
                    continue;
                EXPECT_EQ(found, expected) << k << " " << bound;
                EXPECT_EQ(squared(&xyz[3 * index], q), expected) << k << " " << bound;
            }
        }
    }
}

TEST(PointTree, AnEmptyCloudHasNoNearestPoint)
{
    const pointTree tree(nullptr, 0);
    const float q[3] = {0.f, 0.f, 0.f};
    float d = 7.f;
    EXPECT_EQ(tree.nearest(q, 1e30f, d), pointTree::none);
    EXPECT_EQ(d, 7.f);
}
