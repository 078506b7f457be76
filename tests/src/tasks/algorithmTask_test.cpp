/*
 * Drives an AlgorithmTask through planned stage runs and checks which ids reach the store, which
 * signals come out and in which final state the record ends. The task gets its surroundings from a
 * fake registry holding a real model and a processor with a fixed stage table. Stage calls go to a
 * scripted entry that records them and answers as the test says; the last test puts the real
 * surface store in its place. A helper calls Run again and again on one record until that record's
 * state is final, so the record's state is what ends a test's loop.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/algorithmProcessorStub.h"
#include "support/registryStub.h"
#include "model/ModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "types/scan.h"
#include "types/triMesh.h"
#include "tasks/AlgorithmTask.h"

namespace {

// The stage flags of the processing front end's stage list.
class FakeProcessor : public AlgorithmProcessorStub {
public:
    FakeProcessor()
    {
        // By these expressions code 4 takes scans and creates a result, 9 and 11 take results and
        // create one, and 10 gets none of the three flags.
        for (int code = 0; code < SdkStageCount; ++code) {
            StageInfo s;
            s.takesScans = code <= 4;
            s.takesResults = (code >= 5 && code <= 9) || code == 11;
            s.createsResult = code == 4 || code == 9 || code == 11;
            stages.push_back(s);
        }
    }
    std::vector<StageInfo> stages;
    std::vector<std::uint32_t> finished;

    void OnAlgorithmTaskFinished(std::uint32_t id) override { finished.push_back(id); }
    const StageInfo* GetStage(int code) override
    {
        // The range check keeps an unknown code from indexing past the vector. The returned
        // pointer stays valid because the vector grows only in the constructor.
        return code >= 0 && code < SdkStageCount ? &stages[code] : nullptr;
    }
};

// The registry's pointers lead to members of this same object, so it has to outlive the tasks that
// are given its address.
class FakeGlobals : public RegistryStub {
public:
    FakeGlobals()
    {
        modelStorage = &model;
        algorithmProcessor = &processor;
    }
    ModelStorage model;
    FakeProcessor processor;
};

class FakeRecord : public ITaskProcessorDataInternal {
public:
    int state = TaskPending;
    uint32_t GetId() const override { return 42; }
    int GetState() const override { return state; }
    void SetState(int s) override
    {
        // The first final state wins: once the record is failed, cancelled or completed, a later
        // SetState changes nothing, so a test sees how the plan first ended.
        if (!isFinalTaskState(state))
            state = s;
    }
    void SetStateFromFlags(int v) override { SetState(v); }
    ITaskProcessorDataInternal* GetGroupInterface() const override { return nullptr; }
    TaskGroupFlags* GetFlags() override { return nullptr; }
    // With no flag on the record, a cancel can reach the task only through the store side, which
    // is the path these tests exercise.
    TaskCancelFlag* GetCancelFlag() const override { return nullptr; }
    TaskProcessorData* GetGroup() const override { return nullptr; }
};

// Run ids in these plans start at 1, so the default dependsOn of 0 matches none of them.
StageRun planned(std::uint64_t id, int stage, std::vector<std::uint64_t> inputs, std::uint64_t dependsOn = 0)
{
    StageRun r;
    r.runId = id;
    r.stage = stage;
    r.inputs = std::move(inputs);
    r.dependsOn = dependsOn;
    return r;
}

struct StoreCall {
    int stage;
    std::vector<std::uint64_t> ids;
    unsigned token;
};

// A store whose stage results the test scripts: one entry per call, true/false or a throw.
struct ScriptedStore {
    std::vector<StoreCall> calls;
    std::function<bool(const StoreCall&)> answer = [](const StoreCall&) { return true; };
    bool cancelled = false;

    // Both callables hold this store's address, so the store must outlive the task. The second
    // reads the flag at the time of the call, so an answer can set it in the middle of a stage.
    AlgorithmStageEntry entry()
    {
        return {[this](int stage, const std::uint64_t* ids, unsigned n, unsigned token) {
                    // The call is recorded before the answer runs, so one that throws is counted
                    // too.
                    calls.push_back({stage, std::vector<std::uint64_t>(ids, ids + n), token});
                    return answer(calls.back());
                },
                [this]() { return cancelled; }};
    }
};

// Runs pool steps until the task reaches a final state (or a step limit, so a fault cannot hang).
void runToEnd(AlgorithmTask& task, FakeRecord& record)
{
    for (int i = 0; i < 20 && !isFinalTaskState(record.state); ++i) {
        // Preset to true so that the check below proves Run itself cleared it.
        bool again = true;
        task.Run(&record, &again, 0);
        EXPECT_FALSE(again);
    }
}

// The stage codes a task's signal carried, in order.
struct SignalLog {
    std::vector<int> stages;
    template <class Signal>
    SignalLog(AlgorithmTask& task, Signal signal)
    {
        // There is no context object, so the slot runs directly in the emitting thread and writes
        // through this log's address. The log must not be moved or destroyed while the task can
        // still emit.
        QObject::connect(&task, signal, [this](int stage) { stages.push_back(stage); });
    }
};

} // namespace

TEST(AlgorithmTask, DependentRunWorksOnTheResultCreatedBeforeIt)
{
    FakeGlobals g;
    ModelProjectInfo project;
    ASSERT_TRUE(g.model.AddProject(1, project));
    ASSERT_TRUE(g.model.AddScan(5, 1, ModelScanInfo()));
    ASSERT_TRUE(g.model.AddScan(6, 1, ModelScanInfo()));

    ScriptedStore store;
    quint64 created = 0;
    store.answer = [&](const StoreCall& c) {
        // The stage answers only true or false, so the new object's id is not handed back to the
        // task. It has to find the result through the model, where it appears during the call.
        if (c.stage == SdkFinalizingMesh)
            created = g.model.CreateResultObject(SdkResultScan, c.ids.front(), c.stage);
        return true;
    };
    // The second run names no inputs, only run 1 as its predecessor; its ids must become the
    // created result, not scans 5 and 6.
    AlgorithmTask task(&g, {planned(1, SdkFinalizingMesh, {5, 6}), planned(2, SdkRemeshing, {}, 1)}, store.entry());
    SignalLog completed(task, &AlgorithmTask::TaskCompleted);
    FakeRecord record;
    runToEnd(task, record);

    ASSERT_NE(created, 0u);
    ASSERT_EQ(store.calls.size(), 2u);
    EXPECT_EQ(store.calls[0].ids, (std::vector<std::uint64_t>{5, 6}));
    // The token handed to the store is the record's id, 42 from FakeRecord.
    EXPECT_EQ(store.calls[0].token, 42u);
    EXPECT_EQ(store.calls[1].stage, SdkRemeshing);
    EXPECT_EQ(store.calls[1].ids, std::vector<std::uint64_t>{created});
    EXPECT_EQ(completed.stages, (std::vector<int>{SdkFinalizingMesh, SdkRemeshing}));
    EXPECT_EQ(record.state, TaskCompleted);
}

TEST(AlgorithmTask, RunsWithoutUsableIdsAreSkippedWithoutTheStore)
{
    FakeGlobals g;
    ScriptedStore store;
    // Three ways to have no usable ids: an empty list, a list with a zero in it, and a dependency
    // on run 99, which the plan does not hold. The zero drops the whole run; id 3 is not passed on
    // alone.
    AlgorithmTask task(&g,
                       {planned(1, SdkCoarseRegistration, {}), planned(2, SdkStatisticalFiltering, {3, 0}),
                        planned(3, SdkRemeshing, {}, 99), planned(4, SdkPreciseRegistration, {8})},
                       store.entry());
    SignalLog completed(task, &AlgorithmTask::TaskCompleted);
    FakeRecord record;
    runToEnd(task, record);
    ASSERT_EQ(store.calls.size(), 1u);
    EXPECT_EQ(store.calls[0].stage, SdkPreciseRegistration);
    // Skipped runs still signal completion in plan order, so a listener sees all four stages
    // although the store was called once.
    EXPECT_EQ(completed.stages, (std::vector<int>{0, 3, 6, 1}));
    EXPECT_EQ(record.state, TaskCompleted);

    // A plan already carried out completes at once.
    FakeRecord again;
    runToEnd(task, again);
    EXPECT_EQ(again.state, TaskCompleted);
    EXPECT_EQ(store.calls.size(), 1u);
}

// Four runs are planned and the second one, precise registration, decides the outcome. Two store
// calls in each case show that the third and fourth never start. A false answer counts as a
// failure or a cancel depending on the store's flag alone, a cancel after success still reports
// that stage as completed, and an exception is caught and ends like a failure.
TEST(AlgorithmTask, FailureCancellationAndExceptionsEndThePlan)
{
    enum Outcome { Fails, StopsCancelled, CancelledAfterSuccess, Throws };
    struct Case {
        Outcome outcome;
        int expectedState;
        std::vector<int> completed;
        std::vector<int> failed;
        std::size_t storeCalls;
    };
    const Case cases[] = {
        {Fails, TaskFailed, {0}, {1}, 2},
        // A stopped stage is neither completed nor failed, and the later runs never start.
        {StopsCancelled, TaskCancelled, {0}, {}, 2},
        {CancelledAfterSuccess, TaskCancelled, {0, 1}, {}, 2},
        {Throws, TaskFailed, {0}, {1}, 2},
    };
    for (const auto& c : cases) {
        FakeGlobals g;
        ScriptedStore store;
        store.answer = [&](const StoreCall& call) {
            if (call.stage != SdkPreciseRegistration)
                return true;
            switch (c.outcome) {
            case Fails:
                return false;
            case StopsCancelled:
                store.cancelled = true;
                return false;
            case CancelledAfterSuccess:
                store.cancelled = true;
                return true;
            case Throws:
                throw std::bad_function_call();
            }
            return true;
        };
        AlgorithmTask task(&g,
                           {planned(1, SdkCoarseRegistration, {4}), planned(2, SdkPreciseRegistration, {4}),
                            planned(3, SdkCompleteRegistration, {4}), planned(4, SdkStatisticalFiltering, {4})},
                           store.entry());
        SignalLog completed(task, &AlgorithmTask::TaskCompleted);
        SignalLog failed(task, &AlgorithmTask::TaskFailed);
        FakeRecord record;
        // Keeps what the stages print out of the test output; the capture must be ended before the
        // next case starts another.
        testing::internal::CaptureStdout();
        runToEnd(task, record);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(record.state, c.expectedState) << c.outcome;
        EXPECT_EQ(completed.stages, c.completed) << c.outcome;
        EXPECT_EQ(failed.stages, c.failed) << c.outcome;
        EXPECT_EQ(store.calls.size(), c.storeCalls) << c.outcome;
    }
}

TEST(AlgorithmTask, FinishedTellsTheProcessor)
{
    FakeGlobals g;
    ScriptedStore store;
    // Allocated with new because Finished deletes it. Afterwards only the processor's list may be
    // read, not the task.
    auto* task = new AlgorithmTask(&g, {}, store.entry());
    FakeRecord record;
    runToEnd(*task, record);
    EXPECT_EQ(record.state, TaskCompleted);
    ITaskProcessorData* asTask = task;
    asTask->Finished(&record); // deletes the task
    EXPECT_EQ(g.processor.finished, std::vector<std::uint32_t>{42});
}

// Through the real surface store: the stage's own failure and a cancel made during the stage.
TEST(AlgorithmTask, RunsStagesThroughTheSurfaceStore)
{
    // No entry is passed to the tasks here, so the stage calls go to the store set in the
    // registry, which must be there before they run.
    FakeGlobals g;
    SdkSurfaceStorage store(2, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {});
    g.surfaceStorage = &store;
    store.addScan(5, 0);
    auto mesh = std::make_shared<qelta::types::triMesh>();
    mesh->addVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ASSERT_TRUE(mesh->addFaces({{0, 1, 2}}));
    const double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(store.insertSurface(5, 50, 0, mesh, pose, false));

    {
        AlgorithmTask task(&g, {planned(1, SdkFinalizingMesh, {5}), planned(2, SdkStatisticalFiltering, {5})});
        SignalLog failed(task, &AlgorithmTask::TaskFailed);
        FakeRecord record;
        testing::internal::CaptureStdout();
        runToEnd(task, record);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("message: iso-surface reconstruction"), std::string::npos) << log;
        EXPECT_EQ(record.state, TaskFailed);
        EXPECT_EQ(failed.stages, std::vector<int>{SdkFinalizingMesh});
        // No run is current once the plan has ended, even though it stopped at its first run.
        EXPECT_EQ(task.currentRun(), 0u);
    }
    {
        // Replaces the store's stage work, so the outcome depends only on the cancel made inside
        // it. The false return alone would read as a failure; the cancel turns it into
        // TaskCancelled with neither signal sent.
        store.setAlgorithmRunner([&](int, const std::vector<std::shared_ptr<qelta::types::scan>>&, std::vector<std::uint64_t>,
                                     const std::vector<std::shared_ptr<qelta::types::scan>>&, std::vector<std::uint64_t>,
                                     double*, int, IAlgorithmCallback*, qelta::types::iProgress*,
                                     qelta::types::iCancel*) {
            store.cancelCurrentRun(); // the user pressed cancel while the stage ran
            return false;
        });
        AlgorithmTask task(&g, {planned(1, SdkStatisticalFiltering, {5}), planned(2, SdkFinalizingMesh, {5})});
        SignalLog completed(task, &AlgorithmTask::TaskCompleted);
        SignalLog failed(task, &AlgorithmTask::TaskFailed);
        FakeRecord record;
        runToEnd(task, record);
        EXPECT_EQ(record.state, TaskCancelled);
        EXPECT_TRUE(completed.stages.empty());
        EXPECT_TRUE(failed.stages.empty());
    }
}
