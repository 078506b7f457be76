#include <gtest/gtest.h>

#include <vector>

#include "algorithms/atlas/progressScheduler.h"

using Charting::CProgressScheduler;

namespace {

struct Recorder {
    std::vector<float> values;
    HRESULT answer = S_OK;
    Charting::ProgressCallback Callback()
    {
        return [this](float f) {
            values.push_back(f);
            return answer;
        };
    }
};

TEST(ProgressScheduler, ReportsStageFractionsAtTheFrequency)
{
    // Stage 2 of 3; a sub-stage of 10 units spanning half the stage from 0.5, frequency 0.1
    // of a stage: step = 10 * 0.1 / 0.5 = 2 units, limit 8.
    Recorder r;
    CProgressScheduler s;
    s.AttachCallback(r.Callback(), 0.1f);
    s.SetStages(3, 1);
    s.BeginSubStage(10, 0.5f, 0.5f);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(s.AddWork(1), S_OK);
    // units 3, 5, 7 pass the reporting points 2, 4, 6; unit 8 reaches the limit; 9 and 10 are
    // past it and report once per step (at 10)
    const float unit = 0.05f;
    const std::vector<float> expected = {
        (3 * unit + 0.5f + 1) / 3, (5 * unit + 0.5f + 1) / 3, (7 * unit + 0.5f + 1) / 3,
        (8 * unit + 0.5f + 1) / 3, (8 * unit + 0.5f + 1) / 3};
    ASSERT_EQ(r.values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(r.values[i], expected[i]) << i;
    s.EndSubStage();
    EXPECT_FLOAT_EQ(r.values.back(), (1.0f + 1.0f) / 3.0f);
    // work counted after the end of a sub-stage that never reached its limit moves back to the
    // limit and reports that smaller value
    s.BeginSubStage(10, 0.5f, 0.5f);
    s.AddWork(1);
    s.EndSubStage();
    EXPECT_FLOAT_EQ(r.values.back(), (1.0f + 1.0f) / 3.0f);
    s.AddWork(1);
    EXPECT_FLOAT_EQ(r.values.back(), (8 * unit + 0.5f + 1) / 3);
}

TEST(ProgressScheduler, EdgeCasesOfTheStep)
{
    Recorder r;
    CProgressScheduler s;
    s.SetStages(1, 0);
    // frequency 0: step 1; the first unit does not pass the first reporting point
    s.AttachCallback(r.Callback(), 0.0f);
    s.BeginSubStage(100, 1.0f, 0.0f);
    s.AddWork(1);
    EXPECT_TRUE(r.values.empty());
    s.AddWork(1);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_FLOAT_EQ(r.values[0], 0.02f);

    // a step larger than the sub-stage wraps the limit: nothing before the end
    r.values.clear();
    s.AttachCallback(r.Callback(), 1.0f);
    s.BeginSubStage(4, 0.05f, 0.0f);
    for (int i = 0; i < 4; ++i)
        s.AddWork(1);
    EXPECT_TRUE(r.values.empty());
    s.EndSubStage();
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_FLOAT_EQ(r.values[0], 0.05f);

    // a sub-stage of 0 units keeps the previous offset; its end reports it
    r.values.clear();
    s.BeginSubStage(0, 0.3f, 0.7f);
    s.EndSubStage();
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_FLOAT_EQ(r.values[0], 0.0f);

    // fractions are clamped
    r.values.clear();
    s.BeginSubStage(2, 0.5f, 0.25f);
    s.ReportFraction(2.0f);
    s.ReportFraction(-1.0f);
    EXPECT_EQ(r.values, (std::vector<float>{0.75f, 0.25f}));
}

TEST(ProgressScheduler, NegativeAnswerComesBackAndNoCallbackIsQuiet)
{
    Recorder r;
    r.answer = E_ABORT;
    CProgressScheduler s;
    s.SetStages(1, 0);
    s.AttachCallback(r.Callback(), 0.0f);
    s.BeginSubStage(10, 1.0f, 0.0f);
    EXPECT_EQ(s.ReportCurrent(), E_ABORT);
    CProgressScheduler quiet;
    quiet.BeginSubStage(10, 1.0f, 0.0f);
    EXPECT_EQ(quiet.AddWork(5), S_OK);
    EXPECT_EQ(quiet.EndSubStage(), S_OK);
}

} // namespace
