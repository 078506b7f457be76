// Console step timer of the processing log: announces a step when made and prints its wall time
// (monotonic clock) when it goes out of scope. Never throws.
#pragma once

#include <cstdint>
#include <string>

namespace qelta::types {

class scopedTimer {
public:
    // Writes "started: <name>".
    explicit scopedTimer(std::string name);
    // Writes "finished <name> in <seconds> s.".
    ~scopedTimer();
    scopedTimer(const scopedTimer&) = delete;
    scopedTimer& operator=(const scopedTimer&) = delete;

private:
    std::int64_t start_; // nanoseconds of the monotonic clock
    std::string name_;
};

} // namespace qelta::types
