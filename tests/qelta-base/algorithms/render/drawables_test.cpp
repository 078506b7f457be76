// The mesh and point-cloud drawables: their selection buffers as the surface store sees them,
// geometry updates, and the point-cloud program's brush marking against the ellipse rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOPointCloud.h"
#include "algorithms/render/VBOSphere.h"
#include "algorithms/render/glTable.h"
#include "algorithms/render/meshPrograms.h"
#include "offscreenGL.h"
#include "support/meshFixtures.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

// The context is a member of the fixture, so it exists before the test body starts and outlives
// the GL objects made in it, which need a current context when they are deleted.
struct DrawablesTest : ::testing::Test {
    OffscreenGL context;
    void SetUp() override { ASSERT_TRUE(context.valid()); }
};


// Runs without the fixture, since building the geometry needs no context. A 10 by 10 division has
// 11 * 11 = 121 vertices. Two triangles per cell would give 600 indices; 540 is 60 less, which
// fits one triangle per cell in the two polar rows.
TEST(VBOSphereGeometry, TenByTenHas121VerticesAnd540Indices)
{
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    VBOSphere::buildGeometry(0.015f, 10, 10, positions, normals, indices);
    EXPECT_EQ(positions.size(), 121u * 3);
    EXPECT_EQ(indices.size(), 540u);
    // On a sphere about the origin a point is its unit normal times the radius, so this ties the
    // two arrays together.
    for (std::size_t i = 0; i < positions.size(); ++i)
        EXPECT_NEAR(positions[i], 0.015f * normals[i], 1e-7);
    // Index 120 is the last vertex; a larger one would read past the vertex data when drawing.
    for (std::uint32_t k : indices)
        EXPECT_LT(k, 121u);
}

TEST_F(DrawablesTest, SelectionBuffersStartZeroAndClearToZero)
{
    auto cloud = std::make_shared<triMesh>();
    for (int i = 0; i < 7; ++i)
        cloud->cloud().points.emplace_back(static_cast<float>(i), 0.f, 0.f);
    cloud->cloud().perPointBytes.assign(6, 1);  // one short: no weights
    VBOPointCloud points(cloud);
    EXPECT_EQ(points.faceCount(), 0u);
    EXPECT_EQ(points.vertexCount(), 7u);
    EXPECT_FALSE(points.usesWeights());
    EXPECT_EQ(selectionFlags(points), std::vector<std::uint32_t>(7, 0u));

    auto grid = testsupport::makeGrid(3, 2, testsupport::GridTexture::none);
    // 3 by 2 cells have 4 * 3 = 12 vertices and 3 * 2 * 2 = 12 triangles, so the two counts agree
    // by coincidence.
    VBOMesh mesh(grid);
    EXPECT_EQ(mesh.vertexCount(), 12u);
    EXPECT_EQ(mesh.faceCount(), 12u);
    EXPECT_FALSE(mesh.textured());
    {
        // The view lives in its own block because its pointer is valid only until
        // unmapSelection().
        const selectionView view = mesh.mapSelection();
        ASSERT_NE(view.flags, nullptr);
        ASSERT_EQ(view.count, 12u);
        view.flags[3] = 1;
        view.flags[11] = 1;
        mesh.unmapSelection();
    }
    // Moving vertices keeps the marks.
    grid->kernel().point(qelta::types::triMeshKernel::VertexHandle(0)) = point3f(-1.f, -1.f, 2.f);
    mesh.updateGeometry(grid);
    std::vector<std::uint32_t> expected(12, 0u);
    expected[3] = expected[11] = 1;
    EXPECT_EQ(selectionFlags(mesh), expected);

    mesh.clearSelection();
    // Starts at -1, so a 0 can only come from the query: clearing must leave no array buffer
    // bound.
    GLint bound = -1;
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(selectionFlags(mesh), std::vector<std::uint32_t>(12, 0u));
}

