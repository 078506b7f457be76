#include "types/scopedTimer.h"

#include <chrono>
#include <iostream>
#include <sstream>

namespace qelta::types {

namespace {
std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One write per line, so lines of timers on different runner threads do not interleave.
void writeLine(const std::string& line)
{
    std::cout << line << std::flush;
}
} // namespace

scopedTimer::scopedTimer(std::string name) : start_(nowNanoseconds()), name_(std::move(name))
{
    writeLine("started: " + name_ + "\n");
}

scopedTimer::~scopedTimer()
{
    try {
        const double seconds = static_cast<double>(nowNanoseconds() - start_) / 1e9;
        std::ostringstream text;
        text << "finished " << name_ << " in " << seconds << " s.\n";
        writeLine(text.str());
    } catch (...) {
        // a log line is not worth ending the process for
    }
}

} // namespace qelta::types
