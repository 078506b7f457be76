// What the whole-program tests read of the window's tools tool bar and 3D view on the 1280 x 1024
// screen, where the window fills it: the "Tools" tool bar runs down the left edge, and the 3D view
// shows the sample's result in the middle of the rest; and a stroke of the smoothing brush there.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>

#include <gtest/gtest.h>

#include "programSession.h"

namespace programtest {

inline const QRect kToolColumn(2, 60, 42, 640);
inline const QPoint kOnTheModel(830, 500);

// The pixels of `area` (clipped to the image) whose colour `holds`.
inline int pixelsWhere(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& holds)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            count += holds(image.pixelColor(x, y));
    return count;
}

// The tool bar's picture colours: the accept button's green tick, the enabled cut buttons' red
// scissors (the cancel button's cross is red too), the marking brushes' orange.
inline bool green(const QColor& c)
{
    return c.green() > 140 && c.red() < 110 && c.blue() < 110;
}
inline bool red(const QColor& c)
{
    return c.red() > 170 && c.green() < 90 && c.blue() < 90;
}
inline bool orange(const QColor& c)
{
    return c.red() > 200 && c.green() > 90 && c.green() < 180 && c.blue() < 90;
}

// Moves the pointer to `p` on the screen.
inline void movePointerTo(Session& session, const QPoint& p)
{
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
}

// With the result's tools shown: the smoothing brush started ("s") over the model, a stroke across
// it, and the button released, the brush still on (its edit is then accepted or undone).
inline void strokeTheSmoothingBrush(Session& session, const QString& window)
{
    movePointerTo(session, kOnTheModel);
    session.typeKeys(window, QStringLiteral("s"));
    ASSERT_FALSE(session.waitForScreen([](const QImage& s) { return pixelsWhere(s, kToolColumn, green) > 200; }).isNull())
        << "the smoothing brush did not start" << session.report();
    session.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 12; ++step)
        movePointerTo(session, kOnTheModel + QPoint(6 * step, 2 * step));
    session.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

} // namespace programtest
