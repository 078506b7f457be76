// Whole-program tests of the start-up: the window, the single instance with its hand-over of
// files, the file association, the scanner program beside the window, and the crash dump and
// what the next start says of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <csignal>

#include "programSession.h"
#include "support/widgetTests.h"

using programtest::Session;

namespace {

// QSettings cannot be copied, so the object is built directly in the caller's variable. It reads
// the INI file as it is then and writes pending changes back when it is destroyed.
QSettings storedValues(const Session& session)
{
    return QSettings(session.settingsFile(), QSettings::IniFormat);
}

// Gives xdotool's whole text with position and size; callers look only for a "WIDTHxHEIGHT" part
// in it, so the window's position is not compared.
QString geometryOf(Session& session, const QString& window)
{
    return session.xdotool({QStringLiteral("getwindowgeometry"), window});
}

// The application's default record, spelled out entry by entry (count 12, keys 11 down to 0).
const char* const defaultRecordHex = "0000000c"
                                     "0000000b0000000a0000000000" // 11 scans folder ""
                                     "0000000a000000010000"       // 10 viewport visible false
                                     "000000090000000a0000000000" //  9 open-task list ""
                                     "00000008000000020000000000" //  8 calibration 0
                                     "00000007000000020000000000" //  7 tracking mode 0
                                     "00000006000000020000000000" //  6 page 0
                                     "00000005000000010000"       //  5 terminated false
                                     "00000004000000010000"       //  4 busy false
                                     "00000003000000010000"       //  3 started false
                                     "00000002000000010000"       //  2 connected false
                                     "00000001000000010000"       //  1 inited false
                                     "00000000000000020000000007"; // 0 version 7

} // namespace

// Three runs share one session and so one settings file: the first leaves a geometry, the second
// starts with it removed and leaves a new one, the third must come up with that. Each run has to
// end before the next starts, or the next would meet a running instance instead of starting on its
// own.
TEST(Startup, FirstStartFillsTheScreenAndARestartRestoresThePlacement)
{
    Session session;
    auto first = session.start({});
    const QString window = session.waitForWindow(*first);
    ASSERT_FALSE(window.isEmpty()) << session.readFile(QStringLiteral("tessik.log")).toStdString();
    // With --all the conditions add up: visible, of this process, and with a title of at least one
    // character. The output has one window id per line, so the number of lines is the number of
    // windows.
    EXPECT_EQ(session.xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                               QString::number(first->processId()), QStringLiteral("--name"), QStringLiteral(".")})
                  .split(QLatin1Char('\n'))
                  .size(),
              1)
        << "one window";
    EXPECT_TRUE(geometryOf(session, window).contains(QLatin1String("1280x1024"))) << geometryOf(session, window).toStdString();
    session.typeKeys(window, QStringLiteral("alt+F4"));
    // The file is read and edited only after the exit, so that nothing the program writes while
    // closing can undo the removal below.
    ASSERT_EQ(Session::waitForExit(*first), 0);
    {
        // The inner block matters: its end destroys the QSettings object, which writes the removal
        // to the file before the second run starts.
        QSettings values = storedValues(session);
        EXPECT_EQ(values.value(QStringLiteral("Version")).toString(), QStringLiteral("3.0.36"));
        EXPECT_TRUE(values.value(QStringLiteral("WindowGeometry")).toString().startsWith(QLatin1String("01d9d0cb")));
        EXPECT_FALSE(values.value(QStringLiteral("WindowState")).toString().isEmpty());
        // without a stored geometry the window keeps its own size, which the user then changes
        values.remove(QStringLiteral("WindowGeometry"));
    }

    auto second = session.start({});
    const QString resized = session.waitForWindow(*second);
    ASSERT_FALSE(resized.isEmpty()) << session.report();
    EXPECT_TRUE(geometryOf(session, resized).contains(QLatin1String("800x600"))) << geometryOf(session, resized).toStdString();
    // --sync returns only once the size has changed, so the close that follows cannot overtake it.
    // 700x500 is neither the first run's 1280x1024 nor the second's 800x600, so the third run can
    // only have it from the stored geometry.
    session.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), resized, QStringLiteral("700"), QStringLiteral("500")});
    session.typeKeys(resized, QStringLiteral("alt+F4"));
    ASSERT_EQ(Session::waitForExit(*second), 0);

    auto third = session.start({});
    const QString again = session.waitForWindow(*third);
    ASSERT_FALSE(again.isEmpty()) << session.report();
    EXPECT_TRUE(geometryOf(session, again).contains(QLatin1String("700x500"))) << geometryOf(session, again).toStdString();
    session.typeKeys(again, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*third), 0);
}

