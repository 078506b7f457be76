// Whole-program tests of opening files: from the command line and from the open-task list that
// other processes write into the shared scanner record.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include "programSession.h"
#include "support/syntheticProject.h"
#include "support/widgetTests.h"

using programtest::Session;

// The project is written into the session root, which start() takes as the working folder when
// none is given, so the bare name room.zemko resolves there.
TEST(Opening, AProjectNamedOnTheCommandLineOpensAndNamesTheWindow)
{
    Session session;
    testsupport::SyntheticProjectOptions options;
    options.frames = 3;
    options.subdivisions = 2;
    testsupport::writeSyntheticProject(session.root().toStdString() + "/room.zemko", options);
    auto app = session.start({QStringLiteral("room.zemko")});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    // The log line is awaited before the title, so a project that never loads fails with the log
    // printed.
    EXPECT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"),
                                     QStringLiteral("room: Loaded - used device (SYN.000042) with software (synthetic 1.0)")))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    QElapsedTimer clock;
    clock.start();
    // The title is polled because the window can show before it names the project. The loop also
    // ends after 60 s without a verdict; the check after it asks again and decides.
    while (session.xdotool({QStringLiteral("getwindowname"), window}) != QLatin1String("Vexlar Tessik - room") && clock.elapsed() < 60000)
        QThread::msleep(100);
    EXPECT_EQ(session.xdotool({QStringLiteral("getwindowname"), window}), QStringLiteral("Vexlar Tessik - room"));
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0);
}

TEST(Opening, FilesOfferedThroughTheSharedRecordAreOpenedAndTheListCleared)
{
    Session session(true);
    auto app = session.start({});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    // The list is written only once the scanner log reports the attachment, so the record is
    // already in use by then.
    ASSERT_TRUE(Session::waitForText(session.scannerLog(), QStringLiteral("attached")));
    const QString cube = session.root() + QLatin1String("/offered.obj");
    ASSERT_TRUE(testsupport::writeCubeObj(cube));
    int code = 0;
    // an empty entry and a path that names nothing are passed over
    session.runTool(QStringLiteral(TESSIK_RECORD_TOOL),
                    {QStringLiteral("set"), QStringLiteral("9"), QStringLiteral("string"),
                     QLatin1String(";/nowhere/x.obj;") + cube},
                    &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"), QStringLiteral("offered.obj: Loaded")))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();
    QString list;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        list = session.runTool(QStringLiteral(TESSIK_RECORD_TOOL), {QStringLiteral("dump")});
        // runTool() trims the output, so an emptied entry 9 keeps its trailing space in the middle
        // of the dump but loses it on the last line. Both forms end the wait.
        if (list.contains(QLatin1String("9 QString \n")) || list.endsWith(QLatin1String("9 QString")))
            break;
        QThread::msleep(100);
    }
    // The pattern ties the 9 to the start of a line, so an entry such as 19 cannot pass for it,
    // and a list that still holds paths does not match.
    EXPECT_TRUE(list.contains(QRegularExpression(QStringLiteral("(^|\\n)9 QString ?(\\n|$)")))) << list.toStdString();
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0);
}
