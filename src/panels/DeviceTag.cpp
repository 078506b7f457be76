/*
 * Paints a half-transparent rounded box with the text in black on top and returns it as a pixmap.
 */
#include "panels/DeviceTag.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

QPixmap drawDeviceTag(const QString& text, QColor colour, QRect rect)
{
    QFont font;
    font.setStyleHint(QFont::Monospace, QFont::PreferAntialias);
    font.setPixelSize(std::max(1, rect.height() / 2));
    const int w = QFontMetrics(font).horizontalAdvance(text);
    if (w + 4 > rect.width())
        rect.setRight(rect.left() + w - 1);
    colour.setAlphaF(0.7);

    // The image starts at 0,0 whatever the rect's left and top, so an offset rect leaves a
    // transparent margin: left 10 and width 50 give right 59 and an image 60 wide.
    QImage image(std::max(1, rect.right() + 1), std::max(1, rect.bottom() + 1), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour);
    painter.setBrush(colour);
    const qreal radius = rect.height() / 4;
    painter.drawRoundedRect(rect, radius, radius, Qt::AbsoluteSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.end();
    return QPixmap::fromImage(image);
}
