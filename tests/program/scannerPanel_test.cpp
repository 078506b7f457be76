// Whole-program tests of the scanner panel beside the scanner stand-in: opening a project of the
// scans folder from the "Scans" menu, and the calibration warning with the import of a
// calibration file that restarts the scanner.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <algorithm>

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

// Opens the File menu by a click on its title. Clicked again only when no menu showed in a long
// while (a click on an open menu would close it): a loaded program may not take the first click.
QString openFileMenu(Session& session, qint64 pid, const QString& window)
{
    const QStringList before = session.visibleWindows(pid);
    QString menu;
    for (int attempt = 0; attempt < 3 && menu.isEmpty(); ++attempt) {
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("15"), QStringLiteral("9"),
                         QStringLiteral("click"), QStringLiteral("1")});
        menu = session.waitForNewWindow(pid, before, QString(), 20000);
    }
    return menu;
}

// Opens the first entry of File > Scans with the keyboard, each menu awaited before the next key.
void openFirstScan(Session& session, qint64 pid, const QString& window)
{
    const QString fileMenu = openFileMenu(session, pid, window);
    ASSERT_FALSE(fileMenu.isEmpty()) << session.report();
    session.xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right")});
    const QString scansMenu = session.waitForNewWindow(pid, {window, fileMenu});
    ASSERT_FALSE(scansMenu.isEmpty()) << session.report();
    // On a loaded machine the key can come before the submenu has the keyboard; the File menu then
    // takes it and only opens the submenu again. Pressed again while the submenu stays up.
    for (int attempt = 0; attempt < 3 && session.visibleWindows(pid).contains(scansMenu); ++attempt) {
        session.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QElapsedTimer clock;
        clock.start();
        while (session.visibleWindows(pid).contains(scansMenu) && clock.elapsed() < 10000)
            QThread::msleep(100);
    }
}

// Returns once the window's event loop has run well past the moment of the call: it opens and
// closes the File menu after longer than the window waits between two reads of the shared record.
void waitForARecordRead(Session& session, qint64 pid, const QString& window)
{
    QThread::msleep(600);
    const QString menu = openFileMenu(session, pid, window);
    ASSERT_FALSE(menu.isEmpty()) << session.report();
    session.xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape")});
    QElapsedTimer clock;
    clock.start();
    while (session.visibleWindows(pid).contains(menu) && clock.elapsed() < 60000)
        QThread::msleep(100);
}

bool recordHolds(Session& session, const QStringList& lines)
{
    const QStringList dump = session.runTool(QStringLiteral(TESSIK_RECORD_TOOL), {QStringLiteral("dump")}).split(QLatin1Char('\n'));
    return std::all_of(lines.begin(), lines.end(), [&](const QString& line) { return dump.contains(line); });
}

void setRecord(Session& session, const QStringList& changes)
{
    for (const QString& change : changes)
        session.runTool(QStringLiteral(TESSIK_RECORD_TOOL), QStringList{QStringLiteral("set")} + change.split(QLatin1Char(' ')));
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
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("attached")));
    openFirstScan(session, app->processId(), window);
    if (::testing::Test::HasFatalFailure())
        return;
    const QString log = session.root() + QLatin1String("/tessik.log");
    EXPECT_TRUE(Session::waitForText(log, QStringLiteral("Status: New: Loaded")))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    EXPECT_FALSE(session.readFile(QStringLiteral("tessik.log")).contains(QLatin1String("Old: Loaded")));

    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0);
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
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("set 8")));
    // The window takes the calibration as missing when the calibration type it has read changes to
    // 0, and asks 3 s after the scanner reports itself initialised. It reads the record twice a
    // second and writes its whole copy back after its own changes, so the calibrated state is made
    // again until the window has read it and the record still holds it.
    const QString log = session.root() + QLatin1String("/tessik.log");
    const QString question = QStringLiteral("Scanner panel: Calibration is not available. Do you want update it now?  "
                                            "(Scanner cannot working without correct calibration)");
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
        const QStringList calibrated{QStringLiteral("3 bool true"), QStringLiteral("2 bool true"), QStringLiteral("1 bool false"),
                                     QStringLiteral("8 int 1")};
        setRecord(session, {QStringLiteral("3 bool 1"), QStringLiteral("2 bool 1"), QStringLiteral("1 bool 0"), QStringLiteral("8 int 1")});
        waitForARecordRead(session, app->processId(), window);
        if (::testing::Test::HasFatalFailure())
            return;
        if (!recordHolds(session, calibrated))
            continue;
        setRecord(session, {QStringLiteral("1 bool 1"), QStringLiteral("8 int 0")});
        asked = Session::waitForText(log, question, 30000);
    }
    ASSERT_TRUE(asked) << session.report() << session.readFile(session.scannerLog()).toStdString()
                       << session.runTool(QStringLiteral(TESSIK_RECORD_TOOL), {QStringLiteral("dump")}).toStdString();

    // Yes (the default) goes on to the file dialog
    const QString questionBox = session.waitForNewWindow(app->processId(), {window}, QStringLiteral("^Tessik$"));
    ASSERT_FALSE(questionBox.isEmpty()) << session.report();
    session.typeKeys(questionBox, QStringLiteral("Return"));
    const QString dialog = session.waitForNewWindow(app->processId(), {window, questionBox}, QStringLiteral("^Update Calibration$"));
    ASSERT_FALSE(dialog.isEmpty()) << session.report();
    // the stand-in's log up to here may hold changes of the set-up above
    const int beforeImport = session.readFile(session.scannerLog()).size();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), source});
    session.xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    ASSERT_TRUE(Session::waitForText(log, QStringLiteral("Scanner panel: Calibration updated (Scanner will be restarted)")))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    EXPECT_EQ(session.readFile(session.programFolder() + QLatin1String("/device/scanner 7.info")),
              QStringLiteral("calibration data"));
    const QString done = session.waitForNewWindow(app->processId(), {window, questionBox, dialog}, QStringLiteral("^Tessik$"));
    ASSERT_FALSE(done.isEmpty()) << session.report();
    session.typeKeys(done, QStringLiteral("Return"));
    // the stand-in sees the scanner stopped and, a little later, started again
    const auto restarted = [&] {
        const QString seen = session.readFile(session.scannerLog()).mid(beforeImport);
        const int stopped = seen.indexOf(QLatin1String("key 3 false\n"));
        return stopped >= 0 && seen.indexOf(QLatin1String("key 3 true\n"), stopped) > stopped;
    };
    QElapsedTimer clock;
    clock.start();
    while (!restarted() && clock.elapsed() < 60000)
        QThread::msleep(100);
    EXPECT_TRUE(restarted()) << session.readFile(session.scannerLog()).toStdString();

    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0);
}
