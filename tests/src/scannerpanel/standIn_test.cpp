// The panel against the scanner stand-in, a separate process that plays the scanner program on
// the shared record: the panel follows what the stand-in reports, and every button writes its
// key, which the stand-in logs as it sees it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QToolBar>
#include <unistd.h>

#include "panelTests.h"

using paneltest::PanelFixture;
using paneltest::waitFor;

namespace {

void click(QToolBar* bar, QAction* action)
{
    QTest::mouseClick(bar->widgetForAction(action), Qt::LeftButton);
}

} // namespace

TEST(ScannerWindowWithStandIn, FollowsTheScannerAndWritesEachButtonsKey)
{
    PanelFixture f;
    const QString standIn = f.scannerFolder() + QLatin1String("/vexlar-scanner");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSIK_SCANNER_STANDIN), standIn));
    paneltest::writeFile(f.scannerFolder() + QLatin1String("/script.txt"),
                         "set 2 bool 1\n"  // connected
                         "wait 3 true\n"   // power switched on here
                         "set 1 bool 1\n"  // initialised
                         "set 6 int 1\n"   // on its main page
                         "wait 7 1\n"      // markers tracking chosen here
                         "set 7 int 2\n"   // the scanner switches to texture tracking itself
                         "wait 6 3\n"      // preview,
                         "wait 6 4\n"      // scan
                         "wait 6 1\n"      // and stop pressed here
                         "set 6 int 3\n"   // the scanner previews by itself
                         "sleep 700\n"
                         "set 6 int 4\n"   // and scans
                         "wait 3 false\n"); // power switched off here
    QProcess scanner;
    scanner.start(standIn, {QStringLiteral("--device-manager")});
    ASSERT_TRUE(scanner.waitForStarted());

    const auto log = [&] {
        return QString::fromUtf8(paneltest::readFile(f.scannerFolder() + QLatin1String("/standin.log")));
    };
    Ui_ScannerWindow& ui = f.panel->widgets();
    EXPECT_EQ(f.statusText(), QStringLiteral("Disconnected"));
    EXPECT_FALSE(ui.aPower->isEnabled());
    ASSERT_TRUE(waitFor([&] { return f.statusText() == QLatin1String("Connected"); })) << f.statusText().toStdString();
    EXPECT_TRUE(ui.aPower->isEnabled());
    EXPECT_FALSE(ui.toolBarScan->isEnabled());

    click(ui.toolBarPower, ui.aPower);
    ASSERT_TRUE(waitFor([&] { return f.statusText() == QLatin1String("Ready") && ui.toolBarScan->isEnabled(); }))
        << f.statusText().toStdString();
    EXPECT_TRUE(ui.aStop->isChecked());
    EXPECT_TRUE(ui.toolBarMode->isEnabled());

    click(ui.toolBarMode, ui.aMarkersTracking);
    EXPECT_TRUE(waitFor([&] { return ui.aTextureTracking->isChecked(); }));

    // each press waits until the stand-in has seen the previous one
    click(ui.toolBarScan, ui.aPreview);
    EXPECT_EQ(f.statusText(), QStringLiteral("Previewing"));
    EXPECT_TRUE(ui.aRecord->isEnabled());
    ASSERT_TRUE(waitFor([&] { return log().contains(QLatin1String("key 6 3\n")); }));
    click(ui.toolBarScan, ui.aRecord);
    EXPECT_EQ(f.statusText(), QStringLiteral("Scanning"));
    EXPECT_FALSE(ui.toolBarMode->isEnabled());
    ASSERT_TRUE(waitFor([&] { return log().contains(QLatin1String("key 6 4\n")); }));
    click(ui.toolBarScan, ui.aStop);
    EXPECT_EQ(f.statusText(), QStringLiteral("Ready"));

    EXPECT_TRUE(waitFor([&] { return f.statusText() == QLatin1String("Previewing"); })) << f.statusText().toStdString();
    EXPECT_TRUE(ui.aPreview->isChecked());
    EXPECT_TRUE(waitFor([&] { return f.statusText() == QLatin1String("Scanning"); })) << f.statusText().toStdString();
    EXPECT_TRUE(ui.aRecord->isChecked());

    ASSERT_TRUE(ui.aPower->isEnabled());
    click(ui.toolBarPower, ui.aPower);
    EXPECT_TRUE(waitFor([&] { return f.statusText() == QLatin1String("Disconnected"); })) << f.statusText().toStdString();

    f.shared->terminate();
    EXPECT_TRUE(scanner.waitForFinished(5000));
    // what the stand-in saw the panel write, in order
    QStringList written;
    for (const QString& line : log().split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("key 3 ")) || line.startsWith(QLatin1String("key 6 ")) ||
            line.startsWith(QLatin1String("key 7 ")))
            written << line;
    EXPECT_EQ(written, (QStringList{"key 3 true", "key 7 1", "key 6 3", "key 6 4", "key 6 1", "key 3 false", "key 6 0"}))
        << log().toStdString();
    EXPECT_TRUE(log().endsWith(QLatin1String("terminated\n"))) << log().toStdString();
}
