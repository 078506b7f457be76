// Whole-program tests of registration as a user meets it through F5: projects generated with known
// poses (the sample's layout with a bad first frame, patches of a body stored at their exact
// poses, two projects of one body) are opened, processed, and the box the window shows after the
// run, the poses of the saved project and the saved result are checked against the truth.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <array>
#include <cmath>
#include <map>
#include <sstream>

#include "programSession.h"
#include "support/assimpInfo.h"
#include "support/poseErrors.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"

using programtest::Session;

namespace {

// The sample's layout (what `make run` opens): eight frames round a bumpy body, half from above
// and half from below, stored 1.5 degrees and a unit off their true poses.
testsupport::SyntheticProjectOptions sampleLayout()
{
    return testsupport::sampleProjectOptions();
}

QString logOf(Session& session)
{
    return session.readFile(QStringLiteral("tessik.log"));
}

// The lines the window logged for the boxes it showed after registration (it logs nothing else
// as "Warning:").
QStringList reports(Session& session)
{
    QStringList found;
    for (const QString& line : logOf(session).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Warning: ")))
            found << line;
    return found;
}

// A run's end, as the status line says it in English or German.
int runsEnded(Session& session)
{
    return logOf(session).count(QRegularExpression(QStringLiteral("Processing completed in|Verarbeitung abgeschlossen in")));
}

// Starts the program on the projects (files in the session's folder) and waits until each is loaded.
std::unique_ptr<QProcess> startOn(Session& session, const QStringList& names, QString& window,
                                  const QString& loaded = QStringLiteral("Loaded"))
{
    QStringList files;
    for (const QString& name : names)
        files << name + QLatin1String(".zemko");
    auto app = session.start(files);
    window = session.waitForWindow(*app);
    bool ok = !window.isEmpty();
    for (const QString& name : names)
        ok = ok && Session::waitForText(session.root() + QLatin1String("/tessik.log"), name + QLatin1String(": ") + loaded);
    EXPECT_TRUE(ok) << "not opened" << session.report();
    return ok ? std::move(app) : nullptr;
}

// Every project active, as a user makes them: the first project's row (the scan tree's first row,
// at the top of the Files dock) clicked, the selection then stretched to the last row.
void selectEveryProject(Session& session)
{
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("150"), QStringLiteral("97"),
                     QStringLiteral("click"), QStringLiteral("1")});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("shift+End")});
}

// F5, and the wait for the run's end.
void processAndWait(Session& session, const QString& window)
{
    const int runs = runsEnded(session);
    session.typeKeys(window, QStringLiteral("F5"));
    QElapsedTimer clock;
    clock.start();
    while (runsEnded(session) == runs && clock.elapsed() < 900000)
        QThread::msleep(200);
    EXPECT_GT(runsEnded(session), runs) << "not processed" << session.report();
}

// F5, and the wait for the run's end. The box the window shows after it, kept as a screen grab
// named `grab` and closed; an empty text when none shows within a few seconds (several times that
// under the sanitizers, which slow the window through the run's end to the box).
QString processAndTakeTheBox(Session& session, QProcess& app, const QString& window, const QString& grab)
{
    const QStringList before = session.visibleWindows(app.processId());
    processAndWait(session, window);
    const QString box = session.waitForNewWindow(app.processId(), before, QString(), programtest::scaledWait(5000));
    if (box.isEmpty())
        return box;
    QThread::msleep(500); // drawn
    session.grabScreen(grab);
    session.typeKeys(box, QStringLiteral("Return"));
    QElapsedTimer clock;
    clock.start();
    while (session.visibleWindows(app.processId()).contains(box) && clock.elapsed() < 20000)
        QThread::msleep(100);
    EXPECT_FALSE(session.visibleWindows(app.processId()).contains(box)) << "the box did not close";
    return box;
}

