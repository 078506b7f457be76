// Reads mesh files back through the `assimp` command-line tool, an importer written by others,
// so the writers' files are checked by an independent reader.
#pragma once

#include <array>
#include <string>

namespace testsupport {

struct AssimpInfo {
    bool ok = false;  // the tool ran and printed the counts
    long vertices = -1;
    long faces = -1;
    std::array<double, 3> minimum{};
    std::array<double, 3> maximum{};
    std::string output;  // everything the tool printed, for failure messages
};

// `assimp info <file>`: by default the tool joins identical vertices (same position, normal and
// texture coordinate); `raw` skips that post-processing.
AssimpInfo assimpInfo(const std::string& file, bool raw = false);

} // namespace testsupport
