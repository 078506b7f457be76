#include "types/textCodecs.h"

#include <iterator>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "types/crc32.h"

namespace qelta::types {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character, or -1 for anything that is skipped.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isValidUtf8(const std::string& s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + size_t(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // overlong forms, surrogates and values beyond U+10FFFF are not UTF-8
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// Appends the element's parts, each followed by one '/'. A '\\' inside an element (a name from
// a description) separates parts too; empty parts (doubled separators) and the "." that stands
// for a trailing separator add nothing.
void appendElement(const std::string& element, bool last, std::string& out)
{
    if (!isValidUtf8(element))
        throw std::range_error("bad conversion");
    if (element == "." && last)
        return;
    size_t start = 0;
    for (;;) {
        const size_t sep = element.find_first_of("/\\", start);
        const size_t length = (sep == std::string::npos ? element.size() : sep) - start;
        if (length > 0) {
            out.append(element, start, length);
            out += '/';
        }
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
}

} // namespace

void trim(std::string& text)
{
    static const char kSpace[] = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(kSpace);
    text = text.substr(first, last - first + 1);
}

std::string toUtf8(const boost::filesystem::path& path)
{
    std::string out;
    out.reserve(path.native().size() * 2);
    // An absolute path keeps its one leading separator; inside, parts are joined by single '/'
    // and the result never ends with '/'.
    const std::string& native = path.native();
    const bool absolute = !native.empty() && native[0] == '/';
    if (absolute)
        out += '/';
    for (auto it = path.begin(); it != path.end(); ++it)
        appendElement(it->native(), std::next(it) == path.end(), out);
    if (!out.empty() && out.back() == '/' && !(absolute && out.size() == 1))
        out.pop_back();
    if (out == "/")
        out.clear(); // the bare root names nothing inside an archive
    return out;
}

void base64Encode(const char* begin, const char* end, std::string& out)
{
    uint32_t bits = 0;
    int count = 0;
    for (const char* p = begin; p != end; ++p) {
        bits = (bits << 8) | static_cast<unsigned char>(*p);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0)
        out += kAlphabet[(bits << (6 - count)) & 0x3F];
}

void base64Decode(const char* begin, const char* end, std::string& out)
{
    uint32_t bits = 0;
    int count = 0;
    for (const char* p = begin; p != end; ++p) {
        const int v = base64Value(static_cast<unsigned char>(*p));
        if (v < 0)
            continue;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
}

std::string encodeBase64String(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    base64Encode(bytes.data(), bytes.data() + bytes.size(), out);
    return out;
}

std::string decodeBase64String(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    base64Decode(text.data(), text.data() + text.size(), out);
    return out;
}

void templatePack(const std::string& payload, std::string& out)
{
    std::string packed = encodeBase64String(payload);
    packed += toHex8(crc32(packed.data(), packed.size()));
    out = std::move(packed);
}

void templateUnpack(const std::string& packed, std::string& out)
{
    if (packed.size() < 8)
        throw std::runtime_error("template unpack failed. Text too short for its CRC field: " +
                                 std::to_string(packed.size()) + " characters");
    const size_t bodyLength = packed.size() - 8;
    const std::string field = packed.substr(bodyLength);
    const uint32_t stored = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 16));
    const uint32_t computed = crc32(packed.data(), bodyLength);
    if (stored != computed)
        throw std::runtime_error("template unpack failed. CRC mismatch (orig/calc): " + toHex8(stored) + " / " +
                                 toHex8(computed));
    std::string payload;
    base64Decode(packed.data(), packed.data() + bodyLength, payload);
    out = std::move(payload);
}

} // namespace qelta::types
