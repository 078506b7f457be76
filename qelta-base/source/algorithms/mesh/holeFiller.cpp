/*
 * Closes a boundary loop with new triangles and then evens out the patch. fillHole walks the loop,
 * triangulates it by dynamic programming over spans of loop positions, or by a fan when it is too
 * long, and hands the new faces to fairFilling, which alternates centroid splits with edge flips.
 * The loop lists, tables and patch lists are members that a fill rebuilds, so one object works on
 * one hole at a time. filledVertices_ instead grows from fill to fill; smoothFillings reads it and
 * therefore has to run after them.
 */
#include "algorithms/mesh/holeFiller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <unordered_map>

#include "types/faceAddition.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

using Mesh = qelta::types::triMeshKernel;
using qelta::types::point3f;

namespace {

// Marks a forbidden choice. A sum that contains it has at least this angle and this area, so it
// never compares as less and computeWeights never picks it.
constexpr HoleFiller::Weight infiniteWeight{180.f, FLT_MAX};

bool operator<(const HoleFiller::Weight& a, const HoleFiller::Weight& b)
{
    return a.angle < b.angle || (a.angle == b.angle && a.area < b.area);
}

// Joining two partial triangulations keeps the worse angle and adds the areas: {30, 2} + {45, 1}
// gives {45, 3}.
HoleFiller::Weight operator+(const HoleFiller::Weight& a, const HoleFiller::Weight& b)
{
    return {std::max(a.angle, b.angle), a.area + b.area};
}

void say(const char* text)
{
    std::cerr << text << std::flush;
}

} // namespace

HoleFiller::HoleFiller(Mesh& mesh, float scaleFactor) : mesh_(mesh), scaleFactor_(scaleFactor)
{
    requestStatus(mesh_);
    if (!mesh_.get_property_handle(scaleProperty_, "scale"))
        mesh_.add_property(scaleProperty_, "scale");
}

HoleFiller::~HoleFiller()
{
    if (mesh_.get_property_handle(scaleProperty_, "scale"))
        mesh_.remove_property(scaleProperty_);
    releaseStatus(mesh_);
}

// Lists the loop's vertices in halfedge order and, for each loop edge, the third vertex of the
// face across it. Entry i of both lists belongs to the edge from position i to i + 1, the last
// entry to the edge that closes the loop. The size limit ends a walk that does not come back to
// its start, which then counts as failure.
bool HoleFiller::collectLoop(int edge)
{
    loopVertices_.clear();
    oppositeVertices_.clear();
    if (edge < 0 || edge >= static_cast<int>(mesh_.n_edges()))
        return false;
    const Mesh::EdgeHandle e(edge);
    if (mesh_.status(e).deleted())
        return false;
    auto h = mesh_.halfedge_handle(e, 0);
    if (!mesh_.is_boundary(h))
        h = mesh_.halfedge_handle(e, 1);
    if (!mesh_.is_boundary(h))
        return false;
    const auto start = h;
    do {
        loopVertices_.push_back(mesh_.from_vertex_handle(h).idx());
        oppositeVertices_.push_back(
            mesh_.to_vertex_handle(mesh_.next_halfedge_handle(mesh_.opposite_halfedge_handle(h))).idx());
        h = mesh_.next_halfedge_handle(h);
    } while (h != start && h.is_valid() && loopVertices_.size() <= mesh_.n_halfedges());
    return h == start && loopVertices_.size() >= 3;
}

// Angle in degrees between the normals of triangles (a, b, c) and (b, a, d), which share edge ab.
// With a = (0,0,0), b = (1,0,0) and c = (0,1,0), d = (0,-1,0) gives equal normals and 0 (flat),
// while d = c gives opposite normals and 180 (folded shut).
float HoleFiller::dihedralAngle(int a, int b, int c, int d) const
{
    const auto& A = mesh_.point(Mesh::VertexHandle(a));
    const auto& B = mesh_.point(Mesh::VertexHandle(b));
    const auto& C = mesh_.point(Mesh::VertexHandle(c));
    const auto& D = mesh_.point(Mesh::VertexHandle(d));
    auto n1 = (B - A) % (C - B);
    auto n2 = (A - B) % (D - A);
    n1.normalize();
    n2.normalize();
    return static_cast<float>(std::acos(n1 | n2) * 180.0 / M_PI);
}

float HoleFiller::triangleArea(int a, int b, int c) const
{
    const auto& A = mesh_.point(Mesh::VertexHandle(a));
    const auto& B = mesh_.point(Mesh::VertexHandle(b));
    const auto& C = mesh_.point(Mesh::VertexHandle(c));
    return 0.5f * ((B - A) % (C - A)).norm();
}

