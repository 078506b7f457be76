/*
 * Repairs triangle connectivity by splitting vertices where separate groups of faces meet, by
 * rebuilding a whole mesh from welded corner records, and by welding selected boundary vertices.
 * The splitting and the boundary welding edit the half-edge mesh in place through replaceCorner,
 * which deletes a face and adds a new one. Both therefore request status flags first and collect
 * garbage before releasing them; until that collection deleted elements are only marked, so
 * handles gathered earlier stay valid. The rebuild instead copies triangles into meshRepair's
 * records, then splits, orients and writes them back, carrying old mesh indices along so that
 * colours and texture coordinates can be looked up after the mesh has been emptied.
 */
#include "algorithms/mesh/meshRepair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

#include "types/faceAddition.h"
#include "algorithms/mesh/garbageCollection.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

using Mesh = qelta::types::triMeshKernel;
using qelta::types::point3f;

namespace {

// Re-creates face `f` with vertex `from` replaced by `to` (the corners keep their order, texture
// coordinates and the face its colour). The old face is deleted first; when the new one cannot be
// added (nor, with `tryReversed`, its reverse), the old corners are put back. Returns the face that
// now stands there.
Mesh::FaceHandle replaceCorner(Mesh& m, Mesh::FaceHandle f, Mesh::VertexHandle from, Mesh::VertexHandle to,
                               bool tryReversed = false)
{
    // Corner c is the vertex its halfedge points to, so corners[c] and oldCorners[c] belong
    // together. They are recorded before the deletion because the face can no longer be circulated
    // reliably afterwards.
    Mesh::VertexHandle corners[3];
    Mesh::HalfedgeHandle oldCorners[3];
    int i = 0;
    for (auto h : m.fh_range(f)) {
        oldCorners[i] = h;
        corners[i++] = m.to_vertex_handle(h);
    }
    Mesh::VertexHandle replaced[3];
    for (int c = 0; c < 3; ++c)
        replaced[c] = corners[c] == from ? to : corners[c];
    // The false keeps vertices that lose their last face; without it a corner needed by the new
    // face could be deleted here.
    m.delete_face(f, false);
    auto added = qelta::types::addFaceIfPossible(m, replaced[0], replaced[1], replaced[2]);
    if (!added.is_valid() && tryReversed)
        added = qelta::types::addFaceIfPossible(m, replaced[0], replaced[2], replaced[1]);
    // Last resort is the original triangle. If even that is refused the face is gone and the
    // caller receives an invalid handle.
    if (!added.is_valid())
        added = qelta::types::addFaceIfPossible(m, corners[0], corners[1], corners[2]);
    if (!added.is_valid())
        return added;
    // The new face may start its circulation at another corner or run in reverse, so corners are
    // matched by vertex and not by position. Testing both replaced[c] and corners[c] covers the
    // case where the old corners were put back. Reading from the deleted face's halfedges works
    // because their data stays until garbage collection.
    for (auto h : m.fh_range(added)) {
        const auto v = m.to_vertex_handle(h);
        for (int c = 0; c < 3; ++c)
            if (v == replaced[c] || v == corners[c]) {
                if (m.has_halfedge_texcoords2D())
                    m.set_texcoord2D(h, m.texcoord2D(oldCorners[c]));
                break;
            }
    }
    if (m.has_face_colors())
        m.set_color(added, m.color(f));
    if (m.has_face_texture_index())
        m.set_texture_index(added, m.texture_index(f));
    return added;
}

// Appends a vertex at the same position with the same attributes but no faces. Built-in attributes
// are copied by hand because copy_all_properties with false takes only the custom properties; the
// status flags, such as the selection, are not carried over.
Mesh::VertexHandle copyVertex(Mesh& m, Mesh::VertexHandle v)
{
    const auto position = m.point(v); // add_vertex may move the point array
    const auto copy = m.add_vertex(position);
    if (m.has_vertex_colors())
        m.set_color(copy, m.color(v));
    if (m.has_vertex_texcoords2D())
        m.set_texcoord2D(copy, m.texcoord2D(v));
    if (m.has_vertex_normals())
        m.set_normal(copy, m.normal(v));
    m.copy_all_properties(v, copy, false);
    return copy;
}

// A vertex without faces counts as boundary too, so it can take part in boundary welding.
bool isBoundaryVertex(const Mesh& m, Mesh::VertexHandle v)
{
    return m.is_isolated(v) || m.is_boundary(v);
}

} // namespace

