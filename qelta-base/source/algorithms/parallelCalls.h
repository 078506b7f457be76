// The parallel loop of parallelFor.h behind a plain function, for code that must not see oneTBB's
// headers (Qt's `emit` macro breaks them): body(slot, from, to) over blocks of at least `grain`
// indices of [begin, end) on an arena of `threads` threads.
#pragma once

#include <functional>

namespace qelta::algorithms {

void parallelBlockCalls(int threads, long long begin, long long end, long long grain,
                        const std::function<void(int, long long, long long)>& body);

// The number of processors this process may run on, the thread count of a stage that asks for
// "every processor". It follows the process's CPU affinity and quota (taskset, containers): more
// threads than that would only queue behind each other.
int processorCount();

} // namespace qelta::algorithms
