#include "types/stlFile.h"

#include <cstring>
#include <istream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <OpenMesh/Core/IO/MeshIO.hh>

#include "platform/freeMemory.h"
#include "types/faceKeepingImporter.h"
#include "platform/text.h"
#include "types/meshFileSupport.h"
#include "types/triMesh.h"

namespace qelta::types {

namespace {

constexpr std::streamoff kHeaderBytes = 84;    // 80 bytes of text and the triangle count
constexpr std::streamoff kTriangleBytes = 50;  // normal, three corners, attribute word

// The IO manager hands every stream to one shared reader object.
std::mutex& stlReaderMutex()
{
    static std::mutex m;
    return m;
}

// Empty when the bytes from the current position hold the header and the triangles it counts
// (trailing bytes allowed), and they fit the memory free; else why not. The stream must be able to
// tell its length.
refusal countMisfit(std::istream& in)
{
    const std::streampos start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.clear();
    in.seekg(start);
    if (start == std::streampos(-1) || end == std::streampos(-1))
        return refusal(stlRefusals::kCannotMeasure, {});
    const std::streamoff available = end - start;
    if (available < kHeaderBytes)
        return refusal(stlRefusals::kShorterThanHeader, {refusalValue::number(available)});
    char header[kHeaderBytes];
    in.read(header, kHeaderBytes);
    const bool complete = in.gcount() == kHeaderBytes;
    in.clear();
    in.seekg(start);
    if (!complete)
        return refusal(stlRefusals::kHeaderUnreadable, {});
    const auto* c = reinterpret_cast<const unsigned char*>(header + 80);
    const std::uint64_t count = std::uint64_t(c[0]) | std::uint64_t(c[1]) << 8 | std::uint64_t(c[2]) << 16 |
                                std::uint64_t(c[3]) << 24;
    const std::uint64_t body = static_cast<std::uint64_t>(available - kHeaderBytes);
    if (body < count * kTriangleBytes)
        return refusal(
            stlRefusals::kCountMisfit,
            {refusalValue::count(count), refusalValue::count(count * kTriangleBytes), refusalValue::count(body)});
    const std::uint64_t needed = count * kBytesPerTriangle, free = platform::freeMemoryBytes();
    if (needed > free)
        return refusal(stlRefusals::kTrianglesNeedMemory,
                       {refusalValue::count(count), refusalValue::count((needed + (1u << 20) - 1) >> 20),
                        refusalValue::count(free >> 20)});
    return refusal();
}

} // namespace

bool writeStl(const std::wstring& path, const triMesh& resting)
{
    triMesh woken;
    const triMesh& mesh = awakeForWriting(resting, woken);
    const triMeshKernel* kernel = &mesh.kernel();
    // Deleted elements are not part of the surface: write a collected copy instead.
    triMeshKernel collected;
    const liveGeometry live = liveGeometryOf(mesh);
    if (live.vertices.size() != kernel->n_vertices() || live.faces.size() != kernel->n_faces()) {
        collected = *kernel;
        collected.garbage_collection();
        kernel = &collected;
    }
    OpenMesh::IO::Options options = OpenMesh::IO::Options::Binary;
    if (kernel->has_face_normals())
        options += OpenMesh::IO::Options::FaceNormal;
    std::ostringstream bytes(std::ios::binary);
    OpenMesh::IO::ExporterT<triMeshKernel> exporter(*kernel);
    if (!OpenMesh::IO::IOManager().write(bytes, "stl", exporter, options, 6))
        return false;  // the file it would replace stays as it was
    replaceFileContent(platform::utf8FromWide(path), bytes.str(), "cannot open file");
    return true;
}

bool readStl(std::istream& in, triMesh& mesh, refusal* reason)
{
    if (!in.good())
        throw std::runtime_error("bad input stream");
    mesh.kernel().clear();
    // A stream that cannot seek (a pipe) is taken into memory first, so its count can be checked.
    std::istringstream buffered;
    std::istream* source = &in;
    if (in.tellg() == std::streampos(-1)) {
        in.clear();
        buffered.str(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        source = &buffered;
    }
    const refusal misfit = countMisfit(*source);
    if (!misfit.empty()) {
        if (reason)
            *reason = misfit;
        return false;
    }
    OpenMesh::IO::Options options = OpenMesh::IO::Options::Binary;
    qelta::types::faceKeepingImporter<triMeshKernel> importer(mesh.kernel());
    bool ok;
    {
        std::lock_guard<std::mutex> lock(stlReaderMutex());
        ok = OpenMesh::IO::IOManager().read(*source, "stl", importer, options);
    }
    if (!ok) {
        if (reason)
            *reason = refusal(stlRefusals::kNotRead, {});
        return false;
    }
    reportCopiedTriangles(importer.copiedTriangles);
    mesh.updateFaceIndices();
    return true;
}

} // namespace qelta::types
