/*
 * Simplifies a mesh by halfedge collapses, cheapest first. prepare ranks the live vertices through
 * heap_vertex, which combines collapseAllowed with the framework's modules and keeps the heap and
 * the per-vertex tables in step. collapseFront takes the front vertex, tests its stored collapse
 * again, carries it out and ranks the surrounding ring anew; decimate and collapseBelow repeat
 * that with different stopping rules. Heap and tables hold element indices, so the mesh must not
 * be garbage-collected between prepare and the last collapse.
 */
#include "algorithms/mesh/niDecimater.h"

#include <algorithm>
#include <limits>

namespace OpenMesh {
namespace Decimater {

template <class MeshT>
niDecimaterT<MeshT>::niDecimaterT(Mesh& mesh) : Base(mesh), mesh_(mesh)
{
}

template <class MeshT>
niDecimaterT<MeshT>::~niDecimaterT() = default;

// Grows the tables but leaves existing entries alone, so it may run in the middle of a decimation.
// New vertices start outside the heap (-1) and with ring mark 0.
template <class MeshT>
void niDecimaterT<MeshT>::fitTables()
{
    const std::size_t n = mesh_.n_vertices();
    if (collapseTarget_.size() < n) {
        collapseTarget_.resize(n);
        priority_.resize(n, -1.f);
        heapPosition_.resize(n, -1);
        ringMark_.resize(n, 0);
    }
}

// Tests moving ci.v0 onto ci.v1 without changing the mesh; only the ring marks are written. The
// flags come first and the walk over both rings last, so a refusal by a flag costs no walk.
template <class MeshT>
bool niDecimaterT<MeshT>::collapseAllowed(const CollapseInfo& ci)
{
    // A lock on v0 forbids the collapse; a lock on v1 alone does not, because the kept vertex
    // stays where it is.
    if (!ci.v0.is_valid() || !ci.v1.is_valid() || mesh_.status(ci.v0).deleted() || mesh_.status(ci.v1).deleted() ||
        mesh_.status(mesh_.edge_handle(ci.v0v1)).deleted() || mesh_.status(ci.v0).locked())
        return false;
    // The new edges run from v1 to v0's neighbours other than the two opposite corners.
    if (lockedShared_ && mesh_.status(ci.v1).locked())
        for (auto w : mesh_.vv_range(ci.v0))
            if (w != ci.v1 && !(ci.fl.is_valid() && w == ci.vl) && !(ci.fr.is_valid() && w == ci.vr) &&
                mesh_.status(w).locked())
                return false;
    const bool edgeOnBoundary = !ci.fl.is_valid() || !ci.fr.is_valid();
    const bool v0Boundary = mesh_.is_boundary(ci.v0), v1Boundary = mesh_.is_boundary(ci.v1);
    if (v0Boundary && !v1Boundary)
        return false; // the boundary would move inwards
    if (v0Boundary && v1Boundary && !edgeOnBoundary)
        return false; // an inner edge between two boundary vertices pinches the surface
    // With one corner on both sides, the two faces span the same three vertices and would both
    // shrink to a single edge.
    if (ci.fl.is_valid() && ci.fr.is_valid() && ci.vl == ci.vr)
        return false;
    // A side face whose two other edges are both on the boundary would be left dangling.
    if (ci.fl.is_valid() && mesh_.is_boundary(ci.vlv1) && mesh_.is_boundary(ci.v0vl))
        return false;
    if (ci.fr.is_valid() && mesh_.is_boundary(ci.v1vr) && mesh_.is_boundary(ci.vrv0))
        return false;
    // Two opposite corners of valence 3 joined by an edge would end up as two faces on top of
    // each other (a tetrahedron folded flat is one case).
    if (ci.fl.is_valid() && ci.fr.is_valid() && mesh_.valence(ci.vl) == 3 && mesh_.valence(ci.vr) == 3 &&
        mesh_.find_halfedge(ci.vl, ci.vr).is_valid())
        return false;
    // A feature vertex moves only along its feature edges.
    if (mesh_.status(ci.v0).feature() && !mesh_.status(mesh_.edge_handle(ci.v0v1)).feature())
        return false;
    // A vertex of valence 2 (the tip of a single triangle, such as a corner of an open surface)
    // stays: collapsing it would cut its triangle off, which the quadric of a flat region does
    // not see.
    if (mesh_.cw_rotated_halfedge_handle(mesh_.cw_rotated_halfedge_handle(ci.v0v1)) == ci.v0v1)
        return false;
    // Link condition: the rings of v0 and v1 meet only in vl and vr.
    if (++ringStamp_ == 0) {
        std::fill(ringMark_.begin(), ringMark_.end(), 0);
        ringStamp_ = 1;
    }
    // A fresh stamp per test saves clearing the marks: a mark from an earlier test no longer
    // equals ringStamp_.
    for (auto w : mesh_.vv_range(ci.v0))
        ringMark_[static_cast<std::size_t>(w.idx())] = ringStamp_;
    // Example: rings {v1, vl, vr, x} and {v0, vl, vr, y} share only the corners, so the collapse
    // passes. Were x also joined to v1, the edges v0-x and v1-x would fall onto each other, and x
    // forbids it.
    for (auto w : mesh_.vv_range(ci.v1)) {
        if (ringMark_[static_cast<std::size_t>(w.idx())] != ringStamp_)
            continue;
        // vl and vr count only when their side face exists, so on a boundary edge just one shared
        // vertex is accepted.
        const bool opposite = (ci.fl.is_valid() && w == ci.vl) || (ci.fr.is_valid() && w == ci.vr);
        if (!opposite)
            return false;
    }
    return true;
}

// Writes the slot and its reverse index together. Code that moves an entry without this would
// leave heapPosition_ pointing at another vertex.
template <class MeshT>
void niDecimaterT<MeshT>::place(int pos, VertexHandle v)
{
    heap_[static_cast<std::size_t>(pos)] = v;
    heapPosition_[static_cast<std::size_t>(v.idx())] = pos;
}

// Shifts larger parents down and writes v once at the end, for example from slot 5 by way of 2 to
// 0. Equal priorities do not swap.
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
        // Takes the smaller child, so that the entry moved up is not larger than its new sibling.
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

// priority_ must already hold v's value, since moveUp compares through it.
template <class MeshT>
void niDecimaterT<MeshT>::heapInsert(VertexHandle v)
{
    heap_.push_back(v);
    place(static_cast<int>(heap_.size()) - 1, v);
    moveUp(static_cast<int>(heap_.size()) - 1);
}

// Fills the gap with the last entry. v must be in the heap, as its position is used as an index.
template <class MeshT>
void niDecimaterT<MeshT>::heapRemove(VertexHandle v)
{
    const int pos = heapPosition_[static_cast<std::size_t>(v.idx())];
    heapPosition_[static_cast<std::size_t>(v.idx())] = -1;
    const VertexHandle last = heap_.back();
    heap_.pop_back();
    // v was itself the last entry, so there is no gap to fill.
    if (pos == static_cast<int>(heap_.size()))
        return;
    place(pos, last);
    // The moved entry may come from another branch and be too large for its children or too small
    // for its parent, hence both directions. Its position is read again because moveDown may have
    // changed it.
    moveDown(pos);
    moveUp(heapPosition_[static_cast<std::size_t>(last.idx())]);
}

// Restores the order after v's priority rose or fell; v must already be in the heap.
template <class MeshT>
void niDecimaterT<MeshT>::heapUpdate(VertexHandle v)
{
    moveDown(heapPosition_[static_cast<std::size_t>(v.idx())]);
    moveUp(heapPosition_[static_cast<std::size_t>(v.idx())]);
}

// Reduces v's outgoing halfedges to at most one heap entry. A negative priority means that a
// module forbids the collapse; if no candidate is left, v leaves the heap and loses its target.
template <class MeshT>
void niDecimaterT<MeshT>::heap_vertex(VertexHandle v)
{
    fitTables();
    float best = std::numeric_limits<float>::max();
    HalfedgeHandle target;
    if (ranking_) {
        // The candidates ranked first (cheap), then tried cheapest first, ties in turn order:
        // the first that the legality test and every module allow is the one a turn trying
        // them all would keep (the lowest priority, the earliest of equals), and the costly
        // rules (normals before and after) run only until it is found.
        candidates_.clear();
        // std::sort is not stable, so the turn is stored to settle equal ranks in circulation
        // order.
        int turn = 0;
        for (auto h : mesh_.voh_range(v)) {
            const float rank = ranking_->collapse_priority(CollapseInfo(mesh_, h));
            if (rank >= 0.f && rank < best)
                candidates_.push_back({rank, turn, h});
            ++turn;
        }
        // Ranks 0.4, 0.1, 0.1 at turns 0, 1, 2 are tried in the order 1, 2, 0. If turn 1 is
        // refused and turn 2 passes, turn 0 never reaches the full set of modules.
        std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
            return a.rank < b.rank || (a.rank == b.rank && a.turn < b.turn);
        });
        for (const Candidate& c : candidates_) {
            CollapseInfo ci(mesh_, c.h);
            if (!collapseAllowed(ci))
                continue;
            const float priority = this->collapse_priority(ci);
            if (priority >= 0.f && priority < best) {
                best = priority;
                target = c.h;
                break;
            }
        }
    } else {
        // Without a ranking module each legal halfedge goes through all modules; the strict
        // comparison below keeps the first of equals.
        for (auto h : mesh_.voh_range(v)) {
            CollapseInfo ci(mesh_, h);
            if (!collapseAllowed(ci))
                continue;
            const float priority = this->collapse_priority(ci);
            if (priority >= 0.f && priority < best) {
                best = priority;
                target = h;
            }
        }
    }
    const auto i = static_cast<std::size_t>(v.idx());
    const bool inHeap = heapPosition_[i] != -1;
    if (target.is_valid()) {
        // Stored before the heap is touched, because sifting reads priority_.
        collapseTarget_[i] = target;
        priority_[i] = best;
        if (inHeap)
            heapUpdate(v);
        else
            heapInsert(v);
    } else {
        if (inHeap)
            heapRemove(v);
        collapseTarget_[i] = HalfedgeHandle();
        priority_[i] = -1.f;
    }
}

