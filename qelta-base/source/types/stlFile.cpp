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
#include "types/plyDocument.h"
#include "types/saturating.h"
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

// The triangle count of the header at the stream's position (0 when it cannot be read, and
// `complete` false); the position stays.
std::uint64_t declaredTriangles(std::istream& in, bool* complete = nullptr)
{
    const std::streampos start = in.tellg();
    char header[kHeaderBytes];
    in.read(header, kHeaderBytes);
    const bool whole = in.gcount() == kHeaderBytes;
    in.clear();
    in.seekg(start);
    if (complete)
        *complete = whole;
    if (!whole)
        return 0;
    const auto* c = reinterpret_cast<const unsigned char*>(header + 80);
    return std::uint64_t(c[0]) | std::uint64_t(c[1]) << 8 | std::uint64_t(c[2]) << 16 | std::uint64_t(c[3]) << 24;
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
        return refusal(refusalKind::stlCannotMeasure, {});
    const std::streamoff available = end - start;
    if (available < kHeaderBytes)
        return refusal(refusalKind::stlShorterThanHeader, {refusalValue::number(available)});
    bool complete = false;
    const std::uint64_t count = declaredTriangles(in, &complete);
    if (!complete)
        return refusal(refusalKind::stlHeaderUnreadable, {});
    const std::uint64_t body = static_cast<std::uint64_t>(available - kHeaderBytes);
    if (body < count * kTriangleBytes)
        return refusal(
            refusalKind::stlCountMisfit,
            {refusalValue::count(count), refusalValue::count(count * kTriangleBytes), refusalValue::count(body)});
    const std::uint64_t needed = count * kBytesPerTriangle, free = platform::freeMemoryBytes();
    if (needed > free)
        return refusal(refusalKind::stlTrianglesNeedMemory,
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

bool readStl(std::istream& in, triMesh& mesh, refusal* reason, std::uint64_t* bytesLeftOver)
{
    if (bytesLeftOver)
        *bytesLeftOver = 0;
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
    // The triangles the mesh cannot join are kept on copies of their corners while the memory
    // free holds them.
    const std::streampos dataStart = source->tellg();
    const std::uint64_t triangles = declaredTriangles(*source), free = platform::freeMemoryBytes();
    source->seekg(0, std::ios::end);
    // (the count fits the bytes: checked above)
    const std::uint64_t data = static_cast<std::uint64_t>(kHeaderBytes) + triangles * static_cast<std::uint64_t>(kTriangleBytes);
    const std::uint64_t rest = static_cast<std::uint64_t>(source->tellg() - dataStart) - data;
    source->clear();
    source->seekg(dataStart);
    const std::uint64_t needed = saturatingMul(triangles, kBytesPerTriangle);
    importer.mostCopies = static_cast<std::size_t>(free > needed ? (free - needed) / kBytesPerCopiedTriangle : 0);
    bool ok;
    {
        std::lock_guard<std::mutex> lock(stlReaderMutex());
        ok = OpenMesh::IO::IOManager().read(*source, "stl", importer, options);
    }
    if (importer.overMostCopies) {
        mesh.kernel().clear();
        if (reason)
            *reason = refusal(refusalKind::meshCopiesNeedMemory,
                              {refusalValue::count(triangles), refusalValue::count(importer.copiedTriangles + 1),
                               refusalValue::count(unitsHolding(
                                   saturatingAdd(needed, saturatingMul(importer.copiedTriangles + 1, kBytesPerCopiedTriangle)),
                                   1u << 20)),
                               refusalValue::count(free >> 20)});
        return false;
    }
    if (!ok) {
        if (reason)
            *reason = refusal(refusalKind::stlNotRead, {});
        return false;
    }
    reportCopiedTriangles(importer.copiedTriangles);
    mesh.updateFaceIndices();
    if (bytesLeftOver && rest > 0) {
        // what follows the triangles the header counts: a few blanks or line ends are no data, and
        // more than a few kilobytes are, whatever they end in
        std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(rest, 4096)), '\0');
        source->clear();
        source->seekg(dataStart + static_cast<std::streamoff>(data));
        source->read(&tail[0], static_cast<std::streamsize>(tail.size()));
        *bytesLeftOver = rest > tail.size() ? rest : unreadBytes(tail.data(), static_cast<std::size_t>(source->gcount()));
    }
    return true;
}

} // namespace qelta::types
