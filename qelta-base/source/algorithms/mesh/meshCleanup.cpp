/*
 * Runs the chosen repairs on a mesh in a fixed order. Most of them are pairs: one pass marks
 * vertices or edges with the selected flag, and a second pass removes what is marked. That flag is
 * the only link between the two, so nothing may change the selection in between, and a selecting
 * pass overwrites the one before. Removed elements are first only flagged as deleted;
 * collectGarbage then renumbers the mesh, after which earlier handles and indices no longer hold.
 */
#include "algorithms/mesh/meshCleanup.h"

#include <cmath>
#include <iostream>

#include "types/faceAddition.h"
#include "algorithms/mesh/garbageCollection.h"
#include "algorithms/mesh/meshRepair.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/mesh/parallelNormals.h"
#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

using Mesh = qelta::types::triMeshKernel;

namespace {

constexpr double degreesToRadians = 0.017453292519943295;

void printStep(const char* line)
{
    std::cout << (std::string(line) + "\n") << std::flush;
}

// An isolated vertex counts as boundary here, which keeps it out of the flat vertex steps.
bool onBoundary(const Mesh& m, Mesh::VertexHandle v)
{
    return m.is_isolated(v) || m.is_boundary(v);
}

} // namespace

void clearEdgeSelection(qelta::types::triMesh* mesh)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    for (auto e : m.edges())
        m.status(e).set_selected(false);
}

// Selects inner vertices with exactly three faces whose normals lie pairwise within `degrees` of
// each other. The angle test is done on cosines, where a smaller angle means a larger value: 60
// degrees gives c = 0.5, and a dot product of 0.9 passes. The normals are brought up to date
// first, since they are read from the mesh.
void selectFlatVertices(qelta::types::triMesh* mesh, double degrees)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    m.request_face_normals();
    m.request_vertex_normals();
    updatePresentNormals(m, arenaThreads());
    const auto c = static_cast<float>(std::cos(degrees * degreesToRadians));
    parallelForWithExceptions(arenaThreads(), 0, static_cast<long long>(m.n_vertices()), [&](int, long long i) {
        const Mesh::VertexHandle v(static_cast<int>(i));
        m.status(v).set_selected(false);
        // The valence test also protects the array below, which has room for three normals.
        if (m.status(v).deleted() || onBoundary(m, v) || m.valence(v) != 3)
            return;
        Mesh::Normal n[3];
        int k = 0;
        for (auto f : m.vf_range(v))
            n[k++] = m.normal(f);
        if (k == 3 && (n[0] | n[1]) > c && (n[2] | n[0]) > c && (n[2] | n[1]) > c)
            m.status(v).set_selected(true);
    });
}

// Replaces the three faces around each selected vertex by one triangle over its neighbours.
// Boundary and valence are tested again because an earlier replacement lowers the valence of the
// vertices around it. Feature vertices stay.
void removeFlatVertices(qelta::types::triMesh* mesh)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    bool replaced = false;
    for (auto v : m.vertices()) {
        if (!m.status(v).selected() || m.status(v).feature() || onBoundary(m, v) || m.valence(v) != 3)
            continue;
        // (v, a, b) is one of the fan's faces; the triangle (a, b, c) keeps its orientation.
        const auto h = m.halfedge_handle(v);
        const auto a = m.to_vertex_handle(h);
        const auto b = m.to_vertex_handle(m.next_halfedge_handle(h));
        Mesh::VertexHandle c;
        for (auto w : m.vv_range(v))
            if (w != a && w != b)
                c = w;
        // The old faces have to go first, as their outer edges have no free side before that.
        // `false` keeps neighbours that lose their last face, so a, b and c still exist for the
        // new triangle.
        m.delete_vertex(v, false);
        qelta::types::addFaceIfPossible(m, a, b, c);
        replaced = true;
    }
    if (replaced)
        collectGarbage(m, arenaThreads());
}

