/*
 * Remeshes a triangle mesh in place towards a wanted edge length. The vertex selection is turned
 * into locks, the unlocked part is frozen as a reference surface, and then split, collapse, flip
 * and smoothing repeat, followed by an area relaxation and the flipping of very flat triangles.
 * The base class owns these passes and their shared state: status flags, the reference with its
 * tree, and scratch arrays. The uniform and adaptive classes supply the length tests that choose
 * the edges, and the adaptive one also carries curvature along with its projections. The locks
 * must be set before the reference is built from the unlocked vertices.
 */
#include "algorithms/mesh/remesher.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <new>

#include "algorithms/mesh/discreteCurvature.h"
#include "types/faceAddition.h"
#include "algorithms/parallelFor.h"

namespace Remeshing {

namespace {

constexpr int passLimit = 100;
constexpr float capCosine = -0.9848077f; // cos 170 degrees

// Passes over the edges that exist when each pass starts, in index order, until a pass changes
// nothing or the pass limit is reached. `step` returns whether it changed the mesh; it sees only
// edges that are neither deleted nor locked.
template <class Mesh, class Step>
void passOverEdges(Mesh& mesh, Step step)
{
    for (int pass = 0; pass < passLimit; ++pass) {
        bool changed = false;
        const int edges = static_cast<int>(mesh.n_edges());
        for (int ei = 0; ei < edges; ++ei) {
            const typename Mesh::EdgeHandle e(ei);
            if (!mesh.status(e).deleted() && !mesh.status(e).locked() && step(e))
                changed = true;
        }
        if (!changed)
            break;
    }
}

} // namespace

template <class Mesh>
BaseRemesherT<Mesh>::BaseRemesherT(Mesh& mesh, ProgressEmitter* progress, int threads)
    : mesh_(mesh), progress_(progress), threads_(std::max(1, threads))
{
}

template <class Mesh>
BaseRemesherT<Mesh>::~BaseRemesherT() = default;

template <class Mesh>
bool BaseRemesherT<Mesh>::onBoundary(VertexHandle v) const
{
    // The mesh library keeps a boundary halfedge as the outgoing halfedge of a boundary vertex, so
    // looking at this one is enough. A vertex without edges has no halfedge and counts as
    // boundary, which keeps it out of the smoothing.
    const auto h = mesh_.halfedge_handle(v);
    return !h.is_valid() || mesh_.is_boundary(h);
}

template <class Mesh>
bool BaseRemesherT<Mesh>::remesh(int iterations, bool projection)
{
    bool ok = true;
    try {
        selectFromVertices();
        runIterations(iterations, projection);
    } catch (const std::bad_alloc&) {
        // A half-changed mesh is not handed back: it is emptied and the result is false.
        // releaseSelection still runs afterwards; its loops then find no elements, and the status
        // requests are given back.
        mesh_.clean();
        std::cerr << "Remeshig: Out of memory\n";
        ok = false;
    }
    releaseSelection();
    return ok;
}

template <class Mesh>
void BaseRemesherT<Mesh>::selectFromVertices()
{
    mesh_.request_vertex_status();
    mesh_.request_edge_status();
    mesh_.request_face_status();
    bool any = false;
    for (auto v : mesh_.vertices())
        any = any || mesh_.status(v).selected();
    // Without a selection the whole mesh is worked on; wholeMesh_ remembers that the flags were
    // set here, so that releaseSelection clears them again.
    if (!any) {
        wholeMesh_ = true;
        for (auto v : mesh_.vertices())
            mesh_.status(v).set_selected(true);
    }
    for (auto v : mesh_.vertices())
        mesh_.status(v).set_locked(!mesh_.status(v).selected());
    for (auto e : mesh_.edges()) {
        const auto h = mesh_.halfedge_handle(e, 0);
        mesh_.status(e).set_locked(mesh_.status(mesh_.to_vertex_handle(h)).locked() ||
                                   mesh_.status(mesh_.from_vertex_handle(h)).locked());
    }
    // The ends and corners of feature lines stay where they are.
    for (auto v : mesh_.vertices()) {
        if (!mesh_.status(v).feature())
            continue;
        int featureEdges = 0;
        for (auto h : mesh_.voh_range(v))
            featureEdges += mesh_.status(mesh_.edge_handle(h)).feature() ? 1 : 0;
        // Two feature edges mean that the vertex lies within a line; one makes it an end, three or
        // more a corner. The edge locks were set above, so an edge at a vertex locked here can
        // still be split, or collapsed onto it.
        if (featureEdges != 2)
            mesh_.status(v).set_locked(true);
    }
    buildReference();
}

template <class Mesh>
void BaseRemesherT<Mesh>::buildReference()
{
    if (referenceTree_)
        releaseReference();
    // The reference vertices are the unlocked working vertices in index order; its faces are the
    // working faces with three unlocked corners, in index order, each with the same first corner,
    // unless the mesh library refuses one. So the tree is built from the working faces while the
    // reference is made, and made again from the reference in the rare case that it differs.
    std::vector<int> map(mesh_.n_vertices(), -1);
    std::vector<VertexHandle> free;
    free.reserve(mesh_.n_vertices());
    for (auto v : mesh_.vertices()) {
        const bool unlocked = !mesh_.status(v).locked();
        mesh_.status(v).set_tagged(unlocked);
        if (unlocked) {
            // With vertices 0, 2 and 3 of four unlocked, map becomes 0, -1, 1, 2, and a face over
            // 0, 2, 3 is added to the reference as 0, 1, 2. A face with a corner at -1 is left
            // out.
            map[static_cast<std::size_t>(v.idx())] = static_cast<int>(free.size());
            free.push_back(v);
        }
    }
    std::vector<std::array<VertexHandle, 3>> faces;
    std::vector<std::array<typename Mesh::Point, 3>> corners;
    faces.reserve(mesh_.n_faces());
    corners.reserve(mesh_.n_faces());
    for (auto f : mesh_.faces()) {
        auto h = mesh_.halfedge_handle(f);
        std::array<VertexHandle, 3> c;
        std::array<typename Mesh::Point, 3> p;
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            const auto v = mesh_.to_vertex_handle(h);
            c[static_cast<std::size_t>(i)] = VertexHandle(map[static_cast<std::size_t>(v.idx())]);
            p[static_cast<std::size_t>(i)] = mesh_.point(v);
            all = all && c[static_cast<std::size_t>(i)].is_valid();
            h = mesh_.next_halfedge_handle(h);
        }
        if (all) {
            faces.push_back(c);
            corners.push_back(p);
        }
    }
    std::vector<int>().swap(map);
    referenceMesh_ = std::make_unique<Mesh>();
    referenceTree_ = std::make_unique<qelta::algorithms::ReferenceBSP>(*referenceMesh_,
                                                                     std::numeric_limits<float>::infinity());
    bool allAdded = true;
    // Two tasks that may overlap: 1 builds the tree from the copied corners while 0 fills the
    // reference mesh. This works because build does not read the mesh when it is given the
    // corners; task 0 in turn must not touch `corners`, which is moved from.
    qelta::algorithms::parallelBlocks(threads_, 0, 2, 1, [&](int, long long from, long long to) {
        for (long long task = from; task < to; ++task) {
            if (task == 1) {
                referenceTree_->build(std::move(corners), threads_);
                continue;
            }
            Mesh& reference = *referenceMesh_;
            // A closed triangle mesh has three edges for two faces, so 1000 faces reserve 1500
            // edges; an open one has more, and the arrays grow.
            reference.reserve(free.size(), 3 * faces.size() / 2, faces.size());
            for (auto v : free)
                reference.add_vertex(mesh_.point(v));
            // The call stands left of && so that the remaining faces are still added after one was
            // refused.
            for (const auto& c : faces)
                allAdded = qelta::types::addFaceIfPossible(reference, c[0], c[1], c[2]).is_valid() && allAdded;
            for (auto v : mesh_.vertices())
                mesh_.status(v).set_selected(false);
            reference.request_face_normals();
            reference.request_vertex_normals();
            reference.update_face_normals();
            reference.update_vertex_normals();
        }
    });
    // The tree numbers faces by their place in `corners`, the mesh by the order in which they were
    // accepted. One refused face shifts the numbers behind it, and a different first corner would
    // pair barycentric weights with the wrong normals, so both are compared.
    bool same = allAdded;
    for (auto f : referenceMesh_->faces()) {
        if (!same)
            break;
        auto h = referenceMesh_->halfedge_handle(f);
        for (const auto& c : referenceTree_->corners(f.idx())) {
            same = same && referenceMesh_->point(referenceMesh_->to_vertex_handle(h)) == c;
            h = referenceMesh_->next_halfedge_handle(h);
        }
    }
    if (!same) {
        referenceTree_ = std::make_unique<qelta::algorithms::ReferenceBSP>(*referenceMesh_,
                                                                         std::numeric_limits<float>::infinity());
        referenceTree_->reserve(referenceMesh_->n_faces());
        for (auto f : referenceMesh_->faces())
            referenceTree_->addFace(f);
        referenceTree_->build(threads_);
    }
}

