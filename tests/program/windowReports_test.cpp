// Whole-program tests of what the window says after runs and saves, as a user meets it: the
// project made from several projects saves the result it shows, and a typed suffix chooses the
// format written; the question whether to quit is never covered by a failing run's box and no
// box follows a confirmed quit; a texturing run names the frames that gave no colour and why (a
// photo declaring too many pixels, one cut short) in the status line and a box, in English and in
// German, and a key pressed right after a run's end starts the next; a mesh in metres keeps its
// shape when simplified and the status line says the run completed; a failed run says why in its
// box and the status line, and F5 over a result edited by hand asks before it replaces it, in
// English and in German.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "programSession.h"
#include "toolBarPixels.h"
#include "support/assimpInfo.h"
#include "support/hostileFiles.h"
#include "support/meshMeasures.h"
#include "support/shapeMeshes.h"
#include "support/syntheticProject.h"
#include "types/plyMeshFile.h"
#include "types/triMesh.h"

using programtest::Session;

// Named, not anonymous: the whole-program tests are compiled together.
namespace windowReports {

const QString kLog = QStringLiteral("tessik.log");
// The first row of the scan tree, as the window lays itself out on the 1280 x 1024 screen.
const int kTreeX = 150, kTreeTopY = 97;

// The 3D view's part of the screen: right of the scan tree, between the tool bars and the status
// bar. Its background is white.
const QRect kView(320, 70, 960, 920);

bool background(const QColor& c)
{
    return c.red() > 235 && c.green() > 235 && c.blue() > 235;
}

// What the view shows, as a 40 x 40 grid over the box of what differs from the background: each
// cell is set when most of its pixels show something. The same object drawn at another size or
// place gives the same grid.
struct Silhouette {
    std::array<bool, 1600> cells{};
    double solid = 0.0; // the share of the box's inscribed ellipse that shows something
    bool empty = true;
    QRect box;          // on the screen
};

Silhouette silhouetteOf(const QImage& screen)
{
    Silhouette s;
    const QRect view = kView.intersected(screen.rect());
    int left = view.right(), right = view.left(), top = view.bottom(), bottom = view.top();
    for (int y = view.top(); y <= view.bottom(); ++y)
        for (int x = view.left(); x <= view.right(); ++x)
            if (!background(screen.pixelColor(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right - left < 40 || bottom - top < 40)
        return s;
    s.empty = false;
    s.box = QRect(QPoint(left, top), QPoint(right, bottom));
    const double w = right - left + 1, h = bottom - top + 1;
    std::array<int, 1600> shown{}, all{};
    int inEllipse = 0, shownInEllipse = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const int cx = std::min(39, static_cast<int>((x - left) * 40 / w));
            const int cy = std::min(39, static_cast<int>((y - top) * 40 / h));
            const bool on = !background(screen.pixelColor(x, y));
            ++all[cy * 40 + cx];
            shown[cy * 40 + cx] += on;
            const double ex = (x - left + 0.5) / w * 2 - 1, ey = (y - top + 0.5) / h * 2 - 1;
            if (ex * ex + ey * ey < 0.8) {
                ++inEllipse;
                shownInEllipse += on;
            }
        }
    for (int i = 0; i < 1600; ++i)
        s.cells[i] = 2 * shown[i] > all[i];
    s.solid = inEllipse ? static_cast<double>(shownInEllipse) / inEllipse : 0.0;
    return s;
}

// Intersection over union of the two grids' set cells.
double overlap(const Silhouette& a, const Silhouette& b)
{
    int both = 0, either = 0;
    for (int i = 0; i < 1600; ++i) {
        both += a.cells[i] && b.cells[i];
        either += a.cells[i] || b.cells[i];
    }
    return either ? static_cast<double>(both) / either : 0.0;
}

// What the view shows once it shows what `holds` asks for (a busy machine draws late); the last
// grab's silhouette when it does not within the time.
Silhouette viewShowing(Session& session, const std::function<bool(const Silhouette&)>& holds, int timeoutMs = 60000)
{
    Silhouette last;
    const QImage screen = session.waitForScreen(
        [&](const QImage& grab) {
            last = silhouetteOf(grab);
            return holds(last);
        },
        timeoutMs);
    return screen.isNull() ? last : silhouetteOf(screen);
}

// The scan tree's row at `y` as drawn, left of where the pointer clicks it: a row the click made
// active and selected looks otherwise there (its highlight, "(Active)" after its name).
QImage treeRow(const QImage& screen, int y)
{
    return screen.copy(QRect(8, y - 5, kTreeX - 16, 11));
}

// The strongly red pixels above the status bar: the icon of a failure's box (the scenes of these
// tests are green, blue and grey).
int redAboveStatusBar(const QImage& screen)
{
    int count = 0;
    for (int y = 0; y < screen.height() - 30; ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            count += c.red() > 190 && c.green() < 80 && c.blue() < 80;
        }
    return count;
}

// The red pixels of the status line (the screen's bottom rows).
int redStatusLine(const QImage& screen)
{
    int count = 0;
    for (int y = screen.height() - 26; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            count += c.red() > 170 && c.green() < 90 && c.blue() < 90;
        }
    return count;
}

bool waitForCount(Session& session, const QString& text, int count, int timeoutMs, QProcess* app)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (session.readFile(kLog).count(text) >= count)
            return true;
        if (app && app->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

// The last line of the program's log that begins with `kind` ("Status: " for the status bar,
// "Box: " for a box's text, "Question: " for a question's), without that beginning.
QString lastLine(Session& session, const QString& kind)
{
    const QStringList lines = session.readFile(kLog).split(QLatin1Char('\n'));
    for (int i = lines.size() - 1; i >= 0; --i)
        if (lines[i].startsWith(kind))
            return lines[i].mid(kind.size());
    return QString();
}

// The last line of the status bar the program wrote to its log.
QString lastStatus(Session& session)
{
    return lastLine(session, QStringLiteral("Status: "));
}

// Types `path` into the file dialog that the keys open and accepts it.
QString typeIntoDialog(Session& session, QProcess& app, const QString& window, const QString& keys,
                       const QString& caption, const QString& path)
{
    session.typeKeys(window, keys);
    const QString dialog = session.waitForNewWindow(app.processId(), {window}, caption);
    EXPECT_FALSE(dialog.isEmpty()) << "no dialog " << caption.toStdString() << session.report();
    if (dialog.isEmpty())
        return QString();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), path});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    return dialog;
}

