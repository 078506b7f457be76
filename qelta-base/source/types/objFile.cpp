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
#include "types/saturating.h"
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

// A word is a number, an index triple or a name: one longer than this is no such thing, and only
// this much of it is kept to name it in a refusal.
constexpr std::size_t kLongestObjWord = 4096;

// The words of OBJ text, read as they come: a line of any length (a polygon of a million corners,
// a long comment) is never held, only the word being read.
class objWords {
public:
    explicit objWords(std::istream& in) : in_(in), buffer_(in.good() ? in.rdbuf() : nullptr) {}

    // Moves past what is left of the current line to the next one; false at the end of the text.
    bool nextLine()
    {
        finishLine();
        if (!buffer_ || traits::eq_int_type(buffer_->sgetc(), traits::eof())) {
            in_.setstate(std::ios::eofbit);
            return false;
        }
        open_ = true;
        zeroByte_ = false;
        return true;
    }
    // The next word of the current line (at most kLongestObjWord characters, `cut` when it was
    // longer); false at the line's end.
    bool nextWord(std::string& word, bool& cut)
    {
        word.clear();
        cut = false;
        if (!open_)
            return false;
        traits::int_type c = buffer_->sgetc();
        while (!isEnd(c) && isBlank(c))
            c = buffer_->snextc();
        // no text holds a zero byte: a word stops at one, which the reader takes as no text at all
        if (c == '\0')
            zeroByte_ = true;
        while (!isEnd(c) && !isBlank(c) && c != '\0') {
            if (word.size() < kLongestObjWord)
                word += traits::to_char_type(c);
            else
                cut = true;
            c = buffer_->snextc();
        }
        return !word.empty();
    }
    // What is left of the line, blanks at both ends left out (a name may hold blanks).
    std::string rest()
    {
        std::string text;
        if (!open_)
            return text;
        for (traits::int_type c = buffer_->sgetc(); !isEnd(c); c = buffer_->snextc())
            if (text.size() < kLongestObjWord)
                text += traits::to_char_type(c);
        trim(text);
        return text;
    }
    // Whether the line holds a zero byte where a word would start or go on.
    bool zeroByte() const { return zeroByte_; }
    // Takes the rest of the line, its line feed included.
    void finishLine()
    {
        if (!open_)
            return;
        open_ = false;
        for (traits::int_type c = buffer_->sbumpc(); !isEnd(c); c = buffer_->sbumpc()) {
        }
    }

private:
    using traits = std::char_traits<char>;
    static bool isBlank(traits::int_type c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
    // the line's end: its line feed or the end of the text
    static bool isEnd(traits::int_type c) { return traits::eq_int_type(c, traits::eof()) || c == '\n'; }

    std::istream& in_;
    std::streambuf* buffer_;
    bool open_ = false; // inside a line whose line feed is not taken yet
    bool zeroByte_ = false;
};

struct objCorner {
    std::int64_t vertex = -1;
    std::int64_t texCoord = -1;  // -1: none given
};

[[noreturn]] void refuseObj(refusalKind kind, std::initializer_list<refusalValue> values)
{
    throw refusedInput(refusal(kind, values));
}

refusalValue lineNumber(std::uint64_t line)
{
    return refusalValue::number(line);
}

// A corner as the refusal names it: a cut word ends in an ellipsis.
refusalValue cornerWord(const std::string& word, bool cut)
{
    return refusalValue::words(cut ? word.substr(0, 64) + "\u2026" : word);
}

// A 1-based index, or a negative one counting back from the end of the list read so far;
// gives the 0-based index. An index beyond the list read so far is refused on its own line, so a
// file of many bad faces fails at the first instead of after all are held.
std::int64_t resolveIndex(const std::string& field, const refusalValue& corner, std::size_t listSize,
                          refusalKind outOfRange, std::uint64_t line)
{
    std::int64_t value = 0;
    const char* begin = field.data();
    const char* end = begin + field.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end || value == 0)
        refuseObj(refusalKind::objBadCorner, {lineNumber(line), corner});
    const std::int64_t resolved = value > 0 ? value - 1 : static_cast<std::int64_t>(listSize) + value;
    if (resolved < 0 || resolved >= static_cast<std::int64_t>(listSize))
        refuseObj(outOfRange, {lineNumber(line), refusalValue::number(value), refusalValue::count(listSize)});
    return resolved;
}