// The frame poses of a saved project archive, row by row, as an outside reader (python's zipfile
// and XML parser) finds them.
std::vector<testsupport::RowMat4> posesInArchive(const QString& archive)
{
    std::string out;
    const int code = testsupport::runPython(R"(
import sys, zipfile, xml.etree.ElementTree as ET
root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('scan_info.xml'))
scan = root.find('Scan')
for n in range(int(scan.find('num_frames').text)):
    values = scan.find('frame_%d' % n).find('transf').text.split(';')
    print(' '.join(v.strip() for v in values[1:]))
)",
                                            "'" + archive.toStdString() + "'", &out);
    EXPECT_EQ(code, 0) << out;
    std::vector<testsupport::RowMat4> poses;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        testsupport::RowMat4 m;
        for (int i = 0; i < 16; ++i)
            values >> m(i / 4, i % 4);
        poses.push_back(m);
    }
    return poses;
}

// Saves every project through the window into "saved" and reads the frame poses of `name` back.
std::vector<testsupport::RowMat4> savedPoses(Session& session, QProcess& app, const QString& window, const QString& name)
{
    const QString archive = session.saveProjectsInto(app, window, session.root() + QLatin1String("/saved"), name);
    return archive.isEmpty() ? std::vector<testsupport::RowMat4>() : posesInArchive(archive);
}

testsupport::RowMat4 rows(const qelta::types::matrix4d& m)
{
    return testsupport::rowMat(m.data());
}

// Closes the window and, when the question whether to quit shows, says Yes (`yes`: "alt+y" in
// English, "alt+j" in German).
int closeAndExit(Session& session, QProcess& app, const QString& window, const QString& yes = QStringLiteral("alt+y"))
{
    session.typeKeys(window, QStringLiteral("alt+F4"));
    const QString question = session.waitForNewWindowUnlessEnded(app, {window}, QStringLiteral("^(Exiting|.*beenden)"), 10000);
    if (!question.isEmpty())
        session.typeKeys(question, yes);
    return Session::waitForExit(app);
}

} // namespace

TEST(Registration, ABadFirstFrameIsNamedAloneAndTheOthersAreRegistered)
{
    // The sample with its first frame stored 5000 units off: F5 names exactly frame 1, frames 2-8
    // come out registered onto each other, and the frame far off stays out of the result's surface
    // (which "Fit in View" would otherwise show as a speck beside it). (A first frame without
    // points is a project of the next test's run.)
    Session session;
    // what is checked of the surface does not need the default grid
    session.useLightPreset();
    auto o = sampleLayout();
    o.displacedFrames = {0};
    const auto project = testsupport::writeSyntheticProject(session.root().toStdString() + "/Bad start.zemko", o);
    QString window;
    auto app = startOn(session, {QStringLiteral("Bad start")}, window);
    ASSERT_TRUE(app);
    const QString box = processAndTakeTheBox(session, *app, window, QStringLiteral("report.png"));
    EXPECT_FALSE(box.isEmpty()) << "no box after the run" << session.report();
    const QStringList shown = reports(session);
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown[0].contains(QLatin1String("Project \"Bad start\", scan \"Frames (8)\": frame 1 ")) ||
                shown[0].endsWith(QLatin1String("Project \"Bad start\", scan \"Frames (8)\": frame 1")))
        << shown[0].toStdString();
    // named where registration could not place it and where it is left out of the surface
    EXPECT_EQ(shown[0].count(QLatin1String(": frame")), 2) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QLatin1String("left out of the result's surface"))) << shown[0].toStdString();

    // frames 2-8 against the truth, each from frame 2
    const auto poses = savedPoses(session, *app, window, QStringLiteral("Bad start"));
    ASSERT_EQ(poses.size(), 8u);
    testsupport::PoseError stored, found;
    for (int f = 2; f < 8; ++f) {
        const testsupport::RowMat4 truth = rows(project.frames[1].truePose).inverse() * rows(project.frames[f].truePose);
        const auto centre = testsupport::centreOf(*project.frames[f].mesh);
        stored.keepWorst(testsupport::poseDifference(rows(project.frames[1].storedPose).inverse() * rows(project.frames[f].storedPose),
                                                     truth, centre));
        found.keepWorst(testsupport::poseDifference(poses[1].inverse() * poses[f], truth, centre));
    }
    EXPECT_GT(stored.degrees, 1.0);
    EXPECT_LT(found.degrees, 0.5);
    EXPECT_LT(found.shift, 0.5);

    // the result as saved: the body alone, 120 units across
    const QString result = session.root() + QLatin1String("/result.obj");
    const QStringList before = session.visibleWindows(app->processId());
    session.typeKeys(window, QStringLiteral("ctrl+s"));
    const QString dialog = session.waitForNewWindow(app->processId(), before, QStringLiteral("^Save As$"));
    ASSERT_FALSE(dialog.isEmpty()) << "no save dialog" << session.report();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), result});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    ASSERT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"), QStringLiteral("result: Saved"), 120000))
        << session.report();
    const testsupport::AssimpInfo info = testsupport::assimpInfo(result.toStdString());
    ASSERT_TRUE(info.ok) << info.output;
    for (int d = 0; d < 3; ++d)
        EXPECT_LT(info.maximum[d] - info.minimum[d], 140.0) << d;
    EXPECT_EQ(closeAndExit(session, *app, window), 0);
}

