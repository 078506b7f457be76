// The editing tools driven through the real view widget with synthesised mouse input on known
// meshes: the brush and the lasso mark exactly the vertices inside their shapes (computed here
// from the camera), visible-only marking skips hidden vertices, cut removes exactly the marked
// faces, hole filling closes the cut hole, smoothing is kept or undone and leaves nothing marked,
// the magic wand takes a whole piece, the ruler measures between picked surface points, and the
// luminosity brush brightens only the painted texels.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <set>

#include "algorithms/render/VBOLasso.h"
#include "algorithms/render/VBORuler.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/Model3DWidget.h"
#include "rendering/ModelRendering.h"
#include "rendering/ModelScene.h"
#include "rendering/RenderTypes.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/meshFixtures.h"
#include "types/triMesh.h"
#include "viewHarness.h"

using qelta::types::point3f;
using qelta::types::triMesh;
using qelta::types::triMeshKernel;

namespace {

QVector3D positionOf(const triMesh& mesh, std::size_t i)
{
    // a frame rests again once a tool is done with it: read as the view reads it
    point3f p(0.f, 0.f, 0.f);
    mesh.getPoint(i, p);
    return QVector3D(p[0], p[1], p[2]);
}

int flagged(const std::vector<std::uint32_t>& flags)
{
    return static_cast<int>(std::count_if(flags.begin(), flags.end(), [](std::uint32_t f) { return f != 0; }));
}

// 1 inside the brush ellipse around `cursor` with half-axes (rx, ry), 0 outside, -1 on the rim.
int insideBrush(const QVector3D& ndc, const QVector3D& cursor, float rx, float ry)
{
    const float dx = ndc.x() - cursor.x(), dy = ndc.y() - cursor.y();
    if (!(std::fabs(dx) < rx && std::fabs(dy) < ry))
        return std::fabs(std::fabs(dx) - rx) < 1e-4f || std::fabs(std::fabs(dy) - ry) < 1e-4f ? -1 : 0;
    const double e = std::hypot(dx * ry / rx, dy) - ry;
    return std::fabs(e) < 1e-4 ? -1 : (e <= 0 ? 1 : 0);
}

struct GridView : ::testing::Test {
    ViewHarness view;
    std::shared_ptr<triMesh> grid;
    void SetUp() override
    {
        // 30 x 30 squares over 3 x 3 units: 961 vertices, seen face on.
        grid = testsupport::makeGrid(30, 30, testsupport::GridTexture::none, 0.1f);
        view.addSurface(1, grid, true);
        view.show({1});
    }
    // Marks with the brush at pixel p: move there (the brush follows), press, release.
    void brushAt(const QPoint& p)
    {
        view.move(p);
        view.press(p);
        view.release(p);
    }
    // Which vertices the brush at p must mark, and the vertices on its rim (left to arithmetic).
    std::vector<int> expectedBrush(const QPoint& p, const triMesh& mesh)
    {
        QVector3D cursor;
        EXPECT_TRUE(view.camera()->ToNormalized(p, cursor));
        const float rx = 2.f * view.rendering->Radius() / view.widget->width();
        const float ry = 2.f * view.rendering->Radius() / view.widget->height();
        std::vector<int> expected;
        for (std::size_t i = 0; i < mesh.kernel().n_vertices(); ++i)
            expected.push_back(insideBrush(view.ndc(positionOf(mesh, i)), cursor, rx, ry));
        return expected;
    }
};

TEST_F(GridView, BrushMarksExactlyTheVerticesInsideItsCircle)
{
    ASSERT_TRUE(view.rendering->SetTool(ToolMark));
    const QPoint p(93, 112);
    brushAt(p);
    const std::vector<std::uint32_t> flags = view.flags();
    const std::vector<int> expected = expectedBrush(p, *grid);
    ASSERT_EQ(flags.size(), expected.size());
    int marked = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (expected[i] >= 0) {
            EXPECT_EQ(flags[i] != 0, expected[i] == 1) << "vertex " << i;
        }
        marked += flags[i] != 0;
    }
    EXPECT_GT(marked, 40);

