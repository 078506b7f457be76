#include "platform/freeMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace platform {

namespace {

// The value of a "Key: <n> kB" line of a /proc file, in bytes; false when there is none.
bool procKilobytes(const char* path, const char* key, std::uint64_t& bytes)
{
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char line[256];
    const std::size_t keyLength = std::strlen(key);
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        if (std::strncmp(line, key, keyLength) == 0 && std::sscanf(line + keyLength, " %llu", &kib) == 1) {
            bytes = static_cast<std::uint64_t>(kib) * 1024;
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

} // namespace

std::uint64_t freeMemoryBytes()
{
    std::uint64_t available = 0;
    if (!procKilobytes("/proc/meminfo", "MemAvailable:", available)) {
        struct sysinfo info {};
        if (::sysinfo(&info) == 0)
            available = (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
    }
    struct rlimit limit {};
    std::uint64_t used = 0;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        procKilobytes("/proc/self/status", "VmSize:", used)) {
        const std::uint64_t ceiling = static_cast<std::uint64_t>(limit.rlim_cur);
        available = std::min(available, ceiling > used ? ceiling - used : 0);
    }
    return available;
}

} // namespace platform
