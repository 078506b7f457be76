/*
 * Checks the random thinning of point clouds: how many points are kept, that they stay in source
 * order with their own normals, and that no position is favoured. indexedCloud writes each point's
 * number into its position and its normal, and keptIndices reads the numbers back and checks them
 * on the way. Tests use sampleCloud for whole clouds, or a CloudSampler with buffers supplied by
 * the caller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "scanner/clouds/CloudSampler.h"
#include "scanner/clouds/VectorCloud.h"

namespace {

using namespace scanner;
using P = CloudPoint;

// Point k is (k, 0, 0) with the normal (0, 0, k), so every kept point shows where it came from.
std::shared_ptr<Cloud> indexedCloud(int n)
{
    std::vector<P> points, normals;
    for (int k = 0; k < n; ++k) {
        points.emplace_back(float(k), 0.f, 0.f);
        normals.emplace_back(0.f, 0.f, float(k));
    }
    return std::make_shared<VectorCloud>(points, normals);
}

// The source indices of the kept points, checked to be whole records in strictly rising order.
std::vector<int> keptIndices(const Cloud& sample, int sourceCount)
{
    std::vector<int> kept;
    const auto points = sample.getPoints();
    const auto normals = sample.getNormals();
    EXPECT_EQ(points.count, normals.count);
    for (std::int64_t i = 0; i < points.count; ++i) {
        const int k = int(points[i][0]);
        EXPECT_EQ(normals[i][2], float(k));
        EXPECT_TRUE(k >= 0 && k < sourceCount);
        if (!kept.empty()) {
            // Strictly rising numbers rule out a point taken twice as well as a change of order.
            EXPECT_GT(k, kept.back());
        }
        kept.push_back(k);
    }
    return kept;
}

TEST(CloudSampler, KeepsTheRoundedShareInSourceOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int n;
        float fraction;
        int kept;
    };
    // The share is rounded to the nearest count, with halves going up: 10 * 0.25 = 2.5 keeps 3, 10
    // * 0.24 = 2.4 keeps 2, 7 * 0.9 = 6.3 keeps 6. Negative fractions and NaN keep nothing; 1 and
    // above keep the whole cloud.
    const Case cases[] = {{10, 0.25f, 3}, {10, 0.24f, 2}, {10, 0.5f, 5}, {1000, 0.333f, 333}, {7, 0.9f, 6},
                          {10, 0.04f, 0}, {0, 0.5f, 0},   {10, -0.5f, 0}, {10, nan, 0},       {10, 1.f, 10},
                          {10, 1.5f, 10}, {10, std::numeric_limits<float>::infinity(), 10}};
    for (const Case& c : cases) {
        const auto source = indexedCloud(c.n);
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            const auto sample = sampleCloud(source, c.fraction, seed);
            EXPECT_EQ(int(keptIndices(*sample, c.n).size()), c.kept) << c.n << " x " << c.fraction;
            if (c.kept == c.n && c.n > 0) {
                EXPECT_EQ(sample, source); // everything kept: the cloud itself
            }
            if (c.kept == 0) {
                // These compare pointers: an empty result is an EmptyCloud of its own, not the
                // shared one.
                EXPECT_NE(sample, std::shared_ptr<Cloud>(sharedEmptyCloud()));
                EXPECT_NE(std::dynamic_pointer_cast<EmptyCloud>(sample), nullptr);
            }
        }
    }
}

TEST(CloudSampler, CountsNeverExceedTheSource)
{
    // 2^24 + 3 becomes 2^24 + 4 as a float
    EXPECT_EQ(CloudSampler(1.f, 0).sampledCount(16777219u), 16777219u);
    EXPECT_EQ(CloudSampler(2.f, 0).sampledCount(10), 10u);
    EXPECT_EQ(CloudSampler(0.25f, 0).sampledCount(10), 3u);

    // asking the selection for more than there is takes every point once
    std::vector<P> points(4), normals(4);
    const auto source = indexedCloud(3);
    CloudSampler sampler(0.5f, 9);
    sampleCloudPoints(sampler, 3, 4, SampleBuffers{points, source->getPoints(), normals, source->getNormals()});
    EXPECT_EQ(points[2][0], 2.f);
    std::vector<P> small(1);
    // Two points are wanted but the output has room for one, so the call must throw instead of
    // writing past the end.
    EXPECT_THROW(sampleCloudPoints(sampler, 3, 2, SampleBuffers{small, source->getPoints(), small, source->getNormals()}),
                 std::invalid_argument);
}

// Over many seeds every point is kept about equally often: the selection favours no position.
TEST(CloudSampler, EveryPointIsEquallyLikely)
{
    // A point is kept with probability 0.3, so 2000 seeds give 600 hits on average, with a
    // deviation of sqrt(2000 * 0.3 * 0.7), about 20.5.
    const auto source = indexedCloud(10);
    std::vector<int> hits(10, 0);
    for (std::uint32_t seed = 0; seed < 2000; ++seed)
        for (int k : keptIndices(*sampleCloud(source, 0.3f, seed), 10))
            ++hits[k];
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(hits[k], 600, 100) << k; // 2000 samples of 3 out of 10, about 5 standard deviations
}

TEST(CloudSampler, OneSamplerServesSeveralThreads)
{
    const auto source = indexedCloud(500);
    CloudSampler sampler(0.2f, 5);
    // Each thread writes to its own buffers of 500 * 0.2 = 100 points, so the sampler and the
    // source are what the threads share.
    std::vector<std::vector<P>> results(4, std::vector<P>(100)), normals(4, std::vector<P>(100));
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes t while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                sampler.sample(500, SampleBuffers{results[t], source->getPoints(), normals[t], source->getNormals()});
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(keptIndices(VectorCloud(results[t], normals[t]), 500).size(), 100u);
}

} // namespace
