/*
 * Runs an algorithm in parallel parts and turns whatever its steps throw into result codes. The
 * order is init, then run once for each part, then finish, with cleanup following even when one of
 * these fails. The caller's thread takes part 0 and waits for the others before it looks at their
 * codes. The parts share the algorithm object and its data, where the first exception is kept for
 * the caller.
 */
#include "algorithms/algorithmBase.h"
#include "algorithms/parallelFor.h"

#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/function.hpp>
#include <boost/thread/thread.hpp>
#include <exception>
#include <mutex>
#include <thread>

namespace qelta::algorithms {

int algorithmBase::init(algorithmData* d)
{
    if (!d)
        return resultInvalidCall;
    data = d;
    progress = d->progress;
    cancel = d->cancel;
    log = d->log;
    return resultSuccess;
}

int algorithmBase::loopThreads() const
{
    // During a run the count is already settled, because runAlgorithm stores the number of parts
    // in data before it calls init.
    return data && data->threads > 0 ? data->threads : processorCount();
}

int algorithmBase::cleanup()
{
    return resultSuccess;
}

namespace {

void logError(qelta::types::iLog* log, const char* text)
{
    if (log)
        log->error(text);
}

// The first exception of a run, from whichever of its threads throws first.
class firstFailure {
public:
    explicit firstFailure(algorithmData* data) : data_(data) {}
    void keep(std::exception_ptr thrown)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Later exceptions are dropped here; the lock keeps two failing parts from both finding
        // the slot empty.
        if (!data_->failure)
            data_->failure = std::move(thrown);
    }

private:
    algorithmData* data_;
    std::mutex mutex_;
};

// Runs one step and turns whatever it throws into a result code. boost::exception is tried
// first, so an exception that is also a std::exception counts as a boost one.
template <class Step>
int guarded(qelta::types::iLog* log, firstFailure& failure, Step&& step)
{
    try {
        return step();
    } catch (const boost::exception& e) {
        failure.keep(std::current_exception());
        logError(log, boost::diagnostic_information(e).c_str());
        return resultBoostException;
    } catch (const std::exception& e) {
        failure.keep(std::current_exception());
        logError(log, e.what());
        return resultStdException;
    } catch (const char* text) {
        failure.keep(std::current_exception());
        logError(log, text);
        return resultCStringThrown;
    } catch (...) {
        failure.keep(std::current_exception());
        return resultUnknownException;
    }
}

bool cancelled(const algorithmData* data)
{
    return data->cancel && data->cancel->isCancelled();
}

// Calls cleanup exactly once on every way out of the run, exceptions included.
class cleanupGuard {
public:
    explicit cleanupGuard(boost::function<int()> cleanup) : cleanup_(std::move(cleanup)) {}
    ~cleanupGuard()
    {
        if (cleanup_)
            cleanup_();
    }
    int runNow()
    {
        auto f = std::move(cleanup_);
        // Emptied before the call, so the destructor finds nothing left to run.
        cleanup_.clear();
        return f();
    }

private:
    boost::function<int()> cleanup_;
};

} // namespace

int runAlgorithm(algorithmBase& algorithm, algorithmData* data)
{
    if (!data)
        return resultInvalidCall;
    // Without this reset, an exception left from an earlier run with the same data would count as
    // the first.
    data->failure = nullptr;
    int hint = algorithm.threadCount();
    if (hint < 0 || data->threads < 0)
        return resultInvalidCall;
    if (hint == 0)
        hint = processorCount();
    if (data->threads == 0)
        data->threads = processorCount();
    // The smaller limit wins: 8 threads with a hint of 3 gives 3 parts.
    const int parts = std::max(1, std::min(data->threads, hint));
    data->threads = parts;

    // Neither init nor cleanup has to run here, since the guard does not exist yet.
    if (cancelled(data))
        return resultCancelled;

    qelta::types::iLog* log = data->log;
    firstFailure failure(data);
    // Declared after failure, so it is destroyed first and its reference is still valid when
    // cleanup runs.
    cleanupGuard cleanup([&algorithm, log, &failure]() {
        // Stays true when cleanup throws, so the general message is logged only for a code that
        // cleanup itself returned.
        bool threw = true;
        const int code = guarded(log, failure, [&] {
            const int c = algorithm.cleanup();
            threw = false;
            return c;
        });
        if (!threw && code != resultSuccess)
            logError(log, "Failed to cleanup algorithm's runtime data properly");
        return code;
    });

    int code = guarded(log, failure, [&] { return algorithm.init(data); });
    if (code != resultSuccess)
        return code; // the guard cleans up

    // Each part writes only its own element and the size never changes, so no lock is needed.
    std::vector<int> codes(static_cast<size_t>(parts), resultSuccess);
    {
        boost::thread_group group;
        // Nothing between starting the threads and joining them may throw: they write into
        // `codes`.
        std::vector<int> notStarted;
        // Reserved up front so that push_back cannot allocate, and so throw, while threads are
        // running.
        notStarted.reserve(static_cast<size_t>(parts));
        for (int i = 1; i < parts; ++i) {
            try {
                group.create_thread([&algorithm, &codes, log, &failure, i] {
                    codes[i] = guarded(log, failure, [&] { return algorithm.run(i); });
                });
            } catch (...) {
                // No thread to be had: the part still runs, on this thread after part 0.
                notStarted.push_back(i);
            }
        }
        codes[0] = guarded(log, failure, [&] { return algorithm.run(0); });
        for (int i : notStarted)
            codes[i] = guarded(log, failure, [&] { return algorithm.run(i); });
        group.join_all();
    }
    // The lowest failing part decides the code, while data->failure holds the exception caught
    // first, perhaps from another part.
    for (int c : codes)
        if (c != resultSuccess)
            return c;

    if (cancelled(data))
        return resultCancelled;

    code = guarded(log, failure, [&] { return algorithm.finish(); });
    // Runs even if finish failed; its code counts only when finish succeeded.
    const int cleanupCode = cleanup.runNow();
    return code != resultSuccess ? code : cleanupCode;
}

} // namespace qelta::algorithms
