#include "types/plyMeshFile.h"
#include "types/meshFileSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/freeMemory.h"
#include "platform/text.h"
#include "types/plyDocument.h"
#include "types/plyMeshBinary.h"
#include "types/saturating.h"
#include "types/triMesh.h"

namespace qelta::types {

namespace {

const char* const plyComment = "Created with Vexlar Tessik Software https://www.vexlar.com/";

[[noreturn]] void failPlyMesh(const std::string& text)
{
    throw std::runtime_error("PLY: " + text);
}

refusalValue number(std::uint64_t value)
{
    return refusalValue::number(value);
}

refusalValue count(std::uint64_t value)
{
    return refusalValue::count(value);
}

float columnFloatAt(const unsigned char* column, std::size_t i)
{
    float v;
    std::memcpy(&v, column + 4 * i, 4);
    return v;
}

// What a file holds once it has passed every check; the surface is changed only from this.
struct plyContent {
    std::size_t vertexCount = 0;
    bool hasVertexElement = false;
    // columns of the document, read in place; normals and colours are null when absent
    const unsigned char* x = nullptr;
    const unsigned char* y = nullptr;
    const unsigned char* z = nullptr;
    const unsigned char* nx = nullptr;
    const unsigned char* ny = nullptr;
    const unsigned char* nz = nullptr;
    const unsigned char* red = nullptr;
    const unsigned char* green = nullptr;
    const unsigned char* blue = nullptr;
    std::vector<bucketPair> pairs;
    std::vector<triangle> triangles;
    bool hasFaces = false;
    std::uint64_t faces = 0;
    std::uint64_t neededBytes = 0; // what the document, the triangles and the mesh are reckoned to take
    std::uint64_t freeBytes = 0;
};

// Refuses faces whose triangles a mesh cannot index, or that need more memory than is free
// besides the document's `held` bytes; gives what the triangles and the document need.
std::uint64_t checkTriangleMemory(std::uint64_t faces, std::uint64_t triangles, std::uint64_t held,
                                  std::uint64_t freeBytes)
{
    if (triangles > static_cast<std::uint64_t>(kMostMeshTriangles))
        refusePly(refusalKind::plyTooManyTriangles, {count(faces), count(triangles), count(kMostMeshTriangles)});
    // each triangle is held as its corners until the mesh is built, then in the mesh
    const std::uint64_t needed = saturatingAdd(held, saturatingMul(triangles, kBytesPerTriangle + sizeof(triangle)));
    if (needed > freeBytes)
        refusePly(refusalKind::plyTrianglesNeedMemory,
                  {count(faces), count(triangles), count(unitsHolding(needed, 1u << 20)), count(freeBytes >> 20)});
    return needed;
}

plyContent checkedContent(const plyDocument& doc, std::uint64_t freeBytes)
{
    plyContent c;
    // faces first: a face element without index lists fails before anything is read
    std::vector<std::int32_t> entries;
    std::vector<std::uint64_t> rowStart;
    c.hasFaces = doc.hasElement("face") && doc.element("face").count() > 0;
    if (c.hasFaces) {
        const plyElement& face = doc.element("face");
        const char* listName = face.hasProperty("vertex_indices") ? "vertex_indices"
                               : face.hasProperty("vertex_index") ? "vertex_index"
                                                                  : nullptr;
        if (!listName)
            refusePly(refusalKind::plyNoIndexList, {});
        face.getListAsInt32(listName, entries, rowStart);
    }

    c.hasVertexElement = doc.hasElement("vertex");
    if (c.hasVertexElement) {
        const plyElement& vertex = doc.element("vertex");
        c.vertexCount = vertex.count();
        if (vertex.hasProperty("bucket_i")) {
            const std::vector<std::int8_t> bi = vertex.getProperty<std::int8_t>("bucket_i");
            const std::vector<std::int8_t> bj = vertex.getProperty<std::int8_t>("bucket_j");
            c.pairs.resize(bi.size());
            for (std::size_t k = 0; k < bi.size(); ++k) {
                c.pairs[k] = bucketPair{bi[k], bj[k]};
                if (bi[k] < 0 || bj[k] < 0) // int8 values never exceed 127
                    refusePly(refusalKind::plyBucketOutside,
                              {refusalValue::number(bi[k]), refusalValue::number(bj[k]), number(k)});
            }
        }
        c.x = vertex.column<float>("x");
        c.y = vertex.column<float>("y");
        c.z = vertex.column<float>("z");
        if (vertex.hasProperty("nx")) {
            c.nx = vertex.column<float>("nx");
            c.ny = vertex.column<float>("ny");
            c.nz = vertex.column<float>("nz");
        }
        if (c.hasFaces && vertex.hasProperty("red")) {
            c.red = vertex.column<std::uint8_t>("red");
            c.green = vertex.column<std::uint8_t>("green");
            c.blue = vertex.column<std::uint8_t>("blue");
        }
    }

    if (c.hasFaces) {
        const std::size_t faces = rowStart.size() - 1;
        // The triangles the faces make, before any is held: a file of a few million faces of
        // hundreds of corners each makes more than the machine can hold, and the refusal says so.
        std::uint64_t triangles = 0;
        for (std::size_t f = 0; f < faces; ++f) {
            const std::uint64_t n = rowStart[f + 1] - rowStart[f];
            if (n < 3)
                refusePly(refusalKind::plyFaceTooFewCorners, {number(f), number(n)});
            triangles += n - 2;
        }
        // what is held of the file: the document's values, and the corners read out of it
        std::uint64_t held = saturatingAdd(saturatingMul(entries.size(), sizeof(std::int32_t)),
                                           saturatingMul(rowStart.size(), sizeof(std::uint64_t)));
        for (const plyElement& e : doc.elements())
            for (const plyProperty& p : e.properties())
                held = saturatingAdd(held, saturatingAdd(p.values.size(), saturatingMul(p.rowStart.size(), 8)));
        c.faces = faces;
        c.freeBytes = freeBytes;
        c.neededBytes = checkTriangleMemory(faces, triangles, held, freeBytes);
        c.triangles.reserve(static_cast<std::size_t>(triangles));
        std::uint64_t degenerate = 0, firstDegenerate = 0;
        for (std::size_t f = 0; f < faces; ++f) {
            const std::uint64_t first = rowStart[f], n = rowStart[f + 1] - rowStart[f];
            for (std::uint64_t k = first; k < first + n; ++k)
                if (entries[k] < 0 || std::uint64_t(entries[k]) >= c.vertexCount)
                    refusePly(refusalKind::plyFaceVertexOutOfRange,
                              {number(f), refusalValue::number(entries[k]), count(c.vertexCount)});
            // polygons become a fan of triangles around their first corner
            bool repeats = true;
            for (std::uint64_t k = first + 1; k + 1 < first + n; ++k) {
                const triangle t{std::uint32_t(entries[first]), std::uint32_t(entries[k]),
                                 std::uint32_t(entries[k + 1])};
                repeats = repeats && (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]);
                c.triangles.push_back(t);
            }
            if (repeats && degenerate++ == 0)
                firstDegenerate = f;
        }
        // faces that all repeat a corner would leave a mesh without any: refused, not shown empty
        if (degenerate == faces)
            refusePly(refusalKind::plyAllFacesDegenerate, {count(faces), number(firstDegenerate)});
    }
    return c;
}

void fillMesh(const plyContent& c, triMesh& mesh)
{
    triMeshKernel& kernel = mesh.kernel();
    const std::size_t n = c.vertexCount;
    kernel.reserve(n, 3 * c.triangles.size(), c.triangles.size());
    for (std::size_t i = 0; i < n; ++i)
        kernel.add_vertex(triMeshKernel::Point(columnFloatAt(c.x, i), columnFloatAt(c.y, i), columnFloatAt(c.z, i)));
    if (c.nx) {
        kernel.request_vertex_normals();
        kernel.request_face_normals();
        for (std::size_t i = 0; i < n; ++i)
            kernel.set_normal(triMeshKernel::VertexHandle(int(i)),
                              triMeshKernel::Normal(columnFloatAt(c.nx, i), columnFloatAt(c.ny, i), columnFloatAt(c.nz, i)));
    }
    if (c.red) {
        kernel.request_vertex_colors();
        for (std::size_t i = 0; i < n; ++i)
            kernel.set_color(triMeshKernel::VertexHandle(int(i)), triMeshKernel::Color(c.red[i], c.green[i], c.blue[i]));
    }
    copiedTriangles copies(c.triangles.size(), c.neededBytes, c.freeBytes);
    for (const triangle& t : c.triangles) {
        // a triangle with a repeated corner is no triangle and is skipped; a non-manifold one is
        // kept on copies of its corners, as long as the memory holds them
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue;
        if (!mesh.addFaceKeepingIt(t[0], t[1], t[2])) {
            try {
                copies.add();
            } catch (const refusedInput& e) {
                throw refusedInput(refusal(refusalKind::plyRefusal, {refusalValue::because(e.why())}));
            }
        }
    }
    reportCopiedTriangles(copies.count());
}

void fillCloud(plyContent& c, triMesh& mesh)
{
    // the constructor sizes points and normals, the normals start as zero vectors
    cloudData cloud(c.vertexCount, std::move(c.pairs));
    for (std::size_t i = 0; i < c.vertexCount; ++i) {
        cloud.points[i] = point3f(columnFloatAt(c.x, i), columnFloatAt(c.y, i), columnFloatAt(c.z, i));
        cloud.normals[i] = c.nx ? point3f(columnFloatAt(c.nx, i), columnFloatAt(c.ny, i), columnFloatAt(c.nz, i)) : point3f(0.f, 0.f, 0.f);
    }
    mesh.cloud() = std::move(cloud);
}

} // namespace

