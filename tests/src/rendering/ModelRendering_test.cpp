// The main view controller's tool state machine: which tools start, which are refused, the
// brush radius on the wheel, parameter changes and hole picks.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "rendering/ModelRendering.h"
#include "rendering/ModelScene.h"
#include "rendering/RenderTypes.h"
#include "support/meshFixtures.h"
#include "viewHarness.h"

namespace {

// Drives the controller through ViewHarness on an untextured grid mesh, shown as surface 1, and
// watches its signals with QSignalSpy. SetTool either starts a tool or returns false and falls
// back to ToolNavigate. The active tool then decides whether wheel input is consumed, while the
// surfaces on show decide which tools may start.
struct Controller : ::testing::Test {
    ViewHarness view;
    void SetUp() override
    {
        view.addSurface(1, testsupport::makeGrid(4, 4, testsupport::GridTexture::none));
        view.show({1});
    }
};

TEST_F(Controller, WheelStepsTheBrushRadiusWithinItsLimits)
{
    ModelRendering& r = *view.rendering;
    QSignalSpy radius(&r, &ModelRendering::RadiusUpdate);
    bool changed = true;
    EXPECT_FALSE(r.Wheel(120, changed)) << "without a tool the widget zooms";
    ASSERT_TRUE(r.SetTool(ToolMark));
    // Drops signals emitted so far, so that the count below covers the wheel steps alone.
    radius.clear();
    // The radius reaches 200 after (200 - 30) / 10 = 17 steps. The other 8 calls still return
    // true, because the tool consumes the wheel, but leave changed false.
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(r.Wheel(-120, changed));
    EXPECT_EQ(r.Radius(), 200);
    EXPECT_EQ(radius.count(), 17) << "30 to 200 in steps of 10, nothing at the limit";
    EXPECT_FALSE(changed);
    EXPECT_TRUE(r.Wheel(120, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.Radius(), 190);
    for (int i = 0; i < 25; ++i)
        r.Wheel(120, changed);
    EXPECT_EQ(r.Radius(), 10);
    r.SetTool(ToolLasso);
    EXPECT_TRUE(r.Wheel(120, changed)) << "the lasso takes the wheel without zooming";
    EXPECT_FALSE(changed);
}

TEST_F(Controller, ToolsThatCannotStartLeaveTheControllerInNavigate)
{
    ModelRendering& r = *view.rendering;
    QSignalSpy deselected(&r, &ModelRendering::ToolsDeselected);
    // Starting the ruler on each pass shows that a refused request also ends the running tool.
    // Asking for ToolNavigate itself returns false too, so false does not always mean a failure.
    for (int tool : {int(ToolAlignPick), int(ToolAlignView), int(ToolNavigate), 42}) {
        r.SetTool(ToolRuler);
        EXPECT_FALSE(r.SetTool(tool)) << tool;
        EXPECT_EQ(r.GetTool(), ToolNavigate);
    }
    EXPECT_FALSE(r.SetTool(ToolLumaBrush)) << "the grid has no texture";
    EXPECT_EQ(r.GetTool(), ToolNavigate);
    EXPECT_TRUE(r.SetTool(ToolFillHoles));
    EXPECT_FALSE(r.IsToolBusy());

    // Smoothing needs one selected mesh; a point cloud cannot be smoothed and says so.
    view.addSurface(2, makeCloud({QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)}));
    view.show({2});
    EXPECT_FALSE(r.SetTool(ToolSmooth));
    EXPECT_EQ(r.GetTool(), ToolNavigate);
    view.show({1, 2});
    EXPECT_FALSE(r.SetTool(ToolSmooth));
    // Seven requests above were refused; the check is a lower bound, not an exact count.
    EXPECT_GT(deselected.count(), 5);
}

TEST_F(Controller, ParametersAndHolePicks)
{
    ModelRendering& r = *view.rendering;
    QSignalSpy updates(&r, &ModelRendering::NeedUpdate);
    r.SetToolParameter(1, 40);
    r.SetToolParameter(1, 40);
    EXPECT_EQ(updates.count(), 1) << "the same value again changes nothing";
    EXPECT_EQ(r.GetToolParameter(1), 40);

    QSignalSpy toggled(&r, &ModelRendering::toggleHole);
    ASSERT_TRUE(r.SetTool(ToolFillHoles));
    view.scene()->OnfillHolesTool(true);
    EXPECT_FALSE(r.MousePress(QPoint(2, 2), false)) << "no hole under the cursor";
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(r.IsToolBusy());
}

} // namespace
