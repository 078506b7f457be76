/*
 * Pins down the text helpers with fixed tables and random round trips: trimming, path to UTF-8
 * conversion, unpadded base64, and the template format built on base64. A packed template is the
 * base64 text followed by eight hex digits of checksum, so unpacking splits off the tail, decodes
 * the rest and compares. Base64 is also checked against Python's encoder, which catches an error
 * that the encoder and decoder share. Seeds are fixed so that a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/testSupport.h"
#include "types/textCodecs.h"

namespace {

using namespace qelta::types;

// Trims in place at both ends only. Space, tab, CR and LF go, but a vertical tab stays, so the set
// is narrower than that of std::isspace.
TEST(Trim, CasesFromTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {" ", ""}, {"\t\r\n \n", ""}, {" a b \n", "a b"}, {"\va\v", "\va\v"}, {"x", "x"},
        {"\r\n\tx y\t", "x y"},
    };
    for (const auto& [in, want] : cases) {
        std::string s = in;
        trim(s);
        EXPECT_EQ(s, want) << '[' << in << ']';
    }
}

TEST(ToUtf8, JoinsElementsWithSlash)
{
    // Backslashes count as separators even where the platform's own path type treats them as
    // ordinary characters.
    EXPECT_EQ(toUtf8(boost::filesystem::path("scan_1\\frame_2.ply")), "scan_1/frame_2.ply");
    EXPECT_EQ(toUtf8(boost::filesystem::path("scan_1/frame_2.ply")), "scan_1/frame_2.ply");
    EXPECT_EQ(toUtf8(boost::filesystem::path("a")), "a");
    EXPECT_EQ(toUtf8(boost::filesystem::path("/a/b")), "/a/b");
    EXPECT_EQ(toUtf8(boost::filesystem::path("")), "");
    // never a trailing or doubled separator, whatever the path's own form
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"a/", "a"}, {"a\\", "a"}, {"a//b", "a/b"}, {"a\\\\b", "a/b"}, {"//a/b", "/a/b"}, {"/", ""},
             {"a/./b", "a/./b"}, {"\\a", "a"}, {"a/b/", "a/b"}})
        EXPECT_EQ(toUtf8(boost::filesystem::path(from)), to) << from;
    // Valid multi-byte characters must pass through byte for byte.
    EXPECT_EQ(toUtf8(boost::filesystem::path("d\xc3\xa9j\xc3\xa0/f.ply")), "d\xc3\xa9j\xc3\xa0/f.ply");
    // 0xFF cannot occur in UTF-8, so the conversion throws instead of substituting a character.
    EXPECT_THROW(toUtf8(boost::filesystem::path("bad\xff/name")), std::range_error);
    EXPECT_THROW(toUtf8(boost::filesystem::path("\xed\xa0\x80")), std::range_error); // lone surrogate
}

TEST(Base64, FixedTable)
{
    // The explicit length 3 is needed because the first byte is NUL. Its bits 000000 001111 111111
    // 111110 are 0, 15, 63 and 62, which spell "AP/+" and cover both non-alphanumeric symbols.
    const std::pair<std::string, std::string> encoded[] = {
        {"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {"abc", "YWJj"}, {"abcd", "YWJjZA"},
        {std::string("\x00\xff\xfe", 3), "AP/+"}, {"\xfb\xff", "+/8"},
    };
    for (const auto& [bytes, text] : encoded) {
        EXPECT_EQ(encodeBase64String(bytes), text);
        EXPECT_EQ(decodeBase64String(text), bytes);
    }
    // Characters outside the alphabet are skipped, including bytes above 0x7F, which are negative
    // where char is signed. A lone "Y" carries six bits, too few for a byte, so nothing comes out.
    const std::pair<std::string, std::string> tolerant[] = {
        {"YWJj", "abc"}, {"YW Jj", "abc"}, {"YW\nJj", "abc"}, {"YWJj====", "abc"}, {"Y!W*J#j", "abc"},
        {"YWI", "ab"},   {"YWI=", "ab"},   {"Y", ""},          {"", ""},           {"YW\x80\xffJj", "abc"},
    };
    for (const auto& [text, bytes] : tolerant)
        EXPECT_EQ(decodeBase64String(text), bytes) << text;

    std::string out = "keep:";
    const std::string in = "ab";
    // The range form appends to its output, so existing text must survive.
    base64Encode(in.data(), in.data() + in.size(), out);
    EXPECT_EQ(out, "keep:YWI");
}

// Random payloads against Python's standard encoder, padding stripped; and back.
TEST(Base64, MatchesStandardEncoderWithoutPadding)
{
    std::mt19937 rng(7);
    testsupport::TempDir dir;
    std::string lines;
    std::vector<std::string> payloads;
    for (int i = 0; i < 30; ++i) {
        // Lengths from 0 to 300 let the final group hold one, two or three bytes.
        std::string p(std::uniform_int_distribution<size_t>(0, 300)(rng), '\0');
        for (auto& c : p)
            c = static_cast<char>(rng());
        payloads.push_back(p);
        // Files carry the payloads to Python because they may contain NUL and other bytes unfit
        // for a command line.
        testsupport::writeFileBytes(dir.file(std::to_string(i)), p);
    }
    std::string out;
    ASSERT_EQ(testsupport::runPython("import sys, base64\n"
                                     "for i in range(30):\n"
                                     "    d = open(sys.argv[1] + '/' + str(i), 'rb').read()\n"
                                     "    print(base64.b64encode(d).decode().rstrip('='))\n",
                                     "'" + dir.path() + "'", &out),
              0);
    // One line per payload in the same order; an empty payload prints a blank line, which keeps
    // getline in step.
    std::istringstream expected(out);
    for (const auto& p : payloads) {
        std::string want;
        std::getline(expected, want);
        EXPECT_EQ(encodeBase64String(p), want) << p.size();
        EXPECT_EQ(decodeBase64String(want), p);
        // Restores the padding: a length of 4n + 2 gets two signs, 4n + 3 gets one, and a full
        // group gets none thanks to the outer modulo.
        EXPECT_EQ(decodeBase64String(want + std::string((4 - want.size() % 4) % 4, '=')), p);
    }
}

TEST(Template, PackAndUnpack)
{
    std::string packed;
    templatePack("abc", packed);
    EXPECT_EQ(packed, "YWJj594388c8");
    // Packing replaces the old content, unlike base64Encode; an empty payload leaves just the
    // check field.
    templatePack("", packed);
    EXPECT_EQ(packed, "00000000");

    // The check field is compared as a number or without regard to case, since 594388C8 is
    // accepted too.
    const std::pair<std::string, std::string> good[] = {
        {"YWJj594388c8", "abc"}, {"YWJj594388C8", "abc"}, {"00000000", ""},
    };
    for (const auto& [text, payload] : good) {
        std::string out = "old";
        templateUnpack(text, out);
        EXPECT_EQ(out, payload) << text;
    }

    std::string out = "old";
    try {
        // "YWJk" decodes to "abd", so the stored checksum of "abc" no longer fits. The message
        // gives the stored value first, then the computed one.
        templateUnpack("YWJk594388c8", out);
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "template unpack failed. CRC mismatch (orig/calc): 594388c8 / 2e44b85e");
    }
    // The output must be assigned only after the check has passed.
    EXPECT_EQ(out, "old");

    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i) {
        std::string payload(size_t(rng() % 200), '\0');
        for (auto& c : payload)
            c = static_cast<char>(rng());
        templatePack(payload, packed);
        // out still holds the previous round's payload, so this also shows that unpacking
        // overwrites.
        templateUnpack(packed, out);
        EXPECT_EQ(out, payload);
    }
}

// Eight characters are the minimum: "00000000" is a valid empty template, while seven zeros must
// throw before the text is split.
TEST(Template, TextShorterThanCheckFieldIsRejected)
{
    for (const std::string text : {"", "0", "0000000", "YWJj"}) {
        std::string out = "old";
        EXPECT_THROW(templateUnpack(text, out), std::runtime_error) << text;
        EXPECT_EQ(out, "old");
    }
}

} // namespace
