// Whole-program tests of what the status line and the save dialog tell a user: a run that fails
// is named as failed in its step (in German, in red, under the error box) and never as completed;
// a long red message leaves the window free to be made narrower and is shown shortened in it; a
// cancelled run says so; and the save dialog writes names as a file manager would, asking before a
// hidden file or new folders.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QThread>
#include <vector>

#include "programSession.h"
#include "support/hostileFiles.h"
#include "support/syntheticProject.h"

using programtest::Session;

namespace {

bool statusRed(const QColor& c)
{
    return c.red() > 170 && c.green() < 90 && c.blue() < 90;
}

// The red pixels of the status line (the screen's bottom rows, left of `right`): their count and
// the columns they span.
struct RedLine {
    int count = 0;
    int left = -1, right = -1;
};
RedLine redStatusLine(const QImage& screen, int right)
{
    RedLine line;
    for (int y = screen.height() - 26; y < screen.height(); ++y)
        for (int x = 0; x < right && x < screen.width(); ++x)
            if (statusRed(screen.pixelColor(x, y))) {
                ++line.count;
                line.left = line.left < 0 ? x : std::min(line.left, x);
                line.right = std::max(line.right, x);
            }
    return line;
}

// The status bar's progress bar shows (its filled part is blue, at the window's left edge).
bool barShown(const QImage& screen)
{
    for (int y = screen.height() - 26; y < screen.height(); ++y)
        for (int x = 0; x < 20; ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (c.blue() > 150 && c.blue() > c.red() + 60)
                return true;
        }
    return false;
}

// The red pixels of each of the status line's first `columns` columns from `left` on.
std::vector<int> redColumns(const QImage& screen, int left, int columns)
{
    std::vector<int> counts;
    for (int x = left; x < left + columns && x < screen.width(); ++x) {
        int count = 0;
        for (int y = screen.height() - 26; y < screen.height(); ++y)
            count += statusRed(screen.pixelColor(x, y));
        counts.push_back(count);
    }
    return counts;
}

// How much the ink of the status line's `columns` columns from `left` in `a` differs from the
// same text's in `b` from `otherLeft`, as a share of the ink in `a`: the least over shifts of up
// to 3 pixels (the two texts' edges are found to a pixel or so, and a shift by one pixel moves
// every thin stroke). The same words drawn at another place differ by up to 0.3 (their strokes
// fall differently on the pixels), other words by 0.9 and more.
double inkDifference(const QImage& a, int left, const QImage& b, int otherLeft, int columns)
{
    const std::vector<int> first = redColumns(a, left, columns);
    double least = 1.0;
    for (int shift = -3; shift <= 3; ++shift) {
        const std::vector<int> second = redColumns(b, otherLeft + shift, columns);
        int ink = 0, differ = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            ink += first[i];
            differ += std::abs(first[i] - (i < second.size() ? second[i] : 0));
        }
        least = std::min(least, ink > 0 ? static_cast<double>(differ) / ink : 1.0);
    }
    return least;
}

