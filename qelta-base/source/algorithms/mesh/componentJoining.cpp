/*
 * Connects separate pieces of a triangle mesh and removes the small ones. Faces are labelled by
 * piece, boundary edges are paired into candidate bridges, small pieces are deleted, and the rest
 * are joined cheapest bridge first until one group is left or the bridges run out. Labels and
 * bridges hold plain face and halfedge indices, so they must be computed before any deletion and
 * used before garbage_collection, which renumbers the mesh and therefore comes last.
 */
#include "algorithms/mesh/componentJoining.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

#include "types/faceAddition.h"
#include "algorithms/pointTree.h"

namespace qelta::algorithms {

namespace {

using Mesh = qelta::types::triMeshKernel;
using HalfedgeHandle = Mesh::HalfedgeHandle;

// Boundary edge counts up to which every pair is compared.
constexpr std::size_t exhaustiveLimit = 4000;
// Neighbours requested per edge in the large-mesh search. The edge itself and others of its own
// piece can be among them, and those produce no bridge.
constexpr std::size_t nearestBoundaryEdges = 32;

// A candidate strip of two triangles between two boundary halfedges, stored as indices. An index
// of -1 means unset, and the initial maximum cost lets the first real candidate win.
struct componentBridge {
    int halfedgeA = -1;
    int componentA = -1;
    int halfedgeB = -1;
    int componentB = -1;
    double cost = std::numeric_limits<double>::max();

    void computeCost(const Mesh& m)
    {
        if (halfedgeA < 0 || halfedgeB < 0)
            return;
        const HalfedgeHandle a(halfedgeA), b(halfedgeB);
        // The end of one edge is matched with the start of the other, because boundaries facing
        // each other run in opposite directions. These two gaps are the open sides of the strip
        // that addFaces builds, and the cost is the mean of their squared lengths.
        const float s1 = (m.point(m.to_vertex_handle(a)) - m.point(m.from_vertex_handle(b))).sqrnorm();
        const float s2 = (m.point(m.to_vertex_handle(b)) - m.point(m.from_vertex_handle(a))).sqrnorm();
        cost = 0.5 * static_cast<double>(s1 + s2);
    }

    void addFaces(Mesh& m) const
    {
        if (halfedgeA < 0 || halfedgeB < 0)
            return;
        const HalfedgeHandle a(halfedgeA), b(halfedgeB);
        const auto fa = m.from_vertex_handle(a), ta = m.to_vertex_handle(a);
        const auto fb = m.from_vertex_handle(b), tb = m.to_vertex_handle(b);
        // Each triangle runs along its own boundary halfedge in that halfedge's direction, which
        // keeps the winding consistent with the adjoining piece. The two share the diagonal
        // between fa and fb.
        qelta::types::addFaceIfPossible(m, fa, ta, fb);
        qelta::types::addFaceIfPossible(m, fb, tb, fa);
    }
};

struct componentLabels {
    std::vector<int> ofFace;
    std::vector<double> area;
    std::vector<char> open;
};

// Flood fill across shared edges, so pieces that touch only at a vertex get different labels.
// Labels count up from 0 and index the area list.
componentLabels labelComponents(const Mesh& m)
{
    componentLabels c;
    c.ofFace.assign(m.n_faces(), -1);
    std::vector<Mesh::FaceHandle> queue;
    for (auto seed : m.faces()) {
        if (c.ofFace[seed.idx()] >= 0)
            continue;
        const int label = static_cast<int>(c.area.size());
        c.area.push_back(0.0);
        c.open.push_back(0);
        queue.assign(1, seed);
        c.ofFace[seed.idx()] = label;
        // Goes by index because the queue grows inside the loop, which would invalidate iterators.
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const auto f = queue[q];
            auto h = m.halfedge_handle(f);
            const auto p0 = m.point(m.from_vertex_handle(h));
            const auto p1 = m.point(m.to_vertex_handle(h));
            const auto p2 = m.point(m.to_vertex_handle(m.next_halfedge_handle(h)));
            c.area[label] += static_cast<double>(0.5f * ((p1 - p0) % (p2 - p0)).norm());
            for (auto fh : m.fh_range(f)) {
                const auto other = m.opposite_face_handle(fh);
                if (!other.is_valid()) {
                    c.open[label] = 1;
                    continue;
                }
                // Labelled when queued, not when visited, so a face enters the queue once and its
                // area is added once.
                if (c.ofFace[other.idx()] < 0) {
                    c.ofFace[other.idx()] = label;
                    queue.push_back(other);
                }
            }
        }
    }
    return c;
}

struct boundaryEdge {
    HalfedgeHandle h;
    int component;
};

// The cheapest bridge found for each pair of pieces, keyed by (smaller, larger) piece number.
std::map<std::pair<int, int>, componentBridge> findBridges(const Mesh& m, const std::vector<boundaryEdge>& edges)
{
    std::map<std::pair<int, int>, componentBridge> best;
    auto consider = [&](const boundaryEdge& s, const boundaryEdge& t) {
        // Accepts only the order smaller piece first, which drops pairs within one piece and gives
        // each pair a single map key.
        if (s.component >= t.component)
            return;
        componentBridge b{s.h.idx(), s.component, t.h.idx(), t.component};
        b.computeCost(m);
        auto& slot = best[{s.component, t.component}];
        if (b.cost < slot.cost)
            slot = b;
    };
    // At the limit this makes 4000 x 4000 = 16 million calls; beyond it the point tree takes over.
    if (edges.size() <= exhaustiveLimit) {
        for (const auto& s : edges)
            for (const auto& t : edges)
                consider(s, t);
        return best;
    }
    std::vector<float> midpoints;
    midpoints.reserve(3 * edges.size());
    for (const auto& e : edges) {
        // Entry i of edges owns the three floats from 3 * i, so an index found by the tree is also
        // an index into edges.
        const auto mid = (m.point(m.from_vertex_handle(e.h)) + m.point(m.to_vertex_handle(e.h))) * 0.5f;
        midpoints.insert(midpoints.end(), {mid[0], mid[1], mid[2]});
    }
    const pointTree tree(midpoints.data(), edges.size());
    std::vector<std::size_t> found(nearestBoundaryEdges);
    std::vector<float> distances(nearestBoundaryEdges);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const std::size_t n = tree.nearest(&midpoints[3 * i], nearestBoundaryEdges, std::numeric_limits<float>::infinity(),
                                           found.data(), distances.data());
        for (std::size_t j = 0; j < n; ++j) {
            // Both orders are offered because the neighbour may have the smaller piece number; at
            // most one of the calls passes the test in consider.
            consider(edges[i], edges[found[j]]);
            consider(edges[found[j]], edges[i]);
        }
    }
    return best;
}

} // namespace

