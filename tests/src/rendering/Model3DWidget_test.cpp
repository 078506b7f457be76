// The main 3D view drawn for real under the virtual X server: what the camera shows where, how
// the mouse navigates, what each view mode changes, textures and point clouds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "rendering/IModelScenePosition.h"
#include "rendering/Model3DWidget.h"
#include "rendering/ModelRendering.h"
#include "rendering/ModelScene.h"
#include "types/triMesh.h"
#include "viewHarness.h"

namespace {

const QColor kFrontColour(kFront >> 16, (kFront >> 8) & 0xFF, kFront & 0xFF);
const QColor kBackColour(kBack >> 16, (kBack >> 8) & 0xFF, kBack & 0xFF);
const QColor kBackgroundColour(0, 0, 0);
const QVector3D kCubeCentre(5, 5, 5);

// A 200 x 200 view of a cube of half-size 1 at (5, 5, 5), reset: the unit sphere of the
// bounds (radius sqrt 3) spans 100 pixels, so the front face covers 58 pixels around the centre.
struct CubeView : ::testing::Test {
    ViewHarness view;
    const QPoint centre{100, 100};
    void SetUp() override
    {
        view.addSurface(1, makeCube(kCubeCentre, 1.f));
        view.select({1});
        view.camera()->ResetView();
        view.widget->update();
        view.settle();
    }
    void send(QEvent::Type type, const QPoint& p, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, p, view.widget->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.widget, &event);
    }
    void drag(const QPoint& from, const QPoint& to, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton first = (buttons & Qt::LeftButton) ? Qt::LeftButton : Qt::RightButton;
        send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, first, first);
        if (buttons != first)
            send(QEvent::MouseButtonPress, from, Qt::RightButton, buttons);
        send(QEvent::MouseMove, to, Qt::NoButton, buttons);
        send(QEvent::MouseButtonRelease, to, first, buttons & ~first);
        if (buttons != first)
            send(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
        view.settle();
    }
};

TEST_F(CubeView, TheCubeAppearsWhereTheCameraPutsIt)
{
    const QImage image = view.frame();
    // Seen from -z: the face at z = 4 faces the viewer, lit fully in the front colour.
    EXPECT_EQ(view.project(kCubeCentre - QVector3D(0, 0, 1)), centre);
    for (const QPoint& p : {centre, QPoint(50, 50), QPoint(150, 140)})
        EXPECT_LE(colourDistance(image.pixelColor(p), kFrontColour), 2) << p.x() << "," << p.y();
    for (const QPoint& p : {QPoint(30, 100), QPoint(170, 100), QPoint(100, 10), QPoint(5, 195)})
        EXPECT_EQ(image.pixelColor(p), kBackgroundColour) << p.x() << "," << p.y();
    // Model +x is shown to the left, +y up.
    const QPoint right = view.project(kCubeCentre + QVector3D(0.9f, 0, -1));
    const QPoint up = view.project(kCubeCentre + QVector3D(0, 0.9f, -1));
    EXPECT_LT(right.x(), centre.x());
    EXPECT_LT(up.y(), centre.y());
}

TEST_F(CubeView, WheelZoomsDragsRotateAndPanAndTheMiddleButtonResets)
{
    const QPoint edge(165, 100);  // just outside the front face
    ASSERT_EQ(view.pixel(edge), kBackgroundColour);

    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(QPointF(centre), QPointF(view.widget->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.widget, &wheel);
    }
    view.settle();
    EXPECT_NEAR(view.camera()->GetMvpMatrix(0).map(kCubeCentre + QVector3D(0, 1.7320508f, 0)).y(),
                std::pow(1.05f, 3.f), 1e-4);
    EXPECT_LE(colourDistance(view.pixel(edge), kFrontColour), 2) << "the wheel away from the user zooms in";

    // Middle button: back to the fitted view.
    send(QEvent::MouseButtonPress, centre, Qt::MiddleButton, Qt::MiddleButton);
    send(QEvent::MouseButtonRelease, centre, Qt::MiddleButton, Qt::NoButton);
    view.settle();
    EXPECT_EQ(view.pixel(edge), kBackgroundColour);

    // A left drag of a quarter of the width turns the cube 45 degrees: two faces, each lit by
    // cos 45, and a wider silhouette.
    drag(centre, centre + QPoint(50, 0), Qt::LeftButton);
    const QImage turned = view.frame();
    const int shade = static_cast<int>(255 * std::sqrt(0.5));
    EXPECT_LE(colourDistance(turned.pixelColor(QPoint(80, 100)), QColor(shade, 0, 0)), 3);
    EXPECT_LE(colourDistance(turned.pixelColor(QPoint(120, 100)), QColor(shade, 0, 0)), 3);
    EXPECT_LE(colourDistance(turned.pixelColor(edge), QColor(shade, 0, 0)), 3);

    // Both buttons pan: half the width moves the picture one normalised unit to the right.
    send(QEvent::MouseButtonPress, centre, Qt::MiddleButton, Qt::MiddleButton);
    send(QEvent::MouseButtonRelease, centre, Qt::MiddleButton, Qt::NoButton);
    drag(centre, centre + QPoint(100, 0), Qt::LeftButton | Qt::RightButton);
    const QImage panned = view.frame();
    EXPECT_EQ(panned.pixelColor(centre), kBackgroundColour);
    EXPECT_LE(colourDistance(panned.pixelColor(QPoint(195, 100)), kFrontColour), 2);
    EXPECT_EQ(view.project(kCubeCentre - QVector3D(0, 0, 1)), QPoint(200, 100));

    // A right drag zooms by its vertical movement: dragging down zooms out.
    const double zoomBefore = static_cast<ModelScenePosition*>(view.camera())->zoom();
    drag(centre, centre + QPoint(0, 30), Qt::RightButton);
    EXPECT_NEAR(static_cast<ModelScenePosition*>(view.camera())->zoom(), zoomBefore * 0.9523809523809523, 1e-9);
}

