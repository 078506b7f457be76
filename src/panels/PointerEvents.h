// The mouse events the lists' check-box handlers look at: moves, presses, releases and double
// clicks.
#pragma once

#include <QEvent>

inline bool isPointerEvent(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}