template <class Mesh>
void BaseRemesherT<Mesh>::releaseReference()
{
    // The tree holds a reference to the mesh, so it goes first.
    referenceTree_.reset();
    referenceMesh_.reset();
}

template <class Mesh>
typename Mesh::VertexHandle BaseRemesherT<Mesh>::referenceCorner(int face, int corner) const
{
    // Walks the halfedges in the order in which the tree lists its corners, so that corner i
    // belongs to weight i of closestReference.
    auto h = referenceMesh_->halfedge_handle(typename Mesh::FaceHandle(face));
    for (int i = 0; i < corner; ++i)
        h = referenceMesh_->next_halfedge_handle(h);
    return referenceMesh_->to_vertex_handle(h);
}

template <class Mesh>
bool BaseRemesherT<Mesh>::closestReference(VertexHandle v, int& face, typename Mesh::Point& point,
                                           float weights[3]) const
{
    const auto p = mesh_.point(v);
    face = referenceTree_->nearest(p).first;
    // No face is found when the reference is empty, for instance when no working face has three
    // unlocked corners; the vertex then stays where it is.
    if (face < 0)
        return false;
    const auto& c = referenceTree_->corners(face);
    // distPointTriangleSquared leaves its output alone for a triangle without area, so the
    // vertex's own position is set beforehand as the answer for that case.
    point = p;
    qelta::algorithms::distPointTriangleSquared(p, c[0], c[1], c[2], point);
    if (!qelta::algorithms::barycentricWeights(point, c[0], c[1], c[2], weights))
        weights[0] = weights[1] = weights[2] = 0.33333334f;
    return true;
}

