/*
 * Compares the table of RANSAC iteration counts with the formula it comes from, then checks the
 * index sampler. The table is filled in place for a sample size and a confidence, and indexed by
 * the outlier share in percent. The sampler is tested for sorted distinct indices, for repeatable
 * sequences from one seed, and for use by several threads at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "scanner/matching/RansacSampling.h"

using scanner::ConsensusSampler;
using scanner::RansacIterationTable;

TEST(RansacIterationTable, EveryEntryIsTheSampleCountForItsOutlierShare)
{
    const double p = 0.997300204;
    RansacIterationTable table;
    scanner::makeRansacIterationTable(table, 3, p);
    EXPECT_EQ(table[0], 1);
    for (int i = 1; i < 100; ++i) {
        // At 50 % outliers a sample of 3 is all good with chance 0.125, so log(0.0027) /
        // log(0.875) = 44.3, which rounds up to the 45 below.
        const double expected = std::ceil(std::log(1 - p) / std::log(1 - std::pow(1 - i / 100.0, 3)));
        EXPECT_EQ(table[static_cast<std::size_t>(i)], static_cast<std::int64_t>(expected)) << "entry " << i;
    }
    // the figures the matcher's and the plane fit's budgets start from
    EXPECT_EQ(table[1], 2);
    EXPECT_EQ(table[50], 45);
    EXPECT_EQ(table[75], 376);
    EXPECT_EQ(table[90], 5912);

    // k = 2 squares instead of taking a power; a count beyond 32 bits becomes INT32_MIN
    scanner::makeRansacIterationTable(table, 2, 0.99);
    EXPECT_EQ(table[50], static_cast<std::int64_t>(std::ceil(std::log(0.01) / std::log(0.75))));
    scanner::makeRansacIterationTable(table, 8, 0.999999);
    // 0.01 to the power 8 is 1e-16, which puts the count near 1e17.
    EXPECT_EQ(table[99], INT32_MIN);
}

TEST(ConsensusSampler, DrawsDistinctAscendingIndicesFromEveryPart)
{
    // The second argument is a share: 3/50 of 50 indices makes samples of 3.
    ConsensusSampler sampler(42, 3.0f / 50.0f);
    std::vector<std::size_t> sample;
    std::set<std::size_t> seen;
    for (int i = 0; i < 2000; ++i) {
        sampler.sample(50, sample);
        ASSERT_EQ(sample.size(), 3u);
        EXPECT_LT(sample[0], sample[1]);
        EXPECT_LT(sample[1], sample[2]);
        EXPECT_LT(sample[2], 50u);
        seen.insert(sample.begin(), sample.end());
    }
    EXPECT_EQ(seen.size(), 50u);

    ConsensusSampler three(7, 1.0f);
    three.sample(3, sample);
    EXPECT_EQ(sample, (std::vector<std::size_t>{0, 1, 2}));

    // one seed, one sequence
    ConsensusSampler a(5, 0.06f), b(5, 0.06f);
    std::vector<std::size_t> sa, sb;
    for (int i = 0; i < 20; ++i) {
        a.sample(50, sa);
        b.sample(50, sb);
        EXPECT_EQ(sa, sb);
    }
}

TEST(ConsensusSampler, ThreadsShareOneGenerator)
{
    ConsensusSampler sampler(1, 3.0f / 100.0f);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<std::size_t> s;
            for (int i = 0; i < 5000; ++i) {
                sampler.sample(100, s);
                if (s.size() != 3 || !(s[0] < s[1] && s[1] < s[2] && s[2] < 100))
                    ++bad;
                // Written as a negated comparison so that a NaN counts as bad too.
                if (!(sampler.uniform() < 1.0f))
                    ++bad;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}