bool writePly(std::ostream& out, const triMesh& mesh)
{
    const bool isCloud = mesh.getDataType() == triMesh::pointCloud;
    const cloudData& cloud = mesh.cloud();
    const std::size_t n = mesh.getPointCount();
    const std::size_t faces = mesh.getFaceCount();

    // the columns below read n entries of each buffer; a buffer of another length is refused
    if (isCloud && mesh.hasNormals() && cloud.normals.size() != n)
        failPlyMesh("the cloud has " + std::to_string(n) + " points but " + std::to_string(cloud.normals.size()) + " normals");
    if (cloud.hasBuckets() && cloud.bucketPairs.size() != n)
        failPlyMesh("the cloud has " + std::to_string(n) + " points but " + std::to_string(cloud.bucketPairs.size()) +
             " bucket pairs");
    if (faces > 0 && mesh.triangleIndices().count != std::int64_t(faces))
        failPlyMesh("the triangle index buffer holds " + std::to_string(mesh.triangleIndices().count) + " faces, the mesh " +
             std::to_string(faces));

    if (mesh.hasNormals() && !mesh.getNormals() && n > 0)
        failPlyMesh("the mesh lists normals but holds none");
    writePlyDirect(out, mesh, plyComment);
    if (!out)
        failPlyMesh("write error");
    return true;
}

