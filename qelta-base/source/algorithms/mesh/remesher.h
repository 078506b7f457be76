// Isotropic remeshing of a triangle mesh in place: edges longer than the upper limit are split,
// shorter than the lower limit collapsed, edges flipped to bring valences towards 6 (4 on the
// boundary), vertices moved tangentially and by area, and kept on the input surface by projection
// onto a frozen copy of it (referenceSurface.h). Only the selected vertices are remeshed (all of
// them when none is selected); feature edges and their vertices are kept. UniformRemesherT works
// with one target length, AdaptiveRemesherT with a length from the curvature and an error bound.
// The mesh must carry vertex normals. `remesh` returns false, with the mesh emptied, when memory
// runs out; other failures are not expected. Instantiated once, for the mesh of
// qelta::types::triMesh (remesher.cpp). One remesher per mesh; the steps that treat every vertex
// alike (projection, smoothing sweeps, the reference tree) run on up to `threads` threads, with the
// same result for every thread count.
#pragma once

#include <memory>
#include <vector>

#include "algorithms/mesh/referenceSurface.h"
#include "types/triMesh.h"

class ProgressEmitter {
public:
    virtual void report(double percent) = 0;

protected:
    ~ProgressEmitter() = default;
};

namespace Remeshing {

template <class Mesh>
class BaseRemesherT {
public:
    BaseRemesherT(Mesh& mesh, ProgressEmitter* progress, int threads = 1);
    virtual ~BaseRemesherT();
    BaseRemesherT(const BaseRemesherT&) = delete;
    BaseRemesherT& operator=(const BaseRemesherT&) = delete;

    // Runs `iterations` rounds of split, collapse, flip and smoothing, then the area relaxation and
    // the cap flips. False when memory ran out (the mesh is then empty).
    bool remesh(int iterations, bool projection);

protected:
    using VertexHandle = typename Mesh::VertexHandle;

    virtual void buildReference();
    virtual void releaseReference();
    virtual void projectVertex(VertexHandle v);
    virtual bool edgeTooLong(VertexHandle a, VertexHandle b) const = 0;
    virtual bool edgeTooShort(VertexHandle a, VertexHandle b) const = 0;

    // The reference face closest to v, the closest point on it and the corner weights there;
    // false when there is no usable reference face.
    bool closestReference(VertexHandle v, int& face, typename Mesh::Point& point, float weights[3]) const;
    typename Mesh::VertexHandle referenceCorner(int face, int corner) const;
    // Moves v to `point` on reference face `face` and interpolates its normal with the weights.
    void placeOnReference(VertexHandle v, int face, const typename Mesh::Point& point, const float w[3]);

    Mesh& mesh_;
    std::unique_ptr<Mesh> referenceMesh_;
    std::unique_ptr<qelta::algorithms::ReferenceBSP> referenceTree_;
    bool wholeMesh_ = false;

private:
    void selectFromVertices();
    void runIterations(int iterations, bool projection);
    void splitTooLongEdges();
    void collapseTooShortEdges();
    void flipForValence();
    void smoothTangentially(bool projection);
    void relaxAreas(bool projection);
    void flipCaps();
    void projectFreeVertices();
    // Ten Jacobi sweeps moving each vertex towards the `weight`ed mean of its neighbours, within its
    // tangent plane (stored normal), by `scale` of the way.
    template <class Weight>
    void sweepTangentially(const std::vector<VertexHandle>& moving, Weight weight, float scale);
    void releaseSelection();
    bool onBoundary(VertexHandle v) const;

    std::vector<int> valence_;
    std::vector<typename Mesh::Point> update_;
    std::vector<float> area_;
    ProgressEmitter* progress_;
    int threads_;
};

template <class Mesh>
class UniformRemesherT : public BaseRemesherT<Mesh> {
public:
    using BaseRemesherT<Mesh>::BaseRemesherT;
    // Limits 0.7 L and 1.4 L.
    bool remesh(float targetLength, int iterations, bool projection);

protected:
    using VertexHandle = typename Mesh::VertexHandle;
    bool edgeTooLong(VertexHandle a, VertexHandle b) const override;
    bool edgeTooShort(VertexHandle a, VertexHandle b) const override;

private:
    float upper_ = 0.f, upper2_ = 0.f, lower_ = 0.f, lower2_ = 0.f;
};

template <class Mesh>
class AdaptiveRemesherT : public BaseRemesherT<Mesh> {
public:
    using BaseRemesherT<Mesh>::BaseRemesherT;
    // Target length from the larger principal curvature: the chord that deviates by the error
    // tolerance, clamped to [lower, upper].
    bool remesh(float errorTolerance, float lower, float upper, int iterations, bool projection);

protected:
    using VertexHandle = typename Mesh::VertexHandle;
    void buildReference() override;
    void projectVertex(VertexHandle v) override;
    bool edgeTooLong(VertexHandle a, VertexHandle b) const override;
    bool edgeTooShort(VertexHandle a, VertexHandle b) const override;

private:
    float targetLength(VertexHandle a, VertexHandle b) const;

    float error_ = 0.f, upper_ = 0.f, lower_ = 0.f;
    OpenMesh::VPropHandleT<float> referenceCurvature_;
    OpenMesh::VPropHandleT<float> curvature_;
};

} // namespace Remeshing

extern template class Remeshing::BaseRemesherT<qelta::types::triMeshKernel>;
extern template class Remeshing::UniformRemesherT<qelta::types::triMeshKernel>;
extern template class Remeshing::AdaptiveRemesherT<qelta::types::triMeshKernel>;
