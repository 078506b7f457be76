/*
 * Builds the text of a failed check and raises it. The message builder in the header passes the
 * format through narrowFormat, formats the arguments, then has assemble frame the result with its
 * position.
 */
#include "types/verify.h"

namespace scanner {
namespace detail {

std::string narrowFormat(const char* format)
{
    std::string out;
    if (!format)
        return out;
    const std::string f(format);
    for (size_t i = 0; i < f.size(); ++i) {
        out += f[i];
        if (f[i] != '%')
            continue;
        // Both signs are consumed together, so the second cannot start a conversion: "%%S" stays
        // "%%S".
        if (i + 1 < f.size() && f[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // flags, width, precision, then the length modifier and the conversion
        size_t j = i + 1;
        while (j < f.size() && std::string("-+ #0123456789.*").find(f[j]) != std::string::npos)
            out += f[j++];
        if (j < f.size() && f[j] == 'l' && j + 1 < f.size() && f[j + 1] == 's') {
            out += 's';
            i = j + 1;
        } else if (j < f.size() && f[j] == 'S') {
            out += 's';
            i = j;
        } else {
            // Steps back one because the loop's ++i then lands on j: in "%5d" the 'd' is copied
            // next, unchanged.
            i = j - 1;
        }
    }
    return out;
}

std::string assemble(const char* file, int line, const std::string& text, const char* function)
{
    std::string message = file ? file : "";
    message += "(";
    message += std::to_string(line);
    message += "): ";
    message += text;
    message += " in ";
    message += function ? function : "";
    return message;
}

} // namespace detail

void throwVerifyError(std::string message)
{
    throw VerifyError(message);
}

} // namespace scanner
