// Closes one boundary loop of a triangle mesh in three stages: a least-weight triangulation of the
// loop (smallest largest dihedral angle, then smallest area; no new vertex), fairing (centroid
// splits until the new faces match the edge length around the loop, Delaunay-like edge flips) and
// smoothing of the patch and its loop. Loops longer than `maxTriangulatedLoop` vertices, whose
// weight tables would need too much memory and time, are closed by a fan around a new centre
// vertex instead and then faired the same way. Filling only adds vertices, edges and faces and
// flips edges inside the patch: nothing is deleted or renumbered, the user's vertex marking is
// left as it was. Progress texts go to standard error. Throws only on allocation failure.
#pragma once

#include <cstdint>
#include <vector>

#include "types/triMesh.h"

namespace qelta::algorithms {

class HoleFiller {
public:
    static constexpr int maxTriangulatedLoop = 1000;

    struct Weight {
        float angle; // largest dihedral angle, degrees
        float area;
    };

    // `scaleFactor` multiplies the edge length the fairing aims at.
    HoleFiller(qelta::types::triMeshKernel& mesh, float scaleFactor);
    ~HoleFiller();
    HoleFiller(const HoleFiller&) = delete;
    HoleFiller& operator=(const HoleFiller&) = delete;

    // Fills the loop of the faceless halfedge of edge `edge`; stage 2 (fairing) runs when
    // `stages` > 1. False when the edge is no boundary edge or no triangulation could be built
    // (the faces already added then stay).
    bool fillHole(int edge, int stages);
    // Smooths the vertices of every patch this filler made, with their loops.
    void smoothFillings();

    // Vertices inserted by this filler and the loop vertices of its fillings.
    const std::vector<int>& filledVertices() const { return filledVertices_; }

private:
    bool collectLoop(int edge);
    void computeWeights();
    Weight triangleWeight(int i, int m, int k) const;
    bool createFaces(int i, int j);
    bool createFan();
    void fairFilling(std::vector<int> faces);
    bool refineFace(int face);
    bool relaxEdge(int edge);
    float dihedralAngle(int a, int b, int c, int d) const;
    float triangleArea(int a, int b, int c) const;
    static bool insideCircumsphere(const qelta::types::point3f& x, const qelta::types::point3f& a,
                                   const qelta::types::point3f& b, const qelta::types::point3f& c);

    qelta::types::triMeshKernel& mesh_;
    OpenMesh::VPropHandleT<float> scaleProperty_;
    std::vector<int> loopVertices_;
    std::vector<int> oppositeVertices_;
    std::vector<int> patchEdges_;
    std::vector<int> patchFaces_;
    std::vector<Weight> weightTable_; // n x n, row-major
    std::vector<int> splitTable_;
    std::vector<char> interiorEdge_; // n x n: an edge between the two loop vertices has two faces
    float scaleFactor_;
    std::vector<int> filledVertices_;
    std::vector<int> lockedEdges_;
};

} // namespace qelta::algorithms
