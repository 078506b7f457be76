/*
 * Finds the connected parts of a mesh by joining the vertices of each face in a union-find forest,
 * counts the vertices per root, and deletes the vertices of the parts that fail the setting.
 */
#include "algorithms/smallComponents.h"

#include <numeric>
#include <vector>

#include "types/triMesh.h"

namespace qelta::algorithms {

namespace {

// Each step links a vertex to its grandparent, which shortens the path for later searches.
int findRoot(std::vector<int>& parent, int v)
{
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

} // namespace

void removeSmallComponents(qelta::types::triMesh& mesh, const smallComponentsSettings& settings)
{
    auto& kernel = mesh.kernel();
    if (mesh.getDataType() != qelta::types::triMesh::mesh || kernel.n_faces() == 0)
        return;
    const int n = static_cast<int>(kernel.n_vertices());
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    for (auto fh : kernel.faces()) {
        int first = -1;
        for (auto vh : kernel.fv_range(fh)) {
            // first remains a root throughout the face, since only other roots are linked below
            // it. Vertices without faces stay parts of size 1.
            const int r = findRoot(parent, vh.idx());
            if (first < 0)
                first = r;
            else if (r != first)
                parent[r] = first;
        }
    }
    std::vector<int> size(n, 0);
    for (auto vh : kernel.vertices())
        ++size[findRoot(parent, vh.idx())];
    // The strict comparison settles ties for the lowest root index.
    int largest = -1;
    for (int v = 0; v < n; ++v)
        if (size[v] > 0 && (largest < 0 || size[v] > size[largest]))
            largest = v;

    kernel.request_vertex_status();
    kernel.request_edge_status();
    kernel.request_halfedge_status();
    kernel.request_face_status();
    bool removed = false;
    for (auto vh : kernel.vertices()) {
        const int root = findRoot(parent, vh.idx());
        const bool drop = settings.mode == 0 ? root != largest : size[root] < settings.minVertices;
        if (drop) {
            kernel.delete_vertex(vh, true);
            removed = true;
        }
    }
    // Deletion only marks elements. Collecting renumbers vertices, so it must wait until the loop
    // has finished using parent and size.
    if (removed)
        kernel.garbage_collection();
    mesh.updateFaceIndices();
}

} // namespace qelta::algorithms
