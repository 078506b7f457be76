#include "algorithms/mesh/niDecimater.h"

#include <limits>

namespace OpenMesh {
namespace Decimater {

template <class MeshT>
niDecimaterT<MeshT>::niDecimaterT(Mesh& mesh) : Base(mesh), mesh_(mesh)
{
    mesh_.add_property(collapseTarget_);
    mesh_.add_property(priority_);
    mesh_.add_property(heapPosition_);
}

template <class MeshT>
niDecimaterT<MeshT>::~niDecimaterT()
{
    mesh_.remove_property(collapseTarget_);
    mesh_.remove_property(priority_);
    mesh_.remove_property(heapPosition_);
}

template <class MeshT>
void niDecimaterT<MeshT>::place(int pos, VertexHandle v)
{
    heap_[static_cast<std::size_t>(pos)] = v;
    mesh_.property(heapPosition_, v) = pos;
}

template <class MeshT>
void niDecimaterT<MeshT>::moveUp(int pos)
{
    const VertexHandle v = heap_[static_cast<std::size_t>(pos)];
    const float p = priorityOf(v);
    while (pos > 0) {
        const int parent = (pos - 1) / 2;
        const VertexHandle pv = heap_[static_cast<std::size_t>(parent)];
        if (!(p < priorityOf(pv)))
            break;
        place(pos, pv);
        pos = parent;
    }
    place(pos, v);
}

template <class MeshT>
void niDecimaterT<MeshT>::moveDown(int pos)
{
    const int size = static_cast<int>(heap_.size());
    const VertexHandle v = heap_[static_cast<std::size_t>(pos)];
    const float p = priorityOf(v);
    for (;;) {
        int child = 2 * pos + 1;
        if (child >= size)
            break;
        if (child + 1 < size &&
            priorityOf(heap_[static_cast<std::size_t>(child + 1)]) < priorityOf(heap_[static_cast<std::size_t>(child)]))
            ++child;
        const VertexHandle cv = heap_[static_cast<std::size_t>(child)];
        if (p < priorityOf(cv))
            break;
        place(pos, cv);
        pos = child;
    }
    place(pos, v);
}

template <class MeshT>
void niDecimaterT<MeshT>::heapInsert(VertexHandle v)
{
    heap_.push_back(v);
    place(static_cast<int>(heap_.size()) - 1, v);
    moveUp(static_cast<int>(heap_.size()) - 1);
}

template <class MeshT>
void niDecimaterT<MeshT>::heapRemove(VertexHandle v)
{
    const int pos = mesh_.property(heapPosition_, v);
    mesh_.property(heapPosition_, v) = -1;
    const VertexHandle last = heap_.back();
    heap_.pop_back();
    if (pos == static_cast<int>(heap_.size()))
        return;
    place(pos, last);
    moveDown(pos);
    moveUp(mesh_.property(heapPosition_, last));
}

template <class MeshT>
void niDecimaterT<MeshT>::heapUpdate(VertexHandle v)
{
    const int pos = mesh_.property(heapPosition_, v);
    moveDown(pos);
    moveUp(mesh_.property(heapPosition_, v));
}

template <class MeshT>
void niDecimaterT<MeshT>::heap_vertex(VertexHandle v)
{
    float best = std::numeric_limits<float>::max();
    HalfedgeHandle target;
    for (auto h : mesh_.voh_range(v)) {
        CollapseInfo ci(mesh_, h);
        if (!this->is_collapse_legal(ci))
            continue;
        const float priority = this->collapse_priority(ci);
        if (priority >= 0.f && priority < best) {
            best = priority;
            target = h;
        }
    }
    const bool inHeap = mesh_.property(heapPosition_, v) != -1;
    if (target.is_valid()) {
        mesh_.property(collapseTarget_, v) = target;
        mesh_.property(priority_, v) = best;
        if (inHeap)
            heapUpdate(v);
        else
            heapInsert(v);
    } else {
        if (inHeap)
            heapRemove(v);
        mesh_.property(collapseTarget_, v) = HalfedgeHandle();
        mesh_.property(priority_, v) = -1.f;
    }
}

template <class MeshT>
std::uint64_t niDecimaterT<MeshT>::decimate(std::uint64_t targetFaces, qelta::types::iCancel* cancel)
{
    if (!this->is_initialized() || mesh_.n_vertices() == 0 || targetFaces >= mesh_.n_faces())
        return 0;
    std::uint64_t nv = mesh_.n_vertices();
    std::uint64_t nf = mesh_.n_faces();
    std::uint32_t collapses = 0;
    std::vector<VertexHandle> support;
    support.reserve(15);

    heap_.clear();
    heap_.reserve(nv);
    for (auto v : mesh_.all_vertices()) {
        mesh_.property(heapPosition_, v) = -1;
        if (!mesh_.status(v).deleted())
            heap_vertex(v);
    }

    while (!heap_.empty() && nv != 0 && targetFaces < nf) {
        if (cancel && cancel->isCancelled())
            break;
        const VertexHandle vp = heapFront();
        const HalfedgeHandle h = mesh_.property(collapseTarget_, vp);
        heapPopFront();

        CollapseInfo ci(mesh_, h);
        if (!this->is_collapse_legal(ci))
            continue;

        support.clear();
        for (auto w : mesh_.vv_range(ci.v0))
            support.push_back(w);

        ++collapses;
        --nv;
        if (mesh_.is_boundary(ci.v0v1) || mesh_.is_boundary(ci.v1v0))
            --nf;
        else
            nf -= 2;

        this->preprocess_collapse(ci);
        mesh_.collapse(h);
        for (auto f : mesh_.vf_range(ci.v1))
            if (!mesh_.status(f).deleted())
                mesh_.set_normal(f, mesh_.calc_face_normal(f));
        this->postprocess_collapse(ci);

        for (auto s : support)
            if (!mesh_.status(s).deleted())
                heap_vertex(s);
    }
    heap_.clear();
    heap_.shrink_to_fit();
    return collapses;
}

template class niDecimaterT<qelta::types::triMeshKernel>;

} // namespace Decimater
} // namespace OpenMesh
