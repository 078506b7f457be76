// Memory figures of the running process for the benchmarks: values of /proc/self/status in MiB
// (VmHWM peak, VmRSS resident) and a reset of the peak. Header-only.
#pragma once

#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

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

// Opened without O_CREAT, so that it works in a process that may create no file.
inline void resetPeak()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, "5", 1);
    (void)written;
    ::close(fd);
}

} // namespace testsupport
