// The internal check of the data model. A failed check throws scanner::VerifyError whose
// message is "<file>(<line>): <text> in <function>". Each check carries its own fixed file,
// line and function texts, so a message reads the same on every platform and build.
// Check texts are printf formats; "%S" takes a wide string, "%s" a narrow one.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/text.h"

namespace scanner {

class VerifyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// "%S" and "%ls" become "%s": wide arguments are turned into UTF-8 before formatting.
std::string narrowFormat(const char* format);

template <class T>
struct PrintfArg {
    T value;
    T get() const { return value; }
};
template <>
struct PrintfArg<std::string> {
    std::string value;
    const char* get() const { return value.c_str(); }
};

template <class T>
auto toPrintfArg(const T& v)
{
    using D = std::decay_t<const T&>;
    if constexpr (std::is_same_v<D, std::wstring>)
        return PrintfArg<std::string>{platform::utf8FromWide(v)};
    else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>)
        return PrintfArg<std::string>{platform::utf8FromWide(v)};
    else if constexpr (std::is_same_v<D, std::string>)
        return PrintfArg<std::string>{v};
    else
        return PrintfArg<D>{v};
}

std::string assemble(const char* file, int line, const std::string& text, const char* function);

} // namespace detail

// Measures the formatted text, formats it into a string of exactly that length and frames it
// with the source position. A text the formatter cannot measure is left empty.
template <class... Args>
std::string buildVerifyMessage(const char* format, const char* file, int line, const char* function,
                               const Args&... args)
{
    std::string text;
    if constexpr (sizeof...(Args) == 0) {
        text = format ? format : "";
    } else {
        const std::string fmt = detail::narrowFormat(format);
        auto held = std::make_tuple(detail::toPrintfArg(args)...);
        std::apply(
            [&](const auto&... a) {
                int n = std::snprintf(nullptr, 0, fmt.c_str(), a.get()...);
                if (n < 0)
                    n = -1;
                if (n > 0) {
                    text.assign(static_cast<size_t>(n), '\0');
                    std::snprintf(&text[0], static_cast<size_t>(n) + 1, fmt.c_str(), a.get()...);
                }
            },
            held);
    }
    return detail::assemble(file, line, text, function);
}

[[noreturn]] void throwVerifyError(std::string message);

} // namespace scanner

namespace scanner::detail {
template <class... Args>
std::string verifyMessageAt(const char* file, int line, const char* function, const char* format,
                            const Args&... args)
{
    return buildVerifyMessage(format, file, line, function, args...);
}
} // namespace scanner::detail

// QELTA_VERIFY(condition, file, line, function, text, args...) throws scanner::VerifyError when
// the condition is false; QELTA_FAIL(file, line, function, text, args...) throws unconditionally.
#define QELTA_VERIFY(cond, file, line, function, ...)                                              \
    do {                                                                                         \
        if (!(cond))                                                                             \
            ::scanner::throwVerifyError(                                                         \
                ::scanner::detail::verifyMessageAt(file, line, function, __VA_ARGS__));          \
    } while (0)

#define QELTA_FAIL(file, line, function, ...)                                                      \
    ::scanner::throwVerifyError(::scanner::detail::verifyMessageAt(file, line, function, __VA_ARGS__))
