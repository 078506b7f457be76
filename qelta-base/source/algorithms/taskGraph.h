// A graph of tasks on the processing threads: each task starts as soon as the tasks it waits for
// are done, with no barrier anywhere, so a thread the machine holds back delays only the tasks that
// need its result.
#pragma once

#include <cstddef>
#include <vector>

#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

namespace detail {

// The `done` that runTaskGraph hands to `successors`: done(u) counts one of task u's waits down
// and starts task u when it was the last.
class TaskGraphDone {
public:
    TaskGraphDone(void (*release)(void*, int), void* graph) : release_(release), graph_(graph) {}
    void operator()(int u) const { release_(graph_, u); }

private:
    void (*release_)(void*, int);
    void* graph_;
};

// A caller's tasks and successors behind plain pointers, so that oneTBB's task group is compiled
// once (parallelFor.cpp), as the loops are.
struct TaskGraphCalls {
    void* tasks;
    void (*task)(void* tasks, int slot, int t);
    void* successors;
    void (*successorsOf)(void* successors, int t, TaskGraphDone done);
};

// runTaskGraph with waits[t] the wait count of task t.
void runTaskGraph(int threads, int count, const std::vector<int>& waits, const TaskGraphCalls& calls);

} // namespace detail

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
    std::vector<int> waitCounts(static_cast<std::size_t>(count));
    for (int t = count - 1; t >= 0; --t)
        waitCounts[std::size_t(t)] = waits(t);
    detail::TaskGraphCalls calls;
    calls.tasks = &task;
    calls.task = [](void* f, int slot, int t) { (*static_cast<Task*>(f))(slot, t); };
    calls.successors = &successors;
    calls.successorsOf = [](void* f, int t, detail::TaskGraphDone done) { (*static_cast<Successors*>(f))(t, done); };
    detail::runTaskGraph(threads, count, waitCounts, calls);
}

} // namespace qelta::algorithms