bool writePlyFile(const std::wstring& fileName, const triMesh& mesh)
{
    const std::string target = platform::utf8FromWide(fileName);
    const std::string partial = target + ".saving";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        throw std::runtime_error("cannot open file");
    try {
        writePly(out, mesh);
        out.close();
        if (!out)
            failPlyMesh("write error");
    } catch (...) {
        out.close();
        std::remove(partial.c_str());
        throw;
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        throw std::runtime_error("cannot open file");
    }
    return true;
}

namespace {

// Any file the direct path does not take, and every faulty one, goes through the document.
bool readDocument(const plyDocument& doc, triMesh& mesh, std::uint64_t freeBytes)
{
    plyContent content = checkedContent(doc, freeBytes);
    mesh.kernel().clean();
    if (content.hasFaces)
        fillMesh(content, mesh);
    else if (content.hasVertexElement)
        fillCloud(content, mesh);
    mesh.updateFaceIndices();
    return true;
}

// The header of a stream, read up to its "end_header" line (at most 1 MiB, a header is a few
// hundred bytes): false when no such line came.
bool readHeaderText(std::istream& in, std::string& text)
{
    std::streambuf* buffer = in.rdbuf();
    std::size_t lineStart = 0;
    while (text.size() < (std::size_t(1) << 20)) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return false;
        }
        text.push_back(static_cast<char>(c));
        if (c != '\n')
            continue;
        std::size_t at = text.find_first_not_of(" \t", lineStart);
        if (at != std::string::npos && text.compare(at, 10, "end_header") == 0 &&
            (at + 10 == text.size() || std::strchr(" \t\r\n\v\f", text[at + 10])))
            return true;
        lineStart = text.size();
    }
    return false;
}

