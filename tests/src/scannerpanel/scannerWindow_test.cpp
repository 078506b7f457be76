/*
 * Drives the scanner panel in both directions and compares what it shows with what it stores. One
 * direction calls the panel's setters or triggers its actions and reads the keys back through a
 * Peer; the other lets the Peer write a key, which the panel takes in when the fixture's shared
 * record is read. Status label, tool bars and action states are the visible results. Each test
 * builds its own fixture, but within a test the steps build on one another, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QToolBar>

#include "panelTests.h"

using paneltest::PanelFixture;
using paneltest::Peer;
using scanner::SharedScanner;

namespace {

// The dot mark as the status label carries it, built here from the picture's own text.
QString dot(const char* colour)
{
    // The mark is compared in its encoded form, so this text has to match the panel's picture byte
    // for byte: even one extra space changes the base64 from that point on.
    const QByteArray svg = QByteArray("<svg viewBox=\"0 0 96 96\"><circle cx=\"5e1\" cy=\"5e1\" r=\"2e1\" fill=\"") + colour +
                           "\"/></svg>";
    // The closing quote ends the match at the end of the data, so a longer picture that merely
    // begins the same does not pass.
    return QStringLiteral("src=\"data:image/svg;charset=utf8;base64,") + QString::fromLatin1(svg.toBase64()) +
           QLatin1Char('"');
}

} // namespace

TEST(ScannerWindow, StatusShowsItsMarkAndText)
{
    PanelFixture f;
    Ui_ScannerWindow& ui = f.panel->widgets();
    // the first status, "none", shows as disconnected: the panel starts from that status
    EXPECT_EQ(f.statusText(), QStringLiteral("Disconnected"));
    EXPECT_TRUE(f.panel->getStatusLabel()->text().contains(dot("#F44336")));
    EXPECT_FALSE(ui.aPower->isEnabled());

    // For the PNG marks only the start of the attribute is compared; which picture follows is not
    // checked.
    const QString png = QStringLiteral("src=\"data:image/png;charset=utf8;base64,");
    const struct {
        int type;
        const char* given;
        const char* shown;
        QString mark;
        int power; // -1: unchanged
    } steps[] = {
        {SharedScanner::stConnected, "", "Connected", dot("#FF9800"), 1},
        {SharedScanner::stConnected, "Custom", "Custom", dot("#FF9800"), 1},
        {SharedScanner::stConnected, "", "Custom", dot("#FF9800"), 1}, // repeated without a text: ignored
        {SharedScanner::stConnected, "Again", "Again", dot("#FF9800"), 1},
        {SharedScanner::stReady, "Given", "Ready", dot("#6CE26C"), 1},
        {SharedScanner::stDisconnected, "", "Disconnected", dot("#F44336"), 0},
        {SharedScanner::stPreviewing, "", "Previewing", png, -1},
        {SharedScanner::stRecording, "", "Scanning", png, -1},
        {SharedScanner::stRequireCalibration, "", "Please update Calibration", png, -1},
        {SharedScanner::stRequireCalibration, "Own words", "Own words", png, -1},
        {9, "Odd", "Odd", QStringLiteral("width=\"0\" height=\"0\""), -1},
    };
    // The rows run in sequence on one panel. The third, connected without a text, expects "Custom"
    // only because the second row set it, and the row after it shows that a repeated status with a
    // text does take effect.
    for (const auto& step : steps) {
        // Read before the call, so that a row with -1 can show the status left the action alone:
        // previewing follows disconnected, so power has to stay off there.
        const bool powerBefore = ui.aPower->isEnabled();
        f.panel->setStatusText(static_cast<SharedScanner::StatusType>(step.type), QLatin1String(step.given));
        EXPECT_EQ(f.statusText(), QLatin1String(step.shown)) << step.type << " " << step.given;
        EXPECT_TRUE(f.panel->getStatusLabel()->text().contains(step.mark)) << step.type << " " << step.given;
        EXPECT_EQ(ui.aPower->isEnabled(), step.power < 0 ? powerBefore : step.power == 1) << step.type;
    }
}

TEST(ScannerWindow, PagesAndModesOutsideTheButtonsAreWrittenButCheckNothing)
{
    PanelFixture f;
    Peer peer;
    Ui_ScannerWindow& ui = f.panel->widgets();
    peer.set(SharedScanner::ssIsInited, true);
    f.shared->read();
    ASSERT_TRUE(ui.toolBarScan->isEnabled());
    ui.aPreview->trigger();
    EXPECT_EQ(peer.value(SharedScanner::ssCurrentPage).toInt(), int(SharedScanner::cpPreview));
    EXPECT_TRUE(ui.aRecord->isEnabled());

    // This page has no button of its own here: the key changes, while the preview button stays
    // checked and the status keeps its text.
    f.panel->setCurrentPage(SharedScanner::cpSettings);
    EXPECT_EQ(peer.value(SharedScanner::ssCurrentPage).toInt(), int(SharedScanner::cpSettings));
    EXPECT_TRUE(ui.aPreview->isChecked());
    EXPECT_EQ(f.statusText(), QStringLiteral("Previewing"));

    ui.aMarkersTracking->trigger();
    EXPECT_EQ(peer.value(SharedScanner::ssTrackingMode).toInt(), int(SharedScanner::tmMarkers));
    // 5 is stored as given, with no range check, and the checked tracking button does not move.
    f.panel->setTrackingMode(static_cast<SharedScanner::TrackingMode>(5));
    EXPECT_EQ(peer.value(SharedScanner::ssTrackingMode).toInt(), 5);
    EXPECT_TRUE(ui.aMarkersTracking->isChecked());
}

TEST(ScannerWindow, TheMainWindowsAvailabilityReachesThePanel)
{
    PanelFixture f;
    QAction* scans = f.panel->getScansMenu()->menuAction();
    const struct {
        bool idle, scannerInactive, panel, menus;
    } cases[] = {{true, true, true, true}, {true, false, true, false}, {false, true, false, false}};
    // In these rows the panel follows the idle flag alone, while the menus need both flags: idle
    // with an active scanner keeps the panel on and turns the menus off.
    for (const auto& c : cases) {
        f.panel->setAvailability(c.idle, c.scannerInactive);
        EXPECT_EQ(f.panel->isEnabled(), c.panel);
        EXPECT_EQ(scans->isEnabled(), c.menus);
        EXPECT_EQ(f.panel->widgets().aUpdateCalibration->isEnabled(), c.menus);
    }
}

TEST(ScannerWindow, TheLayoutIsStoredAndTheDefaultRestored)
{
    PanelFixture f;
    QToolBar* mode = f.panel->widgets().toolBarMode;
    ASSERT_EQ(f.panel->toolBarArea(mode), Qt::TopToolBarArea);
    f.panel->addToolBar(Qt::BottomToolBarArea, mode);
    f.panel->saveWindowState();
    f.rebuildPanel();
    // Fetched again because the earlier pointer belongs to the panel from before the rebuild.
    mode = f.panel->widgets().toolBarMode;
    EXPECT_EQ(f.panel->toolBarArea(mode), Qt::BottomToolBarArea);
    f.panel->loadDefaultWindowState();
    EXPECT_EQ(f.panel->toolBarArea(mode), Qt::TopToolBarArea);
    // Overwrites the stored layout, which still had the bar at the bottom, with the default one.
    f.panel->saveWindowState();
}
