// Whole-program tests of the progress bar: through texturing (F6) on the sample project and
// through the load of a large mesh file, the bar fills from its start and moves while the work is
// done (no stretch of more than 15 % of the run without a change), and when the work has ended it
// reads full while the view is built, with the status line saying so.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "programSession.h"

using programtest::Session;

namespace {

bool chunk(const QColor& c)
{
    return c.blue() > 150 && c.blue() > c.red() + 60;
}

// The rows at the bottom of the screen that hold the status bar's progress bar.
constexpr int kBarRows = 30;

// The fill of the status bar's progress bar in a grab, in percent; -1 when no filled bar shows.
// The bar starts at the window's left edge; its filled part is blue, and the bar (its frame, its
// groove and the text over it) ends where the status bar's plain background begins again. The
// text hides parts of some rows, so the widest row counts.
int barPercent(const QImage& screen)
{
    int start = -1, end = -1, filled = -1;
    for (int y = screen.height() - kBarRows; y < screen.height(); ++y) {
        const QColor background = screen.pixelColor(0, y);
        int x = 0;
        while (x < 20 && !chunk(screen.pixelColor(x, y)))
            ++x;
        if (x == 20)
            continue;
        const int rowStart = x;
        int rowFilled = x;
        while (x < screen.width() && screen.pixelColor(x, y) != background) {
            if (chunk(screen.pixelColor(x, y)))
                rowFilled = x;
            ++x;
        }
        start = start < 0 ? rowStart : std::min(start, rowStart);
        end = std::max(end, x - 1);
        filled = std::max(filled, rowFilled);
    }
    if (start < 0 || end <= start)
        return -1;
    return (100 * (filled - start + 1) + (end - start + 1) / 2) / (end - start + 1);
}

struct barSample {
    qint64 ms;   // since the operation was asked for
    int percent; // -1: no bar
    bool workEnded; // the log named the building of the view before this grab began
};

// Between two grabs of the bar (its rows only). The limits below hold for grabs this far apart:
// finer grabs see more of a stretch of one fill, and coarser ones would miss short stretches;
// the grabs also leave the processors to the program doing the work.
constexpr int kGrabInterval = 100;

// The bar's fill, grabbed every kGrabInterval ms (its rows of the screen only), until `ended`
// holds and a grab shows no bar any more; `workEnded` tells whether the program has said that it
// builds the view. The whole screen at the end is kept as "screen.png".
std::vector<barSample> traceBar(Session& session, const std::function<bool()>& ended,
                                const std::function<bool()>& workEnded, int timeoutMs)
{
    std::vector<barSample> samples;
    QElapsedTimer clock;
    clock.start();
    bool last = false;
    while (clock.elapsed() < timeoutMs) {
        last = last || ended();
        const bool building = workEnded();
        const QImage screen = session.screenBottom(kBarRows);
        if (!screen.isNull())
            samples.push_back({clock.elapsed(), barPercent(screen), building});
        if (last && !samples.empty() && samples.back().percent < 0)
            break;
        QThread::msleep(kGrabInterval);
    }
    session.grabScreen();
    return samples;
}

// The run of the work: the longest stretch of grabs that show the bar neither full nor gone, nor
// began after the program said it builds the view (what follows is that building). A stale bar at
// the start (the operation before, whose bar can still read 99 while its view is built, then goes)
// is a stretch of its own and does not count. Within the run, the longest time the grabs show the
// bar holding one fill, as a share of the run; the count of grabs within it in `grabs`. Times are
// the grabs' own, so the measure stays a share of the run however slow the machine.
double longestStill(const std::vector<barSample>& samples, int& grabs, qint64& runMs)
{
    const auto working = [&](std::size_t i) {
        return samples[i].percent >= 0 && samples[i].percent < 100 && !samples[i].workEnded;
    };
    std::size_t first = 0, end = 0;
    for (std::size_t from = 0; from < samples.size();) {
        if (!working(from)) {
            ++from;
            continue;
        }
        std::size_t to = from;
        while (to < samples.size() && working(to))
            ++to;
        if (to - from > end - first) {
            first = from;
            end = to;
        }
        from = to;
    }
    if (end == samples.size() && end > first)
        --end; // the last grab ends the run
    grabs = static_cast<int>(end - first);
    if (end <= first)
        return 1.0;
    runMs = samples[end].ms - samples[first].ms;
    if (runMs <= 0)
        return 1.0;
    // A fill held from the first grab that shows it to the last: what the grabs prove. (Up to the
    // next fill's first grab would add a whole grab's time, which on a busy machine is a fifth of a
    // short run by itself.)
    qint64 longest = 0, since = samples[first].ms;
    for (std::size_t i = first + 1; i <= end; ++i)
        if (i == end || samples[i].percent != samples[i - 1].percent) {
            longest = std::max(longest, samples[i - 1].ms - since);
            since = samples[i].ms;
        }
    return static_cast<double>(longest) / static_cast<double>(runMs);
}

std::string describe(const std::vector<barSample>& samples)
{
    std::string text;
    for (const barSample& s : samples)
        text += std::to_string(s.ms) + "ms:" + std::to_string(s.percent) + " ";
    return text;
}

// The run was grabbed at least `minGrabs` times and the bar held no fill longer than `share` of it.
void expectMoving(const std::vector<barSample>& samples, int minGrabs, double share)
{
    int grabs = 0;
    qint64 run = 0;
    const double still = longestStill(samples, grabs, run);
    std::printf("the bar held one fill for at most %.1f %% of the %lld ms run (%d grabs)\n", still * 100,
                static_cast<long long>(run), grabs);
    ASSERT_GE(grabs, minGrabs) << "too few grabs of the bar to judge its steps: " << describe(samples);
    EXPECT_LE(still, share) << "the bar stood still for " << still * 100 << " % of the " << run
                            << " ms run: " << describe(samples);
}

// A wavy grid of n x n vertices as OBJ text, about 70 bytes a vertex.
bool writeGrid(const QString& path, int n)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    text.reserve(1 << 22);
    const auto flush = [&] {
        file.write(text);
        text.clear();
    };
    char line[96];
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            text += QByteArray(line, std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", i * 0.1, j * 0.1,
                                                   std::sin(i * 0.05) * std::cos(j * 0.07)));
            if (text.size() > (1 << 22) - 128)
                flush();
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
            text += QByteArray(line, std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c));
            if (text.size() > (1 << 22) - 128)
                flush();
        }
    flush();
    return file.error() == QFile::NoError;
}

