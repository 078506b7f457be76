// The libFuzzer entry of one target, chosen when the program is built (TESSIK_FUZZ_TARGET_NAME).
#include <cstdlib>
#include <cstring>

#include "../fuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzFunction run = [] {
        for (const FuzzTarget& t : fuzzTargets())
            if (t.name == TESSIK_FUZZ_TARGET_NAME)
                return t.run;
        std::abort();
    }();
    run(data, size);
    return 0;
}
