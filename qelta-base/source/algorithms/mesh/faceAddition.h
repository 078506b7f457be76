// Adding a triangle only where the mesh can take it: the corners must be distinct, every corner
// isolated or on the boundary and every existing edge of the triangle free on the triangle's side.
// A refused triangle yields an invalid handle without the mesh library writing its complaint.
#pragma once

#include <OpenMesh/Core/Mesh/Handles.hh>

namespace qelta::algorithms {

template <class Mesh>
bool canAddFace(const Mesh& m, OpenMesh::VertexHandle a, OpenMesh::VertexHandle b, OpenMesh::VertexHandle c)
{
    const OpenMesh::VertexHandle v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (!v[i].is_valid() || v[i] == v[(i + 1) % 3])
            return false;
        if (!m.is_isolated(v[i]) && !m.is_boundary(v[i]))
            return false;
        const auto h = m.find_halfedge(v[i], v[(i + 1) % 3]);
        if (h.is_valid() && !m.is_boundary(h))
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

} // namespace qelta::algorithms
