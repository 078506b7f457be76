// Whole-program test of the smoothing brush on the sample project's result, as a user meets it:
// after a stroke that is cancelled or accepted nothing is marked, both cut commands are
// disabled, and Delete leaves the surface whole: the result the program saves before and after
// Delete has the same faces.
#include <gtest/gtest.h>

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <functional>

#include "programSession.h"
#include "toolBarPixels.h"
#include "support/assimpInfo.h"

using programtest::Session;

namespace {

// The scan tree's first row (the project) lies at the top of the Files dock.
const QPoint projectRow(150, 97);
const QPoint besideTheModel(1100, 850);
using programtest::green;
using programtest::kToolColumn;
using programtest::orange;
using programtest::pixelsWhere;
using programtest::red;

// Saves the shown result through the window (Save Result As, into the session's folder as
// "<name>.obj") and returns its face count as the saved file has it; -1 when the save failed.
long savedFaceCount(Session& session, qint64 pid, const QString& window, const QString& name)
{
    const QString file = session.root() + QLatin1Char('/') + name + QLatin1String(".obj");
    session.typeKeys(window, QStringLiteral("ctrl+s"));
    const QString dialog = session.waitForNewWindow(pid, {window}, QStringLiteral("^Save As$"));
    EXPECT_FALSE(dialog.isEmpty()) << "no save dialog" << session.report();
    if (dialog.isEmpty())
        return -1;
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), file});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    const bool saved = Session::waitForText(session.root() + QLatin1String("/tessik.log"), name + QLatin1String(": Saved"));
    EXPECT_TRUE(saved && QFileInfo::exists(file)) << name.toStdString() << " was not saved" << session.report();
    if (!saved)
        return -1;
    const testsupport::AssimpInfo info = testsupport::assimpInfo(file.toStdString());
    EXPECT_TRUE(info.ok) << info.output;
    return info.ok ? info.faces : -1;
}

} // namespace

TEST(Editing, SmoothingLeavesNothingForDeleteToCut)
{
    Session session;
    // the brush and the cuts work on any surface: the coarser one is made in a fraction of the time
    session.useLightPreset();
    QString window;
    auto app = session.startOnProcessedSample(window);
    ASSERT_TRUE(app);

    // The result alone, the last row of the tree: its editing tools show.
    const auto click = [&](const QPoint& p) {
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y()),
                         QStringLiteral("click"), QStringLiteral("1")});
    };
    for (const QString& end : {QStringLiteral("ctrl+z"), QStringLiteral("ctrl+f")}) {
        SCOPED_TRACE(end.toStdString());
        // (again after the saves of the first round, whose dialogs took the keyboard)
        click(projectRow);
        session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("End")});
        ASSERT_FALSE(session.waitForScreen([](const QImage& s) { return pixelsWhere(s, kToolColumn, orange) > 500; }).isNull())
            << "the result's tools did not show" << session.report();
        ASSERT_NO_FATAL_FAILURE(programtest::strokeTheSmoothingBrush(session, window));
        session.typeKeys(window, end);
        programtest::movePointerTo(session, besideTheModel);
        const QImage ended =
            session.waitForScreen([](const QImage& s) { return pixelsWhere(s, kToolColumn, green) == 0 && pixelsWhere(s, kToolColumn, orange) > 500; });
        ASSERT_FALSE(ended.isNull()) << "the smoothing brush did not end" << session.report();
        EXPECT_EQ(pixelsWhere(ended, kToolColumn, red), 0) << "a cut command is enabled";

        // Delete is to cut nothing: the result keeps its faces.
        const QString stroke = end == QLatin1String("ctrl+z") ? QStringLiteral("cancelled") : QStringLiteral("accepted");
        const long before = savedFaceCount(session, app->processId(), window, stroke + QLatin1String("-before-delete"));
        ASSERT_GT(before, 0);
        session.typeKeys(window, QStringLiteral("Delete"));
        const long after = savedFaceCount(session, app->processId(), window, stroke + QLatin1String("-after-delete"));
        EXPECT_EQ(after, before) << "Delete cut into the surface";
    }

    // The result was saved last; whether the window asks before it ends is not this test's matter.
    session.typeKeys(window, QStringLiteral("alt+F4"));
    const QString question = session.waitForNewWindowUnlessEnded(*app, {window}, QStringLiteral("^Exiting"), 5000);
    if (!question.isEmpty())
        session.typeKeys(question, QStringLiteral("alt+y"));
    EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
}