template <class Mesh>
void BaseRemesherT<Mesh>::projectVertex(VertexHandle v)
{
    int face;
    typename Mesh::Point point;
    float w[3];
    if (closestReference(v, face, point, w))
        placeOnReference(v, face, point, w);
}

template <class Mesh>
void BaseRemesherT<Mesh>::placeOnReference(VertexHandle v, int face, const typename Mesh::Point& point,
                                           const float w[3])
{
    mesh_.set_point(v, point);
    typename Mesh::Normal n(0.f, 0.f, 0.f);
    for (int i = 0; i < 3; ++i)
        n += referenceMesh_->normal(referenceCorner(face, i)) * w[i];
    const float length = n.norm();
    if (length > 0.f)
        mesh_.set_normal(v, n / length);
}

template <class Mesh>
void BaseRemesherT<Mesh>::runIterations(int iterations, bool projection)
{
    // Four reports per iteration and one for the relaxation add up to 100: ten iterations give 41
    // steps of about 2.44. With zero iterations the relaxation and the cap flips still run.
    const double step = 100.0 / (4.0 * iterations + 1.0);
    double total = 0.0;
    auto report = [&] {
        total += step;
        if (progress_)
            progress_->report(total);
    };
    for (int i = 0; i < iterations; ++i) {
        splitTooLongEdges();
        report();
        collapseTooShortEdges();
        report();
        flipForValence();
        report();
        smoothTangentially(projection);
        report();
    }
    relaxAreas(projection);
    report();
    flipCaps();
}

template <class Mesh>
void BaseRemesherT<Mesh>::splitTooLongEdges()
{
    OpenMesh::FPropHandleT<int> partIds;
    const bool hasPartIds = mesh_.get_property_handle(partIds, "Nastran PIDs");
    passOverEdges(mesh_, [&](typename Mesh::EdgeHandle e) {
        const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
        const auto a = mesh_.to_vertex_handle(h0), b = mesh_.to_vertex_handle(h1);
        if (!edgeTooLong(a, b))
            return false;
        const bool feature = mesh_.status(e).feature();
        // The faces on both sides and their third corners, for the part ids of the pieces.
        const auto f0 = mesh_.face_handle(h0), f1 = mesh_.face_handle(h1);
        const auto o0 = f0.is_valid() ? mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h0)) : VertexHandle();
        const auto o1 = f1.is_valid() ? mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h1)) : VertexHandle();
        // The split appends its new faces, so a face with an index below this existed before and
        // already has its part id.
        const int firstNewFace = static_cast<int>(mesh_.n_faces());

        const auto v = mesh_.add_vertex((mesh_.point(a) + mesh_.point(b)) * 0.5f);
        mesh_.split(e, v);
        mesh_.status(v).set_selected(true);
        // New edges to a locked corner stay locked like the rest of the locked region.
        for (auto h : mesh_.voh_range(v)) {
            const auto w = mesh_.to_vertex_handle(h);
            mesh_.status(mesh_.edge_handle(h)).set_locked(mesh_.status(w).locked());
        }
        if (feature) {
            // On a feature line the new vertex stays at the midpoint, since a projection could
            // pull it off the line. e keeps its own flag, so the other half is the one to mark;
            // the edges to the third corners do not belong to the line.
            mesh_.status(v).set_feature(true);
            for (auto h : mesh_.voh_range(v)) {
                const auto w = mesh_.to_vertex_handle(h);
                if ((w == a || w == b) && mesh_.edge_handle(h) != e)
                    mesh_.status(mesh_.edge_handle(h)).set_feature(true);
            }
            auto n = mesh_.normal(a) + mesh_.normal(b);
            const float length = n.norm();
            if (length > 0.f)
                mesh_.set_normal(v, n / length);
        } else {
            // Done whatever the projection setting says: this also gives the new vertex its normal
            // and, in the adaptive remesher, the curvature that the length tests read.
            projectVertex(v);
        }
        if (hasPartIds)
            for (auto f : mesh_.vf_range(v)) {
                if (f.idx() < firstNewFace)
                    continue;
                for (auto w : mesh_.fv_range(f)) {
                    if (w == o0 && f0.is_valid())
                        mesh_.property(partIds, f) = mesh_.property(partIds, f0);
                    else if (w == o1 && f1.is_valid())
                        mesh_.property(partIds, f) = mesh_.property(partIds, f1);
                }
            }
        return true;
    });
}

