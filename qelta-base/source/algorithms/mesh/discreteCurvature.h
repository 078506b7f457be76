// Discrete curvature of a triangle mesh: cotangent edge weights, mixed (Voronoi) vertex areas,
// Gauss curvature from the angle deficit and mean curvature from the cotangent Laplacian, both
// smoothed twice over the one-ring. Results live in properties of the mesh that the estimator
// removes when it is destroyed; the mesh must not change while it lives. Degenerate triangles give
// infinite or undefined values that nothing reports. Never throws but on allocation failure.
#pragma once

#include "types/triMesh.h"

namespace qelta::algorithms {

class DiffGeoT {
public:
    using Mesh = qelta::types::triMeshKernel;

    explicit DiffGeoT(Mesh& mesh);
    ~DiffGeoT();
    DiffGeoT(const DiffGeoT&) = delete;
    DiffGeoT& operator=(const DiffGeoT&) = delete;

    void computeCotanWeights();
    void computeMixedAreas();
    void computeAngleDeficit();
    void computeMeanCurvature();
    void post_smoothing();
    void computeAll();

    // Mixed area of one vertex, computed now from its faces.
    float mixedArea(Mesh::VertexHandle v) const;
    float meanCurvature(Mesh::VertexHandle v) const { return mesh_.property(mean_, v); }
    float gaussCurvature(Mesh::VertexHandle v) const { return mesh_.property(gauss_, v); }
    // H + sqrt(max(H^2 - K, 0)).
    float maxPrincipalCurvature(Mesh::VertexHandle v) const;

    // Interior: the vertex has an outgoing halfedge with a face (boundary vertices keep theirs on
    // the boundary).
    static bool interior(const Mesh& mesh, Mesh::VertexHandle v);

private:
    // Boundary vertices take the mean of their interior neighbours' values, when they have any.
    void fillBoundaryFromInterior(OpenMesh::VPropHandleT<float> property);

    Mesh& mesh_;
    OpenMesh::VPropHandleT<float> area_;
    OpenMesh::VPropHandleT<float> gauss_;
    OpenMesh::VPropHandleT<float> mean_;
    OpenMesh::EPropHandleT<float> weight_;
    bool weightsDone_ = false;
    bool areasDone_ = false;
};

// Fills `out` (a float vertex property of `mesh`) with the larger principal curvature of every
// vertex.
void writeMaxPrincipalCurvature(qelta::types::triMeshKernel& mesh, OpenMesh::VPropHandleT<float> out);

} // namespace qelta::algorithms