// Sets or clears the flag of each edge by its length. With a length of 2, an edge of exactly 2 is
// selected in neither direction. The negated >= also selects an edge whose length is NaN as
// shorter.
void selectEdgesByLength(qelta::types::triMesh* mesh, double length, edgeLength direction)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    parallelForWithExceptions(arenaThreads(), 0, static_cast<long long>(m.n_edges()), [&](int, long long i) {
        const Mesh::EdgeHandle e(static_cast<int>(i));
        const float l = m.calc_edge_length(e);
        const bool select = !m.status(e).deleted() && (direction == edgeLength::longer ? l > length : !(l >= length));
        m.status(e).set_selected(select);
    });
}

void selectShortEdges(qelta::types::triMesh* mesh, double length)
{
    selectEdgesByLength(mesh, length, edgeLength::shorter);
}

void selectLongEdges(qelta::types::triMesh* mesh, double length)
{
    selectEdgesByLength(mesh, length, edgeLength::longer);
}

// Collapses each selected edge onto one of its end points. h0 runs from b to a, so collapsing it
// removes b and keeps a where it is; h1 does the reverse and is tried second. Lengths and angles
// are not measured again, so an edge stays due even if an earlier collapse has changed it.
void collapseSelectedEdges(qelta::types::triMesh* mesh)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    bool collapsed = false;
    for (auto e : m.edges()) {
        // Collapsing one edge also deletes edges beside it, which may still come up in this loop.
        if (m.status(e).deleted() || !m.status(e).selected())
            continue;
        const auto h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        const auto a = m.to_vertex_handle(h0), b = m.to_vertex_handle(h1);
        const bool aBoundary = onBoundary(m, a), bBoundary = onBoundary(m, b);
        const bool aFeature = m.status(a).feature(), bFeature = m.status(b).feature();
        const bool edgeFeature = m.status(e).feature();
        // An inner vertex must not swallow a boundary one, as that would pull the border inwards.
        // A feature vertex may go only along a feature edge into another feature vertex.
        const bool removeB = !(bBoundary && !aBoundary) && (!bFeature || (aFeature && edgeFeature));
        if (removeB && m.is_collapse_ok(h0)) {
            m.collapse(h0);
            collapsed = true;
            continue;
        }
        const bool removeA = !(aBoundary && !bBoundary) && (!aFeature || (bFeature && edgeFeature));
        if (removeA && m.is_collapse_ok(h1)) {
            m.collapse(h1);
            collapsed = true;
        }
    }
    // A collection with nothing deleted would only walk the whole mesh.
    if (collapsed || hasDeletedElements(m))
        collectGarbage(m, arenaThreads());
    updatePresentNormals(m, arenaThreads());
}

