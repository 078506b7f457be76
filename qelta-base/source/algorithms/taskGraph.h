// A graph of tasks on the processing threads: each task starts as soon as the tasks it waits for
// are done, with no barrier anywhere, so a thread the machine holds back delays only the tasks that
// need its result.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

// Runs task(slot, t) for every t of [0, count) on `threads` threads, each as soon as the tasks it
// waits for are done, with no barrier anywhere: task t waits for waits(t) others, and once task t
// has run, successors(t, done) calls done(u) for every task u that waits for it. The tasks that
// wait for nothing are started at once, the lowest numbers last (a thread runs its newest task
// first). The slot is below max(1, threads) and not shared by two tasks that run at the same
// time (while no task waits inside oneTBB without isolation: the rule in parallelFor.h, checked
// by the `PerSlot` that holds the state). An exception thrown by a task cancels the tasks not
// yet started and is rethrown here.
template <class Waits, class Successors, class Task>
void runTaskGraph(int threads, int count, Waits waits, Successors successors, Task task)
{
    if (count <= 0)
        return;
    std::vector<std::atomic<int>> pending(static_cast<std::size_t>(count));
    std::vector<int> ready;
    for (int t = count - 1; t >= 0; --t) {
        pending[std::size_t(t)] = waits(t);
        if (pending[std::size_t(t)] == 0)
            ready.push_back(t);
    }
    inArena(threads, [&] {
        oneapi::tbb::task_group group;
        std::function<void(int)> run = [&](int t) {
            task(detail::currentSlot(), t);
            successors(t, [&](int u) {
                if (--pending[std::size_t(u)] == 0)
                    group.run([&run, u] { run(u); });
            });
        };
        for (int t : ready)
            group.run([&run, t] { run(t); });
        group.wait();
    });
}

} // namespace qelta::algorithms
