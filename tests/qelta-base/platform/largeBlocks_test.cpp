#include <gtest/gtest.h>

#include "platform/largeBlocks.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string transparentHugePageMode()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(file, line);
    const auto open = line.find('['), close = line.find(']');
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                  : line.substr(open + 1, close - open - 1);
}

// Kilobytes of huge pages in the mapping of /proc/self/smaps that holds the address.
long hugePageKilobytesAt(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= begin && at < end;
            continue;
        }
        long kilobytes = 0;
        if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kilobytes) == 1)
            return kilobytes;
    }
    return -1;
}

TEST(LargeBlocks, BlocksFromOperatorNewFaultInHugePagesAndSmallOnesDoNot)
{
    const std::string mode = transparentHugePageMode();
    if (!platform::largeBlocksAreAdvised() || (mode != "madvise" && mode != "always"))
        GTEST_SKIP() << "huge pages are not advised here (kernel mode \"" << mode << "\")";

    const std::size_t bytes = 8 * platform::hugePageBytes;
    std::unique_ptr<char[]> large(new char[bytes]);
    for (std::size_t i = 0; i < bytes; i += 4096)
        large[i] = 1;
    EXPECT_GE(hugePageKilobytesAt(large.get() + bytes / 2), 2048);

    if (mode == "madvise") {
        // below the threshold the block keeps small pages; it is mapped on its own, so the count
        // of its mapping is its own
        const std::size_t smallBytes = platform::largeBlockBytes - 4096;
        std::unique_ptr<char[]> small(new char[smallBytes]);
        for (std::size_t i = 0; i < smallBytes; i += 4096)
            small[i] = 1;
        EXPECT_EQ(hugePageKilobytesAt(small.get() + smallBytes / 2), 0);
    }
}

} // namespace