// The bytes from `from` to the end of a stream that can seek; false for one that cannot.
bool bytesLeft(std::istream& in, std::streampos from, std::uint64_t& left)
{
    if (from == std::streampos(-1))
        return false;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(from);
    if (end == std::streampos(-1) || end < from || !in)
        return false;
    left = std::uint64_t(end - from);
    return true;
}

} // namespace

bool readPly(std::istream& in, triMesh& mesh)
{
    return readPly(in, mesh, platform::freeMemoryBytes());
}

bool readPly(const char* data, std::size_t size, triMesh& mesh)
{
    return readPly(data, size, mesh, platform::freeMemoryBytes());
}

bool readPly(std::istream& in, triMesh& mesh, std::uint64_t freeBytes)
{
    if (!in.good())
        throw std::runtime_error("bad input stream");
    // A file in the program's own layout is parsed in pieces straight into the surface. A
    // target that already holds something goes the long way, which keeps it when the file is
    // faulty.
    const std::streampos start = in.tellg();
    if (mesh.getDataType() != triMesh::empty || start == std::streampos(-1))
        return readDocument(plyDocument::read(in), mesh, freeBytes);
    std::string headerText;
    std::uint64_t bodyBytes = 0;
    if (readHeaderText(in, headerText) && bytesLeft(in, in.tellg(), bodyBytes)) {
        std::size_t bodyStart = 0;
        const plyDocument header = plyDocument::readHeader(headerText.data(), headerText.size(), bodyStart);
        plyDirectLayout layout;
        if (bodyStart == headerText.size() && plyDirectLayoutOf(header, bodyBytes, layout)) {
            plyBodySource body(in, bodyBytes);
            if (readPlyDirect(body, layout, mesh, freeBytes / kBytesPerTriangle))
                return true;
            mesh = triMesh(); // the document below names the fault
        }
    }
    in.clear();
    in.seekg(start);
    return readDocument(plyDocument::read(in), mesh, freeBytes);
}

bool readPly(const char* data, std::size_t size, triMesh& mesh, std::uint64_t freeBytes)
{
    return readPly(data, size, mesh, freeBytes, nullptr);
}

bool readPly(const char* data, std::size_t size, triMesh& mesh, std::uint64_t freeBytes, std::uint64_t* bytesLeftOver)
{
    if (bytesLeftOver)
        *bytesLeftOver = 0;
    if (mesh.getDataType() == triMesh::empty) {
        std::size_t bodyStart = 0;
        const plyDocument header = plyDocument::readHeader(data, size, bodyStart);
        plyDirectLayout layout;
        if (plyDirectLayoutOf(header, size - bodyStart, layout)) {
            plyBodySource body(data + bodyStart, size - bodyStart);
            if (readPlyDirect(body, layout, mesh, freeBytes / kBytesPerTriangle)) {
                if (bytesLeftOver)
                    *bytesLeftOver = unreadBytes(reinterpret_cast<const char*>(body.data()), body.available());
                return true;
            }
            mesh = triMesh();
        }
    }
    const plyDocument doc = plyDocument::read(data, size);
    readDocument(doc, mesh, freeBytes);
    if (bytesLeftOver)
        *bytesLeftOver = doc.bytesAfterBody();
    return true;
}

bool readPlyFile(const std::wstring& fileName, triMesh& mesh)
{
    std::ifstream in(platform::utf8FromWide(fileName), std::ios::binary);
    if (!in.is_open())
        throw std::runtime_error("cannot open file");
    return readPly(in, mesh);
}

} // namespace qelta::types
