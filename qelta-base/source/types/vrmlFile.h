// VRML 2.0 (".wrl") export of a triangle mesh from a fixed text layout, with the mesh's texture
// as a PNG file beside it. There is no reader. Failures throw std::runtime_error
// ("cannot open file", "error writing texture file", "error encoding png file").
#pragma once

#include <string>

namespace qelta::types {

class triMesh;

// Writes the VRML file (UTF-8, numbers with six significant digits) and, for a textured mesh,
// "<name>.png" beside it, both replaced only once their new content is complete. Vertices flagged
// deleted are skipped and the rest renumbered. Returns true.
bool writeWrl(const std::wstring& path, const triMesh& mesh);

} // namespace qelta::types
