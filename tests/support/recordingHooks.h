// Progress and cancel hooks for tests of the algorithms: a progress hook that records every value
// (from any thread) and a cancel hook that answers "cancelled" from its (n+1)-th question on.
// Header-only.
#pragma once

#include <atomic>
#include <mutex>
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

struct cancelAfter : qelta::types::iCancel {
    std::atomic<int> calls{0};
    int after;
    explicit cancelAfter(int n) : after(n) {}
    bool isCancelled() override { return ++calls > after; }
};

} // namespace testsupport