template <class Mesh>
void BaseRemesherT<Mesh>::collapseTooShortEdges()
{
    passOverEdges(mesh_, [&](typename Mesh::EdgeHandle e) {
        const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
        const auto P = mesh_.to_vertex_handle(h0), Q = mesh_.to_vertex_handle(h1);
        if (!edgeTooShort(P, Q))
            return false;
        // Both ends start as candidates for removal and the rules below strike them out; the edge
        // can collapse if at least one is left.
        bool removeP = true, removeQ = true;
        const bool featureEdge = mesh_.status(e).feature();
        const bool fP = mesh_.status(P).feature(), fQ = mesh_.status(Q).feature();
        if (featureEdge && !fP && !fQ)
            std::cerr << "Bad luck" << std::endl;

        const bool bP = onBoundary(P), bQ = onBoundary(Q);
        // An inner vertex may move onto a boundary vertex but not the reverse, which would pull
        // the border inwards: with P inside and Q on the border, Q is kept. Two boundary vertices
        // may merge along a boundary edge; across an inner edge that would pinch the sheet.
        if (!bP) {
            removeQ = removeQ && !bQ;
        } else if (!bQ) {
            removeP = false;
        } else if (!mesh_.is_boundary(h0) && !mesh_.is_boundary(h1)) {
            return false; // an inner edge between two boundary vertices
        }
        const bool lP = mesh_.status(P).locked(), lQ = mesh_.status(Q).locked();
        if (lP && lQ)
            return false;
        if (lP)
            removeP = false;
        if (lQ)
            removeQ = false;
        auto featureAt = [&](typename Mesh::HalfedgeHandle h) {
            return h.is_valid() && mesh_.status(mesh_.edge_handle(h)).feature();
        };
        // h0 runs from Q to P, so next(h0) and prev(h1) lie on the edges that join P to its
        // neighbours beside this edge. Removing P would merge such an edge with its counterpart at
        // Q, and a feature line along it could be lost.
        if (featureAt(mesh_.next_halfedge_handle(h0)) || featureAt(mesh_.prev_halfedge_handle(h1)))
            removeP = false;
        if (featureAt(mesh_.prev_halfedge_handle(h0)) || featureAt(mesh_.next_halfedge_handle(h1)))
            removeQ = false;
        // A feature vertex outlives one that is not. Two feature vertices without a feature edge
        // between them sit on different lines or different parts of one, and joining them would
        // weld these together.
        if (!fP) {
            if (fQ)
                removeQ = false;
        } else if (!fQ) {
            removeP = false;
        } else if (!featureEdge) {
            return false;
        }
        // A collapse moves the start of a halfedge into its end: h1 runs from P to Q and removes
        // P, h0 removes Q.
        removeP = removeP && mesh_.is_collapse_ok(h1);
        removeQ = removeQ && mesh_.is_collapse_ok(h0);
        // With both possible, the vertex of lower valence goes: 5 at P and 7 at Q remove P, a tie
        // removes Q.
        if (removeP && removeQ) {
            removeP = mesh_.valence(P) < mesh_.valence(Q);
            removeQ = !removeP;
        }
        if (!removeP && !removeQ)
            return false;
        const auto gone = removeP ? P : Q;
        const auto kept = removeP ? Q : P;
        bool tooLong = false;
        // The kept vertex inherits the edges of the removed one. If one of them would be too long
        // the collapse is dropped, since the next split pass would cut it again: with a uniform
        // target of 10, an edge under 7 collapses unless that makes one over 14.
        for (auto w : mesh_.vv_range(gone))
            if (edgeTooLong(kept, w)) {
                tooLong = true;
                break;
            }
        if (tooLong)
            return false;
        mesh_.collapse(removeP ? h1 : h0);
        return true;
    });
    // Compacts the index ranges, so handles taken before this line are stale. It has to happen
    // before projectFreeVertices and relaxAreas, which visit vertex indices without testing for
    // deleted ones.
    mesh_.garbage_collection();
}