TEST(Registration, JumpsAndBreaksComeBackFromF5AndTheBoxNamesOnlyTheFramesNothingPlaced)
{
    // The sample's layout seven times over, its stored poses damaged as a hand-held scanner that
    // lost track leaves them, all processed by one F5: frames that jumped together (by 15 degrees
    // round the body, or 25 about another axis) or alone come back; frames stored far off are
    // named, alone, with the parts around them registered and the far ones left out of the
    // surface; a first frame without points is named once, where registration could not place
    // it, and frames 2-8 come out registered onto each other.
    struct Case {
        const char* name;
        std::vector<int> turned, displaced, empty;
        double degrees;
        std::array<double, 3> axis;
        const char* named;                     // the box's line of the project, or none
        int timesNamed;                        // 2: also where it is left out of the surface
        std::vector<std::vector<int>> parts;   // frames registered onto each other, from their first
        double within;                         // degrees and units each part's frames lie within
    };
    const Case cases[] = {
        {"Turned", {4, 5, 6, 7}, {}, {}, 15.0, {{0, 1, 0}}, nullptr, 0, {{0, 1, 2, 3, 4, 5, 6, 7}}, 1.0},
        {"Tilted", {4, 5, 6, 7}, {}, {}, 25.0, {{1, 0, 0}}, nullptr, 0, {{0, 1, 2, 3, 4, 5, 6, 7}}, 1.0},
        {"One turned", {4}, {}, {}, 15.0, {{0, 1, 0}}, nullptr, 0, {{0, 1, 2, 3, 4, 5, 6, 7}}, 1.0},
        {"Start off", {}, {0, 1}, {}, 0.0, {{0, 1, 0}}, "frames 1-2", 2, {{2, 3, 4, 5, 6, 7}, {0, 1}}, 1.0},
        {"Second off", {}, {1}, {}, 0.0, {{0, 1, 0}}, "frame 2", 2, {{0, 2, 3, 4, 5, 6, 7}}, 1.0},
        {"End off", {}, {4, 5, 6, 7}, {}, 0.0, {{0, 1, 0}}, "frames 5-8", 2, {{0, 1, 2, 3}, {4, 5, 6, 7}}, 1.0},
        {"Empty start", {}, {}, {0}, 0.0, {{0, 1, 0}}, "frame 1", 1, {{1, 2, 3, 4, 5, 6, 7}}, 0.5},
    };
    Session session;
    // what is checked of the surface does not need the default grid
    session.useLightPreset();
    std::map<std::string, testsupport::SyntheticProject> projects;
    QStringList names;
    for (const auto& c : cases) {
        auto o = sampleLayout();
        o.displacedFrames = c.displaced;
        o.emptyFrames = c.empty;
        if (!c.turned.empty())
            o.storedTurns = {{c.turned, c.degrees, c.axis}};
        projects[c.name] = testsupport::writeSyntheticProject(session.root().toStdString() + "/" + c.name + ".zemko", o);
        names << QString::fromUtf8(c.name);
    }
    QString window;
    auto app = startOn(session, names, window);
    ASSERT_TRUE(app);
    selectEveryProject(session);
    const QString box = processAndTakeTheBox(session, *app, window, QStringLiteral("jumps.png"));
    EXPECT_FALSE(box.isEmpty()) << "no box after the run" << session.report();
    const QStringList shown = reports(session);
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    const QString text = shown[0];
    // the box's last part: the frames left out of the surface
    const QString apart = text.section(QLatin1String("left out of the result's surface"), 1);
    for (const auto& c : cases) {
        const QString line = QStringLiteral("Project \"%1\", scan \"Frames (8)\": ").arg(QString::fromUtf8(c.name));
        if (!c.named) {
            EXPECT_FALSE(text.contains(line)) << c.name << ": " << text.toStdString();
            continue;
        }
        // named where registration could not place it and, stored far off, where it is left out of
        // the surface
        EXPECT_EQ(text.count(line + QString::fromUtf8(c.named)), c.timesNamed) << c.name << ": " << text.toStdString();
        EXPECT_EQ(text.count(line), c.timesNamed) << c.name << ": " << text.toStdString();
        EXPECT_EQ(apart.contains(line), c.timesNamed == 2) << c.name << ": " << text.toStdString();
    }

    const QString folder = session.root() + QLatin1String("/saved");
    // the status line names the last of them when all are saved
    ASSERT_FALSE(session.saveProjectsInto(*app, window, folder, names.last(),
                                          names.last() + QStringLiteral(" (%1/%1)").arg(names.size()))
                     .isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto poses = posesInArchive(folder + QLatin1Char('/') + QString::fromUtf8(c.name) + QLatin1String(".zemko"));
        ASSERT_EQ(poses.size(), 8u);
        const auto& project = projects.at(c.name);
        for (const auto& part : c.parts) {
            testsupport::PoseError worst, stored;
            const int from = part.front();
            for (const int f : part) {
                const testsupport::RowMat4 truth = rows(project.frames[from].truePose).inverse() * rows(project.frames[f].truePose);
                const auto centre = testsupport::centreOf(*project.frames[f].mesh);
                worst.keepWorst(testsupport::poseDifference(poses[from].inverse() * poses[f], truth, centre));
                stored.keepWorst(testsupport::poseDifference(
                    rows(project.frames[from].storedPose).inverse() * rows(project.frames[f].storedPose), truth, centre));
            }
            EXPECT_LT(worst.degrees, c.within) << "from frame " << from + 1;
            EXPECT_LT(worst.shift, c.within) << "from frame " << from + 1;
            // the frames after an empty first one were stored off: the run placed them
            if (!c.empty.empty()) {
                EXPECT_GT(stored.degrees, 1.0) << "from frame " << from + 1;
            }
        }
    }
    EXPECT_EQ(closeAndExit(session, *app, window), 0);
}

