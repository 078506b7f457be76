// The window's two workspaces and the keys it answers itself, with the real services: F11, the
// simple dock's switch, "Default", Space for navigation while held, Esc, the keys of the simple
// workspace, and the shortcuts two actions share.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <cmath>
#include <functional>

#include "panels/SettingsDialog.h"
#include "rendering/Model3DWidget.h"
#include "services/GlobalObjects.h"
#include "window/ResizableButton.h"
#include "window/ToolsSimpleDockWidget.h"
#include "support/widgetTests.h"
#include "windowFixture.h"
#include "window/mirvan3d.h"

namespace {


// The contrast ratio of two colours, as the accessibility guidelines for the web define it.
double contrastRatio(QColor a, QColor b)
{
    const auto luminance = [](QColor c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The caption's contrast as drawn: the button rendered with and without its caption; where the
// two differ most lies the core of a letter, drawn over the picture the other shows.
double captionContrast(ResizableButton* button, const QString& caption)
{
    button->setCaption(QString());
    const QImage without = button->grab().toImage();
    button->setCaption(caption);
    const QImage with = button->grab().toImage();
    int most = -1;
    QPoint at;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
            const int difference = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                   std::abs(a.blue() - b.blue());
            if (difference > most) {
                most = difference;
                at = QPoint(x, y);
            }
        }
    return most <= 0 ? 0.0 : contrastRatio(with.pixelColor(at), without.pixelColor(at));
}

class WorkspaceTest : public WindowFixture {
protected:
    // Shown and active, since the keys go to the active window.
    void openWindow()
    {
        window = std::make_unique<mirvan3d>(services.get());
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QAction* action(const char* name) { return window->findChild<QAction*>(QLatin1String(name)); }
    bool toolBarsShown()
    {
        bool shown = true;
        for (QToolBar* bar : window->findChildren<QToolBar*>())
            shown = shown && bar->isVisible() && bar->toggleViewAction()->isEnabled();
        return shown;
    }
    bool toolBarsHidden()
    {
        bool hidden = true;
        for (QToolBar* bar : window->findChildren<QToolBar*>())
            hidden = hidden && !bar->isVisible() && !bar->toggleViewAction()->isEnabled();
        return hidden;
    }
};

TEST_F(WorkspaceTest, F11AndTheAdvancedButtonSwitchWorkspaces)
{
    openWindow();
    ToolsSimpleDockWidget* simple = window->simpleDockWidget();
    ASSERT_NE(simple, nullptr);
    EXPECT_FALSE(window->isSimpleWorkspace()) << "no stored workspace: the advanced one";
    EXPECT_FALSE(simple->isVisible());
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_TRUE(toolBarsShown());
    EXPECT_FALSE(simple->widgets().pbExport->isEnabled()) << "nothing to save yet";

    QTest::keyClick(window.get(), Qt::Key_F11);
    EXPECT_TRUE(window->isSimpleWorkspace());
    EXPECT_TRUE(simple->isVisible());
    EXPECT_FALSE(simple->isFloating());
    EXPECT_EQ(simple->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_FALSE(window->menuBar()->isVisible());
    EXPECT_TRUE(toolBarsHidden());
    EXPECT_TRUE(simple->widgets().pbAdvanced->isVisible());
    EXPECT_TRUE(action("aNavigate")->isChecked());

    QTest::keyClick(window.get(), Qt::Key_F11);
    EXPECT_FALSE(window->isSimpleWorkspace());
    EXPECT_FALSE(simple->isVisible());
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_TRUE(toolBarsShown());

    QTest::keyClick(window.get(), Qt::Key_F11);
    ASSERT_TRUE(window->isSimpleWorkspace());
    QCoreApplication::processEvents(); // lays the dock out
    // the simple dock's button acts on release
    QPushButton* advanced = simple->widgets().pbAdvanced;
    ASSERT_GT(advanced->height(), 0);
    QTest::mousePress(advanced, Qt::LeftButton);
    EXPECT_TRUE(window->isSimpleWorkspace());
    QTest::mouseRelease(advanced, Qt::LeftButton);
    EXPECT_FALSE(window->isSimpleWorkspace());
    EXPECT_TRUE(toolBarsShown());
}

TEST_F(WorkspaceTest, StoredWorkspaceAndDefaultLayout)
{
    QSettings().setValue(QStringLiteral("Workspace"), true);
    openWindow();
    EXPECT_TRUE(window->isSimpleWorkspace());
    EXPECT_FALSE(window->menuBar()->isVisible());

    QSettings stored;
    stored.setValue(QStringLiteral("RecentOpenList"), QStringList{"/a.zemko", "/b.obj"});
    stored.setValue(QStringLiteral("Language"), QStringLiteral("de"));
    QAction* defaults = nullptr;
    for (QAction* a : window->widgets().menuWindow->actions())
        if (a->text() == QStringLiteral("Default"))
            defaults = a;
    ASSERT_NE(defaults, nullptr);
    defaults->trigger();
    stored.sync();
    EXPECT_EQ(stored.value(QStringLiteral("RecentOpenList")).toStringList(), (QStringList{"/a.zemko", "/b.obj"}));
    EXPECT_FALSE(stored.contains(QStringLiteral("Language")));
    EXPECT_FALSE(stored.contains(QStringLiteral("Workspace")));
    EXPECT_FALSE(window->isSimpleWorkspace());
    EXPECT_TRUE(window->menuBar()->isVisible());
}

TEST_F(WorkspaceTest, SpaceGivesNavigationWhileHeldOverTheView)
{
    openWindow();
    Model3DWidget* view = window->centralView();
    QAction* mark = action("aMark");
    QAction* navigate = action("aNavigate");
    mark->setEnabled(true);
    mark->setChecked(true);
    view->setFocus();
    ASSERT_TRUE(view->hasFocus());

    QTest::keyPress(view, Qt::Key_Space);
    EXPECT_TRUE(navigate->isChecked());
    // auto-repeat: a release and a press per repetition; the remembered tool stays the marking one
    QTest::keyRelease(view, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(mark->isChecked());
    QTest::keyPress(view, Qt::Key_Space);
    EXPECT_TRUE(navigate->isChecked());
    QTest::keyRelease(view, Qt::Key_Space);
    EXPECT_TRUE(mark->isChecked()) << "the tool chosen before Space comes back";

    // not while the alignment tool is on, nor while another widget has the focus
    {
        const QSignalBlocker quiet(action("aAlign"));
        action("aAlign")->setChecked(true);
    }
    QTest::keyPress(view, Qt::Key_Space);
    EXPECT_FALSE(navigate->isChecked());
    QTest::keyRelease(view, Qt::Key_Space);
    {
        const QSignalBlocker quiet(action("aAlign"));
        action("aAlign")->setChecked(false);
    }
    mark->setChecked(true);
    window->presetsBox()->setFocus();
    QTest::keyPress(window->presetsBox(), Qt::Key_Space);
    QTest::keyRelease(window->presetsBox(), Qt::Key_Space);
    EXPECT_TRUE(mark->isChecked());
    window->presetsBox()->hidePopup(); // Space opened the box's list

    // Esc in the advanced workspace selects navigation (when navigation is available)
    navigate->setEnabled(true);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(navigate->isChecked());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WorkspaceTest, TheSimpleWorkspaceAnswersItsKeysWhenItsButtonsAllow)
{
    openWindow();
    QTest::keyClick(window.get(), Qt::Key_F11);
    ASSERT_TRUE(window->isSimpleWorkspace());
    Ui_ToolsSimpleDockWidget& buttons = window->simpleDockWidget()->widgets();

    {
        testsupport::NextModal<SettingsDialog> settings([](SettingsDialog* dialog) { dialog->reject(); });
        QTest::keyClick(window.get(), Qt::Key_F10);
        EXPECT_TRUE(settings.seen);
    }
    buttons.pbSettings->setEnabled(false);
    {
        testsupport::NextModal<SettingsDialog> settings([](SettingsDialog* dialog) { dialog->reject(); });
        QTest::keyClick(window.get(), Qt::Key_F10);
        QTest::qWait(100);
        EXPECT_FALSE(settings.seen) << "F10 does nothing while SETTINGS is off";
    }
    buttons.pbSettings->setEnabled(true);

    // the SETTINGS button acts on press
    {
        testsupport::NextModal<SettingsDialog> settings([](SettingsDialog* dialog) { dialog->reject(); });
        QTest::mousePress(buttons.pbSettings, Qt::LeftButton);
        EXPECT_TRUE(settings.seen);
        QTest::mouseRelease(buttons.pbSettings, Qt::LeftButton);
    }

    // Esc asks whether to quit; No keeps the window and stores nothing
    QString question;
    {
        testsupport::NextModal<QMessageBox> answer([&question](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::No)->click();
        });
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_TRUE(answer.seen);
    }
    EXPECT_EQ(question, QStringLiteral("Are you sure you want to quit Tessik?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Workspace")));
}

// "L" and "A" belong to two actions each; with both visible and enabled the toolkit would run
// neither.
TEST_F(WorkspaceTest, SharedShortcutsReachTheActionTheContextNames)
{
    openWindow();
    QAction* lasso = action("aLassoDoubleSide");
    QAction* luma = action("aTextureLumaBrush");
    QAction* adjust = action("aTextureAdjust");
    QAction* addToBase = action("aAlignAdd");
    // the editing tool bar is off without a project: the keys need it on
    window->findChild<QToolBar*>(QStringLiteral("toolBar"))->setEnabled(true);
    for (QAction* a : {lasso, luma, adjust, addToBase}) {
        a->setEnabled(true);
        a->setVisible(true);
    }
    action("aNavigate")->setChecked(true);

    // the tools themselves fall back to navigation without a surface: count what the key reaches
    QSignalSpy lassoHits(lasso, &QAction::triggered);
    QSignalSpy lumaHits(luma, &QAction::triggered);
    QTest::keyClick(window.get(), Qt::Key_L);
    EXPECT_EQ(lassoHits.count(), 1);
    EXPECT_EQ(lumaHits.count(), 0);
    {
        const QSignalBlocker quiet(lasso);
        lasso->setChecked(true);
    }
    QTest::keyClick(window.get(), Qt::Key_L);
    EXPECT_EQ(lassoHits.count(), 1);
    EXPECT_EQ(lumaHits.count(), 1) << "L again: the other tool of the key";
    for (QAction* a : {lasso, luma, adjust, addToBase}) {
        a->setEnabled(true);
        a->setVisible(true);
    }

    QSignalSpy adjusted(adjust, &QAction::triggered);
    QSignalSpy added(addToBase, &QAction::triggered);
    QTest::keyClick(window.get(), Qt::Key_A);
    EXPECT_EQ(adjusted.count(), 1);
    EXPECT_EQ(added.count(), 0);
    {
        const QSignalBlocker quiet(action("aAlign"));
        action("aAlign")->setChecked(true);
    }
    // the texture command refreshed the tools for the (empty) selection: offer both again
    window->findChild<QToolBar*>(QStringLiteral("toolBar"))->setEnabled(true);
    for (QAction* a : {adjust, addToBase}) {
        a->setEnabled(true);
        a->setVisible(true);
    }
    QTest::keyClick(window.get(), Qt::Key_A);
    EXPECT_EQ(adjusted.count(), 1);
    EXPECT_EQ(added.count(), 1) << "with the alignment tool on, A adds to the base";

    // with only one of them enabled the toolkit itself delivers the key
    addToBase->setEnabled(false);
    window->findChild<QToolBar*>(QStringLiteral("toolBar"))->setEnabled(true);
    adjust->setEnabled(true);
    adjust->setVisible(true);
    QTest::keyClick(window.get(), Qt::Key_A);
    EXPECT_EQ(adjusted.count(), 2);
}


// The four large buttons of the simple workspace: captions readable on their pictures (a contrast
// of at least 4.5 : 1, also for the one that is off) and nothing cut at the dock's default size.
TEST_F(WorkspaceTest, TheSimpleWorkspaceButtonsAreReadableAndWhole)
{
    openWindow();
    QTest::keyClick(window.get(), Qt::Key_F11);
    ASSERT_TRUE(window->isSimpleWorkspace());
    QCoreApplication::processEvents();
    Ui_ToolsSimpleDockWidget& ui = window->simpleDockWidget()->widgets();
    ASSERT_FALSE(ui.pbExport->isEnabled());
    const std::pair<ResizableButton*, const char*> buttons[] = {
        {ui.pbImport, "OPEN"}, {ui.pbGo, "START"}, {ui.pbExport, "SAVE"}, {ui.pbSettings, "SETTINGS"}};
    for (const auto& [button, caption] : buttons) {
        SCOPED_TRACE(caption);
        EXPECT_GE(captionContrast(button, QString::fromLatin1(caption)), 4.5);
        auto* label = button->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(button->rect().contains(label->geometry())) << "the picture runs past the button";
        EXPECT_GE(label->width(), label->sizeHint().width()) << "the caption is cut";
        EXPECT_TRUE(ui.widget->rect().contains(button->geometry())) << "the button runs past the dock";
    }
}

// Shown from the Window menu in the advanced workspace (before and after a visit to the simple
// one) the simple dock takes its place at the window's left, clear of the menu bar.
TEST_F(WorkspaceTest, TheSimpleDockShownFromTheWindowMenuIsDocked)
{
    openWindow();
    ToolsSimpleDockWidget* simple = window->simpleDockWidget();
    QAction* entry = simple->toggleViewAction();
    ASSERT_TRUE(window->widgets().menuWindow->actions().contains(entry));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(simple->isVisible());
        entry->trigger();
        QCoreApplication::processEvents();
        ASSERT_TRUE(simple->isVisible());
        EXPECT_FALSE(simple->isFloating());
        EXPECT_EQ(window->dockWidgetArea(simple), Qt::LeftDockWidgetArea);
        const QRect dock(simple->mapToGlobal(QPoint()), simple->size());
        const QRect menus(window->menuBar()->mapToGlobal(QPoint()), window->menuBar()->size());
        EXPECT_FALSE(dock.intersects(menus));
        entry->trigger();
        QTest::keyClick(window.get(), Qt::Key_F11);
        QTest::keyClick(window.get(), Qt::Key_F11);
        ASSERT_FALSE(window->isSimpleWorkspace());
    }
}

} // namespace
