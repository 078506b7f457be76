#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "support/testSupport.h"
#include "types/crc32.h"

namespace {

using namespace qelta::types;

using Variant = uint32_t (*)(const void*, uint64_t, uint32_t);

struct NamedVariant {
    const char* name;
    Variant fn;
};

uint32_t prefetchNear(const void* d, uint64_t n, uint32_t prev) { return crc32Slice16Prefetch(d, n, prev, 0); }
uint32_t prefetchFar(const void* d, uint64_t n, uint32_t prev) { return crc32Slice16Prefetch(d, n, prev, 256); }

const NamedVariant kVariants[] = {
    {"Slice16Prefetch(0)", prefetchNear}, {"Slice16Prefetch(256)", prefetchFar},
    {"Slice8x4", crc32Slice8x4},          {"Slice8", crc32Slice8},
    {"Slice4", crc32Slice4},              {"OneByte", crc32OneByte},
    {"HalfByte", crc32HalfByte},          {"Bitwise", crc32Bitwise},
    {"TableStreams", crc32TableStreams},
};

TEST(Crc32, CheckValuesAndHex)
{
    const std::string digits = "123456789";
    EXPECT_EQ(crc32(digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(crc32Fast(digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    for (const auto& v : kVariants)
        EXPECT_EQ(v.fn(digits.data(), digits.size(), 0), 0xCBF43926u) << v.name;
    EXPECT_EQ(crc32Hex(digits), "cbf43926");
    EXPECT_EQ(toHex8(0), "00000000");
    EXPECT_EQ(toHex8(0xFFFFFFFFu), "ffffffff");
    EXPECT_EQ(toHex8(0x0A0B), "00000a0b");
}

// Random buffers of 0..1000 bytes (every loop/tail split of every variant, at odd offsets so
// the word reads are unaligned) against zlib's crc32 as Python computes it, plain and chained.
TEST(Crc32, EveryVariantMatchesZlibPlainAndChained)
{
    std::mt19937 rng(20240611);
    std::vector<std::string> buffers;
    for (size_t n : {0, 1, 3, 15, 16, 31, 32, 63, 64, 65, 127, 128, 255, 256, 320, 321, 999, 1000})
        buffers.emplace_back(n, '\0');
    for (int i = 0; i < 40; ++i)
        buffers.emplace_back(std::uniform_int_distribution<size_t>(0, 1000)(rng), '\0');
    std::string all;
    for (auto& b : buffers) {
        for (auto& c : b)
            c = static_cast<char>(rng());
        all += b;
    }

    testsupport::TempDir dir;
    testsupport::writeFileBytes(dir.file("data.bin"), all);
    std::ostringstream lengths;
    for (auto& b : buffers)
        lengths << b.size() << ' ';
    testsupport::writeFileBytes(dir.file("lengths.txt"), lengths.str());
    std::string out;
    ASSERT_EQ(testsupport::runPython("import sys, zlib\n"
                                     "data = open(sys.argv[1], 'rb').read()\n"
                                     "pos = 0\n"
                                     "for n in map(int, open(sys.argv[2]).read().split()):\n"
                                     "    print(zlib.crc32(data[pos:pos + n]))\n"
                                     "    pos += n\n",
                                     "'" + dir.file("data.bin") + "' '" + dir.file("lengths.txt") + "'", &out),
              0);
    std::istringstream expected(out);

    for (const auto& b : buffers) {
        uint32_t want = 0;
        ASSERT_TRUE(expected >> want);
        // one extra byte in front makes the data start at an odd address
        const std::string shifted = "x" + b;
        const char* p = shifted.data() + 1;
        EXPECT_EQ(crc32(p, b.size()), want) << b.size();
        const size_t cut = b.size() / 3;
        for (const auto& v : kVariants) {
            EXPECT_EQ(v.fn(p, b.size(), 0), want) << v.name << " length " << b.size();
            EXPECT_EQ(v.fn(p + cut, b.size() - cut, v.fn(p, cut, 0)), want)
                << v.name << " chained at " << cut << " of " << b.size();
        }
    }
}

// The register stepped one bit at a time, written out here: every form takes faster paths for
// long ranges, so none of them can serve as the reference there.
uint32_t bitByBit(const char* p, size_t n, uint32_t previous)
{
    uint32_t r = ~previous;
    for (size_t i = 0; i < n; ++i) {
        r ^= static_cast<uint8_t>(p[i]);
        for (int b = 0; b < 8; ++b)
            r = (r >> 1) ^ ((r & 1u) ? 0xEDB88320u : 0u);
    }
    return ~r;
}

// Long ranges take other paths (several streams joined, carry-less multiplication): lengths
// around their thresholds and block sizes, at odd addresses, plain and chained, against the
// register stepped bit by bit.
TEST(Crc32, LongRangesMatchTheBitByBitRegister)
{
    std::mt19937 rng(77);
    std::string data(70001, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    const char* p = data.data() + 1;
    for (size_t n : {255, 256, 257, 319, 4095, 4096, 4097, 4111, 16384, 16447, 65536, 70000}) {
        const uint32_t want = bitByBit(p, n, 0);
        EXPECT_EQ(crc32(p, n), want) << n;
        const uint32_t head = bitByBit(p, 5, 0);
        for (const auto& v : kVariants) {
            EXPECT_EQ(v.fn(p, n, 0), want) << v.name << " length " << n;
            EXPECT_EQ(v.fn(p + 5, n - 5, head), want) << v.name << " chained, length " << n;
        }
    }
}

} // namespace
