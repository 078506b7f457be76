/*
 * Works on file names purely as text; nothing here asks the disk. Both separators are accepted on
 * input, and the normalising functions hand back '/' alone. `normaliseBelowRoot` does the work of
 * resolving a name, and `normaliseRelativeName` puts a refusal of absolute names before it.
 */
#include "platform/paths.h"

#include <cctype>
#include <vector>

namespace platform {

std::string toForwardSlashes(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

bool isAbsoluteName(const std::string& name)
{
    if (name.empty())
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return true;
    // The cast is needed because `isalpha` is undefined for negative values, which a plain char
    // can have for bytes above 127.
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool hasDriveAndRoot(const std::string& name)
{
    auto separator = [&](size_t i) { return i < name.size() && (name[i] == '/' || name[i] == '\\'); };
    if (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && separator(2))
        return true;
    // a share: two separators, a server name, a separator, a share name, then a separator
    if (!(separator(0) && separator(1)))
        return false;
    // In "\\srv\share\x" `i` moves past "srv" to 6 and past "share" to 12, and `parts` reaches 2.
    // "\\srv\share" ends without a separator and gives false.
    size_t i = 2, parts = 0;
    while (i < name.size() && parts < 2) {
        const size_t start = i;
        while (i < name.size() && !separator(i))
            ++i;
        if (i == start)
            return false;
        ++parts;
        if (!separator(i))
            return false;
        ++i;
    }
    return parts == 2;
}

std::string withoutLeadingSeparators(const std::string& name)
{
    const size_t first = name.find_first_not_of("/\\");
    return first == std::string::npos ? std::string() : name.substr(first);
}

bool normaliseRelativeName(const std::string& name, std::string& out)
{
    return !isAbsoluteName(name) && normaliseBelowRoot(name, out);
}

bool normaliseBelowRoot(const std::string& name, std::string& out)
{
    const std::string s = toForwardSlashes(withoutLeadingSeparators(name));
    std::vector<std::string> parts;
    size_t start = 0;
    // The `<=` lets an empty name pass through once and end as an empty result. "a/./b//../c"
    // pushes a and b, pops b and pushes c, giving "a/c"; "a/../../b" finds nothing left to pop and
    // fails.
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos)
            end = s.size();
        const std::string part = s.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            result += '/';
        result += parts[i];
    }
    // Assigned only here, so a refused name leaves `out` as it was.
    out = result;
    return true;
}

std::string joinPath(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    const bool aEnds = a.back() == '/' || a.back() == '\\';
    const bool bStarts = b.front() == '/' || b.front() == '\\';
    if (aEnds && bStarts)
        return a + b.substr(1);
    if (aEnds || bStarts)
        return a + b;
    return a + '/' + b;
}

std::string fileNameOf(const std::string& name)
{
    // A name that ends in a separator gives an empty string.
    const size_t pos = name.find_last_of("/\\");
    return pos == std::string::npos ? name : name.substr(pos + 1);
}

} // namespace platform
