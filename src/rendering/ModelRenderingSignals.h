// What a view controller announces to its widget, the main window and the hole list, and the
// render-mode request it takes from the window. The controllers and their stand-ins declare these
// signals only here, so listeners connect to them with compile-time checks. A controller that has
// no use for the request keeps the empty default.
#pragma once

#include <QObject>

class ModelRenderingSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void NeedUpdate();
    void ToolsDeselected();
    void RenderModeChanged();
    void HoleSetChanged();
    void RadiusUpdate(int radius);
    void toggleHole(int hole);
    void selectNavigate();

public slots:
    virtual void OnSetRenderMode(unsigned mode);
};
