/*
 * Runs the cleanup steps on tiny meshes whose angles and edge lengths can be worked out by hand.
 * Most steps come in pairs that share the kernel's status flags: one function selects vertices or
 * edges, and another removes or collapses what is selected. The tests therefore look at the
 * selection, the changed mesh or both. The last one drives the whole chain through its settings
 * and compares the printed lines.
 */
#include <gtest/gtest.h>

#include "algorithms/mesh/meshCleanup.h"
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

Kernel::Normal normalOf(const Kernel& k, Kernel::FaceHandle f)
{
    return k.calc_face_normal(f);
}

TEST(MeshCleanup, FlatValenceThreeVerticesBecomeOneTriangleUnlessProtected)
{
    // A triangle split at an inner point: three nearly coplanar faces around a valence-3 vertex.
    const std::vector<point3f> pts{{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, {2, 2, 0.1f}};
    const std::vector<triangle> fan{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    triMesh flat = meshOf(pts, fan);
    // With the inner point 0.1 high, the faces tilt by about 3 to 4 degrees, well below the limit
    // of 20.
    selectFlatVertices(&flat, 20.0);
    EXPECT_TRUE(flat.kernel().status(Kernel::VertexHandle(3)).selected());
    removeFlatVertices(&flat);
    // This has to stop the test on failure, because face 0 is read below.
    ASSERT_EQ(flat.kernel().n_faces(), 1u);
    EXPECT_EQ(flat.kernel().n_vertices(), 3u);
    EXPECT_GT(normalOf(flat.kernel(), Kernel::FaceHandle(0))[2], 0.f) << "orientation kept";

    triMesh feature = meshOf(pts, fan);
    selectFlatVertices(&feature, 20.0);
    // The feature flag is set after the selection, so the vertex is both selected and protected,
    // and it is the removal that must respect the flag.
    feature.kernel().status(Kernel::VertexHandle(3)).set_feature(true);
    removeFlatVertices(&feature);
    EXPECT_EQ(feature.kernel().n_faces(), 3u);

    // At height 3 the same faces tilt by more than 55 degrees, so the vertex is a real peak and
    // must not be selected.
    triMesh steep = meshOf({{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, {2, 2, 3}}, fan);
    selectFlatVertices(&steep, 20.0);
    EXPECT_FALSE(steep.kernel().status(Kernel::VertexHandle(3)).selected());

    // Vertex 1 of a two-triangle fan has valence 3 but lies on the boundary.
    triMesh open = meshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {1, 3, 2}});
    // The mesh is completely flat, so the angle gives no reason to spare a vertex; the boundary
    // alone does.
    selectFlatVertices(&open, 20.0);
    for (auto v : open.kernel().vertices())
        EXPECT_FALSE(open.kernel().status(v).selected());
}

TEST(MeshCleanup, EdgeLengthsAreStrictAndBoundaryVerticesStay)
{
    // A 2 x 2 grid of squares of side 2: the centre vertex is the only inner one.
    std::vector<point3f> pts;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            pts.emplace_back(2.f * x, 2.f * y, 0.f);
    std::vector<triangle> tris;
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) {
            const std::uint32_t a = y * 3 + x;
            tris.push_back({a, a + 1, a + 4});
            tris.push_back({a, a + 4, a + 3});
        }
    triMesh grid = meshOf(pts, tris);
    selectShortEdges(&grid, 2.0);
    int selected = 0;
    for (auto e : grid.kernel().edges())
        selected += grid.kernel().status(e).selected() ? 1 : 0;
    EXPECT_EQ(selected, 0) << "an edge exactly as long as the limit stays";
    selectLongEdges(&grid, 2.0);
    // Two lengths occur in this grid, sides of 2 and diagonals of about 2.83, so 2.5 tells them
    // apart. The sides equal the limit exactly and must stay unselected here too.
    for (auto e : grid.kernel().edges())
        EXPECT_EQ(grid.kernel().status(e).selected(), grid.kernel().calc_edge_length(e) > 2.5f);

    // The edge from the centre (4) to the boundary vertex 1 collapses onto the boundary vertex.
    clearEdgeSelection(&grid);
    auto& k = grid.kernel();
    const auto h = k.find_halfedge(Kernel::VertexHandle(4), Kernel::VertexHandle(1));
    ASSERT_TRUE(h.is_valid());
    // The diagonals were still selected from the check above and could have collapsed as well,
    // which is why the selection was cleared before this one edge is marked.
    k.status(k.edge_handle(h)).set_selected(true);
    collapseSelectedEdges(&grid);
    // Collapsing an inner edge removes one vertex and the two faces beside it: 9 vertices become
    // 8, and 8 faces become 6.
    EXPECT_EQ(k.n_vertices(), 8u);
    EXPECT_EQ(k.n_faces(), 6u);
    // Vertices may be renumbered by the collapse, so they are recognised by position. Exact
    // comparison works because the coordinates are small whole numbers.
    std::vector<point3f> left;
    for (auto v : k.vertices())
        left.push_back(k.point(v));
    EXPECT_EQ(std::count(left.begin(), left.end(), point3f(2, 2, 0)), 0) << "the inner vertex went";
    EXPECT_EQ(std::count(left.begin(), left.end(), point3f(2, 0, 0)), 1) << "the boundary vertex stayed";
}