namespace {

// The faces round v in circulation order, the fan of each (faces joined through edges at v, numbered
// in the order their first face comes) and the number of fans.
int fansAt(const Mesh& m, Mesh::VertexHandle v, std::vector<Mesh::FaceHandle>& faces, std::vector<int>& fan,
           std::vector<std::size_t>& stack)
{
    // Two faces belong to one fan when a chain of shared edges ending at v links them. A closed
    // ring of six faces gives 1; two triangles and three more that touch the first two only at v
    // give 2, with fan numbers 0 and 1. The vectors are the caller's scratch space, refilled on
    // every call, and fan[i] belongs to faces[i].
    faces.clear();
    // An outgoing halfedge on the boundary has no face and is left out, so a vertex without faces
    // yields 0 fans.
    for (auto h : m.voh_range(v)) {
        const auto f = m.face_handle(h);
        if (f.is_valid())
            faces.push_back(f);
    }
    fan.assign(faces.size(), -1);
    int fans = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (fan[i] >= 0)
            continue;
        fan[i] = fans;
        stack.assign(1, i);
        while (!stack.empty()) {
            const auto cur = stack.back();
            stack.pop_back();
            for (auto h : m.fh_range(faces[cur])) {
                // The edge opposite v is skipped, since faces joined across it need not be joined
                // at v.
                if (m.from_vertex_handle(h) != v && m.to_vertex_handle(h) != v)
                    continue;
                const auto other = m.opposite_face_handle(h);
                if (!other.is_valid())
                    continue;
                // A neighbour is numbered before it is pushed, so each face enters the stack once
                // and the flood ends.
                for (std::size_t j = 0; j < faces.size(); ++j)
                    if (faces[j] == other && fan[j] < 0) {
                        fan[j] = fans;
                        stack.push_back(j);
                    }
            }
        }
        ++fans;
    }
    return fans;
}

} // namespace

void fixNonManifoldVertices(Mesh& m)
{
    requestStatus(m);
    // Taken before any copy is appended. A copy receives the faces of a single fan, so the loops
    // below stop at the old count, which is also the size of visit.
    const int original = static_cast<int>(m.n_vertices());
    // The vertices with more than one fan are found side by side first. A fix changes only the
    // faces round the vertex it splits, so a vertex none of whose faces changed keeps its one fan;
    // the corners of every face a fix takes are looked at again in their turn.
    std::vector<char> visit(static_cast<std::size_t>(original), 0);
    // Each block writes only the entries of its own vertices and has its own scratch vectors. The
    // marks are char because vector<bool> packs several into one byte, which threads would then
    // write at the same time.
    parallelBlocks(arenaThreads(), 0, original, 4096, [&](int, long long from, long long to) {
        std::vector<Mesh::FaceHandle> faces;
        std::vector<int> fan;
        std::vector<std::size_t> stack;
        for (long long vi = from; vi < to; ++vi) {
            const Mesh::VertexHandle v(static_cast<int>(vi));
            visit[std::size_t(vi)] = !m.status(v).deleted() && !m.is_isolated(v) && fansAt(m, v, faces, fan, stack) > 1;
        }
    });
    std::vector<Mesh::FaceHandle> faces;
    std::vector<int> fan;
    std::vector<std::size_t> stack;
    // The index test keeps copies, which lie beyond the end of visit, from being written there.
    auto visitCorners = [&](Mesh::FaceHandle f) {
        for (auto w : m.fv_range(f))
            if (w.idx() < original)
                visit[static_cast<std::size_t>(w.idx())] = 1;
    };
    bool changed = false;
    for (int vi = 0; vi < original; ++vi) {
        const Mesh::VertexHandle v(vi);
        if (!visit[static_cast<std::size_t>(vi)] || m.status(v).deleted() || m.is_isolated(v))
            continue;
        // Every change is made after the circulation has ended.
        const int fans = fansAt(m, v, faces, fan, stack);
        // Fan 0 stays on v and each further fan gets a copy, so three fans make two copies. The
        // faces and fan lists stay usable throughout, because each listed face is replaced once,
        // in the round of its own fan.
        for (int k = 1; k < fans; ++k) {
            const auto copy = copyVertex(m, v);
            changed = true;
            for (std::size_t i = 0; i < faces.size(); ++i)
                if (fan[i] == k) {
                    // The corners are marked before the replacement, while the old face can still
                    // be circulated, and again afterwards for the face that now stands there.
                    visitCorners(faces[i]);
                    const auto now = replaceCorner(m, faces[i], v, copy);
                    if (now.is_valid())
                        visitCorners(now);
                }
        }
    }
    // A collection with nothing deleted would only walk the whole mesh.
    if (changed || hasDeletedElements(m))
        collectGarbage(m, arenaThreads());
    // Comes after the collection, which needs the deleted marks held in the status.
    releaseStatus(m);
}