TEST_F(DrawablesTest, TexturedMeshNeedsCoordinatesForEveryCorner)
{
    auto perVertex = testsupport::makeGrid(2, 2, testsupport::GridTexture::perVertex);
    VBOMesh a(perVertex);
    EXPECT_TRUE(a.textured());
    EXPECT_FALSE(a.perFaceUV());
    EXPECT_EQ(a.textureWidth(), 24);

    auto perCorner = testsupport::makeGrid(2, 2, testsupport::GridTexture::perCorner);
    VBOMesh b(perCorner);
    EXPECT_TRUE(b.textured());
    EXPECT_TRUE(b.perFaceUV());

    // A corner index past the coordinate list would make the program read outside its buffer.
    auto broken = testsupport::makeGrid(2, 2, testsupport::GridTexture::perCorner);
    broken->photo().texCoordIndices()[1][2] = 1000;
    VBOMesh c(broken);
    // The expected answer to a bad index is a mesh drawn without texture, not an exception.
    EXPECT_FALSE(c.textured());
}

// The point-cloud program marks the points inside the brush ellipse (strict box, then the
// ellipse scaled to a circle), and unmarks them when inverting.
TEST_F(DrawablesTest, CloudProgramMarksExactlyThePointsInsideTheBrush)
{
    auto cloud = std::make_shared<triMesh>();
    // 33 by 33 points at steps of 1/16. Such steps and the brush values are exact in binary, so
    // points on the edge of the box can be compared exactly.
    for (int y = -16; y <= 16; ++y)
        for (int x = -16; x <= 16; ++x)
            cloud->cloud().points.emplace_back(x / 16.f, y / 16.f, 0.f);
    VBOPointCloud points(cloud);
    auto program = buildPointCloudGroupProgram();
    const float cx = 0.125f, cy = -0.25f, rx = 0.5f, ry = 0.25f;
    // With identity matrices the points' x and y are already clip coordinates, the units of cursor
    // and radius here.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto pass = [&](bool invert) {
        program->use();
        program->setUniformMatrix4("MVP", identity);
        program->setUniformMatrix4("NormalMatrix", identity);
        program->setUniform("selectionMode", true);
        program->setUniform("doMarkTriangles", true);
        program->setUniform("invertSelection", invert);
        program->setUniform("selectionRadius", rx, ry);
        program->setUniform("cursor", cx, cy);
        points.draw();
        // The shader writes the flags into a buffer; without the barrier a later map of that
        // buffer might not see them.
        gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
    };
    pass(false);
    const std::vector<std::uint32_t> flags = selectionFlags(points);
    ASSERT_EQ(flags.size(), cloud->cloud().size());
    int marked = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const float dx = cloud->cloud().points[i][0] - cx;
        const float dy = cloud->cloud().points[i][1] - cy;
        const bool inBox = std::fabs(dx) < rx && std::fabs(dy) < ry;
        // Scaling dx by ry / rx = 0.5 turns the ellipse into a circle of radius 0.25. For dx =
        // 0.25 and dy = 0.125 this gives hypot(0.125, 0.125) - 0.25, about -0.073, so the point is
        // inside.
        const double e = std::hypot(dx * ry / rx, dy) - ry;
        if (std::fabs(e) < 1e-5)
            continue;  // on the rim: left to the arithmetic
        EXPECT_EQ(flags[i] != 0, inBox && e <= 0) << dx << "," << dy;
        marked += flags[i] != 0;
    }
    // Guards against a pass in which almost nothing was marked or compared.
    EXPECT_GT(marked, 10);
    // Points exactly on the box edge stay unmarked: (cx + rx, cy) and (cx, cy + ry).
    auto index = [](float x, float y) { return static_cast<std::size_t>((y * 16 + 16) * 33 + (x * 16 + 16)); };
    // These points lie on the rim and were passed over in the loop above, so they are checked here
    // by index. The cursor itself is row 12, column 18, hence index 12 * 33 + 18 = 414.
    EXPECT_EQ(flags[index(cx + rx, cy)], 0u);
    EXPECT_EQ(flags[index(cx, cy + ry)], 0u);
    EXPECT_EQ(flags[index(cx, cy)], 1u);

    // The same brush covers the same points, so inverting must undo the first pass completely.
    pass(true);
    EXPECT_EQ(selectionFlags(points), std::vector<std::uint32_t>(flags.size(), 0u));
}

} // namespace