// A pass sees every edge; an edge whose neighbourhood no flip has changed since it was last
// looked at decides as it did then (no flip), so only the edges around each flip are looked at
// again: those at the four vertices whose valences changed and those facing them.
template <class Mesh>
void BaseRemesherT<Mesh>::flipForValence()
{
    valence_.assign(mesh_.n_vertices(), 0);
    for (auto v : mesh_.vertices())
        valence_[static_cast<std::size_t>(v.idx())] = static_cast<int>(mesh_.valence(v));
    auto target = [&](VertexHandle v) { return onBoundary(v) ? 4 : 6; };
    const int edges = static_cast<int>(mesh_.n_edges());
    std::vector<char> unseen(static_cast<std::size_t>(edges), 1);
    auto markAround = [&](VertexHandle x) {
        for (auto h : mesh_.voh_range(x)) {
            unseen[static_cast<std::size_t>(mesh_.edge_handle(h).idx())] = 1;
            if (mesh_.face_handle(h).is_valid())
                unseen[static_cast<std::size_t>(mesh_.edge_handle(mesh_.next_halfedge_handle(h)).idx())] = 1;
        }
    };
    auto flipIfBetter = [&](typename Mesh::EdgeHandle e) {
        if (mesh_.status(e).feature())
            return false;
        const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
        const auto n0 = mesh_.next_halfedge_handle(h0), n1 = mesh_.next_halfedge_handle(h1);
        if (!n0.is_valid()) {
            std::cerr << "Error v2" << std::endl;
            unseen[static_cast<std::size_t>(e.idx())] = 1; // looked at in every pass
            return false;
        }
        if (!n1.is_valid()) {
            std::cerr << "Error v3" << std::endl;
            unseen[static_cast<std::size_t>(e.idx())] = 1;
            return false;
        }
        const VertexHandle v[4] = {mesh_.to_vertex_handle(h0), mesh_.to_vertex_handle(h1), mesh_.to_vertex_handle(n0),
                                   mesh_.to_vertex_handle(n1)};
        if (!v[2].is_valid())
            return false;
        bool locked = false;
        for (auto w : v)
            locked = locked || mesh_.status(w).locked();
        if (locked)
            return false;
        const int change[4] = {-1, -1, 1, 1};
        int before = 0, after = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = valence_[static_cast<std::size_t>(v[i].idx())] - target(v[i]);
            before += d * d;
            after += (d + change[i]) * (d + change[i]);
        }
        // Inner valences 7, 7, 5, 5 have a squared deviation of 4, and 0 after the flip; 6, 6, 6,
        // 6 would go from 0 to 4 and are left. Because the sum has to fall strictly, flips cannot
        // keep undoing each other.
        if (!(after < before) || !mesh_.is_flip_ok(e))
            return false;
        mesh_.flip(e);
        for (int i = 0; i < 4; ++i) {
            valence_[static_cast<std::size_t>(v[i].idx())] += change[i];
            markAround(v[i]);
        }
        return true;
    };
    for (int pass = 0; pass < passLimit; ++pass) {
        bool changed = false;
        for (int ei = 0; ei < edges; ++ei) {
            if (!unseen[static_cast<std::size_t>(ei)])
                continue;
            // Cleared before the test, because a flip sets the mark again for this edge and its
            // surroundings. Marks on higher indices are picked up in this pass, those on lower
            // ones in the next.
            unseen[static_cast<std::size_t>(ei)] = 0;
            const typename Mesh::EdgeHandle e(ei);
            if (!mesh_.status(e).deleted() && !mesh_.status(e).locked() && flipIfBetter(e))
                changed = true;
        }
        if (!changed)
            break;
    }
}

// A projection moves only its own vertex and reads only the frozen reference, so the vertices
// go in any order.
template <class Mesh>
void BaseRemesherT<Mesh>::projectFreeVertices()
{
    qelta::algorithms::parallelForWithExceptions(threads_, 0, static_cast<long long>(mesh_.n_vertices()),
                                                 [&](int, long long i) {
                                                     const VertexHandle v(static_cast<int>(i));
                                                     if (!mesh_.status(v).locked() && !mesh_.status(v).feature())
                                                         projectVertex(v);
                                                 });
}

template <class Mesh>
template <class Weight>
void BaseRemesherT<Mesh>::sweepTangentially(const std::vector<VertexHandle>& moving, Weight weight, float scale)
{
    // The sweeps do not change the connectivity: the one-rings are listed once, in the mesh's
    // circulation order, so that every sum adds its terms in the same order.
    const auto count = static_cast<long long>(moving.size());
    // Entry i + 1 first holds the ring size of vertex i, and the running sum turns the sizes into
    // offsets: 5, 6, 4 become 0, 5, 11, 15, so the second vertex owns entries 5 to 10 of `rings`.
    // Threads can then fill the rings without overlapping.
    std::vector<std::size_t> ringStart(moving.size() + 1, 0);
    qelta::algorithms::parallelForWithExceptions(threads_, 0, count, [&](int, long long i) {
        ringStart[static_cast<std::size_t>(i) + 1] = mesh_.valence(moving[static_cast<std::size_t>(i)]);
    });
    for (std::size_t i = 0; i < moving.size(); ++i)
        ringStart[i + 1] += ringStart[i];
    std::vector<VertexHandle> rings(ringStart.back());
    qelta::algorithms::parallelForWithExceptions(threads_, 0, count, [&](int, long long i) {
        std::size_t at = ringStart[static_cast<std::size_t>(i)];
        for (auto w : mesh_.vv_range(moving[static_cast<std::size_t>(i)]))
            rings[at++] = w;
    });
    update_.assign(moving.size(), typename Mesh::Point(0.f, 0.f, 0.f));
    for (int sweep = 0; sweep < 10; ++sweep) {
        // Moves are computed from the positions of the last sweep and applied in a second loop.
        // Moving vertices at once would make the result depend on the order in which the threads
        // reach them.
        qelta::algorithms::parallelForWithExceptions(threads_, 0, count, [&](int, long long li) {
            const auto i = static_cast<std::size_t>(li);
            const auto v = moving[i];
            typename Mesh::Point sum(0.f, 0.f, 0.f);
            float W = 0.f;
            for (std::size_t r = ringStart[i]; r < ringStart[i + 1]; ++r) {
                const float ww = weight(rings[r]);
                sum += mesh_.point(rings[r]) * ww;
                W += ww;
            }
            typename Mesh::Point u(0.f, 0.f, 0.f);
            if (W != 0.f) {
                u = sum / W - mesh_.point(v);
                const auto& n = mesh_.normal(v);
                // Takes out the part along the unit normal, leaving a move in the tangent plane: u
                // = (1, 0, 2) with n = (0, 0, 1) becomes (1, 0, 0). The normals are not refreshed
                // between sweeps.
                u -= n * (u | n);
                u *= scale;
            }
            update_[i] = u;
        });
        qelta::algorithms::parallelForWithExceptions(threads_, 0, count, [&](int, long long li) {
            const auto i = static_cast<std::size_t>(li);
            mesh_.set_point(moving[i], mesh_.point(moving[i]) + update_[i]);
        });
    }
}