TEST(Registration, ATrackingJumpComesBackFromF5AndFramesThatFitNowhereAreNamedAndLeftOut)
{
    // The sample's layout twice, processed by one F5: in "Turned" frames 5-8 were stored turned
    // together by 70 degrees about the body's horizontal axis through its centre (they used to end
    // 60 degrees off, unreported, and the surface was made of them), in "Misscaled" turned by 50
    // degrees and recorded a fifth too large, so that they fit nowhere. The box names "Misscaled"'s
    // frames 5-8 twice, where registration could not place them and where they are left out of the
    // surface, and says nothing of "Turned", whose frames come back within a degree and a unit of
    // the truth; "Misscaled"'s frame 5 keeps the scanner's motion from frame 4.
    Session session;
    // what is checked of the surface does not need the default grid
    session.useLightPreset();
    auto turned = sampleLayout();
    turned.storedTurns = {{{4, 5, 6, 7}, 70.0, {{1, 0, 0}}}};
    auto misscaled = sampleLayout();
    misscaled.storedTurns = {{{4, 5, 6, 7}, 50.0, {{1, 0, 0}}}};
    misscaled.misscaledFrames = {4, 5, 6, 7};
    const auto turnedProject = testsupport::writeSyntheticProject(session.root().toStdString() + "/Turned.zemko", turned);
    const auto misscaledProject = testsupport::writeSyntheticProject(session.root().toStdString() + "/Misscaled.zemko", misscaled);
    QString window;
    auto app = startOn(session, {QStringLiteral("Turned"), QStringLiteral("Misscaled")}, window);
    ASSERT_TRUE(app);
    selectEveryProject(session);
    const QString box = processAndTakeTheBox(session, *app, window, QStringLiteral("turned.png"));
    EXPECT_FALSE(box.isEmpty()) << "no box after the run" << session.report();
    const QStringList shown = reports(session);
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    const QString text = shown[0];
    EXPECT_FALSE(text.contains(QLatin1String("Project \"Turned\""))) << text.toStdString();
    const QString line = QStringLiteral("Project \"Misscaled\", scan \"Frames (8)\": frames 5-8");
    EXPECT_EQ(text.count(line), 2) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("Project \"Misscaled\"")), 2) << text.toStdString();
    EXPECT_TRUE(text.section(QLatin1String("These frames, too, are left out of the result's surface; the scan keeps them:"), 1)
                    .contains(line))
        << text.toStdString();

    const QString folder = session.root() + QLatin1String("/saved");
    ASSERT_FALSE(session.saveProjectsInto(*app, window, folder, QStringLiteral("Misscaled"), QStringLiteral("Misscaled (2/2)"))
                     .isEmpty());
    const auto against = [&](const std::vector<testsupport::RowMat4>& poses, const testsupport::SyntheticProject& project,
                             int from, int to, bool stored) {
        testsupport::PoseError worst;
        for (int f = from + 1; f <= to; ++f) {
            const auto& a = stored ? project.frames[from].storedPose : project.frames[from].truePose;
            const auto& b = stored ? project.frames[f].storedPose : project.frames[f].truePose;
            worst.keepWorst(testsupport::poseDifference(poses[from].inverse() * poses[f], rows(a).inverse() * rows(b),
                                                        testsupport::centreOf(*project.frames[f].mesh)));
        }
        return worst;
    };
    const auto turnedPoses = posesInArchive(folder + QLatin1String("/Turned.zemko"));
    const auto misscaledPoses = posesInArchive(folder + QLatin1String("/Misscaled.zemko"));
    ASSERT_EQ(turnedPoses.size(), 8u);
    ASSERT_EQ(misscaledPoses.size(), 8u);
    const auto turnedError = against(turnedPoses, turnedProject, 0, 7, false);
    EXPECT_LT(turnedError.degrees, 1.0);
    EXPECT_LT(turnedError.shift, 1.0);
    const auto placed = against(misscaledPoses, misscaledProject, 0, 3, false);
    EXPECT_LT(placed.degrees, 1.0);
    EXPECT_LT(placed.shift, 1.0);
    // (to the places the saved description writes)
    const auto kept = against(misscaledPoses, misscaledProject, 3, 4, true);
    EXPECT_LT(kept.degrees, 0.01);
    EXPECT_LT(kept.shift, 0.01);
    EXPECT_EQ(closeAndExit(session, *app, window), 0);
}

