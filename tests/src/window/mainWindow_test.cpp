#include <gtest/gtest.h>

#include <QColor>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "rendering/IModelRendering.h"
#include "rendering/Model3DWidget.h"
#include "services/GlobalObjects.h"
#include "support/recordingDesktopPlatform.h"
#include "window/StatusMessageLabel.h"
#include "window/mirvan3d.h"

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services = createGlobalObjects();
        ASSERT_TRUE(services);
        window = std::make_unique<mirvan3d>(services.get());
    }
    void TearDown() override
    {
        window.reset();
        services.reset();
    }
    QAction* action(const char* name) { return window->findChild<QAction*>(QLatin1String(name)); }
    // The texts of a menu's or tool bar's entries, "-" for a separator.
    static std::string entries(const QList<QAction*>& actions)
    {
        QStringList out;
        for (QAction* a : actions) {
            const bool submenu = a->menu() && !a->menu()->objectName().isEmpty();
            out << (a->isSeparator() ? QStringLiteral("-") : submenu ? a->menu()->objectName() : a->objectName());
        }
        return out.join(QLatin1Char(' ')).toStdString();
    }

    testsupport::RecordingDesktopPlatform platform;
    std::unique_ptr<IGlobalObjects> services;
    std::unique_ptr<mirvan3d> window;
};

} // namespace

TEST_F(MainWindowTest, EveryActionExistsWithItsShortcut)
{
    const std::pair<const char*, const char*> shortcuts[] = {
        {"actionImport", "Ctrl+O"}, {"actionSettings", "F10"}, {"actionExit", "Alt+F4"},
        {"actionSmooth_shading", ""}, {"actionFlat_shading", ""}, {"actionShow_both_sides", ""},
        {"actionShow_front_side_only", ""}, {"actionShow_back_side_only", ""}, {"aMark", "M"},
        {"aCut", "Del"}, {"aFillHoles", "F"}, {"aSmooth", "S"}, {"aFixChanges", "Ctrl+F"},
        {"aLassoDoubleSide", "L"}, {"aMarkArea", "W"}, {"aMarkDoubleSide", "Ctrl+M"}, {"aNavigate", "V"},
        {"actionTools", ""}, {"actionWireframe_shading", ""}, {"actionExportAll", "Ctrl+Shift+S"},
        {"actionExport", "Ctrl+S"}, {"actionGoPolygonal", "F5"}, {"actionSolid_shading", ""},
        {"aCancelChanges", "Ctrl+Z"}, {"actionAbout", ""}, {"aTextureAdjust", "A"}, {"actionFitInView", ""},
        {"aFilter", "Alt+F"}, {"aTextureLumaBrush", "L"}, {"aAlign", ""}, {"aAlignAdd", "A"},
        {"actionGoMultiPolygonal", "Ctrl+F5"}, {"aRecentClear", ""}, {"aSaveProject", "Ctrl+Alt+S"},
        {"aSaveAll", "Ctrl+Shift+S"}, {"actionGo", "F7"}, {"aEnglish", ""}, {"aNewProject", "Ctrl+N"},
        {"aTargetsShow", ""}, {"actionManual", "F1"}, {"actionGoRegistration", "Ctrl+1"},
        {"actionGoFinalization", "Ctrl+2"}, {"aSimplify", "Alt+S"}, {"actionGoRegistrationMultiple", "Ctrl+Shift+1"},
        {"actionGoFinalizationMultiple", "Ctrl+Shift+2"}, {"aRemesh", "Alt+R"}, {"aCutFrames", "Shift+Del"},
        {"aRuler", "R"}, {"aDeleteAll", ""}, {"aTexturing", "F6"},
    };
    static_assert(std::size(shortcuts) == 50, "the window has 50 actions");
    for (const auto& [name, keys] : shortcuts) {
        QAction* a = action(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->shortcut(), QKeySequence(QLatin1String(keys))) << name;
    }
    // "%1" in a tool tip becomes the shortcut; the settings-driven tools name their settings
    EXPECT_EQ(action("actionImport")->toolTip(), QStringLiteral("Open (Ctrl+O)"));
    EXPECT_EQ(action("aNavigate")->toolTip(), QStringLiteral("Navigation (V, Esc)\n(Hold Spacebar for navigation)"));
    EXPECT_EQ(action("aRemesh")->toolTip(), QStringLiteral("Remeshing (Alt+R)\n(With parameters of Settings)"));
    EXPECT_EQ(action("aAlign")->toolTip(), QStringLiteral("Align by Points\n(Double-Click to set 3 or more points for each mesh)"));
    EXPECT_EQ(action("actionAbout")->text(), QStringLiteral("About Tessik"));
    EXPECT_FALSE(action("aCut")->isEnabled());
    EXPECT_FALSE(action("aFixChanges")->isVisible()) << "shown only while an edit waits";
    EXPECT_TRUE(action("aEnglish")->isChecked());
    EXPECT_FALSE(action("actionGoPolygonal")->autoRepeat());
}