TEST_F(CubeView, EachViewModeChangesThePixelsItShould)
{
    auto mode = [this](unsigned m) {
        view.rendering->OnSetRenderMode(m);
        view.settle();
        return view.frame();
    };
    const QImage textured = mode(17);
    // The front face's two triangles meet along its diagonal, through the centre.
    const QPoint onDiagonal = centre;
    const QPoint offDiagonal(120, 120);
    const QImage wire = mode(18);
    EXPECT_LT(wire.pixelColor(onDiagonal).red(), textured.pixelColor(onDiagonal).red() / 2);
    EXPECT_LE(colourDistance(wire.pixelColor(offDiagonal), kFrontColour), 2);

    // Back sides only: the front face is dropped and the inside of the far face shows.
    const QImage back = mode(17 | 8);
    EXPECT_LE(colourDistance(back.pixelColor(offDiagonal), kBackColour), 2);
    // Front sides only looks like both sides on a closed cube seen from outside.
    const QImage front = mode(17 | 4);
    EXPECT_LE(colourDistance(front.pixelColor(offDiagonal), kFrontColour), 2);
    // Flat shading of an untextured cube is its front colour as well.
    EXPECT_LE(colourDistance(mode(16).pixelColor(offDiagonal), kFrontColour), 2);
}

TEST(ViewMarkers, MarkersShowOnlyWithTheMarkersBit)
{
    ViewHarness view;
    auto cube = makeCube(kCubeCentre, 1.f);
    qelta::types::marker m;
    m.centre = qelta::types::point3f(5.4f, 5.3f, 4.f);
    cube->setMarkers({m});
    view.addSurface(1, cube);
    view.select({1});
    view.camera()->ResetView();
    view.widget->update();
    view.settle();
    const QPoint at = view.project(QVector3D(5.4f, 5.3f, 4.f));
    const QColor with = view.pixel(at);
    EXPECT_GT(with.green(), 150) << "a green marker dot over the red face";
    view.rendering->OnSetRenderMode(1);
    view.settle();
    EXPECT_LE(colourDistance(view.pixel(at), kFrontColour), 2);
}

struct TexturedSquare : ::testing::TestWithParam<bool> {};

TEST_P(TexturedSquare, ShowsItsTextureColours)
{
    const bool perFace = GetParam();
    ViewHarness view;
    view.addSurface(1, makeTexturedSquare(4.f, 0.f, perFace));
    view.select({1});
    view.camera()->ResetView();
    view.widget->update();
    view.settle();
    const QImage image = view.frame();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float u = (c + 0.5f) / 4.f;
            const float v = (r + 0.5f) / 4.f;
            const QPoint p = view.project(QVector3D(4.f * u, 4.f * v, 0.f));
            EXPECT_LE(colourDistance(image.pixelColor(p), squareTexel(u, v, perFace)), 3)
                << "texel " << c << "," << r << " at " << p.x() << "," << p.y();
        }
    // Flat shading drops the texture.
    view.rendering->OnSetRenderMode(16);
    view.settle();
    const QColor flat = view.pixel(view.project(QVector3D(0.5f, 0.5f, 0.f)));
    EXPECT_TRUE(colourDistance(flat, kFrontColour) <= 2 || colourDistance(flat, kBackColour) <= 2);
}

INSTANTIATE_TEST_SUITE_P(PerVertexAndPerFace, TexturedSquare, ::testing::Values(false, true));

TEST(ViewPointClouds, TwoObjectsAreDrawnAsPointsWhereTheCameraPutsThem)
{
    ViewHarness view;
    std::vector<QVector3D> a, b;
    for (int i = 0; i < 5; ++i) {
        a.emplace_back(static_cast<float>(i), 0.f, 0.f);
        b.emplace_back(0.f, static_cast<float>(i) + 1.f, 0.f);
    }
    view.addSurface(1, makeCloud(a));
    view.addSurface(2, makeCube(QVector3D(2, 2, 0), 0.5f));  // a mesh among others is drawn as points
    view.addSurface(3, makeCloud(b));
    view.select({1, 2, 3});
    view.camera()->ResetView();
    view.widget->update();
    view.settle();
    ASSERT_TRUE(view.scene()->PointCloudMode());
    const QImage image = view.frame();
    for (const auto* list : {&a, &b}) {
        for (const QVector3D& p : *list) {
            const QPoint at = view.project(p);
            // Points are 2 pixels wide; one of the pixels at the projected position shows it.
            bool seen = false;
            for (int dx = -1; dx <= 0; ++dx)
                for (int dy = -1; dy <= 0; ++dy)
                    seen = seen || colourDistance(image.pixelColor(at + QPoint(dx, dy)), kFrontColour) <= 2;
            EXPECT_TRUE(seen) << p.x() << "," << p.y();
        }
    }
    EXPECT_EQ(image.pixelColor(view.project(QVector3D(3.f, 3.f, 0.f))), kBackgroundColour);
}

} // namespace