// Python's zipfile and the PLY header: the frames the description lists and the faces of the
// result, as "frames faces". The result, when there is one, is written to `result` if given.
QString archiveContents(const QString& archive, const QString& result = QString())
{
    std::string output;
    const int status = testsupport::runPython(
        "import sys, re, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "info = z.read('scan_info.xml').decode()\n"
        "frames = int(re.search(r'<num_frames[^>]*>(\\d+)<', info).group(1))\n"
        "faces = 0\n"
        "if 'Result.ply' in z.namelist():\n"
        "    faces = int(re.search(rb'element face (\\d+)', z.read('Result.ply')[:400]).group(1))\n"
        "    if len(sys.argv) > 2:\n"
        "        open(sys.argv[2], 'wb').write(z.read('Result.ply'))\n"
        "print(frames, faces)\n",
        "'" + archive.toStdString() + "'" + (result.isEmpty() ? std::string() : " '" + result.toStdString() + "'"), &output);
    EXPECT_EQ(status, 0) << output;
    return QString::fromStdString(output).trimmed();
}

// Closes the window, saying Yes (`yes`: its key) to the question whether to quit if one comes.
int closeProgram(Session& session, QProcess& app, const QString& window, const QString& yes = QStringLiteral("alt+y"))
{
    session.typeKeys(window, QStringLiteral("alt+F4"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && app.state() != QProcess::NotRunning && !app.waitForFinished(200)) {
        const QString question =
            session.waitForNewWindow(app.processId(), {window}, QStringLiteral("^Exiting|beenden$"), 200);
        if (!question.isEmpty()) {
            session.typeKeys(question, yes);
            break;
        }
    }
    return Session::waitForExit(app);
}

// Waits until the window is gone from the screen.
void waitUntilGone(Session& session, qint64 pid, const QString& window)
{
    for (int i = 0; i < 300 && session.visibleWindows(pid).contains(window); ++i)
        QThread::msleep(100);
}

// View > Fit in View: the menu opened by a click on its title, the second of the menu bar (clicked
// again only when no menu showed in a long while: a loaded program may not take the first click),
// and its first entry taken with the keyboard.
void fitInView(Session& session, qint64 pid, const QString& window)
{
    const QStringList before = session.visibleWindows(pid);
    QString menu;
    for (int attempt = 0; attempt < 3 && menu.isEmpty(); ++attempt) {
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("52"), QStringLiteral("9"),
                         QStringLiteral("click"), QStringLiteral("1")});
        menu = session.waitForNewWindow(pid, before, QString(), 20000);
    }
    ASSERT_FALSE(menu.isEmpty()) << "no View menu" << session.report();
    session.xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    waitUntilGone(session, pid, menu);
}