// The heap must not be empty.
template <class MeshT>
int niDecimaterT<MeshT>::collapseFront(std::vector<VertexHandle>& support)
{
    const VertexHandle vp = heapFront();
    const HalfedgeHandle h = collapseTarget_[static_cast<std::size_t>(vp.idx())];
    // Popped before the test, so a refused vertex cannot block the front. It returns only when a
    // later collapse beside it ranks it again.
    heapPopFront();

    CollapseInfo ci(mesh_, h);
    // Collapses further away may have changed the rings since this target was chosen.
    if (!collapseAllowed(ci))
        return 0;

    support.clear();
    // Collected now because v0 loses its ring in the collapse. v1 is part of it and so gets ranked
    // again too.
    for (auto w : mesh_.vv_range(ci.v0))
        support.push_back(w);

    const int removed = (mesh_.is_boundary(ci.v0v1) || mesh_.is_boundary(ci.v1v0)) ? 1 : 2;
    this->preprocess_collapse(ci);
    mesh_.collapse(h);
    // The faces that v0 handed over have changed shape. Their normals must be current before the
    // modules' postprocessing and the new ranking read them.
    for (auto f : mesh_.vf_range(ci.v1))
        if (!mesh_.status(f).deleted())
            mesh_.set_normal(f, mesh_.calc_face_normal(f));
    this->postprocess_collapse(ci);

    // Ranked only after postprocessing, so that faces added by a module are taken into account.
    for (auto s : support)
        if (!mesh_.status(s).deleted())
            heap_vertex(s);
    return removed;
}

