// Whole-program tests of saving projects when it goes wrong: a save killed while it writes leaves
// its unfinished archive beside the project, which the next save removes; a disk that fills up
// is told in the window's language, and the file the save would have replaced stays as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>

#include "programSession.h"
#include "support/testSupport.h"

using programtest::Session;

// Named, not anonymous: the whole-program tests are compiled together.
namespace saving {

// Every file of the folder, the hidden ones too.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Save Projects (Ctrl+Shift+S) into `folder`, without waiting for its end.
bool startSaveInto(Session& session, QProcess& app, const QString& window, const QString& folder)
{
    const QStringList before = session.visibleWindows(app.processId());
    session.typeKeys(window, QStringLiteral("ctrl+shift+s"));
    const QString dialog = session.waitForNewWindow(app.processId(), before);
    if (dialog.isEmpty())
        return false;
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), folder});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    return true;
}

// Whether this machine lets a user mount a small file system of their own (a user namespace).
bool privateMountsWork()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace saving

TEST(Saving, AKilledSaveFollowedByAGoodOneLeavesNoPartFile)
{
    Session session;
    QString window;
    auto app = session.openSample(window, QStringLiteral("Sample: Loaded"));
    ASSERT_FALSE(window.isEmpty());
    const QString folder = session.root() + QLatin1String("/saved");
    ASSERT_TRUE(QDir().mkpath(folder));

    // killed while it writes the archive, as soon as the unfinished archive shows beside it
    ASSERT_TRUE(saving::startSaveInto(session, *app, window, folder)) << "no folder dialog" << session.report();
    QString part;
    QElapsedTimer clock;
    clock.start();
    while (part.isEmpty() && clock.elapsed() < 120000 && app->state() == QProcess::Running) {
        for (const QString& name : saving::filesIn(folder))
            if (name.startsWith(QLatin1String(".Sample.zemko.part-")))
                part = name;
        if (part.isEmpty())
            QThread::usleep(500);
    }
    ASSERT_FALSE(part.isEmpty()) << "the save was not seen writing" << session.report();
    ::kill(static_cast<pid_t>(app->processId()), SIGKILL);
    ASSERT_TRUE(app->waitForFinished(60000));
    EXPECT_TRUE(saving::filesIn(folder).contains(part)) << "the killed save left nothing to clear";

    app = session.openSample(window, QStringLiteral("Sample: Loaded"));
    ASSERT_FALSE(window.isEmpty());
    ASSERT_FALSE(session.saveProjectsInto(*app, window, folder, QStringLiteral("Sample")).isEmpty());
    EXPECT_EQ(saving::filesIn(folder), QStringList{QStringLiteral("Sample.zemko")});
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
}

// The save goes into a file system of 64 KiB that holds an older save of the project (a private
// mount of the program's own, seen from here through its process); the user agrees to replace it.
TEST(Saving, AFullDiskIsToldInTheWindowsLanguageAndTheOldFileStays)
{
    if (!saving::privateMountsWork())
        GTEST_SKIP() << "this machine lets no user mount a file system of their own (unshare -rm)";
    const struct {
        const char* language;
        const char* loaded;
        const char* replace; // the question whether to replace the older save, and its Yes
        const char* yes;
        const char* status;
        const char* box;
    } cases[] = {
        {"en", "Loaded", "^Confirm Projects Replace$", "alt+y", "Status: Sample: Not saved: The disk is full: the project was not saved; the old file is unchanged",
         "Error: Unable to save: The disk is full: the project was not saved; the old file is unchanged"},
        {"de", "Geladen", "^Ersetzen der Projekte bestätigen$", "alt+j",
         "Status: Sample: Nicht gespeichert: Der Datenträger ist voll: Das Projekt wurde nicht gespeichert; die alte "
         "Datei ist unverändert",
         "Error: Unable to save: Der Datenträger ist voll: Das Projekt wurde nicht gespeichert; die alte Datei ist "
         "unverändert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Session session;
        if (QLatin1String(c.language) != QLatin1String("en"))
            session.useLanguage(QLatin1String(c.language));
        const QString full = session.root() + QLatin1String("/full");
        const QString older = session.root() + QLatin1String("/older.zemko");
        ASSERT_TRUE(QDir().mkpath(full));
        testsupport::writeFileBytes(older.toStdString(), "an older save of the project\n");
        session.startThrough({QStringLiteral("unshare"), QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" && cp \"$2\" \"$1/Sample.zemko\" && "
                                             "shift 2 && exec \"$@\""),
                              QStringLiteral("sh"), full, older});
        QString window;
        auto app = session.openSample(window, QStringLiteral("Sample: ") + QLatin1String(c.loaded));
        ASSERT_FALSE(window.isEmpty());
        const QString seen = QStringLiteral("/proc/%1/root%2").arg(app->processId()).arg(full);
        ASSERT_EQ(saving::filesIn(seen), QStringList{QStringLiteral("Sample.zemko")}) << "no private file system";

        ASSERT_TRUE(saving::startSaveInto(session, *app, window, full)) << "no folder dialog" << session.report();
        const QString question = session.waitForNewWindow(app->processId(), {window}, QString::fromUtf8(c.replace), 20000);
        ASSERT_FALSE(question.isEmpty()) << "no question whether to replace the older save" << session.report();
        session.typeKeys(question, QLatin1String(c.yes));
        const QString log = session.root() + QLatin1String("/tessik.log");
        EXPECT_TRUE(Session::waitForText(log, QString::fromUtf8(c.status), 120000, app.get())) << session.report();
        EXPECT_TRUE(Session::waitForText(log, QString::fromUtf8(c.box), 5000, app.get())) << session.report();
        const QString box = session.waitForNewWindow(app->processId(), {window, question}, QString(), 20000);
        EXPECT_FALSE(box.isEmpty()) << "no box" << session.report();
        // what the window says names no source file and no internal code
        for (const QString& line : session.readFile(QStringLiteral("tessik.log")).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Status:")) || line.startsWith(QLatin1String("Error:"))) {
                EXPECT_FALSE(line.contains(QLatin1String(".cpp")) || line.contains(QLatin1String("(-"))) << line.toStdString();
            }
        }
        EXPECT_EQ(saving::filesIn(seen), QStringList{QStringLiteral("Sample.zemko")});
        EXPECT_EQ(session.readFile(seen + QLatin1String("/Sample.zemko")), QStringLiteral("an older save of the project\n"));
        if (!box.isEmpty())
            session.typeKeys(box, QStringLiteral("Return"));
        session.typeKeys(window, QStringLiteral("alt+F4"));
        Session::waitForExit(*app, 20000);
    }
}