TEST(Registration, FramesThatFitNowhereStayOutOfTheSurfaceAndTheBoxSaysSoInGerman)
{
    // "Misscaled" of the test before alone, in German: the box names frames 5-8 where registration
    // could not place them and where they are left out of the surface, in the scan tree's words,
    // and the result as saved lies on the body (where those frames lie, the surface made of them
    // would stand tens of units off it).
    Session session;
    session.useLightPreset();
    session.useLanguage(QStringLiteral("de"));
    auto o = sampleLayout();
    o.storedTurns = {{{4, 5, 6, 7}, 50.0, {{1, 0, 0}}}};
    o.misscaledFrames = {4, 5, 6, 7};
    const auto project = testsupport::writeSyntheticProject(session.root().toStdString() + "/Misscaled.zemko", o);
    QString window;
    auto app = startOn(session, {QStringLiteral("Misscaled")}, window, QStringLiteral("Geladen"));
    ASSERT_TRUE(app);
    const QString box = processAndTakeTheBox(session, *app, window, QStringLiteral("misscaled-de.png"));
    EXPECT_FALSE(box.isEmpty()) << "no box after the run" << session.report();
    const QStringList shown = reports(session);
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    const QString line = QStringLiteral("Projekt „Misscaled“, Scan „Aufnahmen (8)“: Aufnahmen 5-8");
    EXPECT_EQ(shown[0].count(line), 2) << shown[0].toStdString();
    EXPECT_TRUE(shown[0]
                    .section(QStringLiteral("Auch diese Aufnahmen werden nicht in die Oberfläche des Ergebnisses übernommen; "
                                            "der Scan behält sie:"),
                             1)
                    .contains(line))
        << shown[0].toStdString();

    const QString result = session.root() + QLatin1String("/result.obj");
    const QStringList before = session.visibleWindows(app->processId());
    session.typeKeys(window, QStringLiteral("ctrl+s"));
    const QString dialog = session.waitForNewWindow(app->processId(), before);
    ASSERT_FALSE(dialog.isEmpty()) << "no save dialog" << session.report();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), result});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    ASSERT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"), QStringLiteral("result: Gespeichert"), 120000))
        << session.report();
    // How far the result's vertices lie from the body, as an outside reader (python with scipy)
    // finds them: the share more than 3 units off, and the farthest.
    const QString body = session.root() + QLatin1String("/body.xyz");
    {
        QFile out(body);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
        for (std::size_t i = 0; i < project.shape->getPointCount(); ++i) {
            qelta::types::point3f q;
            project.shape->getPoint(i, q);
            out.write(QStringLiteral("%1 %2 %3\n").arg(q[0]).arg(q[1]).arg(q[2]).toUtf8());
        }
    }
    std::string measured;
    ASSERT_EQ(testsupport::runPython(R"(
import sys, numpy
from scipy.spatial import cKDTree
body = numpy.loadtxt(sys.argv[1])
result = numpy.array([[float(v) for v in line.split()[1:4]] for line in open(sys.argv[2]) if line.startswith('v ')])
distance = cKDTree(body).query(result)[0]
print(numpy.mean(distance > 3.0), distance.max())
)",
                                     "'" + body.toStdString() + "' '" + result.toStdString() + "'", &measured),
              0)
        << measured;
    double farShare = 1.0, farthest = 1e9;
    std::istringstream(measured) >> farShare >> farthest;
    // with those frames in it, over half the result lay more than 3 units off, up to 55 units
    EXPECT_LT(farShare, 0.05) << measured;
    EXPECT_LT(farthest, 15.0) << measured;
    EXPECT_EQ(closeAndExit(session, *app, window, QStringLiteral("alt+j")), 0);
}

