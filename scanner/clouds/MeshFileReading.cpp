#include "scanner/clouds/MeshFileReading.h"

#include <sstream>
#include <stdexcept>

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/IO/importer/ImporterT.hh>

#include "scanner/clouds/PLYReaderMod.h"
#include "types/Filesystem.h"

namespace scanner {

namespace {

bool parseMesh(std::istream& in, const std::string& extension, openmesh::OMMesh& mesh, OpenMesh::IO::Options& options)
{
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

void readMeshFile(InputDir& dir, const boost::filesystem::path& name, openmesh::OMMesh& mesh,
                  OpenMesh::IO::Options& options)
{
    const FilePath file(name);
    std::istringstream in(readFileString(dir, file), std::ios::in | std::ios::binary);
    if (!parseMesh(in, name.extension().string(), mesh, options))
        throw std::runtime_error("Cannot load mesh from: " + name.string());
}

qelta::types::cloudPoints loadCloudPoints(InputDir& dir, const boost::filesystem::path& name)
{
    openmesh::OMMesh mesh;
    OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal);
    readMeshFile(dir, name, mesh, options);
    if (!options.check(OpenMesh::IO::Options::VertexNormal))
        mesh.update_normals();

    qelta::types::cloudPoints cloud(mesh.n_vertices());
    for (const auto vh : mesh.vertices()) {
        cloud.points[std::size_t(vh.idx())] = mesh.point(vh);
        cloud.normals[std::size_t(vh.idx())] = mesh.normal(vh);
    }
    return cloud;
}

qelta::types::cloudPoints cloudPointsOf(const Cloud& cloud)
{
    qelta::types::cloudPoints out;
    const CloudPoints points = cloud.getPoints();
    const CloudPoints normals = cloud.getNormals();
    out.points.assign(points.begin(), points.end());
    out.normals.assign(normals.begin(), normals.end());
    return out;
}

} // namespace scanner
