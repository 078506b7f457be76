// The document readers: the photo tabulation, property documents (plain and enciphered ".info")
// and the text codecs.
#include "fuzzTargets.h"

#include <stdexcept>
#include <string>

#include "types/Filesystem.h"
#include "types/PropertiesCipher.h"
#include "types/XmlProperties.h"
#include "types/photoTabulation.h"
#include "types/textCodecs.h"
#include "types/verify.h"

namespace {

// A document that loads must save and load again.
void roundTrip(scanner::InputDir& in, const char* name)
{
    std::unique_ptr<scanner::properties::EditableXml> doc;
    try {
        doc = std::make_unique<scanner::properties::EditableXml>(in, name);
    } catch (const std::exception&) {
        return;
    }
    // Only the first load may refuse. From here an exception leaves the function uncaught, so a
    // document that loads but fails to save or reload ends the run as a finding.
    scanner::BufferOutputDir out;
    doc->save(out, "again.xml");
    scanner::BufferInputDir again(out.data(), "");
    scanner::properties::EditableXml reloaded(again, "again.xml");
}

} // namespace

TESSIK_FUZZ_TARGET(photo_tabulation)
{
    try {
        // The size is 0 by 0 while the text is read; build then gets 16 by 12, and runs only if
        // the constructor did not throw.
        qelta::types::photoTabulation tab(qelta::types::imageSize{0, 0}, fuzzInputText(data, size));
        tab.build(qelta::types::imageSize{16, 12});
    } catch (const std::exception&) {
    }
}

TESSIK_FUZZ_TARGET(property_document)
{
    scanner::BufferInputDir in(scanner::ConstByteSpan(data, size), "");
    roundTrip(in, "doc.xml");
}

TESSIK_FUZZ_TARGET(info_document)
{
    // A key pair made for these tests only; its seeds are enciphered with it.
    static const bool configured = [] {
        // The static initialiser runs this once per process, ahead of the first
        // getPropertiesKeyPair call below.
        scanner::configurePropertiesKeyFile(std::string(TESSIK_SOURCE_DIR) + "/tests/fuzz/properties.keys");
        return true;
    }();
    (void)configured;
    std::string plain;
    try {
        scanner::decipherPropertyText(fuzzInputText(data, size), scanner::getPropertiesKeyPair(), plain);
    } catch (const std::exception&) {
        return;
    }
    scanner::BufferInputDir in(scanner::ConstByteSpan(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                               "");
    // Reached only when deciphering did not throw, and kept outside the try so that a failed round
    // trip is not swallowed as a refusal.
    roundTrip(in, "doc.xml");
}

TESSIK_FUZZ_TARGET(text_codecs)
{
    const std::string input = fuzzInputText(data, size);
    std::string decoded, unpacked;
    // No try surrounds this call: an exception here would escape the target, unlike a refusal by
    // the two codecs below.
    qelta::types::base64Decode(input.data(), input.data() + input.size(), decoded);
    try {
        qelta::types::templateUnpack(input, unpacked);
    } catch (const std::exception&) {
    }
    // A separate try, so that input refused by templateUnpack still reaches toUtf8.
    try {
        qelta::types::toUtf8(boost::filesystem::path(input));
    } catch (const std::exception&) {
    }
}
