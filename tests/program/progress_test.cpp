// Whole-program test of the progress bar during texturing (F6) on the sample project: once the
// blending has begun, the bar climbs through the blending's share instead of jumping to 100.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <vector>

#include "programSession.h"

using programtest::Session;

namespace {

bool chunk(const QColor& c)
{
    return c.blue() > 150 && c.blue() > c.red() + 60;
}

// The fill of the status bar's progress bar in a grab, in percent; -1 when no filled bar shows.
// The bar starts at the window's left edge; its filled part is blue, and the bar (its frame, its
// groove and the text over it) ends where the status bar's plain background begins again. The
// text hides parts of some rows, so the widest row counts.
int barPercent(const QImage& screen)
{
    int start = -1, end = -1, filled = -1;
    for (int y = screen.height() - 30; y < screen.height(); ++y) {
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

} // namespace

TEST(Progress, TheTexturingBarClimbsThroughTheBlending)
{
    Session session;
    QString window;
    auto app = session.startOnProcessedSample(window);
    ASSERT_TRUE(app);

    // Each grab is placed by what the log said before it and after it.
    const auto logSays = [&](const char* text) { return session.readFile(QStringLiteral("tessik.log")).contains(QLatin1String(text)); };
    session.typeKeys(window, QStringLiteral("F6"));
    int beforeBlending = -1;
    std::vector<int> duringBlending;
    QElapsedTimer clock;
    clock.start();
    while (!logSays("Texturing: Processing completed") && clock.elapsed() < 600000) {
        // grabs count from the texturing stage's start: before it the bar may still show the
        // processed sample's 100 while its scene is rebuilt (seconds in a slow build)
        const bool texturing = logSays("message: generating atlas...");
        const bool blending = logSays("message: blending...");
        const int percent = barPercent(session.grabScreen());
        if (logSays("Texturing: Processing completed"))
            break;
        if (!texturing)
            continue;
        if (!blending && !logSays("message: blending..."))
            beforeBlending = std::max(beforeBlending, percent);
        else if (blending && percent >= 0)
            duringBlending.push_back(percent);
    }
    ASSERT_TRUE(logSays("Texturing: Processing completed")) << session.report();
    ASSERT_GT(beforeBlending, 0) << "no bar seen before the blending";
    ASSERT_FALSE(duringBlending.empty()) << "no bar seen during the blending";
    EXPECT_TRUE(std::any_of(duringBlending.begin(), duringBlending.end(),
                            [&](int p) { return p > beforeBlending && p < 100; }))
        << "before the blending up to " << beforeBlending << " %, during it " << testing::PrintToString(duringBlending);

    // The textured result is not saved: the window asks before it ends.
    EXPECT_EQ(session.closeWithoutSaving(*app, window), 0);
}
