// Hooks for tests of the algorithms: a progress hook that records every value and a log that
// records every text (both from any thread), and a cancel hook that answers "cancelled" from its
// (n+1)-th question on. Header-only.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "types/hooks.h"

namespace testsupport {

struct recordingProgress : qelta::types::iProgress {
    std::mutex m;
    std::vector<int> values;
    void progress(int p) override
    {
        std::lock_guard<std::mutex> l(m);
        values.push_back(p);
    }
};

// The errors apart, the other kinds together, each in the order it arrived.
struct recordingLog : qelta::types::iLog {
    std::mutex m;
    std::vector<std::string> errors, others;
    void message(const char* t) override { add(others, t); }
    void error(const char* t) override { add(errors, t); }
    void warning(const char* t) override { add(others, t); }
    void verbose(const char* t) override { add(others, t); }
    void debug(const char* t) override { add(others, t); }
    void add(std::vector<std::string>& v, const char* t)
    {
        std::lock_guard<std::mutex> l(m);
        v.emplace_back(t);
    }
};

struct cancelAfter : qelta::types::iCancel {
    std::atomic<int> calls{0};
    int after;
    explicit cancelAfter(int n) : after(n) {}
    bool isCancelled() override { return ++calls > after; }
};

} // namespace testsupport