objCorner parseCorner(const std::string& token, bool cut, std::size_t vertexCount, std::size_t texCoordCount,
                      std::uint64_t line)
{
    const refusalValue named = cornerWord(token, cut);
    if (cut)
        refuseObj(refusalKind::objBadCorner, {lineNumber(line), named});
    std::string fields[3];
    std::size_t n = 0, start = 0;
    while (true) {
        const std::size_t slash = token.find('/', start);
        if (n == 3)
            refuseObj(refusalKind::objBadCorner, {lineNumber(line), named});
        fields[n++] = token.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    objCorner corner;
    if (fields[0].empty())
        refuseObj(refusalKind::objBadCorner, {lineNumber(line), named});
    corner.vertex = resolveIndex(fields[0], named, vertexCount, refusalKind::objVertexOutOfRange, line);
    if (n > 1 && !fields[1].empty())
        corner.texCoord = resolveIndex(fields[1], named, texCoordCount, refusalKind::objTexCoordOutOfRange, line);
    // the normal index of a/b/c is not used
    return corner;
}

using indexTriple = std::array<std::int64_t, 3>;

// A triangle read is held as its corners and texture corners until the text ends, then built.
constexpr std::uint64_t kObjBytesPerTriangle = kBytesPerTriangle + 2 * sizeof(indexTriple);

struct objContent {
    std::size_t vertexCount = 0;  // "v" lines read
    std::vector<point2f> texCoords;
    // the triangles of the faces, those that repeat a corner left out
    std::vector<indexTriple> faces;
    // parallel to `faces` while every face names a texture coordinate at each corner, else empty
    std::vector<indexTriple> faceTexCoords;
    bool everyFaceTextured = true;
    std::uint64_t freeBytes = 0;
    std::uint64_t mostTriangles = 0; // what the memory free holds
    std::uint64_t faceLines = 0; // "f" lines read
    std::uint64_t degenerateLines = 0; // of them, those whose every triangle repeats a corner
    std::uint64_t firstDegenerateLine = 0;
};

// A face's corners as they come: a polygon becomes a fan around its first corner, and only its
// triangles are held, never the line.
void readFaceLine(objWords& words, objContent& obj, std::uint64_t line)
{
    std::string word;
    bool cut = false;
    std::uint64_t corners = 0;
    objCorner first, previous;
    bool degenerate = true;
    while (words.nextWord(word, cut)) {
        if (corners == kMostObjFaceCorners) {
            // the rest of the line is only counted, to name the face's size
            std::uint64_t all = corners + 1;
            while (words.nextWord(word, cut))
                ++all;
            refuseObj(refusalKind::objTooManyCorners, {lineNumber(line), refusalValue::count(all),
                                                       refusalValue::count(kMostObjFaceCorners)});
        }
        const objCorner c = parseCorner(word, cut, obj.vertexCount, obj.texCoords.size(), line);
        ++corners;
        if (c.texCoord < 0 && obj.everyFaceTextured) {
            obj.everyFaceTextured = false;
            std::vector<indexTriple>().swap(obj.faceTexCoords);
        }
        if (corners >= 3) {
            const bool repeats =
                first.vertex == previous.vertex || previous.vertex == c.vertex || first.vertex == c.vertex;
            degenerate = degenerate && repeats;
            // a triangle that repeats a vertex is no triangle: counted with its face, not kept
            if (!repeats) {
                if (obj.faces.size() >= obj.mostTriangles) {
                    const std::uint64_t needed = saturatingMul(obj.faces.size() + 1, kObjBytesPerTriangle);
                    refuseObj(refusalKind::objTrianglesNeedMemory,
                              {lineNumber(line), refusalValue::count(obj.faces.size() + 1),
                               refusalValue::count(unitsHolding(needed, 1u << 20)),
                               refusalValue::count(obj.freeBytes >> 20)});
                }
                obj.faces.push_back({first.vertex, previous.vertex, c.vertex});
                if (obj.everyFaceTextured)
                    obj.faceTexCoords.push_back({first.texCoord, previous.texCoord, c.texCoord});
            }
        }
        if (corners == 1)
            first = c;
        previous = c;
    }
    if (corners < 3)
        refuseObj(refusalKind::objTooFewCorners, {lineNumber(line), refusalValue::number(corners)});
    ++obj.faceLines;
    if (degenerate && obj.degenerateLines++ == 0)
        obj.firstDegenerateLine = line;
}

// The first `count` numbers of the line (the rest of it is not read); false when there are fewer.
bool readNumbers(objWords& words, float* out, int count, int needed)
{
    std::string word;
    bool cut = false;
    for (int i = 0; i < count; ++i) {
        std::size_t pos = 0;
        if (!words.nextWord(word, cut) || cut || !parseFloat(word, pos, out[i]))
            return i >= needed;
    }
    return true;
}

void readVertexLine(objWords& words, triMesh& mesh, objContent& obj, std::uint64_t line)
{
    float p[3];
    if (!readNumbers(words, p, 3, 3))
        refuseObj(refusalKind::objBadVertex, {lineNumber(line)});
    mesh.kernel().add_vertex(point3f(p[0], p[1], p[2]));
    ++obj.vertexCount;
}

void readTexCoordLine(objWords& words, objContent& obj, std::uint64_t line)
{
    float uv[2] = {0.f, 0.f}; // the second number may be left out
    if (!readNumbers(words, uv, 2, 1))
        refuseObj(refusalKind::objBadTexCoord, {lineNumber(line)});
    obj.texCoords.emplace_back(uv[0], 1.0f - uv[1]);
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
        refuseObj(refusalKind::objAllFacesDegenerate,
                  {refusalValue::count(obj.faceLines), refusalValue::number(obj.firstDegenerateLine)});
    // every index was checked on its line against the lists read before it
    const bool faceTexCoordsComplete = !obj.faces.empty() && obj.everyFaceTextured;

    // Per-vertex texture coordinates go on the vertices before the faces, so that a triangle kept
    // on copies of its corners takes its coordinates along.
    bool perVertex = !obj.texCoords.empty() && (obj.faceLines == 0 || faceTexCoordsComplete);
    for (std::size_t i = 0; i < obj.faceTexCoords.size() && perVertex; ++i)
        perVertex = obj.faceTexCoords[i] == obj.faces[i];
    if (perVertex) {
        if (obj.texCoords.size() != k.n_vertices())
            refuseObj(refusalKind::objTexCoordsForVertices,
                      {refusalValue::count(obj.texCoords.size()), refusalValue::count(k.n_vertices())});
        k.request_vertex_texcoords2D();
        for (std::size_t i = 0; i < obj.texCoords.size(); ++i)
            k.set_texcoord2D(triMeshKernel::VertexHandle(static_cast<int>(i)), obj.texCoords[i]);
    }

    copiedTriangles copies(obj.faces.size(), saturatingMul(obj.faces.size(), kObjBytesPerTriangle), obj.freeBytes);
    for (std::size_t i = 0; i < obj.faces.size(); ++i) {
        if (facesStored && (i & 0xFFFF) == 0xFFFF)
            facesStored(static_cast<double>(i) / static_cast<double>(obj.faces.size()));
        const indexTriple& f = obj.faces[i];
        const auto at = [&](std::int64_t v) { return static_cast<std::uint32_t>(firstVertex + v); };
        if (!mesh.addFaceKeepingIt(at(f[0]), at(f[1]), at(f[2])))
            copies.add();
    }
    reportCopiedTriangles(copies.count());
    mesh.updateFaceIndices();

    if (obj.texCoords.empty())
        return;  // nothing to map with: the mesh stays without texture coordinates
    if (obj.faceLines > 0 && !faceTexCoordsComplete)
        return;
    framePhoto& photo = mesh.photo();
    if (!perVertex) {
        std::vector<triangle>& indices = photo.texCoordIndices();
        indices.clear();
        indices.reserve(obj.faceTexCoords.size());
        for (const indexTriple& t : obj.faceTexCoords)
            indices.push_back({static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                               static_cast<std::uint32_t>(t[2])});
        photo.texCoords() = obj.texCoords;
        photo.setOwnTexCoords(true);
        return;
    }
    photo.setOwnTexCoords(false);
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
    return readObj(in, mesh, materialLibrary, facesStored, platform::freeMemoryBytes());
}

bool readObj(std::istream& in, triMesh& mesh, std::string& materialLibrary,
             const std::function<void(double)>& facesStored, std::uint64_t freeBytes)
{
    objContent obj;
    obj.freeBytes = freeBytes;
    obj.mostTriangles = std::min<std::uint64_t>(freeBytes / kObjBytesPerTriangle, kMostMeshTriangles);
    const std::size_t firstVertex = mesh.kernel().n_vertices();
    objWords words(in);
    std::string word;
    bool cut = false;
    std::uint64_t number = 0;
    try {
        while (words.nextLine()) {
            ++number;
            const bool wordFound = words.nextWord(word, cut);
            // a file emptied or cut short and filled with zeros, told before its zeros are read
            if (words.zeroByte())
                refuseObj(refusalKind::objZeroBytes, {lineNumber(number)});
            if (!wordFound || word[0] == '#')
                continue;
            try {
                if (word == "v")
                    readVertexLine(words, mesh, obj, number);
                else if (word == "vt")
                    readTexCoordLine(words, obj, number);
                else if (word == "f")
                    readFaceLine(words, obj, number);
                else if (word == "mtllib")
                    materialLibrary = words.rest();
            } catch (const refusedInput&) {
                // the stream is left right behind the refused line
                words.finishLine();
                throw;
            }
        }
    } catch (const std::ios_base::failure&) {
        in.setstate(std::ios::badbit);
    }
    if (in.bad())
        refuseObj(refusalKind::objUnreadable, {lineNumber(number)});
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
        throw refusedInput(refusal(refusalKind::objTextureFile, {refusalValue::because(decoded.why)}));
    cv::Mat image = std::move(decoded.image);
    if (image.empty())
        throw std::runtime_error("error loading texture file");
    mesh.photo().setImage(std::make_shared<cv::Mat>(image));
    return result;
}

} // namespace qelta::types
