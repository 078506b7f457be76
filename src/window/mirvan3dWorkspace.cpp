// The two workspaces and the keys the window handles itself. The simple workspace hides the menus
// and tool bars, and with them the actions' shortcuts, so the window answers a few keys there;
// Space over the 3D view gives navigation while it is held, in both workspaces.
#include "window/mirvan3d.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcutEvent>
#include <QToolBar>

#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "rendering/IModelRendering.h"
#include "rendering/Model3DWidget.h"
#include "scannerpanel/ScannerWindow.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "window/ToolsDockWidget.h"
#include "window/ToolsSimpleDockWidget.h"

namespace {

const char* const kSimpleDockStyle = "QDockWidget{color:palette(button);} QWidget::title{border:none;}";

bool isPress(QEvent* event)
{
    return event->type() == QEvent::KeyPress;
}

} // namespace

// Sees every event of the process and consumes none, except the shortcut events it resolves
// itself (two visible actions sharing a key, see resolveSharedShortcut).
bool mirvan3d::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Shortcut:
        if (resolveSharedShortcut(watched, event))
            return true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isPress(event) && retryCommandKey(watched, key))
            return true;
        if (watched == this)
            onWindowKeyPress(key);
        else if (scanTree && watched == static_cast<QObject*>(scanTree) && isPress(event))
            onScanTreeKeyPress(key);
        break;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The toolkit passes over the shortcut of a disabled action, and the key then reaches a widget as
// a plain key press. A command whose action is disabled only because the window has not yet taken
// in the end of a run, a load or a save is tried again with its availability read afresh, so that
// a key pressed between two runs is never lost.
bool mirvan3d::retryCommandKey(QObject* watched, QKeyEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (simpleWorkspace || event->isAutoRepeat() || !widget || widget->window() != this ||
        QApplication::activeModalWidget())
        return false;
    const QKeySequence pressed(static_cast<int>(event->modifiers() & ~Qt::KeypadModifier) | event->key());
    for (QAction* action :
         {ui.actionGoPolygonal, ui.aTexturing, ui.actionGoMultiPolygonal, ui.actionGo, ui.actionGoRegistration,
          ui.actionGoFinalization, ui.actionGoRegistrationMultiple, ui.actionGoFinalizationMultiple,
          ui.actionExport, ui.aSaveProject, ui.aSaveAll, ui.actionImport, ui.aNewProject}) {
        if (action->isEnabled() || action->shortcut().isEmpty() || action->shortcut() != pressed)
            continue;
        EnableActions();
        if (!action->isEnabled())
            return false;
        action->trigger();
        return true;
    }
    return false;
}

void mirvan3d::onWindowKeyPress(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool viewFocused = view && view->hasFocus();

    if (!isPress(event)) {
        // the tool chosen before Space comes back, also for an auto-repeated release
        if (key == Qt::Key_Space && toolBeforeSpace && viewFocused)
            toolBeforeSpace->trigger();
        return;
    }
    if (key == Qt::Key_Space && viewFocused && !ui.aAlign->isChecked()) {
        toolBeforeSpace = toolActionGroup ? toolActionGroup->checkedAction() : nullptr;
        ui.aNavigate->trigger();
    }
    if (event->isAutoRepeat())
        return;

    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (simpleWorkspace) {
        Ui_ToolsSimpleDockWidget* buttons = simpleDock ? &simpleDock->widgets() : nullptr;
        switch (key) {
        case Qt::Key_F1:
            ShowManual();
            About();
            break;
        case Qt::Key_Escape:
            close();
            break;
        case Qt::Key_F5:
        case Qt::Key_F6:
            // read afresh, as for the advanced workspace's keys
            if (buttons && !buttons->pbGo->isEnabled())
                EnableActions();
            if (buttons && buttons->pbGo->isEnabled())
                OnDoRunTextured();
            break;
        case Qt::Key_F10:
            if (buttons && buttons->pbSettings->isEnabled())
                OnSettings();
            break;
        case Qt::Key_O:
            if (ctrl && buttons && buttons->pbImport->isEnabled())
                OnOpenProject(QString());
            break;
        case Qt::Key_S:
            if (ctrl && buttons && buttons->pbExport->isEnabled())
                OnSave();
            break;
        case Qt::Key_F11:
            toggleWorkspace();
            break;
        default:
            break;
        }
        return;
    }

    if ((key == Qt::Key_D && ctrl) || key == Qt::Key_Escape) {
        if (std::shared_ptr<IModelRendering> rendering = globals->GetModelRendering())
            rendering->ClearSelection();
        if (key == Qt::Key_Escape && ui.aNavigate->isEnabled())
            ui.aNavigate->trigger();
        return;
    }
    if (key == Qt::Key_Backspace && ctrl && modifiers.testFlag(Qt::AltModifier))
        OnDoRunAlgorithms(0);
    else if (key == Qt::Key_F11)
        toggleWorkspace();
}

