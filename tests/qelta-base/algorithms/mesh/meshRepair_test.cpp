/*
 * Repairs small broken meshes and checks the counts of vertices, faces, components and open edges
 * afterwards. The defects are triangles joined at a single vertex, doubled vertices, opposed
 * orientations, unused vertices and tiny faces. Repairs may renumber the mesh, so the tests
 * identify elements by position or by total counts rather than by their old handles. Calls to
 * generalFixing() go through quietFix(), which checks its messages as well.
 */
#include <gtest/gtest.h>

#include "algorithms/mesh/meshRepair.h"
#include "algorithms/mesh/meshStatus.h"
#include "support/meshMeasures.h"
#include "support/shapeMeshes.h"
#include "types/triMesh.h"
#include "meshWithStatus.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;
using Kernel = qelta::types::triMeshKernel;

namespace {

using testsupport::meshOf;

// Captures standard error around the call and compares it in full, so a missing, extra or
// reordered step message fails the calling test. The mesh is changed in place.
void quietFix(triMesh& m, double distance)
{
    testing::internal::CaptureStderr();
    generalFixing(&m, distance);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Setup data structure\nFix topology\nFix orientation\nCopy back to mesh\n");
}

TEST(MeshRepair, BowTiesComeApartBothWays)
{
    const std::vector<point3f> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    triMesh a = meshOf(pts, {{0, 1, 2}, {0, 3, 4}});
    fixNonManifoldVertices(a.kernel());
    // Vertex 0 is the sole link between the two triangles. Giving each its own copy turns five
    // vertices into six and one component into two.
    EXPECT_EQ(a.kernel().n_vertices(), 6u);
    EXPECT_EQ(a.kernel().n_faces(), 2u);
    EXPECT_EQ(testsupport::topologyOf(a.kernel()).components, 2);

    triMesh b = meshOf(pts, {{0, 1, 2}, {0, 3, 4}});
    // The copies of the shared vertex lie at the same place, and even so a merge distance of 0
    // must not join the triangles again.
    quietFix(b, 0.0);
    EXPECT_EQ(b.kernel().n_vertices(), 6u);
    EXPECT_EQ(testsupport::topologyOf(b.kernel()).components, 2);
}

TEST(MeshRepair, GeneralFixingWeldsDropsAndOrients)
{
    // Two triangles meet along an edge through separate, coincident vertices and run along it in
    // the same direction; an unused vertex and a triangle collapsing under the merge distance come
    // with them.
    triMesh m = meshOf({{0, 0, 0}, {10, 0, 0}, {5, 8, 0}, {0, 0, 0}, {10, 0, 0}, {5, -8, 0}, {50, 50, 50},
                        {30, 0, 0}, {31, 0, 0}, {30, 1, 0}, {20, 20, 0}, {24, 20, 0}, {20, 25, 0}},
                       {{0, 1, 2}, {3, 4, 5}, {7, 8, 9}, {10, 11, 12}});
    // The sides of the small triangle measure 1, 1 and about 1.41, all below 2, while those of the
    // last triangle start at 4.
    quietFix(m, 2.0);
    auto& k = m.kernel();
    EXPECT_EQ(k.n_faces(), 3u) << "the small triangle is gone";
    // Of 13 vertices, two go by welding, one is unused and three belong to the small triangle,
    // which leaves 7.
    EXPECT_EQ(k.n_vertices(), 4u + 3u) << "welded pair and the other triangle, no unused vertex";
    const auto t = testsupport::topologyOf(k);
    EXPECT_EQ(t.components, 2);
    // Both triangles share the edge now; the first one kept its orientation (+z).
    EXPECT_EQ(t.boundaryEdges, 4 + 3);
    for (auto f : k.faces()) {
        // The separate triangle has its centroid beyond x = 21 and the welded pair at x = 5, so
        // this skips the one that took no part in the welding.
        if (k.calc_face_centroid(f)[0] > 15.f)
            continue;
        EXPECT_GT(k.calc_face_normal(f)[2], 0.f);
    }
}

TEST(MeshRepair, ColoursAndTextureCoordinatesSurvive)
{
    triMesh m = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}}, {{0, 1, 2}, {1, 3, 2}, {4, 2, 1}});
    auto& k = m.kernel();
    k.request_vertex_colors();
    k.request_halfedge_texcoords2D();
    // Red encodes the vertex index, 30 for vertex 3 for example, so a colour that ends up on the
    // wrong vertex is noticed.
    for (auto v : k.vertices())
        k.set_color(v, Kernel::Color(static_cast<unsigned char>(10 * v.idx()), 7, 9));
    // The coordinate is derived from the x of the vertex the halfedge points to, so it can be
    // checked later without knowing the old numbering.
    for (auto h : k.halfedges())
        if (!k.is_boundary(h))
            k.set_texcoord2D(h, Kernel::TexCoord2D(k.point(k.to_vertex_handle(h))[0] + 0.25f, 0.5f));
    // vertex 0 is used twice through the duplicate vertex 4: a non-manifold fold over the edge
    quietFix(m, 0.0);
    fixNonManifoldVertices(k);
    for (auto v : k.vertices()) {
        if (k.is_isolated(v))
            continue;
        const auto& p = k.point(v);
        // Vertices 0 and 4 share the origin but differ in red, 0 and 40, so position cannot tell
        // them apart. They map to 0 and have just their green checked.
        const int original = p == point3f(1, 0, 0) ? 1 : p == point3f(0, 1, 0) ? 2 : p == point3f(1, 1, 0) ? 3 : 0;
        if (original != 0) {
            EXPECT_EQ(k.color(v)[0], 10 * original);
        }
        EXPECT_EQ(k.color(v)[1], 7);
    }
    for (auto h : k.halfedges())
        if (!k.is_boundary(h)) {
            EXPECT_FLOAT_EQ(k.texcoord2D(h)[0], k.point(k.to_vertex_handle(h))[0] + 0.25f);
        }
}

TEST(MeshRepair, CloseSelectedBoundaryVerticesAreWelded)
{
    // Two strips 0.5 apart along x; their facing boundary vertices are marked.
    triMesh m = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 1.5f, 0}, {1, 1.5f, 0}, {0, 2.5f, 0}, {1, 2.5f, 0}},
                       {{0, 1, 3}, {0, 3, 2}, {4, 5, 7}, {4, 7, 6}});
    auto& k = m.kernel();
    k.request_vertex_status();
    for (int v : {2, 3, 4, 5})
        k.status(Kernel::VertexHandle(v)).set_selected(true);
    // The facing vertices are 0.5 apart, within 0.6, while neighbours along a strip's edge are 1
    // apart and must not merge. Two welded pairs turn 8 vertices into 6 and keep the four faces.
    mergeCloseBoundaryVertices(k, 0.6);
    EXPECT_EQ(k.n_vertices(), 6u);
    EXPECT_EQ(k.n_faces(), 4u);
    EXPECT_EQ(testsupport::topologyOf(k).components, 1);
}

} // namespace
