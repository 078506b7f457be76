// The view's overlays and marking passes on the GPU: the lasso's polygon rule and marking pass,
// the brush marking of mesh vertices (all and visible only), the hole loops' hover test, the
// ruler's point handling and labels, and the texture brush.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "algorithms/render/TextureBrush.h"
#include "algorithms/render/VBOLabel.h"
#include "algorithms/render/VBOLasso.h"
#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOMeshLineLoop.h"
#include "algorithms/render/VBOMeshSelection.h"
#include "algorithms/render/VBOPointCloud.h"
#include "algorithms/render/VBORuler.h"
#include "algorithms/render/glTable.h"
#include "offscreenGL.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

// As the matrix for a pass it leaves points unchanged, so mesh coordinates, cursor and radius can
// be compared directly.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The context outlives the objects of the test body, and a failed assertion in SetUp keeps the
// body from running.
struct Overlays : ::testing::Test {
    OffscreenGL context;
    void SetUp() override { ASSERT_TRUE(context.valid()); }
};


// A (n + 1) x (n + 1) grid of points over [-1, 1]^2 in the plane z.
std::shared_ptr<triMesh> gridMesh(int n, float z, bool withFaces)
{
    auto mesh = std::make_shared<triMesh>();
    std::vector<point3f> points;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            points.emplace_back(2.f * x / n - 1.f, 2.f * y / n - 1.f, z);
    if (!withFaces) {
        // Without faces the points go into the cloud part of the mesh, where the point-cloud
        // drawable takes them from.
        for (const auto& p : points)
            mesh->cloud().points.push_back(p);
        return mesh;
    }
    mesh->addVertices(points);
    std::vector<qelta::types::triangle> faces;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The cell's lower left vertex; a + 1 is to its right, a + n + 1 above it and a + n +
            // 2 diagonally across. For n = 2 the first cell gives (0, 1, 4) and (0, 4, 3), both
            // counter-clockwise.
            const std::uint32_t a = static_cast<std::uint32_t>(y * (n + 1) + x);
            faces.push_back({a, a + 1, a + static_cast<std::uint32_t>(n) + 2});
            faces.push_back({a, a + static_cast<std::uint32_t>(n) + 2, a + static_cast<std::uint32_t>(n) + 1});
        }
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    return mesh;
}

TEST(LassoPolygon, EvenOddRuleOverAllButTheMovingEnd)
{
    // A square (0,0)-(1,1) plus a moving end far away, which is not a corner.
    const std::vector<VBOLasso::Point> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 0}};
    // The point (4, 4) lies on the way to the moving end (5, 5) and must still be outside. The
    // last two cases show the half-open rule: the bottom edge belongs to the square, the top edge
    // does not.
    const struct {
        float x, y;
        bool inside;
    } cases[] = {{0.5f, 0.5f, true}, {1.5f, 0.5f, false}, {0.5f, -0.1f, false}, {4.f, 4.f, false},
                 // on the bottom edge's line: y < y_i is false for both ends, so no crossing is counted
                 {0.5f, 0.f, true}, {0.5f, 1.f, false}};
    for (const auto& c : cases)
        EXPECT_EQ(VBOLasso::pointInPolygon(c.x, c.y, pts), c.inside) << c.x << "," << c.y;
}

