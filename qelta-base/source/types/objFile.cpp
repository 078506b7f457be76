#include "types/objFile.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/freeMemory.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "types/meshFileSupport.h"
#include "types/photoDecoding.h"
#include "types/refusal.h"
#include "types/textCodecs.h"
#include "types/triMesh.h"

namespace qelta::types {

namespace {

constexpr int kObjDigits = 14;
const char* const kMaterialName = "mat_0";

void appendObjIndex(std::string& out, std::uint64_t value)
{
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// The photo's v runs upwards from the image's top row; OBJ's runs from the bottom.
void appendTexCoord(std::string& out, const point2f& uv)
{
    out += "vt ";
    appendGeneral(out, uv[0], kObjDigits);
    out += ' ';
    appendGeneral(out, 1.0f - uv[1], kObjDigits);
    out += '\n';
}

std::string objText(const triMesh& mesh, const std::wstring& path, const liveGeometry& live, const textureState& tex)
{
    const triMeshKernel& k = mesh.kernel();
    std::string out;
    out.reserve(64 + live.vertices.size() * 40 + live.faces.size() * 30);
    out += "# ";
    appendObjIndex(out, live.vertices.size());
    out += " vertices\n# ";
    appendObjIndex(out, live.faces.size());
    out += " faces\n";
    if (tex.textured && !path.empty()) {
        out += "\nmtllib ";
        out += platform::fileNameOf(replaceExtension(platform::utf8FromWide(path), "mtl"));
        out += '\n';
    }
    out += '\n';
    for (std::uint32_t v : live.vertices) {
        const auto& p = k.point(triMeshKernel::VertexHandle(static_cast<int>(v)));
        out += "v ";
        appendGeneral(out, p[0], kObjDigits);
        out += ' ';
        appendGeneral(out, p[1], kObjDigits);
        out += ' ';
        appendGeneral(out, p[2], kObjDigits);
        out += '\n';
    }
    out += '\n';
    const texCoordMode mode = tex.textured ? tex.mode : texCoordMode::none;
    if (tex.textured) {
        out += "usemtl ";
        out += kMaterialName;
        out += '\n';
    }
    if (mode == texCoordMode::perCorner) {
        for (const point2f& uv : mesh.photo().getTexCoords())
            appendTexCoord(out, uv);
    } else if (mode == texCoordMode::perVertex) {
        for (std::uint32_t v : live.vertices)
            appendTexCoord(out, k.texcoord2D(triMeshKernel::VertexHandle(static_cast<int>(v))));
    }
    out += '\n';
    const auto cornerTexCoords = mesh.photo().getTexCoordIndices();
    for (std::size_t f = 0; f < live.faces.size(); ++f) {
        out += 'f';
        for (int c = 0; c < 3; ++c) {
            out += ' ';
            appendObjIndex(out, std::uint64_t(live.faces[f][c]) + 1);
            if (mode == texCoordMode::perVertex) {
                out += '/';
                appendObjIndex(out, std::uint64_t(live.faces[f][c]) + 1);
            } else if (mode == texCoordMode::perCorner) {
                out += '/';
                appendObjIndex(out, std::uint64_t(cornerTexCoords[live.faceOrder[f]][c]) + 1);
            }
        }
        out += '\n';
    }
    return out;
}

// ----- reading ----------------------------------------------------------------------------------

struct objCorner {
    std::int64_t vertex = -1;
    std::int64_t texCoord = -1;  // -1: none given
};

[[noreturn]] void refuseObj(const char* pattern, std::initializer_list<refusalValue> values)
{
    throw refusedInput(refusal(pattern, values));
}

// A 1-based index, or a negative one counting back from the end of the list read so far;
// gives the 0-based index. An index beyond the list read so far is refused on its own line, so a
// file of many bad faces fails at the first instead of after all are held.
std::int64_t resolveIndex(const std::string& field, const std::string& corner, std::size_t listSize,
                          const char* outOfRange, std::uint64_t line)
{
    std::int64_t value = 0;
    const char* begin = field.data();
    const char* end = begin + field.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end || value == 0)
        refuseObj(objRefusals::kBadCorner,
                  {refusalValue::number(static_cast<std::int64_t>(line)), refusalValue::words(corner)});
    const std::int64_t resolved = value > 0 ? value - 1 : static_cast<std::int64_t>(listSize) + value;
    if (resolved < 0 || resolved >= static_cast<std::int64_t>(listSize))
        refuseObj(outOfRange, {refusalValue::number(static_cast<std::int64_t>(line)), refusalValue::number(value),
                               refusalValue::count(static_cast<std::int64_t>(listSize))});
    return resolved;
}

objCorner parseCorner(const std::string& token, std::size_t vertexCount, std::size_t texCoordCount, std::uint64_t line)
{
    std::string fields[3];
    std::size_t n = 0, start = 0;
    const auto bad = [&] {
        refuseObj(objRefusals::kBadCorner,
                  {refusalValue::number(static_cast<std::int64_t>(line)), refusalValue::words(token)});
    };
    while (true) {
        const std::size_t slash = token.find('/', start);
        if (n == 3)
            bad();
        fields[n++] = token.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    objCorner corner;
    if (fields[0].empty())
        bad();
    corner.vertex = resolveIndex(fields[0], token, vertexCount, objRefusals::kVertexOutOfRange, line);
    if (n > 1 && !fields[1].empty())
        corner.texCoord = resolveIndex(fields[1], token, texCoordCount, objRefusals::kTexCoordOutOfRange, line);
    // the normal index of a/b/c is not used
    return corner;
}

std::vector<std::string> splitObjWords(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        if (j > i)
            words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

using indexTriple = std::array<std::int64_t, 3>;

// A triangle read is held as its corners and texture corners until the text ends, then built.
constexpr std::uint64_t kObjBytesPerTriangle = kBytesPerTriangle + 2 * sizeof(indexTriple);

struct objContent {
    std::size_t vertexCount = 0;  // "v" lines read
    std::vector<point2f> texCoords;
    std::vector<indexTriple> faces;
    std::vector<indexTriple> faceTexCoords;  // only for faces whose every corner names one
    std::uint64_t mostTriangles = 0; // what the memory free holds
    std::uint64_t faceLines = 0; // "f" lines read
    std::uint64_t degenerateLines = 0; // of them, those whose every triangle repeats a corner
    std::uint64_t firstDegenerateLine = 0;
};

void readFaceLine(const std::string& rest, objContent& obj, std::uint64_t line)
{
    const std::vector<std::string> tokens = splitObjWords(rest);
    if (tokens.size() < 3)
        refuseObj(objRefusals::kTooFewCorners, {refusalValue::number(static_cast<std::int64_t>(line)),
                                                refusalValue::number(static_cast<std::int64_t>(tokens.size()))});
    std::vector<objCorner> corners;
    corners.reserve(tokens.size());
    bool allTextured = true;
    for (const std::string& t : tokens) {
        corners.push_back(parseCorner(t, obj.vertexCount, obj.texCoords.size(), line));
        allTextured = allTextured && corners.back().texCoord >= 0;
    }
    // a polygon becomes a fan around its first corner
    bool degenerate = true;
    for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
        const objCorner* c[3] = {&corners[0], &corners[i], &corners[i + 1]};
        obj.faces.push_back({c[0]->vertex, c[1]->vertex, c[2]->vertex});
        if (allTextured)
            obj.faceTexCoords.push_back({c[0]->texCoord, c[1]->texCoord, c[2]->texCoord});
        degenerate = degenerate &&
                     (c[0]->vertex == c[1]->vertex || c[1]->vertex == c[2]->vertex || c[0]->vertex == c[2]->vertex);
    }
    ++obj.faceLines;
    if (degenerate && obj.degenerateLines++ == 0)
        obj.firstDegenerateLine = line;
    if (obj.faces.size() > obj.mostTriangles) {
        const std::uint64_t needed = obj.faces.size() * kObjBytesPerTriangle;
        refuseObj(objRefusals::kTrianglesNeedMemory,
                  {refusalValue::number(static_cast<std::int64_t>(line)),
                   refusalValue::count(static_cast<std::int64_t>(obj.faces.size())),
                   refusalValue::count(static_cast<std::int64_t>((needed + (1u << 20) - 1) >> 20)),
                   refusalValue::count(static_cast<std::int64_t>(obj.mostTriangles * kObjBytesPerTriangle >> 20))});
    }
}

void readVertexLine(const std::string& rest, triMesh& mesh, objContent& obj, std::uint64_t line)
{
    std::size_t pos = 0;
    float x, y, z;
    if (!parseFloat(rest, pos, x) || !parseFloat(rest, pos, y) || !parseFloat(rest, pos, z))
        refuseObj(objRefusals::kBadVertex, {refusalValue::number(static_cast<std::int64_t>(line))});
    mesh.kernel().add_vertex(point3f(x, y, z));
    ++obj.vertexCount;
}

void readTexCoordLine(const std::string& rest, objContent& obj, std::uint64_t line)
{
    std::size_t pos = 0;
    float u, v = 0.f;  // the second number may be left out
    if (!parseFloat(rest, pos, u))
        refuseObj(objRefusals::kBadTexCoord, {refusalValue::number(static_cast<std::int64_t>(line))});
    parseFloat(rest, pos, v);
    obj.texCoords.emplace_back(u, 1.0f - v);
}

// Adds the faces (after the last line, so an error in the text adds none) and hands the texture
// coordinates to the photo or the kernel.
void storeFaces(triMesh& mesh, std::size_t firstVertex, const objContent& obj,
                const std::function<void(double)>& facesStored)
{
    triMeshKernel& k = mesh.kernel();
    // A file whose faces all repeat a corner would give a mesh without any: it is refused, not
    // shown empty.
    if (obj.faceLines > 0 && obj.degenerateLines == obj.faceLines)
        refuseObj(objRefusals::kAllFacesDegenerate,
                  {refusalValue::count(static_cast<std::int64_t>(obj.faceLines)),
                   refusalValue::number(static_cast<std::int64_t>(obj.firstDegenerateLine))});
    // every index was checked on its line against the lists read before it
    const bool faceTexCoordsComplete = !obj.faces.empty() && obj.faceTexCoords.size() == obj.faces.size();

    // Per-vertex texture coordinates go on the vertices before the faces, so that a triangle kept
    // on copies of its corners takes its coordinates along.
    bool perVertex = !obj.texCoords.empty() && (obj.faces.empty() || faceTexCoordsComplete);
    for (std::size_t i = 0; i < obj.faceTexCoords.size() && perVertex; ++i)
        perVertex = obj.faceTexCoords[i] == obj.faces[i];
    if (perVertex) {
        if (obj.texCoords.size() != k.n_vertices())
            refuseObj(objRefusals::kTexCoordsForVertices,
                      {refusalValue::count(static_cast<std::int64_t>(obj.texCoords.size())),
                       refusalValue::count(static_cast<std::int64_t>(k.n_vertices()))});
        k.request_vertex_texcoords2D();
        for (std::size_t i = 0; i < obj.texCoords.size(); ++i)
            k.set_texcoord2D(triMeshKernel::VertexHandle(static_cast<int>(i)), obj.texCoords[i]);
    }

    std::vector<bool> skipped(obj.faces.size(), false);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < obj.faces.size(); ++i) {
        if (facesStored && (i & 0xFFFF) == 0xFFFF)
            facesStored(static_cast<double>(i) / static_cast<double>(obj.faces.size()));
        const indexTriple& f = obj.faces[i];
        // a face that repeats a vertex is no triangle; the kernel is not asked to take it
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) {
            skipped[i] = true;
            continue;
        }
        const auto at = [&](std::int64_t v) { return static_cast<std::uint32_t>(firstVertex + v); };
        copied += mesh.addFaceKeepingIt(at(f[0]), at(f[1]), at(f[2])) ? 0 : 1;
    }
    reportCopiedTriangles(copied);
    mesh.updateFaceIndices();

