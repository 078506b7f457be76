// Whole-program test: the program survives every hostile file a user might open. Photo projects
// whose frame photo declares an image larger than the program holds load; selecting the frame
// and resting the mouse on it shows why there is no picture instead of ending the program. Mesh
// files the readers refuse and an archive naming a file outside itself are reported with the
// reason, and the program goes on running; within a bounded address space, so does a mesh of
// many loose triangles.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QThread>
#include <filesystem>

#include "programSession.h"
#include "support/hostileFiles.h"
#include "support/isolatedRun.h"
#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "types/stlFile.h"

using programtest::Session;

namespace {

// The first row of the scan tree (the project) at the top of the Files dock, as the window
// lays itself out on the 1280 x 1024 screen, and the height of its rows.
const QPoint treeTopRow(150, 97);
const int treeRowHeight = 21;

int occurrencesIn(const QString& text, const QString& part)
{
    return text.count(part);
}

bool waitForCountInLog(Session& session, const QString& text, int count, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (occurrencesIn(session.readFile(QStringLiteral("tessik.log")), text) >= count)
            return true;
        QThread::msleep(200);
    }
    return false;
}

} // namespace

TEST(HostileFiles, APhotoDeclaringAHugeImageIsRefusedWhenTheFrameIsSelectedOrHovered)
{
    for (int side : {60000, 32768}) {
        SCOPED_TRACE(side);
        Session session;
        const QString project = session.root() + QStringLiteral("/declares.zemko");
        testsupport::writeZipWithEntry(testsupport::photo60000Project(), project.toStdString(), "frame_0.jpg",
                                       testsupport::asString(testsupport::jpegDeclaring(side, side)));
        auto app = session.start({project});
        const QString window = session.waitForWindow(*app);
        ASSERT_FALSE(window.isEmpty()) << session.report();
        ASSERT_TRUE(Session::waitForText(session.root() + QLatin1String("/tessik.log"), QStringLiteral("declares: Loaded")))
            << session.report();
        const QString refusal = QStringLiteral("photo of frame %1: %2 x %2 pixels is larger than the 16384 x 16384").arg(1).arg(side);

        // The project's row, every row opened below it, and the last row (the frame) selected. A
        // busy machine may draw the tree after the click came: then nothing was selected, and the
        // selection is made again (a selection that came through says so at once).
        bool selected = false;
        for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
            session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(treeTopRow.x()),
                             QString::number(treeTopRow.y()), QStringLiteral("click"), QStringLiteral("1")});
            session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("asterisk")});
            session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("End")});
            selected = waitForCountInLog(session, refusal, 1, 20000);
        }
        EXPECT_TRUE(selected) << "selecting the frame" << session.report();

        // The mouse passes over the rows below the project and comes to rest on the frame's row
        // (the third): the frame's tip is asked for. On a busy machine the window may get only
        // the last of the moves, so the rest is what counts.
        // (One xdotool run chains the moves, each awaited as before.)
        const int before = occurrencesIn(session.readFile(QStringLiteral("tessik.log")), refusal);
        QStringList moves;
        for (int y = treeTopRow.y(); y < treeTopRow.y() + 120; y += 4)
            moves << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(treeTopRow.x()) << QString::number(y);
        moves << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(treeTopRow.x())
              << QString::number(treeTopRow.y() + 2 * treeRowHeight);
        session.xdotool(moves);
        EXPECT_TRUE(waitForCountInLog(session, refusal, before + 1)) << "resting on the frame" << session.report();

        QThread::msleep(500);
        ASSERT_EQ(app->state(), QProcess::Running) << session.report();
        EXPECT_FALSE(session.readFile(QStringLiteral("tessik.log")).contains(QLatin1String("terminate called")));
        session.typeKeys(window, QStringLiteral("alt+F4"));
        EXPECT_EQ(Session::waitForExit(*app), 0) << session.report();
    }
}

TEST(HostileFiles, RefusedFilesAreReportedWithTheReasonAndTheProgramRunsOn)
{
    Session session;
    const std::string root = session.root().toStdString();
    // a binary STL whose header counts four thousand million triangles
    const std::string stl = root + "/lying.stl";
    ASSERT_TRUE(qelta::types::writeStl(QString::fromStdString(stl).toStdWString(),
                                       *testsupport::makeGrid(2, 2, testsupport::GridTexture::none)));
    std::string bytes = testsupport::readFileBytes(stl);
    for (int i = 80; i < 84; ++i)
        bytes[static_cast<std::size_t>(i)] = '\xFF';
    testsupport::writeFileBytes(stl, bytes);
    // many faces naming vertices never read
    std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < 100000; ++i)
        faces += "f 1 2 9\n";
    testsupport::writeFileBytes(root + "/badfaces.obj", faces);
    // 3.5 GB that take no disk
    testsupport::writeFileBytes(root + "/huge.obj", "v 0 0 0\n");
    std::filesystem::resize_file(root + "/huge.obj", std::uintmax_t(7) << 29);
    // an archive naming a file outside itself
    testsupport::writeZip(root + "/escaping.zemko", {{"scan_info.xml", "<Data/>"}, {"../evil.ply", "ply"}});

    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"lying.stl", "the STL header counts 4,294,967,295 triangles"},
        {"badfaces.obj", "line 4: the face names vertex 9; vertices read before it: 3"},
        // parsed as it is read: the first line of zero bytes is refused, the file is never held whole
        {"huge.obj", "line 2 holds zero bytes: the file was emptied or cut short"},
        {"escaping.zemko", "the archive names a file outside itself: ../evil.ply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString logName = QString::fromLatin1(c.file) + QStringLiteral(".log");
        auto app = session.start({QString::fromLatin1(c.file)}, QString(), logName);
        const QString window = session.waitForWindow(*app);
        ASSERT_FALSE(window.isEmpty()) << session.report(logName);
        ASSERT_TRUE(Session::waitForText(session.root() + QLatin1Char('/') + logName, QString::fromLatin1(c.said)))
            << session.report(logName);
        // the box that says so is closed, and the window goes on
        const QString box = session.waitForNewWindow(app->processId(), {window}, QString(), 20000);
        if (!box.isEmpty())
            session.typeKeys(box, QStringLiteral("Return"));
        QThread::msleep(300);
        ASSERT_EQ(app->state(), QProcess::Running) << session.report(logName);
        session.typeKeys(window, QStringLiteral("alt+F4"));
        EXPECT_EQ(Session::waitForExit(*app), 0) << session.report(logName);
    }
}