// Waits until the window is no longer shown.
bool gone(Session& session, qint64 pid, const QString& window)
{
    for (int i = 0; i < 200; ++i) {
        if (!session.visibleWindows(pid).contains(window))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

TEST(StatusLine, AFailedRunIsNamedAsFailedInGermanAndALongRedLineLetsTheWindowNarrow)
{
    Session session;
    session.useLanguage(QStringLiteral("de"));
    // one frame of a single triangle: no mesh can be made of it
    const QString project = session.root() + QLatin1String("/Dreieck.zemko");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::photo60000Project()), project));
    auto app = session.start({project});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    const QString log = session.root() + QLatin1String("/tessik.log");
    ASSERT_TRUE(Session::waitForText(log, QStringLiteral("Dreieck: Geladen"))) << session.report();

    session.typeKeys(window, QStringLiteral("F5"));
    const QString box = session.waitForNewWindow(app->processId(), {window});
    ASSERT_FALSE(box.isEmpty()) << "no error box" << session.report();
    // under the box the status line reports the failure in red, and nothing reports completion
    const QImage failed = session.waitForScreen([](const QImage& s) { return redStatusLine(s, s.width()).count > 40; }, 20000);
    EXPECT_FALSE(failed.isNull()) << "no red status line under the error box";
    EXPECT_TRUE(Session::waitForText(log, QStringLiteral("Status: Ohne Textur: Die Verarbeitung ist im Schritt "
                                                         "\u201eNetz fertigstellen\u201c fehlgeschlagen"), 5000))
        << session.report();
    EXPECT_FALSE(session.readFile(QStringLiteral("tessik.log")).contains(QLatin1String("abgeschlossen")));
    session.typeKeys(box, QStringLiteral("Return"));
    ASSERT_TRUE(gone(session, app->processId(), box)) << "the error box stays" << session.report();

    // A file that cannot be opened, named by a long path: a red line wider than 900 pixels. (The
    // path is typed by xdotool, which takes plain ASCII whatever the session's locale.)
    const QString folder = session.root() + QLatin1String("/Kunden/Auftraege aus dem Dezember/eine lange Reihe von Ordnern");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString broken = folder + QLatin1String("/die Buste der Frau Mueller, zweiter Versuch.obj");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("v 0 0 0\nf 1 2 9\n");
    file.close();
    session.typeKeys(window, QStringLiteral("ctrl+o"));
    const QString dialog = session.waitForNewWindow(app->processId(), {window});
    ASSERT_FALSE(dialog.isEmpty()) << session.report();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), broken});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    const QString refusal = session.waitForNewWindow(app->processId(), {window, dialog});
    ASSERT_FALSE(refusal.isEmpty()) << "no box for the refused file" << session.report();
    session.typeKeys(refusal, QStringLiteral("Return"));
    ASSERT_TRUE(gone(session, app->processId(), refusal)) << session.report();
    // (the line is taken as the reference once two looks in a row show it the same: a look taken
    // while it is drawn holds part of it)
    RedLine lastLook;
    const QImage wide = session.waitForScreen(
        [&lastLook](const QImage& s) {
            const RedLine line = redStatusLine(s, s.width());
            const bool settled =
                line.count == lastLook.count && line.left == lastLook.left && line.right == lastLook.right;
            lastLook = line;
            return settled && line.right - line.left > 900;
        },
        20000);
    ASSERT_FALSE(wide.isNull()) << "no red line wider than the narrow window" << session.report();

    const RedLine full = redStatusLine(wide, wide.width());

    // 900 pixels wide: the message is shortened to the window in its middle, so that it begins
    // and ends with the words it has on the wide screen, and centred; not laid out for a window
    // as wide as the message and cut off by the window's edge
    session.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("900"),
                     QStringLiteral("1024")});
    // (grabs taken while the window is laid out anew show a passing state: the line is judged
    // on a grab that shows what it shows at rest)
    const auto shortenedWhole = [&](const QImage& s) {
        const RedLine line = redStatusLine(s, 900);
        return line.count > 100 && std::abs((line.left + line.right) / 2 - 450) <= 20 &&
               line.right - line.left > 700 && inkDifference(wide, full.left, s, line.left, 150) < 0.5 &&
               inkDifference(wide, full.right - 149, s, line.right - 149, 150) < 0.5;
    };
    const QImage narrow = session.waitForScreen(shortenedWhole, 60000);
    if (narrow.isNull()) {
        const QImage last = session.grabScreen();
        const RedLine line = redStatusLine(last, 900);
        ADD_FAILURE() << "the red line spans " << line.left << " to " << line.right
                      << " in a window 900 pixels wide; its first words differ by "
                      << inkDifference(wide, full.left, last, line.left, 150) << ", its last words by "
                      << inkDifference(wide, full.right - 149, last, line.right - 149, 150);
    }
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
}

