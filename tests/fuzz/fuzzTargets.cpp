/*
 * Collects the targets that static registrations add before main, and writes inputs to disk.
 */
#include "fuzzTargets.h"

#include <cstdio>
#include <unistd.h>

std::vector<FuzzTarget>& fuzzTargets()
{
    // Being local, the list is built on first use, whichever source file's registrations run
    // first.
    static std::vector<FuzzTarget> targets;
    return targets;
}

FuzzRegistration::FuzzRegistration(const char* name, FuzzFunction run, std::size_t budgetMiB)
{
    fuzzTargets().push_back({name, run, budgetMiB});
}

std::string fuzzInputFile(const std::uint8_t* data, std::size_t size, const char* suffix)
{
    const char* folder = std::getenv("TMPDIR");
    // The process id keeps parallel fuzzers apart.
    const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/tessik-fuzz-" +
                             std::to_string(::getpid()) + suffix;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}