    // Navigation keeps the marks; the lasso drops them.
    view.rendering->SetTool(ToolNavigate);
    EXPECT_EQ(view.flags(), flags);
    view.rendering->SetTool(ToolMark);
    view.rendering->SetTool(ToolLasso);
    EXPECT_EQ(view.flags(), std::vector<std::uint32_t>(flags.size(), 0u));
}

TEST_F(GridView, CutRemovesExactlyTheMarkedFacesAndFillHolesClosesTheHole)
{
    view.rendering->SetTool(ToolMark);
    brushAt(QPoint(100, 100));
    const std::vector<std::uint32_t> flags = view.flags();
    std::set<std::vector<float>> kept;  // faces without a marked vertex, by corner positions
    for (auto f : grid->kernel().faces()) {
        std::vector<float> key;
        bool touched = false;
        for (auto v : grid->kernel().fv_range(f)) {
            touched = touched || flags[static_cast<std::size_t>(v.idx())] != 0;
            const point3f p = grid->kernel().point(v);
            key.insert(key.end(), {p[0], p[1], p[2]});
        }
        if (!touched)
            kept.insert(key);
    }
    ASSERT_LT(kept.size(), grid->kernel().n_faces());
    QSignalSpy deleted(view.scene(), &ModelScene::DeleteSmallFrames);
    ASSERT_TRUE(view.rendering->SetTool(ToolCut));
    EXPECT_EQ(view.rendering->GetTool(), ToolNavigate);
    ASSERT_EQ(deleted.count(), 1);
    std::set<std::vector<float>> now;
    for (auto f : grid->kernel().faces()) {
        std::vector<float> key;
        for (auto v : grid->kernel().fv_range(f)) {
            const point3f p = grid->kernel().point(v);
            key.insert(key.end(), {p[0], p[1], p[2]});
        }
        now.insert(key);
    }
    EXPECT_EQ(now, kept);
    // The scene was rebuilt from the cut mesh.
    EXPECT_EQ(view.flags().size(), grid->kernel().n_vertices());

    // The cut left a hole besides the outer border; filling it leaves the border alone.
    ASSERT_EQ(view.rendering->GetHoleCount(), 2u);
    const auto faces = grid->kernel().n_faces();
    EXPECT_EQ(view.rendering->GetScene()->FillHoles({1}), 1) << "the holes left";
    view.settle();
    EXPECT_EQ(view.rendering->GetHoleCount(), 1u);
    EXPECT_GT(grid->kernel().n_faces(), faces);
}

TEST_F(GridView, LassoMarksExactlyTheVerticesInsideItsPolygon)
{
    ASSERT_TRUE(view.rendering->SetTool(ToolLasso));
    const QPoint corners[] = {QPoint(60, 70), QPoint(150, 85), QPoint(110, 150)};
    for (const QPoint& c : corners) {
        view.move(c);
        view.press(c);
        view.release(c);
    }
    const auto& points = view.scene()->Lasso()->points();
    ASSERT_EQ(points.size(), 4u);
    const std::vector<std::uint32_t> flags = view.flags();
    int marked = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const QVector3D n = view.ndc(positionOf(*grid, i));
        EXPECT_EQ(flags[i] != 0, qelta::algorithms::VBOLasso::pointInPolygon(n.x(), n.y(), points)) << i;
        marked += flags[i] != 0;
    }
    EXPECT_GT(marked, 50);

    // A right press leaves the lasso tool through the main window's navigation action.
    QSignalSpy navigate(view.rendering.get(), &ModelRendering::selectNavigate);
    view.press(QPoint(10, 10), Qt::RightButton);
    view.release(QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(navigate.count(), 1);
}

