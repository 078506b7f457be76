// Which commands are available: the file and processing commands follow the busy state, the
// active projects and their results; the editing tools follow what is selected in the scan tree.
#include "window/mirvan3d.h"

#include <QTimer>
#include <QToolBar>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "processing/IAlgorithmProcessor.h"
#include "scanner/link/SharedScanner.h"
#include "services/IGlobalObjects.h"
#include "window/PresetComboBox.h"
#include "window/ToolsDockWidget.h"
#include "window/ToolsSimpleDockWidget.h"

// Recomputes each state from scratch, so it can be called after any change without knowing what
// changed. The texture adjustment dialog counts as work in progress for as long as its pointer is
// set, and applyScannerAvailability has the last word on whether the window is idle.
void mirvan3d::EnableActions()
{
    IModelStorage* model = globals->GetModelStorage();
    const bool idle = applyScannerAvailability(!globals->GetAlgorithmProcessor()->IsBusy() && !textureAdjustDialog &&
                                               !globals->GetModelLoader()->IsLoading());
    const int projects = model->GetObjectCount(ObjectProject);
    // Without a scan tree both counts are 0, which disables whatever needs an active project.
    // Index 0 and index 1 are added up: two projects of the first kind and one of the second give
    // activeProjects 3, while activeScannerProjects stays 2.
    const int activeScannerProjects = scanTree ? scanTree->GetActiveProjectIndex(0).size() : 0;
    const int activeProjects = activeScannerProjects + (scanTree ? scanTree->GetActiveProjectIndex(1).size() : 0);

    // Only the last scan of the first active project decides. If there is no active project, no
    // scan, or a lookup fails, this stays false and both export and texturing are off.
    bool hasResult = false;
    if (projects >= 1 && scanTree) {
        const QModelIndexList active = scanTree->GetActiveProjectIndex(-1);
        ModelIdList scans;
        ModelScanInfo last;
        if (!active.isEmpty() && model->GetObjectIds(active.first().internalId(), scans, ObjectScan, true) &&
            !scans.isEmpty() && model->GetScanInfo(scans.last(), last, nullptr))
            hasResult = last.nonTexturedResult || last.texturedResult;
    }

    for (QAction* action : {ui.actionImport, ui.actionGo, ui.aNewProject, ui.menuRecent->menuAction()})
        action->setEnabled(idle);
    if (presetBox)
        presetBox->setEnabled(idle);
    ui.actionExport->setEnabled(idle && hasResult);
    const bool start = idle && activeProjects >= 1;
    ui.actionExportAll->setEnabled(start);
    ui.menuStart->setEnabled(start);
    ui.menuStart->menuAction()->setEnabled(start);
    for (QAction* action : {ui.actionGoPolygonal, ui.actionGoRegistration, ui.actionGoFinalization})
        action->setEnabled(start);
    ui.aTexturing->setEnabled(idle && hasResult);
    // Counts only the index 0 projects, so one of each kind enables the start commands but not
    // this one.
    ui.actionGoMultiPolygonal->setEnabled(idle && activeScannerProjects >= 2);
    ui.menuAlgorithmMultiple->menuAction()->setEnabled(ui.actionGoMultiPolygonal->isEnabled());
    ui.toolBar->setEnabled(idle && projects >= 1);
    ui.aSaveProject->setEnabled(start);
    ui.aSaveAll->setEnabled(start);
    // The simple dock copies states set above, so this block has to stay after them.
    if (simpleDock) {
        Ui_ToolsSimpleDockWidget& simple = simpleDock->widgets();
        simple.pbImport->setEnabled(idle);
        simple.pbExport->setEnabled(ui.actionExport->isEnabled());
        simple.pbGo->setEnabled(ui.menuStart->isEnabled());
    }

    // SetActionsForSelected also goes back to navigation, but it runs only when the tools dock
    // exists; this covers busy times without the dock.
    if (!idle)
        ui.aNavigate->setChecked(true);
    if (toolsDock)
        SetActionsForSelected();
}

