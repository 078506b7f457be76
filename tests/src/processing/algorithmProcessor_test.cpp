#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <mutex>
#include <vector>

#include "support/testSupport.h"
#include "processing/AlgorithmProcessor.h"
#include "tasks/TaskProcessor.h"
#include "services/GlobalObjects.h"
#include "tasks/AlgorithmTask.h"

namespace {

// The handlers are connected without a receiver object, so each runs in the thread that emits its
// signal. That is why `progress`, `signals_` and `storeCalls` are guarded by `m`.
struct ProcessorFixture : ::testing::Test {
    QCoreApplication* app = testsupport::coreApplication();
    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects();
    AlgorithmProcessor* processor = nullptr;
    std::mutex m;
    std::vector<std::pair<int, int>> progress;
    QStringList signals_;
    std::vector<int> storeCalls; // stage of every store call

    void SetUp() override
    {
        ASSERT_TRUE(globals);
        // The registry hands out an interface; the cast gives null for any other implementation,
        // which the next check catches.
        processor = dynamic_cast<AlgorithmProcessor*>(globals->GetAlgorithmProcessor());
        ASSERT_NE(processor, nullptr);
        QObject::connect(processor, &AlgorithmProcessor::Progress, [this](int c, int t) {
            std::lock_guard<std::mutex> l(m);
            progress.emplace_back(c, t);
        });
        QObject::connect(processor, &AlgorithmProcessor::AlgorithmFinished, [this] { log("AlgorithmFinished"); });
        QObject::connect(processor, &AlgorithmProcessor::BeginSaving, [this] { log("BeginSaving"); });
        QObject::connect(processor, &AlgorithmProcessor::StatusChanged, [this] { log("StatusChanged"); });
        QObject::connect(processor, &AlgorithmProcessor::TaskCompleted, [this](int s) { log(QString("done %1").arg(s)); });
        QObject::connect(processor, &AlgorithmProcessor::TaskFailed, [this](int s) { log(QString("failed %1").arg(s)); });
    }

    // The stage signals the task forwards (queued to this thread, where no event loop runs).
    QStringList stageSignals()
    {
        // The caller must hold `m`. It is released while the queued signals are delivered, because
        // their handlers end in log(), which locks the same non-recursive mutex, and it is taken
        // again before the list is read and for the caller's own guard to release.
        m.unlock();
        QCoreApplication::sendPostedEvents();
        m.lock();
        QStringList out;
        for (const QString& s : signals_)
            if (s.startsWith("done") || s.startsWith("failed"))
                out << s;
        return out;
    }

    void log(const QString& s)
    {
        std::lock_guard<std::mutex> l(m);
        signals_ << s;
    }

    // The processing task runs its stages through `stage` in place of the surface store.
    void useStages(std::function<bool(int stage, int call)> stage)
    {
        // The factory builds the task with a stage entry that notes the stage, numbers the call
        // from 1 and asks `stage` for the outcome; false means the stage failed. It must be set
        // before RunAlgorithms() to affect that run.
        processor->setAlgorithmTaskFactory([this, stage](IGlobalObjects* g, const std::vector<StageRun>& runs) {
            AlgorithmStageEntry entry;
            entry.runStage = [this, stage](int s, const std::uint64_t*, unsigned, unsigned) {
                int call = 0;
                {
                    // The lock covers only the record. `stage` runs outside it, since it may
                    // report progress, and the Progress handler would then lock `m` a second time
                    // on the same thread.
                    std::lock_guard<std::mutex> l(m);
                    storeCalls.push_back(s);
                    call = static_cast<int>(storeCalls.size());
                }
                return stage(s, call);
            };
            entry.isCancelled = [] { return false; };
            return new AlgorithmTask(g, runs, entry);
        });
    }

    // Gives each run one input with an id of its own, counted from 5, so three stages get 5, 6 and
    // 7.
    void plan(std::initializer_list<int> stages)
    {
        quint64 scan = 5;
        for (int s : stages) {
            StageRun run;
            run.stage = s;
            run.inputs = {scan++};
            processor->AddStageRun(run);
        }
    }
};

TEST_F(ProcessorFixture, StageListAndPlannedRuns)
{
    const StageInfo* finalizing = processor->GetStage(SdkFinalizingMesh);
    ASSERT_NE(finalizing, nullptr);
    EXPECT_EQ(finalizing->name, "Finalizing Mesh");
    EXPECT_EQ(finalizing->suffix, "Merged");
    EXPECT_TRUE(finalizing->createsResult && finalizing->takesScans && !finalizing->takesResults);
    const StageInfo* cut = processor->GetStage(SdkSelectionTransfer);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->name.isEmpty() && cut->suffix.isEmpty());
    EXPECT_TRUE(cut->createsResult && cut->takesResults && !cut->takesScans);
    const StageInfo* basement = processor->GetStage(SdkBasementCreation);
    EXPECT_FALSE(basement->createsResult || basement->takesResults || basement->takesScans);
    // Numbers on either side of the stage list give null, not a default entry.
    EXPECT_EQ(processor->GetStage(12), nullptr);
    EXPECT_EQ(processor->GetStage(-1), nullptr);

