#include "scanner/clouds/TriangulatedVectorCloud.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/IO/importer/ImporterT.hh>

#include "scanner/clouds/OMTraits.h"
#include "scanner/clouds/PLYReaderMod.h"
#include "types/Filesystem.h"

namespace scanner {

TriangulatedVectorCloud::TriangulatedVectorCloud(std::vector<CloudPoint> points, std::vector<CloudPoint> normals,
                                                 std::vector<CloudTriangle> triangles)
    : points_(std::move(points)), normals_(std::move(normals)), triangles_(std::move(triangles))
{
    if (points_.size() != normals_.size())
        throw std::runtime_error("Cloud needs one normal per point: " + std::to_string(points_.size()) +
                                 " points, " + std::to_string(normals_.size()) + " normals");
}

void TriangulatedVectorCloud::save(OutputDir&, const boost::filesystem::path&) const
{
    throw std::runtime_error("Not implemented");
}

} // namespace scanner

namespace scanner {

namespace {

// Reads the mesh file into `mesh`; `options` asks for vertex normals and afterwards tells
// whether the file gave them.
bool readMeshFile(openmesh::OMMesh& mesh, std::istream& in, const boost::filesystem::path& name,
                  OpenMesh::IO::Options& options)
{
    const std::string extension = name.extension().string();
    if (extension == ".ply") {
        OpenMesh::IO::ImporterT<openmesh::OMMesh> importer(mesh);
        OpenMesh::IO::PLYReaderMod reader;
        importer.prepare();
        const bool ok = reader.read(in, importer, options);
        importer.finish();
        return ok;
    }
    // the library's registry would hand a name without extension to its first reader
    if (extension.size() < 2)
        return false;
    return OpenMesh::IO::read_mesh(mesh, in, extension, options);
}

} // namespace

std::shared_ptr<TriangulatedVectorCloud> loadTriangulatedCloud(InputDir& dir, const boost::filesystem::path& name,
                                                               bool recomputeNormals)
{
    openmesh::OMMesh mesh;
    OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal);
    const FilePath file(name);
    std::istringstream in(readFileString(dir, file), std::ios::in | std::ios::binary);
    if (!readMeshFile(mesh, in, name, options))
        throw std::runtime_error("Cannot load mesh from: " + name.string());

    mesh.triangulate();
    if (!options.check(OpenMesh::IO::Options::VertexNormal) || recomputeNormals) {
        mesh.update_face_normals();
        mesh.update_vertex_normals();
    }
    // only a mesh with status flags can hold deleted elements
    if (mesh.has_vertex_status() && mesh.has_edge_status() && mesh.has_face_status())
        mesh.garbage_collection();

    std::vector<CloudPoint> points, normals;
    points.reserve(mesh.n_vertices());
    normals.reserve(mesh.n_vertices());
    for (const auto vh : mesh.vertices()) {
        points.push_back(mesh.point(vh));
        normals.push_back(mesh.normal(vh));
    }
    std::vector<CloudTriangle> triangles;
    triangles.reserve(mesh.n_faces());
    for (const auto fh : mesh.faces()) {
        CloudTriangle t;
        auto h = mesh.halfedge_handle(fh);
        for (int c = 0; c < 3; ++c, h = mesh.next_halfedge_handle(h))
            t[c] = mesh.to_vertex_handle(h).idx();
        triangles.push_back(t);
    }
    return std::make_shared<TriangulatedVectorCloud>(std::move(points), std::move(normals), std::move(triangles));
}

} // namespace scanner
