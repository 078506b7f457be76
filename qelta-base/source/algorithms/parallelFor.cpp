/*
 * Compiled oneTBB side of the parallel loops and task graphs. Loops and graphs enter an arena of
 * the requested size, and callers' bodies arrive as a function pointer plus context. Each call
 * blocks until its work is done, which is why contexts and lambdas can be passed by reference.
 */
#include "algorithms/parallelFor.h"
#include "algorithms/parallelCalls.h"
#include "algorithms/taskGraph.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

namespace qelta::algorithms {

oneapi::tbb::task_arena& workArena(int threads)
{
    threads = std::max(1, threads);
    static std::mutex lock;
    // Arenas live as long as the process: loops of any thread may be running in them.
    static auto* arenas = new std::map<int, std::unique_ptr<oneapi::tbb::task_arena>>();
    // Guards lookup and creation only; the returned reference stays valid because entries are
    // never erased.
    std::lock_guard<std::mutex> guard(lock);
    auto& arena = (*arenas)[threads];
    if (!arena) {
        arena = std::make_unique<oneapi::tbb::task_arena>(threads);
        arena->initialize();
    }
    return *arena;
}

void parallelBlockCalls(int threads, long long begin, long long end, long long grain,
                        const std::function<void(int, long long, long long)>& body)
{
    parallelBlocks(threads, begin, end, grain, body);
}

int processorCount()
{
    return std::max(1, oneapi::tbb::info::default_concurrency());
}

namespace detail {

void runBlocks(int threads, long long begin, long long end, long long grain, BlockCall call, void* body)
{
    inArena(threads, [&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<long long>(begin, end, std::size_t(grain)),
                                  [&](const oneapi::tbb::blocked_range<long long>& r) {
                                      // The slot is read inside the block, on the thread that runs
                                      // it.
                                      call(body, currentSlot(), r.begin(), r.end());
                                  });
    });
}

void runInWorkArena(int threads, Call call, void* context)
{
    workArena(threads).execute([&] { call(context); });
}

void runIsolated(Call call, void* context)
{
    oneapi::tbb::this_task_arena::isolate([&] { call(context); });
}

// Runs each task once its count in waits has dropped to zero. A finished task reports its
// successors through release, which submits those that became ready.
void runTaskGraph(int threads, int count, const std::vector<int>& waits, const TaskGraphCalls& calls)
{
    struct Graph {
        const TaskGraphCalls& calls;
        std::vector<std::atomic<int>> pending;
        oneapi::tbb::task_group* group = nullptr;

        void run(int t)
        {
            // Successors are released only after the task returns; if it throws, they are not
            // released.
            calls.task(calls.tasks, currentSlot(), t);
            calls.successorsOf(calls.successors, t, TaskGraphDone(&release, this));
        }
        static void release(void* graph, int u)
        {
            // The decrement is atomic, so just one predecessor sees zero: a count of 2 goes to 1,
            // then 0, and the second caller submits the task.
            auto* g = static_cast<Graph*>(graph);
            if (--g->pending[std::size_t(u)] == 0)
                g->group->run([g, u] { g->run(u); });
        }
    };
    Graph graph{calls, std::vector<std::atomic<int>>(std::size_t(count))};
    std::vector<int> ready;
    // All counters are set before any task starts, since a running task may decrement them at
    // once.
    for (int t = count - 1; t >= 0; --t) {
        graph.pending[std::size_t(t)] = waits[std::size_t(t)];
        if (waits[std::size_t(t)] == 0)
            ready.push_back(t);
    }
    inArena(threads, [&] {
        oneapi::tbb::task_group group;
        graph.group = &group;
        for (int t : ready)
            group.run([&graph, t] { graph.run(t); });
        // Also covers tasks submitted by running tasks, and keeps graph and group alive until the
        // last ends.
        group.wait();
    });
}

void throwSlotBusy(int slot)
{
    throw std::logic_error("parallel loop: the state of slot " + std::to_string(slot) +
                           " taken while a body still holds it: that body waited inside oneTBB without "
                           "isolation (nest loops with parallelForIsolated)");
}

} // namespace detail

} // namespace qelta::algorithms