    StageRun run;
    // The id is written back into the caller's run. Adding the same object again overwrites it
    // with the next one, and clearing the plan starts the count at 1 again.
    processor->AddStageRun(run);
    EXPECT_EQ(run.runId, 1u);
    processor->AddStageRun(run);
    EXPECT_EQ(run.runId, 2u);
    EXPECT_EQ(processor->plannedRuns().size(), 2u);
    processor->ClearStageRuns();
    EXPECT_TRUE(processor->plannedRuns().empty());
    processor->AddStageRun(run);
    EXPECT_EQ(run.runId, 1u);

    AlgorithmProcessor unbound;
    EXPECT_FALSE(unbound.Init(nullptr));
}

TEST_F(ProcessorFixture, ProgressCountsStagesInHundreds)
{
    // Only the second of three equal runs reports from inside. With the first complete, 40 of 100
    // becomes 100 + 40 = 140 of 300, and the end of each run adds 100, 200 and 300.
    useStages([this](int, int call) {
        if (call == 2)
            processor->OnStageProgress(40, 100);
        return true;
    });
    plan({SdkStatisticalFiltering, SdkStatisticalFiltering, SdkStatisticalFiltering});
    const uint32_t id = processor->RunAlgorithms();
    ASSERT_NE(id, 0u);
    globals->GetTaskProcessor()->Wait(id);
    EXPECT_FALSE(processor->IsBusy());
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 300}, {140, 300}, {200, 300}, {300, 300}}));
    EXPECT_EQ(stageSignals(), QStringList({"done 3", "done 3", "done 3"}));
    EXPECT_TRUE(signals_.contains("AlgorithmFinished"));
}

TEST_F(ProcessorFixture, FailedStageEndsThePlan)
{
    // A listener on this thread, as the window is, hears of the failure before the end: it must
    // never take the failed run for a completed one.
    QObject window;
    // Needs no lock: the queued connections to `window` run their handlers on this thread, and
    // only once the posted events are sent.
    QStringList heard;
    QObject::connect(processor, &AlgorithmProcessor::TaskCompleted, &window, [&](int s) { heard << QString("done %1").arg(s); },
                     Qt::QueuedConnection);
    QObject::connect(processor, &AlgorithmProcessor::TaskFailed, &window, [&](int s) { heard << QString("failed %1").arg(s); },
                     Qt::QueuedConnection);
    QObject::connect(processor, &AlgorithmProcessor::AlgorithmFinished, &window, [&] { heard << "end"; },
                     Qt::QueuedConnection);
    // The first run succeeds, the second fails and the third must not be started, so the stages
    // called end with the failing one.
    useStages([](int, int call) { return call != 2; });
    plan({SdkStatisticalFiltering, SdkFinalizingMesh, SdkStatisticalFiltering});
    const uint32_t id = processor->RunAlgorithms();
    ASSERT_NE(id, 0u);
    globals->GetTaskProcessor()->Wait(id);
    QCoreApplication::sendPostedEvents();
    // Queued events for one receiver arrive in the order they were posted, so this also proves
    // that the failure was emitted before the end.
    EXPECT_EQ(heard, QStringList({"done 3", "failed 4", "end"}));
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(storeCalls, std::vector<int>({SdkStatisticalFiltering, SdkFinalizingMesh}));
    EXPECT_EQ(stageSignals(), QStringList({"done 3", "failed 4"}));
    EXPECT_TRUE(signals_.contains("AlgorithmFinished"));
}

