// Side-by-side timing of the program's code and a peer library doing the same work, for the
// benchmark programs: both sides run in one process, interleaved (ours, peer, ours, peer ...) and
// repeated, so that load from other processes on a shared machine falls on both alike. Prints the
// median time of each side and the median, lowest and highest ratio of the pairs (ours / peer;
// below 1 means ours is faster). Also measures the peak resident memory one call adds (VmHWM,
// reset before the call). Header-only.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/processMemory.h"

namespace peer {

// The machine's load average over 1, 5 and 15 minutes, to print beside a figure.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Processes that keep one processor each busy until they are stopped.
inline std::vector<pid_t> startBusy(int count)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

inline void stopBusy(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

inline double seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct ratioResult {
    double ours = 0, theirs = 0, ratio = 0, low = 0, high = 0;
};

// Runs `setup` (untimed) before every timed call of either side.
inline ratioResult compare(const std::string& what, const std::string& peerName, int repeats,
                           const std::function<void()>& ours, const std::function<void()>& theirs,
                           const std::function<void()>& setup = {})
{
    std::vector<double> a, b, r;
    for (int i = 0; i < repeats; ++i) {
        // alternate which side goes first, so neither always runs on a warmer cache
        double ta = 0, tb = 0;
        if (setup)
            setup();
        if (i % 2 == 0)
            ta = seconds(ours);
        if (setup)
            setup();
        tb = seconds(theirs);
        if (i % 2 == 1) {
            if (setup)
                setup();
            ta = seconds(ours);
        }
        a.push_back(ta);
        b.push_back(tb);
        r.push_back(ta / tb);
    }
    ratioResult res;
    res.ours = median(a);
    res.theirs = median(b);
    res.ratio = median(r);
    res.low = *std::min_element(r.begin(), r.end());
    res.high = *std::max_element(r.begin(), r.end());
    std::printf("%-44s ours %9.3f ms  %-22s %9.3f ms  ratio %.2f (%.2f-%.2f, %d pairs)\n", what.c_str(),
                1e3 * res.ours, peerName.c_str(), 1e3 * res.theirs, res.ratio, res.low, res.high, repeats);
    std::fflush(stdout);
    return res;
}

// The peak resident memory (MiB) that one call adds to what the process holds before it.
inline double peakAddedMiB(const std::function<void()>& f)
{
    malloc_trim(0);
    testsupport::resetPeak();
    const double before = testsupport::statusMiB("VmRSS");
    f();
    return testsupport::statusMiB("VmHWM") - before;
}

inline void comparePeak(const std::string& what, const std::string& peerName, const std::function<void()>& ours,
                        const std::function<void()>& theirs)
{
    // twice each, alternating; the lower figure of each side counts
    double a = 1e30, b = 1e30;
    for (int i = 0; i < 2; ++i) {
        a = std::min(a, peakAddedMiB(ours));
        b = std::min(b, peakAddedMiB(theirs));
    }
    std::printf("%-44s ours %9.1f MiB %-22s %9.1f MiB ratio %.2f\n", (what + " peak").c_str(), a,
                peerName.c_str(), b, b > 0 ? a / b : 0.0);
    std::fflush(stdout);
}

// The main of a benchmark program with a peer comparison. No arguments: the comparison, then the
// Google benchmarks; "peers": only the comparison; Google benchmark flags: only the benchmarks
// they select.
inline int benchmarkMain(int argc, char** argv, const std::function<void()>& comparePeers)
{
    const bool peersOnly = argc > 1 && std::strcmp(argv[1], "peers") == 0;
    if (argc == 1 || peersOnly)
        comparePeers();
    if (peersOnly)
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace peer