TEST_F(GridView, RulerMeasuresBetweenPickedSurfacePoints)
{
    ASSERT_TRUE(view.rendering->SetTool(ToolRuler));
    const QPoint a(70, 80), b(140, 125);
    for (const QPoint& p : {a, b}) {
        view.move(p);
        view.doubleClick(p);
    }
    const auto& points = view.scene()->Ruler()->points();
    ASSERT_EQ(points.size(), 2u);
    // Both ends lie on the grid's plane, under the pixels that were clicked.
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(points[k][2], 0.f, 1e-3);
        const QPoint shown = view.project(QVector3D(points[k][0], points[k][1], points[k][2]));
        EXPECT_LE((shown - (k ? b : a)).manhattanLength(), 1);
    }
    const double length = std::hypot(points[0][0] - points[1][0], points[0][1] - points[1][1]);
    // 200 pixels span the bounds' diameter, 2 * sqrt(4.5) units.
    const double expected = std::hypot(70.0, 45.0) * 2.0 * std::sqrt(4.5) / 200.0;
    EXPECT_NEAR(length, expected, 0.03);

    // A second choice of the ruler tool clears the ruler.
    view.rendering->SetTool(ToolRuler);
    EXPECT_TRUE(view.scene()->Ruler()->points().empty());
}

// The label drawn at a segment's middle is white around a black core; nothing else in this view
// is white (a red surface, a red line, red markers). Its white outline on screen is as wide, for
// its height, as the length's text with the unit, which is half as wide again as the bare number.
TEST(RulerLabel, TheDrawnLabelShowsTheLengthWithItsUnit)
{
    ViewHarness view(640);
    view.addSurface(1, testsupport::makeGrid(30, 30, testsupport::GridTexture::none, 0.1f), true);
    view.show({1});
    ASSERT_TRUE(view.rendering->SetTool(ToolRuler));
    for (const QPoint& p : {QPoint(170, 420), QPoint(470, 420)}) {
        view.move(p);
        view.doubleClick(p);
    }
    const auto& points = view.scene()->Ruler()->points();
    ASSERT_EQ(points.size(), 2u);
    view.move(QPoint(320, 100)); // the cursor's sphere away from the label
    view.settle();

    const QImage frame = view.frame();
    QRect white;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                white |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(white.isEmpty()) << "no label is drawn";
    EXPECT_LE((white.center() - QPoint(320, 420)).manhattanLength(), 8) << "the label sits at the segment's middle";
    ASSERT_GE(white.height(), 10);

    // The white outline of a text drawn 40 wide around strokes of the font's measured size.
    const auto outlineAspect = [](const char* format, double length) {
        char text[64];
        std::snprintf(text, sizeof text, format, length);
        int baseline = 0;
        const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 3.5, 40, &baseline);
        return (size.width + 40.0) / (size.height + 40.0);
    };
    const double length = std::hypot(points[0][0] - points[1][0], points[0][1] - points[1][1]);
    const double withUnit = outlineAspect("%.3f mm", length);
    const double bare = outlineAspect("%.3f", length);
    const double shown = static_cast<double>(white.width()) / white.height();
    EXPECT_NEAR(shown, withUnit, 0.12 * withUnit) << "with unit " << withUnit << ", bare " << bare;
    EXPECT_LT(std::fabs(shown - withUnit), std::fabs(shown - bare));
}

TEST(HiddenVertices, VisibleOnlyMarkingSkipsThemAndBothSidesMarkingReachesThem)
{
    ViewHarness view;
    // Two parallel 20 x 20 grids in one mesh: the one at z = -1 hides the one at z = 1 (the view
    // looks from -z).
    auto front = testsupport::makeGrid(20, 20, testsupport::GridTexture::none, 0.1f, 0.f);
    auto mesh = std::make_shared<triMesh>(*front);
    const std::size_t frontCount = front->kernel().n_vertices();
    {
        std::vector<point3f> pts;
        for (auto v : front->kernel().vertices()) {
            const point3f p = front->kernel().point(v);
            mesh->kernel().set_point(v, point3f(p[0], p[1], -1.f));
            pts.push_back(point3f(p[0], p[1], 1.f));
        }
        mesh->addVertices(pts);
        std::vector<qelta::types::triangle> faces;
        const auto offset = static_cast<std::uint32_t>(frontCount);
        for (const auto& t : front->triangleIndices())
            faces.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
        mesh->addFaces(faces);
        mesh->updateFaceIndices();
    }
    view.addSurface(1, mesh);
    view.show({1});
    const QPoint p(100, 100);
    for (int bothSides : {0, 1}) {
        view.rendering->SetTool(ToolNavigate);
        view.rendering->ClearSelection();
        view.rendering->SetToolParameter(0, bothSides ? 0 : 1);
        view.rendering->SetTool(ToolMark);
        view.move(p);
        view.press(p);
        view.release(p);
        const std::vector<std::uint32_t> flags = view.flags();
        int hidden = 0, seen = 0;
        for (std::size_t i = 0; i < flags.size(); ++i)
            (i < frontCount ? seen : hidden) += flags[i] != 0;
        EXPECT_GT(seen, 10) << bothSides;
        if (bothSides)
            EXPECT_EQ(hidden, seen) << "the brush goes through to the hidden grid";
        else
            EXPECT_EQ(hidden, 0) << "visible-only marking skips the hidden grid";
    }
}