template <class Mesh>
void BaseRemesherT<Mesh>::smoothTangentially(bool projection)
{
    std::vector<VertexHandle> moving;
    for (auto v : mesh_.vertices()) {
        const bool free = !mesh_.status(v).locked() && !mesh_.status(v).feature() && !onBoundary(v);
        mesh_.status(v).set_tagged(free);
        if (free)
            moving.push_back(v);
    }
    sweepTangentially(moving, [](VertexHandle) { return 1.f; }, 1.f);
    for (auto v : mesh_.vertices())
        mesh_.status(v).set_tagged(false);
    if (projection)
        projectFreeVertices();
}

template <class Mesh>
void BaseRemesherT<Mesh>::relaxAreas(bool projection)
{
    // The vertices that move (off the boundary and not next to it), and those next to one of them,
    // whose areas weigh the moves: looked up on the threads, listed in index order.
    const auto vertices = static_cast<long long>(mesh_.n_vertices());
    // char instead of bool, because vector<bool> packs several flags into one word and threads
    // writing neighbouring entries would race.
    std::vector<char> free(mesh_.n_vertices()), nearFree(mesh_.n_vertices());
    qelta::algorithms::parallelForWithExceptions(threads_, 0, vertices, [&](int, long long i) {
        const VertexHandle v(static_cast<int>(i));
        bool isFree = !mesh_.status(v).locked() && !mesh_.status(v).feature() && !onBoundary(v);
        if (isFree)
            for (auto w : mesh_.vv_range(v))
                isFree = isFree && !onBoundary(w);
        free[static_cast<std::size_t>(i)] = isFree;
    });
    // A loop of its own, since it reads the flags of neighbours and needs them finished. It marks
    // the whole ring of a moving vertex, so the weights that sweepTangentially asks for have been
    // computed.
    qelta::algorithms::parallelForWithExceptions(threads_, 0, vertices, [&](int, long long i) {
        bool nearTagged = false;
        for (auto w : mesh_.vv_range(VertexHandle(static_cast<int>(i))))
            nearTagged = nearTagged || free[static_cast<std::size_t>(w.idx())];
        nearFree[static_cast<std::size_t>(i)] = nearTagged;
    });
    std::vector<VertexHandle> moving, weighted;
    for (auto v : mesh_.vertices()) {
        const auto i = static_cast<std::size_t>(v.idx());
        mesh_.status(v).set_tagged(free[i]);
        mesh_.status(v).set_tagged2(nearFree[i]);
        if (nearFree[i])
            weighted.push_back(v);
        if (free[i])
            moving.push_back(v);
    }
    const qelta::algorithms::DiffGeoT geometry(mesh_);
    area_.assign(mesh_.n_vertices(), 0.f);
    qelta::algorithms::parallelForWithExceptions(threads_, 0, static_cast<long long>(weighted.size()),
                                                 [&](int, long long i) {
                                                     const auto v = weighted[static_cast<std::size_t>(i)];
                                                     const float a = geometry.mixedArea(v);
                                                     // Squaring sharpens the pull towards neighbours with
                                                     // large areas: areas 1 and 2 weigh 1 and 4. Vertices
                                                     // drift to the sparse side, which evens out the
                                                     // triangle sizes.
                                                     area_[static_cast<std::size_t>(v.idx())] = a * a;
                                                 });
    sweepTangentially(moving, [&](VertexHandle w) { return area_[static_cast<std::size_t>(w.idx())]; }, 0.1f);
    for (auto v : mesh_.vertices()) {
        mesh_.status(v).set_tagged(false);
        mesh_.status(v).set_tagged2(false);
    }
    if (projection)
        projectFreeVertices();
}

