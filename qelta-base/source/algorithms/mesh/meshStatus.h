// Small helpers every mesh operation needs: status flags requested and released as a set, and
// normals brought up to date. Inline; never throw.
#pragma once

namespace qelta::algorithms {

template <class Mesh>
void requestStatus(Mesh& m)
{
    m.request_vertex_status();
    m.request_edge_status();
    m.request_halfedge_status();
    m.request_face_status();
}

template <class Mesh>
void releaseStatus(Mesh& m)
{
    m.release_face_status();
    m.release_halfedge_status();
    m.release_edge_status();
    m.release_vertex_status();
}

// Whether a vertex, edge or face is flagged deleted, so that a garbage collection would change
// anything. Needs the status flags.
template <class Mesh>
bool hasDeletedElements(const Mesh& m)
{
    for (int i = 0; i < static_cast<int>(m.n_vertices()); ++i)
        if (m.status(typename Mesh::VertexHandle(i)).deleted())
            return true;
    for (int i = 0; i < static_cast<int>(m.n_edges()); ++i)
        if (m.status(typename Mesh::EdgeHandle(i)).deleted())
            return true;
    for (int i = 0; i < static_cast<int>(m.n_faces()); ++i)
        if (m.status(typename Mesh::FaceHandle(i)).deleted())
            return true;
    return false;
}

// Recomputes the normals the mesh has: faces first, then vertices and halfedges.
template <class Mesh>
void updatePresentNormals(Mesh& m)
{
    if (m.has_face_normals())
        m.update_face_normals();
    if (m.has_vertex_normals())
        m.update_vertex_normals();
    if (m.has_halfedge_normals())
        m.update_halfedge_normals();
}

// Gives the mesh face and vertex normals and computes every normal it has.
template <class Mesh>
void computeNormals(Mesh& m)
{
    m.request_face_normals();
    m.request_vertex_normals();
    updatePresentNormals(m);
}

} // namespace qelta::algorithms
