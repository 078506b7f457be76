// Whole-program test of a first run: the sample project `make run` opens is processed with a
// one-click command's shortcut and its result saved through the window.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "programSession.h"
#include "support/assimpInfo.h"

using programtest::Session;

TEST(FirstRun, TheSampleProjectIsProcessedAndItsResultSavedWatertight)
{
    Session session;
    // Non-Textured: the default processing, registration included, in one click
    QString window;
    auto app = session.startOnProcessedSample(window);
    ASSERT_TRUE(app);
    const QString log = session.root() + QLatin1String("/tessik.log");

    // Save Result As: the file dialog takes the typed name
    const QString saved = session.root() + QLatin1String("/sample_result.obj");
    session.typeKeys(window, QStringLiteral("ctrl+s"));
    const QString dialog = session.waitForNewWindow(app->processId(), {window}, QStringLiteral("^Save As$"));
    ASSERT_FALSE(dialog.isEmpty()) << "no save dialog" << session.report();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), saved});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    ASSERT_TRUE(Session::waitForText(log, QStringLiteral("sample_result: Saved")))
        << session.readFile(QStringLiteral("tessik.log")).toStdString();

    ASSERT_TRUE(QFileInfo::exists(saved));
    const testsupport::AssimpInfo info = testsupport::assimpInfo(saved.toStdString());
    ASSERT_TRUE(info.ok) << info.output;
    // closed: a watertight triangle surface of genus 0 has V - F / 2 = 2
    EXPECT_GT(info.faces, 500);
    EXPECT_EQ(info.vertices - info.faces / 2, 2) << info.vertices << " vertices, " << info.faces << " faces";
    // the sample's bumpy shape of mean radius 60 about the origin, its frames registered in place
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(info.maximum[a], 60.0, 12.0) << "axis " << a;
        EXPECT_NEAR(info.minimum[a], -60.0, 12.0) << "axis " << a;
    }

    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0);
}