// One task at a time: while processing runs, saving and a second plan are refused silently.
TEST_F(ProcessorFixture, RequestsAreRefusedWhileBusy)
{
    EXPECT_EQ(processor->RunAlgorithms(), 0u); // nothing planned
    // `entered` tells the test that the stage has begun, and `release` holds it there. The busy
    // state is thus certain while the requests are made, without relying on timing.
    QSemaphore entered(0), release(0);
    useStages([&](int, int) {
        entered.release();
        release.acquire();
        return true;
    });
    plan({SdkStatisticalFiltering});
    const uint32_t id = processor->RunAlgorithms();
    ASSERT_NE(id, 0u);
    entered.acquire();
    EXPECT_TRUE(processor->IsBusy());
    {
        // Starting the run may already have logged signals; only those caused by the refused
        // requests are of interest below.
        std::lock_guard<std::mutex> l(m);
        signals_.clear();
    }
    EXPECT_EQ(processor->SaveObjectAs("/tmp/never.obj", 5), 0u);
    EXPECT_EQ(processor->SaveProjects("/tmp", {5}, 0), 0u);
    EXPECT_EQ(processor->RunAlgorithms(), 0u);
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_TRUE(signals_.isEmpty());
    }
    // The stage is blocked until this, so waiting for the task first would never return.
    release.release();
    globals->GetTaskProcessor()->Wait(id);
    EXPECT_FALSE(processor->IsBusy());
}

// A pool that takes no task: a save the window was told about (BeginSaving) also ends for it
// (EndSaving), so the window never stays in the saving state; a refused processing run was never
// announced as a save and ends none (the window ends it itself on the id 0).
TEST(ProcessorRefusedByThePool, AnnouncedSaveIsEndedToo)
{
    struct RefusingPool : TaskProcessor {
        // Stops the workers while the derived part still exists, as its destructor runs before the
        // base's.
        ~RefusingPool() override { stopWorkers(); }
        // Id 0 is the pool's refusal, and the requests below must hand it on as their own result.
        uint32_t AddTask(ITaskProcessorData*, int, uint32_t, bool, TaskCancelFlag*) override { return 0; }
    };
    QCoreApplication* app = testsupport::coreApplication();
    (void)app;
    GlobalObjectsFactories f;
    f.taskProcessor = [](int) { return new RefusingPool; };
    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects(f);
    ASSERT_TRUE(globals);
    auto* processor = dynamic_cast<AlgorithmProcessor*>(globals->GetAlgorithmProcessor());
    ASSERT_NE(processor, nullptr);
    QStringList order;
    QObject::connect(processor, &AlgorithmProcessor::BeginSaving, [&] { order << "BeginSaving"; });
    QObject::connect(processor, &AlgorithmProcessor::EndSaving, [&] { order << "EndSaving"; });
    // The save is announced before the pool is asked, so the refusal comes after BeginSaving and
    // EndSaving has to follow it.
    EXPECT_EQ(processor->SaveObjectAs("/tmp/never.obj", 5), 0u);
    EXPECT_EQ(order, QStringList({"BeginSaving", "EndSaving"}));
    EXPECT_FALSE(processor->IsBusy());

    order.clear();
    StageRun run;
    run.stage = SdkStatisticalFiltering;
    processor->AddStageRun(run);
    EXPECT_EQ(processor->RunAlgorithms(), 0u);
    EXPECT_TRUE(order.isEmpty()) << order.join(' ').toStdString();
    EXPECT_FALSE(processor->IsBusy());
}

// A run's share of the bar follows its stage's weight: filtering by size, done at once, fills
// little of the bar before texturing; a scale below one counts as one.
TEST_F(ProcessorFixture, EachRunFillsTheBarByItsStagesWeight)
{
    useStages([this](int stage, int) {
        if (stage == SdkTexturing) {
            processor->OnStageProgress(50, 100);
            // A scale of 0 must not divide by zero: it counts as 1, so 1 of 1 is the whole run.
            processor->OnStageProgress(1, 0);
        }
        return true;
    });
    for (int stage : {SdkFilteringBySize, SdkTexturing}) {
        StageRun run;
        run.stage = stage;
        run.outputs = {7}; // both work on a result
        processor->AddStageRun(run);
    }
    const uint32_t id = processor->RunAlgorithms();
    ASSERT_NE(id, 0u);
    globals->GetTaskProcessor()->Wait(id);
    std::lock_guard<std::mutex> l(m);
    // The reports in order: filtering done, texturing at half, texturing at 1 of 1, and texturing
    // done. The last two therefore show the same position.
    ASSERT_EQ(progress.size(), 4u);
    const auto percent = [](const std::pair<int, int>& p) { return 100.0 * p.first / p.second; };
    EXPECT_LT(percent(progress[0]), 5.0) << "filtering by size done";
    // If filtering takes s percent of the bar, half of texturing stands at s + (100 - s) / 2 = 50
    // + s / 2. A share of 2 gives 51, while equal shares would give 75.
    EXPECT_NEAR(percent(progress[1]), 51.0, 2.0) << "half of texturing";
    EXPECT_EQ(progress[2], progress[3]) << "a scale below one is the whole run";
    EXPECT_EQ(progress[3].first, progress[3].second);
}

} // namespace
