// The window's working surroundings: the docks, the Window menu, the editing-tool group and the
// connections of the editing actions, built once by the constructor.
#include "window/mirvan3d.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QTabBar>
#include <QTabWidget>

#include "panels/SelectScansTreeView.h"
#include "rendering/IModelRendering.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "window/PresetComboBox.h"
#include "window/ToolsDockWidget.h"
#include "window/ToolsSimpleDockWidget.h"

// Builds the window's docks, fills the Window menu with their toggles and joins the signals of
// docks, scan tree and tool actions to the window's slots. Order matters: widgets exist before
// they are connected, and the layout is saved once everything is in place but before the stored
// workspace is applied. SetDockType later turns the pages of the advanced dock, whose tab signal
// retitles it, and retranslateDocks renews the texts after a language change. Both test the dock
// pointers first, so a dock that is still null is passed over.
void mirvan3d::OnInitTools()
{
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    initScannerDock();

    // the simple workspace's dock, hidden until that workspace is shown
    simpleDock = new ToolsSimpleDockWidget(globals, this);
    // QDockWidget ties this action's triggered signal to its own show and hide code, so sending
    // false hides the dock just as unchecking its menu entry would.
    emit simpleDock->toggleViewAction()->triggered(false);
    simpleDock->installEventFilter(this);
    // The empty qOverload<> picks the overload without parameters. A direct connection runs the
    // slot inside the emit, so the slot has finished when the dock's code goes on.
    connect(simpleDock, &ToolsSimpleDockWidget::DoImport, this, qOverload<>(&mirvan3d::OnOpenProject), Qt::DirectConnection);
    connect(simpleDock, &ToolsSimpleDockWidget::DoRunAlgorithms, this, &mirvan3d::OnDoRunTextured, Qt::DirectConnection);
    connect(simpleDock, &ToolsSimpleDockWidget::DoExport, this, &mirvan3d::OnSave, Qt::DirectConnection);
    connect(simpleDock, &ToolsSimpleDockWidget::DoSettings, this, &mirvan3d::OnSettings, Qt::DirectConnection);
    connect(simpleDock->widgets().pbAdvanced, &QAbstractButton::released, this, qOverload<>(&mirvan3d::SwitchWorkspaceMode));
    addDockWidget(Qt::LeftDockWidgetArea, simpleDock);

    // the advanced workspace's dock with the scan tree and the hole list
    toolsDock = new ToolsDockWidget(globals, this);
    toolsDock->installEventFilter(this);
    Ui_ToolsDockWidget& dock = toolsDock->widgets();
    // With the bar hidden the user cannot click from page to page; SetDockType changes the page
    // from code.
    dock.tabWidget->tabBar()->hide();
    scanTree = dock.treeScans;
    connect(dock.tabWidget, &QTabWidget::currentChanged, this, &mirvan3d::OnAdvancedTabChanged);
    // A page set before the connection sent no signal to this window, so the dock gets its first
    // title from a direct call.
    OnAdvancedTabChanged(0);
    connect(scanTree, &SelectScansTreeView::AdjustTexture, this, &mirvan3d::OnTextureAdjust);
    connect(scanTree, &SelectScansTreeView::ProjectSplit, this, &mirvan3d::OnProjectSplit);
    connect(scanTree, &SelectScansTreeView::UpdateOperationData, this, &mirvan3d::OnUpdateOperationData,
            Qt::DirectConnection);
    connect(scanTree, &SelectScansTreeView::CreateSaveTask, this, &mirvan3d::OnSaveProjectList);
    connect(ui.aSaveProject, &QAction::triggered, scanTree, &SelectScansTreeView::OnSaveProjectContext);
    connect(toolsDock, &ToolsDockWidget::DoCurrentChange, ui.aNavigate, &QAction::trigger);
    addDockWidget(Qt::LeftDockWidgetArea, toolsDock);

    // Window menu: the docks' toggles, the tool bars' toggles and the default layout
    if (scannerDock)
        ui.menuWindow->addAction(scannerDock->toggleViewAction());
    if (simpleDock)
        ui.menuWindow->addAction(simpleDock->toggleViewAction());
    advancedAction = toolsDock->toggleViewAction();
    // QDockWidget copies its window title into this action, and that title follows the current
    // page. The fixed name is therefore set here and again after each retitling in
    // OnAdvancedTabChanged.
    advancedAction->setText(tr("Advanced"));
    ui.menuWindow->addAction(advancedAction);
    ui.menuWindow->addSeparator();
    for (QToolBar* bar : {ui.toolBarFile, ui.toolBarSettings, ui.toolBarProcess, ui.toolBarView})
        ui.menuWindow->addAction(bar->toggleViewAction());
    ui.menuWindow->addSeparator();
    ui.menuWindow->addAction(ui.toolBar->toggleViewAction());
    ui.menuWindow->addSeparator();
    defaultLayoutAction = ui.menuWindow->addAction(tr("Default"));
    connect(defaultLayoutAction, &QAction::triggered, this, &mirvan3d::SwitchToDefault);

    // editing tools
    connect(ui.aNavigate, &QAction::toggled, this, &mirvan3d::OnNavigate);
    connect(ui.aMark, &QAction::toggled, this, &mirvan3d::OnMark);
    connect(ui.aMarkDoubleSide, &QAction::toggled, this, &mirvan3d::OnMark);
    connect(ui.aMarkDoubleSide, &QAction::toggled, this, &mirvan3d::OnMarkFrontSideOnly);
    connect(ui.aMarkArea, &QAction::toggled, this, &mirvan3d::OnMarkArea);
    connect(ui.aCut, &QAction::triggered, this, &mirvan3d::OnCut);
    // Slots run in the order they were connected: OnCut has returned before navigation is
    // triggered. Swapping the two lines would leave the tool before the cut is made. The same
    // holds for aFixChanges and aCutFrames below.
    connect(ui.aCut, &QAction::triggered, ui.aNavigate, &QAction::trigger);
    connect(ui.aLassoDoubleSide, &QAction::toggled, this, &mirvan3d::OnPolyline);
    connect(ui.aSmooth, &QAction::toggled, this, &mirvan3d::OnSmooth);
    connect(ui.aTextureLumaBrush, &QAction::toggled, this, &mirvan3d::OnTextureLumaBrush);
    connect(ui.aFixChanges, &QAction::triggered, this, &mirvan3d::OnFixChanges, Qt::DirectConnection);
    connect(ui.aFixChanges, &QAction::triggered, ui.aNavigate, &QAction::trigger);
    connect(ui.aCancelChanges, &QAction::triggered, this, &mirvan3d::OnCancelChanges);
    connect(ui.aFillHoles, &QAction::triggered, this, &mirvan3d::OnFillHoles);
    connect(ui.aTextureAdjust, &QAction::triggered, this, &mirvan3d::OnTextureAdjust);
    connect(ui.aFilter, &QAction::triggered, this, &mirvan3d::OnFiltration);
    connect(ui.aRemesh, &QAction::triggered, this, &mirvan3d::OnRemeshing);
    connect(ui.aSimplify, &QAction::triggered, this, &mirvan3d::OnSimplification);
    connect(ui.aAlign, &QAction::toggled, this, &mirvan3d::OnAlign);
    connect(ui.aCutFrames, &QAction::triggered, this, &mirvan3d::OnCutRawFrames);
    connect(ui.aCutFrames, &QAction::triggered, ui.aNavigate, &QAction::trigger);
    connect(ui.aRuler, &QAction::toggled, this, &mirvan3d::OnRuler);
    // Queued, so the tool changes after the renderer's signal has returned and not in the middle
    // of the code that sent it. Without a renderer the connection is left out.
    if (std::shared_ptr<IModelRendering> rendering = globals->GetModelRendering())
        connect(rendering->GetObject(), &ModelRenderingSignals::selectNavigate, ui.aNavigate, &QAction::trigger,
                Qt::QueuedConnection);
    ui.aFixChanges->setVisible(false);
    ui.aCancelChanges->setVisible(false);

    presetBox = new PresetComboBox(globals, this);
    presetBox->setMinimumWidth(20);
    presetBox->setMaximumWidth(150);
    // as wide as its texts of the moment: a language switch or a new preset can lengthen them
    presetBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    presetBox->setToolTip(tr("Presets for processing"));
    ui.toolBarSettings->insertWidget(ui.actionSettings, presetBox);

    toolActionGroup = new QActionGroup(this);
    // Checking one checkable action unchecks the one before it, so the toggled slots run for the
    // tool being left as well as for the one being entered.
    toolActionGroup->setExclusive(true);
    for (QAction* action : {ui.aNavigate, ui.aMark, ui.aMarkDoubleSide, ui.aCut, ui.aLassoDoubleSide, ui.aMarkArea,
                            ui.aSmooth, ui.aFixChanges, ui.aCancelChanges, ui.aFillHoles, ui.aTextureAdjust,
                            ui.aTextureLumaBrush, ui.aFilter, ui.aAlign, ui.aCutFrames, ui.aRuler})
        toolActionGroup->addAction(action);

    SetActionsForSelected();
    // Taken before SwitchWorkspaceMode, so it holds the arrangement built here and not the one the
    // stored workspace leads to. A later restoreState has to pass the same version number, 0, or
    // Qt refuses the state.
    defaultWindowState = saveState(0);
    simpleWorkspace = windowSettings.value(globals->GetName(globalTables::NameWorkspace), false).toBool();
    SwitchWorkspaceMode(simpleWorkspace);
}

// The enum value is used directly as a page index, so the order of EDockType must match the order
// of the pages. A real change of page emits currentChanged, which also updates the dock's title.
void mirvan3d::SetDockType(EDockType dockType)
{
    if (toolsDock)
        toolsDock->widgets().tabWidget->setCurrentIndex(dockType);
}

void mirvan3d::retranslateDocks()
{
    if (toolsDock) {
        toolsDock->retranslate();
        // The dock's title is a copy of the tab's text, so it is read again once the dock has been
        // retranslated.
        OnAdvancedTabChanged(toolsDock->widgets().tabWidget->currentIndex());
    }
    if (simpleDock) {
        simpleDock->widgets().retranslateUi(simpleDock);
        simpleDock->retranslateButtons();
    }
    if (presetBox)
        presetBox->setToolTip(tr("Presets for processing"));
}