// Accept keeps the smoothed positions and cancel restores them, also when the user went to
// navigation before deciding (the window keeps the edit pending then).
TEST(Smoothing, AcceptKeepsTheNewPositionsAndCancelRestoresThem)
{
    for (bool accept : {true, false})
        for (bool navigateFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "accept " << accept << ", navigation first " << navigateFirst);
            ViewHarness view;
            auto bumpy = testsupport::makeGrid(20, 20, testsupport::GridTexture::none, 0.1f, 0.3f);
            bumpy->computeNormals();
            view.addSurface(1, bumpy);
            view.show({1});
            std::vector<point3f> before(bumpy->kernel().points(), bumpy->kernel().points() + bumpy->kernel().n_vertices());
            ASSERT_TRUE(view.rendering->SetTool(ToolSmooth));
            const QPoint p(100, 100);
            view.move(p);
            view.press(p);
            view.move(p + QPoint(6, 0), Qt::LeftButton);
            view.release(p + QPoint(6, 0));
            int moved = 0;
            for (std::size_t i = 0; i < before.size(); ++i)
                moved += (positionOf(*bumpy, i) - QVector3D(before[i][0], before[i][1], before[i][2])).length() > 1e-6f;
            ASSERT_GT(moved, 5) << "the brush smoothed the bumps under it";
            if (navigateFirst)
                view.rendering->SetTool(ToolNavigate);
            EXPECT_TRUE(view.rendering->SetTool(accept ? ToolAccept : ToolCancel));
            int changed = 0;
            for (std::size_t i = 0; i < before.size(); ++i)
                changed += (positionOf(*bumpy, i) - QVector3D(before[i][0], before[i][1], before[i][2])).length() > 1e-6f;
            if (accept)
                EXPECT_EQ(changed, moved);
            else
                EXPECT_EQ(changed, 0);
            EXPECT_FALSE(view.store->hasMarkingHelper());
        }
}

// The smoothing brush flags the vertices under it for its steps; none of that is a mark. After a
// stroke, and after accept or cancel, nothing is flagged, no marker is marked, the window was
// never told of marks, and a cut removes nothing: the surface is still drawn where the stroke
// ended.
TEST(Smoothing, LeavesNothingMarkedForACut)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "cancel");
        ViewHarness view;
        auto bumpy = testsupport::makeGrid(20, 20, testsupport::GridTexture::none, 0.1f, 0.3f);
        bumpy->computeNormals();
        qelta::types::marker target;
        target.centre = point3f(1.f, 1.f, 0.f);
        bumpy->setMarkers({target});
        view.addSurface(1, bumpy);
        view.show({1});
        const auto faces = bumpy->kernel().n_faces();
        QSignalSpy marked(view.scene(), &ModelScene::MarkedCount);
        ASSERT_TRUE(view.rendering->SetTool(ToolSmooth));
        const QPoint start = view.project(QVector3D(1.f, 1.f, 0.f));
        const QPoint end = start + QPoint(12, 4);
        view.move(start);
        view.press(start);
        for (int step = 1; step <= 4; ++step)
            view.move(start + (end - start) * step / 4, Qt::LeftButton);
        view.release(end);
        EXPECT_EQ(flagged(view.flags()), 0) << "after the stroke";
        EXPECT_EQ(view.scene()->MarkerSelection(1), std::vector<bool>{false});
        ASSERT_TRUE(view.rendering->SetTool(accept ? ToolAccept : ToolCancel));
        EXPECT_EQ(flagged(view.flags()), 0) << "after accept or cancel";
        EXPECT_TRUE(std::all_of(marked.begin(), marked.end(), [](const QList<QVariant>& count) { return count.at(0).toUInt() == 0; }))
            << "the window was told of marks";

        ASSERT_TRUE(view.rendering->SetTool(ToolCut));
        EXPECT_EQ(bumpy->kernel().n_faces(), faces);
        EXPECT_NE(view.pixel(end), QColor(kBackground)) << "a hole where the stroke ended";
    }
}

