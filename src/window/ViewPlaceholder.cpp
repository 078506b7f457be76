/*
 * Fills itself with a vertical gradient and opens the given menu when the right button is
 * released.
 */
#include "window/ViewPlaceholder.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

ViewPlaceholder::ViewPlaceholder(QWidget* parent, QMenu* menu) : QWidget(parent), menu_(menu)
{
    setObjectName(QStringLiteral("view"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
}

void ViewPlaceholder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Spans the current height, so it fits after a resize.
    QLinearGradient background(0, 0, 0, height());
    background.setColorAt(0, QColor(70, 76, 88));
    background.setColorAt(1, QColor(24, 26, 30));
    painter.fillRect(rect(), background);
}

void ViewPlaceholder::mouseReleaseEvent(QMouseEvent* event)
{
    // Without a menu, the click only goes to the base class.
    if (event->button() == Qt::RightButton && menu_)
        menu_->popup(event->globalPos());
    QWidget::mouseReleaseEvent(event);
}
