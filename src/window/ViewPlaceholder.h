// Stand-in for the 3D view in the middle of the main window until the OpenGL view widget is part
// of the build: a plain dark area that pops up the View menu on a right click, as the view does.
#pragma once

#include <QWidget>

class QMenu;

class ViewPlaceholder : public QWidget {
    Q_OBJECT

public:
    ViewPlaceholder(QWidget* parent, QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QMenu* menu_;
};