// What a texturing run of the sample says of the frames that gave no colour, F6 pressed as soon
// as F5's run has ended (a key between two runs starts the next): the last line of the status bar,
// and the text of the box that lists the frames (copied from it as a user does), empty when a step
// failed (the test failure says which). `photos` replace the sample's photo entries.
struct ColourlessReport {
    QString status, box, log;
};

ColourlessReport textureTheSample(Session& session, const QString& projectName,
                                  const std::vector<std::pair<std::string, std::string>>& photos,
                                  const QString& loaded, const QString& reconstructed, const QString& textured)
{
    ColourlessReport report;
    // which frame gives colour depends neither on the surface's grid nor on the texture's size
    session.useLightPreset();
    int code = -1;
    const QString sample = session.root() + QLatin1String("/sample.zemko");
    session.runTool(QStringLiteral(TESSIK_SAMPLE_PROJECT), {sample}, &code);
    EXPECT_EQ(code, 0);
    std::string archive = sample.toStdString();
    const std::string project = (session.root() + QLatin1Char('/') + projectName + QLatin1String(".zemko")).toStdString();
    for (const auto& [entry, bytes] : photos) {
        testsupport::writeZipWithEntry(archive, project + ".part", entry, bytes);
        std::filesystem::rename(project + ".part", project);
        archive = project;
    }
    auto app = session.start({projectName + QLatin1String(".zemko")});
    const QString window = session.waitForWindow(*app);
    EXPECT_FALSE(window.isEmpty()) << session.report();
    if (window.isEmpty() || !waitForCount(session, projectName + QLatin1String(": ") + loaded, 1, 60000, app.get())) {
        ADD_FAILURE() << "the project did not load" << session.report();
        return report;
    }
    session.typeKeys(window, QStringLiteral("F5"));
    if (!waitForCount(session, reconstructed, 1, 600000, app.get())) {
        ADD_FAILURE() << "F5 did not complete" << session.report();
        return report;
    }
    session.typeKeys(window, QStringLiteral("F6"));
    if (!waitForCount(session, textured, 1, 600000, app.get())) {
        ADD_FAILURE() << "F6 right after the run's end did not texture" << session.report();
        return report;
    }
    report.status = lastStatus(session);
    // and a box lists the frames with their scan
    const QString box = session.waitForNewWindow(app->processId(), {window}, QString(), programtest::scaledWait(20000));
    EXPECT_FALSE(box.isEmpty()) << "no box naming the frames" << session.report();
    if (!box.isEmpty()) {
        report.box = session.boxText(app->processId(), box);
        session.typeKeys(box, QStringLiteral("Return"));
        waitUntilGone(session, app->processId(), box);
    }
    report.log = session.readFile(kLog);
    EXPECT_EQ(closeProgram(session, *app, window, textured.contains(QLatin1String("Texturierung")) ? QStringLiteral("alt+j")
                                                                                                     : QStringLiteral("alt+y")),
              0)
        << session.report();
    return report;
}

// The first half of the sample's photo `entry`, and the photo's size as "W x H".
std::string photoCutInHalf(Session& session, const std::string& entry, QString& size)
{
    int code = -1;
    const QString sample = session.root() + QLatin1String("/whole.zemko");
    session.runTool(QStringLiteral(TESSIK_SAMPLE_PROJECT), {sample}, &code);
    EXPECT_EQ(code, 0);
    for (const auto& [name, bytes] : testsupport::readZip(sample.toStdString()))
        if (name == entry) {
            const cv::Mat photo = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                                                       const_cast<char*>(bytes.data())),
                                               cv::IMREAD_UNCHANGED);
            size = QStringLiteral("%1 x %2").arg(photo.cols).arg(photo.rows);
            return bytes.substr(0, bytes.size() / 2);
        }
    ADD_FAILURE() << "the sample has no " << entry;
    return std::string();
}

} // namespace windowReports

namespace wr = windowReports;

