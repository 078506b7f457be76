/*
 * Gives the mesh file readers and writers their common ground. A writer first wakes a resting
 * mesh, then takes its live geometry, and checks the texture indices against that geometry's face
 * order before it uses them. Number text goes through to_chars and from_chars, and files are
 * replaced whole. Readers count the triangles kept on copied vertices, and the count is refused
 * once it outgrows the free memory.
 */
#include "types/meshFileSupport.h"

#include <iostream>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "types/Filesystem.h"
#include "types/refusal.h"
#include "types/saturating.h"
#include "types/triMesh.h"

namespace qelta::types {

// The result refers either to `mesh` or to `woken`, so both must outlive its use.
const triMesh& awakeForWriting(const triMesh& mesh, triMesh& woken)
{
    if (!mesh.atRest())
        return mesh;
    woken = mesh;
    woken.kernel();
    return woken;
}

liveGeometry liveGeometryOf(const triMesh& mesh)
{
    if (mesh.atRest()) {
        // nothing is deleted in a resting mesh, and its index buffer is its faces
        liveGeometry live;
        const auto n = static_cast<std::uint32_t>(mesh.getPointCount());
        live.number.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            live.number[i] = i;
        live.vertices = live.number;
        live.faces.assign(mesh.triangleIndices().begin(), mesh.triangleIndices().end());
        live.faceOrder.resize(live.faces.size());
        for (std::size_t f = 0; f < live.faceOrder.size(); ++f)
            live.faceOrder[f] = static_cast<std::uint32_t>(f);
        return live;
    }
    const triMeshKernel& k = mesh.kernel();
    liveGeometry live;
    const bool vertexStatus = k.has_vertex_status();
    // Every entry starts as deleted and live vertices overwrite theirs: with vertex 1 of 4
    // deleted, `number` becomes 0, deletedVertex, 1, 2 and `vertices` 0, 2, 3.
    live.number.assign(k.n_vertices(), liveGeometry::deletedVertex);
    live.vertices.reserve(k.n_vertices());
    for (std::size_t i = 0; i < k.n_vertices(); ++i) {
        if (vertexStatus && k.status(triMeshKernel::VertexHandle(static_cast<int>(i))).deleted())
            continue;
        live.number[i] = static_cast<std::uint32_t>(live.vertices.size());
        live.vertices.push_back(static_cast<std::uint32_t>(i));
    }
    // Same face order as the triangle index buffer, so per-corner texture triples line up.
    const bool faceStatus = k.has_face_status();
    live.faces.reserve(k.n_faces());
    std::uint32_t position = 0;
    for (auto fh : k.all_faces()) {
        // A deleted face takes no position, since the per-corner texture triples do not count it.
        if (faceStatus && k.status(fh).deleted())
            continue;
        triangle t;
        bool complete = true;
        int c = 0;
        for (auto vh : k.fv_range(fh)) {
            if (c == 3)
                break;
            t[c] = live.number[static_cast<std::size_t>(vh.idx())];
            complete = complete && t[c] != liveGeometry::deletedVertex;
            ++c;
        }
        if (complete && c == 3) {
            live.faces.push_back(t);
            live.faceOrder.push_back(position);
        }
        // Advances even for a face left out because it touches a deleted vertex. If that is the
        // second of three, `faceOrder` is 0, 2, and the third face still finds its own texture
        // triple.
        ++position;
    }
    return live;
}

textureState textureStateOf(const triMesh& mesh, const liveGeometry& live)
{
    textureState state;
    const framePhoto& photo = mesh.photo();
    state.textured = photo.hasImage();
    if (photo.hasOwnTexCoords())
        state.mode = texCoordMode::perCorner;
    else if (mesh.hasVertexTexCoords())
        state.mode = texCoordMode::perVertex;
    // Only a textured per-corner mesh is checked; in other cases the index triples are not used.
    if (state.textured && state.mode == texCoordMode::perCorner) {
        const auto indices = photo.getTexCoordIndices();
        const auto coords = photo.getTexCoords();
        bool ok = true;
        for (std::uint32_t f : live.faceOrder) {
            // The span does not check its index, so the face position is tested before
            // `indices[f]` is read.
            if (f >= static_cast<std::uint64_t>(indices.count)) {
                ok = false;
                break;
            }
            for (std::uint32_t t : indices[f])
                ok = ok && t < static_cast<std::uint64_t>(coords.count);
        }
        if (!ok)
            throw std::runtime_error("texture coordinate indices do not match the mesh");
    }
    return state;
}

void appendGeneral(std::string& out, double value, int precision)
{
    // At the 14 digits the OBJ writer asks for, the longest text has 21 characters, such as a
    // negative number with a three-digit exponent.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    out.append(buffer, r.ptr);
}

std::string formatGeneral(double value, int precision)
{
    std::string s;
    appendGeneral(s, value, precision);
    return s;
}

bool parseFloat(const std::string& text, std::size_t& pos, float& out)
{
    std::size_t p = pos;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    // from_chars does not accept a leading plus sign, so it is skipped here.
    if (p < text.size() && text[p] == '+')
        ++p;
    const char* begin = text.data() + p;
    // Read as double so that tiny values become 0 rather than failing, then refuse what no float holds.
    double value = 0;
    const auto r = std::from_chars(begin, text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr == begin)
        return false;
    // A finite 1e39 is refused because the cast to float could not hold it, while a written
    // infinity passes. `out` and `pos` change only after this test.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()) && std::isfinite(value))
        return false;
    out = static_cast<float>(value);
    pos = static_cast<std::size_t>(r.ptr - text.data());
    return true;
}

std::string replaceExtension(const std::string& path, const char* extension)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder: "a.b/mesh" becomes "a.b/mesh.png", not
    // "a.png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

void replaceFileContent(const std::string& path, const std::string& bytes, const char* errorText)
{
    try {
        boost::filesystem::path target(path);
        // A bare file name has an empty parent path, which would fail the folder test below, so
        // the path is made absolute first.
        if (!target.is_absolute())
            target = boost::filesystem::absolute(target);
        // an export names a file in an existing folder; folders are not made on its behalf
        if (!boost::filesystem::is_directory(target.parent_path()))
            throw std::runtime_error(errorText);
        scanner::DiskDir().writeFile(scanner::FilePath(target), scanner::constByteSpan(bytes));
    } catch (const std::exception&) {
        // Whatever the cause, the caller sees only its own text, including for the throw inside
        // the try block.
        throw std::runtime_error(errorText);
    }
}

std::string encodePhotoPng(const triMesh& mesh)
{
    std::vector<std::uint8_t> png;
    bool ok = false;
    try {
        const auto image = mesh.photo().getImage();
        // The order matters: a missing image stops the test before it is dereferenced, and an
        // empty one never reaches the encoder.
        ok = image && !image->empty() && cv::imencode(".png", *image, png);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok)
        throw std::runtime_error("error encoding png file");
    return std::string(png.begin(), png.end());
}



void copiedTriangles::add()
{
    ++copies_;
    // The total is reckoned afresh from the number of copies. With 1,048,576 bytes free and
    // 1,048,000 counted, two copies reach 1,048,512 and fit; the third reaches 1,048,768 and is
    // refused. Saturating arithmetic keeps a huge total from wrapping round to a small one that
    // would pass.
    const std::uint64_t needed = saturatingAdd(counted_, saturatingMul(copies_, kBytesPerCopiedTriangle));
    if (needed > free_)
        throw refusedInput(refusal(refusalKind::meshCopiesNeedMemory,
                                   {refusalValue::count(triangles_), refusalValue::count(copies_),
                                    refusalValue::count(unitsHolding(needed, 1u << 20)),
                                    refusalValue::count(free_ >> 20)}));
}

void reportCopiedTriangles(std::size_t count)
{
    // The line is joined into one string before it is streamed, so it goes out in a single
    // insertion.
    if (count > 0)
        std::cout << ("kept " + std::to_string(count) +
                      " non-manifold triangles of the mesh file on copies of their vertices\n")
                  << std::flush;
}

} // namespace qelta::types