TEST(StatusLine, ACancelledRunSaysSoInGerman)
{
    Session session;
    session.useLanguage(QStringLiteral("de"));
    // a project that takes the reconstruction some seconds, so that Cancel comes while it runs
    testsupport::SyntheticProjectOptions options;
    options.frames = 12;
    options.subdivisions = 6;
    options.surfaceDetail = 0.06;
    testsupport::writeSyntheticProject((session.root() + QLatin1String("/Langsam.zemko")).toStdString(), options);
    auto app = session.start({QStringLiteral("Langsam.zemko")});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    const QString log = session.root() + QLatin1String("/tessik.log");
    ASSERT_TRUE(Session::waitForText(log, QStringLiteral("Langsam: Geladen"))) << session.report();

    session.typeKeys(window, QStringLiteral("F5"));
    ASSERT_FALSE(session.waitForScreen(barShown, 60000).isNull()) << "no progress bar" << session.report();
    // The Cancel button at the right end of the status bar, clicked until the run has ended: the
    // grab that showed a bar may still have been the load's, and the button may be mapped a
    // moment after the bar; once pressed it is disabled, and once the run has ended the place is
    // the plain status bar. (The pointer is moved there once: a move to where it is already can
    // keep xdotool's --sync waiting.)
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1236"), QStringLiteral("1012")});
    QElapsedTimer clock;
    clock.start();
    QString text;
    while (clock.elapsed() < 120000 && !text.contains(QLatin1String("abgebrochen")) && !text.contains(QLatin1String("abgeschlossen"))) {
        session.xdotool({QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(300);
        text = session.readFile(QStringLiteral("tessik.log"));
    }
    ASSERT_TRUE(text.contains(QLatin1String("Status: Ohne Textur: Verarbeitung abgebrochen"))) << session.report();
    EXPECT_FALSE(session.readFile(QStringLiteral("tessik.log")).contains(QLatin1String("abgeschlossen")));
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
}

// Save Project As with names typed as users type them: what a file manager drops is dropped, a
// hidden name and a path into new folders are asked about, and No writes nothing.
TEST(SaveNames, TypedNamesAreWrittenAsAFileManagerWouldAndHiddenOnesAndNewFoldersAreAsked)
{
    Session session;
    QString window;
    auto app = session.openSample(window, QStringLiteral("Sample: Loaded"));
    ASSERT_TRUE(app && !window.isEmpty() && !testing::Test::HasFailure());
    const QString log = session.root() + QLatin1String("/tessik.log");
    const QString root = session.root() + QLatin1Char('/');

    // Types the name into Save Project As and answers the questions that follow, in turn.
    const auto save = [&](const QString& typed, const QStringList& answers) {
        session.typeKeys(window, QStringLiteral("ctrl+alt+s"));
        const QString dialog = session.waitForNewWindow(app->processId(), {window}, QStringLiteral("^Save Project As$"));
        ASSERT_FALSE(dialog.isEmpty()) << "no save dialog" << session.report();
        session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
        session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
        session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), typed});
        session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
        for (const QString& answer : answers) {
            const QString question = session.waitForNewWindow(app->processId(), {window, dialog}, QString(), 20000);
            ASSERT_FALSE(question.isEmpty()) << "no question for " << typed.toStdString() << session.report();
            session.typeKeys(question, answer);
            QThread::msleep(300);
        }
    };
    const struct {
        const char* typed;
        const char* written;
    } names[] = {{"a.b.", "a.b.zemko"}, {"trail ", "trail.zemko"}};
    for (const auto& n : names) {
        ASSERT_NO_FATAL_FAILURE(save(root + QLatin1String(n.typed), {}));
        EXPECT_TRUE(Session::waitForText(log, QFileInfo(QLatin1String(n.written)).completeBaseName() + QLatin1String(": Saved")))
            << n.typed << session.report();
        EXPECT_TRUE(QFileInfo::exists(root + QLatin1String(n.written))) << n.written;
    }

    // a hidden name, refused; then the dialog is cancelled
    ASSERT_NO_FATAL_FAILURE(save(root + QLatin1String(".scan"), {QStringLiteral("alt+n")}));
    const QString again = session.waitForNewWindow(app->processId(), {window}, QStringLiteral("^Save Project As$"), 20000);
    ASSERT_FALSE(again.isEmpty()) << "No returns to the dialog" << session.report();
    session.typeKeys(again, QStringLiteral("Escape"));
    // new folders: made once the user says so
    ASSERT_NO_FATAL_FAILURE(save(root + QLatin1String("new/deeper/bust"), {QStringLiteral("alt+y")}));
    EXPECT_TRUE(Session::waitForText(log, QStringLiteral("bust: Saved"))) << session.report();
    EXPECT_TRUE(QFileInfo::exists(root + QLatin1String("new/deeper/bust.zemko")));
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1String(".scan.zemko")));
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1String("a.b..zemko")));

    session.typeKeys(window, QStringLiteral("alt+F4"));
    const QString question = session.waitForNewWindowUnlessEnded(*app, {window}, QStringLiteral("^Exiting"), 5000);
    if (!question.isEmpty())
        session.typeKeys(question, QStringLiteral("alt+y"));
    EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
}