// Cost of the triangle at loop positions i < m < k, measured against the triangles across its
// edges. It reads the splits of the shorter spans (i, m) and (m, k), so computeWeights must have
// filled those cells first.
HoleFiller::Weight HoleFiller::triangleWeight(int i, int m, int k) const
{
    const int n = static_cast<int>(loopVertices_.size());
    const auto at = [n](int r, int c) { return static_cast<std::size_t>(r) * n + c; };
    if (interiorEdge_[at(i, m)] || interiorEdge_[at(m, k)] || interiorEdge_[at(k, i)])
        return infiniteWeight;
    // -1 marks a span that no allowed triangulation closes. Neighbouring positions hold 0 and
    // pass.
    if (splitTable_[at(i, m)] == -1 || splitTable_[at(m, k)] == -1)
        return infiniteWeight;
    const auto& V = loopVertices_;
    // Across edge (i, m) lies the mesh's own face when the two are neighbours on the loop,
    // otherwise the patch triangle whose tip is the stored split of that span.
    const int d1 = m == i + 1 ? oppositeVertices_[i] : V[splitTable_[at(i, m)]];
    const int d2 = k == m + 1 ? oppositeVertices_[m] : V[splitTable_[at(m, k)]];
    const float a1 = dihedralAngle(V[i], V[m], V[k], d1);
    const float a2 = dihedralAngle(V[m], V[k], V[i], d2);
    // comparisons with NaN are false, so a NaN angle never becomes the largest
    float angle = a1 > 0.f ? a1 : 0.f;
    if (a2 > angle)
        angle = a2;
    // Only the triangle over the whole span touches the edge from position n - 1 back to 0, so the
    // angle there is counted here.
    if (i == 0 && k == n - 1) {
        const float a3 = dihedralAngle(V[k], V[0], V[m], oppositeVertices_[k]);
        if (a3 > angle)
            angle = a3;
    }
    return {angle, triangleArea(V[i], V[m], V[k])};
}

// Fills the tables from short spans to long ones. The cost of span (i, k) is the least sum, over
// the positions m between, of spans (i, m) and (m, k) and triangle (i, m, k). For n = 5, gap 2
// gives (0, 2), (1, 3) and (2, 4), and gap 4 only (0, 4), whose split starts the whole patch. Time
// grows with the cube of n.
void HoleFiller::computeWeights()
{
    const int n = static_cast<int>(loopVertices_.size());
    const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    weightTable_.assign(cells, infiniteWeight);
    splitTable_.assign(cells, 0);
    interiorEdge_.assign(cells, 0);
    const auto at = [n](int r, int c) { return static_cast<std::size_t>(r) * n + c; };

    // Edges between loop vertices that already have faces on both sides cannot be used.
    std::unordered_map<int, std::vector<int>> positions;
    // A loop that touches itself has the same vertex at several positions, hence a list per
    // vertex.
    for (int i = 0; i < n; ++i)
        positions[loopVertices_[i]].push_back(i);
    for (int i = 0; i < n; ++i)
        for (auto h : mesh_.voh_range(Mesh::VertexHandle(loopVertices_[i]))) {
            auto it = positions.find(mesh_.to_vertex_handle(h).idx());
            if (it == positions.end() || mesh_.is_boundary(mesh_.edge_handle(h)))
                continue;
            for (int j : it->second) {
                interiorEdge_[at(i, j)] = 1;
                interiorEdge_[at(j, i)] = 1;
            }
        }

    for (int i = 0; i + 1 < n; ++i)
        weightTable_[at(i, i + 1)] = {0.f, 0.f};
    for (int gap = 2; gap < n; ++gap) {
        const int rows = n - gap;
        // Each row entry of this gap reads only shorter gaps, so the rows are independent; a
        // block holds some thousands of candidate splits.
        parallelForWithExceptions(
            arenaThreads(), 0, rows,
            [&](int, long long row) {
                const int i = int(row);
                const int k = i + gap;
                Weight best = infiniteWeight;
                int bestIndex = -1;
                for (int m = i + 1; m < k; ++m) {
                    const Weight candidate =
                        weightTable_[at(i, m)] + weightTable_[at(m, k)] + triangleWeight(i, m, k);
                    // The strict comparison keeps the smallest m among equals. If nothing beats
                    // infiniteWeight, the index stays -1 and the span is unusable.
                    if (candidate < best) {
                        best = candidate;
                        bestIndex = m;
                    }
                }
                weightTable_[at(i, k)] = best;
                splitTable_[at(i, k)] = bestIndex;
            },
            std::max(64, 8192 / gap));
    }
}

