/*
 * Names the toolchain of the running program and compares digests computed with different thread
 * counts. The reference check is an exact text match, so another compiler, processor or glibc
 * version makes it false.
 */
#include "support/pinnedDigests.h"

#include <cstdio>

#include <gnu/libc-version.h>

namespace testsupport {

const char* const referenceToolchain = "GCC 12.2.0, x86_64, glibc 2.36";

std::string toolchain()
{
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ as well.
    std::string text = "Clang " __clang_version__;
#elif defined(__GNUC__)
    std::string text = "GCC " __VERSION__;
#else
    std::string text = "another compiler";
#endif
#if defined(__x86_64__)
    text += ", x86_64";
#elif defined(__aarch64__)
    text += ", aarch64";
#else
    text += ", another processor";
#endif
    return text + ", glibc " + gnu_get_libc_version();
}

bool onReferenceToolchain()
{
    return toolchain() == referenceToolchain;
}

std::string hexDigest(std::uint64_t digest)
{
    // Holds 0x, 16 zero-padded digits and the terminator: 19 characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(digest));
    return text;
}

std::uint64_t sameDigestOnEveryThreadCount(std::initializer_list<int> threadCounts,
                                           const std::function<std::uint64_t(int)>& digestOf)
{
    std::uint64_t first = 0;
    int firstCount = 0;
    for (const int threads : threadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::uint64_t digest = digestOf(threads);
        // A count of 0 marks that nothing has run yet, so thread counts must not be 0. An empty
        // list returns 0.
        if (firstCount == 0) {
            first = digest;
            firstCount = threads;
        } else {
            EXPECT_EQ(hexDigest(digest), hexDigest(first))
                << threads << " threads give another result than " << firstCount;
        }
    }
    return first;
}

} // namespace testsupport
