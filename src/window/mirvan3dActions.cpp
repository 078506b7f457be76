// Which actions are available: file and processing commands only while nothing runs.
#include "window/mirvan3d.h"

#include "loader/IModelLoader.h"
#include "processing/IAlgorithmProcessor.h"
#include "scanner/link/SharedScanner.h"
#include "services/IGlobalObjects.h"

void mirvan3d::EnableActions()
{
    const bool busy = !applyScannerAvailability(!(globals->GetAlgorithmProcessor()->IsBusy() ||
                                                  globals->GetModelLoader()->IsLoading() || textureAdjustDialog != nullptr));
    for (QAction* action : {ui.actionImport, ui.aNewProject, ui.menuRecent->menuAction(), ui.aSaveProject,
                            ui.actionExport, ui.aSaveAll, ui.actionGoPolygonal, ui.actionGoMultiPolygonal,
                            ui.aTexturing, ui.actionGo, ui.actionGoRegistration, ui.actionGoFinalization,
                            ui.actionGoRegistrationMultiple, ui.actionGoFinalizationMultiple})
        action->setEnabled(!busy);
}

void mirvan3d::SetVisibleActions(bool visible)
{
    (void)visible;
}

void mirvan3d::SetActionsForSelected()
{
    EnableActions();
}