void fixNonManifoldVerticesOfMesh(qelta::types::triMesh* mesh)
{
    if (mesh)
        fixNonManifoldVertices(mesh->kernel());
}

// ---- meshRepair ----

meshRepair::meshRepair(Mesh& mesh, double mergeDistance)
    : mesh_(mesh), tolerance2_(mergeDistance * mergeDistance), cell_(mergeDistance)
{
}

// Maps a point, shifted by offset in whole cells, to its key in grid_. Different cells or points
// may share a key, which does no harm because findOrAddVertex measures the distance to each record
// it finds.
std::uint64_t meshRepair::cellKey(const point3f& p, const int offset[3]) const
{
    // Written as a negation so that a NaN distance takes this branch too. The offset is ignored
    // here, which is why the search then looks up a single key.
    if (!(cell_ > 0.0)) {
        // Without a distance only equal points meet: the key is the points' bits.
        std::uint32_t bits[3];
        std::memcpy(bits, p.data(), sizeof bits);
        std::uint64_t key = 1469598103934665603ull;
        for (std::uint32_t b : bits)
            key = (key ^ b) * 1099511628211ull;
        return key;
    }
    std::uint64_t key = 0;
    for (int d = 0; d < 3; ++d) {
        // With a cell of 0.1, a coordinate of 0.25 falls in cell 2 and -0.05 in cell -1; floor
        // keeps the cells either side of zero apart, where truncation would merge them.
        const double c = std::floor(static_cast<double>(p[d]) / cell_) + offset[d];
        // Clamping before the cast keeps huge values from overflowing the integer. The argument
        // order also turns NaN into 1e6, because std::min returns its first argument when the
        // comparison fails.
        const auto clamped = static_cast<std::int64_t>(std::max(-1e6, std::min(1e6, c)));
        // The shifted cell number lies between 1 and 2000001, below the multiplier, so three of
        // them pack into the 64-bit key without overlap or overflow.
        key = key * 2000003ull + static_cast<std::uint64_t>(clamped + 1000001);
    }
    return key;
}

// Returns the nearest record within the merge distance, or appends a new one. A record keeps the
// position and source of the first point that made it and is never averaged, so the result depends
// on the order in which triangles are added.
std::uint32_t meshRepair::findOrAddVertex(const point3f& p, int source)
{
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    double bestDistance = std::numeric_limits<double>::infinity();
    // A cell is as wide as the merge distance, so everything within reach lies in the 27 cells
    // around the point. At distance 0.1, x = 0.25 is in cell 2 and its reach of 0.15 to 0.35 spans
    // cells 1 to 3.
    const int range = cell_ > 0.0 ? 1 : 0;
    for (int x = -range; x <= range; ++x)
        for (int y = -range; y <= range; ++y)
            for (int z = -range; z <= range; ++z) {
                const int offset[3] = {x, y, z};
                auto it = grid_.find(cellKey(p, offset));
                if (it == grid_.end())
                    continue;
                for (std::uint32_t i : it->second) {
                    const double d = static_cast<double>((vertices_[i].point - p).sqrnorm());
                    // Distances are compared squared. On a tie the lower index wins, so the order
                    // in which cells are visited does not matter.
                    if (d <= tolerance2_ && (d < bestDistance || (d == bestDistance && i < best))) {
                        best = i;
                        bestDistance = d;
                    }
                }
            }
    // A point with a NaN coordinate fails every distance test and so gets a record of its own.
    if (best != std::numeric_limits<std::uint32_t>::max())
        return best;
    const auto index = static_cast<std::uint32_t>(vertices_.size());
    vertices_.push_back({p, {}, source});
    const int none[3] = {0, 0, 0};
    grid_[cellKey(p, none)].push_back(index);
    return index;
}

