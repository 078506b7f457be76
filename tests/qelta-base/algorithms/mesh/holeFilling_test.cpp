/*
 * Makes meshes with known holes, has them filled and checks the result against what topology and
 * geometry demand. The first test takes closed shapes, cuts spots out of them with cutFaces(),
 * fills the holes and measures Euler number, open edges and distance to the ideal surface. The
 * other two build grids and a ring by hand, so that the exact triangles, the records chosen and
 * the printed progress can be foretold. Cutting renumbers the mesh, so hole records are gathered
 * after it and before the filling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "algorithms/mesh/holeFiller.h"
#include "algorithms/mesh/holeFilling.h"
#include "support/meshMeasures.h"
#include "support/recordingHooks.h"
#include "support/shapeMeshes.h"
#include "types/holeInfo.h"
#include "types/triMesh.h"

using qelta::algorithms::fillHoles;
using qelta::algorithms::fillSingleHole;
using qelta::types::holeInfo;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;
using Kernel = qelta::types::triMeshKernel;

namespace {

std::vector<holeInfo> holesOf(const triMesh& m)
{
    std::vector<holeInfo> holes;
    triMesh::findHoles(m, holes);
    return holes;
}

// Deletes every face whose centroid `cut` accepts, with the vertices left alone.
void cutFaces(triMesh& m, const std::function<bool(const point3f&)>& cut)
{
    // delete_face() records a deletion in the status flags, so the flags of vertices, edges,
    // halfedges and faces must exist before the loop runs.
    auto& k = m.kernel();
    k.request_vertex_status();
    k.request_edge_status();
    k.request_halfedge_status();
    k.request_face_status();
    for (auto f : k.faces()) {
        point3f c(0.f, 0.f, 0.f);
        for (auto v : k.fv_range(f))
            c += k.point(v) / 3.f;
        // Deleting just marks the elements, so the loop's handles stay valid meanwhile. The
        // argument true also marks vertices that lose their last face.
        if (cut(c))
            k.delete_face(f, true);
    }
    // Garbage collection drops the marked elements and renumbers the rest. The face indices are
    // therefore refreshed after it, and handles taken before the cut must not be used again.
    k.garbage_collection();
    m.updateFaceIndices();
}

// Two round holes and three strips of a given width around points of the surface.
struct HoleSpot {
    point3f centre;
    point3f along; // zero for a round hole, else the strip's half-length vector (set it: points do not start at zero)
    // For a strip this is half the width, and its ends are round.
    float radius;
};

bool inSpot(const HoleSpot& s, const point3f& p)
{
    const point3f d = p - s.centre;
    // A round hole has no direction, and the projection below would divide by a length of zero.
    if (s.along.sqrnorm() == 0.f)
        return d.norm() < s.radius;
    const float len = s.along.norm();
    const float t = std::clamp((d | s.along) / len, -len, len);
    return (d - s.along * (t / len)).norm() < s.radius;
}

// The distance function belongs to the ideal surface, not to the mesh, so it still judges new
// vertices after the cut. The Euler number is that of the closed surface: 2 for the sphere, 0 for
// the torus.
struct Shape {
    const char* name;
    std::shared_ptr<triMesh> mesh;
    std::function<float(const point3f&)> distance;
    std::vector<HoleSpot> spots;
    long long euler;
};

std::vector<Shape> shapes()
{
    const float r = 10.f;
    // Scales any direction other than zero to length r, so the spots can be given as rough
    // directions and still have their centre on the sphere.
    auto onSphere = [r](float x, float y, float z) {
        point3f p(x, y, z);
        return p * (r / p.norm());
    };
    Shape sphere{"sphere", testsupport::makeSphere(16, r), [r](const point3f& p) { return testsupport::sphereDistance(p, r); },
                 {{onSphere(1, 0, 0), point3f(0, 0, 0), 2.5f},
                  {onSphere(-1, 0.2f, 0), point3f(0, 0, 0), 1.8f},
                  {onSphere(0, 1, 0), point3f(2.5f, 0, 0), 0.8f},
                  {onSphere(0, -1, 0.1f), point3f(0, 0, 2.5f), 0.9f},
                  {onSphere(0, 0, 1), point3f(1.5f, 1.5f, 0), 0.7f}},
                 2};
    const float R = 10.f, a = 4.f;
    // The angle u runs around the ring and v around the tube: u = 0, v = 0 gives (14, 0, 0) on the
    // outside, and v near 3.14 the inner side.
    auto onTorus = [R, a](float u, float v) {
        return point3f((R + a * std::cos(v)) * std::cos(u), (R + a * std::cos(v)) * std::sin(u), a * std::sin(v));
    };
    // Two strips take the difference of two surface points as their half-length, so that they
    // follow the ring. From u = 4.3 to 4.5 at v = 0 that chord is 2 * 14 * sin(0.1), about 2.8.
    Shape torus{"torus", testsupport::makeTorus(R, a, 96, 40),
                [R, a](const point3f& p) { return testsupport::torusDistance(p, R, a); },
                {{onTorus(0.f, 0.f), point3f(0, 0, 0), 2.0f},
                 {onTorus(2.0f, 3.14f), point3f(0, 0, 0), 1.5f},
                 {onTorus(3.3f, 1.2f), point3f(0, 0, 1.5f), 0.6f},
                 {onTorus(4.5f, 0.f), onTorus(4.5f, 0.f) - onTorus(4.3f, 0.f), 0.7f},
                 {onTorus(1.0f, -1.57f), point3f(0, 0, 0) + (onTorus(1.15f, -1.57f) - onTorus(1.0f, -1.57f)), 0.6f}},
                0};
    return {sphere, torus};
}

TEST(HoleFilling, ClosedSurfacesWithHolesAreClosedAgainAndMarksElsewhereStay)
{
    for (auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        triMesh& m = *shape.mesh;
        cutFaces(m, [&](const point3f& p) {
            return std::any_of(shape.spots.begin(), shape.spots.end(), [&](const HoleSpot& s) { return inSpot(s, p); });
        });
        auto& k = m.kernel();
        const auto cut = testsupport::topologyOf(k);
        ASSERT_EQ(cut.components, 1);
        // Cutting out a disc lowers the Euler number by one, so five take the sphere from 2 to -3
        // and the torus from 0 to -5. Two spots that ran together would give a different number.
        ASSERT_EQ(cut.euler(), shape.euler - 5) << "five separate disc-like holes";
        const double edge = testsupport::meanEdgeLength(k);

        // 100 marked vertices far from every hole must come through untouched and still marked.
        std::vector<std::pair<int, point3f>> marked;
        for (auto v : k.vertices()) {
            // Widening the spots by four mean edge lengths keeps the marked vertices well away
            // from the hole borders, which filling may touch.
            const bool far = std::none_of(shape.spots.begin(), shape.spots.end(), [&](const HoleSpot& s) {
                HoleSpot wide = s;
                wide.radius += 4.f * static_cast<float>(edge);
                return inSpot(wide, k.point(v));
            });
            // Taking indices divisible by 7 spreads the marks over the surface. Index and position
            // are stored together, so a renumbering would show up as well as a move.
            if (far && v.idx() % 7 == 0 && marked.size() < 100) {
                k.status(v).set_selected(true);
                marked.emplace_back(v.idx(), k.point(v));
            }
        }
        ASSERT_EQ(marked.size(), 100u);

        const auto holes = holesOf(m);
        ASSERT_EQ(holes.size(), 5u);
        for (const auto& h : holes)
            EXPECT_TRUE(h.selected) << "a closed surface has no outer border";
        // New vertices are appended, so those made by the filling have indices from this count
        // upwards.
        const int before = static_cast<int>(k.n_vertices());
        // The records were gathered before the first fill, so filling one hole must leave the
        // edges named by the other records usable.
        for (const auto& h : holes)
            fillSingleHole(m, h);

        const auto filled = testsupport::topologyOf(k);
        EXPECT_EQ(filled.boundaryEdges, 0);
        EXPECT_EQ(filled.euler(), shape.euler);
        EXPECT_EQ(filled.components, 1);
        EXPECT_TRUE(holesOf(m).empty());
        float worst = 0.f;
        for (int v = before; v < static_cast<int>(k.n_vertices()); ++v) {
            worst = std::max(worst, shape.distance(k.point(Kernel::VertexHandle(v))));
            EXPECT_FALSE(k.status(Kernel::VertexHandle(v)).selected()) << "filled vertices are not marked";
        }
        EXPECT_GT(static_cast<int>(k.n_vertices()), before) << "fairing inserts vertices";
        EXPECT_LT(worst, 2.0 * edge);
        // The bytes are compared, since even a rounding error in the last bit would mean that the
        // vertex was written to.
        for (const auto& [v, p] : marked) {
            EXPECT_EQ(std::memcmp(k.point(Kernel::VertexHandle(v)).data(), p.data(), sizeof p), 0);
            EXPECT_TRUE(k.status(Kernel::VertexHandle(v)).selected());
        }
        // Counting over the whole mesh also catches old vertices near the holes that were marked
        // by mistake.
        int selected = 0;
        for (auto v : k.vertices())
            selected += k.status(v).selected() ? 1 : 0;
        EXPECT_EQ(selected, 100);
    }
}

// A flat grid of `n` x `n` cells with the faces of the cells in [lo, hi) x [lo, hi) removed.
std::shared_ptr<triMesh> gridWithHole(int n, int lo, int hi)
{
    // Points inside the removed cells are added too, though no triangle uses them: with lo = 2 and
    // hi = 4 that is the point (3, 3).
    std::vector<point3f> pts;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            pts.emplace_back(float(x), float(y), 0.f);
    std::vector<triangle> tris;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (x >= lo && x < hi && y >= lo && y < hi)
                continue;
            // A row holds n + 1 points. For n = 3 the first cell has a = 0, b = 1, c = 4, d = 5,
            // and both triangles run counter-clockwise seen from +z.
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            tris.push_back({a, b, d});
            tris.push_back({a, d, c});
        }
    auto m = std::make_shared<triMesh>();
    m->addVertices(pts);
    m->addFaces(tris);
    return m;
}

TEST(HoleFilling, SmallLoopsGetTheirLeastWeightTriangulation)
{
    // A square loop in a flat grid: both diagonals weigh the same, the smaller apex wins.
    auto square = gridWithHole(3, 1, 2);
    auto holes = holesOf(*square);
    ASSERT_EQ(holes.size(), 2u);
    // The grid has an outer border as well as the loop inside, and findHoles() marks the inner one
    // as selected.
    const auto& inner = holes[0].selected ? holes[0] : holes[1];
    ASSERT_EQ(inner.vertices.size(), 4u);
    const int faces = static_cast<int>(square->kernel().n_faces());
    qelta::algorithms::HoleFiller filler(square->kernel(), 1.f);
    ASSERT_TRUE(filler.fillHole(inner.edge, 1));
    auto& k = square->kernel();
    // A loop of n corners closes with n - 2 triangles, hence two for the square.
    ASSERT_EQ(static_cast<int>(k.n_faces()), faces + 2);
    // V[0] is the start of the loop's faceless halfedge, i.e. the list's last entry.
    std::vector<int> V{inner.vertices.back()};
    // A list a, b, c, d becomes d, a, b, c.
    V.insert(V.end(), inner.vertices.begin(), inner.vertices.end() - 1);
    // Turns the corner list until the smallest index leads but keeps its cyclic order, so that
    // orientation still counts: (5, 2, 9) becomes (2, 9, 5), while the mirrored (9, 2, 5) becomes
    // (2, 5, 9).
    auto corners = [&](int f) {
        std::vector<int> c;
        for (auto v : k.fv_range(Kernel::FaceHandle(f)))
            c.push_back(v.idx());
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
        return c;
    };
    auto sorted = [](std::vector<int> c) {
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
        return c;
    };
    // The edge V[0]-V[3] could take V[1] or V[2] as its apex. The tie goes to V[1], which leaves
    // V[1], V[2], V[3] for the second face.
    EXPECT_EQ(corners(faces), sorted({V[0], V[1], V[3]}));
    EXPECT_EQ(corners(faces + 1), sorted({V[1], V[2], V[3]}));

    // A triangular loop gets exactly one face; an interior edge is refused quietly.
    auto triangleHole = std::make_shared<triMesh>();
    triangleHole->addVertices({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {2, 2, 0}, {-2, 2, 0}, {2, -2, 0}});
    triangleHole->addFaces({{0, 1, 5}, {1, 2, 3}, {2, 0, 4}});
    auto loops = holesOf(*triangleHole);
    // The three triangles sit on the sides of the loop 0, 1, 2, so it has three corners while the
    // outer border passes through six.
    const auto inside = std::find_if(loops.begin(), loops.end(), [](const holeInfo& h) { return h.vertices.size() == 3; });
    ASSERT_NE(inside, loops.end());
    qelta::algorithms::HoleFiller one(triangleHole->kernel(), 1.f);
    EXPECT_TRUE(one.fillHole(inside->edge, 1));
    EXPECT_EQ(triangleHole->kernel().n_faces(), 4u);
    EXPECT_FALSE(one.fillHole(inside->edge, 2)) << "the edge is interior now";
    EXPECT_EQ(triangleHole->kernel().n_faces(), 4u);
}

TEST(HoleFilling, FillHolesTakesOnlySelectedRecordsAndReportsTheirPosition)
{
    auto m = gridWithHole(12, 2, 4);
    auto holes = holesOf(*m);
    ASSERT_EQ(holes.size(), 2u);
    // The outer border is never filled by fillHoles.
    std::vector<holeInfo> list{holes[0], holes[1], holes[0], holes[1]};
    list[0].selected = list[2].selected = false;
    // This relies on findHoles() listing the outer border first. In the other order nothing would
    // be selected and the checks below would fail.
    list[1].selected = list[3].selected = list[1].length < list[0].length; // the inner loop
    // The last record stays selected but names no edge, so it must be passed over without a
    // progress report.
    list[3].edge = -1;
    testsupport::recordingProgress progress;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fillHoles(*m, list, &progress);
    testing::internal::GetCapturedStderr();
    // The number is the record's place in the whole list, counted from one, not among the filled
    // ones: the second of four gives 2/4 and 50 percent.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\rfilling hole: 2/4");
    EXPECT_EQ(progress.values, std::vector<int>{50});
    const auto after = holesOf(*m);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(after[0].selected);
    // A flat sheet with one border has Euler number 1; with the hole still open it would be 0.
    EXPECT_EQ(testsupport::topologyOf(m->kernel()).euler(), 1);

    // A loop too long for the weight table is closed by a fan around its centre, then faired.
    const int n = qelta::algorithms::HoleFiller::maxTriangulatedLoop + 200;
    std::vector<point3f> ring;
    std::vector<triangle> band;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        ring.emplace_back(float(100 * std::cos(a)), float(100 * std::sin(a)), 0.f);
        ring.emplace_back(float(101 * std::cos(a)), float(101 * std::sin(a)), 0.f);
    }
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
        // Even indices lie on the inner circle and odd ones on the outer. The remainder joins the
        // last segment to the first: for i = n - 1, c is 0 and d is 1.
        const std::uint32_t a = 2 * i, b = a + 1, c = (a + 2) % (2 * n), d = (a + 3) % (2 * n);
        band.push_back({a, c, d});
        band.push_back({a, d, b});
    }
    triMesh annulus;
    annulus.addVertices(ring);
    ASSERT_TRUE(annulus.addFaces(band));
    const auto loops = holesOf(annulus);
    ASSERT_EQ(loops.size(), 2u);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fillHoles(annulus, loops);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const auto closed = testsupport::topologyOf(annulus.kernel());
    // Both borders have n edges, so n open edges mean that one loop was closed and the other left
    // alone.
    EXPECT_EQ(closed.boundaryEdges, n);
    EXPECT_EQ(closed.euler(), 1);
    // The ring lies in the plane z = 0, so neither the centre of the fan nor the fairing has a
    // reason to leave it.
    for (auto v : annulus.kernel().vertices())
        EXPECT_NEAR(annulus.kernel().point(v)[2], 0.f, 1e-3f);
}

} // namespace
