/*
 * Checks how checked cells, pairs of a scan and a stage, become runs on the processor. The fixture
 * registers a small family of scans linked by their sources; a test fills checkedCells, submits,
 * and reads the plan back from the processor through runs(). Submitting also removes the cells
 * that could not be placed, so the tests look at the remaining cells as well as at the plan. In an
 * expected run, dependsOn is the position of an earlier run counted from 1, and 0 means that it
 * waits for none.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "panels/StageRunPlanner.h"
#include "processing/AlgorithmProcessor.h"
#include "support/registryStub.h"

namespace {

// F a frame scan, R its "Finalizing Mesh" result, T the texturing result made from R, L a result
// loaded from a project file (no source), O a result whose source is not a listed scan.
constexpr quint64 F = 10, R = 11, T = 12, L = 13, O = 14, X = 99;

// A copy of a planned run that can be compared and printed; frames holds the run's inputs and
// results its outputs.
struct PlannedRun {
    int stage;
    std::vector<std::uint64_t> frames, results;
    std::uint64_t dependsOn;
    bool operator==(const PlannedRun& o) const
    {
        return stage == o.stage && frames == o.frames && results == o.results && dependsOn == o.dependsOn;
    }
};

// gtest finds this operator through the type's namespace and uses it to print a failed comparison
// in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const PlannedRun& r)
{
    out << "{stage " << r.stage << ", frames [";
    for (auto f : r.frames)
        out << f << ' ';
    out << "], results [";
    for (auto f : r.results)
        out << f << ' ';
    return out << "], after " << r.dependsOn << '}';
}

class PlannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        processor.Init(&registry);
        // The last argument is the scan's source, 0 for none. T leads to R and R to F, while O
        // names X, which is never added.
        planner.addScan(F, false, 0);
        planner.addScan(R, true, F);
        planner.addScan(T, true, R);
        planner.addScan(L, true, 0);
        planner.addScan(O, true, X);
    }
    // Adds to the cells already checked and does not clear them first.
    void check(quint64 scan, std::initializer_list<int> stages)
    {
        for (int s : stages)
            planner.checkedCells.insert(StageCell(scan, s));
    }
    std::vector<PlannedRun> runs() const
    {
        std::vector<PlannedRun> out;
        for (const StageRun& r : processor.plannedRuns())
            out.push_back({r.stage, r.inputs, r.outputs, r.dependsOn});
        return out;
    }

    RegistryStub registry;
    AlgorithmProcessor processor;
    // Takes the processor's address, so it is declared after it and destroyed before it.
    StageRunPlanner planner{&processor};
};

} // namespace

TEST_F(PlannerTest, TheWorkedExamplesBecomeTheirRuns)
{
    struct Case {
        const char* what;
        std::vector<std::pair<quint64, int>> checked;
        std::vector<PlannedRun> expected; // in submission order (one scan per case, so the order is fixed)
    };
    // In the first case stage 4 is run 2, and stages 5, 7 and 9 wait for it with empty lists
    // because their result does not exist yet. In the second, stage 9 is run 2, and both 10 and 11
    // wait for it, so 11 does not wait for 10. Stage 0 on T walks from T over R to F. L has no
    // source, so its stages 0, 4 and 10 find no frame scan and only stage 6 remains.
    const Case cases[] = {
        {"frame scan with stages 1, 4, 5, 7, 9",
         {{F, 1}, {F, 4}, {F, 5}, {F, 7}, {F, 9}},
         {{1, {F}, {0}, 0}, {4, {F}, {0}, 0}, {5, {}, {}, 2}, {7, {}, {}, 2}, {9, {}, {}, 2}}},
        {"stages 10 and 11 follow the textured result",
         {{F, 4}, {F, 9}, {F, 10}, {F, 11}},
         {{4, {F}, {0}, 0}, {9, {}, {}, 1}, {10, {F}, {}, 2}, {11, {}, {}, 2}}},
        {"a frame stage on a textured result runs on its frame scan", {{T, 0}}, {{0, {F}, {}, 0}}},
        {"a result stage on a result runs on it", {{T, 7}}, {{7, {0}, {T}, 0}}},
        {"stage 10 on a result uses the frame scan and the result", {{R, 10}}, {{10, {F}, {R}, 0}}},
        {"a loaded result: result stages only", {{L, 0}, {L, 4}, {L, 10}, {L, 6}}, {{6, {0}, {L}, 0}}},
        {"an unlisted source ends the walk there", {{O, 2}}, {{2, {X}, {}, 0}}},
        {"a result stage without an earlier result stage is dropped", {{F, 5}}, {}},
    };
    for (const Case& c : cases) {
        // A submission leaves its placed cells checked, so they must not run into the next case.
        planner.checkedCells.clear();
        for (const auto& [scan, stage] : c.checked)
            planner.checkedCells.insert(StageCell(scan, stage));
        EXPECT_EQ(planner.submitStageRuns(), !c.expected.empty()) << c.what;
        EXPECT_EQ(runs(), c.expected) << c.what;
        // after a submission the checked cells are exactly the placed ones
        EXPECT_EQ(planner.checkedCells.size(), static_cast<int>(c.expected.size())) << c.what;
    }
}

TEST_F(PlannerTest, UncheckingTheResultStageDropsEverythingThatNeededIt)
{
    // Stage 4 is missing here, and the other stages on F need the result it makes.
    check(F, {5, 7, 9, 10, 11});
    // With null the cells are tidied up but no run is handed to the processor.
    planner.collectStageRuns(nullptr);
    EXPECT_TRUE(planner.checkedCells.isEmpty());
    EXPECT_TRUE(processor.plannedRuns().empty()) << "an update plans nothing";

    check(F, {4, 9, 10});
    EXPECT_TRUE(planner.submitStageRuns());
    // Stages 4, 9 and 10 become runs 1, 2 and 3, so the 2 names the run of stage 9.
    EXPECT_EQ(runs().back(), (PlannedRun{10, {F}, {}, 2})) << "stage 10 depends on the texturing run, not on stage 4";
}

TEST_F(PlannerTest, TwoResultsOfOneFrameScanPlanTwoRunsOnIt)
{
    planner.addScan(21, true, F);
    // Stage 0 on either result works on F, just as stage 0 on F itself does. The three cells still
    // give three runs and are not merged into one.
    check(R, {0});
    check(21, {0});
    check(F, {0});
    EXPECT_TRUE(planner.submitStageRuns());
    const std::vector<PlannedRun> planned = runs();
    ASSERT_EQ(planned.size(), 3u);
    for (const PlannedRun& r : planned)
        EXPECT_EQ(r.frames, std::vector<std::uint64_t>{F});
    EXPECT_EQ(planner.checkedCells.size(), 3);

    // nothing checked: no runs, but the front end's plan was still cleared
    planner.checkedCells.clear();
    EXPECT_FALSE(planner.submitStageRuns());
    EXPECT_TRUE(processor.plannedRuns().empty());
}