// Adds triangle (i, m, j), then closes spans (i, m) and (m, j) the same way, down to single loop
// edges. Going from the whole span inwards makes each triangle share an edge with the mesh as it
// stands: first the closing loop edge, later the parent triangle. A refused face ends the work.
bool HoleFiller::createFaces(int i, int j)
{
    if (i + 1 == j)
        return true;
    const int n = static_cast<int>(loopVertices_.size());
    const int m = splitTable_[static_cast<std::size_t>(i) * n + j];
    if (m == -1)
        return false;
    const auto f = qelta::types::addFaceIfPossible(mesh_, Mesh::VertexHandle(loopVertices_[i]),
                                                   Mesh::VertexHandle(loopVertices_[m]),
                                                   Mesh::VertexHandle(loopVertices_[j]));
    if (!f.is_valid())
        return false;
    patchFaces_.push_back(f.idx());
    return createFaces(i, m) && createFaces(m, j);
}

// Joins each loop edge to a new vertex at the mean of the loop points; (i + 1) % n leads from the
// last vertex back to the first.
bool HoleFiller::createFan()
{
    point3f centre(0.f, 0.f, 0.f);
    for (int v : loopVertices_)
        centre += mesh_.point(Mesh::VertexHandle(v));
    centre /= static_cast<float>(loopVertices_.size());
    const auto c = mesh_.add_vertex(centre);
    const std::size_t n = loopVertices_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto f = qelta::types::addFaceIfPossible(mesh_, Mesh::VertexHandle(loopVertices_[i]),
                                                       Mesh::VertexHandle(loopVertices_[(i + 1) % n]), c);
        if (!f.is_valid())
            return false;
        patchFaces_.push_back(f.idx());
    }
    return true;
}

// Runs the first two stages; a value of `stages` above 2 adds nothing here, as smoothing waits for
// smoothFillings. Vertices are recorded only after success, so a failed fill leaves
// filledVertices_ as it was.
bool HoleFiller::fillHole(int edge, int stages)
{
    say("  Stage 1 : Computing a minimal triangulation ... ");
    const int firstNew = static_cast<int>(mesh_.n_vertices());
    if (!collectLoop(edge))
        return false;
    patchEdges_.clear();
    patchFaces_.clear();
    bool built;
    if (static_cast<int>(loopVertices_.size()) > maxTriangulatedLoop) {
        built = createFan();
    } else {
        computeWeights();
        built = createFaces(0, static_cast<int>(loopVertices_.size()) - 1);
        // Swapping with an empty vector gives the memory back; at 1000 vertices each table has a
        // million cells.
        std::vector<Weight>().swap(weightTable_);
        std::vector<int>().swap(splitTable_);
        std::vector<char>().swap(interiorEdge_);
    }
    if (!built) {
        say("Could not create triangulation\n");
        return false;
    }
    say("ok\n");
    if (stages > 1) {
        say("  Stage 2 : Fairing the filling ... ");
        fairFilling(patchFaces_);
        say("ok\n");
    }
    for (int v : loopVertices_)
        if (!mesh_.status(Mesh::VertexHandle(v)).deleted())
            filledVertices_.push_back(v);
    for (int v = firstNew; v < static_cast<int>(mesh_.n_vertices()); ++v)
        if (!mesh_.status(Mesh::VertexHandle(v)).deleted())
            filledVertices_.push_back(v);
    return true;
}

