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

// The mapping of /proc/self/smaps that holds an address: its huge pages and whether it is advised
// as huge-page memory (flag "hg"). `found` is false when no mapping holds the address.
struct Mapping {
    bool found = false;
    long hugePageKilobytes = 0;
    bool advised = false;
};

Mapping mappingAt(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    Mapping mapping;
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2 && line.find(':') > line.find(' ')) {
            if (inside)
                break;
            inside = at >= begin && at < end;
            mapping.found = inside;
            continue;
        }
        if (!inside)
            continue;
        long kilobytes = 0;
        if (std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kilobytes) == 1)
            mapping.hugePageKilobytes = kilobytes;
        if (line.rfind("VmFlags:", 0) == 0)
            mapping.advised = (line + " ").find(" hg ") != std::string::npos;
    }
    return mapping;
}

bool hugePagesCanBeAdvised(std::string& mode)
{
    mode = transparentHugePageMode();
    return mode == "madvise" || mode == "always";
}

void touchEveryPage(char* array, std::size_t bytes)
{
    volatile char* at = array;
    for (std::size_t i = 0; i < bytes; i += 4096)
        at[i] = 1;
}

TEST(LargeArrayAllocator, LargeArraysGetAdvisedMappingsOfTheirOwnThatGoWithThem)
{
    std::string mode;
    if (!platform::largeArraysAreMapped() || !hugePagesCanBeAdvised(mode))
        GTEST_SKIP() << "large arrays are not mapped here, or the kernel gives no huge pages (\"" << mode << "\")";

    // The advice, over the whole array, is what the program gives; whether the kernel grants huge
    // pages is its own choice (it refuses when its memory is fragmented), so it is not asked here.
    const std::size_t bytes = 8 * platform::hugePageBytes;
    auto large = std::make_unique<platform::LargeVector<char>>(bytes, 1);
    const char* data = large->data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % platform::hugePageBytes, 0u);
    for (const std::size_t at : {std::size_t(0), bytes / 2, bytes - 1}) {
        const Mapping mapped = mappingAt(data + at);
        EXPECT_TRUE(mapped.found && mapped.advised) << "byte " << at;
    }

    // the advice leaves with the array: nothing is mapped where it was
    large.reset();
    EXPECT_FALSE(mappingAt(data + bytes / 2).found);
}

// The heap keeps the kernel's default pages: arrays below the threshold and blocks of operator new,
// whatever their size, even right after a large array went (once glibc raises its threshold for
// mapping blocks of their own, later large blocks come from the heap, and advice given to them
// would reach the small blocks placed there afterwards).
TEST(LargeArrayAllocator, SmallArraysAndOperatorNewBlocksAreNotAdvised)
{
    std::string mode;
    const bool advising = platform::largeArraysAreMapped() && hugePagesCanBeAdvised(mode);
    {
        const platform::LargeVector<char> gone(8 * platform::hugePageBytes, 1);
        std::unique_ptr<char[]> freed(new char[8 * platform::hugePageBytes]);
        touchEveryPage(freed.get(), 8 * platform::hugePageBytes);
    }

    const std::size_t largeBytes = 8 * platform::hugePageBytes, mediumBytes = 3 << 20;
    std::unique_ptr<char[]> large(new char[largeBytes]), medium(new char[mediumBytes]);
    touchEveryPage(large.get(), largeBytes);
    touchEveryPage(medium.get(), mediumBytes);
    platform::LargeVector<char> small(platform::largeBlockBytes - 4096, 1);
    for (const auto& [name, address] : {std::pair<const char*, const void*>{"new 8 MiB", large.get() + largeBytes / 2},
                                        {"new 3 MiB", medium.get() + mediumBytes / 2},
                                        {"array below the threshold", small.data() + small.size() / 2}}) {
        SCOPED_TRACE(name);
        const Mapping m = mappingAt(address);
        ASSERT_TRUE(m.found);
        EXPECT_FALSE(m.advised);
        if (advising && mode == "madvise") {
            EXPECT_EQ(m.hugePageKilobytes, 0);
        }
    }
}

// Arrays that grow past the threshold and shrink below it again move between the heap and
// mappings of their own with their contents; over-aligned elements keep their alignment in both.
TEST(LargeArrayAllocator, ArraysKeepTheirContentsAcrossTheThreshold)
{
    platform::LargeVector<int> values;
    const int count = int(3 * platform::largeBlockBytes / sizeof(int));
    for (int i = 0; i < count; ++i)
        values.push_back(i * 7);
    platform::LargeVector<int> other = values;
    values.resize(1000);
    values.shrink_to_fit();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(values[std::size_t(i)], i * 7);
    values.swap(other);
    ASSERT_EQ(int(values.size()), count);
    for (int i = 0; i < count; i += 4093)
        ASSERT_EQ(values[std::size_t(i)], i * 7);

    struct alignas(128) Wide {
        char bytes[128];
    };
    for (std::size_t n : {std::size_t(3), platform::largeBlockBytes / sizeof(Wide) + 1}) {
        platform::LargeVector<Wide> wide(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.data()) % alignof(Wide), 0u) << n;
        wide.back().bytes[127] = 5;
        EXPECT_EQ(wide.back().bytes[127], 5);
    }
    auto raw = platform::uninitialisedArray<double>(platform::largeBlockBytes / sizeof(double));
    raw[platform::largeBlockBytes / sizeof(double) - 1] = 2.5;
    EXPECT_EQ(raw[platform::largeBlockBytes / sizeof(double) - 1], 2.5);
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
