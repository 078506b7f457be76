#include <gtest/gtest.h>

#include "platform/largeBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    long kilobytes = -1;
    while (std::getline(status, line))
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kilobytes) == 1)
            break;
    return kilobytes;
}

TEST(LargeBlocks, MappedBlocksAreAlignedToAHugePage)
{
    const std::size_t bytes = platform::hugePageBytes + 1; // rounded up to two huge pages
    auto* block = static_cast<unsigned char*>(platform::mapLargeBlock(bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % platform::hugePageBytes, 0u);
    block[0] = 1;
    block[2 * platform::hugePageBytes - 1] = 2;
    EXPECT_EQ(block[0] + block[2 * platform::hugePageBytes - 1], 3);
    platform::unmapLargeBlock(block, bytes);
}

TEST(SlabPool, PiecesTakenBySeveralThreadsAreDisjointAlignedAndGoBackTogether)
{
    platform::SlabPool pool(platform::hugePageBytes);
    constexpr int threads = 4, perThread = 2000;
    constexpr std::size_t pieceBytes = 1000; // 1,024 with the alignment: about 8 MiB in all
    std::vector<std::vector<unsigned char*>> pieces(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto* piece = static_cast<unsigned char*>(pool.take(pieceBytes));
                std::fill(piece, piece + pieceBytes, static_cast<unsigned char>(t + 1));
                pieces[std::size_t(t)].push_back(piece);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    // a larger piece than a slab gets a slab of its own
    auto* large = static_cast<unsigned char*>(pool.take(3 * platform::hugePageBytes));
    std::fill(large, large + 3 * platform::hugePageBytes, 0xAB);

    std::set<unsigned char*> starts;
    for (int t = 0; t < threads; ++t)
        for (unsigned char* piece : pieces[std::size_t(t)]) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % 64, 0u);
            EXPECT_TRUE(starts.insert(piece).second);
            // no other thread's piece overlapped this one
            EXPECT_EQ(piece[0], t + 1);
            EXPECT_EQ(piece[pieceBytes - 1], t + 1);
        }
    const long before = residentKilobytes();
    pool.releaseAll();
    const long after = residentKilobytes();
    EXPECT_GT(before - after, 12 * 1024) << "resident before " << before << " kB, after " << after << " kB";
}

} // namespace
