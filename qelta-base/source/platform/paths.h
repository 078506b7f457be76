// Names that come from archives, project descriptions and documents were written on Windows:
// they may use '\' or '/' between components. Inside the program a name uses '/', and an
// absolute name is one that starts with '/' (or, as written on Windows, with a drive letter).
#pragma once

#include <string>

namespace platform {

// Every '\' becomes '/'.
std::string toForwardSlashes(std::string name);

// True for "/x", "\x" and "C:\x" / "C:/x".
bool isAbsoluteName(const std::string& name);

// Resolves "." and ".." and collapses repeated separators of a relative name. Returns false
// (and leaves `out` untouched) when the name is absolute or climbs above its root.
bool normaliseRelativeName(const std::string& name, std::string& out);

// a + '/' + b, without doubling a separator; an empty part is left out.
std::string joinPath(const std::string& a, const std::string& b);

// Last component of a name written with either separator.
std::string fileNameOf(const std::string& name);

} // namespace platform