// Two projects of one body processed together (Ctrl+F5) make one result, which the project made
// for them shows; a frame of one stored 5000 units off is left out of it, so "Fit in View" shows
// the body alone, filling the view. Save Project As of that project writes what the view showed:
// no frame and the result without the far frame, which, opened again, looks as it did. Save
// Result As with the first type (OBJ) chosen and "filled.ply" typed writes a PLY file under that
// name.
TEST(Saves, TheCombinedProjectSavesWhatItShowsAndATypedSuffixChoosesTheFormat)
{
    Session session;
    // what is checked of the result (what it shows and how it is saved) does not need the default grid
    session.useLightPreset();
    // the sample's layout: eight frames round a bumpy body 120 units across
    testsupport::SyntheticProjectOptions o = testsupport::sampleProjectOptions();
    testsupport::writeSyntheticProject(session.root().toStdString() + "/Left.zemko", o);
    o.seed = 2;
    o.displacedFrames = {3};
    testsupport::writeSyntheticProject(session.root().toStdString() + "/Right.zemko", o);
    auto app = session.start({QStringLiteral("Left.zemko"), QStringLiteral("Right.zemko")});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    ASSERT_TRUE(Session::waitForText(session.root() + QLatin1Char('/') + wr::kLog, QStringLiteral("Right: Loaded"), 60000, app.get()))
        << session.report();

    // Right is active; Left joins it (Ctrl and a click on its row), which its row shows
    const QImage leftRow = wr::treeRow(session.grabScreen(), wr::kTreeTopY);
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(wr::kTreeX), QString::number(wr::kTreeTopY)});
    session.xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"), QStringLiteral("1"),
                     QStringLiteral("keyup"), QStringLiteral("ctrl")});
    ASSERT_FALSE(session.waitForScreen([&](const QImage& s) { return wr::treeRow(s, wr::kTreeTopY) != leftRow; }, 30000).isNull())
        << "Left did not join the active projects" << session.report();
    const QStringList before = session.visibleWindows(app->processId());
    session.typeKeys(window, QStringLiteral("ctrl+F5"));
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Multiple Non-Textured: Processing completed"), 1, 600000, app.get()))
        << session.report();
    // the box naming the far frame
    const QString box = session.waitForNewWindow(app->processId(), before, QString(), 10000);
    ASSERT_FALSE(box.isEmpty()) << "no box names the far frame" << session.report();
    EXPECT_TRUE(session.readFile(wr::kLog).contains(QLatin1String("Project \"Right\", scan \"Frames (8)\": frame 4")))
        << session.report();
    session.typeKeys(box, QStringLiteral("Return"));
    wr::waitUntilGone(session, app->processId(), box);
    wr::fitInView(session, app->processId(), window);
    // a far patch would shrink the body to a speck beside it
    const auto fills = [](const wr::Silhouette& s) {
        return s.solid > 0.9 && (s.box.width() > wr::kView.width() / 2 || s.box.height() > wr::kView.height() / 2);
    };
    const wr::Silhouette shown = wr::viewShowing(session, fills);
    ASSERT_FALSE(shown.empty) << "the combined project shows nothing";
    EXPECT_TRUE(fills(shown)) << "solid " << shown.solid << ", " << shown.box.width() << " x " << shown.box.height();

    const QString out = session.root() + QLatin1String("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_FALSE(wr::typeIntoDialog(session, *app, window, QStringLiteral("ctrl+alt+s"), QStringLiteral("^Save Project As$"),
                                out + QLatin1String("/combined"))
                     .isEmpty());
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Status: combined: Saved"), 1, 120000, app.get())) << session.report();
    const QString archive = out + QLatin1String("/combined.zemko");
    const QString result = session.root() + QLatin1String("/archived.ply");
    const QStringList contents = wr::archiveContents(archive, result).split(QLatin1Char(' '));
    ASSERT_EQ(contents.size(), 2) << contents.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(contents[0].toInt(), 0) << "the view showed no frame";
    EXPECT_GT(contents[1].toInt(), 10000) << "the view showed the result";
    const testsupport::AssimpInfo info = testsupport::assimpInfo(result.toStdString());
    ASSERT_TRUE(info.ok) << info.output;
    for (int d = 0; d < 3; ++d)
        EXPECT_LT(info.maximum[d] - info.minimum[d], 140.0) << "the body alone, no far patch: axis " << d;

    // opened again, it shows what was saved
    ASSERT_FALSE(wr::typeIntoDialog(session, *app, window, QStringLiteral("ctrl+o"), QStringLiteral("^Open"), archive).isEmpty());
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Status: combined: Loaded"), 1, 60000, app.get())) << session.report();
    // (the view is fitted half a second after the load)
    const wr::Silhouette reopened =
        wr::viewShowing(session, [&](const wr::Silhouette& s) { return wr::overlap(shown, s) > 0.85; });
    EXPECT_GT(wr::overlap(shown, reopened), 0.85);

    // Save Result As: OBJ is the type chosen, the name typed ends in ".ply"
    ASSERT_FALSE(wr::typeIntoDialog(session, *app, window, QStringLiteral("ctrl+s"), QStringLiteral("^Save As$"),
                                out + QLatin1String("/filled.ply"))
                     .isEmpty());
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Status: filled: Saved"), 1, 120000, app.get())) << session.report();
    QFile written(out + QLatin1String("/filled.ply"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << QDir(out).entryList().join(QLatin1String(", ")).toStdString();
    EXPECT_EQ(written.read(4), QByteArray("ply\n"));
    EXPECT_FALSE(QFileInfo::exists(out + QLatin1String("/filled.ply.obj")));

    EXPECT_EQ(wr::closeProgram(session, *app, window), 0) << session.report();
}

// The question whether to quit, asked as a run starts (F5 and the close in one go: the run is
// started before the close is handled), stays the only box while the run fails under it; after No
// the failure's box follows, and after Yes none does and the program ends. (A save that fails
// under the question is shown the same way; its timing cannot be set from outside the program,
// so the window's own tests hold it.)
TEST(CloseQuestion, StaysOnTopOfAFailingRunAndNoBoxFollowsAQuit)
{
    Session session;
    // one frame of a single triangle: no mesh can be made of it
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::photo60000Project()), session.root() + QLatin1String("/Tri.zemko")));
    auto app = session.start({QStringLiteral("Tri.zemko")});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Tri: Loaded"), 1, 60000, app.get())) << session.report();
    const qint64 pid = app->processId();
    const QString failed = QStringLiteral("Status: Non-Textured: Processing has failed in step");

    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit);
        const int failures = session.readFile(wr::kLog).count(failed);
        session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("F5"), QStringLiteral("alt+F4")});
        const QString question = session.waitForNewWindow(pid, {window}, QStringLiteral("^Exiting"), 30000);
        ASSERT_FALSE(question.isEmpty()) << "no question although the run had started" << session.report();
        if (quit) {
            session.typeKeys(question, QStringLiteral("alt+y"));
            // nothing shows until the program has ended, whenever the run's failure comes
            QElapsedTimer clock;
            clock.start();
            QStringList shown;
            while (app->state() != QProcess::NotRunning && !app->waitForFinished(100) && clock.elapsed() < 60000)
                shown += session.visibleWindows(pid);
            EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
            shown.removeAll(question);
            shown.removeAll(window);
            EXPECT_EQ(shown, QStringList()) << "a box came after the quit";
            continue;
        }
        // the run fails under the question: the status line says so, no box covers the question
        ASSERT_TRUE(wr::waitForCount(session, failed, failures + 1, 60000, app.get())) << session.report();
        const QImage screen = session.waitForScreen([](const QImage& s) { return wr::redStatusLine(s) > 40; }, 20000);
        ASSERT_FALSE(screen.isNull()) << "the status line does not name the failure" << session.report();
        const QStringList visible = session.visibleWindows(pid);
        EXPECT_EQ(QSet<QString>(visible.begin(), visible.end()), (QSet<QString>{window, question}));
        EXPECT_EQ(wr::redAboveStatusBar(screen), 0) << "a failure's box shows";
        // No: the failure's box follows, with its red icon
        session.typeKeys(question, QStringLiteral("alt+n"));
        const QString box = session.waitForNewWindow(pid, {window, question}, QString(), 20000);
        ASSERT_FALSE(box.isEmpty()) << "no failure after the question" << session.report();
        EXPECT_FALSE(session.waitForScreen([](const QImage& s) { return wr::redAboveStatusBar(s) > 50; }, 10000).isNull());
        session.typeKeys(box, QStringLiteral("Return"));
        wr::waitUntilGone(session, pid, box);
    }
}

