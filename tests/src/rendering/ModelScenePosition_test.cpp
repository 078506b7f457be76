// The camera: zoom limits, the reset view's projection, pan, rotation and unprojection, and the
// picking state it keeps for its scene.
#include <gtest/gtest.h>

#include <cmath>

#include "rendering/ModelScenePosition.h"

namespace {

// Checks the camera's arithmetic by mapping known model points to normalised device coordinates
// and comparing them with hand-worked values. The camera gets its bounds and viewport first, and
// ResetView then fits the sphere to them. This provider stands in for the scene: it hands the
// camera a point chosen by the test and counts how often the camera asks for the pick to be reset.
struct CountingProvider : IModelScenePositionProvider {
    int resets = 0;
    bool picked = false;
    QVector3D point;
    void ResetPick() override { ++resets; }
    bool GetPickedPoint(PickRecord& r) override
    {
        // The point is written whether or not there is a hit; only the return value tells the
        // camera that it counts.
        r.x = point.x();
        r.y = point.y();
        r.z = point.z();
        return picked;
    }
    bool MarkSegment(const QVector3D&, const QVector3D&, const QVector3D&, float) override { return false; }
    bool ApplyStroke(const QVector3D&, const QVector3D&, const QVector3D&, float) override { return true; }
};

// A camera on a 300 x 200 view of a sphere of radius 2 around (1, 2, 3), reset.
struct CameraTest : ::testing::Test {
    ModelScenePosition camera;
    CountingProvider provider;
    const QVector3D centre{1.f, 2.f, 3.f};
    const float radius = 2.f;
    void SetUp() override
    {
        camera.SetProvider(&provider);
        SceneBounds b;
        b.centre[0] = centre.x();
        b.centre[1] = centre.y();
        b.centre[2] = centre.z();
        b.radius = radius;
        b.extent = 4 * radius;
        camera.SetBounds(b);
        camera.SetViewport(300, 200);
        camera.ResetView();
    }
    QVector3D ndc(const QVector3D& p) { return camera.GetMvpMatrix(0).map(p); }
};

// One NaN or infinite element is enough to fail, since it would spread to the mapped points.
bool finite(const QMatrix4x4& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.constData()[i]))
            return false;
    return true;
}

TEST_F(CameraTest, ResetViewLooksAtTheCentreFromMinusZ)
{
    // The shorter side (height 200) spans the unit sphere; x is mirrored, depth grows towards +z.
    const QVector3D c = ndc(centre);
    EXPECT_NEAR(c.x(), 0.f, 1e-6);
    EXPECT_NEAR(c.y(), 0.f, 1e-6);
    EXPECT_NEAR(c.z(), 0.5f, 1e-6);
    EXPECT_NEAR(ndc(centre + QVector3D(0, radius, 0)).y(), 200.f / 200.f, 1e-5);
    // The sphere fits the height, so on the wider axis its radius covers only 200 / 300 of the
    // half width.
    EXPECT_NEAR(ndc(centre + QVector3D(radius, 0, 0)).x(), -200.f / 300.f, 1e-5);
    EXPECT_GT(ndc(centre + QVector3D(0, 0, radius)).z(), 0.5f);
    EXPECT_LT(ndc(centre - QVector3D(0, 0, radius)).z(), 0.5f);
}

TEST_F(CameraTest, ZoomStopsAtItsLimitsOneFactorPerCall)
{
    for (int direction : {1, -1}) {
        camera.ResetView();
        int steps = 0;
        // Ends only because Zoom returns false at the limit. 142 steps from zoom 1 reach a factor
        // of about 1021, or its inverse.
        while (camera.Zoom(direction * 120))
            ++steps;
        EXPECT_EQ(steps, 142) << direction;
        EXPECT_NEAR(std::log(camera.zoom()) / std::log(1.05), -direction * 142.0, 1e-6);
    }
    camera.ResetView();
    // A delta of -1 zooms by the same 1.05 as -120: the sign matters here, not the size.
    ASSERT_TRUE(camera.Zoom(-1));
    EXPECT_NEAR(ndc(centre + QVector3D(0, radius, 0)).y(), 1.05f, 1e-5);
}

TEST_F(CameraTest, PanMovesByNormalisedUnits)
{
    // 150 pixels are half the width, hence one unit. Pans add up, so the next call returns x to 0,
    // and its 100 pixels downwards give y = -1.
    camera.Pan(QPoint(150, 0));
    EXPECT_NEAR(ndc(centre).x(), 1.f, 1e-6);
    camera.Pan(QPoint(-150, 100));
    EXPECT_NEAR(ndc(centre).x(), 0.f, 1e-6);
    EXPECT_NEAR(ndc(centre).y(), -1.f, 1e-6);
}

