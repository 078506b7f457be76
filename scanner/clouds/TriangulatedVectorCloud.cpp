/*
 * Builds a triangle cloud from a mesh file, or from arrays that are already in memory. The loader
 * reads the file into a half-edge mesh, splits and tidies it, then copies it into flat arrays that
 * the constructor takes over and checks. A triangle's corners are indices into the point array, so
 * the mesh must be compact before the copy begins.
 */
#include "scanner/clouds/TriangulatedVectorCloud.h"

#include <stdexcept>
#include <string>

#include "scanner/clouds/MeshFileReading.h"

namespace scanner {

TriangulatedVectorCloud::TriangulatedVectorCloud(std::vector<CloudPoint> points, std::vector<CloudPoint> normals,
                                                 std::vector<CloudTriangle> triangles)
    : points_(std::move(points)), normals_(std::move(normals)), triangles_(std::move(triangles))
{
    // The members are compared because the parameters have already been moved from.
    if (points_.size() != normals_.size())
        throw std::runtime_error("Cloud needs one normal per point: " + std::to_string(points_.size()) +
                                 " points, " + std::to_string(normals_.size()) + " normals");
}

void TriangulatedVectorCloud::save(OutputDir&, const boost::filesystem::path&) const
{
    throw std::runtime_error("Not implemented");
}

std::shared_ptr<TriangulatedVectorCloud> loadTriangulatedCloud(InputDir& dir, const boost::filesystem::path& name,
                                                               bool recomputeNormals)
{
    openmesh::OMMesh mesh;
    OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal);
    readMeshFile(dir, name, mesh, options);

    mesh.triangulate();
    // After the read, the options tell whether the file had vertex normals. Face normals are
    // updated first since the vertex normals are summed from them.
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
        // A face with halfedges 0->1, 1->2 and 2->0 gives the corners 1, 2, 0: the start is
        // shifted but the winding is kept.
        auto h = mesh.halfedge_handle(fh);
        for (int c = 0; c < 3; ++c, h = mesh.next_halfedge_handle(h))
            t[c] = mesh.to_vertex_handle(h).idx();
        triangles.push_back(t);
    }
    return std::make_shared<TriangulatedVectorCloud>(std::move(points), std::move(normals), std::move(triangles));
}

} // namespace scanner
