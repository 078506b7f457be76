// Whole-program tests of the scanner panel beside the scanner stand-in: opening a project of the
// scans folder from the "Scans" menu, and the calibration warning with the import of a
// calibration file that restarts the scanner.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include "programSession.h"
#include "support/syntheticProject.h"

using programtest::Session;

namespace {

void writeProject(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    testsupport::SyntheticProjectOptions options;
    options.frames = 2;
    options.subdivisions = 1;
    options.photoWidth = 64;
    options.photoHeight = 48;
    options.textureSize = cv::Size(32, 16);
    testsupport::writeSyntheticProject(path.toStdString(), options);
}

// A window of the process other than the main window whose name matches, once it shows.
QString waitForDialog(Session& session, qint64 pid, const QString& mainWindow, const QString& name)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        const QStringList found = session
                                      .xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), name})
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& window : found)
            if (window != mainWindow)
                return window;
        QThread::msleep(100);
    }
    return QString();
}

// Opens the first entry of File > Scans with the keyboard, the menu bar's "File" clicked first.
void openFirstScan(Session& session, const QString& window)
{
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("15"), QStringLiteral("9"),
                     QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(300);
    for (const char* key : {"Down", "Down", "Down", "Right", "Return"}) {
        session.xdotool({QStringLiteral("key"), QLatin1String(key)});
        QThread::msleep(150);
    }
}

// Lists two scans (the newer one first), opens the first entry of File > Scans and expects the
// running instance to load the newer scan.
void openNewestScan(const QString& programName)
{
    Session session(true, QString(), programName);
    const QString scans = session.programFolder() + QLatin1String("/Scans");
    writeProject(scans + QLatin1String("/Old/Old.zemko"));
    writeProject(scans + QLatin1String("/New/New.zemko"));
    testsupport::setAge((scans + QLatin1String("/Old")).toStdString(), 24);

    auto app = session.start({});
    const QString window = session.waitForWindow(app->processId());
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("attached"), 10000));
    openFirstScan(session, window);
    const QString log = session.root() + QLatin1String("/tessik.log");
    EXPECT_TRUE(Session::waitForText(log, QStringLiteral("Status: New: Loaded"), 60000))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    EXPECT_FALSE(session.readFile(QStringLiteral("tessik.log")).contains(QLatin1String("Old: Loaded")));

    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app, 15000), 0);
    // closing stores the panel's layout beside the window's
    EXPECT_TRUE(QSettings(session.settingsFile(), QSettings::IniFormat).contains(QStringLiteral("ScannerWindowState")));
}

} // namespace

// Under the program's own name, opening starts the program again with the project, and that
// start hands the project over to the running instance.
TEST(ScannerPanel, TheNewestScanIsHandedOverByASecondStart)
{
    openNewestScan(QStringLiteral("tessik"));
}

// Under another name, with no program file of that name beside the scanner's folder, the project
// goes straight into the shared open-task list.
TEST(ScannerPanel, TheNewestScanGoesStraightIntoTheOpenTaskList)
{
    openNewestScan(QStringLiteral("tessik-build"));
}

TEST(ScannerPanel, AMissingCalibrationLeadsToAnImportThatRestartsTheScanner)
{
    // started, connected, calibrated
    Session session(true, QStringLiteral("set 3 bool 1\nset 2 bool 1\nset 8 int 1\n"));
    const QString source = session.root() + QLatin1String("/calibration/scanner 7.info");
    QDir().mkpath(QFileInfo(source).absolutePath());
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("calibration data");
    file.close();

    auto app = session.start({});
    const QString window = session.waitForWindow(app->processId());
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("set 8"), 10000));
    // Once the window has read that state (it reads twice a second), the scanner is initialised
    // and reports its calibration missing.
    QThread::msleep(2000);
    for (const char* change : {"1 bool 1", "8 int 0"})
        session.runTool(QStringLiteral(TESSIK_RECORD_TOOL),
                        QStringList{QStringLiteral("set")} + QString::fromLatin1(change).split(QLatin1Char(' ')));
    const QString log = session.root() + QLatin1String("/tessik.log");
    ASSERT_TRUE(Session::waitForText(log,
                                     QStringLiteral("Scanner panel: Calibration is not available. Do you want update it now?  "
                                                    "(Scanner cannot working without correct calibration)"),
                                     60000))
        << session.readFile(QStringLiteral("tessik.log")).toStdString() << session.readFile(session.scannerLog()).toStdString();

    // Yes (the default) goes on to the file dialog
    const QString question = waitForDialog(session, app->processId(), window, QStringLiteral("^Tessik$"));
    ASSERT_FALSE(question.isEmpty());
    session.typeKeys(question, QStringLiteral("Return"));
    const QString dialog = waitForDialog(session, app->processId(), window, QStringLiteral("^Update Calibration$"));
    ASSERT_FALSE(dialog.isEmpty());
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), source});
    session.xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    ASSERT_TRUE(Session::waitForText(log, QStringLiteral("Scanner panel: Calibration updated (Scanner will be restarted)"), 30000))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    EXPECT_EQ(session.readFile(session.programFolder() + QLatin1String("/device/scanner 7.info")),
              QStringLiteral("calibration data"));
    const QString done = waitForDialog(session, app->processId(), window, QStringLiteral("^Tessik$"));
    ASSERT_FALSE(done.isEmpty());
    session.typeKeys(done, QStringLiteral("Return"));
    // the stand-in sees the scanner stopped and, a little later, started again
    const auto restarted = [&] {
        const QString seen = session.readFile(session.scannerLog());
        const int stopped = seen.indexOf(QLatin1String("key 3 false\n"));
        return stopped >= 0 && seen.indexOf(QLatin1String("key 3 true\n"), stopped) > stopped;
    };
    QElapsedTimer clock;
    clock.start();
    while (!restarted() && clock.elapsed() < 10000)
        QThread::msleep(100);
    EXPECT_TRUE(restarted()) << session.readFile(session.scannerLog()).toStdString();

    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app, 15000), 0);
}
