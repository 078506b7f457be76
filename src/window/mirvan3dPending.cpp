// Commands of the window whose implementation is not part of this build yet. Each exists, so
// that its action, shortcut and connections work, and says so in the status bar when used.
#include "window/mirvan3d.h"

#include <QDockWidget>

#include "scannerpanel/ScannerWindow.h"

void mirvan3d::commandNotAvailable(const QString& command)
{
    ShowMessageToStatus(tr("%1 is not available in this build yet").arg(command));
}


void mirvan3d::OnSaveProjectList(QList<quint64>) { commandNotAvailable(ui.aSaveProject->text()); }
void mirvan3d::OnSaveAll() { commandNotAvailable(ui.aSaveAll->text()); }
void mirvan3d::OnSave() { commandNotAvailable(ui.actionExport->text()); }
void mirvan3d::SaveNextProject()
{
    pendingSaveProjects.clear();
    pendingSaveCount = 0;
}

void mirvan3d::SwitchWorkspaceMode(bool simpleMode)
{
    simpleWorkspace = simpleMode && simpleDock != nullptr;
}

void mirvan3d::SwitchToDefault()
{
    restoreState(defaultWindowState, 0);
    if (scannerWindow)
        scannerWindow->loadDefaultWindowState();
}

void mirvan3d::OnMarkedAreaUpdate(uint) {}
void mirvan3d::OnTestLowMemory(bool, QString message)
{
    if (!message.isEmpty())
        ShowMessageToStatus(message, Qt::red);
}
void mirvan3d::FitInView() {}
void mirvan3d::CursorRadiusUpdate(int) {}

void mirvan3d::OnDoRunAlgorithms(int) { commandNotAvailable(ui.actionGo->text()); }
void mirvan3d::OnDoRunRegistration(bool) { commandNotAvailable(ui.actionGoRegistration->text()); }
void mirvan3d::OnDoRunFinalization(bool) { commandNotAvailable(ui.actionGoFinalization->text()); }
void mirvan3d::OnDoRunPolygonal() { commandNotAvailable(ui.actionGoPolygonal->text()); }
void mirvan3d::OnDoRunTextured() { commandNotAvailable(ui.aTexturing->text()); }
void mirvan3d::OnDoRunMultiPolygonal() { commandNotAvailable(ui.actionGoMultiPolygonal->text()); }
void mirvan3d::OnDoExport() { commandNotAvailable(ui.actionExport->text()); }
void mirvan3d::OnSettings() { commandNotAvailable(ui.actionSettings->text()); }
void mirvan3d::OnFiltration() { commandNotAvailable(ui.aFilter->text()); }
void mirvan3d::OnRemeshing() { commandNotAvailable(tr("Remeshing")); }
void mirvan3d::OnSimplification() { commandNotAvailable(tr("Simplification")); }
void mirvan3d::OnLumaBrushParamChanged() {}
void mirvan3d::OnAlign(bool checked)
{
    if (checked)
        commandNotAvailable(ui.aAlign->text());
}
void mirvan3d::AcceptChanges(QAction*) {}
void mirvan3d::DisableControlsForAcceptChanges(bool) {}

void mirvan3d::OnNavigate() {}
void mirvan3d::OnMark(bool) {}
void mirvan3d::OnCut() {}
void mirvan3d::OnPolyline(bool) {}
void mirvan3d::OnMarkArea(bool) {}
void mirvan3d::OnSmooth(bool) {}
void mirvan3d::OnTextureLumaBrush(bool) {}
void mirvan3d::OnFixChanges() {}
void mirvan3d::OnCancelChanges() {}
void mirvan3d::OnFillHoles() {}
void mirvan3d::OnMarkFrontSideOnly(bool) {}
void mirvan3d::OnCutRawFrames() {}
void mirvan3d::OnRuler(bool) {}
