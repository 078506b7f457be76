#include "types/plyMeshBinary.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "types/meshFileSupport.h"
#include "types/saturating.h"
#include "types/triMesh.h"

namespace qelta::types {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the direct PLY path reads little-endian values in place");

constexpr std::size_t kPiece = std::size_t(1) << 20;

inline float floatBytesAt(const unsigned char* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The offset of a scalar property of exactly `type` in the record, -1 when absent; false when
// it is there with another type (the document layer names that fault).
bool offsetOf(const plyElement& e, const char* name, plyType type, int& offset)
{
    offset = -1;
    std::size_t at = 0;
    for (const plyProperty& p : e.properties()) {
        if (p.name == name) {
            if (p.isList || p.type != type)
                return false;
            offset = int(at);
            return true;
        }
        at += plyTypeSize(p.type);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// plyBodySource

plyBodySource::plyBodySource(const char* data, std::size_t size)
    : cur_(reinterpret_cast<const unsigned char*>(data)), end_(cur_ + size), size_(size)
{
}

plyBodySource::plyBodySource(std::istream& in, std::uint64_t size) : in_(&in), left_(size), size_(size)
{
    buffer_.resize(std::size_t(std::min<std::uint64_t>(size, kPiece)) + 16);
    cur_ = end_ = buffer_.data();
}

bool plyBodySource::need(std::size_t n)
{
    if (available() >= n)
        return true;
    const std::size_t have = available();
    // more than the stream still holds (a list length no body can hold) is refused before the
    // buffer grows to it
    if (!in_ || n - have > left_)
        return false;
    // the unread rest moves to the front, the stream fills up the piece behind it
    std::memmove(buffer_.data(), cur_, have);
    // growing may move the buffer: only after the rest sits at its front, where it is kept
    if (n > buffer_.size())
        buffer_.resize(n);
    const std::size_t room = buffer_.size() - have;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(room, left_));
    in_->read(reinterpret_cast<char*>(buffer_.data() + have), std::streamsize(want));
    const std::size_t got = std::size_t(in_->gcount());
    left_ = got == want ? left_ - got : 0;
    cur_ = buffer_.data();
    end_ = cur_ + have + got;
    return available() >= n;
}

// ---------------------------------------------------------------------------------------------
// layout

bool plyDirectLayoutOf(const plyDocument& header, std::uint64_t bodyBytes, plyDirectLayout& layout)
{
    layout = plyDirectLayout();
    if (header.sourceFormat() != plyFormat::binaryLittleEndian)
        return false;
    const auto& elements = header.elements();
    if (elements.empty() || elements.size() > 2 || elements[0].name() != "vertex")
        return false;
    const plyElement& vertex = elements[0];
    layout.vertexCount = vertex.count();
    for (const plyProperty& p : vertex.properties()) {
        if (p.isList)
            return false;
        layout.recordSize += plyTypeSize(p.type);
    }
    if (elements.size() == 2) {
        const plyElement& face = elements[1];
        if (face.name() != "face")
            return false;
        layout.faceCount = face.count();
        if (layout.faceCount > 0) {
            if (face.properties().size() != 1)
                return false;
            const plyProperty& list = face.properties()[0];
            if (!list.isList || (list.name != "vertex_indices" && list.name != "vertex_index") ||
                !plyIsInteger(list.type) || !plyIsInteger(list.countType))
                return false;
            layout.countType = list.countType;
            layout.entryType = list.type;
        }
    }
    // counts the bytes cannot hold are refused by the document layer, with its message
    const std::uint64_t vertexBytes = std::uint64_t(layout.vertexCount) * layout.recordSize;
    if (layout.recordSize == 0 || vertexBytes / layout.recordSize != layout.vertexCount || vertexBytes > bodyBytes)
        return false;
    if (layout.faceCount > 0 && std::uint64_t(layout.faceCount) > (bodyBytes - vertexBytes) / plyTypeSize(layout.countType))
        return false;

    const bool faces = layout.faceCount > 0;
    if (!offsetOf(vertex, "x", plyType::float32, layout.x) || !offsetOf(vertex, "y", plyType::float32, layout.y) ||
        !offsetOf(vertex, "z", plyType::float32, layout.z) || layout.x < 0 || layout.y < 0 || layout.z < 0)
        return false;
    if (vertex.hasProperty("nx") &&
        (!offsetOf(vertex, "nx", plyType::float32, layout.nx) || !offsetOf(vertex, "ny", plyType::float32, layout.ny) ||
         !offsetOf(vertex, "nz", plyType::float32, layout.nz) || layout.ny < 0 || layout.nz < 0))
        return false;
    if (faces && vertex.hasProperty("red") &&
        (!offsetOf(vertex, "red", plyType::uint8, layout.red) || !offsetOf(vertex, "green", plyType::uint8, layout.green) ||
         !offsetOf(vertex, "blue", plyType::uint8, layout.blue) || layout.green < 0 || layout.blue < 0))
        return false;
    if (vertex.hasProperty("bucket_i") &&
        (!offsetOf(vertex, "bucket_i", plyType::int8, layout.bucketI) ||
         !offsetOf(vertex, "bucket_j", plyType::int8, layout.bucketJ) || layout.bucketJ < 0))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// reading

namespace {

bool readMeshBody(plyBodySource& body, const plyDirectLayout& L, triMesh& mesh, std::uint64_t mostTriangles)
{
    // checked before the kernel reserves for them
    if (L.faceCount > mostTriangles)
        return false;
    triMeshKernel& kernel = mesh.kernel();
    const std::size_t n = L.vertexCount, R = L.recordSize;
    if (L.nx >= 0) {
        kernel.request_vertex_normals();
        kernel.request_face_normals();
    }
    if (L.red >= 0)
        kernel.request_vertex_colors();
    // after the requests, so that their arrays are reserved too; a file of triangles needs one
    // face each, polygons grow the arrays as they come
    kernel.reserve(n, 3 * L.faceCount, L.faceCount);
    kernel.resize(n, 0, 0);
    // the index buffer is filled as the faces are added (the kernel is empty, so is the buffer)
    mesh.updateFaceIndices();
    mesh.reserveFaceIndices(L.faceCount);
    auto& points = kernel.property(kernel.points_pph()).data_vector();
    for (std::size_t i = 0; i < n;) {
        if (!body.need(R))
            return false;
        const std::size_t rows = std::min(n - i, body.available() / R);
        const unsigned char* p = body.data();
        for (std::size_t k = 0; k < rows; ++k, p += R)
            points[i + k] = triMeshKernel::Point(floatBytesAt(p + L.x), floatBytesAt(p + L.y), floatBytesAt(p + L.z));
        if (L.nx >= 0) {
            auto& normals = kernel.property(kernel.vertex_normals_pph()).data_vector();
            p = body.data();
            for (std::size_t k = 0; k < rows; ++k, p += R)
                normals[i + k] = triMeshKernel::Normal(floatBytesAt(p + L.nx), floatBytesAt(p + L.ny), floatBytesAt(p + L.nz));
        }
        if (L.red >= 0) {
            auto& colours = kernel.property(kernel.vertex_colors_pph()).data_vector();
            p = body.data();
            for (std::size_t k = 0; k < rows; ++k, p += R)
                colours[i + k] = triMeshKernel::Color(p[L.red], p[L.green], p[L.blue]);
        }
        body.skip(rows * R);
        i += rows;
    }

    const std::size_t countSize = plyTypeSize(L.countType), entrySize = plyTypeSize(L.entryType);
    std::size_t copied = 0;
    std::uint64_t triangles = 0;
    std::vector<std::uint32_t> corners;
    for (std::size_t f = 0; f < L.faceCount; ++f) {
        if (!body.need(countSize))
            return false;
        const long long count = plyIntegerAt(L.countType, body.data());
        if (count < 3)
            return false;
        body.skip(countSize);
        const std::size_t bytes = std::size_t(count) * entrySize;
        if (!body.need(bytes))
            return false;
        const unsigned char* p = body.data();
        corners.resize(std::size_t(count));
        for (std::size_t k = 0; k < corners.size(); ++k, p += entrySize) {
            const long long v = plyIntegerAt(L.entryType, p);
            if (v < 0 || std::uint64_t(v) >= n)
                return false;
            corners[k] = std::uint32_t(v);
        }
        body.skip(bytes);
        // The kernel was made ready for a face each: a file whose polygons make far more triangles
        // than it has faces is left to the document layer, which counts them all before it builds
        // any (and refuses them with the count when they cannot be held).
        triangles += corners.size() - 2;
        if (triangles > mostTriangles || triangles > 2 * std::uint64_t(L.faceCount) + 1024)
            return false;
        // polygons become a fan of triangles around their first corner; a triangle with a
        // repeated corner is no triangle and is skipped, a non-manifold one is kept on copies
        // of its corners
        for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
            const std::uint32_t a = corners[0], b = corners[k], c = corners[k + 1];
            if (a == b || b == c || a == c)
                continue;
            copied += mesh.appendFaceKeepingIt(a, b, c) ? 0 : 1;
        }
        // triangles kept on copies of their corners take more: past what is free, the document
        // layer reads the file again and refuses it with the count
        if (saturatingAdd(saturatingMul(triangles, kBytesPerTriangle), saturatingMul(copied, kBytesPerCopiedTriangle)) >
            saturatingMul(mostTriangles, kBytesPerTriangle))
            return false;
    }
    reportCopiedTriangles(copied);
    // faces that all repeat a corner left no triangle
    return L.faceCount == 0 || kernel.n_faces() > 0;
}

bool readCloudBody(plyBodySource& body, const plyDirectLayout& L, triMesh& mesh)
{
    const std::size_t n = L.vertexCount, R = L.recordSize;
    // the constructor sizes points and normals; normals the file lacks stay zero
    cloudData cloud(n, {});
    std::vector<bucketPair> pairs(L.bucketI >= 0 ? n : 0);
    for (std::size_t i = 0; i < n;) {
        if (!body.need(R))
            return false;
        const std::size_t rows = std::min(n - i, body.available() / R);
        const unsigned char* p = body.data();
        for (std::size_t k = 0; k < rows; ++k, p += R) {
            cloud.points[i + k] = point3f(floatBytesAt(p + L.x), floatBytesAt(p + L.y), floatBytesAt(p + L.z));
            cloud.normals[i + k] =
                L.nx >= 0 ? point3f(floatBytesAt(p + L.nx), floatBytesAt(p + L.ny), floatBytesAt(p + L.nz)) : point3f(0.f, 0.f, 0.f);
            if (L.bucketI >= 0) {
                const bucketPair b{static_cast<std::int8_t>(p[L.bucketI]), static_cast<std::int8_t>(p[L.bucketJ])};
                if (b.i < 0 || b.j < 0)
                    return false;
                pairs[i + k] = b;
            }
        }
        body.skip(rows * R);
        i += rows;
    }
    cloud.bucketPairs = std::move(pairs);
    cloud.rebuildBucketIndex();
    mesh.cloud() = std::move(cloud);
    return true;
}

} // namespace

bool readPlyDirect(plyBodySource& body, const plyDirectLayout& layout, triMesh& mesh, std::uint64_t mostTriangles)
{
    mesh.kernel().clean();
    if (layout.faceCount > 0)
        return readMeshBody(body, layout, mesh, mostTriangles); // keeps the index buffer current as it goes
    const bool ok = readCloudBody(body, layout, mesh);
    if (ok)
        mesh.updateFaceIndices();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// writing

namespace {

// Rows gathered into pieces, so the stream sees few large writes.
class pieceWriter {
public:
    explicit pieceWriter(std::ostream& out) : out_(out) { buffer_.resize(kPiece); }
    // room for `n` more bytes at the returned pointer; commit them with `wrote`
    unsigned char* reserve(std::size_t n)
    {
        if (used_ + n > buffer_.size())
            flush();
        if (n > buffer_.size())
            buffer_.resize(n);
        return buffer_.data() + used_;
    }
    void wrote(std::size_t n) { used_ += n; }
    void flush()
    {
        out_.write(reinterpret_cast<const char*>(buffer_.data()), std::streamsize(used_));
        used_ = 0;
    }

private:
    std::ostream& out_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
};

} // namespace

void writePlyDirect(std::ostream& out, const triMesh& mesh, const char* comment)
{
    const bool isCloud = mesh.getDataType() == triMesh::pointCloud;
    const cloudData& cloud = mesh.cloud();
    const std::size_t n = mesh.getPointCount();
    const std::size_t faces = mesh.getFaceCount();
    const float* points = mesh.getPoints();
    const float* normals = mesh.hasNormals() ? mesh.getNormals() : nullptr;
    const bool colours = !isCloud && mesh.hasColors();
    const bool buckets = cloud.hasBuckets();

    std::string header = "ply\nformat binary_little_endian 1.0\ncomment ";
    header += comment;
    header += "\nelement vertex " + std::to_string(n) + "\n";
    header += "property float x\nproperty float y\nproperty float z\n";
    if (mesh.hasNormals())
        header += "property float nx\nproperty float ny\nproperty float nz\n";
    if (colours)
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (buckets)
        header += "property char bucket_i\nproperty char bucket_j\n";
    if (faces > 0)
        header += "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\n";
    header += "end_header\n";
    out.write(header.data(), std::streamsize(header.size()));

    pieceWriter w(out);
    const std::size_t record = 12 + (normals ? 12 : 0) + (colours ? 3 : 0) + (buckets ? 2 : 0);
    const std::uint8_t* colourData = colours ? mesh.getColors() : nullptr;
    const std::size_t perPiece = std::max<std::size_t>(1, kPiece / record);
    for (std::size_t i = 0; i < n;) {
        const std::size_t rows = std::min(n - i, perPiece);
        unsigned char* p = w.reserve(rows * record);
        for (std::size_t k = i; k < i + rows; ++k) {
            std::memcpy(p, points + 3 * k, 12);
            p += 12;
            if (normals) {
                std::memcpy(p, normals + 3 * k, 12);
                p += 12;
            }
            if (colours) {
                std::memcpy(p, colourData + 3 * k, 3);
                p += 3;
            }
            if (buckets) {
                p[0] = static_cast<unsigned char>(cloud.bucketPairs[k].i);
                p[1] = static_cast<unsigned char>(cloud.bucketPairs[k].j);
                p += 2;
            }
        }
        w.wrote(rows * record);
        i += rows;
    }
    if (faces > 0) {
        const span<triangle> tris = mesh.triangleIndices();
        const std::size_t perPieceFaces = kPiece / 13;
        for (std::size_t f = 0; f < faces;) {
            const std::size_t rows = std::min(faces - f, perPieceFaces);
            unsigned char* p = w.reserve(rows * 13);
            for (std::size_t k = f; k < f + rows; ++k, p += 13) {
                const triangle& t = tris[std::int64_t(k)];
                p[0] = 3;
                const std::int32_t v[3] = {std::int32_t(t[0]), std::int32_t(t[1]), std::int32_t(t[2])};
                std::memcpy(p + 1, v, 12);
            }
            w.wrote(rows * 13);
            f += rows;
        }
    }
    w.flush();
}

} // namespace qelta::types
