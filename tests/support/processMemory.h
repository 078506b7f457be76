// Memory figures of the running process for the benchmarks: values of /proc/self/status in MiB
// (VmHWM peak, VmRSS resident) and a reset of the peak. Header-only.
#pragma once

#include <fstream>
#include <string>

namespace testsupport {

inline double statusMiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stod(line.substr(prefix.size())) / 1024.0; // kB
    return 0.0;
}

inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace testsupport