// Texturing the sample with a photo that declares 20000 x 20000 pixels and one cut in half, in
// German: the status line names the frames that gave no colour and why, in German, and a box lists
// them with their scan.
TEST(Texturing, TheStatusLineNamesTheFrameThatGaveNoColourAndWhyInGerman)
{
    Session session;
    session.useLanguage(QStringLiteral("de"));
    QString size;
    const std::string cut = wr::photoCutInHalf(session, "frame_2.jpg", size);
    const wr::ColourlessReport said = wr::textureTheSample(
        session, QStringLiteral("Refused"),
        {{"frame_1.jpg", testsupport::asString(testsupport::jpegDeclaring(20000, 20000))}, {"frame_2.jpg", cut}},
        QStringLiteral("Geladen"), QStringLiteral("Ohne Textur: Verarbeitung abgeschlossen"),
        QStringLiteral("Texturierung: Verarbeitung abgeschlossen"));
    const QString declared = QStringLiteral("20000 x 20000 Pixel sind mehr als die 16384 x 16384 (268.435.456 Pixel), "
                                            "die ein Foto haben darf");
    const QString cutShort = QStringLiteral("das JPEG-Bild mit %1 Pixeln konnte nicht dekodiert werden: seine Daten "
                                            "enden zu früh, die Datei wurde abgeschnitten")
                                 .arg(size);
    EXPECT_TRUE(said.status.startsWith(QLatin1String("Texturierung: Verarbeitung abgeschlossen in"))) << said.status.toStdString();
    EXPECT_TRUE(said.status.endsWith(QStringLiteral(" - Aufnahme 2 gab keine Farbe: %1; Aufnahme 3 gab keine Farbe: %2")
                                         .arg(declared, cutShort)))
        << said.status.toStdString();
    const QString scan = QStringLiteral("Projekt \u201eRefused\u201c");
    EXPECT_TRUE(said.box.contains(QStringLiteral("Diese Aufnahmen gaben der Textur keine Farbe:"))) << said.box.toStdString();
    EXPECT_TRUE(said.box.contains(QStringLiteral(", Aufnahme 2: ") + declared)) << said.box.toStdString();
    EXPECT_TRUE(said.box.contains(QStringLiteral(", Aufnahme 3: ") + cutShort)) << said.box.toStdString();
    EXPECT_TRUE(said.box.contains(scan)) << said.box.toStdString();
    EXPECT_TRUE(said.log.contains(QStringLiteral("Warning: no colour from ") + scan));
}

