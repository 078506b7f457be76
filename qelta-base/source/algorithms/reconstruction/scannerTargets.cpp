/*
 * Cuts mesh regions around given centres and closes the openings, merges repeated centres into
 * markers, labels connected faces and trims vertices far from samples. Both removal functions
 * share one path: a cut flags the surviving vertices beside it in a temporary vertex property, the
 * border loops are filtered by those flags, and the chosen loops are filled. One of them then also
 * smooths around the filled loops. The flags must outlive the filtering, and loops name vertices
 * by index, so the callers drop the property and collect garbage last.
 */
#include "algorithms/reconstruction/scannerTargets.h"

#include <cmath>
#include <iostream>
#include <queue>

#include "algorithms/parallelFor.h"
#include "algorithms/pointTree.h"

#include "algorithms/mesh/holeFilling.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/reconstruction/resultMesh.h"
#include "types/scopedTimer.h"

namespace qelta::algorithms {

using types::triMeshKernel;

namespace {

// Cuts the vertices within `radius` of any centre and returns whether anything was cut; the
// surviving vertices next to the cut carry true in `boundary` (a vertex property that survives
// the garbage collection). The mesh is compacted.
bool cutAround(types::triMesh& result, const std::vector<types::point3f>& centres, float radius,
               OpenMesh::VPropHandleT<bool>& boundary)
{
    triMeshKernel& mesh = result.kernel();
    const std::size_t n = mesh.n_vertices();
    // An empty mesh has no first point to take the address of below. Both early returns happen
    // before the property is added, so after false the caller must neither read nor remove
    // `boundary`.
    if (centres.empty() || n == 0)
        return false;
    const pointTree tree(mesh.points()[0].data(), n);
    // The centres searched side by side on the threads of the arena.
    std::vector<std::vector<std::size_t>> found(centres.size());
    // Each centre writes to its own list, so the threads share no output. The search is given the
    // squared radius.
    parallelForWithExceptions(arenaThreads(), 0, (long long)centres.size(), [&](int, long long c) {
        tree.within(centres[std::size_t(c)].data(), radius * radius, found[std::size_t(c)]);
    }, 16);

    // One flag per vertex absorbs duplicates: a vertex within reach of two centres is in two lists
    // but is cut once.
    std::vector<char> cut(n, 0);
    bool any = false;
    for (const auto& list : found)
        for (std::size_t v : list) {
            cut[v] = 1;
            any = true;
        }
    if (!any)
        return false;

    // Deleting vertices and collecting garbage both rely on the status attributes.
    requestStatus(mesh);
    mesh.add_property(boundary, "boundary points");
    // The flags are set while the faces are still whole; once the cut vertices are deleted, their
    // neighbours can no longer be found by circulating.
    for (auto v : mesh.vertices()) {
        mesh.property(boundary, v) = false;
        if (cut[std::size_t(v.idx())])
            continue;
        for (auto w : mesh.vv_range(v))
            if (cut[std::size_t(w.idx())]) {
                mesh.property(boundary, v) = true;
                break;
            }
    }
    // Deletion just marks elements, so the indices in `cut` stay valid until the garbage
    // collection renumbers them. The true argument also deletes vertices that lose their last
    // face.
    for (std::size_t v = 0; v < n; ++v)
        if (cut[v])
            mesh.delete_vertex(triMeshKernel::VertexHandle(int(v)), true);
    mesh.garbage_collection();
    return true;
}

// The openings the cut made: loops that mostly run along vertices next to the cut.
std::vector<types::holeInfo> cutOpenings(const types::triMesh& result, OpenMesh::VPropHandleT<bool> boundary)
{
    const triMeshKernel& mesh = result.kernel();
    std::vector<types::holeInfo> holes, chosen;
    types::triMesh::findHoles(result, holes);
    for (types::holeInfo& h : holes) {
        std::size_t next = 0;
        for (int v : h.vertices)
            next += mesh.property(boundary, triMeshKernel::VertexHandle(v));
        // At least half the loop must be flagged: of 10 vertices, 5 are enough (2 * 5 >= 10) and 4
        // are not. Doubling the count avoids rounding for odd lengths.
        if (h.edge >= 0 && 2 * next >= h.vertices.size()) {
            h.selected = true;
            chosen.push_back(h);
        }
    }
    return chosen;
}

} // namespace

void removeTargets(types::triMesh& result, const std::vector<types::point3f>& centres, float radius,
                   types::iProgress* progress)
{
    if (centres.empty())
        return;
    types::scopedTimer timer("remove targets");
    OpenMesh::VPropHandleT<bool> boundary;
    if (!cutAround(result, centres, radius, boundary))
        return;
    // Openings are picked after the cut has compacted the mesh, so their indices match the mesh
    // that is filled.
    const std::vector<types::holeInfo> openings = cutOpenings(result, boundary);
    fillHoles(result, openings, progress);
    smoothAround(openings, result);
    triMeshKernel& mesh = result.kernel();
    mesh.remove_property(boundary);
    mesh.garbage_collection();
    std::cout << std::endl;
}

void smoothAround(const std::vector<types::holeInfo>& holes, types::triMesh& result)
{
    types::scopedTimer timer("smoothAround");
    triMeshKernel& mesh = result.kernel();
    // Sized after any filling by the caller, so vertices added there are covered too.
    std::vector<char> visited(mesh.n_vertices(), 0);
    std::vector<int> region, added, grown;
    std::vector<types::point3f> next;
    for (const types::holeInfo& hole : holes) {
        region.clear();
        for (int v : hole.vertices)
            if (v >= 0 && std::size_t(v) < visited.size() && !visited[std::size_t(v)]) {
                visited[std::size_t(v)] = 1;
                region.push_back(v);
            }
        added = region;
        // `added` holds just the newest ring, so each pass visits the neighbours of that front
        // instead of the whole region.
        for (int ring = 0; ring < 5; ++ring) {
            grown.clear();
            for (int v : added)
                for (auto w : mesh.vv_range(triMeshKernel::VertexHandle(v)))
                    if (!visited[std::size_t(w.idx())]) {
                        visited[std::size_t(w.idx())] = 1;
                        grown.push_back(w.idx());
                    }
            region.insert(region.end(), grown.begin(), grown.end());
            added.swap(grown);
        }
        for (int iteration = 0; iteration < 10; ++iteration) {
            next.assign(region.size(), types::point3f(0, 0, 0));
            for (std::size_t i = 0; i < region.size(); ++i) {
                const auto v = triMeshKernel::VertexHandle(region[i]);
                next[i] = mesh.point(v);
                // Border vertices stay put so the outline does not shrink; an isolated vertex has
                // no neighbours to average.
                if (mesh.is_boundary(v) || mesh.is_isolated(v))
                    continue;
                // The vertex counts as one of its own neighbours: a coordinate 0 with neighbours
                // 3, 3 and 6 becomes 12 / 4 = 3.
                types::point3f sum = mesh.point(v);
                int count = 1;
                for (auto w : mesh.vv_range(v)) {
                    sum += mesh.point(w);
                    ++count;
                }
                next[i] = sum / float(count);
            }
            // Written back only after the whole region is computed, so a round does not depend on
            // the vertex order.
            for (std::size_t i = 0; i < region.size(); ++i)
                mesh.set_point(triMeshKernel::VertexHandle(region[i]), next[i]);
        }
        // Clearing just this region's marks lets the next hole smooth vertices that both regions
        // share, at the cost of the region, not the mesh.
        for (int v : region)
            visited[std::size_t(v)] = 0;
    }
}

std::vector<types::marker> mergeTargets(const std::vector<types::point3f>& centres, float radius)
{
    struct Cluster {
        types::point3f mean;
        int members;
    };
    std::vector<Cluster> clusters;
    for (const types::point3f& c : centres) {
        Cluster* joined = nullptr;
        // The first match wins, not the nearest, so the result can depend on the order of the
        // centres. `joined` stays valid because the vector grows only when nothing matched.
        for (Cluster& k : clusters)
            if ((k.mean - c).norm() < radius) {
                joined = &k;
                break;
            }
        if (joined) {
            ++joined->members;
            // The count already includes `c`: a mean of 1 from two members joined by 4 becomes (1
            // * 2 + 4) / 3 = 2.
            joined->mean = (joined->mean * float(joined->members - 1) + c) / float(joined->members);
        } else {
            clusters.push_back({c, 1});
        }
    }
    std::vector<types::marker> markers;
    // A centre that no other one joined is dropped.
    for (const Cluster& k : clusters)
        if (k.members >= 2) {
            types::marker m;
            m.centre = k.mean;
            markers.push_back(m);
        }
    return markers;
}

int labelFaceComponents(const types::triMesh& result, std::vector<int>& labels)
{
    const triMeshKernel& mesh = result.kernel();
    labels.assign(mesh.n_faces(), 0);
    int components = 0;
    for (auto f : mesh.faces()) {
        // Label 0 means not reached yet, so a labelled face never starts another component.
        if (labels[std::size_t(f.idx())])
            continue;
        ++components;
        std::queue<triMeshKernel::FaceHandle> pending;
        pending.push(f);
        labels[std::size_t(f.idx())] = components;
        while (!pending.empty()) {
            const auto g = pending.front();
            pending.pop();
            for (auto h : mesh.fh_range(g)) {
                const auto across = mesh.opposite_face_handle(h);
                // Across a border edge there is no face. Labelling before the push keeps a face
                // from entering the queue twice.
                if (across.is_valid() && !labels[std::size_t(across.idx())]) {
                    labels[std::size_t(across.idx())] = components;
                    pending.push(across);
                }
            }
        }
    }
    return components;
}

void intersection(types::triMesh& mesh, const std::vector<types::point3f>& samples, float radius, int threads)
{
    types::scopedTimer timer("intersection");
    reconstruction::trimFarVertices(mesh, samples, radius, threads, true);
}

void removeTargetsFromMarkers(float radius, types::triMesh& result, const std::vector<types::marker>& markers)
{
    if (markers.empty()) {
        std::cout << "targets array is empty" << std::endl;
        return;
    }
    std::cout << "number of targets: " << markers.size() << std::endl;
    std::vector<types::point3f> centres;
    for (const types::marker& m : markers)
        centres.push_back(m.centre);
    types::scopedTimer timer("remove targets");
    OpenMesh::VPropHandleT<bool> boundary;
    if (!cutAround(result, centres, radius, boundary))
        return;
    // The loops are all collected before the first fill, so filling one cannot change which others
    // are chosen.
    for (const types::holeInfo& h : cutOpenings(result, boundary))
        fillSingleHole(result, h);
    triMeshKernel& mesh = result.kernel();
    mesh.remove_property(boundary);
    mesh.garbage_collection();
}

} // namespace qelta::algorithms