TEST_F(Overlays, LassoMarksTheVerticesInsideItsPolygon)
{
    // 21 by 21 points, 0.1 apart. The first three lasso corners lie between grid lines.
    auto cloud = gridMesh(20, 0.f, false);
    VBOPointCloud points(cloud);
    VBOLasso lasso;
    VBOLasso::Matrix m;
    std::copy(kIdentity, kIdentity + 16, m.begin());
    // The lists run in step: entry i of each describes the same target by positions, flags, vertex
    // count and matrix. The 0 passed to contains() below names this one target.
    lasso.setTargets({points.positionsBuffer()}, {points.vertexSelectionBuffer()}, {points.vertexCount()}, {m});
    lasso.moveLastPoint(0.f, 0.f);  // nothing to move yet
    EXPECT_TRUE(lasso.points().empty());
    lasso.addPoint(-0.72f, -0.61f);
    EXPECT_EQ(lasso.points().size(), 2u) << "a fixed first point and the moving end";
    lasso.moveLastPoint(0.83f, -0.37f);
    lasso.addPoint(0.83f, -0.37f);
    // Three points are stored by now, but the last is the moving end, so there are only two
    // corners.
    EXPECT_EQ(selectionFlags(points), std::vector<std::uint32_t>(cloud->cloud().size(), 0u)) << "two corners mark nothing";
    EXPECT_FALSE(lasso.contains(0, {0.f, -0.4f, 0.f})) << "three stored points are no polygon yet";
    lasso.moveLastPoint(0.11f, 0.77f);
    // The third fixed corner makes the first real polygon. No draw call follows before the flags
    // are read, so addPoint() itself has to run the marking pass.
    lasso.addPoint(0.11f, 0.77f);
    ASSERT_EQ(lasso.points().size(), 4u);
    const std::vector<std::uint32_t> flags = selectionFlags(points);
    int inside = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const auto& p = cloud->cloud().points[i];
        // The polygon rule on the CPU is the reference that both the GPU flags and contains() must
        // agree with.
        const bool expected = VBOLasso::pointInPolygon(p[0], p[1], lasso.points());
        EXPECT_EQ(flags[i] != 0, expected) << p[0] << "," << p[1];
        EXPECT_EQ(lasso.contains(0, {p[0], p[1], p[2]}), expected);
        inside += expected;
    }
    EXPECT_GT(inside, 50);
    // Inverting clears the flags inside the new polygon and keeps the others.
    lasso.invert = true;
    lasso.moveLastPoint(0.5f, 0.9f);
    lasso.addPoint(0.5f, 0.9f);
    const std::vector<std::uint32_t> after = selectionFlags(points);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const auto& p = cloud->cloud().points[i];
        // Inside the new polygon the flag ends at 0 whether it was set or not; outside, the old
        // value stays. An inverting pass must therefore never set a flag.
        EXPECT_EQ(after[i], VBOLasso::pointInPolygon(p[0], p[1], lasso.points()) ? 0u : flags[i]);
    }
}

TEST_F(Overlays, BrushMarkingFollowsTheEllipseAndVisibility)
{
    // Two 40 x 40 planes, the one at z = 0.2 hidden behind the one at z = -0.2 (smaller depth is
    // nearer); vertices 0..1680 are the front plane.
    auto front = gridMesh(40, -0.2f, true);
    auto back = gridMesh(40, 0.2f, true);
    auto both = std::make_shared<triMesh>(*front);
    {
        // The back plane is appended to a copy of the front one, so its vertex k becomes 1681 + k
        // (41 * 41 = 1681) and its triangles need the same shift.
        const std::uint32_t offset = static_cast<std::uint32_t>(front->kernel().n_vertices());
        std::vector<point3f> pts;
        for (auto v : back->kernel().vertices())
            pts.push_back(back->kernel().point(v));
        both->addVertices(pts);
        std::vector<qelta::types::triangle> faces;
        for (const auto& t : back->triangleIndices())
            faces.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
        both->addFaces(faces);
        both->updateFaceIndices();
    }
    VBOMesh mesh(both);
    // The pass gets the mesh's own selection buffer, which is why its marks can be read through
    // the mesh.
    VBOMeshSelection marking(mesh.positionsBuffer(), mesh.indexBuffer(), mesh.vertexSelectionBuffer(), mesh.faceCount(),
                             mesh.vertexCount());
    marking.setMVP(kIdentity);
    marking.cursor = {{0.1f, -0.15f}};
    marking.radius = {{0.4f, 0.3f}};
    // Depth testing is off in a new OpenGL context; it must be on before the pass that has to tell
    // the front plane from the hidden one.
    gl.Enable(GL_DEPTH_TEST);
    // The reference rule: 1 inside, 0 outside, -1 when rounding may decide. The strict box comes
    // first, then the ellipse scaled to a circle. With radii 0.4 and 0.3, dx = 0.3 and dy = 0.2 is
    // within the box, but hypot(0.225, 0.2) is about 0.301, just over 0.3, so the answer is 0.
    auto expectedInside = [&](const point3f& p) {
        const float dx = p[0] - marking.cursor[0], dy = p[1] - marking.cursor[1];
        if (!(std::fabs(dx) < marking.radius[0] && std::fabs(dy) < marking.radius[1]))
            return 0;
        const double e = std::hypot(dx * marking.radius[1] / marking.radius[0], dy) - marking.radius[1];
        return std::fabs(e) < 1e-5 ? -1 : (e <= 0 ? 1 : 0);  // -1: on the rim
    };
    const std::size_t frontCount = front->kernel().n_vertices();

    marking.visibleOnly = false;
    marking.draw();
    std::vector<std::uint32_t> flags = selectionFlags(mesh);
    int marked = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // Depth plays no part in this pass, so vertices of both planes are held to the same rule.
        const int want = expectedInside(both->kernel().point(qelta::types::triMeshKernel::VertexHandle(static_cast<int>(i))));
        if (want >= 0) {
            EXPECT_EQ(flags[i] != 0, want == 1) << i;
        }
        marked += flags[i] != 0;
    }
    EXPECT_GT(marked, 60);

    // The marks of the first pass cover both planes and would hide what the second one does.
    mesh.clearSelection();
    marking.visibleOnly = true;
    marking.draw();
    flags = selectionFlags(mesh);
    int frontMarked = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const int want = expectedInside(both->kernel().point(qelta::types::triMeshKernel::VertexHandle(static_cast<int>(i))));
        // A vertex of the back plane must stay unmarked even when it lies inside the ellipse, so
        // the rule's answer is not used for it.
        if (i >= frontCount) {
            EXPECT_EQ(flags[i], 0u) << "hidden vertex " << i;
        } else if (want >= 0) {
            EXPECT_EQ(flags[i] != 0, want == 1) << i;
        }
        frontMarked += i < frontCount && flags[i] != 0;
    }
    EXPECT_GT(frontMarked, 30);

    // The brush and the visibility test are unchanged, so inverting reaches exactly the vertices
    // marked before and leaves none.
    marking.invert = true;
    marking.draw();
    EXPECT_EQ(selectionFlags(mesh), std::vector<std::uint32_t>(flags.size(), 0u));
}

