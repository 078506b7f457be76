// The window's alignment mode under Xvfb with the real services: two generated meshes are loaded
// and selected; checking the align action puts the alignment workspace in the middle with the
// mesh list docked on the left, and leaving the mode (cancel, accept, or choosing navigation) brings the
// same main 3D view back, still drawing the meshes, with the docks shown before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include "align/AlignTool.h"
#include "model/IModelStorage.h"
#include "rendering/Model3DWidget.h"
#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "types/objFile.h"
#include "window/ToolsDockWidget.h"
#include "window/ToolsSimpleDockWidget.h"
#include "windowFixture.h"

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i)
        QTest::qWait(10);
}

// Distinct colours in the view's picture: an empty background is one colour.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

class AlignModeTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(openShownWindow());
        IModelStorage* model = services->GetModelStorage();
        for (int i = 0; i < 2; ++i) {
            const std::string path = folder.file("mesh" + std::to_string(i) + ".obj");
            auto grid = testsupport::makeGrid(10, 10, testsupport::GridTexture::none, 1.f, 0.5f * i);
            ASSERT_TRUE(qelta::types::writeObjFile(testsupport::wide(path), *grid));
            ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(path)));
        }
        ASSERT_TRUE(testsupport::waitFor([&] {
            frames.clear();
            model->GetObjectIds(0, frames, ObjectFrame, true);
            return frames.size() == 2;
        }));
        model->SetSelectedObjects(ModelIdSet(frames.begin(), frames.end()));
        settle();
    }

    // The docks of the window that are shown, by object name.
    QStringList shownDocks()
    {
        QStringList names;
        for (QDockWidget* dock : window->findChildren<QDockWidget*>())
            if (dock->isVisible())
                names << dock->objectName();
        names.sort();
        return names;
    }

    QList<quint64> frames;
};

TEST_F(AlignModeTest, TheAlignmentWorkspaceReplacesTheViewUntilTheModeEnds)
{
    Ui_mirvan3d& ui = window->widgets();
    QPointer<Model3DWidget> view = window->centralView();
    ASSERT_EQ(window->centralWidget(), view.data());
    const QStringList docksBefore = shownDocks();
    ASSERT_FALSE(docksBefore.isEmpty());

    // Cancelling, accepting and choosing navigation each end the mode.
    for (QAction* leave : {ui.aCancelChanges, ui.aFixChanges, ui.aNavigate}) {
        SCOPED_TRACE(leave->objectName().toStdString());
        ASSERT_TRUE(ui.aAlign->isVisible() && ui.aAlign->isEnabled());
        ui.aAlign->trigger();
        settle();
        auto* tool = qobject_cast<AlignTool*>(window->centralWidget());
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(view->parent(), nullptr);
        EXPECT_FALSE(window->toolsDockWidget()->isVisible());
        EXPECT_FALSE(window->simpleDockWidget()->isVisible());
        QDockWidget* list = tool->listDock();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible());
        EXPECT_EQ(window->dockWidgetArea(list), Qt::LeftDockWidgetArea);
        ASSERT_NE(tool->listWidget(), nullptr);
        EXPECT_EQ(tool->listWidget()->count(), 2);
        EXPECT_TRUE(ui.aAlignAdd->isVisible());
        EXPECT_FALSE(ui.aNavigate->isEnabled());
        EXPECT_TRUE(ui.aFixChanges->isVisible() && ui.aCancelChanges->isVisible());

        QPointer<AlignTool> gone = tool;
        if (leave == ui.aNavigate)
            leave->setChecked(true);
        else
            leave->trigger();
        settle();
        EXPECT_FALSE(ui.aAlign->isChecked());
        EXPECT_TRUE(gone.isNull());
        ASSERT_FALSE(view.isNull());
        EXPECT_EQ(window->centralWidget(), view.data());
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(shownDocks(), docksBefore);
        EXPECT_TRUE(testsupport::waitFor([&] { return colourCount(view->grabFramebuffer()) > 1; }));
    }
}

} // namespace
