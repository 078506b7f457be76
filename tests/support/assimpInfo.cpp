/*
 * Runs `assimp info` through the shell and picks the two counts and the two corner points out of
 * its text. The result starts as failed, and turns ok only when the exit code is zero and all four
 * values were read.
 */
#include "support/assimpInfo.h"

#include <cstdio>
#include <sstream>

#include "support/testSupport.h"

namespace testsupport {

namespace {

bool readPoint(const std::string& line, const char* label, std::array<double, 3>& out)
{
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    if (line.rfind(label, 0) != 0)
        return false;
    const std::size_t open = line.find('(');
    return open != std::string::npos &&
           std::sscanf(line.c_str() + open + 1, "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

} // namespace

AssimpInfo assimpInfo(const std::string& file, bool raw)
{
    AssimpInfo info;
    // Error output joins the same text, so a failed run leaves its reason in `output`.
    const int rc = runCommand("assimp info '" + file + "'" + (raw ? " -r" : "") + " 2>&1", &info.output);
    std::istringstream lines(info.output);
    std::string line;
    bool haveMin = false, haveMax = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Vertices:", 0) == 0)
            info.vertices = std::stol(line.substr(9));
        else if (line.rfind("Faces:", 0) == 0)
            info.faces = std::stol(line.substr(6));
        else if (readPoint(line, "Minimum point", info.minimum))
            haveMin = true;
        else if (readPoint(line, "Maximum point", info.maximum))
            haveMax = true;
    }
    // The counts start at -1: a missing line fails here, while a printed 0 passes.
    info.ok = rc == 0 && info.vertices >= 0 && info.faces >= 0 && haveMin && haveMax;
    return info;
}

} // namespace testsupport