TEST_F(Overlays, HoleLoopHoverNeedsTheCursorBetweenASegmentsEnds)
{
    auto mesh = gridMesh(2, 0.f, true);  // vertices at -1, 0, 1 in x and y
    VBOMesh drawable(mesh);
    // Vertices are numbered row by row from the lower left, so 0, 1, 2 run along the bottom edge
    // and 5, 8 go on up the right side.
    const std::uint32_t square[] = {0, 1, 2, 5, 8};
    const std::uint32_t single[] = {4};
    VBOMeshLineLoop loops(drawable.positionsBuffer(), {{1, single}, {5, square}});
    loops.setMVP(kIdentity);
    // A hit needs the cursor close to a segment and between its ends. The first case, y = -0.995,
    // is 0.005 above the segment from vertex 0 to 1; the last lies on the one from 5 to 8. A
    // cursor exactly on vertex 0 hits nothing.
    const struct {
        float x, y;
        int hovered;
    } cases[] = {{-0.5f, 0.005f - 1.f, 1}, {0.f, 0.5f, -1}, {-1.f, -1.f, -1} /* an end point */,
                 {0.f, 0.f, -1} /* the lone vertex */, {1.f, 0.5f, 1}};
    for (const auto& c : cases) {
        loops.cursor = {{c.x, c.y, 0.f}};
        loops.draw();
        EXPECT_EQ(loops.hoveredLoop(), c.hovered) << c.x << "," << c.y;
    }
    // There are two loops, so 7 and -1 name none; they must be passed over without disturbing the
    // selection of loop 1.
    loops.setHoleSelection({1, 7, -1});
    EXPECT_TRUE(loops.isSelected(1));
    EXPECT_FALSE(loops.isSelected(0));
}

