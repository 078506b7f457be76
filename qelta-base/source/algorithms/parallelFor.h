// The parallel loops of the processing code, on oneTBB. A stage with a thread count T runs its
// loops in the process's arena of T threads (`inArena`, entered once around a whole stage, so its
// loops find the threads already there). Loops hand out blocks of at least `grain` indices by
// work stealing: a thread that runs out of work takes half of another's rest instead of waiting
// at a barrier, and a waiting thread sleeps after a short spin, so a core the machine gives to
// other work is never held by a waiting thread. Bodies receive a slot number below T that no
// other body running at the same time has (for per-thread scratch such as neighbour keys).
// An exception thrown by a body cancels the remaining blocks and is rethrown on the calling
// thread once the loop has ended. Ranges shorter than the grain run on the calling thread.
//
// The rule for per-slot state (allocator lanes, per-slot maps, neighbour keys, evaluators: any
// scratch a body picks by its slot): it is safe only while no body waits inside oneTBB without
// isolation. A body that runs a nested loop or waits for a task group lets its thread run other
// tasks of the arena meanwhile, and one of them may be another body of the same loop (or task
// graph, taskGraph.h), which gets the same slot while the first body is still using its state.
// Nest loops with parallelForIsolated (or oneapi::tbb::this_task_arena::isolate). Per-slot state
// lives in a `PerSlot`, which checks the rule in every build where the state is used, whatever
// loop, task graph, task group or flow graph reached it: taking the state of a slot whose state is
// still held throws std::logic_error, which ends the loop like any exception of a body. A loop
// whose bodies hold no per-slot state pays nothing for the check.
#pragma once

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelCalls.h"
#include "algorithms/perSlot.h"

namespace qelta::algorithms {

namespace detail {

// The slot of the calling thread in its arena.
inline int currentSlot()
{
    return std::max(0, oneapi::tbb::this_task_arena::current_thread_index());
}

// oneTBB's loop, arena entry and isolation are compiled once, in parallelFor.cpp, and reached
// through plain function pointers: instantiated for every body type of every caller, their
// partitioners, tasks and arena delegates made a large part of the processing code's compile time.
// The templates below only forward the caller's body, one indirect call per block (never per
// index), so a body is still inlined into its block's loop.

// call(context) for code with no arguments and no result.
using Call = void (*)(void* context);
// call(body, slot, from, to) for one block.
using BlockCall = void (*)(void* body, int slot, long long from, long long to);

// The loop of parallelBlocks for a range longer than one grain, on more than one thread.
void runBlocks(int threads, long long begin, long long end, long long grain, BlockCall call, void* body);
// call(context) in workArena(threads).
void runInWorkArena(int threads, Call call, void* context);
// call(context) with the calling thread isolated (oneapi::tbb::this_task_arena::isolate).
void runIsolated(Call call, void* context);

// A pointer to any callable, const or not, for the calls above.
template <class F>
void* erased(F& f)
{
    return const_cast<void*>(static_cast<const void*>(std::addressof(f)));
}

template <class F>
void callErased(void* f)
{
    (*static_cast<F*>(f))();
}

} // namespace detail

// The thread count of the arena the caller runs in: a stage's, inside its `inArena`, else every
// processor. Loops that a stage reaches through code with no thread count of its own (the atlas,
// the texturing helpers, the hole filler) run on it, so that the stage's count holds for them too.
inline int arenaThreads()
{
    return std::max(1, oneapi::tbb::this_task_arena::max_concurrency());
}

// The process-wide arena of `threads` threads (at least 1), made on first use and kept.
oneapi::tbb::task_arena& workArena(int threads);

// Runs f() with the calling thread in an arena of `threads` threads: directly when it already is
// in one of that size, else in workArena(threads).
template <class F>
void inArena(int threads, F&& f)
{
    threads = std::max(1, threads);
    if (oneapi::tbb::this_task_arena::max_concurrency() == threads)
        f();
    else
        detail::runInWorkArena(threads, &detail::callErased<std::remove_reference_t<F>>, detail::erased(f));
}

// body(slot, from, to) over blocks [from, to) that cover [begin, end).
template <class Body>
void parallelBlocks(int threads, long long begin, long long end, long long grain, Body&& body)
{
    if (end <= begin)
        return;
    grain = std::max(grain, 1LL);
    if (threads <= 1 || end - begin <= grain) {
        body(0, begin, end);
        return;
    }
    using B = std::remove_reference_t<Body>;
    detail::runBlocks(
        threads, begin, end, grain,
        [](void* b, int slot, long long from, long long to) { (*static_cast<B*>(b))(slot, from, to); },
        detail::erased(body));
}

// body(slot, i) for every i of [begin, end).
template <class Body>
void parallelForWithExceptions(int threads, long long begin, long long end, Body&& body, long long grain = 512)
{
    parallelBlocks(threads, begin, end, grain, [&](int slot, long long from, long long to) {
        for (long long i = from; i < to; ++i)
            body(slot, i);
    });
}

// parallelForWithExceptions for a loop nested in other work of the arena: while the calling
// thread waits for the loop, it runs only the loop's own blocks, never an unrelated task that
// could hold it (and all that waits for this loop) long after the loop is done.
template <class Body>
void parallelForIsolated(int threads, long long begin, long long end, Body&& body, long long grain = 512)
{
    auto loop = [&] { parallelForWithExceptions(threads, begin, end, std::forward<Body>(body), grain); };
    detail::runIsolated(&detail::callErased<decltype(loop)>, &loop);
}

// The sum of part(slot, from, to) over fixed blocks of `grain` indices, added in block order: the
// same value for every thread count and every run.
template <class T, class Part>
T parallelSum(int threads, long long begin, long long end, long long grain, Part&& part)
{
    if (end <= begin)
        return T{};
    grain = std::max(grain, 1LL);
    const long long blocks = (end - begin + grain - 1) / grain;
    if (blocks == 1)
        return part(0, begin, end);
    std::vector<T> sums(std::size_t(blocks), T{});
    parallelBlocks(threads, 0, blocks, 1, [&](int slot, long long from, long long to) {
        for (long long b = from; b < to; ++b)
            sums[std::size_t(b)] = part(slot, begin + b * grain, std::min(end, begin + (b + 1) * grain));
    });
    T total{};
    for (const T& s : sums)
        total += s;
    return total;
}

} // namespace qelta::algorithms