    if (obj.texCoords.empty())
        return;  // nothing to map with: the mesh stays without texture coordinates
    if (!obj.faces.empty() && !faceTexCoordsComplete)
        return;
    framePhoto& photo = mesh.photo();
    if (!perVertex) {
        std::vector<triangle>& indices = photo.texCoordIndices();
        indices.clear();
        for (std::size_t i = 0; i < obj.faceTexCoords.size(); ++i) {
            if (skipped[i])
                continue;
            const indexTriple& t = obj.faceTexCoords[i];
            indices.push_back({static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                               static_cast<std::uint32_t>(t[2])});
        }
        photo.texCoords() = obj.texCoords;
        photo.setOwnTexCoords(true);
        return;
    }
    photo.setOwnTexCoords(false);
}

// The next line of the stream without its end, read as it comes: false at the end of the stream.
// A line longer than kLongestObjLine is refused (`line` is its number), so that a file of no line
// ends is never held whole.
bool nextObjLine(std::istream& in, std::string& text, std::uint64_t line)
{
    text.clear();
    std::streambuf* buffer = in.rdbuf();
    if (!in.good() || !buffer)
        return false;
    using traits = std::char_traits<char>;
    for (;;) {
        const traits::int_type c = buffer->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) {
            in.setstate(std::ios::eofbit);
            return !text.empty();
        }
        if (traits::to_char_type(c) == '\n')
            return true;
        if (text.size() >= kLongestObjLine)
            refuseObj(objRefusals::kLineTooLong, {refusalValue::number(static_cast<std::int64_t>(line)),
                                                  refusalValue::count(static_cast<std::int64_t>(kLongestObjLine))});
        text += traits::to_char_type(c);
    }
}