// A colour frame buffer of its own, bound and cleared to black while it lives.
struct ColourTarget {
    GLuint frameBuffer = 0, colour = 0;
    int width, height;
    ColourTarget(int w, int h) : width(w), height(h)
    {
        gl.GenFramebuffers(1, &frameBuffer);
        gl.BindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        // The viewport has to match the buffer. The destructor does not put the old one back.
        gl.Viewport(0, 0, w, h);
        gl.ClearColor(0.f, 0.f, 0.f, 1.f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    ~ColourTarget()
    {
        // Goes back to the default frame buffer before the objects are deleted.
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.DeleteRenderbuffers(1, &colour);
        gl.DeleteFramebuffers(1, &frameBuffer);
    }
    std::vector<std::uint8_t> pixels() const
    {
        // Four bytes per pixel make each row a multiple of 4, which suits OpenGL's default pack
        // alignment, so the rows follow each other without padding.
        std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
        gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
};

// A soup of loose triangles has a hole round each: 202,500 outlines, more indices than one draw of
// the outlines takes. Every one is drawn, green, or red when selected (here the left half), and
// the loop under the cursor is found among them all.
TEST_F(Overlays, EveryHoleOutlineIsDrawnInItsColourAndTheHoveredOneIsFoundAmongThem)
{
    constexpr int n = 450;
    constexpr float cell = 2.f / n;
    std::vector<point3f> corners;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // A triangle starts 0.2 of a cell inside its cell and its legs are 0.6 long, leaving
            // 0.4 between neighbours. In the frame below a cell is 4 pixels wide, so the gap is
            // about 1.6 pixels and outlines do not run together.
            const float x = -1.f + (i + 0.2f) * cell, y = -1.f + (j + 0.2f) * cell;
            corners.emplace_back(x, y, 0.f);
            corners.emplace_back(x + 0.6f * cell, y, 0.f);
            corners.emplace_back(x, y + 0.6f * cell, 0.f);
        }
    // The outlines need only vertex positions, so the mesh gets no faces.
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices(corners);
    VBOMesh drawable(mesh);
    std::vector<std::uint32_t> indices(corners.size());
    for (std::uint32_t v = 0; v < indices.size(); ++v)
        indices[v] = v;
    std::vector<VBOMeshLineLoop::Loop> soup;
    std::vector<int> leftHalf;
    for (int k = 0; k < n * n; ++k) {
        // Loop k uses indices 3k to 3k + 2 by pointer, so the index array is filled beforehand and
        // must not be resized while the loops are being built.
        soup.emplace_back(3u, indices.data() + 3 * k);
        // k % n is the column, so columns 0 to 224 of 450 are selected.
        if (k % n < n / 2)
            leftHalf.push_back(k);
    }
    // Three segments with two ends each take 6 indices per triangle, 1,215,000 in all. If that
    // fitted into one draw, the test would no longer cover the splitting.
    ASSERT_GT(6u * soup.size(), VBOMeshLineLoop::kMostIndicesPerDraw);
    VBOMeshLineLoop loops(drawable.positionsBuffer(), soup);
    loops.setMVP(kIdentity);
    loops.setHoleSelection(leftHalf);

    ColourTarget target(4 * n, 4 * n);
    // on the first segment of the last loop, the top right one
    loops.cursor = {{corners.back()[0] + 0.3f * cell, corners.back()[1] - 0.6f * cell + 0.001f, 0.f}};
    // corners.back() is the third corner of the last triangle. Going down 0.6 of a cell reaches
    // the height of its first corner, and 0.3 to the right is the middle of the first segment; the
    // added 0.001 is less than a quarter of a cell.
    loops.draw();
    EXPECT_EQ(loops.hoveredLoop(), n * n - 1);
    const std::vector<std::uint8_t> rgba = target.pixels();
    // the outlines in each quarter of the frame, away from the middle column
    int red[2][2] = {}, green[2][2] = {};
    for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < target.width; ++x) {
            // Leaves out the strip where the red and green halves meet.
            if (std::abs(x - target.width / 2) < 8)
                continue;
            const std::uint8_t* p = &rgba[4 * (std::size_t(y) * target.width + x)];
            // ReadPixels delivers the bottom row first, so a large y is the top of the frame.
            const int right = x > target.width / 2, top = y > target.height / 2;
            // Both channels are tested, so black background and mixed colours count for neither
            // side.
            red[right][top] += p[0] > 200 && p[1] < 60;
            green[right][top] += p[1] > 200 && p[0] < 60;
        }
    for (int right = 0; right < 2; ++right)
        for (int top = 0; top < 2; ++top) {
            SCOPED_TRACE(std::string(right ? "right" : "left") + (top ? " top" : " bottom"));
            // On the left the selected loops are red, on the right the others are green; the
            // opposite colour counts as wrong.
            const int drawn = right ? green[right][top] : red[right][top];
            const int wrong = right ? red[right][top] : green[right][top];
            // A quarter holds about 50,625 outlines and the bound is 101,250 pixels, so an average
            // of more than two pixels per outline is asked for. A draw left out would show in its
            // quarter.
            EXPECT_GT(drawn, 4 * n * n / 8) << "every outline shows";
            // the hovered loop, red and wider, lies in the top right corner
            EXPECT_LT(wrong, right && top ? 200 : 1);
        }

    // Beyond the visible range of -1 to 1, so the earlier hit must be dropped and not kept.
    loops.cursor = {{2.f, 2.f, 0.f}};
    loops.draw();
    EXPECT_EQ(loops.hoveredLoop(), -1);
}

TEST_F(Overlays, RulerKeepsPairsAndTheirSelection)
{
    VBORuler ruler;
    ruler.setMVP(kIdentity);
    ruler.setOverlayMatrix(kIdentity);
    ruler.addPoint({0.f, 0.f, 0.f});
    ruler.addPoint({0.5f, 0.f, 0.f});
    ruler.addPoint({0.01f, 0.01f, 0.f});  // a lone third point, near the first
    ruler.draw();
    // The cursor is equally far from the first and the third point, about 0.007, so the order of
    // the points decides.
    ruler.pickPoint(0.005f, 0.005f);
    EXPECT_EQ(ruler.selected(), (std::vector<bool>{true, false, false})) << "the first point within reach wins";
    ruler.addPoint({0.9f, 0.9f, 0.f});
    EXPECT_EQ(ruler.points().size(), 3u) << "no point is added while one is selected";
    ruler.moveSelected({0.f, 0.2f, 0.f});
    EXPECT_EQ(ruler.points()[0][1], 0.2f);
    // This is the second end of the first segment. Removing it takes points 0 and 1 together and
    // leaves the lone third point.
    ruler.pickPoint(0.5f, 0.f);
    ruler.removeSelected();
    ASSERT_EQ(ruler.points().size(), 1u) << "the whole segment of the selected second point goes";
    ruler.pickPoint(0.01f, 0.01f);
    ruler.removeSelected();
    EXPECT_TRUE(ruler.points().empty()) << "a lone point goes alone";
    ruler.pickPoint(3.f, 3.f);
    EXPECT_TRUE(ruler.selected().empty());

    // Lengths are rounded to three decimals, and the optional second argument replaces the decimal
    // point.
    EXPECT_EQ(VBORuler::lengthText(12.34567), "12.346 mm");
    EXPECT_EQ(VBORuler::lengthText(0.0), "0.000 mm");
    EXPECT_EQ(VBORuler::lengthText(12.34567, ","), "12,346 mm");
    const cv::Mat image = VBOLabel::lengthImage(VBORuler::lengthText(1.5));
    EXPECT_EQ(image.type(), CV_8UC4);
    // countNonZero accepts a single channel, so reshape(1) lays the four channels out side by
    // side. A count above 0 shows that something was drawn.
    EXPECT_GT(cv::countNonZero(image.reshape(1)), 0);
}

TEST_F(Overlays, LabelGridsSpanTheQuad)
{
    // The last two arguments divide the quad into cells: 1 by 1 needs 2 * 2 vertices and 6
    // indices, 2 by 1 needs 3 * 2 vertices and 12.
    VBOLabel one(1, 1.f, 1.f, 1, 1);
    EXPECT_EQ(one.vertexCount(), 4u);
    EXPECT_EQ(one.indexCount(), 6u);
    VBOLabel wide(2, 2.f, 1.f, 2, 1);
    EXPECT_EQ(wide.vertexCount(), 6u);
    EXPECT_EQ(wide.indexCount(), 12u);
    const cv::Mat number = VBOLabel::numberImage(7);
    EXPECT_EQ(number.size(), cv::Size(128, 128));
    EXPECT_GT(cv::countNonZero(number.reshape(1)), 0);
}

// A square in z = 0 over [0, 1]^2 whose per-face texture coordinates equal its x and y, with a
// uniform grey 16 x 8 texture; the left triangle pair covers the whole texture.
std::shared_ptr<triMesh> greySquare(bool halfLayout)
{
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices({point3f(0, 0, 0), point3f(1, 0, 0), point3f(1, 1, 0), point3f(0, 1, 0)});
    mesh->addFaces({{0, 1, 2}, {0, 2, 3}});
    mesh->updateFaceIndices();
    auto& coords = mesh->photo().texCoords();
    // With the half layout u ends at 0.5, so the faces cover only the left 8 of the 16 texture
    // columns.
    const float u = halfLayout ? 0.5f : 1.f;
    coords = {qelta::types::point2f(0, 0), qelta::types::point2f(u, 0), qelta::types::point2f(u, 1),
              qelta::types::point2f(0, 1)};
    mesh->photo().texCoordIndices() = {{0, 1, 2}, {0, 2, 3}};
    mesh->photo().setOwnTexCoords(true);
    mesh->photo().setImage(std::make_shared<cv::Mat>(8, 16, CV_8UC3, cv::Scalar(128, 128, 128)));
    return mesh;
}

// Passes on the mesh's own buffer and texture names, so the brush changes the texture that the
// mesh shows; the check after restoreTexture() reads mesh.texture() for that reason.
TextureBrushParameters brushFor(const VBOMesh& mesh)
{
    TextureBrushParameters p;
    p.positionsBuffer = mesh.positionsBuffer();
    p.indexBuffer = mesh.indexBuffer();
    p.faceCount = mesh.faceCount();
    p.uvCoordsBuffer = mesh.uvCoordsBuffer();
    p.uvIndicesBuffer = mesh.uvIndicesBuffer();
    p.texture = mesh.texture();
    p.textureWidth = mesh.textureWidth();
    p.textureHeight = mesh.textureHeight();
    return p;
}

TEST_F(Overlays, TextureBrushBrightensOnlyTheTexelsNearItsCentre)
{
    auto square = greySquare(false);
    VBOMesh mesh(square);
    ASSERT_TRUE(mesh.textured());
    TextureBrush brush(brushFor(mesh));
    brush.prepare();
    // The comparison runs over all four channels of 128 texels. The three colour channels equal
    // 128, so exactly one differing value per texel is left.
    EXPECT_EQ(cv::countNonZero(brush.readTexture().reshape(1) != 128), 16 * 8) << "only alpha differs at start";
    brush.pointOnMesh[0] = 0.25f;
    brush.pointOnMesh[1] = 0.5f;
    brush.markRadius = 0.2f;
    brush.hardness = 1.f;
    brush.strength = 0.2f;
    brush.paint();
    brush.paint();
    const cv::Mat painted = brush.readTexture().clone();
    int brighter = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) {
            // Texel (c, r) shows the surface point ((c + 0.5) / 16, (r + 0.5) / 8).
            const float d = std::hypot((c + 0.5f) / 16.f - 0.25f, (r + 0.5f) / 8.f - 0.5f);
            // at() takes the row first. Texel (3, 3) shows the point (0.219, 0.4375), about 0.07
            // from the brush centre, so it must be brighter.
            const cv::Vec4b t = painted.at<cv::Vec4b>(r, c);
            if (d < 0.2f) {
                // A stroke of strength 0.2 adds 0.2 * 255 = 51, so two strokes lift 128 to 230;
                // the tolerance of 2 allows for rounding in the 8-bit texture.
                EXPECT_NEAR(t[0], std::min(255, 128 + 2 * 51), 2) << c << "," << r;
                ++brighter;
            } else {
                EXPECT_EQ(t[0], 128) << c << "," << r;
            }
        }
    EXPECT_GT(brighter, 3);

