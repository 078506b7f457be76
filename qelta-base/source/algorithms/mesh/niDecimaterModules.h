// Our own decimation modules for OpenMesh's decimation framework, all constraint (binary) modules:
// - niModNeighbourNormalT forbids collapses after which two faces that become neighbours meet at
//   more than an angle limit (default 120 degrees);
// - niModTriangleFillerT closes a three-edge hole that a collapse leaves at the kept vertex, with
//   the new face's normal when the mesh keeps face normals;
// - niModProgressT reports the share of the faces to remove as percent to a progress hook;
// - niModVertexAccumulatorT records which input vertices were merged into each remaining vertex.
// None throws. Instantiated once, for the mesh of qelta::types::triMesh (niDecimaterModules.cpp).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <OpenMesh/Tools/Decimater/ModBaseT.hh>

#include "types/hooks.h"
#include "types/triMesh.h"

namespace OpenMesh {
namespace Decimater {

template <class MeshT>
class niModNeighbourNormalT : public ModBaseT<MeshT> {
public:
    DECIMATING_MODULE(niModNeighbourNormalT, MeshT, ModNeighbourNormal);

    explicit niModNeighbourNormalT(MeshT& mesh);
    void setMaxAngle(double degrees);
    double maxAngle() const { return angle_; } // radians
    float collapse_priority(const CollapseInfo& ci) override;
    // A factor in 0..1 scales the limit relative to the factor set before.
    void set_error_tolerance_factor(double factor) override;

private:
    // false when the two faces of one side of the collapse would meet at more than the limit.
    bool sideAllowed(typename MeshT::HalfedgeHandle keptShape, typename MeshT::HalfedgeHandle moved);

    MeshT* mesh_;
    double angle_ = 2.0943951023931957;
    double cosine_ = -0.5000000000000002;
};

template <class MeshT>
class niModTriangleFillerT : public ModBaseT<MeshT> {
public:
    DECIMATING_MODULE(niModTriangleFillerT, MeshT, TriangleFiller);

    explicit niModTriangleFillerT(MeshT& mesh) : Base(mesh, true) {}
    void postprocess_collapse(const CollapseInfo& ci) override;
};

template <class MeshT>
class niModProgressT : public ModBaseT<MeshT> {
public:
    DECIMATING_MODULE(niModProgressT, MeshT, Progress);

    explicit niModProgressT(MeshT& mesh) : Base(mesh, true) {}
    // Reports every `step` counted faces; returns the number of faces to remove.
    std::uint64_t configure(qelta::types::iProgress* hook, std::uint64_t targetFaces, std::uint64_t step = 1000);
    void postprocess_collapse(const CollapseInfo& ci) override;

private:
    qelta::types::iProgress* hook_ = nullptr;
    std::uint64_t step_ = 1000;
    std::uint64_t removed_ = 0;
    std::uint64_t toRemove_ = 0;
};

template <class MeshT>
class niModVertexAccumulatorT : public ModBaseT<MeshT> {
public:
    DECIMATING_MODULE(niModVertexAccumulatorT, MeshT, VertexAccumulator);

    explicit niModVertexAccumulatorT(MeshT& mesh);
    ~niModVertexAccumulatorT() override;
    void preprocess_collapse(const CollapseInfo& ci) override;
    void moveVertexSet(typename MeshT::VertexHandle from, typename MeshT::VertexHandle to);
    const std::set<int>& vertexSet(typename MeshT::VertexHandle v) const { return mesh_.property(sets_, v); }
    // For every input vertex, the nearest face of the decimated mesh among the faces around the
    // vertices it was merged into and their neighbours (-1 when none); `inputIndices` lists the
    // input index of every remaining vertex in index order.
    void mapToFaces(std::vector<int>& inputIndices, std::vector<int>& nearest) const;

private:
    MeshT& mesh_;
    VPropHandleT<std::set<int>> sets_;
    VPropHandleT<int> inputIndex_;
    std::vector<typename MeshT::Point> inputPositions_;
};

} // namespace Decimater
} // namespace OpenMesh

namespace qelta::algorithms {

// Squared distance between p and triangle (v0, v1, v2) in single precision; the largest double
// for a triangle without area. `inside` is 1 when the closest point lies inside the face.
double pointTriangleDistanceSquared(const OpenMesh::Vec3f& p, const OpenMesh::Vec3f& v0, const OpenMesh::Vec3f& v1,
                                    const OpenMesh::Vec3f& v2, unsigned char& inside);

} // namespace qelta::algorithms

extern template class OpenMesh::Decimater::niModNeighbourNormalT<qelta::types::triMeshKernel>;
extern template class OpenMesh::Decimater::niModTriangleFillerT<qelta::types::triMeshKernel>;
extern template class OpenMesh::Decimater::niModProgressT<qelta::types::triMeshKernel>;
extern template class OpenMesh::Decimater::niModVertexAccumulatorT<qelta::types::triMeshKernel>;
