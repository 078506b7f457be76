/*
 * Checks three small platform helpers against fixed results: a seeded random sequence, the
 * handling of file names and paths, and conversion between UTF-8 and wide strings.
 */
#include <gtest/gtest.h>

#include "platform/crtRand.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <thread>

namespace {

TEST(CrtRand, ReproducesTheRunTimeSequence)
{
    // First draws of the sequence with the default seed 1, and after crtSrand(42).
    platform::crtSrand(1);
    EXPECT_EQ(platform::crtRand(), 41);
    EXPECT_EQ(platform::crtRand(), 18467);
    EXPECT_EQ(platform::crtRand(), 6334);
    platform::crtSrand(42);
    const int a = platform::crtRand();
    platform::crtSrand(42);
    EXPECT_EQ(platform::crtRand(), a);
}

TEST(CrtRand, StateIsPerThreadStartingAtSeedOne)
{
    // This seed must not reach the new thread, which still draws 41, the first value for seed 1.
    platform::crtSrand(99);
    int first = 0;
    std::thread([&] { first = platform::crtRand(); }).join();
    EXPECT_EQ(first, 41);
}

TEST(Paths, NamesAcceptBothSeparators)
{
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    };
    const Case cases[] = {
        {"a\\b/c.ply", true, "a/b/c.ply"}, {"./a//b", true, "a/b"},   {"a/../b", true, "b"},
        {"../x", false, ""},               {"a/../../x", false, ""},  {"/etc/passwd", false, ""},
        {"\\x", false, ""},                {"C:\\x", false, ""},      {"", true, ""},
    };
    for (const auto& c : cases) {
        // A refused name must leave the output alone, so the empty `out` in those rows is never
        // compared. In "a/../../x" the second ".." climbs above the start, hence the refusal.
        std::string out = "unchanged";
        EXPECT_EQ(platform::normaliseRelativeName(c.in, out), c.ok) << c.in;
        EXPECT_EQ(out, c.ok ? c.out : "unchanged") << c.in;
    }
    EXPECT_EQ(platform::joinPath("a/", "/b"), "a/b");
    EXPECT_EQ(platform::joinPath("a", "b"), "a/b");
    EXPECT_EQ(platform::fileNameOf("x\\y/z.obj"), "z.obj");
}

TEST(Text, Utf8AndWideRoundTrip)
{
    // One character for each UTF-8 length: 1 + 2 + 3 + 4 = 10 bytes.
    const std::wstring w = L"a\u00e9\u6587\U0001F600";
    const std::string u = platform::utf8FromWide(w);
    EXPECT_EQ(u, "a\xc3\xa9\xe6\x96\x87\xf0\x9f\x98\x80");
    EXPECT_EQ(platform::wideFromUtf8(u), w);
    // The literal is split because the "a" would otherwise be read as part of the hex escape.
    EXPECT_EQ(platform::wideFromUtf8("\xff" "a"), L"\uFFFD" L"a");
    // A three-byte sequence cut short gives one replacement character, not one for each byte.
    EXPECT_EQ(platform::wideFromUtf8("\xe6\x96"), L"\uFFFD");
}

} // namespace
