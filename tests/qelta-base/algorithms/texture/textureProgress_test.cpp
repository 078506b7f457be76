/*
 * Checks how the shares of three texturing parts become one percentage for a parent. Atlas,
 * visibility and blending weigh 45, 10 and 45, and the parent here is a recorder, so the tests can
 * look at the last value as well as the whole sequence. The last test turns to the source of the
 * atlas share, the callback that createAtlas calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "algorithms/texture/createAtlas.h"
#include "algorithms/texture/textureProgress.h"
#include "support/recordingHooks.h"
#include "support/shapeMeshes.h"

using namespace qelta::algorithms;

namespace {

struct partsDone {
    float atlas, visibility, blending;
    int percent;
};

} // namespace

TEST(TextureProgress, WeighsThePartsAndReachesFullOnlyWhenAllHaveEnded)
{
    // The weighted sum is cut, not rounded: 1, 1 and 0.99 give 45 + 10 + 44.55 = 99.55, reported
    // as 99, so 100 is kept for the true end.
    const partsDone cases[] = {
        {0.0f, 0.0f, 0.0f, 0},     {1.0f, 0.0f, 0.0f, 45},    {0.0f, 1.0f, 0.0f, 10},
        {1.0f, 1.0f, 0.0f, 55},    {0.5f, 1.0f, 0.5f, 55},    {1.0f, 1.0f, 0.99f, 99},
        {1.0f, 0.99f, 1.0f, 99},   {1.0f, 1.0f, 1.0f, 100},   {2.0f, -1.0f, 0.0f, 45}, // clamped
    };
    for (const partsDone& c : cases) {
        SCOPED_TRACE(testing::Message() << c.atlas << " " << c.visibility << " " << c.blending);
        testsupport::recordingProgress parent;
        textureProgress stage(&parent);
        stage.atlas(c.atlas);
        stage.visibility().progress(static_cast<int>(c.visibility * 100.0f + 0.5f));
        stage.blending().progress(static_cast<int>(c.blending * 100.0f + 0.5f));
        EXPECT_EQ(parent.values.empty() ? 0 : parent.values.back(), c.percent);
    }
}

TEST(TextureProgress, ReportsARisingSequenceFromManyThreadsAtOnce)
{
    testsupport::recordingProgress parent;
    textureProgress stage(&parent);
    std::vector<std::thread> threads;
    // NaN never falls on the last step: 1000 % 97 is 30 and t is at most 3, so each of these
    // threads ends on a share of 1.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&stage, t] {
            // each thread's shares rise, but the threads interleave, and NaN is ignored
            for (int i = 0; i <= 1000; ++i)
                stage.atlas((i % 97 == t) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i) / 1000.0f);
        });
    threads.emplace_back([&stage] {
        for (int p = 0; p <= 100; ++p)
            stage.visibility().progress(p);
    });
    for (std::thread& t : threads)
        t.join();
    for (int p = 0; p <= 100; ++p)
        stage.blending().progress(p);
    ASSERT_FALSE(parent.values.empty());
    EXPECT_TRUE(std::is_sorted(parent.values.begin(), parent.values.end()));
    EXPECT_EQ(std::adjacent_find(parent.values.begin(), parent.values.end()), parent.values.end()) << "a value twice";
    EXPECT_EQ(parent.values.back(), 100);
    // Once the threads are joined the sum is 45 + 10 = 55, and blending at 0, 1 and 2 percent
    // (55.9 at most) must not send 55 again.
    EXPECT_EQ(std::count(parent.values.begin(), parent.values.end(), 55), 1);
}

TEST(TextureProgress, TheAtlasReportsItsShareDoneUpToAll)
{
    auto mesh = testsupport::makeSphere(4, 10.f);
    std::vector<float> shares;
    ASSERT_EQ(createAtlas(mesh, textureAtlasSettings{}, nullptr, [&shares](float done) { shares.push_back(done); }), 0);
    ASSERT_GE(shares.size(), 3u);
    EXPECT_EQ(shares.back(), 1.0f);
    EXPECT_TRUE(std::all_of(shares.begin(), shares.end(), [](float s) { return s >= 0.0f && s <= 1.0f; }));
    // the partition's and the packing's reports both come: something below a half and above it
    EXPECT_LT(*std::min_element(shares.begin(), shares.end()), 0.5f);
    // The final 1.0 is left out, since it alone would pass this check.
    EXPECT_GT(*std::max_element(shares.begin(), shares.end() - 1), 0.5f);
}
