#include "platform/freeMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace platform {

namespace {

// The value of a "Key: <n> kB" line of a /proc file, in bytes; false when there is none. Read
// into a buffer of its own, without allocating: the question is asked also when the process's
// address space is used up.
bool procKilobytes(const char* path, const char* key, std::uint64_t& bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[8192];
    std::size_t length = 0;
    while (length < sizeof text - 1) {
        const ssize_t n = ::read(fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text[length] = '\0';
    const std::size_t keyLength = std::strlen(key);
    for (const char* line = text; *line;) {
        unsigned long long kib = 0;
        if (std::strncmp(line, key, keyLength) == 0 && std::sscanf(line + keyLength, " %llu", &kib) == 1) {
            bytes = static_cast<std::uint64_t>(kib) * 1024;
            return true;
        }
        const char* next = std::strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return false;
}

} // namespace

std::uint64_t freeMemoryFrom(const memoryReadings& readings)
{
    std::uint64_t free = readings.available ? *readings.available : unknownFreeMemory;
    // the address space left is known only with both of its readings
    if (readings.addressLimit && readings.addressUsed) {
        const std::uint64_t ceiling = *readings.addressLimit, used = *readings.addressUsed;
        free = std::min(free, ceiling > used ? ceiling - used : 0);
    }
    return free;
}

std::uint64_t freeMemoryBytes()
{
    memoryReadings readings;
    std::uint64_t bytes = 0;
    if (procKilobytes("/proc/meminfo", "MemAvailable:", bytes)) {
        readings.available = bytes;
    } else {
        struct sysinfo info {};
        if (::sysinfo(&info) == 0)
            readings.available = (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        readings.addressLimit = static_cast<std::uint64_t>(limit.rlim_cur);
        if (procKilobytes("/proc/self/status", "VmSize:", bytes))
            readings.addressUsed = bytes;
    }
    return freeMemoryFrom(readings);
}

} // namespace platform
