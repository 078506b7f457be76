// The point-pair alignment: the alignment state's transforms, groups and colours, and the "Base"
// and "Align" views, where three picked point pairs bring a moved copy back onto its original.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "align/AlignProvider.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/Model3DWidget.h"
#include "rendering/RenderTypes.h"
#include "rendering/alignToolModelRendering.h"
#include "rendering/alignToolModelScene.h"
#include "support/meshFixtures.h"
#include "support/widgetTests.h"
#include "types/triMesh.h"
#include "viewHarness.h"

using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

// The matrix is stored by rows, so the translation sits at indices 3, 7 and 11.
AlignProvider::Matrix translation(double x, double y, double z)
{
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

TEST(AlignState, TransformsColoursAndGroups)
{
    ensureViewApplication();
    AlignProvider provider;
    const AlignProvider::Matrix m = translation(1, 2, 3);
    provider.setTransform({5}, qelta::types::identity4d());
    EXPECT_TRUE(provider.transformedModels().empty()) << "the identity is never stored";
    // Applying builds on the stored transform, so two moves by (1, 2, 3) add up to (2, 4, 6).
    provider.applyTransform({5}, m);
    provider.applyTransform({5}, m);
    EXPECT_EQ(provider.transform(5), translation(2, 4, 6));
    EXPECT_EQ(provider.drawTransform(5)[3], 2.f);
    // Setting replaces the stored transform instead of adding to it: the result is m, not three
    // times the move.
    provider.setTransform({5}, m);
    EXPECT_EQ(provider.transform(5), m);
    provider.setTransform({5}, qelta::types::identity4d());
    EXPECT_EQ(provider.transform(5), m) << "not even over an existing transform";
    // A model without a stored transform is drawn with the identity: 1 on the diagonal and no
    // translation.
    EXPECT_EQ(provider.drawTransform(9)[0], 1.f);
    EXPECT_EQ(provider.drawTransform(9)[3], 0.f);

    EXPECT_EQ(provider.groupColor(7), 0u) << "no colours yet";
    provider.colours = {{1, 0xFF0000}, {7, 0x00FF00}};
    // Model 7 joins the group of base 1, so the red of 1 wins over the green stored for 7 itself.
    provider.groups[1] = {7};
    EXPECT_EQ(provider.groupColor(7), 0xFF0000u) << "a member shows its base's colour";
    EXPECT_EQ(provider.groupColor(8), 0u);

    QSignalSpy cleared(&provider, &AlignProvider::OnClearPoints);
    // Clearing a side without points returns false and sends no signal, which is why the count
    // below is 1 after two calls.
    EXPECT_FALSE(provider.clearPoints(0));
    provider.points[1] = {QVector3D(1, 1, 1)};
    EXPECT_TRUE(provider.clearPoints(1));
    EXPECT_EQ(cleared.count(), 1);

    // The error goes to standard output, so the capture must begin before the call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(provider.addToBase());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Align Error: Base surface is not set\n");
}

// One align view in a window of its own.
struct AlignView {
    // The window is the widget's Qt parent and deletes it, so the raw pointers below are valid
    // only as long as the window.
    std::unique_ptr<QWidget> window;
    Model3DWidget* widget = nullptr;
    alignToolModelRendering* rendering = nullptr;
    AlignView(IGlobalObjects* globals, int mode, int side, quint64 id, AlignProvider& provider)
    {
        window = std::make_unique<QWidget>();
        window->resize(200, 200);
        widget = new Model3DWidget(window.get(), globals, nullptr, mode);
        widget->resize(200, 200);
        // The cast is unchecked: it relies on the widget making an align rendering for the mode
        // passed in.
        rendering = static_cast<alignToolModelRendering*>(widget->Rendering());
        // Connected here, before the test calls provider.init, so that an AlignProviderInit signal
        // sent from there reaches this scene.
        QObject::connect(&provider, &AlignProvider::AlignProviderInit, rendering->Scene(),
                         &alignToolModelScene::assignAlignProvider);
        rendering->SetTool(mode == 3 ? ToolAlignView : ToolAlignPick);
        rendering->SetToolParameter(3, side);
        window->show();
        QApplication::setActiveWindow(window.get());
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        rendering->GetScene()->CreateScene({id});
        // Several rounds of events let work queued by one round run in the next before any picking
        // starts.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    void pick(const QPoint& p) { testsupport::pickInView(widget, p); }
};

TEST(AlignViews, ThreePickedPairsBringAMovedCopyBack)
{
    ViewHarness harness;
    auto original = testsupport::makeGrid(12, 12, testsupport::GridTexture::none, 0.25f, 0.6f);
    auto copy = std::make_shared<triMesh>(*original);
    // Only positions change; the vertex order stays that of the original, so the same handle names
    // matching points in both meshes.
    for (auto v : copy->kernel().vertices())
        copy->kernel().set_point(v, copy->kernel().point(v) + point3f(3.f, -2.f, 1.f));
    harness.addSurface(1, original);
    harness.addSurface(2, copy);

    AlignProvider provider;
    provider.models[0] = {1};
    provider.models[1] = {2};
    // The views are declared after the harness and the provider, so they are destroyed before
    // both.
    AlignView base(&harness.registry, 1, 0, 1, provider);
    AlignView align(&harness.registry, 2, 1, 2, provider);
    provider.init(&harness.registry);
    // The spy starts after init, so it counts only updates caused by the picks.
    QSignalSpy updated(&provider, &AlignProvider::AlignUpdated);

    // Both views show the same shape, so one pixel hits matching points in each. The three must
    // not lie on one line, or the rotation about it would stay open; here the edges (65, 15) and
    // (25, 60) have a cross product of 3525.
    const QPoint picks[] = {QPoint(70, 80), QPoint(135, 95), QPoint(95, 140)};
    for (int k = 0; k < 3; ++k) {
        base.pick(picks[k]);
        align.pick(picks[k]);
        EXPECT_EQ(base.rendering->Scene()->Points().size(), static_cast<std::size_t>(k + 1));
        EXPECT_EQ(base.rendering->Scene()->LabelCount(), static_cast<std::size_t>(k + 1));
    }
    ASSERT_EQ(provider.points[0].size(), 3u);
    ASSERT_EQ(provider.points[1].size(), 3u);
    EXPECT_EQ(updated.count(), 1) << "the third pair gives the first transform";

    const AlignProvider::Matrix m = provider.transform(2);
    float worst = 0.f;
    // Every vertex is checked, not just the picked ones, since a wrong rotation could show most
    // away from them. The right result undoes the move by (3, -2, 1), so it is close to a
    // translation by (-3, 2, -1).
    for (auto v : copy->kernel().vertices()) {
        const point3f p = copy->kernel().point(v);
        point3f q;
        for (int r = 0; r < 3; ++r)
            q[r] = static_cast<float>(m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
        worst = std::max(worst, (q - original->kernel().point(v)).norm());
    }
    // The limit leaves room for picking error and is small beside the grid spacing of 0.25.
    EXPECT_LT(worst, 0.01f);

    // A double click on a picked point deletes it; the labels are numbered anew.
    base.pick(picks[0]);
    EXPECT_EQ(base.rendering->Scene()->Points().size(), 2u);
    EXPECT_EQ(base.rendering->Scene()->LabelCount(), 2u);
    // Ctrl+D clears this view's points only.
    QTest::keyClick(base.widget, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(base.rendering->Scene()->Points().empty());
    EXPECT_EQ(align.rendering->Scene()->Points().size(), 3u);
}

} // namespace