template <class Mesh>
void BaseRemesherT<Mesh>::flipCaps()
{
    OpenMesh::FPropHandleT<int> partIds;
    const bool hasPartIds = mesh_.get_property_handle(partIds, "Nastran PIDs");
    const int edges = static_cast<int>(mesh_.n_edges());
    // The smaller of the angles facing the edge, as its cosine, and the corner X it is at.
    auto capCorner = [&](typename Mesh::EdgeHandle e, VertexHandle& X) {
        const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
        const auto P = mesh_.to_vertex_handle(h0), Q = mesh_.to_vertex_handle(h1);
        const auto a = mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h0));
        const auto b = mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h1));
        auto cosineAt = [&](VertexHandle x) {
            const auto toQ = (mesh_.point(Q) - mesh_.point(x)).normalized();
            const auto toP = (mesh_.point(P) - mesh_.point(x)).normalized();
            return toQ | toP;
        };
        const float ca = cosineAt(a), cb = cosineAt(b);
        // The lower cosine belongs to the wider angle: ca = 0.5 and cb = -0.99 give X = b, with an
        // angle of about 172 degrees.
        X = ca >= cb ? b : a;
        return ca >= cb ? cb : ca;
    };
    // The angles are measured first, on the stage's threads: few edges have a cap. An edge is
    // looked at again after a flip changed one of its triangles or moved one of their corners.
    std::vector<char> look(static_cast<std::size_t>(edges));
    qelta::algorithms::parallelForWithExceptions(threads_, 0, edges, [&](int, long long i) {
        const typename Mesh::EdgeHandle e(static_cast<int>(i));
        VertexHandle X;
        look[static_cast<std::size_t>(i)] = !mesh_.status(e).locked() && capCorner(e, X) < capCosine;
    });
    auto lookAgainAt = [&](typename Mesh::FaceHandle f) {
        if (f.is_valid())
            for (auto h : mesh_.fh_range(f))
                look[static_cast<std::size_t>(mesh_.edge_handle(h).idx())] = 1;
    };
    // The legality test costs more than the angle and few edges get past the angle.
    for (int ei = 0; ei < edges; ++ei) {
        if (!look[static_cast<std::size_t>(ei)])
            continue;
        const typename Mesh::EdgeHandle e(ei);
        if (mesh_.status(e).locked())
            continue;
        const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
        const auto P = mesh_.to_vertex_handle(h0), Q = mesh_.to_vertex_handle(h1);
        const auto a = mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h0));
        VertexHandle X;
        // Measured again, because flips may have changed the angle since the first look. A
        // boundary edge has no triangle on one side, so the corner taken there means nothing;
        // is_flip_ok turns such an edge down.
        const float c = capCorner(e, X);
        if (!(c < capCosine) || !mesh_.is_flip_ok(e))
            continue;
        const bool featureEdge = mesh_.status(e).feature();
        if (featureEdge && mesh_.status(X).feature())
            continue;
        if (hasPartIds) {
            // X is the wide corner of the thin triangle fx. After the flip both triangles are cut
            // mostly from the larger neighbour, so fx takes that neighbour's part id.
            const auto fx = X == a ? mesh_.face_handle(h0) : mesh_.face_handle(h1);
            const auto other = X == a ? mesh_.face_handle(h1) : mesh_.face_handle(h0);
            mesh_.property(partIds, fx) = mesh_.property(partIds, other);
        }
        // The flip removes the edge from P to Q; with X at its midpoint, the path over P, X and Q
        // follows the same line.
        if (featureEdge)
            mesh_.set_point(X, (mesh_.point(P) + mesh_.point(Q)) * 0.5f);
        mesh_.flip(e);
        lookAgainAt(mesh_.face_handle(h0));
        lookAgainAt(mesh_.face_handle(h1));
        if (featureEdge)
            for (auto f : mesh_.vf_range(X))
                lookAgainAt(f);
    }
}

template <class Mesh>
void BaseRemesherT<Mesh>::releaseSelection()
{
    std::vector<int>().swap(valence_);
    std::vector<typename Mesh::Point>().swap(update_);
    std::vector<float>().swap(area_);
    releaseReference();
    if (!mesh_.has_vertex_status())
        return;
    for (auto v : mesh_.vertices()) {
        mesh_.status(v).set_locked(false);
        if (wholeMesh_)
            mesh_.status(v).set_selected(false);
    }
    for (auto e : mesh_.edges())
        mesh_.status(e).set_locked(false);
    // The mesh library counts status requests; these three undo the ones in selectFromVertices,
    // and a caller's own requests stay in force.
    mesh_.release_face_status();
    mesh_.release_edge_status();
    mesh_.release_vertex_status();
}

// ---- uniform ----