// Within the 4 GB of address space a careful user's machine grants (not under the sanitizers): a
// face line of 550,002 corners going round three vertices, which would lie 550,000 triangles on one
// another, is refused with its size, and a soup of 450,000 loose triangles, which has a hole round
// each, is shown.
TEST(HostileFiles, ALongFaceIsRefusedAndASoupOfLooseTrianglesShownInABoundedAddressSpace)
{
    Session session;
    // under the sanitizers (whose shadow memory takes far more) the program runs unbounded, still
    // checked for what it does with the files
    session.boundAddressSpace(testsupport::kIsolatedAddressSpace);
    const std::string root = session.root().toStdString();
    std::string round = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1";
    for (int i = 1; i < 550002; ++i)
        round += i % 2 ? " 2" : " 3";
    testsupport::writeFileBytes(root + "/round.obj", round + "\n");
    constexpr int kSide = 671; // 450,241 triangles in a square, each on vertices of its own
    std::string soup;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            soup += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\nv " + std::to_string(i) + ".6 " +
                    std::to_string(j) + " 0\nv " + std::to_string(i) + " " + std::to_string(j) + ".6 0\n";
    for (int k = 0; k < kSide * kSide; ++k)
        soup += "f " + std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + " " + std::to_string(3 * k + 3) + "\n";
    testsupport::writeFileBytes(root + "/soup.obj", soup);

    {
        auto app = session.start({QStringLiteral("round.obj")}, QString(), QStringLiteral("round.log"));
        const QString window = session.waitForWindow(*app);
        ASSERT_FALSE(window.isEmpty()) << session.report(QStringLiteral("round.log"));
        ASSERT_TRUE(Session::waitForText(session.root() + QLatin1String("/round.log"),
                                         QStringLiteral("line 4: a face of 550,002 corners; a face may have at most 4,096"),
                                         60000, app.get()))
            << session.report(QStringLiteral("round.log"));
        const QString box = session.waitForNewWindow(app->processId(), {window}, QString(), 20000);
        if (!box.isEmpty())
            session.typeKeys(box, QStringLiteral("Return"));
        QThread::msleep(300);
        ASSERT_EQ(app->state(), QProcess::Running) << session.report(QStringLiteral("round.log"));
        session.typeKeys(window, QStringLiteral("alt+F4"));
        EXPECT_EQ(Session::waitForExit(*app), 0) << session.report(QStringLiteral("round.log"));
    }

    auto app = session.start({QStringLiteral("soup.obj")}, QString(), QStringLiteral("soup.log"));
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report(QStringLiteral("soup.log"));
    ASSERT_TRUE(Session::waitForText(session.root() + QLatin1String("/soup.log"), QStringLiteral("soup.obj: Loaded"), 300000,
                                     app.get()))
        << session.report(QStringLiteral("soup.log"));
    // the square of triangles is shown right of the scan tree: a share of the view that the
    // triangles cover shows them (they cover 18 % of the square)
    const QRect view(320, 70, 960, 920);
    double drawn = 0.0;
    const QImage shown = session.waitForScreen(
        [&](const QImage& screen) {
            int count = 0, all = 0;
            for (int y = view.top(); y <= view.bottom(); y += 4)
                for (int x = view.left(); x <= view.right(); x += 4, ++all) {
                    const QColor c = screen.pixelColor(x, y);
                    count += c.red() < 200 || c.green() < 200 || c.blue() < 200;
                }
            drawn = static_cast<double>(count) / all;
            return drawn > 0.05;
        },
        120000);
    EXPECT_FALSE(shown.isNull()) << "the triangles are not shown: " << drawn << " of the view drawn"
                                 << session.report(QStringLiteral("soup.log"));
    ASSERT_EQ(app->state(), QProcess::Running) << session.report(QStringLiteral("soup.log"));
    session.typeKeys(window, QStringLiteral("alt+F4"));
    EXPECT_EQ(Session::waitForExit(*app), 0) << session.report(QStringLiteral("soup.log"));
}