// The selection is read before the question: what the user saw selected is what goes.
void mirvan3d::onScanTreeKeyPress(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete)
        return;
    ModelIdSet selection;
    globals->GetModelStorage()->GetSelectionWithChildren(selection);
    if (QMessageBox::question(this, QCoreApplication::applicationName(),
                              tr("Are you sure you want to delete selected item(s)?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
        scanTree->OnDeleteSelectedObjects(selection);
}

// "L" (lasso and luminosity brush) and "A" (texture adjustment and add-to-base) each belong to
// two actions. When both are visible and enabled the toolkit finds the key ambiguous and runs
// neither, so the context decides here: "A" adds to the base while the alignment tool is on and
// adjusts the texture otherwise; "L" picks the lasso, and the luminosity brush when the lasso is
// the current tool already (pressing L again switches between the two).
bool mirvan3d::resolveSharedShortcut(QObject* watched, QEvent* event)
{
    auto* shortcut = static_cast<QShortcutEvent*>(event);
    auto* action = qobject_cast<QAction*>(watched);
    if (!action || !shortcut->isAmbiguous())
        return false;
    QAction* chosen = nullptr;
    const QKeySequence keys = shortcut->key();
    if (keys == ui.aLassoDoubleSide->shortcut() && keys == ui.aTextureLumaBrush->shortcut())
        chosen = ui.aLassoDoubleSide->isChecked() ? ui.aTextureLumaBrush : ui.aLassoDoubleSide;
    else if (keys == ui.aTextureAdjust->shortcut() && keys == ui.aAlignAdd->shortcut())
        chosen = ui.aAlign->isChecked() ? ui.aAlignAdd : ui.aTextureAdjust;
    if (!chosen)
        return false;
    if (chosen->isEnabled() && chosen->isVisible())
        chosen->trigger();
    return true;
}

void mirvan3d::toggleWorkspace()
{
    simpleWorkspace = !simpleWorkspace;
    SwitchWorkspaceMode(simpleWorkspace);
}

void mirvan3d::SwitchWorkspaceMode(bool simpleMode)
{
    const QDockWidget::DockWidgetFeatures movable =
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    if (simpleMode) {
        OnCancelChanges();
        ui.aNavigate->setChecked(true);
        // before the window is first shown there is no layout worth keeping
        if (isVisible())
            workspaceState = saveState(0);
        if (simpleDock) {
            simpleDock->setFloating(false);
            simpleDock->setStyleSheet(QLatin1String(kSimpleDockStyle));
            simpleDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
        }
        if (toolsDock)
            toolsDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
        if (scannerProgramExists && scannerDock && simpleDock) {
            scannerDock->setStyleSheet(simpleDock->styleSheet());
            scannerDock->setFeatures(simpleDock->features());
            addDockWidget(Qt::RightDockWidgetArea, scannerDock);
        }
        if (simpleDock)
            addDockWidget(Qt::LeftDockWidgetArea, simpleDock);
        if (toolsDock)
            emit toolsDock->toggleViewAction()->triggered(false);
        if (simpleDock)
            emit simpleDock->toggleViewAction()->triggered(true);
    } else {
        // Docked: shown again from the Window menu it takes its place at the left, where a
        // floating dock never placed before would cover the menu bar.
        if (simpleDock) {
            simpleDock->setFloating(false);
            simpleDock->setStyleSheet(QString());
            simpleDock->setFeatures(movable);
        }
        if (toolsDock)
            toolsDock->setFeatures(movable);
        if (simpleDock)
            simpleDock->close();
        if (toolsDock)
            emit toolsDock->toggleViewAction()->triggered(true);
        if (scannerProgramExists && scannerDock) {
            scannerDock->setStyleSheet(QString());
            scannerDock->setFeatures(simpleDock ? simpleDock->features() : movable);
        }
        if (!workspaceState.isEmpty())
            restoreState(workspaceState, 0);
    }

    menuBar()->setVisible(!simpleMode);
    for (QToolBar* bar : findChildren<QToolBar*>()) {
        if (scannerWindow && bar->parent() == static_cast<QObject*>(scannerWindow))
            continue;
        emit bar->toggleViewAction()->triggered(!simpleMode);
        bar->toggleViewAction()->setEnabled(!simpleMode);
    }
    if (simpleDock) {
        Ui_ToolsSimpleDockWidget& buttons = simpleDock->widgets();
        buttons.pbAdvanced->setVisible(simpleMode);
        buttons.pbAdvanced->setMaximumHeight(simpleMode ? buttons.pbGo->height() : 0);
    }
    simpleWorkspace = simpleMode;
    EnableActions();
    if (globals->GetModelStorage()->GetObjectCount(ObjectScan) > 1 && toolsDock)
        toolsDock->scanModel()->Reload();
}

void mirvan3d::SwitchToDefault()
{
    const QString recentKey = globals->GetName(globalTables::NameRecentOpenList);
    const QStringList recent = windowSettings.value(recentKey).toStringList();
    windowSettings.remove(QString());
    windowSettings.setValue(recentKey, recent);
    restoreState(defaultWindowState, 0);
    if (scannerProgramExists && scannerWindow)
        scannerWindow->loadDefaultWindowState();
    SwitchWorkspaceMode(false);
}