// Texturing the sample with a photo cut in half (its decoder would give the half it reads and grey
// for the rest): the frame gives no colour, and the status line and a box say which and why.
TEST(Texturing, APhotoCutShortGivesNoColourAndTheStatusLineAndABoxSayWhy)
{
    Session session;
    QString size;
    const std::string cut = wr::photoCutInHalf(session, "frame_1.jpg", size);
    const wr::ColourlessReport said =
        wr::textureTheSample(session, QStringLiteral("Cut"), {{"frame_1.jpg", cut}}, QStringLiteral("Loaded"),
                             QStringLiteral("Non-Textured: Processing completed"),
                             QStringLiteral("Texturing: Processing completed"));
    const QString why = QStringLiteral("the JPEG image of %1 pixels could not be decoded: its data end early, the file "
                                       "was cut short")
                            .arg(size);
    EXPECT_TRUE(said.status.startsWith(QLatin1String("Texturing: Processing completed in"))) << said.status.toStdString();
    EXPECT_TRUE(said.status.endsWith(QStringLiteral(" - frame 2 gave no colour: ") + why)) << said.status.toStdString();
    EXPECT_TRUE(said.box.contains(QStringLiteral("These frames gave the texture no colour:"))) << said.box.toStdString();
    EXPECT_TRUE(said.box.contains(QStringLiteral("Project \"Cut\"")) && said.box.contains(QStringLiteral(", frame 2: ") + why))
        << said.box.toStdString();
}