// Welds the three corners and records the face with each of them. All three arrays are in corner
// order, and the source halfedge of a corner is the one that ends there.
void meshRepair::addTriangle(const point3f* points, const int* sourceVertices, const int* sourceHalfedges,
                             int sourceFace)
{
    std::uint32_t v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = findOrAddVertex(points[c], sourceVertices[c]);
    // Welding has made two corners one, for example 4, 7, 4, so the triangle has no area. Records
    // just made for its corners may remain without faces; run leaves those out.
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
        return;
    faceRecord f;
    std::copy(v, v + 3, f.v);
    std::copy(sourceHalfedges, sourceHalfedges + 3, f.sourceHalfedge);
    f.sourceFace = sourceFace;
    const auto index = static_cast<std::uint32_t>(faces_.size());
    faces_.push_back(f);
    for (int c = 0; c < 3; ++c)
        vertices_[v[c]].faces.push_back(index);
}

// Splits every record whose faces do not hang together through edges at it. Unlike fansAt, it
// crosses an edge only when exactly one other face shares it, so an edge with three faces joins
// none of them directly. Copies are not entered in grid_, so all triangles must be added before
// this runs.
void meshRepair::fixTopology()
{
    const std::size_t original = vertices_.size();
    std::vector<std::uint32_t> stack;
    for (std::size_t j = 0; j < original; ++j) {
        // This reference is used only up to the end of the labelling; the pushes further down may
        // move the records and leave it dangling.
        auto& own = vertices_[j].faces;
        // Labels are shared by all records, so those left by an earlier vertex are cleared for the
        // faces used here.
        for (auto f : own)
            faces_[f].label = -1;
        int fans = 0;
        for (auto seed : own) {
            if (faces_[seed].label != -1)
                continue;
            faces_[seed].label = fans;
            stack.assign(1, seed);
            while (!stack.empty()) {
                const auto h = stack.back();
                stack.pop_back();
                // The two corners other than j stand for the two edges of the face that meet at j.
                for (auto t : faces_[h].v) {
                    if (t == j)
                        continue;
                    std::uint32_t match = 0;
                    int matches = 0;
                    for (auto g : own) {
                        if (g == h)
                            continue;
                        const auto& gv = faces_[g].v;
                        if (gv[0] == t || gv[1] == t || gv[2] == t) {
                            match = g;
                            ++matches;
                        }
                    }
                    // With faces A, B and C all on the edge from j to t, A finds two matches and
                    // does not cross; they end up in one fan only if other edges at j link them.
                    if (matches == 1 && faces_[match].label == -1) {
                        faces_[match].label = fans;
                        stack.push_back(match);
                    }
                }
            }
            ++fans;
        }
        // Fan 0 keeps the record. Each copy has the same point and source, so it later receives
        // the same colour and texture coordinate.
        for (int k = 1; k < fans; ++k) {
            const auto copy = static_cast<std::uint32_t>(vertices_.size());
            vertices_.push_back({vertices_[j].point, {}, vertices_[j].source});
            auto& list = vertices_[j].faces; // re-read: the push may have moved the records
            std::vector<std::uint32_t> kept;
            for (auto f : list) {
                if (faces_[f].label != k) {
                    kept.push_back(f);
                    continue;
                }
                // The corner index and the face lists change together; fixOrientation finds
                // neighbours through the lists and then reads their corners.
                for (auto& c : faces_[f].v)
                    if (c == j)
                        c = copy;
                vertices_[copy].faces.push_back(f);
            }
            vertices_[j].faces = std::move(kept);
        }
    }
}

