// Names that come from archives, project descriptions and documents may use '\' or '/' between
// components and may start with a drive letter ("C:\"). Inside the program a name uses '/', and
// an absolute name is one that starts with '/' or '\' or with a drive letter.
#pragma once

#include <string>

namespace platform {

// Every '\' becomes '/'.
std::string toForwardSlashes(std::string name);

// True for "/x", "\x" and "C:\x" / "C:/x".
bool isAbsoluteName(const std::string& name);

// True only for a name with both a drive or share and a root directory: "C:\x", "c:/x",
// "\\server\share\x". A name with a leading separator alone ("\x", "/x") or a drive without a
// root ("C:x") is not: it names something below the folder it is read against.
bool hasDriveAndRoot(const std::string& name);

// The name without its leading separators, for names that are read against a root folder.
std::string withoutLeadingSeparators(const std::string& name);

// Resolves "." and ".." and collapses repeated separators of a relative name. Returns false
// (and leaves `out` untouched) when the name is absolute or climbs above its root.
bool normaliseRelativeName(const std::string& name, std::string& out);

// The same for a name read against a root folder whatever its form: leading separators are
// dropped and a drive without a root is an ordinary component. False when it climbs above.
bool normaliseBelowRoot(const std::string& name, std::string& out);

// a + '/' + b, without doubling a separator; an empty part is left out.
std::string joinPath(const std::string& a, const std::string& b);

// Last component of a name written with either separator.
std::string fileNameOf(const std::string& name);

} // namespace platform