// Works in layers: SetVisibleActions first gives every toolbar action the same visibility, then
// the lines after it override single actions. Moving an override above that call would lose it.
void mirvan3d::SetActionsForSelected()
{
    ui.aNavigate->setChecked(true);
    IModelStorage* model = globals->GetModelStorage();
    ModelIdSet selection;
    model->GetSelectionWithChildren(selection);
    if (selection.isEmpty()) {
        SetVisibleActions(false);
        return;
    }

    // the projects selected in the tree: a raw one (last scan not a result) wins
    bool rawProject = false, resultProject = false;
    // One raw project settles the matter and ends the loop, even if result projects were seen
    // before it. Projects without scans, or whose scan data can't be read, count as neither.
    if (scanTree) {
        for (const QModelIndex& project : scanTree->GetProjectIndex()) {
            if (!scanTree->selectionModel()->isSelected(project))
                continue;
            ModelIdList scans;
            ModelScanInfo last;
            if (!model->GetObjectIds(project.internalId(), scans, ObjectScan, true) || scans.isEmpty() ||
                !model->GetScanInfo(scans.last(), last, nullptr))
                continue;
            const bool result = last.nonTexturedResult || last.texturedResult;
            if (!result) {
                rawProject = true;
                break;
            }
            resultProject = true;
        }
        if (rawProject)
            resultProject = false;
    }
    // A raw project counts as an empty selection from here on: the single-frame check is skipped,
    // aAlign is hidden and aMark stays enabled.
    const int n = rawProject ? 0 : selection.size();

    bool meshTools = false, textureTools = false;
    // The mesh and texture tools need exactly one selected object that is a frame with a scan as
    // its parent; if one of the lookups fails, both flags stay false.
    if (n == 1 && !resultProject) {
        const quint64 id = *selection.begin();
        quint64 parent = 0;
        ModelScanInfo scan;
        ModelFrameRecord frame;
        if (model->GetParentId(id, parent) && model->GetScanInfo(parent, scan, nullptr) && model->GetFrameInfo(id, frame)) {
            meshTools = scan.nonTexturedResult;
            textureTools = scan.texturedResult || frame.info.isTexture;
        }
    }
    // Turns false as soon as one selected object has a parent scan that is not captured. Objects
    // without a parent scan don't affect it.
    bool noResultFrame = true;
    for (quint64 id : selection) {
        quint64 parent = 0;
        ModelScanInfo scan;
        if (model->GetParentId(id, parent) && model->GetScanInfo(parent, scan, nullptr) && !scan.isCaptured)
            noResultFrame = false;
    }
    // Several objects keep the tools only if none comes from a scan that is not captured: two
    // frames of captured scans give n = 2 and true, but swapping one for a frame of a processed
    // scan gives false. A single textured frame of such a scan also gives false; its texture tools
    // are shown by the overrides below.
    const bool showTools = !rawProject && !resultProject && !(textureTools && !noResultFrame) && (n <= 1 || noResultFrame);
    SetVisibleActions(showTools);

    for (QAction* action : {ui.aFillHoles, ui.aFilter, ui.aRemesh, ui.aSimplify, ui.aSmooth, ui.aCutFrames})
        action->setVisible(meshTools);
    // The action just before aFilter in the toolbar follows its visibility. The test for > 0
    // covers both a missing aFilter (-1) and one with nothing before it (0).
    const QList<QAction*> tools = ui.toolBar->actions();
    const int filter = tools.indexOf(ui.aFilter);
    if (filter > 0)
        tools[filter - 1]->setVisible(ui.aFilter->isVisible());
    ui.aTextureAdjust->setVisible(textureTools);
    ui.aTextureLumaBrush->setVisible(textureTools && !noResultFrame);
    // SetVisibleActions(true) has just shown these two as well, so they are hidden again unless
    // smoothing is checked.
    ui.aFixChanges->setVisible(ui.aSmooth->isChecked());
    ui.aCancelChanges->setVisible(ui.aSmooth->isChecked());
    ui.aAlign->setVisible(n > 1);
    ui.aAlignAdd->setVisible(ui.aAlign->isChecked());
    ui.aMark->setEnabled(n <= 1);
    ui.aMarkArea->setEnabled(ui.aMark->isEnabled());
    ui.aRuler->setVisible(meshTools || textureTools || noResultFrame);
}

// Sets the base state on which SetActionsForSelected builds. The navigation action and the second
// toolbar action stay visible either way, but navigation is enabled only together with the tools.
void mirvan3d::SetVisibleActions(bool visible)
{
    const QList<QAction*> tools = ui.toolBar->actions();
    for (QAction* action : tools)
        action->setVisible(visible);
    ui.aNavigate->setVisible(true);
    if (tools.size() > 1)
        tools[1]->setVisible(true);
    ui.aNavigate->setEnabled(visible);
    if (visible) {
        // The loop above has also shown the action in front of aFixChanges, so it is hidden again
        // here.
        const int fix = tools.indexOf(ui.aFixChanges);
        if (fix > 0)
            tools[fix - 1]->setVisible(false);
    }
}

void mirvan3d::OnMarkedAreaUpdate(uint trianglesMarked)
{
    // Cutting needs at least one marked triangle; a count of 0 turns both actions off.
    ui.aCut->setEnabled(trianglesMarked != 0);
    ui.aCutFrames->setEnabled(trianglesMarked != 0);
}

void mirvan3d::OnTestLowMemory(bool isLowVideoMemory, QString message)
{
    DisableControlsForAcceptChanges(isLowVideoMemory);
    ui.toolBar->setEnabled(!isLowVideoMemory);
    if (isLowVideoMemory) {
        ShowMessageToStatus(QStringLiteral("<b>%1</b>").arg(message), Qt::red);
        // Has to follow DisableControlsForAcceptChanges, so that the tabs end up enabled whatever
        // that call did to them.
        if (toolsDock)
            toolsDock->widgets().tabWidget->setEnabled(true);
        // The warning stays for 15 seconds. With the window as context object, the timer does not
        // fire once the window is destroyed.
        QTimer::singleShot(15000, this, [this] {
            ShowMessageToStatus();
            EnableControlsForAcceptChanges();
        });
    } else {
        ShowMessageToStatus(QString());
        DisableControlsForAcceptChanges(false);
    }
}
