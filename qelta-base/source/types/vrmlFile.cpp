/*
 * Writes a mesh as VRML text built wholly in memory, then puts it on disk, followed by its texture
 * picture if there is one. The live geometry gathered at the start fixes the order of vertices and
 * faces, and the coordinate, texture coordinate and index lists all follow it, so entry f of both
 * index lists describes the same triangle.
 */
#include "types/vrmlFile.h"

#include <charconv>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/text.h"
#include "types/meshFileSupport.h"
#include "types/triMesh.h"

namespace qelta::types {

namespace {

constexpr int kWrlDigits = 6;

void appendNumber(std::string& out, double value)
{
    appendGeneral(out, value, kWrlDigits);
}

void appendVrmlIndex(std::string& out, std::uint32_t value)
{
    // The largest 32-bit value has 10 digits, so 16 characters always suffice and the conversion
    // result needs no check. No terminator is written, hence the append by pointer range.
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// Before entry i of a list, every `perLine` entries, a line break indented by `indent` blanks.
void breakEvery(std::string& out, std::size_t i, std::size_t perLine, std::size_t indent)
{
    if (i % perLine == 0) {
        out += '\n';
        out.append(indent, ' ');
    }
}

// A VRML string may not hold a bare '"' or '\'.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Writes the texture points and, per face, the indices into them. With mode none both lists stay
// empty but their brackets are still written.
void appendTexCoordBlock(std::string& out, const triMesh& mesh, const liveGeometry& live, texCoordMode mode)
{
    const triMeshKernel& k = mesh.kernel();
    out += "\n"
           "        texCoord TextureCoordinate\n"
           "        {\n"
           "          point\n"
           "          [";
    std::size_t i = 0;
    const auto appendUv = [&](const point2f& uv) {
        breakEvery(out, i++, 4, 10);
        appendNumber(out, uv[0]);
        out += ' ';
        // The vertical coordinate is flipped: 0.25 is written as 0.75.
        appendNumber(out, 1.0f - uv[1]);
        out += ' ';
    };
    if (mode == texCoordMode::perCorner) {
        for (const point2f& uv : mesh.photo().getTexCoords())
            appendUv(uv);
    } else if (mode == texCoordMode::perVertex) {
        // Points go out in the order of live.vertices, so the renumbered corners in live.faces
        // index them directly.
        for (std::uint32_t v : live.vertices)
            appendUv(k.texcoord2D(triMeshKernel::VertexHandle(static_cast<int>(v))));
    }
    out += "\n"
           "          ]\n"
           "        }\n"
           "        texCoordIndex\n"
           "        [";
    if (mode != texCoordMode::none) {
        const auto corners = mesh.photo().getTexCoordIndices();
        for (std::size_t f = 0; f < live.faces.size(); ++f) {
            breakEvery(out, f, 4, 10);
            // Per-corner indices are looked up by the mesh's own face number, which faceOrder
            // gives for the f-th written face: if faceOrder[1] is 2, the second face takes
            // corners[2]. Using f itself would pair faces with the wrong texture corners once the
            // numbering differs.
            const triangle& t = mode == texCoordMode::perCorner ? corners[live.faceOrder[f]] : live.faces[f];
            for (std::uint32_t c : t) {
                appendVrmlIndex(out, c);
                out += ' ';
            }
            // -1 closes each face, as in coordIndex, so both lists keep the same grouping.
            out += "-1 ";
        }
    }
    out += "\n"
           "        ]\n";
}

} // namespace

bool writeWrl(const std::wstring& path, const triMesh& resting)
{
    // Declared in this scope so that it lives as long as mesh, a reference that may refer to it.
    triMesh woken;
    const triMesh& mesh = awakeForWriting(resting, woken);
    const std::string wrlPath = platform::utf8FromWide(path);
    const liveGeometry live = liveGeometryOf(mesh);
    const textureState tex = textureStateOf(mesh, live);
    const triMeshKernel& k = mesh.kernel();

    std::string out;
    // A size estimate that only spares reallocations; 1000 vertices and 2000 faces reserve 85024
    // bytes, and longer text still fits by growing.
    out.reserve(1024 + live.vertices.size() * 36 + live.faces.size() * 24);
    out += "#VRML V2.0 utf8\n"
           "\n"
           "NavigationInfo {\n"
           "    type [ \"EXAMINE\", \"ANY\" ]\n"
           "}\n"
           "Transform {\n"
           "  scale 1.0 1.0 1.0\n"
           "  translation 0.0 0.0 0.0\n"
           "  children\n"
           "  [\n"
           "    Shape\n"
           "    {\n"
           "      geometry IndexedFaceSet\n"
           "      {\n"
           "        creaseAngle .5\n"
           "        solid FALSE\n"
           "        coord Coordinate\n"
           "        {\n"
           "          point\n"
           "          [";
    for (std::size_t i = 0; i < live.vertices.size(); ++i) {
        // The separator comes before the line break, so no comma follows the last point.
        if (i > 0)
            out += ", ";
        breakEvery(out, i, 4, 12);
        const auto& p = k.point(triMeshKernel::VertexHandle(static_cast<int>(live.vertices[i])));
        appendNumber(out, p[0]);
        out += ' ';
        appendNumber(out, p[1]);
        out += ' ';
        appendNumber(out, p[2]);
    }
    out += "\n"
           "          ]\n"
           "        }\n";
    if (tex.textured)
        appendTexCoordBlock(out, mesh, live, tex.mode);
    out += "        coordIndex\n"
           "        [";
    for (std::size_t f = 0; f < live.faces.size(); ++f) {
        if (f > 0)
            out += ", ";
        breakEvery(out, f, 6, 10);
        // A triangle 0 1 2 becomes "0,1,2,-1", with -1 ending the polygon.
        for (std::uint32_t c : live.faces[f]) {
            appendVrmlIndex(out, c);
            out += ',';
        }
        out += "-1";
    }
    out += "\n"
           "        ]\n"
           "      }\n"
           "      appearance Appearance\n"
           "      {\n"
           "        material Material\n"
           "        {\n"
           "           ambientIntensity 0.2\n"
           "           diffuseColor 0.9 0.9 0.9\n"
           "           specularColor .1 .1 .1\n"
           "           shininess .5\n"
           "        }\n";
    std::string png;
    const std::string pngPath = replaceExtension(wrlPath, "png");
    if (tex.textured) {
        out += "        texture ImageTexture { url ";
        // Only the file name goes into the url, so the reference is relative and the two files can
        // be moved together.
        out += quoted(platform::fileNameOf(pngPath));
        out += " }\n";
        // Encoded before either file is replaced, so an encoding failure that throws leaves the
        // existing files untouched.
        png = encodePhotoPng(mesh);
    }
    out += "      }\n"
           "    }\n"
           "  ]\n"
           "}\n";
    replaceFileContent(wrlPath, out, "cannot open file");
    if (tex.textured)
        replaceFileContent(pngPath, png, "error writing texture file");
    return true;
}

} // namespace qelta::types
