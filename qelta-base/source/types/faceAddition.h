// Adding a triangle only where the mesh can take it: the corners must be distinct, every corner
// isolated or on the boundary, every existing edge of the triangle free on the triangle's side,
// and where two existing edges of the triangle meet at a corner without following each other
// around it, the corner must keep another open gap for the fan between them to move into.
// A refused triangle yields an invalid handle without the mesh library writing its complaint.
// The mesh file readers keep such a triangle instead, on copies of its corners.
#pragma once

#include <OpenMesh/Core/Mesh/Handles.hh>

namespace qelta::types {

// The halfedge from `from` to `to`, or an invalid handle: the kernel's find_halfedge, walked here
// with the kernel's inline links rather than through its circulator, which costs a library call
// for every handle it checks. Neither end may be invalid.
template <class Mesh>
OpenMesh::HalfedgeHandle findHalfedge(const Mesh& m, OpenMesh::VertexHandle from, OpenMesh::VertexHandle to)
{
    // an isolated vertex has no edge, whichever end it is
    const OpenMesh::HalfedgeHandle start = m.halfedge_handle(from);
    if (!start.is_valid() || !m.halfedge_handle(to).is_valid())
        return OpenMesh::HalfedgeHandle();
    OpenMesh::HalfedgeHandle h = start;
    do {
        if (m.to_vertex_handle(h) == to)
            return h;
        h = m.next_halfedge_handle(m.opposite_halfedge_handle(h)); // the next outgoing one
    } while (h != start);
    return OpenMesh::HalfedgeHandle();
}

template <class Mesh>
bool canAddFace(const Mesh& m, OpenMesh::VertexHandle a, OpenMesh::VertexHandle b, OpenMesh::VertexHandle c)
{
    const OpenMesh::VertexHandle v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (!v[i].is_valid() || v[i] == v[(i + 1) % 3] || v[i].idx() >= static_cast<int>(m.n_vertices()))
            return false;
        if (!m.is_isolated(v[i]) && !m.is_boundary(v[i]))
            return false;
    }
    OpenMesh::HalfedgeHandle h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = findHalfedge(m, v[i], v[(i + 1) % 3]);
        if (h[i].is_valid() && !m.is_boundary(h[i]))
            return false;
    }
    // Two existing edges at a corner that are not consecutive on its boundary: the fans between
    // them are moved to the first open gap met going round the corner from the triangle's second
    // edge across that edge's own fan. When that fan ends at the first edge, every other gap lies
    // among the fans to be moved, and the kernel refuses. (The corners are distinct vertices, so
    // the links moved at one corner are never looked at by another.)
    for (int i = 0; i < 3; ++i) {
        const auto innerPrev = h[i], innerNext = h[(i + 1) % 3];
        if (!innerPrev.is_valid() || !innerNext.is_valid() || m.next_halfedge_handle(innerPrev) == innerNext)
            continue;
        auto boundaryPrev = m.opposite_halfedge_handle(innerNext);
        do
            boundaryPrev = m.opposite_halfedge_handle(m.next_halfedge_handle(boundaryPrev));
        while (!m.is_boundary(boundaryPrev));
        if (boundaryPrev == innerPrev)
            return false;
    }
    return true;
}

template <class Mesh>
OpenMesh::FaceHandle addFaceIfPossible(Mesh& m, OpenMesh::VertexHandle a, OpenMesh::VertexHandle b,
                                       OpenMesh::VertexHandle c)
{
    if (!canAddFace(m, a, b, c))
        return OpenMesh::FaceHandle();
    return m.add_face(a, b, c);
}

// Adds a triangle of existing, distinct vertices, as the mesh file readers do: one the kernel
// refuses, because it would make an edge or a vertex non-manifold, goes onto its own copies of its
// three corners, each with every vertex attribute the mesh holds (position, normal, colour,
// texture coordinates), so that no triangle of a file is lost and none changes its look.
// `copied` tells whether the copies were needed.
template <class Mesh>
OpenMesh::FaceHandle addFaceKeepingIt(Mesh& m, OpenMesh::VertexHandle a, OpenMesh::VertexHandle b,
                                      OpenMesh::VertexHandle c, bool& copied)
{
    copied = false;
    if (canAddFace(m, a, b, c)) {
        const OpenMesh::FaceHandle f = m.add_face(a, b, c);
        if (f.is_valid())
            return f;
    }
    copied = true;
    const OpenMesh::VertexHandle corners[3] = {a, b, c};
    OpenMesh::VertexHandle copies[3];
    for (int i = 0; i < 3; ++i) {
        // values, not references: adding a vertex may move the property arrays
        const typename Mesh::Point point = m.point(corners[i]);
        copies[i] = m.add_vertex(point);
        if (m.has_vertex_normals()) {
            const typename Mesh::Normal normal = m.normal(corners[i]);
            m.set_normal(copies[i], normal);
        }
        if (m.has_vertex_colors()) {
            const typename Mesh::Color color = m.color(corners[i]);
            m.set_color(copies[i], color);
        }
        if (m.has_vertex_texcoords2D()) {
            const typename Mesh::TexCoord2D uv = m.texcoord2D(corners[i]);
            m.set_texcoord2D(copies[i], uv);
        }
    }
    return m.add_face(copies[0], copies[1], copies[2]);
}

} // namespace qelta::types
