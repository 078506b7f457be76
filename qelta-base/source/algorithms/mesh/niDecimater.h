// Our own incremental decimater on OpenMesh's decimation framework: one heap entry per vertex
// (its cheapest legal outgoing halfedge collapse, ranked by the priority module), collapses until
// the face count reaches a target or a cancel hook asks to stop. A collapse is legal when both
// ends are live, the removed vertex is not locked, has valence above 2 and, when it is a feature
// vertex, leaves along a feature edge, a boundary vertex stays on the boundary, the one-rings of
// the two ends share exactly the vertices opposite the edge, neither side face would be left
// hanging by two boundary edges, and the two opposite corners are not joined corners of valence 3
// (the mesh library's legality test, checked here without the allocations of its general test). The mesh must carry status flags
// and face normals (refreshed around the kept vertex after each collapse); modules are added and
// the decimater initialised through the framework before `decimate`. A decimater belongs to one
// thread. Instantiated once, for the mesh of qelta::types::triMesh (niDecimater.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include <OpenMesh/Tools/Decimater/BaseDecimaterT.hh>

#include "types/hooks.h"
#include "types/triMesh.h"

namespace OpenMesh {
namespace Decimater {

template <class MeshT>
class niDecimaterT : virtual public BaseDecimaterT<MeshT> {
public:
    using Mesh = MeshT;
    using Base = BaseDecimaterT<MeshT>;
    using CollapseInfo = CollapseInfoT<MeshT>;
    using VertexHandle = typename Mesh::VertexHandle;
    using HalfedgeHandle = typename Mesh::HalfedgeHandle;

    explicit niDecimaterT(Mesh& mesh);
    ~niDecimaterT() override;

    // Collapses while the estimated face count is above `targetFaces`; returns the number of
    // collapses. Does nothing (0) when the decimater is not initialised, the mesh has no vertices
    // or the target is not below the face count. The mesh is not garbage-collected.
    std::uint64_t decimate(std::uint64_t targetFaces, qelta::types::iCancel* cancel);

    // Finds the vertex's best collapse and places it in the heap, or takes it out.
    void heap_vertex(VertexHandle v);

    // For decimation in steps (a block of a larger mesh): `prepare` builds the heap of every live
    // vertex and keeps it; `collapseBelow` then collapses the heap's front while its priority is
    // below `limit` and fewer than `maxFaces` faces have been removed, and returns the faces it
    // removed (one for a collapse on the boundary, else two; a face the modules add is not
    // counted). Call `prepare` again after the modules' thresholds change.
    void prepare();
    std::uint64_t collapseBelow(float limit, std::uint64_t maxFaces, qelta::types::iCancel* cancel);
    // How many vertices of the heap have a collapse of priority below `limit`.
    std::size_t countBelow(float limit) const;
    // Appends the priority of every vertex in the heap.
    void appendPriorities(std::vector<float>& out) const;
    // When set, the locked vertices are shared with the decimaters of other blocks of a larger
    // mesh: a collapse onto one is allowed only when it joins it to no other locked vertex, so
    // that each block changes only its own part of a shared vertex's ring and no two blocks make
    // one edge.
    void setLockedShared(bool shared) { lockedShared_ = shared; }
    // The decimater's ranking module (its one module that is not binary), for a decimater whose
    // other modules only allow or forbid a collapse and read nothing but the mesh: each vertex's
    // collapses are then ranked first and tried cheapest first. The choice is the same as without.
    void setRanking(ModBaseT<MeshT>* module) { ranking_ = module; }

private:
    bool collapseAllowed(const CollapseInfo& ci);
    // Pops the heap's front and collapses it when still allowed, queueing the vertices around
    // it again; the faces removed (0 when the collapse was no longer allowed).
    int collapseFront(std::vector<VertexHandle>& support);
    // Sizes the per-vertex tables to the mesh.
    void fitTables();

    // Min-heap of vertices keyed by their priority; each vertex knows its heap position.
    void heapInsert(VertexHandle v);
    void heapRemove(VertexHandle v);
    void heapUpdate(VertexHandle v);
    VertexHandle heapFront() const { return heap_.front(); }
    void heapPopFront() { heapRemove(heap_.front()); }
    void moveUp(int pos);
    void moveDown(int pos);
    void place(int pos, VertexHandle v);
    float priorityOf(VertexHandle v) const { return priority_[static_cast<std::size_t>(v.idx())]; }

    Mesh& mesh_;
    std::vector<VertexHandle> heap_;
    // Per vertex, by index: best outgoing collapse, its priority (-1 none), heap position (-1 none).
    std::vector<HalfedgeHandle> collapseTarget_;
    std::vector<float> priority_;
    std::vector<int> heapPosition_;
    std::vector<int> ringMark_; // scratch of the link condition, by vertex index
    int ringStamp_ = 0;
    bool lockedShared_ = false;
    ModBaseT<MeshT>* ranking_ = nullptr;
    struct Candidate {
        float rank;
        int turn;
        HalfedgeHandle h;
    };
    std::vector<Candidate> candidates_; // scratch of heap_vertex
};

} // namespace Decimater
} // namespace OpenMesh

extern template class OpenMesh::Decimater::niDecimaterT<qelta::types::triMeshKernel>;
