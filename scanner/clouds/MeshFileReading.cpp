#include "scanner/clouds/MeshFileReading.h"

#include <sstream>
#include <stdexcept>

#include <OpenMesh/Core/IO/MeshIO.hh>

#include "types/faceKeepingImporter.h"
#include "scanner/clouds/PLYReaderMod.h"
#include "types/Filesystem.h"

namespace scanner {

namespace {

bool parseMesh(std::istream& in, const std::string& extension, openmesh::OMMesh& mesh, OpenMesh::IO::Options& options)
{
    // a frame's triangles that the kernel refuses are kept without its complaint on the console
    qelta::types::faceKeepingImporter<openmesh::OMMesh> importer(mesh);
    if (extension == ".ply") {
        OpenMesh::IO::PLYReaderMod reader;
        importer.prepare();
        const bool ok = reader.read(in, importer, options);
        importer.finish();
        return ok;
    }
    // the library's registry would hand a name without extension to its first reader
    if (extension.size() < 2)
        return false;
    mesh.clear();
    return OpenMesh::IO::IOManager().read(in, extension, importer, options);
}

} // namespace

void readMeshFile(InputDir& dir, const boost::filesystem::path& name, openmesh::OMMesh& mesh,
                  OpenMesh::IO::Options& options)
{
    const FilePath file(name);
    // from the file itself where the directory can stream it, so a large file is not held whole
    const std::unique_ptr<std::istream> in = dir.openStream(file);
    if (!parseMesh(*in, name.extension().string(), mesh, options))
        throw std::runtime_error("Cannot load mesh from: " + name.string());
}

qelta::types::cloudPoints loadCloudPoints(InputDir& dir, const boost::filesystem::path& name)
{
    openmesh::OMMesh mesh;
    OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal);
    readMeshFile(dir, name, mesh, options);
    if (!options.check(OpenMesh::IO::Options::VertexNormal))
        mesh.update_normals();

    // The mesh's point and normal arrays are the cloud's arrays, in vertex order: they are taken
    // over rather than copied, and the mesh, now without them, goes.
    qelta::types::cloudPoints cloud;
    cloud.points.swap(mesh.property(mesh.points_pph()).data_vector());
    cloud.normals.swap(mesh.property(mesh.vertex_normals_pph()).data_vector());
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