// A name read from a file, resolved inside `folder`; empty when it is absolute or climbs out.
boost::filesystem::path nameInside(const boost::filesystem::path& folder, const std::string& name)
{
    std::string relative;
    if (!platform::normaliseRelativeName(name, relative) || relative.empty())
        return boost::filesystem::path();
    return folder.empty() ? boost::filesystem::path(relative) : folder / relative;
}

bool isFile(const boost::filesystem::path& p)
{
    boost::system::error_code ec;
    return !p.empty() && boost::filesystem::is_regular_file(p, ec);
}

std::string textureNameOf(const boost::filesystem::path& materialPath)
{
    std::ifstream in(materialPath.native());
    if (!in)
        throw std::runtime_error("could not read mat file properly");
    std::string line;
    while (std::getline(in, line)) {
        trim(line);
        const std::size_t end = line.find_first_of(" \t");
        if (line.compare(0, end, "map_Kd") != 0 || line.empty())
            continue;
        std::string name = end == std::string::npos ? std::string() : line.substr(end);
        trim(name);
        return name;
    }
    if (in.bad())
        throw std::runtime_error("could not read mat file properly");
    return std::string();
}

} // namespace

bool writeObj(std::ostream& out, const triMesh& resting, const std::wstring& path)
{
    triMesh woken;
    const triMesh& mesh = awakeForWriting(resting, woken);
    const liveGeometry live = liveGeometryOf(mesh);
    const std::string text = objText(mesh, path, live, textureStateOf(mesh, live));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}