TEST_F(MainWindowTest, MenusAndToolBarsHoldTheirEntriesInOrder)
{
    Ui_mirvan3d& ui = window->widgets();
    EXPECT_EQ(entries(window->menuBar()->actions()),
              "menuFile menuView menuWindow menuHelp");
    EXPECT_EQ(entries(ui.menuFile->actions()),
              "aNewProject actionImport menuRecent - menuStart - aSaveProject actionExport aSaveAll - actionSettings - actionExit -");
    EXPECT_EQ(entries(ui.menuStart->actions()),
              "actionGoPolygonal menuAlgorithm - actionGoMultiPolygonal menuAlgorithmMultiple - aTexturing");
    EXPECT_EQ(entries(ui.menuView->actions()),
              "actionFitInView - actionSmooth_shading actionWireframe_shading - aTargetsShow - menuLanguage");
    EXPECT_FALSE(ui.menuRecent->isEnabled()) << "nothing opened yet";
    EXPECT_EQ(entries(ui.toolBar->actions()),
              "aNavigate - aMark aMarkDoubleSide aLassoDoubleSide aMarkArea aCut aCutFrames - aTextureAdjust aTextureLumaBrush aAlignAdd aAlign aFillHoles aSmooth - aFixChanges aCancelChanges - aFilter aRemesh aSimplify aRuler");
    EXPECT_EQ(window->toolBarArea(ui.toolBar), Qt::LeftToolBarArea);
    EXPECT_EQ(entries(ui.toolBarProcess->actions()),
              "actionGoPolygonal actionGoMultiPolygonal aTexturing");
    EXPECT_EQ(window->toolBarArea(ui.toolBarProcess), Qt::TopToolBarArea);
    // the Window menu ends with the tool bars' toggles and "Default"
    const QList<QAction*> windowMenu = ui.menuWindow->actions();
    ASSERT_FALSE(windowMenu.isEmpty());
    EXPECT_EQ(windowMenu.last()->text(), QStringLiteral("Default"));
    EXPECT_TRUE(windowMenu.contains(ui.toolBarFile->toggleViewAction()));
    EXPECT_EQ(ui.statusBar->styleSheet(), QStringLiteral("QStatusBar::item{border: 1px solid transparent;}"));
}

TEST_F(MainWindowTest, StartUpUsesThePlatformLayer)
{
    // the dump goes to the user's data folder, not beside the program
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(platform.calls.filter(QRegularExpression("^crash " + QRegularExpression::escape(dataFolder) + "/.+\\.dmp$")).size(), 1)
        << platform.calls.join(' ').toStdString();
    EXPECT_TRUE(platform.calls.contains(QStringLiteral("taskbar")));
    EXPECT_FALSE(platform.calls.contains(QStringLiteral("console"))) << "no console switch given";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vexlar Tessik")) << "no project loaded";
    EXPECT_EQ(window->sharedScannerState(), nullptr) << "no scanner program beside the test";
}

TEST_F(MainWindowTest, ViewModeActionsFollowTheViewsRenderMode)
{
    Ui_mirvan3d& ui = window->widgets();
    // the view starts textured, both sides, markers shown (mode 17)
    EXPECT_TRUE(ui.actionSmooth_shading->isChecked());
    EXPECT_TRUE(ui.actionShow_both_sides->isChecked());
    EXPECT_TRUE(ui.aTargetsShow->isChecked());
    EXPECT_FALSE(ui.actionWireframe_shading->isChecked());
    EXPECT_FALSE(ui.actionFlat_shading->isChecked());
    ui.actionWireframe_shading->trigger();
    EXPECT_EQ(services->GetModelRendering()->GetRenderMode() & 3u, 2u);
    EXPECT_FALSE(ui.actionSmooth_shading->isChecked());
    ui.aTargetsShow->trigger();
    EXPECT_EQ(services->GetModelRendering()->GetRenderMode() & 48u, 0u) << "a second trigger clears a toggle";
    EXPECT_EQ(window->centralWidget(), window->centralView());
}

TEST_F(MainWindowTest, BrushSlidersAndSpinBoxesFollowEachOther)
{
    Ui_mirvan3d& ui = window->widgets();
    // the slider's range ends at 99, the spin box's at 100
    ui.spinHardness->setValue(100);
    EXPECT_EQ(ui.sliderHardness->value(), 99);
    EXPECT_EQ(ui.spinHardness->value(), 99);
    ui.spinHardness->setValue(100);
    EXPECT_EQ(ui.spinHardness->value(), 100) << "the slider already shows 99";
    ui.sliderStrength->setValue(10);
    EXPECT_EQ(ui.spinStrength->value(), 10);
    EXPECT_EQ(ui.aTextureLumaBrush->menu()->findChild<QWidget*>(QStringLiteral("widgetLumaBrushPopup")),
              ui.widgetLumaBrushPopup);
}

// A message longer than the status line is shown shortened in its middle, whole in its tool tip,
// and never keeps the window from being made narrower; one that fits is shown whole.
TEST_F(MainWindowTest, ALongStatusMessageIsShortenedAndLetsTheWindowNarrow)
{
    window->resize(1280, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString longMessage = QStringLiteral("Unable to open: /home/user/Documents/Scans/2026/December/customer "
                                               "projects/a very long folder name/another level of folders/and yet another/"
                                               "scan of the bust (final).zemko - the archive holds no project description");
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "ShowMessageToStatus", Q_ARG(QString, longMessage),
                                          Q_ARG(QColor, QColor(Qt::red))));
    QCoreApplication::processEvents();
    auto* label = window->statusBar()->findChild<StatusMessageLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_LE(window->minimumSizeHint().width(), 1024);
    for (int width : {1280, 1024, 900}) {
        SCOPED_TRACE(width);
        window->resize(width, 900);
        QTest::qWait(20);
        EXPECT_EQ(window->width(), width) << "the message keeps the window from narrowing";
        // what the label shows fits it, keeps both ends of the message, and the tool tip has it all
        const QString shown = label->text();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Unable to open: /home")) && shown.contains(QChar(0x2026)) &&
                    shown.endsWith(QStringLiteral("description")))
            << shown.toStdString();
        EXPECT_EQ(label->toolTip(), longMessage);
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "ShowMessageToStatus", Q_ARG(QString, QStringLiteral("Sample: Loaded")),
                                          Q_ARG(QColor, QColor())));
    QTest::qWait(20);
    EXPECT_EQ(label->text(), QStringLiteral("Sample: Loaded"));
    EXPECT_TRUE(label->toolTip().isEmpty());
}