// A bumpy body of 90 mm stored in metres (81,920 faces), simplified (Alt+S on its result): the
// view shows the same body afterwards, the saved result has the faces the settings ask for and
// lies on the body, and the status line says the run completed.
TEST(Simplification, AMeshInMetresKeepsItsShapeAndTheStatusLineSaysTheRunCompleted)
{
    Session session;
    const auto body = testsupport::makeLumpySphere(64, 0.045f, 0.f, 11);
    const QString mesh = session.root() + QLatin1String("/Bumpy.ply");
    ASSERT_TRUE(qelta::types::writePlyFile(mesh.toStdWString(), *body));
    auto app = session.start({QStringLiteral("Bumpy.ply")});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Bumpy.ply: Loaded"), 1, 60000, app.get())) << session.report();
    // the body, fitted to the view half a second after the load: then it fills most of the view
    const auto fitted = [](const wr::Silhouette& s) {
        return s.solid > 0.95 && (s.box.width() > wr::kView.width() / 2 || s.box.height() > wr::kView.height() / 2);
    };
    const wr::Silhouette before = wr::viewShowing(session, fitted);
    ASSERT_TRUE(fitted(before)) << "the body is not shown fitted: solid " << before.solid << ", " << before.box.width()
                                << " x " << before.box.height();

    // the result's row (the one below the project's) selected, then Simplify: the tools follow the
    // selection at once, so the key right after Down runs on the result
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(wr::kTreeX),
                     QString::number(wr::kTreeTopY), QStringLiteral("click"), QStringLiteral("1")});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Down")});
    session.typeKeys(window, QStringLiteral("alt+s"));
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Status: Simplification: Processing completed in"), 1, 300000, app.get()))
        << session.report();
    const wr::Silhouette after =
        wr::viewShowing(session, [&](const wr::Silhouette& s) { return s.solid > 0.95 && wr::overlap(before, s) > 0.95; }, 20000);
    EXPECT_GT(wr::overlap(before, after), 0.95) << "the body changed its outline";
    // the view shows the result: nothing the window said after the run's end took the completion's place
    EXPECT_TRUE(wr::lastStatus(session).startsWith(QLatin1String("Simplification: Processing completed in")))
        << wr::lastStatus(session).toStdString();
    EXPECT_GT(after.solid, 0.95);

    const QString saved = session.root() + QLatin1String("/simplified.ply");
    ASSERT_FALSE(wr::typeIntoDialog(session, *app, window, QStringLiteral("ctrl+s"), QStringLiteral("^Save As$"), saved).isEmpty());
    ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Status: simplified: Saved"), 1, 60000, app.get())) << session.report();
    qelta::types::triMesh result;
    ASSERT_TRUE(qelta::types::readPlyFile(saved.toStdWString(), result));
    // the settings' coefficient 1.667: 49,142 faces
    EXPECT_GT(result.kernel().n_faces(), 44000u);
    EXPECT_LE(result.kernel().n_faces(), 49142u);
    EXPECT_LT(testsupport::hausdorff(result.kernel(), body->kernel()), 0.001) << "more than a millimetre off the body";
    EXPECT_EQ(wr::closeProgram(session, *app, window), 0) << session.report();
}

// A run that fails says why, in its box and in the status line, in the window's language: F5 on a
// project of one triangle, of which no surface can be made.
TEST(Reasons, AFailedRunSaysWhyInItsBoxAndTheStatusLineInEnglishAndGerman)
{
    struct Language {
        const char* locale;
        const char* loaded;
        const char* status; // the status line, the reason after it
        const char* box;    // the box on one line, the reason after it
        const char* reason;
        const char* yes;
    };
    const Language languages[] = {
        {"", "Tri: Loaded", "Non-Textured: Processing has failed in step \"Finalizing Mesh\": ",
         "Processing has failed in step: Finalizing Mesh Reason: ", "poisson reconstruction failed: the iso value is not finite",
         "alt+y"},
        {"de", "Tri: Geladen", u8"Ohne Textur: Die Verarbeitung ist im Schritt \u201eNetz fertigstellen\u201c fehlgeschlagen: ",
         u8"Die Verarbeitung ist in diesem Schritt fehlgeschlagen: \u201eNetz fertigstellen\u201c Grund: ",
         "die Poisson-Rekonstruktion ist gescheitert: der Iso-Wert ist nicht endlich", "alt+j"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.loaded);
        Session session;
        if (*language.locale)
            session.useLanguage(QString::fromLatin1(language.locale));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::photo60000Project()), session.root() + QLatin1String("/Tri.zemko")));
        auto app = session.start({QStringLiteral("Tri.zemko")});
        const QString window = session.waitForWindow(*app);
        ASSERT_FALSE(window.isEmpty()) << session.report();
        ASSERT_TRUE(wr::waitForCount(session, QString::fromUtf8(language.loaded), 1, 60000, app.get())) << session.report();

        session.typeKeys(window, QStringLiteral("F5"));
        const QString status = QString::fromUtf8(language.status);
        ASSERT_TRUE(wr::waitForCount(session, QStringLiteral("Status: ") + status, 1, 120000, app.get())) << session.report();
        const QString box = session.waitForNewWindow(app->processId(), {window}, QString(), programtest::scaledWait(20000));
        ASSERT_FALSE(box.isEmpty()) << "no box says the run failed" << session.report();
        const QString reason = QString::fromUtf8(language.reason);
        EXPECT_EQ(wr::lastStatus(session), status + reason);
        EXPECT_EQ(wr::lastLine(session, QStringLiteral("Box: ")), QString::fromUtf8(language.box) + reason);
        session.typeKeys(box, QStringLiteral("Return"));
        wr::waitUntilGone(session, app->processId(), box);
        EXPECT_EQ(wr::closeProgram(session, *app, window, QString::fromLatin1(language.yes)), 0) << session.report();
    }
}

