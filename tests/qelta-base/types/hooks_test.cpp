/*
 * Checks two helpers that map the percent of one part of a job onto the whole job, and the console
 * log that threads share. The progress tests hand each helper a Recorder as parent and compare the
 * list it gathers with the expected one, so rounding, repeats and dropped reports all show. The
 * log tests capture stdout and compare its text.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <sstream>
#include <thread>

#include <vector>

#include "types/hooks.h"

namespace {

struct Recorder : qelta::types::iProgress {
    std::vector<int> seen;
    void progress(int p) override { seen.push_back(p); }
};

TEST(ProgressWithSteps, MapsStepPercentOntoWholeJobAndOnlyIncreases)
{
    struct Case {
        int steps;
        std::vector<std::pair<int, int>> reports; // (step, percent)
        std::vector<int> forwarded;
    };
    // A report counts as (step * 100 + percent) / steps, rounded: step 0 at 50 of 2 gives 25, and
    // step 0 at 2 of 3 gives 0.67, forwarded as 1. A result no higher than the last one, or 0 at
    // the start, is dropped.
    const std::vector<Case> cases = {
        {1, {{0, 10}, {0, 5}, {0, 10}, {0, 11}}, {10, 11}},
        {2, {{0, 50}, {1, 0}, {1, 100}}, {25, 50, 100}},
        {2, {{0, 100}, {1, 0}}, {50}},
        {3, {{0, 2}, {2, 100}}, {1, 100}},
        {3, {{0, 0}, {1, 0}, {2, 100}}, {33, 100}},
        {4, {{3, 100}, {3, 100}}, {100}},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto p = qelta::types::progressWithSteps::create(&r, c.steps);
        for (auto [step, percent] : c.reports) {
            p->step = step;
            p->progress(percent);
        }
        EXPECT_EQ(r.seen, c.forwarded) << "steps " << c.steps;
    }
}

TEST(ProgressWithSteps, NullParentIgnoresReports)
{
    auto p = qelta::types::progressWithSteps::create(nullptr, 2);
    p->progress(50);
    p->step = 1;
    EXPECT_NO_FATAL_FAILURE(p->progress(100));
}

TEST(ProgressRange, MapsThePartsPercentOntoItsRange)
{
    Recorder r;
    qelta::types::progressRange part(&r, 55, 95);
    // The range is 40 wide, so 40 percent lands on 55 + 16 = 71 and 55 percent on 55 + 22 = 77.
    for (int p : {0, 40, 55, 100})
        part.progress(p);
    EXPECT_EQ(r.seen, (std::vector<int>{55, 71, 77, 95}));
    qelta::types::progressRange none(nullptr, 0, 100);
    EXPECT_NO_FATAL_FAILURE(none.progress(50));
}

TEST(ProgressRange, CountsStepsAndForwardsEachNewPercentOnce)
{
    Recorder r;
    qelta::types::progressRange part(&r, 40, 90, 400);
    for (int i = 0; i < 400; ++i)
        part.stepDone();
    // a new percent of the part every fourth step, mapped onto 40..90
    ASSERT_EQ(r.seen.size(), 100u);
    EXPECT_EQ(r.seen.front(), 41);
    EXPECT_EQ(r.seen.back(), 90);
    // Equal neighbours are allowed: 100 reports fall on the 51 whole numbers from 40 to 90.
    EXPECT_TRUE(std::is_sorted(r.seen.begin(), r.seen.end()));
    Recorder few;
    qelta::types::progressRange three(&few, 0, 100, 3);
    for (int i = 0; i < 3; ++i)
        three.stepDone();
    EXPECT_EQ(few.seen, (std::vector<int>{33, 66, 100}));
}

TEST(ConsoleLog, WritesPrefixedLines)
{
    consoleLog log;
    testing::internal::CaptureStdout();
    log.message("m");
    log.error("e");
    log.warning("w");
    log.verbose("v");
    log.debug("abc");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "message: m\nerror: e\nwarning: w\nverbose: v\ndebug message: abc\n");
}

// The stage threads log at the same time: every line arrives whole.
TEST(ConsoleLog, LinesOfParallelThreadsNeverInterleave)
{
    consoleLog log;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            const std::string text = "thread " + std::to_string(t) + " " + std::string(200, char('a' + t));
            for (int i = 0; i < 300; ++i)
                log.message(text.c_str());
        });
    // The capture may be read only after the joins, when each thread has written its 300 lines.
    for (auto& t : threads)
        t.join();
    std::istringstream lines(testing::internal::GetCapturedStdout());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // "message: " and "thread N " take 9 characters each, which puts the digit at index 16.
        // The length is asserted before that index is used.
        ASSERT_EQ(line.size(), 9u + 9u + 200u) << line;
        const int t = line[16] - '0';
        EXPECT_EQ(line, "message: thread " + std::to_string(t) + " " + std::string(200, char('a' + t)));
    }
    EXPECT_EQ(count, 8 * 300);
}

} // namespace
