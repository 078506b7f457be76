// UTF-8 is the one text encoding inside the program; wide strings (wchar_t is 32 bits on
// Linux) appear only where an interface takes them, and are converted at that edge.
#pragma once

#include <string>

namespace platform {

// Invalid sequences become U+FFFD; the conversions never throw.
std::string utf8FromWide(const std::wstring& wide);
std::string utf8FromWide(const wchar_t* wide);
std::wstring wideFromUtf8(const std::string& utf8);

} // namespace platform