TEST(Startup, ASecondStartHandsItsFileToTheRunningInstance)
{
    Session session(true);
    auto first = session.start({});
    const QString window = session.waitForWindow(*first);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    // The second start waits until the first instance has its scanner program attached, so that it
    // meets an instance that is fully up.
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("attached")));

    // started from another folder with a relative name
    const QString elsewhere = session.root() + QLatin1String("/elsewhere");
    QDir().mkpath(elsewhere);
    // The cube is written only to this folder, so the first instance can load it only if the
    // relative name was resolved against the second start's folder.
    ASSERT_TRUE(testsupport::writeCubeObj(elsewhere + QLatin1String("/cube.obj")));
    // With its own log, nothing the second process writes can be taken for the first instance's
    // "Loaded" in tessik.log.
    auto second = session.start({QStringLiteral("cube.obj")}, elsewhere, QStringLiteral("second.log"));
    // Taken before the wait, since QProcess gives 0 as the id of a process that has ended.
    const qint64 secondPid = second->processId();
    EXPECT_EQ(Session::waitForExit(*second), 0);
    EXPECT_TRUE(session.visibleWindows(secondPid).isEmpty());

    EXPECT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"), QStringLiteral("Loaded")))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*first), 0);
}

// The run has to end by itself with code 0, as no key is sent to close it. The file named after
// the option is never created here, and the exit code must be 0 all the same.
TEST(Startup, AssociateSetsTheDefaultHandlerWithoutAWindow)
{
    Session session;
    auto run = session.start({QStringLiteral("--associate"), QStringLiteral("ignored.zemko")});
    const qint64 pid = run->processId();
    EXPECT_EQ(Session::waitForExit(*run), 0);
    EXPECT_TRUE(session.visibleWindows(pid).isEmpty());

    const QString entry = session.readFile(session.dataFolder() + QLatin1String("/applications/tessik.desktop"));
    // The quotes keep a program path with spaces in one piece, and the desktop puts the opened
    // file in place of %f.
    EXPECT_TRUE(entry.contains(QLatin1String("Exec=\"") + session.programPath() + QLatin1String("\" %f"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QLatin1String("MimeType=application/x-zemko;")));
    const QString mime = session.readFile(session.dataFolder() + QLatin1String("/mime/packages/zemkofile.xml"));
    EXPECT_TRUE(mime.contains(QLatin1String("<glob pattern=\"*.zemko\"/>")));
    EXPECT_TRUE(mime.contains(QLatin1String("Vexlar 3D scanner project file")));
    // The three files work together: the glob gives *.zemko names their type, the desktop entry
    // says that the program takes this type, and this line makes that entry the default. The
    // type's name has to be the same throughout.
    EXPECT_TRUE(session.readFile(session.configFolder() + QLatin1String("/mimeapps.list"))
                    .contains(QLatin1String("application/x-zemko=tessik.desktop")));
}

TEST(Startup, TheScannerProgramRunsBesideTheWindowAndEndsWithIt)
{
    Session session(true);
    auto app = session.start({});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("attached")));
    EXPECT_TRUE(session.readFile(session.scannerLog()).startsWith(QLatin1String("started --device-manager\n")));

    int code = 0;
    // 142 is the length in bytes of defaultRecordHex: 4 for the count, six entries of 13 (numbers
    // and empty texts) and six of 10 (booleans), so 4 + 78 + 60. A new entry changes the count,
    // the text and this number together.
    const QString head = session.runTool(QStringLiteral(TESSIK_RECORD_TOOL), {QStringLiteral("hex"), QStringLiteral("142")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(head.toStdString(), defaultRecordHex);
    // The whole record area must be larger than the default record, which leaves room for texts
    // that are no longer empty.
    EXPECT_GT(session.runTool(QStringLiteral(TESSIK_RECORD_TOOL), {QStringLiteral("size")}).toInt(), 142);

    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0);
    // Polled rather than read once, because the scanner program may write its last line after the
    // window's process has gone.
    EXPECT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("terminated")))
        << session.readFile(session.scannerLog()).toStdString();
}

