// The normal updates of meshStatus.h on several threads, for the stages that work on large
// meshes. Each normal is the mesh library's own normal of its element, computed from the mesh
// alone, so the result does not depend on the thread count. Throws only what the thread pool
// passes on (allocation failure).
#pragma once

#include "algorithms/mesh/meshStatus.h"
#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

// updatePresentNormals, the faces' and the vertices' on up to `threads` threads.
template <class Mesh>
void updatePresentNormals(Mesh& m, int threads)
{
    if (m.has_face_normals())
        parallelForWithExceptions(threads, 0, static_cast<long long>(m.n_faces()), [&](int, long long i) {
            const typename Mesh::FaceHandle f(static_cast<int>(i));
            if (!m.has_face_status() || !m.status(f).deleted())
                m.set_normal(f, m.calc_face_normal(f));
        });
    if (m.has_vertex_normals())
        parallelForWithExceptions(threads, 0, static_cast<long long>(m.n_vertices()), [&](int, long long i) {
            const typename Mesh::VertexHandle v(static_cast<int>(i));
            if (!m.has_vertex_status() || !m.status(v).deleted())
                m.set_normal(v, m.calc_vertex_normal(v));
        });
    if (m.has_halfedge_normals())
        m.update_halfedge_normals();
}

// computeNormals on up to `threads` threads.
template <class Mesh>
void computeNormals(Mesh& m, int threads)
{
    m.request_face_normals();
    m.request_vertex_normals();
    updatePresentNormals(m, threads);
}

} // namespace qelta::algorithms
