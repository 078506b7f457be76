/*
 * Tests a worker pool that runs queued tasks in steps, chosen by priority and id, and lets one
 * task own a group of others. The small scenarios use ScriptTask, whose lambdas run on the pool's
 * threads; where pick order or a timely cancel matters, Gate first blocks the only worker. The
 * stress tests queue RandomTask objects through a Harness, which collects an Outcome per task and
 * a shared event list. Checks on those records read them without locking, so they must come after
 * Wait has returned for all tasks.
 */
#include <gtest/gtest.h>

#include <QSemaphore>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tasks/TaskProcessor.h"
#include "tasks/TaskProcessorData.h"

namespace {

// A task built from lambdas; it records its calls and deletes itself in Finished.
struct ScriptTask : ITaskProcessorDataImpl {
    // An unset function selects a default: without `run` the task completes in its first step,
    // without `resume` the answer is false, and without `finished` the task is just deleted. A
    // `run` that sets no state leaves the task to be picked again for another step.
    std::function<void(ITaskProcessorDataInternal*, bool*)> run;
    std::function<bool(ITaskProcessorDataInternal*)> resume;
    std::function<void(ITaskProcessorDataInternal*)> finished;

    void Run(ITaskProcessorDataInternal* r, bool* again, int) override
    {
        if (run)
            run(r, again);
        else
            r->SetState(TaskCompleted);
    }
    bool Resume(ITaskProcessorDataInternal* r) override { return resume ? resume(r) : false; }
    void Finished(ITaskProcessorDataInternal* r) override
    {
        if (finished)
            finished(r);
        // Must stay the last statement, as it also destroys the lambdas and what they captured. A
        // task accepted by a pool therefore has to come from `new`.
        delete this;
    }
};

// Holds the single worker of a pool until released, so that a test can queue a whole scenario
// before anything is picked.
struct Gate {
    // Both semaphores start at 0: `entered` tells the test that the worker is inside the task,
    // `open` lets the worker go on. The gate task captures `this`, so the Gate has to live until
    // that task has ended.
    QSemaphore entered{0}, open{0};
    ScriptTask* task()
    {
        auto* t = new ScriptTask;
        t->run = [this](ITaskProcessorDataInternal* r, bool*) {
            entered.release();
            open.acquire();
            r->SetState(TaskCompleted);
        };
        return t;
    }
};

struct OrderLog {
    // Steps may log from several worker threads at once. The tests read `runs` without the lock,
    // after Wait has returned.
    std::mutex m;
    std::vector<uint32_t> runs;
    void add(uint32_t id)
    {
        std::lock_guard<std::mutex> l(m);
        runs.push_back(id);
    }
};

// A task that logs each step and ends in `finalState` after `steps` steps.
ScriptTask* steppingTask(OrderLog& log, int steps, int finalState = TaskCompleted)
{
    // The counter sits behind a shared_ptr because the lambda's own captures are const. With steps
    // = 2 the first run lowers it to 1 and sets no state, so the task is picked again; the second
    // reaches 0 and sets `finalState`. `steps` must be at least 1, since the decrement comes
    // before the test.
    auto* t = new ScriptTask;
    auto left = std::make_shared<int>(steps);
    t->run = [&log, left, finalState](ITaskProcessorDataInternal* r, bool*) {
        log.add(r->GetId());
        if (--*left == 0)
            r->SetState(finalState);
    };
    return t;
}

TEST(TaskProcessor, WorkerCountAndInterfaceCasts)
{
    // The result is one less than the argument but at least 1: 8 gives 7, while both 2 and 1 give
    // 1.
    EXPECT_EQ(TaskProcessor::workerCountFor(1), 1);
    EXPECT_EQ(TaskProcessor::workerCountFor(2), 1);
    EXPECT_EQ(TaskProcessor::workerCountFor(8), 7);
    TaskProcessor pool(2);
    QObject* o = pool.GetQObject();
    // The base classes of an object can lie at different addresses, so the cast result is compared
    // with the static_cast to the same interface and not with `o`.
    EXPECT_EQ(qobject_cast<ITaskProcessor*>(o), static_cast<ITaskProcessor*>(&pool));
    EXPECT_EQ(qobject_cast<ITaskProvider*>(o), static_cast<ITaskProvider*>(&pool));
    TaskProcessorData record(&pool, nullptr, true, nullptr);
    EXPECT_NE(qobject_cast<ITaskProcessorDataInternal*>(&record), nullptr);
    EXPECT_EQ(pool.GetStartParameter(), nullptr);
    int parameter = 0;
    ASSERT_TRUE(pool.Start(&parameter));
    EXPECT_EQ(pool.GetStartParameter(), &parameter);
}

TEST(TaskProcessor, IdsStartAtOneAndUnknownGroupQueuesNothing)
{
    TaskProcessor pool(1);
    Gate gate;
    EXPECT_EQ(pool.AddTask(gate.task(), 0, 0, true, nullptr), 1u);
    OrderLog log;
    EXPECT_EQ(pool.AddTask(steppingTask(log, 1), 0, 0, true, nullptr), 2u);
    // This one may live on the stack only because the pool must refuse it: no task has id 77, so
    // AddTask returns 0 and Finished, which would delete it, is never called. The refusal uses up
    // no id either, and the next task gets 3.
    ScriptTask orphan;
    EXPECT_EQ(pool.AddTask(&orphan, 0, 77, true, nullptr), 0u);
    EXPECT_EQ(pool.AddTask(steppingTask(log, 1), 0, 0, true, nullptr), 3u);
    // Queued tasks count as work even though no worker has been started yet.
    EXPECT_FALSE(pool.IsIdle());
    ASSERT_TRUE(pool.Start(nullptr));
    gate.entered.acquire();
    gate.open.release();
    pool.Wait(ITaskProcessor::AllTasks);
    EXPECT_TRUE(pool.IsIdle());
    EXPECT_EQ(log.runs, (std::vector<uint32_t>{2, 3}));
    // Waiting for ids that are gone, or for everything on an empty table, returns at once.
    pool.Wait(2);
    pool.Wait(12345);
    pool.Wait(ITaskProcessor::AllTasks);
}

TEST(TaskProcessor, PicksByPriorityInsideAscendingIdPasses)
{
    // Every case gets a new pool, so the gate task takes id 1 and the listed tasks get 2, 3 and so
    // on.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> tasks; // (priority, steps), ids 2, 3, ...
        std::vector<uint32_t> order;
    };
    // In the last case nothing lies above id 3 after its step, so the pass starts again at id 2.
    // Id 3 ends with its second step, which leaves the third step of id 2 to run alone.
    const std::vector<Case> cases = {
        {"equal priority: lower id first", {{100, 1}, {100, 1}, {100, 1}}, {2, 3, 4}},
        {"higher priority first in the pass", {{100, 1}, {300, 1}, {200, 1}}, {3, 4, 2}},
        // After running id 2 the worker looks only above 2: the low-priority id 3 goes before
        // the requeued id 2.
        {"requeued task yields to later ids", {{4000, 2}, {2000, 1}}, {2, 3, 2}},
        {"stepping tasks alternate", {{10, 3}, {10, 2}}, {2, 3, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        TaskProcessor pool(1);
        ASSERT_TRUE(pool.Start(nullptr));
        Gate gate;
        pool.AddTask(gate.task(), 0, 0, true, nullptr);
        // The worker must be inside the gate before anything else is queued. Otherwise it could
        // find the gate task, with priority 0, next to tasks of higher priority and run those
        // first.
        gate.entered.acquire();
        OrderLog log;
        for (auto [priority, steps] : c.tasks)
            pool.AddTask(steppingTask(log, steps), priority, 0, true, nullptr);
        gate.open.release();
        pool.Wait(ITaskProcessor::AllTasks);
        EXPECT_EQ(log.runs, c.order) << c.what;
    }
}

TEST(TaskProcessor, CancelledBeforePickNeverRunsAndFinishesOnce)
{
    TaskProcessor pool(1);
    ASSERT_TRUE(pool.Start(nullptr));
    Gate gate;
    pool.AddTask(gate.task(), 0, 0, true, nullptr);
    gate.entered.acquire();
    // The flag is set while the worker is still held in the gate, so the task is certain to be
    // cancelled before its first pick.
    TaskCancelFlag cancel{false};
    int runs = 0, finished = 0, state = -1;
    auto* t = new ScriptTask;
    t->run = [&](ITaskProcessorDataInternal* r, bool*) { ++runs; r->SetState(TaskCompleted); };
    t->finished = [&](ITaskProcessorDataInternal* r) { ++finished; state = r->GetState(); };
    const uint32_t id = pool.AddTask(t, 0, 0, true, &cancel);
    cancel = true;
    gate.open.release();
    // The counters are plain ints written on the worker thread, so the checks rely on Wait
    // returning only after Finished has run.
    pool.Wait(id);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(state, TaskCancelled);
}

TEST(TaskProcessor, FinalStateIsNeverChanged)
{
    // The pool is never started; the record is driven directly. It may go from pending to waiting
    // to failed, but the later request for pending has to be ignored.
    TaskProcessor pool(1);
    TaskProcessorData record(&pool, nullptr, true, nullptr);
    EXPECT_EQ(record.GetState(), TaskPending);
    record.SetState(TaskWaiting);
    record.SetState(TaskFailed);
    record.SetState(TaskPending);
    EXPECT_EQ(record.GetState(), TaskFailed);
}

// An owner queues one member per entry of `memberStates` and, once resumed, takes the state its
// group implies.
int groupOutcome(const std::vector<int>& memberStates)
{
    TaskProcessor pool(3);
    pool.Start(nullptr);
    std::atomic<int> ownerState{-1};
    auto* owner = new ScriptTask;
    owner->run = [&pool, memberStates](ITaskProcessorDataInternal* r, bool*) {
        for (int s : memberStates) {
            auto* m = new ScriptTask;
            m->run = [s](ITaskProcessorDataInternal* mr, bool*) { mr->SetState(s); };
            // The owner's id serves as the group id, which ties the member to this owner. The
            // owner's cancel flag is passed on as well.
            pool.AddTask(m, 4000, r->GetId(), true, r->GetCancelFlag());
        }
        // Parks the owner: its next call is Resume, once the whole group has finished.
        r->SetState(TaskWaiting);
    };
    owner->resume = [](ITaskProcessorDataInternal* r) {
        // The argument matters only for an empty group; with members, their final states decide.
        r->SetStateFromFlags(TaskPending);
        return true;
    };
    owner->finished = [&](ITaskProcessorDataInternal* r) { ownerState = r->GetState(); };
    pool.AddTask(owner, 3000, 0, true, nullptr);
    pool.Wait(ITaskProcessor::AllTasks);
    return ownerState;
}

TEST(TaskProcessor, GroupDecidesOwnerState)
{
    struct Case {
        std::vector<int> members;
        int owner;
    };
    // Members are given as raw state numbers. A single 3 outweighs the 0 and the 1 beside it, a
    // mix of 0 and 1 gives partly failed, and only a group made up of 1s counts as failed.
    const std::vector<Case> cases = {
        {{0, 1, 0}, TaskPartlyFailed}, {{1, 1}, TaskFailed},   {{0, 3, 1}, TaskCancelled},
        {{0, 0}, TaskCompleted},       {{2}, TaskPartlyFailed}, {{1, 2}, TaskPartlyFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(groupOutcome(c.members), c.owner) << ::testing::PrintToString(c.members);
    // An empty group resumes its owner at once, which then keeps the value it asked for.
    TaskGroupFlags none;
    EXPECT_EQ(TaskProcessorData::stateFromFlags(none, TaskPending), TaskPending);
}

// An early member that finishes while its owner is still queuing must not complete the group.
TEST(TaskProcessor, GroupCompletesOnlyAfterOwnerHasQueuedEveryMember)
{
    // More than one worker is needed here: the owner blocks inside its own step until member 1 has
    // finished, and another thread has to run that member.
    TaskProcessor pool(3);
    pool.Start(nullptr);
    std::atomic<bool> ownerInRun{false};
    std::atomic<int> resumes{0}, groupSize{-1};
    QSemaphore firstDone(0);
    auto* owner = new ScriptTask;
    owner->run = [&](ITaskProcessorDataInternal* r, bool*) {
        ownerInRun = true;
        for (int i = 0; i < 3; ++i) {
            auto* m = new ScriptTask;
            m->finished = [&, i](ITaskProcessorDataInternal*) {
                if (i == 0)
                    firstDone.release();
            };
            pool.AddTask(m, 4000, r->GetId(), true, r->GetCancelFlag());
            if (i == 0)
                firstDone.acquire(); // member 1 has finished before member 2 exists
        }
        r->SetState(TaskWaiting);
        // Cleared after the state is set, so a Resume triggered by SetState itself, before Run has
        // returned, would be caught by the check in `resume`.
        ownerInRun = false;
    };
    owner->resume = [&](ITaskProcessorDataInternal* r) {
        EXPECT_FALSE(ownerInRun.load());
        ++resumes;
        // Read at resume time. Completing the group right after member 1 would show up as a size
        // below 3 or as a second resume.
        groupSize = r->GetFlags()->groupSize;
        r->SetStateFromFlags(TaskPending);
        return true;
    };
    const uint32_t id = pool.AddTask(owner, 3000, 0, true, nullptr);
    pool.Wait(id);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(groupSize, 3);
}

TEST(TaskProcessor, WaitForAllCoversTasksAddedWhileWaiting)
{
    TaskProcessor pool(2);
    pool.Start(nullptr);
    std::atomic<int> done{0};
    // A std::function held by name lets the lambda call itself. Each link queues the next one
    // before completing, so the pool is never empty between two links; depths 50 down to 0 make 51
    // tasks.
    std::function<ScriptTask*(int)> chain = [&](int depth) {
        auto* t = new ScriptTask;
        t->run = [&, depth](ITaskProcessorDataInternal* r, bool*) {
            if (depth > 0)
                pool.AddTask(chain(depth - 1), 0, 0, true, nullptr);
            r->SetState(TaskCompleted);
        };
        t->finished = [&](ITaskProcessorDataInternal*) { ++done; };
        return t;
    };
    pool.AddTask(chain(50), 0, 0, true, nullptr);
    pool.Wait(ITaskProcessor::AllTasks);
    EXPECT_EQ(done, 51);
    EXPECT_TRUE(pool.IsIdle());
}

TEST(TaskProcessor, OwnerEndingWithRunningMembersKeepsItsRecordUntilTheyFinish)
{
    TaskProcessor pool(3);
    pool.Start(nullptr);
    TaskCancelFlag cancel{false};
    // Keeps the member inside its step while the owner ends, so the owner's record is needed after
    // the owner's own work is over.
    QSemaphore release(0);
    std::atomic<int> memberSawFlag{0};
    std::atomic<bool> ownerFinished{false}, finishedOutOfOrder{false};
    auto* owner = new ScriptTask;
    owner->run = [&](ITaskProcessorDataInternal* r, bool*) {
        auto* m = new ScriptTask;
        m->run = [&](ITaskProcessorDataInternal* mr, bool*) {
            release.acquire();
            // The owner has ended by now; its record must still be alive.
            memberSawFlag = mr->GetGroupInterface()->GetCancelFlag() == &cancel;
            mr->SetState(TaskCompleted);
        };
        // Notes whether the owner's Finished had already run when the member's was called; the
        // member has to come first although the owner ended its step earlier.
        m->finished = [&](ITaskProcessorDataInternal*) { finishedOutOfOrder = ownerFinished.load(); };
        pool.AddTask(m, 0, r->GetId(), true, r->GetCancelFlag());
        r->SetState(TaskCompleted); // ends without waiting for its member
    };
    owner->finished = [&](ITaskProcessorDataInternal*) { ownerFinished = true; };
    const uint32_t id = pool.AddTask(owner, 0, 0, true, &cancel);
    while (pool.IsIdle())
        std::this_thread::yield();
    // Give the owner's step time to return before the member goes on (no assertion on time).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.release();
    pool.Wait(id);
    EXPECT_EQ(memberSawFlag, 1);
    EXPECT_TRUE(ownerFinished);
    EXPECT_FALSE(finishedOutOfOrder);
}

// ---------------------------------------------------------------------------------------------
// Stress: a thousand random tasks (stepping leaves and group owners with random members), random
// priorities and cancel flags that are set before and during the run.

struct Outcome {
    bool owner = false;
    int priority = 0;
    int plannedSteps = 0;
    int plannedState = 0;
    TaskCancelFlag* cancel = nullptr;
    int ownerIndex = -1;
    std::vector<int> members;
    uint32_t id = 0;
    // Atomic because worker threads update these while others may read them, as when an owner
    // checks `finishedCalls` of its members. The plain fields below are written in Finished and
    // read after the final Wait.
    std::atomic<int> runs{0}, finishedCalls{0}, resumes{0};
    std::atomic<bool> inRun{false};
    int finalState = -1;
    long finishedSeq = -1;
};

// `state` carries a value only for RunEnd and Finished; the other kinds leave it at 0.
struct Event {
    enum Kind { Add, RunStart, RunEnd, Resume, Finished } kind;
    int index;
    int state;
};

// Tasks keep a reference to the Harness, and its other members are destroyed before `pool`. All
// tasks must therefore have finished before a Harness goes out of scope.
struct Harness {
    TaskProcessor pool;
    std::mutex m;
    // A deque, because emplace_back leaves references to earlier elements valid while workers hold
    // them. The atomics also make Outcome impossible to copy or move, which a growing vector would
    // need.
    std::deque<Outcome> outcomes;
    std::vector<Event> events;
    std::deque<TaskCancelFlag> flags;
    std::atomic<long> seq{0};
    bool yieldWhileQueuing;

    Harness(int workers, bool yieldWhileQueuing) : pool(workers), yieldWhileQueuing(yieldWhileQueuing)
    {
        for (int i = 0; i < 40; ++i)
            flags.emplace_back(false);
    }
    // Size and index are taken under the same lock as the insertion, since several owners may add
    // outcomes at the same time.
    int newOutcome()
    {
        std::lock_guard<std::mutex> l(m);
        outcomes.emplace_back();
        return static_cast<int>(outcomes.size()) - 1;
    }
    // The lock covers only the lookup, which must not overlap with a growing deque; it does not
    // protect the fields of the returned Outcome.
    Outcome& at(int i)
    {
        std::lock_guard<std::mutex> l(m);
        return outcomes[i];
    }
    void log(Event::Kind k, int index, int state = 0)
    {
        std::lock_guard<std::mutex> l(m);
        events.push_back({k, index, state});
    }
    // Defined after RandomTask because it creates one, while RandomTask itself needs the complete
    // Harness.
    uint32_t add(int index, uint32_t group);
};

struct RandomTask : ITaskProcessorDataImpl {
    Harness& h;
    int index;
    // A generator per task avoids sharing one between threads.
    std::mt19937 rng;
    int stepsDone = 0;

    RandomTask(Harness& h, int index, unsigned seed) : h(h), index(index), rng(seed) {}

    void Run(ITaskProcessorDataInternal* r, bool* again, int) override
    {
        Outcome& o = h.at(index);
        o.inRun = true;
        ++o.runs;
        h.log(Event::RunStart, index);
        // About one step in 50 sets one of the 40 shared flags, which cancels tasks in the middle
        // of the run.
        if (rng() % 50 == 0)
            h.flags[rng() % h.flags.size()] = true;
        if (!o.owner) {
            // The step numbered `plannedSteps` sets the state; earlier ones leave the task
            // pending. `again` is random because the checks must hold for either value.
            if (++stepsDone == o.plannedSteps)
                r->SetState(o.plannedState);
            *again = rng() % 2;
        } else if (stepsDone++ == 0) {
            const int count = static_cast<int>(rng() % 6); // 0 members: an empty group
            for (int i = 0; i < count; ++i) {
                const int m = h.newOutcome();
                Outcome& mo = h.at(m);
                mo.priority = 1000 * (1 + static_cast<int>(rng() % 4));
                mo.plannedSteps = 1 + static_cast<int>(rng() % 3);
                mo.plannedState = static_cast<int>(rng() % 3);
                mo.cancel = r->GetCancelFlag();
                mo.ownerIndex = index;
                {
                    // The lock has to be released before `h.add`, which takes the same
                    // non-recursive mutex again through `at`.
                    std::lock_guard<std::mutex> l(h.m);
                    o.members.push_back(m);
                }
                h.add(m, r->GetId());
                // A pause of up to 199 microseconds gives early members the chance to finish while
                // the owner is still queuing.
                if (h.yieldWhileQueuing)
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            }
            r->SetState(TaskWaiting);
        } else {
            // Only an empty group brings the owner back to a second step.
            r->SetState(TaskCompleted);
        }
        // The state at the end of the step tells the replay in the single-worker test whether the
        // task waits, has ended or stays ready.
        h.log(Event::RunEnd, index, r->GetState());
        o.inRun = false;
    }

    bool Resume(ITaskProcessorDataInternal* r) override
    {
        Outcome& o = h.at(index);
        EXPECT_FALSE(o.inRun.load()) << "owner resumed inside its own step";
        for (int m : o.members)
            EXPECT_EQ(h.at(m).finishedCalls.load(), 1) << "owner resumed before member " << m << " finished";
        ++o.resumes;
        h.log(Event::Resume, index);
        // With members this sets the owner's final state. An empty group leaves it pending, which
        // leads to the second step in Run. The return value is random, as the expected results are
        // the same for both.
        r->SetStateFromFlags(TaskPending);
        return rng() % 2;
    }

    void Finished(ITaskProcessorDataInternal* r) override
    {
        Outcome& o = h.at(index);
        ++o.finishedCalls;
        o.finalState = r->GetState();
        // The shared counter gives one order over all workers, so checkOutcomes can tell that
        // members finished before their owner.
        o.finishedSeq = h.seq++;
        h.log(Event::Finished, index, o.finalState);
        delete this;
    }
};

uint32_t Harness::add(int index, uint32_t group)
{
    Outcome& o = at(index);
    // The seed depends only on the index, for example 13 for index 0 and 7932 for index 1. With
    // several workers the task may already be running when AddTask returns. With one worker it
    // can't: that worker is held in the gate or is the caller, so Add is logged before the first
    // RunStart.
    const uint32_t id =
        pool.AddTask(new RandomTask(*this, index, 7919u * index + 13u), o.priority, group, true, o.cancel);
    o.id = id;
    log(Event::Add, index);
    return id;
}

// Rebuilds the group flags from the recorded member states and applies stateFromFlags. This checks
// that the pool gathered the flags correctly; the rule itself is pinned by the table in
// GroupDecidesOwnerState.
int expectedOwnerState(Harness& h, const Outcome& o)
{
    TaskGroupFlags f;
    f.groupSize = static_cast<int>(o.members.size());
    for (int m : o.members) {
        const int s = h.outcomes[m].finalState;
        f.anyCompleted |= s == TaskCompleted;
        f.anyFailed |= s == TaskFailed;
        f.anyPartlyFailed |= s == TaskPartlyFailed;
        f.anyCancelled |= s == TaskCancelled;
    }
    return TaskProcessorData::stateFromFlags(f, TaskCompleted);
}

void queueRandomTasks(Harness& h, int count, unsigned seed)
{
    std::mt19937 rng(seed);
    // Up to three flags are set in advance, fewer if a draw repeats, so some tasks are cancelled
    // before their first pick.
    for (int i = 0; i < 3; ++i)
        h.flags[rng() % h.flags.size()] = true;
    for (int i = 0; i < count; ++i) {
        const int idx = h.newOutcome();
        Outcome& o = h.at(idx);
        o.owner = rng() % 4 == 0;
        o.priority = 1000 * (1 + static_cast<int>(rng() % 4));
        o.plannedSteps = 1 + static_cast<int>(rng() % 3);
        // Draws only 0 to 2, so a leaf that ends as cancelled must have been stopped through its
        // flag. All fields have to be filled in before `h.add`, after which a worker may pick the
        // task.
        o.plannedState = static_cast<int>(rng() % 3);
        o.cancel = rng() % 3 == 0 ? nullptr : &h.flags[rng() % h.flags.size()];
        h.add(idx, 0);
    }
}

void checkOutcomes(Harness& h)
{
    for (size_t i = 0; i < h.outcomes.size(); ++i) {
        const Outcome& o = h.outcomes[i];
        SCOPED_TRACE(::testing::Message() << "task " << i << (o.owner ? " (owner)" : ""));
        ASSERT_EQ(o.finishedCalls.load(), 1);
        // Flags are only ever set, never cleared, so their value at the end tells whether a task
        // could have been cancelled.
        const bool cancelled = o.cancel && o.cancel->load();
        if (!o.owner) {
            // A leaf that made all its steps keeps its planned state even if the flag was set
            // afterwards. Fewer steps are acceptable only with a set flag.
            if (o.runs == o.plannedSteps) {
                EXPECT_EQ(o.finalState, o.plannedState);
            } else {
                EXPECT_EQ(o.finalState, TaskCancelled);
                EXPECT_TRUE(cancelled);
            }
            continue;
        }
        // Cancelled before its first step, so it queued no members and was never resumed.
        if (o.runs == 0) {
            EXPECT_EQ(o.finalState, TaskCancelled);
            EXPECT_TRUE(cancelled);
            continue;
        }
        EXPECT_EQ(o.resumes.load(), 1);
        for (int m : o.members)
            EXPECT_LT(h.outcomes[m].finishedSeq, o.finishedSeq);
        // An owner with an empty group takes a second step and completes, unless its flag was set
        // between Resume and that step; then it ends as cancelled after one run.
        if (!o.members.empty())
            EXPECT_EQ(o.finalState, expectedOwnerState(h, o));
        else if (o.runs == 2)
            EXPECT_EQ(o.finalState, TaskCompleted);
        else
            EXPECT_TRUE(o.finalState == TaskCancelled && cancelled);
    }
}

TEST(TaskProcessorStress, ThousandRandomTasksOnAllWorkers)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        Harness h(4, true);
        ASSERT_TRUE(h.pool.Start(nullptr));
        queueRandomTasks(h, 1000, seed);
        // Waiting for single tasks while the rest goes on returns as well.
        for (int i : {10, 500, 999})
            h.pool.Wait(h.at(i).id);
        h.pool.Wait(ITaskProcessor::AllTasks);
        EXPECT_TRUE(h.pool.IsIdle());
        checkOutcomes(h);
    }
}

// With one worker the order is fully determined; every pick is checked against the rule: the
// best ready task (highest priority, then lowest id) among the ids above the last pick, or among
// all ready tasks when none is left above it.
TEST(TaskProcessorStress, SingleWorkerPicksFollowPriorityInsidePasses)
{
    Harness h(1, false);
    ASSERT_TRUE(h.pool.Start(nullptr));
    // Holding the worker until all 1000 tasks are queued makes the first pick see the full set.
    // The gate task is added to the pool directly and leaves no events.
    Gate gate;
    h.pool.AddTask(gate.task(), 0, 0, true, nullptr);
    gate.entered.acquire();
    queueRandomTasks(h, 1000, 42);
    gate.open.release();
    h.pool.Wait(ITaskProcessor::AllTasks);
    checkOutcomes(h);

    // Replays the event list: `ready` holds the indexes of tasks that may be picked, `lastId` the
    // id of the last pick. `finishingAfterRun` is the task whose last step set a final state, so
    // that its Finished belongs to the same pick.
    std::set<int> ready;
    uint32_t lastId = 0;
    int finishingAfterRun = -1, picks = 0;
    auto better = [&](int a, int b) {
        const Outcome &x = h.outcomes[a], &y = h.outcomes[b];
        return x.priority != y.priority ? x.priority > y.priority : x.id < y.id;
    };
    auto checkPick = [&](int idx) {
        ++picks;
        ASSERT_TRUE(ready.count(idx)) << "picked a task that was not ready";
        int best = -1;
        // With ids 5, 7 and 9 ready at priorities 1000, 3000 and 3000 and a last pick of 6, this
        // search yields 7. After a pick of 9 nothing lies above, and the second search over all
        // ready tasks yields 7 again.
        for (int r : ready)
            if (h.outcomes[r].id > lastId && (best < 0 || better(r, best)))
                best = r;
        if (best < 0)
            for (int r : ready)
                if (best < 0 || better(r, best))
                    best = r;
        ASSERT_EQ(h.outcomes[idx].id, h.outcomes[best].id) << "pick " << picks << " after id " << lastId;
        lastId = h.outcomes[idx].id;
    };
    for (const Event& e : h.events) {
        switch (e.kind) {
        case Event::Add: ready.insert(e.index); break;
        case Event::RunStart: checkPick(e.index); break;
        // A task that is neither waiting nor final stays in `ready`, since it will be picked for
        // its next step.
        case Event::RunEnd:
            if (e.state == TaskWaiting)
                ready.erase(e.index);
            finishingAfterRun = isFinalTaskState(e.state) ? e.index : -1;
            break;
        // A resumed owner needs one more pick, either for a second step or just to be finished.
        case Event::Resume: ready.insert(e.index); break;
        case Event::Finished:
            if (finishingAfterRun != e.index)
                checkPick(e.index); // picked only to be finished (cancelled, or ended by Resume)
            finishingAfterRun = -1;
            // Erased only after checkPick, which requires the task to be in `ready`.
            ready.erase(e.index);
            break;
        }
    }
    // Each of the 1000 queued tasks is picked at least once and stepping tasks more often, so a
    // lower count would mean that the replay missed events.
    EXPECT_GT(picks, 1000);
}

} // namespace
