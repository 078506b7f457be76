// The libFuzzer entry of one target, chosen when the program is built (TESSIK_FUZZ_TARGET_NAME).
// The fuzzer runs with the memory limit the target's budget implies (FuzzTarget::memoryLimitMiB),
// for its whole process and for any one allocation, unless the command line sets either itself.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzzTargets.h"

namespace {

const FuzzTarget& thisTarget()
{
    static const FuzzTarget* target = [] {
        for (const FuzzTarget& t : fuzzTargets())
            if (t.name == TESSIK_FUZZ_TARGET_NAME)
                return &t;
        std::abort();
    }();
    return *target;
}

} // namespace

// AddressSanitizer holds freed blocks back (its quarantine) to catch late uses. At its default of
// 256 MiB the quarantine alone outgrew the process's allowance (kFuzzProcessMiB) after a few
// minutes, when a reader freeing many small blocks had filled it: the fuzzer stopped with "out of
// memory" while the readers held 30 MiB. A quarter of that still holds back the blocks of many
// inputs, and leaves the limit to what the readers hold.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<std::string> added;
    static std::vector<char*> words;
    const std::string limit = std::to_string(thisTarget().memoryLimitMiB());
    const auto given = [&](const char* flag) {
        for (int i = 1; i < *argc; ++i)
            if (std::strncmp((*argv)[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    if (!given("-rss_limit_mb="))
        added.push_back("-rss_limit_mb=" + limit);
    if (!given("-malloc_limit_mb="))
        added.push_back("-malloc_limit_mb=" + limit);
    if (added.empty())
        return 0;
    // the flags go before the corpus folders, which come last
    words.assign(*argv, *argv + 1);
    for (std::string& flag : added)
        words.push_back(flag.data());
    words.insert(words.end(), *argv + 1, *argv + *argc);
    words.push_back(nullptr);
    *argc = static_cast<int>(words.size()) - 1;
    *argv = words.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFunction run = thisTarget().run;
    run(data, size);
    return 0;
}
