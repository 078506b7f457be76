// The frozen copy of a surface that the remesher projects its vertices back onto: a
// space-partitioning tree of the reference triangles for closest-triangle queries, and the two
// geometric helpers the projection needs. Degenerate reference triangles are skipped by the search.
// `nearest` throws std::runtime_error when the tree has not been built.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "types/triMesh.h"

namespace qelta::algorithms {

// Squared distance from q to triangle (a, b, c) and the triangle's point closest to q, in float;
// -1 (and `closest` untouched) for a triangle without area.
float distPointTriangleSquared(const OpenMesh::Vec3f& q, const OpenMesh::Vec3f& a, const OpenMesh::Vec3f& b,
                               const OpenMesh::Vec3f& c, OpenMesh::Vec3f& closest);

// Weights of x with respect to a, b, c (projected along the triangle's dominant normal axis); false
// when the triangle has no area.
bool barycentricWeights(const OpenMesh::Vec3f& x, const OpenMesh::Vec3f& a, const OpenMesh::Vec3f& b,
                        const OpenMesh::Vec3f& c, float weights[3]);

struct ReferenceBSPNode;

class ReferenceBSP {
public:
    using Mesh = qelta::types::triMeshKernel;

    ReferenceBSP(const Mesh& mesh, float startDistance);
    ~ReferenceBSP();
    ReferenceBSP(const ReferenceBSP&) = delete;
    ReferenceBSP& operator=(const ReferenceBSP&) = delete;

    void reserve(std::size_t count) { faces_.reserve(count); }
    void addFace(Mesh::FaceHandle f);
    // Splits the faces into leaves of at most 10 faces (depth budget 100).
    void build();
    // Closest face to p and its distance; (-1, +inf) without faces.
    std::pair<int, float> nearest(const OpenMesh::Vec3f& p) const;
    int nodeCount() const { return elements_; }

    // Corners of a face in the order target of its halfedge, of the next, of the one after.
    const std::array<OpenMesh::Vec3f, 3>& corners(int face) const { return corners_[static_cast<std::size_t>(face)]; }

private:
    void splitRecursively(ReferenceBSPNode& node, std::size_t limit, int depth);
    void nearestInNode(const ReferenceBSPNode& node, const OpenMesh::Vec3f& p, float& best, int& face) const;

    const Mesh& mesh_;
    std::vector<int> faces_;
    std::unique_ptr<ReferenceBSPNode> root_;
    int elements_ = 0;
    float startDistance_;
    std::vector<std::array<OpenMesh::Vec3f, 3>> corners_; // by face index
};

} // namespace qelta::algorithms
