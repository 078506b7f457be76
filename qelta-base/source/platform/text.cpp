/*
 * Converts between UTF-8 and wide strings, one code point per wide character. Both directions put
 * U+FFFD in place of surrogates and values above 0x10FFFF, and decoding does the same for
 * malformed or overlong sequences. Bad input thus costs single characters and not the whole
 * string.
 */
#include "platform/text.h"

namespace platform {

namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    // U+20AC, for example, falls in the three-byte range: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C
    // give E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string utf8FromWide(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide)
        appendUtf8(out, static_cast<char32_t>(w));
    return out;
}

std::string utf8FromWide(const wchar_t* wide)
{
    // A null pointer gives an empty string, as constructing a wstring from null is undefined.
    return wide ? utf8FromWide(std::wstring(wide)) : std::string();
}

std::wstring wideFromUtf8(const std::string& utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t c = 0;
        // Smallest value that needs this many bytes. A smaller result is overlong, as with C0 80,
        // which decodes to 0 and is replaced.
        char32_t minimum = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F; extra = 1; minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F; extra = 2; minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07; extra = 3; minimum = 0x10000;
        } else {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (static_cast<unsigned char>(utf8[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(utf8[j]) & 0x3F);
        }
        if (!ok || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\xFFFD';
            // Resumes at the byte that broke the sequence, since it may start a character: E2 82
            // 41 gives U+FFFD and then 'A'.
            i = j;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i = j;
    }
    return out;
}

} // namespace platform
