// Throughput of the worker pool: many empty tasks, and the same work split into groups whose
// owners sleep until their members have finished.
#include <benchmark/benchmark.h>

#include <QThread>

#include "tasks/TaskProcessor.h"

namespace {

struct EmptyTask : ITaskProcessorDataImpl {
    void Run(ITaskProcessorDataInternal* r, bool*, int) override { r->SetState(TaskCompleted); }
    void Finished(ITaskProcessorDataInternal*) override { delete this; }
};

struct GroupOwner : ITaskProcessorDataImpl {
    ITaskProcessor* pool;
    int members;
    GroupOwner(ITaskProcessor* pool, int members) : pool(pool), members(members) {}
    void Run(ITaskProcessorDataInternal* r, bool*, int) override
    {
        for (int i = 0; i < members; ++i)
            pool->AddTask(new EmptyTask, 4000, r->GetId(), true, r->GetCancelFlag());
        r->SetState(TaskWaiting);
    }
    bool Resume(ITaskProcessorDataInternal* r) override
    {
        r->SetStateFromFlags(TaskPending);
        return true;
    }
    void Finished(ITaskProcessorDataInternal*) override { delete this; }
};

void BM_EmptyTasks(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TaskProcessor pool(static_cast<int>(state.range(1)));
    pool.Start(nullptr);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            pool.AddTask(new EmptyTask, 4000, 0, true, nullptr);
        pool.Wait(ITaskProcessor::AllTasks);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["workers"] = pool.workerCount();
}

void BM_GroupedTasks(benchmark::State& state)
{
    const int owners = static_cast<int>(state.range(0));
    const int members = static_cast<int>(state.range(1));
    TaskProcessor pool(static_cast<int>(state.range(2)));
    pool.Start(nullptr);
    for (auto _ : state) {
        for (int i = 0; i < owners; ++i)
            pool.AddTask(new GroupOwner(&pool, members), 3000, 0, true, nullptr);
        pool.Wait(ITaskProcessor::AllTasks);
    }
    state.SetItemsProcessed(state.iterations() * owners * (members + 1));
    state.counters["workers"] = pool.workerCount();
}

} // namespace

// Worker count 0 is the pool's own choice (ideal thread count minus one).
BENCHMARK(BM_EmptyTasks)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupedTasks)
    ->Args({1000, 100, 0})
    ->Args({100, 1000, 0})
    ->Args({1000, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