constexpr double kLongestStillShare = 0.15;
// Texturing still has steps that report seldom or nothing while they run, each a stretch of one
// fill: the merging of the atlas's charts, which counts a chart only when it leaves the merge
// queue for good (the sample has a few charts, whose joins are tried and flattened before the
// first leaves), the partition of the sample's one large chart before its parts are partitioned
// side by side, the allocation of the blending's float frame buffer, made after the atlas so as
// not to add to its memory (4096 x 4096 texels of four floats and their depth, which the driver
// takes as fresh pages in one call: under software OpenGL on a host whose page faults are slow,
// 0.9 to 1.2 s, a fifth to a quarter of the sample's run), and the inpainting of the largest group of holes (one connected hole, one call).
// Each is a fraction of the run however busy the machine; 30 % leaves a margin above the longest.
constexpr double kLongestStillShareOfTexturing = 0.30;

} // namespace

TEST(Progress, TheTexturingBarMovesThroughTheAtlasAndTheBlending)
{
    Session session;
    QString window;
    auto app = session.startOnProcessedSample(window);
    ASSERT_TRUE(app);

    const auto log = [&] { return session.readFile(QStringLiteral("tessik.log")); };
    const int before = log().size();
    session.typeKeys(window, QStringLiteral("F6"));
    const std::vector<barSample> samples =
        traceBar(
            session, [&] { return log().contains(QLatin1String("Texturing: Processing completed")); },
            [&] { return log().mid(before).contains(QLatin1String("Texturing: Building the view...")); }, 600000);
    ASSERT_TRUE(log().contains(QLatin1String("Texturing: Processing completed"))) << session.report();

    expectMoving(samples, 12, kLongestStillShareOfTexturing);
    // The bar fills from its start: filtering by size, done at once before the texturing, takes
    // a sliver of it, not the first half. How early the first grab comes depends on the machine's
    // load; the run's steps above hold none of them longer than a quarter of the run, so one reads
    // below 40 in any case.
    int lowest = 100;
    for (const barSample& s : samples)
        if (s.percent >= 0 && !s.workEnded)
            lowest = std::min(lowest, s.percent);
    EXPECT_LT(lowest, 40) << describe(samples);
    // The end of the work is named in the status line before the view is built.
    const QString after = log().mid(before);
    const int building = after.indexOf(QLatin1String("Status: Texturing: Building the view..."));
    EXPECT_GE(building, 0) << after.toStdString();
    EXPECT_LT(building, after.indexOf(QLatin1String("Texturing: Processing completed"))) << after.toStdString();

    // The textured result is not saved: the window asks before it ends.
    EXPECT_EQ(session.closeWithoutSaving(*app, window), 0);
}

TEST(Progress, TheLoadOfALargeMeshMovesWithTheBytesRead)
{
    Session session;
    const QString mesh = session.root() + QLatin1String("/Large grid.obj");
    ASSERT_TRUE(writeGrid(mesh, 1000)); // 2 million faces, 70 MB
    auto app = session.start({});
    const QString window = session.waitForWindow(*app);
    ASSERT_FALSE(window.isEmpty()) << session.report();

    // Opened from the window, so the whole load is seen (one named at the start may be half done
    // before the window shows).
    session.typeKeys(window, QStringLiteral("ctrl+o"));
    const QString dialog = session.waitForNewWindow(app->processId(), {window}, QStringLiteral("^Open"));
    ASSERT_FALSE(dialog.isEmpty()) << session.report();
    session.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), mesh});
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    const auto log = [&] { return session.readFile(QStringLiteral("tessik.log")); };
    const std::vector<barSample> samples =
        traceBar(
            session, [&] { return log().contains(QLatin1String("Large grid.obj: Loaded")); },
            [&] { return log().contains(QLatin1String("Large grid.obj: Building the view...")); }, 600000);
    ASSERT_TRUE(log().contains(QLatin1String("Large grid.obj: Loaded"))) << session.report();

    expectMoving(samples, 8, kLongestStillShare);
    const QString text = log();
    const int building = text.indexOf(QLatin1String("Status: Large grid.obj: Building the view..."));
    EXPECT_GE(building, 0) << text.toStdString();
    EXPECT_LT(building, text.indexOf(QLatin1String("Large grid.obj: Loaded"))) << text.toStdString();

    app->terminate();
    Session::waitForExit(*app);
}
