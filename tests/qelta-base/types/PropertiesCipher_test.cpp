/*
 * Checks the RSA form in which property texts are stored, against itself and against the openssl
 * tool. The text is cut into pieces of up to 245 bytes, and each becomes one 256-byte block made
 * with the private key and opened with the public one. The fixture makes one key pair for all its
 * tests and keeps it in static members, together with the folder through which blocks are
 * exchanged with the tool. The last test covers the key file and the pair shared by the whole
 * process.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/testSupport.h"
#include "types/PropertiesCipher.h"
#include "types/textCodecs.h"

namespace {

using namespace scanner;
using testsupport::runCommand;

// One RSA 2048 pair per test program, made by the openssl tool: PEM files for the tool, DER
// forms for the program.
class PropertiesCipher : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, because generating a key is slow compared
    // with the tests.
    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir;
        const std::string d = "'" + dir_->path() + "'";
        // The steps are joined by "&&", so a failure in any of them gives a nonzero result. The
        // "-traditional" and "-RSAPublicKey_out" options select the PKCS #1 forms of the two keys.
        ASSERT_EQ(runCommand("cd " + d + " && openssl genrsa -out key.pem 2048 2>/dev/null"
                             " && openssl rsa -in key.pem -pubout -out pub.pem 2>/dev/null"
                             " && openssl rsa -in key.pem -traditional -outform DER -out priv.der 2>/dev/null"
                             " && openssl rsa -in key.pem -RSAPublicKey_out -outform DER -out pub.der 2>/dev/null"),
                  0);
        keys_.publicKey = testsupport::readFileBytes(dir_->file("pub.der"));
        keys_.privateKey = testsupport::readFileBytes(dir_->file("priv.der"));
        ASSERT_FALSE(keys_.privateKey.empty());
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string file(const std::string& name) { return dir_->file(name); }

    // Static, since gtest builds a new fixture object for each test and the suite set-up runs
    // without one. The folder is a pointer so that it is created in the set-up and not at program
    // start.
    static testsupport::TempDir* dir_;
    static propertiesKeyPair keys_;
};

testsupport::TempDir* PropertiesCipher::dir_ = nullptr;
propertiesKeyPair PropertiesCipher::keys_;

// The fixed seed gives the same bytes on every run. They cover the full byte range, zeros
// included, so the cipher cannot rely on printable text.
std::string randomText(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

TEST_F(PropertiesCipher, BlockCountsRoundTripAndDeterminism)
{
    // A 256-byte block loses at least 11 bytes to PKCS #1 padding, which leaves 245 for text. So
    // 245 bytes fill one block, 246 need two, and 1000 need five, or 1280 bytes.
    const std::pair<size_t, size_t> sizes[] = {{1, 256}, {245, 256}, {246, 512}, {490, 512}, {1000, 1280}};
    for (const auto& [n, want] : sizes) {
        const std::string text = randomText(n, unsigned(n));
        std::string cipher, again, back;
        encipherPropertyText(text, keys_.privateKey, cipher);
        EXPECT_EQ(cipher.size(), want) << n;
        encipherPropertyText(text, keys_.privateKey, again);
        EXPECT_EQ(cipher, again);
        decipherPropertyText(cipher, keys_, back);
        EXPECT_EQ(back, text) << n;
    }
    std::string back;
    // The length is given because the literal holds two zero bytes, at which a plain conversion
    // would stop: 3 + 2 + 1 + 4 = 10.
    const std::string withNul("<a>\0\0b</a>", 10);
    std::string cipher;
    encipherPropertyText(withNul, keys_.privateKey, cipher);
    decipherPropertyText(cipher, keys_, back);
    EXPECT_EQ(back, withNul);
}

// What the program writes, the openssl tool restores block by block with the public key.
TEST_F(PropertiesCipher, OpensslRestoresWhatTheProgramWrites)
{
    const std::string text = "<?xml version=\"1.0\"?>\n<properties>" + std::string(600, 'x') + "</properties>\n";
    std::string cipher;
    encipherPropertyText(text, keys_.privateKey, cipher);
    ASSERT_EQ(cipher.size() % 256, 0u);
    std::string restored;
    // The tool handles one RSA block per run, so the cipher is fed to it in 256-byte slices and
    // the pieces are joined in order.
    for (size_t i = 0; i * 256 < cipher.size(); ++i) {
        testsupport::writeFileBytes(file("block"), cipher.substr(i * 256, 256));
        ASSERT_EQ(runCommand("openssl pkeyutl -verifyrecover -pubin -inkey '" + file("pub.pem") +
                             "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + file("block") + "' -out '" + file("plain") +
                             "'"),
                  0);
        restored += testsupport::readFileBytes(file("plain"));
    }
    EXPECT_EQ(restored, text);
}

// Blocks the openssl tool signs (raw PKCS #1, no digest) load in the program. The tool signs at
// most 64 bytes at a time; a block of the file may hold any piece up to 245 bytes.
std::string signWithOpenssl(const std::string& text, const std::string& keyPem, const std::string& scratch)
{
    // A failure of the tool gives an empty result, which the callers notice through the size or
    // the comparison.
    std::string cipher;
    for (size_t off = 0; off < text.size(); off += 64) {
        testsupport::writeFileBytes(scratch + "/piece", text.substr(off, 64));
        if (runCommand("openssl pkeyutl -sign -inkey '" + keyPem + "' -pkeyopt rsa_padding_mode:pkcs1 -in '" +
                       scratch + "/piece' -out '" + scratch + "/block'") != 0)
            return {};
        cipher += testsupport::readFileBytes(scratch + "/block");
    }
    return cipher;
}

TEST_F(PropertiesCipher, ProgramLoadsBlocksMadeByOpenssl)
{
    const std::string text = randomText(700, 11);
    const std::string cipher = signWithOpenssl(text, file("key.pem"), dir_->path());
    // 700 bytes make ten pieces of 64 and one of 60. Deciphering must therefore take the length of
    // each piece from its padding instead of assuming 245.
    ASSERT_EQ(cipher.size(), 11u * 256);
    std::string back;
    decipherPropertyText(cipher, keys_, back);
    EXPECT_EQ(back, text);

    // block type 1 padding is deterministic: one short piece gives the tool's bytes exactly
    const std::string shortText = "<properties/>";
    // The text has to fit into one 64-byte piece here; a longer one would be cut differently by
    // the two sides and the blocks would differ.
    std::string ours;
    encipherPropertyText(shortText, keys_.privateKey, ours);
    EXPECT_EQ(ours, signWithOpenssl(shortText, file("key.pem"), dir_->path()));
}

TEST_F(PropertiesCipher, BadArgumentsAndDamagedBlocks)
{
    std::string cipher, out = "untouched";
    encipherPropertyText("some text", keys_.privateKey, cipher);

    // Expects exactly std::invalid_argument with exactly this text. An exception of another type
    // is not caught here and fails the test.
    auto invalid = [&](auto call, const char* message) {
        try {
            call();
            ADD_FAILURE() << "no throw, expected " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    invalid([&] { decipherPropertyText("", keys_, out); }, "encrypted vector shouldn't be empty");
    invalid([&] { decipherPropertyText(std::string(255, 'a'), keys_, out); },
            "encrypted vector seems too small to be correct");
    invalid([&] { decipherPropertyText(cipher, propertiesKeyPair{}, out); }, "Key shouldn't be empty");
    invalid([&] { decipherPropertyText(cipher, {"not a key", ""}, out); }, "the key is not valid!");
    invalid([&] { encipherPropertyText("", keys_.privateKey, out); }, "Data vector shouldn't be empty");
    invalid([&] { encipherPropertyText("x", "", out); }, "Key shouldn't be empty");
    invalid([&] { encipherPropertyText("x", "not a key", out); }, "The loaded key is not valid!");

    std::string damaged = cipher;
    // One flipped bit changes the whole block once it is opened, so its padding no longer fits.
    damaged[100] ^= 0x40;
    EXPECT_THROW(decipherPropertyText(damaged, keys_, out), std::runtime_error);
    // The first block is sound and four bytes follow. The output must still be untouched
    // afterwards, so it may be assigned only when all blocks have been opened.
    EXPECT_THROW(decipherPropertyText(cipher + "tail", keys_, out), std::runtime_error); // short last block
    EXPECT_EQ(out, "untouched");
}

// The pair comes from the key file the settings name, in the stored one-line base64 form.
TEST_F(PropertiesCipher, ProcessPairIsReadFromTheConfiguredKeyFile)
{
    const std::string publicText = qelta::types::encodeBase64String(keys_.publicKey);
    const std::string privateText = qelta::types::encodeBase64String(keys_.privateKey);
    // The public key takes 270 bytes in DER, and 270 / 3 * 4 = 360 characters, with no line breaks
    // among them.
    EXPECT_EQ(publicText.size(), 360u);
    // The order counts: the public key is on the first line, the private key on the second.
    testsupport::writeFileBytes(file("properties.keys"), publicText + "\n" + privateText + "\n");

    const propertiesKeyPair read = readPropertiesKeyFile(file("properties.keys"));
    EXPECT_EQ(read.publicKey, keys_.publicKey);
    EXPECT_EQ(read.privateKey, keys_.privateKey);
    EXPECT_THROW(readPropertiesKeyFile(file("missing.keys")), std::runtime_error);
    // With the public key alone the file is incomplete and is refused.
    testsupport::writeFileBytes(file("one.keys"), publicText);
    EXPECT_THROW(readPropertiesKeyFile(file("one.keys")), std::runtime_error);

    // The file must be named before the pair is first asked for. The pair is not compared with
    // keys_, since it is made once per process and other tests may have fixed it earlier; a round
    // trip holds for whichever pair it is.
    configurePropertiesKeyFile(file("properties.keys"));
    const propertiesKeyPair& pair = getPropertiesKeyPair();
    EXPECT_EQ(&pair, &getPropertiesKeyPair());
    std::string cipher, back;
    encipherPropertyText("<doc/>", pair.privateKey, cipher);
    decipherPropertyText(cipher, pair, back);
    EXPECT_EQ(back, "<doc/>");
}

} // namespace