TEST(MeshCleanup, NeedlesFlipAndFoldsAreFound)
{
    // The angle at (20, 1) is about 174 degrees: the long edge flips.
    triMesh needle = meshOf({{0, 0, 0}, {40, 0, 0}, {20, 1, 0}, {20, -10, 0}}, {{0, 1, 2}, {1, 0, 3}});
    // The edge 0-1 has a face on both sides, so it can flip. The faces then meet along 2-3, which
    // splits the wide angle into two of about 87 degrees.
    flipSkinnyTriangles(&needle, 160.0);
    auto& k = needle.kernel();
    EXPECT_FALSE(k.find_halfedge(Kernel::VertexHandle(0), Kernel::VertexHandle(1)).is_valid());
    EXPECT_TRUE(k.find_halfedge(Kernel::VertexHandle(2), Kernel::VertexHandle(3)).is_valid() ||
                k.find_halfedge(Kernel::VertexHandle(3), Kernel::VertexHandle(2)).is_valid());

    // Two faces folded onto each other.
    triMesh folded = meshOf({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, 0.9f, 0.01f}}, {{0, 1, 2}, {1, 0, 3}});
    // Both tips lie on the same side of the shared edge, so the face normals point in nearly
    // opposite directions, far beyond the limit of 120 degrees.
    selectFoldoverEdges(&folded, 120.0);
    const auto shared = folded.kernel().find_halfedge(Kernel::VertexHandle(0), Kernel::VertexHandle(1));
    EXPECT_TRUE(folded.kernel().status(folded.kernel().edge_handle(shared)).selected());
}

TEST(MeshCleanup, EverySwitchOffChangesAndPrintsNothing)
{
    meshCleanupSettings off;
    off.removeFlatTriangles = off.removeShortEdges = off.removeLongEdges = off.removeSkinnyTriangles = false;
    off.removeFoldovers = off.useNonManifoldFix = off.useGeneralFixing = false;
    // The inner vertex is flat and has valence 3, just what the flat vertex step removes, so three
    // remaining faces show that the step did not run.
    triMesh m = meshOf({{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, {2, 2, 0}}, {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
    testing::internal::CaptureStdout();
    meshCleanup(off, m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m.kernel().n_faces(), 3u);

    meshCleanupSettings on; // defaults, general fixing left out so nothing goes to standard error
    on.useGeneralFixing = false;
    testing::internal::CaptureStdout();
    meshCleanup(on, m);
    // The expected text also fixes the order of the steps. With the defaults, no line about long
    // edges appears.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "removing flat triangles\nremoving short edges\nremoving skinny triangles\nremoving foldovers\n"
              "fixing non manifold vetices\n");
}

} // namespace
