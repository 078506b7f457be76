// The mesh file readers: the PLY document layer, the mesh library's PLY reader of the scanner
// library, OBJ and STL. The PLY and OBJ readers are given little memory free, so that a reader
// that takes far more than it reckoned for its triangles is a finding (the fuzzer's memory limit).
#include "fuzzTargets.h"

#include <sstream>
#include <stdexcept>

#include <OpenMesh/Core/IO/importer/ImporterT.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include "scanner/clouds/PLYReaderMod.h"
#include "types/objFile.h"
#include "types/plyDocument.h"
#include "types/plyMeshFile.h"
#include "types/stlFile.h"
#include "types/triMesh.h"
#include "types/verify.h"

constexpr std::size_t kMeshBudgetMiB = 64;
constexpr std::uint64_t kMeshFree = std::uint64_t(kMeshBudgetMiB) << 20;

TESSIK_FUZZ_TARGET_WITH_BUDGET(ply_document, kMeshBudgetMiB)
{
    try {
        qelta::types::plyDocument::read(reinterpret_cast<const char*>(data), size).validate();
    } catch (const std::exception&) {
    }
    // The mesh reader on top of it: a surface read or refused, never half-read.
    qelta::types::triMesh mesh;
    std::istringstream in(fuzzInputText(data, size));
    try {
        qelta::types::readPly(in, mesh, kMeshFree);
    } catch (const std::exception&) {
    }
}

TESSIK_FUZZ_TARGET(ply_reader_mod)
{
    using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
    Mesh mesh;
    mesh.request_vertex_normals();
    mesh.request_vertex_colors();
    mesh.request_vertex_texcoords2D();
    OpenMesh::IO::ImporterT<Mesh> importer(mesh);
    std::istringstream in(fuzzInputText(data, size));
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexNormal | OpenMesh::IO::Options::VertexColor |
                                    OpenMesh::IO::Options::VertexTexCoord;
    // The reader reports its refusals on the error stream; they are no finding.
    std::ostringstream quiet;
    std::streambuf* err = std::cerr.rdbuf(quiet.rdbuf());
    std::streambuf* log = std::clog.rdbuf(quiet.rdbuf());
    try {
        OpenMesh::IO::PLYReaderMod().read(in, importer, options);
    } catch (const std::exception&) {
    }
    std::cerr.rdbuf(err);
    std::clog.rdbuf(log);
}

TESSIK_FUZZ_TARGET_WITH_BUDGET(obj, kMeshBudgetMiB)
{
    qelta::types::triMesh mesh;
    std::string library;
    std::istringstream in(fuzzInputText(data, size));
    try {
        qelta::types::readObj(in, mesh, library, {}, kMeshFree);
    } catch (const std::exception&) {
    }
}

TESSIK_FUZZ_TARGET(stl)
{
    qelta::types::triMesh mesh;
    std::istringstream in(fuzzInputText(data, size));
    try {
        qelta::types::readStl(in, mesh);
    } catch (const std::exception&) {
    }
}
