#include "algorithms/mesh/meshCleanup.h"

#include <cmath>
#include <iostream>

#include "types/faceAddition.h"
#include "algorithms/mesh/meshRepair.h"
#include "algorithms/mesh/meshStatus.h"

namespace qelta::algorithms {

using Mesh = qelta::types::triMeshKernel;

namespace {

constexpr double degreesToRadians = 0.017453292519943295;

void printStep(const char* line)
{
    std::cout << (std::string(line) + "\n") << std::flush;
}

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

void selectFlatVertices(qelta::types::triMesh* mesh, double degrees)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    m.request_face_normals();
    m.request_vertex_normals();
    updatePresentNormals(m);
    for (auto v : m.all_vertices())
        m.status(v).set_selected(false);
    const auto c = static_cast<float>(std::cos(degrees * degreesToRadians));
    for (auto v : m.vertices()) {
        if (onBoundary(m, v) || m.valence(v) != 3)
            continue;
        Mesh::Normal n[3];
        int i = 0;
        for (auto f : m.vf_range(v))
            n[i++] = m.normal(f);
        if (i == 3 && (n[0] | n[1]) > c && (n[2] | n[0]) > c && (n[2] | n[1]) > c)
            m.status(v).set_selected(true);
    }
}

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
        m.delete_vertex(v, false);
        qelta::types::addFaceIfPossible(m, a, b, c);
        replaced = true;
    }
    if (replaced)
        m.garbage_collection();
}

void selectEdgesByLength(qelta::types::triMesh* mesh, double length, edgeLength direction)
{
    if (!mesh)
        return;
    clearEdgeSelection(mesh);
    auto& m = mesh->kernel();
    for (auto e : m.edges()) {
        const float l = m.calc_edge_length(e);
        const bool select = direction == edgeLength::longer ? l > length : !(l >= length);
        if (select)
            m.status(e).set_selected(true);
    }
}

void selectShortEdges(qelta::types::triMesh* mesh, double length)
{
    selectEdgesByLength(mesh, length, edgeLength::shorter);
}

void selectLongEdges(qelta::types::triMesh* mesh, double length)
{
    selectEdgesByLength(mesh, length, edgeLength::longer);
}

void collapseSelectedEdges(qelta::types::triMesh* mesh)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    requestStatus(m);
    for (auto e : m.edges()) {
        if (m.status(e).deleted() || !m.status(e).selected())
            continue;
        const auto h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        const auto a = m.to_vertex_handle(h0), b = m.to_vertex_handle(h1);
        const bool aBoundary = onBoundary(m, a), bBoundary = onBoundary(m, b);
        const bool aFeature = m.status(a).feature(), bFeature = m.status(b).feature();
        const bool edgeFeature = m.status(e).feature();
        const bool removeB = !(bBoundary && !aBoundary) && (!bFeature || (aFeature && edgeFeature));
        if (removeB && m.is_collapse_ok(h0)) {
            m.collapse(h0);
            continue;
        }
        const bool removeA = !(aBoundary && !bBoundary) && (!aFeature || (bFeature && edgeFeature));
        if (removeA && m.is_collapse_ok(h1))
            m.collapse(h1);
    }
    m.garbage_collection();
    updatePresentNormals(m);
}

void flipSkinnyTriangles(qelta::types::triMesh* mesh, double degrees)
{
    if (!mesh)
        return;
    clearEdgeSelection(mesh);
    auto& m = mesh->kernel();
    const double c = std::cos(degrees * degreesToRadians);
    for (auto e : m.edges()) {
        if (m.status(e).feature() || !m.is_flip_ok(e))
            continue;
        for (int side = 0; side < 2; ++side) {
            const auto h = m.halfedge_handle(e, side);
            if (m.is_boundary(h))
                continue;
            const auto x = m.point(m.to_vertex_handle(m.next_halfedge_handle(h)));
            auto d0 = m.point(m.from_vertex_handle(h)) - x;
            auto d1 = m.point(m.to_vertex_handle(h)) - x;
            const float cosine = (d0.normalize() | d1.normalize());
            if (cosine < c) {
                m.status(e).set_selected(true);
                m.flip(e);
            }
        }
    }
}

void selectFoldoverEdges(qelta::types::triMesh* mesh, double degrees)
{
    if (!mesh)
        return;
    auto& m = mesh->kernel();
    m.request_face_normals();
    m.request_vertex_normals();
    updatePresentNormals(m);
    clearEdgeSelection(mesh);
    const auto c = static_cast<float>(std::cos(degrees * degreesToRadians));
    for (auto e : m.edges()) {
        const auto f0 = m.face_handle(m.halfedge_handle(e, 0)), f1 = m.face_handle(m.halfedge_handle(e, 1));
        if (f0.is_valid() && f1.is_valid() && (m.normal(f0) | m.normal(f1)) < c)
            m.status(e).set_selected(true);
    }
}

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