// The list comes by value because fillHole passes patchFaces_ itself, which is overwritten here.
void HoleFiller::fairFilling(std::vector<int> faces)
{
    patchEdges_.clear();
    patchFaces_ = std::move(faces);
    std::vector<char> inPatch(mesh_.n_faces(), 0);
    for (int f : patchFaces_)
        inPatch[static_cast<std::size_t>(f)] = 1;
    std::vector<int> rim;
    for (int f : patchFaces_)
        for (auto h : mesh_.fh_range(Mesh::FaceHandle(f))) {
            const auto e = mesh_.edge_handle(h);
            const auto f0 = mesh_.face_handle(mesh_.halfedge_handle(e, 0));
            const auto f1 = mesh_.face_handle(mesh_.halfedge_handle(e, 1));
            if (f0.is_valid() && f1.is_valid() && inPatch[f0.idx()] && inPatch[f1.idx()]) {
                patchEdges_.push_back(e.idx());
            } else if (!mesh_.status(e).locked()) {
                // relaxEdge skips locked edges, which keeps the rim in place. Only locks set here
                // are noted, so one that was there before survives the unlocking at the end.
                mesh_.status(e).set_locked(true);
                lockedEdges_.push_back(e.idx());
            }
            rim.push_back(mesh_.to_vertex_handle(h).idx());
        }
    std::sort(rim.begin(), rim.end());
    rim.erase(std::unique(rim.begin(), rim.end()), rim.end());

    // Target edge length around each loop vertex: the mean of its edges outside the patch.
    float scaleSum = 0.f;
    int scaled = 0;
    std::vector<int> unscaled;
    for (int v : rim) {
        float sum = 0.f;
        int count = 0;
        for (auto h : mesh_.voh_range(Mesh::VertexHandle(v))) {
            const auto e = mesh_.edge_handle(h);
            const auto f0 = mesh_.face_handle(mesh_.halfedge_handle(e, 0));
            const auto f1 = mesh_.face_handle(mesh_.halfedge_handle(e, 1));
            const bool outside = !f0.is_valid() || !f1.is_valid() || !inPatch[f0.idx()] || !inPatch[f1.idx()];
            if (outside) {
                sum += mesh_.calc_edge_length(e);
                ++count;
            }
        }
        if (count > 0) {
            const float s = sum / static_cast<float>(count) * scaleFactor_;
            mesh_.property(scaleProperty_, Mesh::VertexHandle(v)) = s;
            scaleSum += s;
            ++scaled;
        } else {
            unscaled.push_back(v); // the centre of a fan
        }
    }
    for (int v : unscaled)
        mesh_.property(scaleProperty_, Mesh::VertexHandle(v)) = scaled ? scaleSum / static_cast<float>(scaled) : 0.f;

    // Faces added during a pass wait for the next one, because `count` is fixed first. refineFace
    // stands left of || so that it runs even after another face was split. The sweeps precede the
    // break, so a patch that needs no split is still relaxed.
    for (int pass = 0; pass < 40; ++pass) {
        bool split = false;
        const std::size_t count = patchFaces_.size();
        for (std::size_t i = 0; i < count; ++i)
            split = refineFace(patchFaces_[i]) || split;
        for (int sweep = 0; sweep < 10; ++sweep)
            for (std::size_t i = 0; i < patchEdges_.size(); ++i)
                relaxEdge(patchEdges_[i]);
        if (!split)
            break;
    }
    for (int e : lockedEdges_)
        mesh_.status(Mesh::EdgeHandle(e)).set_locked(false);
    lockedEdges_.clear();
}

// Splits a face at its centroid when it is large for its target length. The distances from
// centroid to corners, times 1.4142, must reach the mean target sc on average, and at least one
// must exceed both sc and its corner's own target. An equilateral triangle of side 3 has distances
// of 1.73, scaled to 2.45: targets of 2 split it, targets of 3 do not.
bool HoleFiller::refineFace(int face)
{
    const Mesh::FaceHandle f(face);
    const auto h0 = mesh_.halfedge_handle(f);
    const auto h1 = mesh_.next_halfedge_handle(h0);
    const auto h2 = mesh_.next_halfedge_handle(h1);
    const Mesh::VertexHandle v[3] = {mesh_.to_vertex_handle(h0), mesh_.to_vertex_handle(h1), mesh_.to_vertex_handle(h2)};
    point3f p[3];
    float s[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = mesh_.point(v[i]);
        s[i] = mesh_.property(scaleProperty_, v[i]);
    }
    const point3f c = (p[0] + p[1] + p[2]) * 0.33333334f;
    const float sc = (s[0] + s[1] + s[2]) * 0.33333334f;
    float d[3];
    bool corner = false;
    for (int i = 0; i < 3; ++i) {
        d[i] = (p[i] - c).norm() * 1.4142f;
        corner = corner || (d[i] > sc && d[i] > s[i]);
    }
    if (!((d[0] + d[1] + d[2]) * 0.33333334f >= sc) || !corner)
        return false;

    const auto centre = mesh_.add_vertex(c);
    mesh_.split(f, centre);
    // The split reuses f as one of the three faces. It is in patchFaces_ already, so only the
    // other two are added.
    for (auto nf : mesh_.vf_range(centre))
        if (nf != f)
            patchFaces_.push_back(nf.idx());
    for (auto h : mesh_.voh_range(centre))
        patchEdges_.push_back(mesh_.edge_handle(h).idx());
    mesh_.property(scaleProperty_, centre) = sc;
    relaxEdge(mesh_.edge_handle(h0).idx());
    relaxEdge(mesh_.edge_handle(h1).idx());
    relaxEdge(mesh_.edge_handle(h2).idx());
    return true;
}