bool writeObjFile(const std::wstring& path, const triMesh& resting)
{
    triMesh woken;
    const triMesh& mesh = awakeForWriting(resting, woken);
    const std::string objPath = platform::utf8FromWide(path);
    const liveGeometry live = liveGeometryOf(mesh);
    const textureState tex = textureStateOf(mesh, live);
    replaceFileContent(objPath, objText(mesh, path, live, tex), "cannot open file");
    boost::system::error_code ec;
    if (!boost::filesystem::exists(objPath, ec))
        return false;
    if (!tex.textured || live.faces.empty())
        return true;

    const std::string pngPath = replaceExtension(objPath, "png");
    std::string material = "newmtl ";
    material += kMaterialName;
    material += "\nKa 1 1 1\nKd 1 1 1\nKs 1 1 1\nNs 1000\nillum 0\nmap_Kd ";
    material += platform::fileNameOf(pngPath);
    material += '\n';
    replaceFileContent(replaceExtension(objPath, "mtl"), material, "error writing material file");
    // encoded before the old texture is touched, so a failed encoding leaves it in place
    const std::string png = encodePhotoPng(mesh);
    replaceFileContent(pngPath, png, "error writing .png file");
    return true;
}

bool readObj(std::istream& in, triMesh& mesh, std::string& materialLibrary,
             const std::function<void(double)>& facesStored)
{
    objContent obj;
    obj.mostTriangles = std::min<std::uint64_t>(platform::freeMemoryBytes() / kObjBytesPerTriangle, kMostMeshTriangles);
    const std::size_t firstVertex = mesh.kernel().n_vertices();
    std::string line;
    std::uint64_t number = 0;
    try {
        while (nextObjLine(in, line, ++number)) {
            trim(line);
            if (line.empty() || line[0] == '#')
                continue;
            const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
            const std::string word = line.substr(0, end);
            std::string rest = line.substr(end);
            if (word == "v") {
                readVertexLine(rest, mesh, obj, number);
            } else if (word == "vt") {
                readTexCoordLine(rest, obj, number);
            } else if (word == "f") {
                readFaceLine(rest, obj, number);
            } else if (word == "mtllib") {
                trim(rest);
                materialLibrary = rest;
            }
        }
    } catch (const std::ios_base::failure&) {
        in.setstate(std::ios::badbit);
    }
    if (in.bad())
        refuseObj(objRefusals::kUnreadable, {refusalValue::number(static_cast<std::int64_t>(number))});
    storeFaces(mesh, firstVertex, obj, facesStored);
    return true;
}

