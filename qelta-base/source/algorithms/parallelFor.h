// The parallel loop of the processing code: OpenMP with a static schedule (one contiguous block of
// indices per thread), body(thread number, index). An exception thrown inside an iteration must
// not leave an OpenMP region (that ends the process), so it is caught there; the remaining
// iterations are skipped and the first exception is rethrown on the calling thread after the loop
// has joined, so a failure in any thread fails the stage. Short ranges use fewer threads (at
// least `grain` iterations each), so loops over small slices do not pay for idle threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include <omp.h>

namespace qelta::algorithms {

template <class Body>
void parallelForWithExceptions(int threads, long long begin, long long end, Body&& body, long long grain = 512)
{
    if (end <= begin)
        return;
    threads = int(std::max(1LL, std::min<long long>(threads, (end - begin + grain - 1) / std::max(grain, 1LL))));
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long i = begin; i < end; ++i) {
        if (failed.load(std::memory_order_relaxed))
            continue;
        try {
            body(omp_get_thread_num(), i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorLock);
            if (!error)
                error = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace qelta::algorithms