// Flips an edge when the far corner of one triangle lies inside the circumsphere of the other. The
// edge keeps its index through the flip, so patchEdges_ stays usable.
bool HoleFiller::relaxEdge(int edge)
{
    const Mesh::EdgeHandle e(edge);
    if (mesh_.status(e).locked() || mesh_.is_boundary(e))
        return false;
    const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
    const auto& a = mesh_.point(mesh_.to_vertex_handle(h0));
    const auto& b = mesh_.point(mesh_.to_vertex_handle(h1));
    const auto& x0 = mesh_.point(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h0)));
    const auto& x1 = mesh_.point(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h1)));
    if (!(insideCircumsphere(x0, a, b, x1) || insideCircumsphere(x1, a, b, x0)))
        return false;
    if (!mesh_.is_flip_ok(e))
        return false;
    mesh_.flip(e);
    return true;
}

// Tests x against the sphere around the circumcentre of (a, b, c). For a = (0,0,0), b = (2,0,0), c
// = (0,2,0), beta and gamma are 0.5, the centre is (1,1,0) and the squared radius 2. The point
// (1,1,1) is inside; (2,2,0) lies exactly on the sphere and is not, so four corners on one circle
// cause no flip.
bool HoleFiller::insideCircumsphere(const point3f& x, const point3f& a, const point3f& b, const point3f& c)
{
    // Centre P = A + beta (B - A) + gamma (C - A) of the circle through A, B and C, in double.
    const OpenMesh::Vec3d A = OpenMesh::vector_cast<OpenMesh::Vec3d>(a);
    const OpenMesh::Vec3d u = OpenMesh::vector_cast<OpenMesh::Vec3d>(b) - A;
    const OpenMesh::Vec3d v = OpenMesh::vector_cast<OpenMesh::Vec3d>(c) - A;
    const double uu = u | u, uv = u | v, vv = v | v;
    const double det = 2.0 * (uu * vv - uv * uv);
    if (!(std::abs(det) > 1e-30))
        return false;
    const double beta = (uu * vv - uv * vv) / det;
    const double gamma = (uu * vv - uv * uu) / det;
    const OpenMesh::Vec3d p = A + u * beta + v * gamma;
    const OpenMesh::Vec3d X = OpenMesh::vector_cast<OpenMesh::Vec3d>(x);
    return (X - p).sqrnorm() < (A - p).sqrnorm();
}

void HoleFiller::smoothFillings()
{
    say("  Stage 3 : Smoothing the hole fillings ... ");
    std::vector<int> candidates = filledVertices_;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Vertices on the boundary and their neighbours stay: the second-order umbrella needs a full
    // ring around every neighbour.
    std::vector<Mesh::VertexHandle> moving;
    for (int i : candidates) {
        const Mesh::VertexHandle v(i);
        if (mesh_.status(v).deleted() || mesh_.is_isolated(v) || mesh_.is_boundary(v))
            continue;
        bool nearBoundary = false;
        for (auto w : mesh_.vv_range(v))
            nearBoundary = nearBoundary || mesh_.is_boundary(w);
        if (!nearBoundary)
            moving.push_back(v);
    }
    // Jacobi iterations of the uniform bi-Laplacian, stabilised by the usual diagonal.
    auto umbrella = [&](Mesh::VertexHandle v) {
        point3f sum(0.f, 0.f, 0.f);
        int n = 0;
        for (auto w : mesh_.vv_range(v)) {
            sum += mesh_.point(w);
            ++n;
        }
        return n ? point3f(sum / static_cast<float>(n) - mesh_.point(v)) : point3f(0.f, 0.f, 0.f);
    };
    std::vector<point3f> update(moving.size());
    for (int iteration = 0; iteration < 5; ++iteration) {
        // New positions are computed from the old ones and written only afterwards, so the order
        // of the vertices does not matter.
        for (std::size_t i = 0; i < moving.size(); ++i) {
            const auto v = moving[i];
            point3f sum(0.f, 0.f, 0.f);
            float diagonal = 0.f;
            int n = 0;
            for (auto w : mesh_.vv_range(v)) {
                sum += umbrella(w);
                diagonal += 1.f / static_cast<float>(std::max<std::size_t>(mesh_.valence(w), 1));
                ++n;
            }
            // n is above zero because isolated vertices were left out. With valence 6 everywhere
            // the diagonal sums to 1 and nu is 1 + 1/6.
            const point3f u2 = sum / static_cast<float>(n) - umbrella(v);
            const float nu = 1.f + diagonal / static_cast<float>(n);
            update[i] = mesh_.point(v) - u2 / nu;
        }
        for (std::size_t i = 0; i < moving.size(); ++i)
            mesh_.set_point(moving[i], update[i]);
    }
    say("ok\n");
}

} // namespace qelta::algorithms