TEST(Registration, ExactPosesOnANarrowOverlapComeBackFromF5AsTheyWere)
{
    // Twelve patches of a bumpy body, each next to its neighbours by a narrow band, stored at their
    // exact poses, in corner order and in neighbour order (a project each, processed by one F5):
    // after F5 every frame of the saved projects lies within a unit (a millimetre) and a degree of
    // where it was stored.
    Session session;
    // what is checked of the surface does not need the default grid
    session.useLightPreset();
    std::map<bool, testsupport::SyntheticProject> projects;
    const auto nameOf = [](bool neighbourOrder) {
        return neighbourOrder ? QStringLiteral("Neighbour order") : QStringLiteral("Corner order");
    };
    for (const bool neighbourOrder : {false, true})
        projects[neighbourOrder] = testsupport::writeSyntheticProject(
            (session.root() + QLatin1Char('/') + nameOf(neighbourOrder) + QLatin1String(".zemko")).toStdString(),
            testsupport::narrowOverlapPatches(neighbourOrder));
    QString window;
    auto app = startOn(session, {nameOf(false), nameOf(true)}, window);
    ASSERT_TRUE(app);
    selectEveryProject(session);
    // Nothing is to be named, so no box is awaited: one would be in the log (read below) before the
    // window takes the keys of the save that follows.
    processAndWait(session, window);
    const QString folder = session.root() + QLatin1String("/saved");
    ASSERT_FALSE(session.saveProjectsInto(*app, window, folder, nameOf(true), nameOf(true) + QLatin1String(" (2/2)")).isEmpty());
    for (const bool neighbourOrder : {false, true}) {
        SCOPED_TRACE(neighbourOrder ? "neighbour order" : "corner order");
        const auto& project = projects.at(neighbourOrder);
        const auto poses = posesInArchive(folder + QLatin1Char('/') + nameOf(neighbourOrder) + QLatin1String(".zemko"));
        ASSERT_EQ(poses.size(), project.frames.size());
        testsupport::PoseError worst;
        for (std::size_t f = 0; f < poses.size(); ++f)
            worst.keepWorst(testsupport::poseDifference(poses[f], rows(project.frames[f].storedPose),
                                                        testsupport::centreOf(*project.frames[f].mesh)));
        EXPECT_LT(worst.degrees, 1.0);
        EXPECT_LT(worst.shift, 1.0);
    }
    // frames that face away from the frame before them still meet others: nothing is named
    EXPECT_TRUE(reports(session).isEmpty()) << reports(session).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(closeAndExit(session, *app, window), 0);
}

