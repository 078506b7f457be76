// Results that must not depend on the thread count, checked twice over (see tests/README.md):
// every thread count against the others, which holds with any compiler, maths library and
// processor; and the digest against a pinned value, which only holds on the tool chain the value
// was recorded with, so that a change of a stage's result shows, however fast the stage became.
// A different tool chain skips the pins alone, naming both chains.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// The tool chain the pinned digests were recorded with.
extern const char* const referenceToolchain;
// This program's: compiler and version, processor architecture, C (and maths) library version.
std::string toolchain();
bool onReferenceToolchain();

// A digest as the tests write it, in hexadecimal.
std::string hexDigest(std::uint64_t digest);

// The digest `digestOf` gives on each thread count, expected equal to the first one's (each
// other count that differs is one failure, naming both counts); returns the first one's.
std::uint64_t sameDigestOnEveryThreadCount(std::initializer_list<int> threadCounts,
                                           const std::function<std::uint64_t(int)>& digestOf);

} // namespace testsupport

// Begins a test of pinned digests (one whose name says ReferenceToolchain): on another tool chain
// it is skipped with both chains named.
#define SKIP_UNLESS_REFERENCE_TOOLCHAIN()                                                               \
    if (!testsupport::onReferenceToolchain())                                                           \
    GTEST_SKIP() << "the digests are pinned on " << testsupport::referenceToolchain << "; this is "     \
                 << testsupport::toolchain()

// A pinned digest: the failure names both values in hexadecimal, as the pins are written.
#define EXPECT_PINNED_DIGEST(actual, pinned)                                                            \
    EXPECT_EQ(testsupport::hexDigest(actual), testsupport::hexDigest(pinned))                           \
        << "re-pin only after a deliberate change of the result (tests/README.md)"
