// Ties the main window's view-mode actions (shading, visible sides, markers) to the render-mode
// bits of the main view controller. Each registered action stands for a value within a bit mask
// of the mode; triggering one computes the new mode, keeps the check marks of every action
// consistent with it and emits RenderModeChanged with the new bits. GUI thread.
#pragma once

#include <QObject>
#include <QVector>

class IGlobalObjects;
class QAction;

class RenderParmsUiMngr : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QAction* action = nullptr;
        QAction* twin = nullptr;  // a second action kept in the same check state, or null
        int value = 0;
        int mask = 0;
    };

    RenderParmsUiMngr(IGlobalObjects* globals, QObject* parent = nullptr);

    void AddAction(const Entry& entry);
    // Checks the actions for the controller's current mode and emits it.
    void Sync();
    // Emits `mode` (with the check marks following) when it differs from the controller's.
    void SetMode(unsigned mode);
    void SetEnabled(bool enabled);

signals:
    void RenderModeChanged(unsigned mode);

public slots:
    void OnActionTriggered();
    void OnDestroyToolbar();

private:
    unsigned CurrentMode() const;
    void CheckFor(unsigned mode);
    static void SetChecked(const Entry& entry, bool checked);

    QVector<Entry> entries_;
    bool busy_ = false;
    bool syncing_ = false;
    bool enabled_ = false;
    QObject* toolBar_ = nullptr;
    IGlobalObjects* globals_ = nullptr;
};