    // Cancelling puts the texture back as it was read at preparation.
    brush.restoreTexture();
    cv::Mat shown(8, 16, CV_8UC3);
    gl.BindTexture(GL_TEXTURE_2D, mesh.texture());
    // The image stores its rows without padding, and an alignment of 1 makes OpenGL write them the
    // same way.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, shown.data);
    EXPECT_EQ(cv::countNonZero(shown.reshape(1) != 128), 0);

    // The texture is 16 wide and 8 high, so an image with 15 columns must be refused before
    // anything is uploaded.
    EXPECT_THROW(brush.uploadTexture(cv::Mat(8, 15, CV_8UC3)), std::runtime_error);
    try {
        brush.uploadTexture(cv::Mat());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "wrong texture format");
    }
}

TEST_F(Overlays, CoverageMaskShowsTheTexelsOfTheLayout)
{
    auto square = greySquare(true);
    VBOMesh mesh(square);
    TextureBrush brush(brushFor(mesh));
    brush.prepare();
    cv::Mat mask;
    brush.renderCoverageMask(mask);
    ASSERT_EQ(mask.size(), cv::Size(16, 8));
    // u runs to 0.5 of 16 columns, so columns 0 to 7 are covered over all 8 rows, 64 texels at
    // 255, and the other half must stay 0.
    EXPECT_EQ(cv::countNonZero(mask.colRange(0, 8) == 255), 8 * 8);
    EXPECT_EQ(cv::countNonZero(mask.colRange(8, 16)), 0);
}

} // namespace
