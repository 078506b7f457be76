// The memory free as readers ask it: a machine that does not say how much it has refuses
// nothing, and a process whose address space is used up to its limit refuses everything.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/freeMemory.h"
#include "support/isolatedRun.h"

namespace {

TEST(FreeMemory, AnUnknownFigureAndALimitReachedGiveDifferentAnswers)
{
    using platform::memoryReadings;
    using platform::unknownFreeMemory;
    constexpr std::uint64_t GB = std::uint64_t(1) << 30;
    struct Case {
        const char* what;
        memoryReadings readings;
        std::uint64_t free;
    };
    const Case cases[] = {
        {"available, no limit", {8 * GB, {}, {}}, 8 * GB},
        {"nothing readable", {{}, {}, {}}, unknownFreeMemory},
        {"a limit whose use cannot be read", {8 * GB, 4 * GB, {}}, 8 * GB},
        {"the limit leaves less than is available", {8 * GB, 4 * GB, 3 * GB}, GB},
        {"the limit leaves more than is available", {GB, 16 * GB, 3 * GB}, GB},
        {"only the limit is known", {{}, 4 * GB, 3 * GB}, GB},
        {"the limit is reached", {8 * GB, 4 * GB, 4 * GB}, 0},
        {"the use is past the limit", {{}, 4 * GB, 5 * GB}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::freeMemoryFrom(c.readings), c.free);
    }
}

// The process's own readings: with its address-space limit lowered below what it uses (in a child,
// which ends at once), the answer is 0; as it runs, a figure the machine gave.
TEST(FreeMemory, AProcessAtItsAddressSpaceLimitHasNoneFree)
{
    const std::uint64_t running = platform::freeMemoryBytes();
    EXPECT_GT(running, 0u);
    EXPECT_NE(running, platform::unknownFreeMemory) << "Linux tells the memory available";
    // the sanitizers' own allocators map memory of their own whenever they like
    if (!testsupport::isolatedAddressSpaceBounded())
        GTEST_SKIP() << "the sanitizers' allocators need address space of their own";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 64u << 20; // far below what a test program maps
        const bool lowered = ::setrlimit(RLIMIT_AS, &limit) == 0;
        ::_exit(!lowered ? 2 : platform::freeMemoryBytes() == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: memory free at the limit, 2: the limit could not be set";
}

} // namespace
