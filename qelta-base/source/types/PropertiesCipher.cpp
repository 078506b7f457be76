/*
 * Enciphers text block by block with an RSA private key, restores it with the matching public key,
 * and supplies the process-wide key pair. A configure call records where the keys come from in one
 * mutex-guarded record; the first request for the pair reads that record, decodes the keys and
 * caches the result. Configuration must therefore come before that first request, since later
 * calls change the record but not the cached pair. The two cipher functions use only the keys
 * passed to them and report failures as exceptions.
 */
#include "types/PropertiesCipher.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "types/textCodecs.h"

namespace scanner {

namespace {

// Deciphering accepts nothing shorter than one block of a 2048-bit key.
constexpr size_t kMinimumInput = 256;
constexpr size_t kPaddingOverhead = 11; // PKCS #1 v1.5

// Either both texts or the file is set, because each configure function clears the other source;
// the last call wins.
struct keySource {
    std::mutex mutex;
    std::string publicText, privateText;
    boost::filesystem::path file;
};

keySource& source()
{
    // Built on first use, so a configure call made during another unit's static initialization
    // still finds it constructed.
    static keySource s;
    return s;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Reports the oldest error in this thread's OpenSSL queue and drops the rest, so they cannot
// surface in a later failure.
[[noreturn]] void throwOpenSslError()
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(text);
}

// A context for one direction of the raw PKCS #1 transform: no digest, so the bytes are exactly
// those of RSA_private_encrypt / RSA_public_decrypt.
PkeyCtx rawContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*))
{
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        throwOpenSslError();
    return ctx;
}

// Turns any standard exception into a message on stderr and an empty pair, so a missing key shows
// up only when a cipher function rejects the empty key. The lock is held while the file is read,
// which makes a concurrent configure call wait.
propertiesKeyPair makeKeyPair()
{
    keySource& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    propertiesKeyPair pair;
    try {
        if (!s.file.empty()) {
            pair = readPropertiesKeyFile(s.file);
        } else {
            pair.publicKey = qelta::types::decodeBase64String(s.publicText);
            pair.privateKey = qelta::types::decodeBase64String(s.privateText);
        }
    } catch (const std::exception& e) {
        std::cerr << "properties key pair not available: " << e.what() << '\n';
        pair = {};
    }
    return pair;
}

} // namespace

void configurePropertiesKeyTexts(const std::string& publicKeyBase64, const std::string& privateKeyBase64)
{
    keySource& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.publicText = publicKeyBase64;
    s.privateText = privateKeyBase64;
    s.file.clear();
}

void configurePropertiesKeyFile(const boost::filesystem::path& keyFile)
{
    keySource& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.publicText.clear();
    s.privateText.clear();
    s.file = keyFile;
}

// Expects the public key in Base64 on the first line and the private key on the second; further
// lines are ignored.
propertiesKeyPair readPropertiesKeyFile(const boost::filesystem::path& keyFile)
{
    std::ifstream in(keyFile.native(), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open key file " + keyFile.string());
    std::string publicText, privateText;
    if (!std::getline(in, publicText) || !std::getline(in, privateText))
        throw std::runtime_error("key file " + keyFile.string() + " needs a public and a private key line");
    return {qelta::types::decodeBase64String(publicText), qelta::types::decodeBase64String(privateText)};
}

const propertiesKeyPair& getPropertiesKeyPair()
{
    // Initialized once even when threads race here. A failed load is cached too and is not
    // retried.
    static const propertiesKeyPair pair = makeKeyPair();
    return pair;
}

void decipherPropertyText(const std::string& in, const propertiesKeyPair& keys, std::string& out)
{
    if (in.empty())
        throw std::invalid_argument("encrypted vector shouldn't be empty");
    if (in.size() < kMinimumInput)
        throw std::invalid_argument("encrypted vector seems too small to be correct");
    if (keys.publicKey.empty())
        throw std::invalid_argument("Key shouldn't be empty");
    // The d2i functions advance the pointer they are given, so they get a local copy.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(keys.publicKey.data());
    Pkey key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(keys.publicKey.size())));
    if (!key)
        throw std::invalid_argument("the key is not valid!");

    // Leftover errors from earlier calls would otherwise be reported as the cause of a failure
    // below.
    ERR_clear_error();
    const size_t blockSize = size_t(EVP_PKEY_get_size(key.get()));
    PkeyCtx ctx = rawContext(key.get(), EVP_PKEY_verify_recover_init);
    std::string text(in.size(), '\0');
    std::vector<unsigned char> block(blockSize);
    size_t written = 0;
    for (size_t offset = 0; offset < in.size();) {
        const size_t length = std::min(blockSize, in.size() - offset);
        std::copy(in.begin() + long(offset), in.begin() + long(offset + length), block.begin());
        // every block restores fewer bytes than it occupies, so the room left always suffices
        size_t restored = text.size() - written;
        // On entry restored holds the room left, on return the bytes recovered. With 256-byte
        // blocks, 512 input bytes made from a 300-byte text yield 245 and then 55 bytes, and the
        // final resize cuts the text to 300.
        if (EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(&text[written]), &restored,
                                    block.data(), length) <= 0 ||
            restored < 1)
            throwOpenSslError();
        offset += length;
        written += restored;
    }
    text.resize(written);
    // Assigned only after every block succeeded, so an exception leaves the caller's string
    // unchanged.
    out = std::move(text);
}

void encipherPropertyText(const std::string& in, const std::string& privateKey, std::string& out)
{
    if (in.empty())
        throw std::invalid_argument("Data vector shouldn't be empty");
    if (privateKey.empty())
        throw std::invalid_argument("Key shouldn't be empty");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(privateKey.data());
    Pkey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(privateKey.size())));
    if (!key)
        throw std::invalid_argument("The loaded key is not valid!");

    ERR_clear_error();
    const size_t blockSize = size_t(EVP_PKEY_get_size(key.get()));
    // The padding takes at least 11 bytes of every block, so a 256-byte block carries at most 245
    // bytes of text.
    const size_t pieceSize = blockSize - kPaddingOverhead;
    PkeyCtx ctx = rawContext(key.get(), EVP_PKEY_sign_init);
    // Rounds up: 300 bytes in pieces of 245 give (300 + 244) / 245 = 2 blocks, 512 bytes of
    // output.
    const size_t blocks = (in.size() + pieceSize - 1) / pieceSize;
    std::string cipher(blocks * blockSize, '\0');
    size_t written = 0;
    for (size_t offset = 0; offset < in.size(); offset += pieceSize) {
        const size_t length = std::min(pieceSize, in.size() - offset);
        size_t produced = blockSize;
        if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[written]), &produced,
                          reinterpret_cast<const unsigned char*>(in.data() + offset), length) <= 0 ||
            produced != blockSize)
            throwOpenSslError();
        // Each piece, even a short last one, fills a whole block; deciphering relies on this to
        // find the block boundaries.
        written += blockSize;
    }
    out = std::move(cipher);
}

} // namespace scanner