// A crash leaves its dump in the user's data folder, not beside the program; the next start says
// where it is kept, and it is there; the start after says nothing more and the dump stays.
TEST(Startup, ACrashLeavesADumpThatTheNextStartNamesWhereItIsKept)
{
    Session session;
    auto app = session.start({});
    // The signal is sent only once a window is shown, so it hits a running program and not one
    // still starting.
    ASSERT_FALSE(session.waitForWindow(*app).isEmpty());
    ::kill(static_cast<pid_t>(app->processId()), SIGSEGV);
    ASSERT_TRUE(app->waitForFinished(60000));
    // A process killed by the signal itself would count as CrashExit; a normal exit with code 10
    // shows that the program caught the signal and ended on its own.
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 10);
    EXPECT_TRUE(QDir(session.programFolder()).entryList({QStringLiteral("*.dmp")}, QDir::Files).isEmpty());

    // Each start gets its own log, so the text searched for below can only come from this one.
    auto next = session.start({}, QString(), QStringLiteral("next.log"));
    const QString window = session.waitForWindow(*next);
    ASSERT_FALSE(window.isEmpty()) << session.report(QStringLiteral("next.log"));
    const QString box = session.waitForNewWindow(next->processId(), {window});
    ASSERT_FALSE(box.isEmpty()) << "nothing tells of the crash" << session.report(QStringLiteral("next.log"));
    // what the box says, as the log has it on one line
    const QString told = QStringLiteral("Warning: The program ended unexpectedly when it last ran. What it recorded of the "
                                        "failure is kept in the file: ");
    const QString log = session.readFile(QStringLiteral("next.log"));
    const int at = log.indexOf(told);
    // Has to stop the test here: with -1 the path below would be cut from the wrong place.
    ASSERT_GE(at, 0) << log.toStdString();
    // The path is what follows the sentence up to the end of the line: "...in the file:
    // /data/x.dmp" gives "/data/x.dmp".
    const QString dump = log.mid(at + told.size()).section(QLatin1Char('\n'), 0, 0);
    // The added slash keeps a neighbouring folder whose name merely begins the same from matching.
    EXPECT_TRUE(dump.startsWith(session.dataFolder() + QLatin1Char('/'))) << dump.toStdString();
    // 11 is the number of SIGSEGV, the signal sent above.
    EXPECT_TRUE(session.readFile(dump).startsWith(QLatin1String("Tessik crash dump\nsignal: 11\n"))) << dump.toStdString();
    session.typeKeys(box, QStringLiteral("Return"));
    QElapsedTimer clock;
    clock.start();
    // The window is closed only after the box has gone; the limit of 20 seconds keeps a box that
    // stays from hanging the test.
    while (session.visibleWindows(next->processId()).contains(box) && clock.elapsed() < 20000)
        QThread::msleep(100);
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*next), 0) << session.report(QStringLiteral("next.log"));

    auto third = session.start({}, QString(), QStringLiteral("third.log"));
    const QString again = session.waitForWindow(*third);
    ASSERT_FALSE(again.isEmpty()) << session.report(QStringLiteral("third.log"));
    // Here the wait is meant to run out: an empty result after the full time means that no second
    // window came.
    EXPECT_TRUE(session.waitForNewWindow(third->processId(), {again}, QString(), programtest::scaledWait(3000)).isEmpty())
        << "told again";
    session.typeKeys(again, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*third), 0) << session.report(QStringLiteral("third.log"));
    EXPECT_TRUE(QFile::exists(dump));
}