// Floods each connected piece from its lowest-numbered face, whose winding the rest of the piece
// takes over. Nothing checks whether that winding points outwards.
void meshRepair::fixOrientation()
{
    for (auto& f : faces_)
        f.label = -1;
    std::vector<std::uint32_t> stack;
    stack.reserve(static_cast<std::size_t>(std::sqrt(static_cast<double>(faces_.size()))) + 1);
    int component = 0;
    for (std::uint32_t seed = 0; seed < faces_.size(); ++seed) {
        if (faces_[seed].label != -1)
            continue;
        faces_[seed].label = component;
        stack.push_back(seed);
        while (!stack.empty()) {
            const auto d = stack.back();
            stack.pop_back();
            for (int e = 0; e < 3; ++e) {
                const auto a = faces_[d].v[e], b = faces_[d].v[(e + 1) % 3];
                std::uint32_t h = 0;
                int matches = 0;
                // A face across the edge from a to b must be in the list of a and also contain b,
                // so only the faces round a are searched.
                for (auto g : vertices_[a].faces) {
                    if (g == d)
                        continue;
                    const auto& gv = faces_[g].v;
                    if (gv[0] == b || gv[1] == b || gv[2] == b) {
                        h = g;
                        ++matches;
                    }
                }
                // Edges with more than two faces are not crossed, and a labelled face is not
                // turned again. A one-sided surface such as a Möbius strip therefore keeps an edge
                // that two faces run along in the same direction.
                if (matches != 1 || faces_[h].label != -1)
                    continue;
                auto& hf = faces_[h];
                const int l = hf.v[0] == b ? 0 : hf.v[1] == b ? 1 : 2;
                // Neighbours agree when they run along the shared edge in opposite directions. For
                // face 0, 1, 2 and edge 0 to 1, a neighbour 0, 1, 3 also has 0 before 1, so it
                // becomes 0, 3, 1. The source halfedges are swapped as well, so each corner keeps
                // its texture coordinate.
                if (hf.v[(l + 2) % 3] == a) {
                    std::swap(hf.v[1], hf.v[2]);
                    std::swap(hf.sourceHalfedge[1], hf.sourceHalfedge[2]);
                }
                hf.label = component;
                stack.push_back(h);
            }
        }
        ++component;
    }
}