bool readObjFile(const std::wstring& path, triMesh& mesh)
{
    const boost::filesystem::path objPath(platform::utf8FromWide(path));
    std::ifstream in(objPath.native());
    if (!in)
        throw std::runtime_error("cannot open file");
    std::string library;
    const bool result = readObj(in, mesh, library);
    if (!result || library.empty())
        return result;

    const boost::filesystem::path folder = objPath.parent_path();
    const boost::filesystem::path materialPath = nameInside(folder, library);
    if (!isFile(materialPath))
        throw std::runtime_error("can't find material file");
    const std::string textureName = textureNameOf(materialPath);
    if (textureName.empty())
        return result;
    const boost::filesystem::path texturePath = nameInside(folder, textureName);
    if (!isFile(texturePath))
        throw std::runtime_error("can't find texture file");
    // through the guarded decoder: a texture declaring more pixels than the program holds is
    // refused with the reason before any is decoded
    std::ifstream textureFile(texturePath.native(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(textureFile)), std::istreambuf_iterator<char>());
    photoDecoding decoded =
        decodePhoto(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), cv::IMREAD_COLOR);
    if (!decoded.why.empty())
        throw refusedInput(refusal(objRefusals::kTextureFile, {refusalValue::because(decoded.why)}));
    cv::Mat image = std::move(decoded.image);
    if (image.empty())
        throw std::runtime_error("error loading texture file");
    mesh.photo().setImage(std::make_shared<cv::Mat>(image));
    return result;
}

} // namespace qelta::types