// Flips edges that face an angle wider than `degrees`. The selection is cleared first and set
// again for flipped edges, so afterwards it shows which edges were flipped.
void flipSkinnyTriangles(qelta::types::triMesh* mesh, double degrees)
{
    if (!mesh)
        return;
    clearEdgeSelection(mesh);
    auto& m = mesh->kernel();
    const double c = std::cos(degrees * degreesToRadians);
    // Whether the angle facing h in its triangle is wider than `degrees`.
    auto wide = [&](Mesh::HalfedgeHandle h) {
        // A boundary halfedge has no triangle and so no facing angle.
        if (m.is_boundary(h))
            return false;
        const auto x = m.point(m.to_vertex_handle(m.next_halfedge_handle(h)));
        auto d0 = m.point(m.from_vertex_handle(h)) - x;
        auto d1 = m.point(m.to_vertex_handle(h)) - x;
        const float cosine = (d0.normalize() | d1.normalize());
        return cosine < c;
    };
    // The edges facing a wide angle are found side by side first. A flip changes only the two
    // triangles of the edge it flips, so the edges round them are looked at again in their turn;
    // every other edge keeps its triangles and stays as it is.
    const auto edges = static_cast<long long>(m.n_edges());
    // One char per edge lets threads write neighbouring entries independently, which the packed
    // bits of vector<bool> would not allow.
    std::vector<char> visit(static_cast<std::size_t>(edges), 0);
    parallelForWithExceptions(
        arenaThreads(), 0, edges,
        [&](int, long long i) {
            const Mesh::EdgeHandle e(static_cast<int>(i));
            visit[std::size_t(i)] = !m.status(e).feature() && (wide(m.halfedge_handle(e, 0)) || wide(m.halfedge_handle(e, 1)));
        },
        4096);
    // One walk in index order: a mark set on an edge already passed has no further effect.
    // is_flip_ok is asked here and not in the parallel pass, because earlier flips change the
    // answer.
    for (auto e : m.edges()) {
        if (!visit[static_cast<std::size_t>(e.idx())] || m.status(e).feature() || !m.is_flip_ok(e))
            continue;
        for (int side = 0; side < 2; ++side) {
            const auto h = m.halfedge_handle(e, side);
            if (!wide(h))
                continue;
            m.status(e).set_selected(true);
            m.flip(e);
            for (int s2 = 0; s2 < 2; ++s2) {
                const auto g = m.halfedge_handle(e, s2);
                visit[static_cast<std::size_t>(m.edge_handle(m.next_halfedge_handle(g)).idx())] = 1;
                visit[static_cast<std::size_t>(m.edge_handle(m.prev_halfedge_handle(g)).idx())] = 1;
            }
        }
    }
}

// Selects edges whose two face normals differ by more than `degrees`. At 120 degrees c is -0.5, so
// a fold with a dot product of -0.9 is selected. Edges with a face on one side only are left
// unselected.
void selectFoldoverEdges(qelta::types::triMesh* mesh, double degrees)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    m.request_face_normals();
    m.request_vertex_normals();
    updatePresentNormals(m, arenaThreads());
    requestStatus(m);
    const auto c = static_cast<float>(std::cos(degrees * degreesToRadians));
    parallelForWithExceptions(arenaThreads(), 0, static_cast<long long>(m.n_edges()), [&](int, long long i) {
        const Mesh::EdgeHandle e(static_cast<int>(i));
        const auto f0 = m.face_handle(m.halfedge_handle(e, 0)), f1 = m.face_handle(m.halfedge_handle(e, 1));
        m.status(e).set_selected(!m.status(e).deleted() && f0.is_valid() && f1.is_valid() &&
                                 (m.normal(f0) | m.normal(f1)) < c);
    });
}

// Each step works on the mesh the previous one left. Long edges are collapsed just like short
// ones, not split.
void meshCleanup(const meshCleanupSettings& s, qelta::types::triMesh& mesh)
{
    if (s.removeFlatTriangles) {
        printStep("removing flat triangles");
        selectFlatVertices(&mesh, s.flatTriangleDegrees);
        removeFlatVertices(&mesh);
    }
    if (s.removeShortEdges) {
        printStep("removing short edges");
        selectShortEdges(&mesh, s.shortEdgeLength);
        collapseSelectedEdges(&mesh);
    }
    if (s.removeLongEdges) {
        printStep("removing long edges");
        selectLongEdges(&mesh, s.longEdgeLength);
        collapseSelectedEdges(&mesh);
    }
    if (s.removeSkinnyTriangles) {
        printStep("removing skinny triangles");
        flipSkinnyTriangles(&mesh, s.skinnyTriangleDegrees);
    }
    if (s.removeFoldovers) {
        printStep("removing foldovers");
        selectFoldoverEdges(&mesh, s.foldoverDegrees);
        collapseSelectedEdges(&mesh);
    }
    if (s.useNonManifoldFix) {
        printStep("fixing non manifold vetices");
        fixNonManifoldVerticesOfMesh(&mesh);
    }
    if (s.useGeneralFixing) {
        printStep("general fixing");
        generalFixing(&mesh, s.generalFixingDistance);
    }
}

} // namespace qelta::algorithms
