// What the whole-program tests read of the window's tools tool bar and 3D view on the 1280 x 1024
// screen, where the window fills it: the "Tools" tool bar runs down the left edge, and the 3D view
// shows the sample's result in the middle of the rest.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>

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

} // namespace programtest