bool meshRepair::run()
{
    std::cerr << "Setup data structure" << std::endl;
    for (auto f : mesh_.faces()) {
        point3f p[3];
        int sv[3], sh[3];
        int c = 0;
        for (auto h : mesh_.fh_range(f)) {
            const auto v = mesh_.to_vertex_handle(h);
            p[c] = mesh_.point(v);
            sv[c] = v.idx();
            sh[c] = h.idx();
            ++c;
        }
        addTriangle(p, sv, sh, f.idx());
    }
    // Splitting comes before orienting because it rewrites the corners and face lists along which
    // the orientation spreads.
    std::cerr << "Fix topology" << std::endl;
    fixTopology();
    std::cerr << "Fix orientation" << std::endl;
    fixOrientation();
    std::cerr << "Copy back to mesh" << std::endl;

    // What the rebuilt elements carry over from the old ones.
    std::vector<Mesh::Color> vertexColors, faceColors;
    std::vector<Mesh::TexCoord2D> vertexCoords, cornerCoords;
    // The copies are indexed by old mesh indices and must be made before clean() empties the mesh.
    // One that stays empty means there is nothing to restore, which the writing below tests for.
    if (mesh_.has_vertex_colors())
        vertexColors.assign(mesh_.vertex_colors(), mesh_.vertex_colors() + mesh_.n_vertices());
    if (mesh_.has_vertex_texcoords2D())
        vertexCoords.assign(mesh_.texcoords2D(), mesh_.texcoords2D() + mesh_.n_vertices());
    if (mesh_.has_halfedge_texcoords2D())
        for (std::size_t h = 0; h < mesh_.n_halfedges(); ++h)
            cornerCoords.push_back(mesh_.texcoord2D(Mesh::HalfedgeHandle(static_cast<int>(h))));
    if (mesh_.has_face_colors())
        for (std::size_t f = 0; f < mesh_.n_faces(); ++f)
            faceColors.push_back(mesh_.color(Mesh::FaceHandle(static_cast<int>(f))));

    mesh_.clean();
    // Records left without faces (corners of dropped triangles) do not come back.
    std::vector<int> newIndex(vertices_.size(), -1);
    // Dropping a record shifts the later ones: if the second of three has no faces, newIndex is 0,
    // -1, 1. No face refers to a -1, since every stored face is listed with each of its corners.
    for (std::size_t i = 0; i < vertices_.size(); ++i) {
        const auto& v = vertices_[i];
        if (v.faces.empty())
            continue;
        const auto nv = mesh_.add_vertex(v.point);
        newIndex[i] = nv.idx();
        if (!vertexColors.empty() && v.source >= 0)
            mesh_.set_color(nv, vertexColors[v.source]);
        if (!vertexCoords.empty() && v.source >= 0)
            mesh_.set_texcoord2D(nv, vertexCoords[v.source]);
    }
    bool allShared = true;
    for (const auto& f : faces_) {
        Mesh::VertexHandle c[3] = {Mesh::VertexHandle(newIndex[f.v[0]]), Mesh::VertexHandle(newIndex[f.v[1]]),
                                   Mesh::VertexHandle(newIndex[f.v[2]])};
        auto added = qelta::types::addFaceIfPossible(mesh_, c[0], c[1], c[2]);
        // A face the mesh refuses gets three vertices of its own at the same positions, with the
        // same attributes, so it touches no neighbour and is kept as a separate triangle.
        if (!added.is_valid()) {
            allShared = false;
            for (int k = 0; k < 3; ++k) {
                const auto source = vertices_[f.v[k]].source;
                const auto copy = mesh_.add_vertex(vertices_[f.v[k]].point);
                if (!vertexColors.empty() && source >= 0)
                    mesh_.set_color(copy, vertexColors[source]);
                if (!vertexCoords.empty() && source >= 0)
                    mesh_.set_texcoord2D(copy, vertexCoords[source]);
                c[k] = copy;
            }
            added = mesh_.add_face(c[0], c[1], c[2]);
        }
        if (!added.is_valid())
            continue;
        if (!faceColors.empty() && f.sourceFace >= 0)
            mesh_.set_color(added, faceColors[f.sourceFace]);
        // Corners are matched by vertex because the circulation need not start at c[0]. For a
        // detached triangle c already holds the new copies.
        if (!cornerCoords.empty())
            for (auto h : mesh_.fh_range(added))
                for (int k = 0; k < 3; ++k)
                    if (mesh_.to_vertex_handle(h) == c[k] && f.sourceHalfedge[k] >= 0)
                        mesh_.set_texcoord2D(h, cornerCoords[f.sourceHalfedge[k]]);
    }
    return allShared;
}

// Does nothing for a null mesh. The result of run is not passed on, so the caller does not learn
// whether triangles were detached.
void generalFixing(qelta::types::triMesh* mesh, double mergeDistance)
{
    if (!mesh)
        return;
    {
        // The inner block frees the records before the normals are computed.
        meshRepair repair(mesh->kernel(), mergeDistance);
        repair.run();
    }
    // The rebuild carries no normals over, so those the mesh has must be computed from the new
    // faces.
    updatePresentNormals(mesh->kernel());
}

// ---- boundary welding ----

