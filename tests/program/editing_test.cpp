// Whole-program test of the smoothing brush on the sample project's result, as a user meets it:
// after a stroke that is cancelled or accepted nothing is marked, both cut commands are
// disabled, and Delete leaves the surface whole.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QThread>
#include <functional>

#include "programSession.h"

using programtest::Session;

namespace {

// The window fills the 1280 x 1024 screen: the "Tools" tool bar runs down the left edge, the scan
// tree's first row (the project) lies at the top of the Files dock, and the 3D view shows the
// sample's result in the middle of the rest.
const QRect toolColumn(2, 60, 42, 640);
const QRect view(320, 70, 950, 900);
const QPoint projectRow(150, 97);
const QPoint onTheModel(830, 500);
const QPoint besideTheModel(1100, 850);

int pixelsWhere(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& holds)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            count += holds(image.pixelColor(x, y));
    return count;
}

// The tool bar's picture colours: the accept button's green tick, the enabled cut buttons' red
// scissors (the cancel button's cross is red too), the marking brushes' orange.
bool green(const QColor& c)
{
    return c.green() > 140 && c.red() < 110 && c.blue() < 110;
}
bool red(const QColor& c)
{
    return c.red() > 170 && c.green() < 90 && c.blue() < 90;
}
bool orange(const QColor& c)
{
    return c.red() > 200 && c.green() > 90 && c.green() < 180 && c.blue() < 90;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            count += std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())}) > 24;
        }
    return count;
}

} // namespace

TEST(Editing, SmoothingLeavesNothingForDeleteToCut)
{
    Session session;
    QString window;
    auto app = session.startOnProcessedSample(window);
    ASSERT_TRUE(app);

    // The result alone, the last row of the tree: its editing tools show.
    const auto click = [&](const QPoint& p) {
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y()),
                         QStringLiteral("click"), QStringLiteral("1")});
    };
    click(projectRow);
    session.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("End")});
    ASSERT_FALSE(session.waitForScreen([](const QImage& s) { return pixelsWhere(s, toolColumn, orange) > 500; }).isNull())
        << "the result's tools did not show" << session.report();

    const auto moveTo = [&](const QPoint& p) {
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
    };
    for (const QString& end : {QStringLiteral("ctrl+z"), QStringLiteral("ctrl+f")}) {
        SCOPED_TRACE(end.toStdString());
        moveTo(onTheModel);
        session.typeKeys(window, QStringLiteral("s"));
        ASSERT_FALSE(session.waitForScreen([](const QImage& s) { return pixelsWhere(s, toolColumn, green) > 200; }).isNull())
            << "the smoothing brush did not start" << session.report();
        session.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 12; ++step)
            moveTo(onTheModel + QPoint(6 * step, 2 * step));
        session.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        session.typeKeys(window, end);
        moveTo(besideTheModel);
        QImage before =
            session.waitForScreen([](const QImage& s) { return pixelsWhere(s, toolColumn, green) == 0 && pixelsWhere(s, toolColumn, orange) > 500; });
        ASSERT_FALSE(before.isNull()) << "the smoothing brush did not end" << session.report();
        // The view may still be drawing the ended edit (later on a slow machine): it settles first.
        QElapsedTimer settling;
        settling.start();
        for (;;) {
            QThread::msleep(500);
            const QImage now = session.grabScreen();
            ASSERT_FALSE(now.isNull());
            const bool still = differingPixels(before, now, view) == 0;
            before = now;
            if (still)
                break;
            ASSERT_LT(settling.elapsed(), 20000) << "the view did not settle" << session.report();
        }
        before.save(session.root() + QLatin1String("/before-delete.png"));
        EXPECT_EQ(pixelsWhere(before, toolColumn, red), 0) << "a cut command is enabled";

        session.typeKeys(window, QStringLiteral("Delete"));
        // A cut would show within moments; nothing is to change.
        QElapsedTimer clock;
        clock.start();
        int changed = 0;
        while (changed == 0 && clock.elapsed() < 3000) {
            const QImage after = session.grabScreen(QStringLiteral("after-delete.png"));
            ASSERT_FALSE(after.isNull());
            changed = differingPixels(before, after, view);
            QThread::msleep(200);
        }
        EXPECT_EQ(changed, 0) << "Delete cut into the surface";
    }

    // The accepted edit is not saved: the window asks before it ends.
    EXPECT_EQ(session.closeWithoutSaving(*app, window), 0);
}
