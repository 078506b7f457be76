// The window's working surroundings: the docks, the Window menu, the editing-tool group and the
// connections of the editing actions, built once by the constructor.
#include "window/mirvan3d.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QTabBar>
#include <QTabWidget>

#include "rendering/IModelRendering.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "window/PresetComboBox.h"
#include "window/ToolsDockWidget.h"
#include "window/ToolsSimpleDockWidget.h"

void mirvan3d::OnInitTools()
{
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    initScannerDock();

    // the simple workspace's dock, hidden until that workspace is shown
    simpleDock = new ToolsSimpleDockWidget(globals, this);
    emit simpleDock->toggleViewAction()->triggered(false);
    simpleDock->installEventFilter(this);
    connect(simpleDock, SIGNAL(DoImport()), this, SLOT(OnOpenProject()), Qt::DirectConnection);
    connect(simpleDock, SIGNAL(DoRunAlgorithms()), this, SLOT(OnDoRunTextured()), Qt::DirectConnection);
    connect(simpleDock, SIGNAL(DoExport()), this, SLOT(OnSave()), Qt::DirectConnection);
    connect(simpleDock, SIGNAL(DoSettings()), this, SLOT(OnSettings()), Qt::DirectConnection);
    connect(simpleDock->widgets().pbAdvanced, SIGNAL(released()), this, SLOT(SwitchWorkspaceMode()));
    addDockWidget(Qt::LeftDockWidgetArea, simpleDock);

    // the advanced workspace's dock with the scan tree and the hole list
    toolsDock = new ToolsDockWidget(globals, this);
    toolsDock->installEventFilter(this);
    Ui_ToolsDockWidget& dock = toolsDock->widgets();
    dock.tabWidget->tabBar()->hide();
    scanTree = dock.treeScans;
    connect(dock.tabWidget, SIGNAL(currentChanged(int)), this, SLOT(OnAdvancedTabChanged(int)));
    OnAdvancedTabChanged(0);
    connect(scanTree, SIGNAL(AdjustTexture()), this, SLOT(OnTextureAdjust()));
    connect(scanTree, SIGNAL(ProjectSplit()), this, SLOT(OnProjectSplit()));
    connect(scanTree, SIGNAL(UpdateOperationData(QString)), this, SLOT(OnUpdateOperationData(QString)),
            Qt::DirectConnection);
    connect(scanTree, SIGNAL(CreateSaveTask(QList<quint64>)), this, SLOT(OnSaveProjectList(QList<quint64>)));
    connect(ui.aSaveProject, SIGNAL(triggered()), scanTree, SLOT(OnSaveProjectContext()));
    connect(toolsDock, SIGNAL(DoCurrentChange()), ui.aNavigate, SLOT(trigger()));
    addDockWidget(Qt::LeftDockWidgetArea, toolsDock);

    // Window menu: the docks' toggles, the tool bars' toggles and the default layout
    if (scannerDock)
        ui.menuWindow->addAction(scannerDock->toggleViewAction());
    if (simpleDock)
        ui.menuWindow->addAction(simpleDock->toggleViewAction());
    advancedAction = toolsDock->toggleViewAction();
    advancedAction->setText(tr("Advanced"));
    ui.menuWindow->addAction(advancedAction);
    ui.menuWindow->addSeparator();
    for (QToolBar* bar : {ui.toolBarFile, ui.toolBarSettings, ui.toolBarProcess, ui.toolBarView})
        ui.menuWindow->addAction(bar->toggleViewAction());
    ui.menuWindow->addSeparator();
    ui.menuWindow->addAction(ui.toolBar->toggleViewAction());
    ui.menuWindow->addSeparator();
    defaultLayoutAction = ui.menuWindow->addAction(tr("Default"));
    connect(defaultLayoutAction, SIGNAL(triggered()), this, SLOT(SwitchToDefault()));

    // editing tools
    connect(ui.aNavigate, SIGNAL(toggled(bool)), this, SLOT(OnNavigate()));
    connect(ui.aMark, SIGNAL(toggled(bool)), this, SLOT(OnMark(bool)));
    connect(ui.aMarkDoubleSide, SIGNAL(toggled(bool)), this, SLOT(OnMark(bool)));
    connect(ui.aMarkDoubleSide, SIGNAL(toggled(bool)), this, SLOT(OnMarkFrontSideOnly(bool)));
    connect(ui.aMarkArea, SIGNAL(toggled(bool)), this, SLOT(OnMarkArea(bool)));
    connect(ui.aCut, SIGNAL(triggered()), this, SLOT(OnCut()));
    connect(ui.aCut, SIGNAL(triggered()), ui.aNavigate, SLOT(trigger()));
    connect(ui.aLassoDoubleSide, SIGNAL(toggled(bool)), this, SLOT(OnPolyline(bool)));
    connect(ui.aSmooth, SIGNAL(toggled(bool)), this, SLOT(OnSmooth(bool)));
    connect(ui.aTextureLumaBrush, SIGNAL(toggled(bool)), this, SLOT(OnTextureLumaBrush(bool)));
    connect(ui.aFixChanges, SIGNAL(triggered()), this, SLOT(OnFixChanges()), Qt::DirectConnection);
    connect(ui.aFixChanges, SIGNAL(triggered()), ui.aNavigate, SLOT(trigger()));
    connect(ui.aCancelChanges, SIGNAL(triggered()), this, SLOT(OnCancelChanges()));
    connect(ui.aFillHoles, SIGNAL(triggered()), this, SLOT(OnFillHoles()));
    connect(ui.aTextureAdjust, SIGNAL(triggered()), this, SLOT(OnTextureAdjust()));
    connect(ui.aFilter, SIGNAL(triggered()), this, SLOT(OnFiltration()));
    connect(ui.aRemesh, SIGNAL(triggered()), this, SLOT(OnRemeshing()));
    connect(ui.aSimplify, SIGNAL(triggered()), this, SLOT(OnSimplification()));
    connect(ui.aAlign, SIGNAL(toggled(bool)), this, SLOT(OnAlign(bool)));
    connect(ui.aCutFrames, SIGNAL(triggered()), this, SLOT(OnCutRawFrames()));
    connect(ui.aCutFrames, SIGNAL(triggered()), ui.aNavigate, SLOT(trigger()));
    connect(ui.aRuler, SIGNAL(toggled(bool)), this, SLOT(OnRuler(bool)));
    if (std::shared_ptr<IModelRendering> rendering = globals->GetModelRendering())
        connect(rendering->GetObject(), SIGNAL(selectNavigate()), ui.aNavigate, SLOT(trigger()), Qt::QueuedConnection);
    ui.aFixChanges->setVisible(false);
    ui.aCancelChanges->setVisible(false);

    presetBox = new PresetComboBox(globals, this);
    presetBox->setMinimumWidth(20);
    presetBox->setMaximumWidth(150);
    presetBox->setToolTip(tr("Presets for processing"));
    ui.toolBarSettings->insertWidget(ui.actionSettings, presetBox);

    toolActionGroup = new QActionGroup(this);
    toolActionGroup->setExclusive(true);
    for (QAction* action : {ui.aNavigate, ui.aMark, ui.aMarkDoubleSide, ui.aCut, ui.aLassoDoubleSide, ui.aMarkArea,
                            ui.aSmooth, ui.aFixChanges, ui.aCancelChanges, ui.aFillHoles, ui.aTextureAdjust,
                            ui.aTextureLumaBrush, ui.aFilter, ui.aAlign, ui.aCutFrames, ui.aRuler})
        toolActionGroup->addAction(action);

    SetActionsForSelected();
    defaultWindowState = saveState(0);
    simpleWorkspace = windowSettings.value(globals->GetName(globalTables::NameWorkspace), false).toBool();
    SwitchWorkspaceMode(simpleWorkspace);
}

void mirvan3d::SetDockType(EDockType dockType)
{
    if (toolsDock)
        toolsDock->widgets().tabWidget->setCurrentIndex(dockType);
}

void mirvan3d::retranslateDocks()
{
    if (toolsDock) {
        toolsDock->retranslate();
        OnAdvancedTabChanged(toolsDock->widgets().tabWidget->currentIndex());
    }
    if (simpleDock) {
        simpleDock->widgets().retranslateUi(simpleDock);
        simpleDock->retranslateButtons();
    }
}