void mergeCloseBoundaryVertices(Mesh& m, double distance)
{
    // Welds pairs of selected boundary vertices, closest pair first. Both ends come from the
    // collected list, so an unselected vertex is never a target, however near it lies.
    requestStatus(m);
    std::vector<Mesh::VertexHandle> collected;
    for (auto v : m.vertices())
        if (isBoundaryVertex(m, v) && m.status(v).selected())
            collected.push_back(v);

    struct noted {
        Mesh::VertexHandle t;
        std::vector<std::pair<double, Mesh::VertexHandle>> candidates;
    };
    std::vector<noted> list;
    // A hash grid over the collected vertices finds each one's neighbours within the distance.
    const double cell = distance > 0.0 ? distance : 1.0;
    // With a distance of 0.5, x = 1.2 falls in cell 2 and its reach of 0.7 to 1.7 covers cells 1
    // to 3, so one cell to each side is enough. A distance of zero uses cells of width 1 and
    // leaves only coinciding points to pass the test below.
    auto key = [cell](const point3f& p, int dx, int dy, int dz) {
        const auto c = [&](int d, int o) {
            return static_cast<std::int64_t>(std::floor(static_cast<double>(p[d]) / cell)) + o;
        };
        return std::make_tuple(c(0, dx), c(1, dy), c(2, dz));
    };
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<Mesh::VertexHandle>> grid;
    for (auto v : collected)
        grid[key(m.point(v), 0, 0, 0)].push_back(v);
    // A close pair is noted from both sides, once in the entry of each vertex.
    for (auto t : collected) {
        noted n{t, {}};
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    auto it = grid.find(key(m.point(t), dx, dy, dz));
                    if (it == grid.end())
                        continue;
                    for (auto d : it->second) {
                        const double dist = (m.point(d) - m.point(t)).norm();
                        if (d != t && dist <= distance)
                            n.candidates.emplace_back(dist, d);
                    }
                }
        std::stable_sort(n.candidates.begin(), n.candidates.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second.idx() < b.second.idx()); });
        if (!n.candidates.empty())
            list.push_back(std::move(n));
    }

    // Two corners of one triangle must not be welded, since that triangle would collapse to an
    // edge.
    auto shareFace = [&](Mesh::VertexHandle a, Mesh::VertexHandle b) {
        for (auto f : m.vf_range(a))
            for (auto v : m.fv_range(f))
                if (v == b)
                    return true;
        return false;
    };
    // Every weld changes faces and boundaries, so all candidates are tested afresh in each round.
    // A round removes one entry from the list, which guarantees the end.
    for (;;) {
        int bestNoted = -1;
        std::size_t bestCandidate = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (m.status(list[i].t).deleted())
                continue;
            for (std::size_t c = 0; c < list[i].candidates.size(); ++c) {
                const auto& [dist, d] = list[i].candidates[c];
                if (m.status(d).deleted() || !isBoundaryVertex(m, d) || shareFace(list[i].t, d))
                    continue;
                // On equal distances the later entry wins. If 5 and 9 are noted only with each
                // other, the entry of 9 comes last and the round moves the faces of 9 onto 5.
                if (dist <= bestDistance) {
                    bestDistance = dist;
                    bestNoted = static_cast<int>(i);
                    bestCandidate = c;
                }
            }
        }
        if (bestNoted < 0)
            break;
        auto& n = list[static_cast<std::size_t>(bestNoted)];
        const auto d = n.candidates[bestCandidate].second;
        n.candidates.erase(n.candidates.begin() + static_cast<std::ptrdiff_t>(bestCandidate));
        // The faces are gathered first because replaceCorner changes the connectivity that the
        // circulation walks along.
        std::vector<Mesh::FaceHandle> faces;
        for (auto f : m.vf_range(n.t))
            faces.push_back(f);
        // The reversed attempt lets pieces with opposite winding be joined; a face that fits
        // neither way goes back to its old corners.
        for (auto f : faces)
            if (!m.status(f).deleted())
                replaceCorner(m, f, n.t, d, true);
        // Must come last, as n refers into this list.
        list.erase(list.begin() + bestNoted);
    }
    // Removes the vertices emptied by welding, along with any that had no faces before. Here they
    // are only marked, so the loop's indices hold until the collection.
    for (auto v : m.vertices())
        if (m.is_isolated(v))
            m.delete_vertex(v, false);
    m.garbage_collection();
    releaseStatus(m);
}

void mergeCloseBoundaryVerticesOfMesh(qelta::types::triMesh* mesh, double distance)
{
    if (mesh)
        mergeCloseBoundaryVertices(mesh->kernel(), distance);
}

} // namespace qelta::algorithms