template <class Mesh>
bool UniformRemesherT<Mesh>::remesh(float targetLength, int iterations, bool projection)
{
    // A target of 10 gives the limits 14 and 7. An edge just over 14 is split into halves just
    // over 7, which are not short enough to collapse straight away. The limits are squared once so
    // that the tests need no square root.
    upper_ = static_cast<float>(static_cast<double>(targetLength) * 1.4);
    lower_ = static_cast<float>(static_cast<double>(targetLength) * 0.7);
    upper2_ = upper_ * upper_;
    lower2_ = lower_ * lower_;
    return BaseRemesherT<Mesh>::remesh(iterations, projection);
}

template <class Mesh>
bool UniformRemesherT<Mesh>::edgeTooLong(VertexHandle a, VertexHandle b) const
{
    return (this->mesh_.point(a) - this->mesh_.point(b)).sqrnorm() > upper2_;
}

template <class Mesh>
bool UniformRemesherT<Mesh>::edgeTooShort(VertexHandle a, VertexHandle b) const
{
    return (this->mesh_.point(a) - this->mesh_.point(b)).sqrnorm() < lower2_;
}

// ---- adaptive ----

template <class Mesh>
bool AdaptiveRemesherT<Mesh>::remesh(float errorTolerance, float lower, float upper, int iterations, bool projection)
{
    error_ = errorTolerance;
    lower_ = lower;
    upper_ = upper;
    const bool ok = BaseRemesherT<Mesh>::remesh(iterations, projection);
    if (curvature_.is_valid())
        this->mesh_.remove_property(curvature_);
    return ok;
}

template <class Mesh>
void AdaptiveRemesherT<Mesh>::buildReference()
{
    // The reference has to exist before its curvature can be measured. Its values are the ones
    // projectVertex interpolates; those measured on the working mesh are start values, which
    // locked vertices keep.
    BaseRemesherT<Mesh>::buildReference();
    this->referenceMesh_->add_property(referenceCurvature_);
    qelta::algorithms::writeMaxPrincipalCurvature(*this->referenceMesh_, referenceCurvature_);
    if (!curvature_.is_valid())
        this->mesh_.add_property(curvature_);
    qelta::algorithms::writeMaxPrincipalCurvature(this->mesh_, curvature_);
}

template <class Mesh>
void AdaptiveRemesherT<Mesh>::projectVertex(VertexHandle v)
{
    int face;
    typename Mesh::Point point;
    float w[3];
    if (!this->closestReference(v, face, point, w)) {
        // one write, so that lines from several threads do not mix
        std::cerr << "AdaptiveRemesherT: Projection, invalid face handle\n";
        return;
    }
    this->placeOnReference(v, face, point, w);
    float k = 0.f;
    // The same weights as for the normal, so a moved or new vertex gets the curvature of the
    // frozen surface at its position, not one measured on the changing mesh.
    for (int i = 0; i < 3; ++i)
        k += w[i] * this->referenceMesh_->property(referenceCurvature_, this->referenceCorner(face, i));
    this->mesh_.property(curvature_, v) = k;
}

template <class Mesh>
float AdaptiveRemesherT<Mesh>::targetLength(VertexHandle a, VertexHandle b) const
{
    const float H = (this->mesh_.property(curvature_, a) + this->mesh_.property(curvature_, b)) * 0.5f;
    // A chord that departs from a circle of radius r = 1 / H by at most e is 2 * sqrt(2 r e - e^2)
    // long. With H = 0.1 and e = 0.1 that is 2 * sqrt(1.99), about 2.82.
    const double t = 2.0 * (1.0 / static_cast<double>(H)) * error_ - static_cast<double>(error_ * error_);
    const float c = static_cast<float>(t);
    // With a positive tolerance, H = 0 makes c infinite and the result upper_. Where c is not
    // positive, as for a negative H or a radius below half the tolerance, the tolerance itself is
    // taken and then limited.
    const float l = c > 0.f ? 2.f * std::sqrt(c) : error_;
    return l < lower_ ? lower_ : std::min(upper_, l);
}

template <class Mesh>
bool AdaptiveRemesherT<Mesh>::edgeTooLong(VertexHandle a, VertexHandle b) const
{
    // A target of 3 splits edges above 4, while edgeTooShort collapses those under 2.4; edges
    // between the two are left alone.
    const auto limit = static_cast<float>(targetLength(a, b) * (4.0 / 3.0));
    return (this->mesh_.point(a) - this->mesh_.point(b)).sqrnorm() > limit * limit;
}

template <class Mesh>
bool AdaptiveRemesherT<Mesh>::edgeTooShort(VertexHandle a, VertexHandle b) const
{
    const auto limit = static_cast<float>(targetLength(a, b) * 0.8);
    return (this->mesh_.point(a) - this->mesh_.point(b)).sqrnorm() < limit * limit;
}

// The member templates are defined in this source file, so users link against these
// instantiations; another mesh type needs its own lines here.
template class BaseRemesherT<qelta::types::triMeshKernel>;
template class UniformRemesherT<qelta::types::triMeshKernel>;
template class AdaptiveRemesherT<qelta::types::triMeshKernel>;

} // namespace Remeshing