// Marks that outlive their tool (the lasso keeps its marks through a change of tool) are hidden
// by the smoothing brush: they go when it starts instead of being smoothed by its first step.
TEST(Smoothing, StartsWithoutTheMarksOfOtherTools)
{
    ViewHarness view;
    auto bumpy = testsupport::makeGrid(20, 20, testsupport::GridTexture::none, 0.1f, 0.3f);
    bumpy->computeNormals();
    view.addSurface(1, bumpy);
    view.show({1});
    ASSERT_TRUE(view.rendering->SetTool(ToolLasso));
    for (const QPoint& c : {QPoint(30, 30), QPoint(80, 30), QPoint(55, 80)}) {
        view.move(c);
        view.press(c);
        view.release(c);
    }
    const std::vector<std::uint32_t> lassoed = view.flags();
    ASSERT_GT(flagged(lassoed), 10);
    const std::vector<point3f> before(bumpy->kernel().points(), bumpy->kernel().points() + bumpy->kernel().n_vertices());

    ASSERT_TRUE(view.rendering->SetTool(ToolSmooth));
    EXPECT_EQ(flagged(view.flags()), 0);
    const QPoint p(150, 150);
    view.move(p);
    view.press(p);
    view.release(p);
    int smoothed = 0, lassoedMoved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool moved = (positionOf(*bumpy, i) - QVector3D(before[i][0], before[i][1], before[i][2])).length() > 1e-6f;
        smoothed += moved;
        lassoedMoved += moved && lassoed[i] != 0;
    }
    EXPECT_GT(smoothed, 5);
    EXPECT_EQ(lassoedMoved, 0) << "vertices only the lasso marked were smoothed";
    view.rendering->SetTool(ToolCancel);
}

// A smoothing brush that cannot start (the object is drawn as a point cloud) leaves the marks in
// sight: a cut would still remove them.
TEST(Smoothing, RefusedOnAPointCloudKeepsTheMarksInSight)
{
    ViewHarness view;
    view.addSurface(1, makeCloud({QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(1, 1, 0)}));
    view.show({1});
    ASSERT_TRUE(view.scene()->PointCloudMode());
    ASSERT_TRUE(view.rendering->SetTool(ToolLasso));
    EXPECT_FALSE(view.rendering->SetTool(ToolSmooth));
    EXPECT_EQ(view.rendering->GetTool(), ToolNavigate);
    EXPECT_TRUE(view.scene()->ShowSelection());
}

