// The RSA block transform of ".info" property documents: saving turns the text into 256-byte
// blocks with the private key of the properties key pair (PKCS #1 v1.5, block type 1, so the same
// text always gives the same bytes), loading restores it with the public key.
//
// The key pair is not part of the program: it comes from the application's settings, either as
// the two one-line base64 texts of the DER keys or as a key file holding them (first line the
// PKCS#1 RSAPublicKey, second line the PKCS#1 RSAPrivateKey). Without a configured pair both keys
// are empty, and every transform fails with "Key shouldn't be empty".
//
// Bad arguments and keys throw std::invalid_argument; a failed block transform throws
// std::runtime_error with OpenSSL's error text. The output is only replaced on success.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace scanner {

struct propertiesKeyPair {
    std::string publicKey;  // DER, PKCS#1 RSAPublicKey
    std::string privateKey; // DER, PKCS#1 RSAPrivateKey
};

// Where the process-wide pair comes from. Call once at start-up, before the first document is
// read or written; the pair is made on first use and never changes afterwards, so a later call
// has no effect on it.
void configurePropertiesKeyTexts(const std::string& publicKeyBase64, const std::string& privateKeyBase64);
void configurePropertiesKeyFile(const boost::filesystem::path& keyFile);

// Reads a key file of the form above; throws std::runtime_error when it cannot be read or lacks
// a line.
propertiesKeyPair readPropertiesKeyFile(const boost::filesystem::path& keyFile);

// The process-wide pair, made from the configured source on first use. A source that cannot be
// read leaves both keys empty (reported on standard error once).
const propertiesKeyPair& getPropertiesKeyPair();

// `in` must be whole 256-byte blocks; `out` becomes the restored text.
void decipherPropertyText(const std::string& in, const propertiesKeyPair& keys, std::string& out);
// `out` becomes ceil(in.size() / 245) blocks of 256 bytes.
void encipherPropertyText(const std::string& in, const std::string& privateKey, std::string& out);

} // namespace scanner