TEST(Registration, TwoProjectsOfOneBodyAreToldApartInOneReportInTheTreesWords)
{
    // Two projects of the same body, each with a frame in its middle stored far off, processed
    // together in German: one box, once, names each frame with its own project, in the words the
    // scan tree uses ("Aufnahme").
    Session session;
    // what is checked of the surface does not need the default grid
    session.useLightPreset();
    QDir().mkpath(session.programFolder() + QLatin1String("/locale"));
    QFile::copy(QFileInfo(programtest::programUnderTest()).absolutePath() + QLatin1String("/locale/de.qm"),
                session.programFolder() + QLatin1String("/locale/de.qm"));
    QDir().mkpath(QFileInfo(session.settingsFile()).absolutePath());
    QFile settings(session.settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nLanguage=de\n");
    settings.close();
    auto o = sampleLayout();
    o.displacedFrames = {3};
    testsupport::writeSyntheticProject(session.root().toStdString() + "/Left.zemko", o);
    o.seed = 2;
    o.displacedFrames = {5};
    testsupport::writeSyntheticProject(session.root().toStdString() + "/Right.zemko", o);
    QString window;
    auto app = startOn(session, {QStringLiteral("Left"), QStringLiteral("Right")}, window, QStringLiteral("Geladen"));
    ASSERT_TRUE(app);
    selectEveryProject(session);
    const QString box = processAndTakeTheBox(session, *app, window, QStringLiteral("report-de.png"));
    EXPECT_FALSE(box.isEmpty()) << "no box after the run" << session.report();
    const QStringList shown = reports(session);
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Projekt „Left“, Scan „Aufnahmen (8)“: Aufnahme 4"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Projekt „Right“, Scan „Aufnahmen (8)“: Aufnahme 6"))) << shown[0].toStdString();
    // each named where registration could not place it and where it is left out of the surface
    EXPECT_EQ(shown[0].count(QStringLiteral("Projekt „Left“, Scan „Aufnahmen (8)“: Aufnahme 4")), 2) << shown[0].toStdString();
    EXPECT_EQ(shown[0].count(QStringLiteral("Projekt „Right“, Scan „Aufnahmen (8)“: Aufnahme 6")), 2) << shown[0].toStdString();
    EXPECT_EQ(shown[0].count(QStringLiteral(": Aufnahme")), 4) << shown[0].toStdString();
    EXPECT_EQ(closeAndExit(session, *app, window, QStringLiteral("alt+j")), 0);
}

TEST(Registration, QuittingDuringF5EndsTheProgramWithoutAReport)
{
    // Closed during F5 on a project with a frame stored far off, once the registration has said
    // so (the surface is being made), with Yes to the question: the program ends, and no box of
    // the cancelled run keeps it alive.
    Session session;
    auto o = sampleLayout();
    o.displacedFrames = {3};
    testsupport::writeSyntheticProject(session.root().toStdString() + "/Far frame.zemko", o);
    QString window;
    auto app = startOn(session, {QStringLiteral("Far frame")}, window);
    ASSERT_TRUE(app);
    session.typeKeys(window, QStringLiteral("F5"));
    ASSERT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"),
                                     QStringLiteral("could not register frame 3 of scan 0"), 120000))
        << session.report();
    session.typeKeys(window, QStringLiteral("alt+F4"));
    const QString question = session.waitForNewWindow(app->processId(), {window}, QStringLiteral("^Exiting"));
    ASSERT_FALSE(question.isEmpty()) << "no question before quitting" << session.report();
    session.typeKeys(question, QStringLiteral("alt+y"));
    EXPECT_EQ(Session::waitForExit(*app, 120000), 0) << session.report();
    EXPECT_TRUE(reports(session).isEmpty()) << reports(session).join(QLatin1Char('\n')).toStdString();
}