void joinComponents(Mesh& m, double minComponentArea,
                    OpenMesh::Decimater::niModVertexAccumulatorT<Mesh>* accumulator)
{
    const componentLabels labels = labelComponents(m);
    const int count = static_cast<int>(labels.area.size());
    // With nothing to join, elements already marked as deleted are still cleared out.
    if (count < 2) {
        m.garbage_collection();
        return;
    }

    std::vector<boundaryEdge> edges;
    for (auto h : m.halfedges()) {
        // A boundary halfedge has no face of its own, so the piece is read from the face on its
        // other side.
        const auto inner = m.opposite_face_handle(h);
        if (m.is_boundary(h) && inner.is_valid())
            edges.push_back({h, labels.ofFace[inner.idx()]});
    }
    std::vector<componentBridge> sorted;
    for (const auto& entry : findBridges(m, edges))
        sorted.push_back(entry.second);
    // Equal costs keep the map's order by piece numbers, which makes the result repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const componentBridge& a, const componentBridge& b) { return a.cost < b.cost; });

    std::vector<char> doomed(static_cast<std::size_t>(count), 0);
    bool anyKept = false;
    for (int c = 0; c < count; ++c) {
        doomed[c] = labels.area[c] < minComponentArea;
        anyKept = anyKept || !doomed[c];
    }
    // When every piece is below the limit, all are kept, so the mesh is not emptied.
    if (!anyKept)
        std::fill(doomed.begin(), doomed.end(), 0);

    // Deleted pieces hand their input-vertex sets to the end vertex of their cheapest bridge.
    std::vector<Mesh::VertexHandle> heir(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        if (!doomed[c])
            continue;
        // The list is sorted, so the first bridge to a kept piece is the cheapest. Without one the
        // heir stays invalid and the vertex sets are not moved.
        for (const auto& b : sorted) {
            const bool aSide = b.componentA == c && !doomed[b.componentB];
            const bool bSide = b.componentB == c && !doomed[b.componentA];
            if (aSide || bSide) {
                heir[c] = m.to_vertex_handle(HalfedgeHandle(aSide ? b.halfedgeB : b.halfedgeA));
                break;
            }
        }
    }
    for (auto f : m.faces()) {
        const int c = labels.ofFace[f.idx()];
        if (!doomed[c])
            continue;
        // The sets must move before delete_face, which also deletes vertices left without faces.
        if (accumulator && heir[c].is_valid())
            for (auto v : m.fv_range(f))
                accumulator->moveVertexSet(v, heir[c]);
        m.delete_face(f, true);
    }

    // Union of the kept pieces along the bridges, cheapest first.
    std::vector<int> group(static_cast<std::size_t>(count));
    std::iota(group.begin(), group.end(), 0);
    // Finds a group's representative, shortening the path on the way by pointing visited entries
    // at their grandparents.
    auto root = [&](int c) {
        while (group[c] != c)
            c = group[c] = group[group[c]];
        return c;
    };
    int groups = 0;
    for (int c = 0; c < count; ++c)
        groups += doomed[c] ? 0 : 1;
    for (const auto& b : sorted) {
        if (groups <= 1)
            break;
        if (b.componentA < 0 || b.componentB < 0 || doomed[b.componentA] || doomed[b.componentB])
            continue;
        const int ra = root(b.componentA), rb = root(b.componentB);
        // Already connected through cheaper bridges. With bridges 0-1, 1-2 and 0-2 in rising cost,
        // the first two join everything and the third is never built.
        if (ra == rb)
            continue;
        b.addFaces(m);
        group[rb] = ra;
        --groups;
    }
    m.garbage_collection();
}

} // namespace qelta::algorithms
