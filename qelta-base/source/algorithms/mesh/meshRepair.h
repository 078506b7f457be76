// Connectivity repair of triangle meshes:
// - fixNonManifoldVertices gives every fan of faces around a vertex beyond the first its own copy
//   of the vertex;
// - generalFixing rebuilds the whole mesh through meshRepair: corners within a distance are welded
//   (a hash grid, nearest earlier vertex wins), degenerate triangles and unused vertices dropped,
//   non-manifold vertices split and the orientation made consistent per connected piece;
// - mergeCloseBoundaryVertices welds selected boundary vertices to nearby ones.
// Vertex colours and texture coordinates (per vertex or per corner) and face colours survive every
// operation. Indices change (garbage collection). Progress lines of generalFixing go to standard
// error. Nothing is thrown but allocation failures.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "types/triMesh.h"

namespace qelta::algorithms {

void fixNonManifoldVertices(qelta::types::triMeshKernel& mesh);
void fixNonManifoldVerticesOfMesh(qelta::types::triMesh* mesh);

void generalFixing(qelta::types::triMesh* mesh, double mergeDistance);

void mergeCloseBoundaryVertices(qelta::types::triMeshKernel& mesh, double distance);
void mergeCloseBoundaryVerticesOfMesh(qelta::types::triMesh* mesh, double distance);

// The repair structure of generalFixing: triangles as corner triples over welded vertices, each
// vertex with the faces that use it.
class meshRepair {
public:
    meshRepair(qelta::types::triMeshKernel& mesh, double mergeDistance);
    // Rebuilds the mesh; false when a face could only be copied back as a detached triangle.
    bool run();

    struct vertexRecord {
        qelta::types::point3f point;
        std::vector<std::uint32_t> faces;
        int source = -1; // mesh vertex the record was made from
    };
    struct faceRecord {
        std::uint32_t v[3];
        std::int32_t label = -1;
        int sourceHalfedge[3] = {-1, -1, -1}; // halfedge of the source face ending at each corner
        int sourceFace = -1;
    };

    void addTriangle(const qelta::types::point3f* points, const int* sourceVertices, const int* sourceHalfedges,
                     int sourceFace);
    void fixTopology();
    void fixOrientation();
    const std::vector<vertexRecord>& vertices() const { return vertices_; }
    const std::vector<faceRecord>& faces() const { return faces_; }

private:
    std::uint32_t findOrAddVertex(const qelta::types::point3f& p, int source);
    std::uint64_t cellKey(const qelta::types::point3f& p, const int offset[3]) const;
    void copyBack();

    qelta::types::triMeshKernel& mesh_;
    std::vector<vertexRecord> vertices_;
    std::vector<faceRecord> faces_;
    double tolerance2_;
    double cell_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> grid_; // welding cells
};

} // namespace qelta::algorithms
