/*
 * Runs scripted algorithms through runAlgorithm and checks the returned code, the steps that were
 * called, the threads used and the lines logged. A successful run passes through threadCount,
 * init, the parallel parts, finish and cleanup in that order. ScriptedAlgorithm records these
 * calls and hands each step to an optional callback, so a test can make one step fail, throw or
 * cancel. The records are compared only after runAlgorithm has returned, when the parts are over.
 * Codes come either from the steps themselves or from the runner, which uses 1 for invalid calls,
 * 2 for cancellation and 4, 6, 7 and 8 for exceptions.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/exception/all.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "support/recordingHooks.h"

namespace {

using qelta::algorithms::algorithmBase;
using qelta::algorithms::algorithmData;
using qelta::algorithms::runAlgorithm;

struct FlagCancel : qelta::types::iCancel {
    // Atomic because a part may set it on a worker thread while another thread reads it through
    // isCancelled.
    std::atomic<bool> on{false};
    bool isCancelled() override { return on; }
};

// An algorithm whose steps are scripted; it records which steps ran and on which threads.
struct ScriptedAlgorithm : algorithmBase {
    // Returned by threadCount. Zero sets no limit of its own, and a negative value makes the
    // runner return 1.
    int hint = 0;
    std::function<int(algorithmData*)> onInit;
    std::function<int(int)> onRun;
    std::function<int()> onFinish;
    std::function<int()> onCleanup;

    // Guards calls, partsRun and partThreads, since parts run concurrently.
    std::mutex m;
    std::vector<std::string> calls;
    std::set<int> partsRun;
    std::set<std::thread::id> partThreads;
    // Taken at construction, so the object must be created on the thread that later calls
    // runAlgorithm.
    std::thread::id callerThread = std::this_thread::get_id();
    int threadsSeenInInit = -1;

    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> l(m);
        calls.push_back(s);
    }
    const char* name() override { return "scripted algorithm"; }
    int threadCount() override
    {
        note("threadCount");
        return hint;
    }
    int init(algorithmData* d) override
    {
        // Noted before the base call, so a refused init still shows up in calls.
        note("init");
        const int base = algorithmBase::init(d);
        if (base != 0)
            return base;
        // Read only after the base init succeeded; a null record has returned 1 by then. The value
        // stays -1 if this line is not reached.
        threadsSeenInInit = d->threads;
        return onInit ? onInit(d) : 0;
    }
    int run(int part) override
    {
        {
            // The lock ends before onRun is called, so scripts of different parts can overlap.
            // Parts go into partsRun rather than calls because their order varies between runs,
            // and calls is compared as an exact sequence.
            std::lock_guard<std::mutex> l(m);
            EXPECT_TRUE(partsRun.insert(part).second) << "part " << part << " ran twice";
            partThreads.insert(std::this_thread::get_id());
        }
        return onRun ? onRun(part) : 0;
    }
    int finish() override
    {
        note("finish");
        return onFinish ? onFinish() : 0;
    }
    int cleanup() override
    {
        note("cleanup");
        // A script replaces the base cleanup instead of adding to it.
        return onCleanup ? onCleanup() : algorithmBase::cleanup();
    }
    int count(const std::string& s)
    {
        // Takes no lock, so call it only once the runner has returned.
        return static_cast<int>(std::count(calls.begin(), calls.end(), s));
    }
};

// Matches both boost::exception and std::exception handlers. The expected code 6, not 7, pins down
// that the boost kind takes precedence.
struct TaggedError : virtual boost::exception, virtual std::exception {
    const char* what() const noexcept override { return "tagged"; }
};
using ErrorDetail = boost::error_info<struct tagDetail, std::string>;

TEST(RunAlgorithm, InvalidCallsReturnOneBeforeAnyStep)
{
    ScriptedAlgorithm a;
    EXPECT_EQ(runAlgorithm(a, nullptr), 1);
    EXPECT_TRUE(a.calls.empty()) << "threadCount asked for a null record";

    a.hint = -1;
    algorithmData d;
    EXPECT_EQ(runAlgorithm(a, &d), 1);
    // A bad hint can only be found by asking for it, so threadCount has run here, but neither init
    // nor cleanup.
    EXPECT_EQ(a.calls, std::vector<std::string>{"threadCount"});

    ScriptedAlgorithm b;
    algorithmData negative;
    negative.threads = -2;
    EXPECT_EQ(runAlgorithm(b, &negative), 1);
    EXPECT_EQ(b.count("init") + b.count("cleanup"), 0);

    ScriptedAlgorithm c;
    // The qualified call bypasses the override and tests the base class's own null check.
    EXPECT_EQ(c.algorithmBase::init(nullptr), 1);
}

TEST(RunAlgorithm, PartCountIsTheSmallerOfRequestAndHint)
{
    // "Every processor" is every processor the process may run on: taskset's mask counts.
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    const int processors = CPU_COUNT(&mask);
    struct Case {
        int threads, hint, parts;
    };
    // A zero on either side counts as the number of processors, then the smaller value wins: 3
    // with hint 0 gives 2 on two processors, while 5 with hint 2 gives 2 on any machine.
    const std::vector<Case> cases = {
        {0, 0, processors}, {0, 1, 1}, {3, 0, std::min(3, processors)}, {5, 2, 2}, {2, 7, 2}, {1, 1, 1},
    };
    for (const auto& c : cases) {
        ScriptedAlgorithm a;
        a.hint = c.hint;
        algorithmData d;
        d.threads = c.threads;
        EXPECT_EQ(runAlgorithm(a, &d), 0);
        // The record holds the resolved count after the call, not the requested one.
        EXPECT_EQ(d.threads, c.parts) << c.threads << "/" << c.hint;
        EXPECT_EQ(a.threadsSeenInInit, c.parts);
        EXPECT_EQ(static_cast<int>(a.partsRun.size()), c.parts);
        EXPECT_EQ(static_cast<int>(a.partThreads.size()), c.parts) << "each part on its own thread";
        EXPECT_TRUE(a.partThreads.count(a.callerThread)) << "part 0 runs on the caller";
        EXPECT_EQ(a.calls, (std::vector<std::string>{"threadCount", "init", "finish", "cleanup"}));
    }
}

TEST(RunAlgorithm, SuccessHandsOverHooks)
{
    ScriptedAlgorithm a;
    a.hint = 2;
    testsupport::recordingLog log;
    FlagCancel cancel;
    algorithmData d;
    d.log = &log;
    d.cancel = &cancel;
    struct Progress : qelta::types::iProgress {
        void progress(int) override {}
    } progress;
    d.progress = &progress;
    a.onFinish = [&] {
        d.output.push_back(nullptr); // the algorithm writes the output, the runner never does
        return 0;
    };
    EXPECT_EQ(runAlgorithm(a, &d), 0);
    EXPECT_EQ(d.output.size(), 1u);
    EXPECT_TRUE(log.errors.empty());
}

TEST(RunAlgorithm, CancelledBeforeStartCallsNothing)
{
    ScriptedAlgorithm a;
    FlagCancel cancel;
    cancel.on = true;
    algorithmData d;
    d.cancel = &cancel;
    EXPECT_EQ(runAlgorithm(a, &d), 2);
    // Cleanup is missing too: it is owed only once init has been called.
    EXPECT_EQ(a.calls, std::vector<std::string>{"threadCount"});
}

TEST(RunAlgorithm, CancelledDuringRunSkipsFinishButCleansUp)
{
    ScriptedAlgorithm a;
    a.hint = 3;
    FlagCancel cancel;
    algorithmData d;
    d.threads = 3; // three parts on any machine
    d.cancel = &cancel;
    // Each part returns 0, so the 2 can come only from the flag raised while the parts run.
    a.onRun = [&](int part) {
        if (part == 2)
            cancel.on = true;
        return 0;
    };
    EXPECT_EQ(runAlgorithm(a, &d), 2);
    EXPECT_EQ(a.count("finish"), 0);
    EXPECT_EQ(a.count("cleanup"), 1);
}

// Every exception kind from every step: the code, the logged text, and clean-up always once.
TEST(RunAlgorithm, ExceptionsBecomeCodesAndCleanupAlwaysRuns)
{
    struct Thrower {
        const char* what;
        std::function<void()> raise;
        int code;
        std::string logged; // empty: nothing logged; otherwise a text the error line contains
    };
    const std::vector<Thrower> throwers = {
        {"C string", [] { throw "plain text failure"; }, 4, "plain text failure"},
        {"boost", [] { throw TaggedError() << ErrorDetail("detail text"); }, 6, "detail text"},
        {"std", [] { throw std::invalid_argument("input data is empty"); }, 7, "input data is empty"},
        {"int", [] { throw 42; }, 8, ""},
    };
    for (const auto& t : throwers) {
        for (const char* step : {"init", "run", "finish", "cleanup"}) {
            SCOPED_TRACE(std::string(t.what) + " from " + step);
            ScriptedAlgorithm a;
            a.hint = 2;
            testsupport::recordingLog log;
            algorithmData d;
            d.log = &log;
            const std::string s = step;
            // The scripts capture t by reference, which outlives both runs of this iteration, so
            // they can be copied to the second algorithm below.
            if (s == "init")
                a.onInit = [&](algorithmData*) { t.raise(); return 0; };
            if (s == "run")
                a.onRun = [&](int part) { if (part == 1) t.raise(); return 0; };
            if (s == "finish")
                a.onFinish = [&] { t.raise(); return 0; };
            if (s == "cleanup")
                a.onCleanup = [&] { t.raise(); return 0; };
            EXPECT_EQ(runAlgorithm(a, &d), t.code);
            // Holds for a throwing cleanup as well: it is not tried again.
            EXPECT_EQ(a.count("cleanup"), 1);
            // A throwing finish still counts as 1, because the call is noted before its script
            // runs.
            EXPECT_EQ(a.count("finish"), s == "init" || s == "run" ? 0 : 1);
            if (t.logged.empty()) {
                EXPECT_TRUE(log.errors.empty());
            } else {
                // Exactly one line, even when cleanup throws: the exception text is not joined by
                // the cleanup failure message. The assertion also protects the access to the first
                // element.
                ASSERT_EQ(log.errors.size(), 1u);
                EXPECT_NE(log.errors[0].find(t.logged), std::string::npos) << log.errors[0];
            }
            if (s == "init") {
                EXPECT_TRUE(a.partsRun.empty());
            }

            // Without a log the codes are the same.
            ScriptedAlgorithm quiet;
            quiet.hint = 2;
            quiet.onInit = a.onInit;
            quiet.onRun = a.onRun;
            quiet.onFinish = a.onFinish;
            quiet.onCleanup = a.onCleanup;
            algorithmData silent;
            EXPECT_EQ(runAlgorithm(quiet, &silent), t.code);
        }
    }
}

TEST(RunAlgorithm, FirstNonZeroCodeByOrderOfSteps)
{
    struct Case {
        const char* what;
        // Part index to return code; parts not listed return 0.
        std::map<int, int> partCodes;
        int init, finish, cleanup, result;
        bool cleanupMessage;
    };
    // With parts 0 and 3 returning 2 and 5 the result is 2, whichever ends first. With finish 3
    // and cleanup 9 the result is 3, yet the cleanup failure is still logged.
    const std::vector<Case> cases = {
        {"init code", {}, 5, 0, 0, 5, false},
        {"lowest part index wins", {{0, 2}, {3, 5}}, 0, 0, 0, 2, false},
        {"later part", {{2, 7}}, 0, 0, 0, 7, false},
        {"finish beats cleanup", {}, 0, 3, 0, 3, false},
        {"finish code with failing cleanup", {}, 0, 3, 9, 3, true},
        {"cleanup code after success", {}, 0, 0, 9, 9, true},
    };
    for (const auto& c : cases) {
        ScriptedAlgorithm a;
        a.hint = 4;
        testsupport::recordingLog log;
        algorithmData d;
        // Request and hint are both 4, so part 3 exists whatever the number of processors.
        d.threads = 4;
        d.log = &log;
        a.onInit = [&](algorithmData*) { return c.init; };
        a.onRun = [&](int part) {
            auto it = c.partCodes.find(part);
            return it == c.partCodes.end() ? 0 : it->second;
        };
        a.onFinish = [&] { return c.finish; };
        a.onCleanup = [&] { return c.cleanup; };
        EXPECT_EQ(runAlgorithm(a, &d), c.result) << c.what;
        EXPECT_EQ(a.count("cleanup"), 1) << c.what;
        // A part that returns an error does not stop the others, whereas an init error keeps all
        // of them from starting.
        EXPECT_EQ(static_cast<int>(a.partsRun.size()), c.init == 0 ? 4 : 0) << "every part runs to its end";
        const bool logged = !log.errors.empty() &&
                            log.errors.back() == "Failed to cleanup algorithm's runtime data properly";
        EXPECT_EQ(logged, c.cleanupMessage) << c.what;
    }
}

} // namespace
