// A rounded tag picture with a centred text, as the scan tree shows a project's scanner model
// and the window its batch counter. The tag grows to the text when the text is wider.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

QPixmap drawDeviceTag(const QString& text, QColor colour, QRect rect);