TEST_F(CameraTest, RotationTurnsAboutTheAnchor)
{
    const QMatrix4x4 before = camera.GetMvpMatrix(0);
    camera.Rotate(QPoint(0, 0));
    EXPECT_EQ(camera.GetMvpMatrix(0), before);

    // Half the width turns 90 degrees about the screen's vertical axis: +x now points away.
    camera.Rotate(QPoint(150, 0));
    EXPECT_NEAR(ndc(centre).x(), 0.f, 1e-5);
    EXPECT_NEAR(ndc(centre + QVector3D(radius, 0, 0)).x(), 0.f, 1e-5);
    // The former depth axis now lies across the screen. The absolute value leaves open to which
    // side it turned.
    EXPECT_NEAR(std::fabs(ndc(centre + QVector3D(0, 0, radius)).x()), 200.f / 300.f, 1e-5);

    // Drags far below a degree round the dot product towards 1: the matrix never becomes NaN.
    for (int i = 0; i < 2000; ++i)
        camera.Rotate(QPoint(i % 3 == 0 ? 1 : 0, i % 2));
    EXPECT_TRUE(finite(camera.GetMvpMatrix(0)));
}

TEST_F(CameraTest, UnprojectInvertsTheViewInsideTheViewportOnly)
{
    QVector3D p;
    // The expected z works out as 3 - 1.5 * 2 = 0, which is 1.5 radii nearer the viewer than the
    // centre.
    ASSERT_TRUE(camera.Unproject(QPoint(150, 100), p));
    EXPECT_NEAR(p.x(), centre.x(), 1e-5);
    EXPECT_NEAR(p.y(), centre.y(), 1e-5);
    // The middle depth plane of the view runs through the anchor.
    EXPECT_NEAR(p.z(), centre.z() - (0.5f / (0.5f * 200.f / 300.f)) * radius, 1e-4);
    // The last pixel, 299, is inside and 300 is outside: the width itself is excluded.
    ASSERT_TRUE(camera.Unproject(QPoint(299, 199), p));
    EXPECT_FALSE(camera.Unproject(QPoint(300, 100), p));
    EXPECT_FALSE(camera.UnprojectCursor(p)) << "the cursor starts at (-1, -1)";
    QVector3D n;
    ASSERT_TRUE(camera.ToNormalized(QPoint(75, 150), n));
    // 75 / 150 - 1 = -0.5 across; y is flipped, so 1 - 150 / 100 = -0.5.
    EXPECT_FLOAT_EQ(n.x(), -0.5f);
    EXPECT_FLOAT_EQ(n.y(), -0.5f);

    ModelScenePosition empty;
    EXPECT_FALSE(empty.Unproject(QPoint(0, 0), p));
    // Without bounds and a viewport the matrix is all zeros, not the identity that a default
    // QMatrix4x4 holds.
    EXPECT_EQ(empty.GetMvpMatrix(0), QMatrix4x4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(CameraTest, PickedPointBecomesTheRotationCentreWithoutMovingOnScreen)
{
    EXPECT_FALSE(camera.SetPickState(false, false)) << "nothing changes";
    EXPECT_EQ(provider.resets, 0);
    ASSERT_TRUE(camera.SetPickState(true, false));
    provider.picked = true;
    provider.point = centre + QVector3D(1, 1, -1);
    // Taken before UpdatePick, so the comparison below covers both the change of anchor and the
    // rotation. Either one could make the picture jump.
    const QVector3D shownBefore = ndc(provider.point);
    camera.UpdatePick(false);
    QVector3D anchor;
    ASSERT_TRUE(camera.GetPickedScreenPoint(anchor));
    // The anchor comes back in model coordinates, exactly as the provider gave it.
    EXPECT_EQ(anchor, provider.point);
    camera.Rotate(QPoint(40, 25));
    const QVector3D shownAfter = ndc(provider.point);
    EXPECT_NEAR(shownAfter.x(), shownBefore.x(), 1e-5);
    EXPECT_NEAR(shownAfter.y(), shownBefore.y(), 1e-5);

    ASSERT_TRUE(camera.SetPickState(false, false));
    EXPECT_EQ(provider.resets, 1);
    EXPECT_FALSE(camera.SetPickState(false, false));
    EXPECT_EQ(provider.resets, 1) << "a second switch-off does not reset the scene's pick again";
    // The provider still reports a hit here, yet no anchor may remain.
    camera.UpdatePick(true);
    EXPECT_FALSE(camera.GetPickedScreenPoint(anchor)) << "keep drops the anchor";
}

} // namespace