template <class MeshT>
void niDecimaterT<MeshT>::prepare()
{
    fitTables();
    heap_.clear();
    heap_.reserve(mesh_.n_vertices());
    for (auto v : mesh_.all_vertices()) {
        // Reset before ranking: a position left from an earlier run would make heap_vertex update
        // an entry that is not there.
        heapPosition_[static_cast<std::size_t>(v.idx())] = -1;
        if (!mesh_.status(v).deleted())
            heap_vertex(v);
    }
}

// The limits are checked before each collapse, so the result can exceed maxFaces by one: with
// maxFaces 5 and inner edges it runs 0, 2, 4, 6. The heap survives a cancel, so a later call can
// go on from there.
template <class MeshT>
std::uint64_t niDecimaterT<MeshT>::collapseBelow(float limit, std::uint64_t maxFaces, qelta::types::iCancel* cancel)
{
    std::uint64_t removed = 0;
    std::vector<VertexHandle> support;
    support.reserve(15);
    while (!heap_.empty() && removed < maxFaces && priorityOf(heapFront()) < limit) {
        if (cancel && cancel->isCancelled())
            break;
        removed += static_cast<std::uint64_t>(collapseFront(support));
    }
    return removed;
}

// Counts by the stored priorities; collapseFront may still refuse some of these.
template <class MeshT>
std::size_t niDecimaterT<MeshT>::countBelow(float limit) const
{
    std::size_t n = 0;
    for (auto v : heap_)
        n += priorityOf(v) < limit ? 1 : 0;
    return n;
}

// The values come in heap order, not sorted, and out is not cleared first.
template <class MeshT>
void niDecimaterT<MeshT>::appendPriorities(std::vector<float>& out) const
{
    for (auto v : heap_)
        out.push_back(priorityOf(v));
}

template <class MeshT>
std::uint64_t niDecimaterT<MeshT>::decimate(std::uint64_t targetFaces, qelta::types::iCancel* cancel)
{
    if (!this->is_initialized() || mesh_.n_vertices() == 0 || targetFaces >= mesh_.n_faces())
        return 0;
    std::uint64_t nv = mesh_.n_vertices();
    // n_faces includes faces flagged deleted but not yet collected, so nf is an estimate. From 10
    // faces with target 7, inner collapses give 8, then 6, and stop.
    std::uint64_t nf = mesh_.n_faces();
    std::uint32_t collapses = 0;
    std::vector<VertexHandle> support;
    support.reserve(15);

    prepare();
    while (!heap_.empty() && nv != 0 && targetFaces < nf) {
        if (cancel && cancel->isCancelled())
            break;
        const int removed = collapseFront(support);
        // A refusal changes no count, but the vertex has left the heap, so the loop still ends.
        if (removed == 0)
            continue;
        ++collapses;
        --nv;
        nf -= static_cast<std::uint64_t>(removed);
    }
    // heapPosition_ keeps its old values, so prepare must run before the heap is used again.
    heap_.clear();
    heap_.shrink_to_fit();
    return collapses;
}

// The bodies live in this source file, so another mesh type needs its own instantiation here.
template class niDecimaterT<qelta::types::triMeshKernel>;

} // namespace Decimater
} // namespace OpenMesh