namespace windowReports {

using programtest::green;
using programtest::kToolColumn;
using programtest::orange;
using programtest::pixelsWhere;

// A stroke of the smoothing brush over the result, the last row of the tree, accepted: an edit by
// hand.
void smoothTheResult(Session& session, const QString& window)
{
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(kTreeX), QString::number(kTreeTopY),
                     QStringLiteral("click"), QStringLiteral("1")});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("End")});
    ASSERT_FALSE(session.waitForScreen([](const QImage& s) { return pixelsWhere(s, kToolColumn, orange) > 500; }).isNull())
        << "the result's tools did not show" << session.report();
    ASSERT_NO_FATAL_FAILURE(programtest::strokeTheSmoothingBrush(session, window));
    session.typeKeys(window, QStringLiteral("ctrl+f"));
    ASSERT_FALSE(session.waitForScreen([](const QImage& s) { return pixelsWhere(s, kToolColumn, green) == 0; }).isNull())
        << "the smoothing was not accepted" << session.report();
}

} // namespace windowReports

// F5 again over a result smoothed by hand, the edit unsaved, asks first and names what would be
// lost; No keeps the smoothed result beside the one the run makes, and the question whether to
// quit then lists both. In English and in German.
TEST(Replacing, F5OverAResultEditedByHandAsksFirstAndNoKeepsIt)
{
    struct Language {
        const char* locale;
        const char* loaded;
        const char* completed;
        const char* lost;   // the question, from the list of what would be lost on
        const char* unsaved; // the question whether to quit, from the list of results not saved on
        const char* yes;
    };
    const Language languages[] = {
        {"", "Sample: Loaded", "Non-Textured: Processing completed",
         "Changes to these results are lost when they are replaced: Sample: Result (Non-Textured) Yes replaces them; No keeps "
         "them as they are and the run makes new results beside them.",
         "These results of processing have not been saved: Sample: Result (Non-Textured) (1) Sample: Result (Non-Textured) (2)",
         "alt+y"},
        {"de", "Sample: Geladen", "Ohne Textur: Verarbeitung abgeschlossen",
         u8"Die \u00c4nderungen an diesen Ergebnissen gehen verloren, wenn sie ersetzt werden: Sample: Ergebnis (ohne Textur) Ja "
         u8"ersetzt sie; Nein beh\u00e4lt sie, wie sie sind, und der Lauf erstellt neue Ergebnisse daneben.",
         "Diese Ergebnisse der Verarbeitung wurden nicht gespeichert: Sample: Ergebnis (ohne Textur) (1) Sample: Ergebnis "
         "(ohne Textur) (2)",
         "alt+j"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.loaded);
        Session session;
        // what is checked does not need the default grid
        session.useLightPreset();
        if (*language.locale)
            session.useLanguage(QString::fromLatin1(language.locale));
        QString window;
        auto app = session.openSample(window);
        ASSERT_TRUE(app && !window.isEmpty());
        ASSERT_TRUE(wr::waitForCount(session, QString::fromUtf8(language.loaded), 1, 60000, app.get())) << session.report();
        const QString completed = QStringLiteral("Status: ") + QString::fromUtf8(language.completed);
        session.typeKeys(window, QStringLiteral("F5"));
        ASSERT_TRUE(wr::waitForCount(session, completed, 1, 600000, app.get())) << session.report();
        ASSERT_NO_FATAL_FAILURE(wr::smoothTheResult(session, window));

        session.typeKeys(window, QStringLiteral("F5"));
        const QString question = session.waitForNewWindow(app->processId(), {window}, QString(), 30000);
        ASSERT_FALSE(question.isEmpty()) << "F5 replaced the smoothed result without a word" << session.report();
        const QString asked = wr::lastLine(session, QStringLiteral("Question: "));
        EXPECT_TRUE(asked.endsWith(QString::fromUtf8(language.lost))) << asked.toStdString();
        // No
        session.typeKeys(question, QStringLiteral("alt+n"));
        ASSERT_TRUE(wr::waitForCount(session, completed, 2, 600000, app.get())) << session.report();

        // the smoothed result stays, beside the new one: both are listed as not saved
        EXPECT_EQ(wr::closeProgram(session, *app, window, QString::fromLatin1(language.yes)), 0) << session.report();
        const QString quitting = wr::lastLine(session, QStringLiteral("Question: "));
        EXPECT_TRUE(quitting.endsWith(QString::fromUtf8(language.unsaved))) << quitting.toStdString();
    }
}
