// Identifies a running process across a PID's reuse: its id and the time it started (clock ticks
// since boot, low 32 bits, from /proc). Used where one process leaves a mark for others to find
// and a mark left by a process that has died must not count.
#pragma once

#include <cstdint>

namespace platform {

struct ProcessStamp {
    std::uint32_t pid = 0;
    std::uint32_t startTicks = 0;
};

ProcessStamp currentProcessStamp();

// True while the process that made the stamp still runs. A stamp with pid 0 is never alive.
bool isProcessAlive(const ProcessStamp& stamp);

} // namespace platform
