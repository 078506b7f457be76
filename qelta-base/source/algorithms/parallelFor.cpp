#include "algorithms/parallelFor.h"
#include "algorithms/parallelCalls.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/info.h>

namespace qelta::algorithms {

oneapi::tbb::task_arena& workArena(int threads)
{
    threads = std::max(1, threads);
    static std::mutex lock;
    // Arenas live as long as the process: loops of any thread may be running in them.
    static auto* arenas = new std::map<int, std::unique_ptr<oneapi::tbb::task_arena>>();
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

void throwSlotBusy(int slot)
{
    throw std::logic_error("parallel loop: the state of slot " + std::to_string(slot) +
                           " taken while a body still holds it: that body waited inside oneTBB without "
                           "isolation (nest loops with parallelForIsolated)");
}

} // namespace detail

} // namespace qelta::algorithms