TEST(MagicWand, MarksTheWholePieceUnderTheBrushAndRefusesTwoObjects)
{
    ViewHarness view;
    // Two separate 10 x 10 grids side by side in one mesh.
    auto left = testsupport::makeGrid(10, 10, testsupport::GridTexture::none, 0.1f);
    auto mesh = std::make_shared<triMesh>(*left);
    const std::size_t leftCount = left->kernel().n_vertices();
    {
        std::vector<point3f> pts;
        for (auto v : left->kernel().vertices()) {
            const point3f p = left->kernel().point(v);
            pts.push_back(point3f(p[0] + 2.f, p[1], 0.f));
        }
        mesh->addVertices(pts);
        std::vector<qelta::types::triangle> faces;
        const auto offset = static_cast<std::uint32_t>(leftCount);
        for (const auto& t : left->triangleIndices())
            faces.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
        mesh->addFaces(faces);
        mesh->updateFaceIndices();
    }
    view.addSurface(1, mesh);
    view.addSurface(2, testsupport::makeGrid(2, 2, testsupport::GridTexture::none));
    view.show({1, 2});
    EXPECT_FALSE(view.rendering->SetTool(ToolMarkArea)) << "two objects are shown as point clouds";
    EXPECT_EQ(view.rendering->GetTool(), ToolNavigate);

    view.show({1});
    ASSERT_TRUE(view.rendering->SetTool(ToolMarkArea));
    // The brush over the second grid (model x > 0 is drawn on the left of the view).
    const QPoint p = view.project(QVector3D(2.5f, 0.5f, 0.f));
    view.move(p);
    view.press(p);
    view.release(p);
    const std::vector<std::uint32_t> flags = view.flags();
    for (std::size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(flags[i], i >= leftCount ? 1u : 0u) << i;
}

// The brush's result is stored by a cut while the brush is on, and by accept after the user went
// to navigation (the window keeps the result pending then).
TEST(LumaBrush, BrightensOnlyThePaintedTexels)
{
    for (const bool navigateFirst : {false, true}) {
        SCOPED_TRACE(navigateFirst ? "navigation, then accept" : "cut");
        ViewHarness view;
        // A 4 x 4 unit square whose per-face texture coordinates are x / 4 and y / 4, grey 64 x 64.
        auto square = std::make_shared<triMesh>();
        square->addVertices({point3f(0, 0, 0), point3f(4, 0, 0), point3f(4, 4, 0), point3f(0, 4, 0)});
        square->addFaces({{0, 1, 2}, {0, 2, 3}});
        square->updateFaceIndices();
        square->photo().texCoords() = {qelta::types::point2f(0, 0), qelta::types::point2f(1, 0),
                                       qelta::types::point2f(1, 1), qelta::types::point2f(0, 1)};
        square->photo().texCoordIndices() = {{0, 1, 2}, {0, 2, 3}};
        square->photo().setOwnTexCoords(true);
        square->photo().setImage(std::make_shared<cv::Mat>(64, 64, CV_8UC3, cv::Scalar(100, 100, 100)));
        view.addSurface(1, square);
        view.show({1});
        view.rendering->SetToolParameter(2, 100);  // strength 0.005 + 0.025
        view.rendering->SetToolParameter(1, 0);    // hardness 1
        ASSERT_TRUE(view.rendering->SetTool(ToolLumaBrush));
        const QPoint p(95, 105);
        view.move(p);
        view.press(p);
        QVector3D centre;
        ASSERT_TRUE(view.scene()->PickedPoint(centre));
        for (int i = 0; i < 3; ++i)
            view.move(p, Qt::LeftButton);
        view.release(p);
        // Radius of the brush: 30 pixels in model units at this zoom.
        QVector3D a, b;
        ASSERT_TRUE(view.camera()->Unproject(QPoint(0, 0), a));
        ASSERT_TRUE(view.camera()->Unproject(QPoint(30, 0), b));
        const float radius = (b - a).length();

        if (navigateFirst) {
            view.rendering->SetTool(ToolNavigate);
            ASSERT_TRUE(view.rendering->SetTool(ToolAccept));
        } else {
            ASSERT_TRUE(view.rendering->SetTool(ToolCut));  // stores the brush result
        }
        EXPECT_EQ(view.scene()->Brush(), nullptr);
        const std::shared_ptr<cv::Mat> image = square->photo().getImage();
        ASSERT_TRUE(image && image->type() == CV_8UC3 && image->rows == 64);
        int inside = 0, insideUnchanged = 0, outsideChanged = 0;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) {
                const QVector3D surface(4.f * (c + 0.5f) / 64.f, 4.f * (r + 0.5f) / 64.f, 0.f);
                const float d = (surface - centre).length();
                const int value = image->at<cv::Vec3b>(r, c)[1];
                if (d < radius - 0.05f) {
                    ++inside;
                    insideUnchanged += value <= 100;
                } else if (d > radius + 0.05f) {
                    outsideChanged += value != 100;
                }
            }
        EXPECT_GT(inside, 20);
        EXPECT_EQ(insideUnchanged, 0) << "texels under the brush not brightened";
        EXPECT_EQ(outsideChanged, 0) << "texels away from the brush changed";
    }
}

} // namespace
