// The application's main window: the 3D view in the middle, the actions, menus and tool bars of
// its widget structure, the tool docks, the queues of files to open and projects to save, the
// progress display of long operations, and the link with the scanner program (shared state,
// single-instance guard, its process). It reaches every service through the registry it is
// given, which must be fully initialised and outlive the window. Everything runs on the GUI
// thread except `OnProgress(int, int)`, which the processing front end calls on its workers.
//
// The implementation is split by concern: construction and lifetime in mirvan3d.cpp, docks in
// mirvan3dDocks.cpp, opening files in mirvan3dOpen.cpp, progress and messages in
// mirvan3dProgress.cpp, processing in mirvan3dProcessing.cpp, saving in mirvan3dSave.cpp,
// editing tools in mirvan3dTools.cpp, action availability in mirvan3dActions.cpp, project
// split, texture adjustment and small frames in mirvan3dCommands.cpp, the manual and the About
// box in mirvan3dHelp.cpp, keys and workspaces in mirvan3dWorkspace.cpp, closing in
// mirvan3dClose.cpp, and the settings dialog in mirvan3dSettings.cpp.
#pragma once

#include <QAction>
#include <QByteArray>
#include <QCursor>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <array>
#include <atomic>
#include <memory>

#include "ui_mirvan3d.h"

class IGlobalObjects;
class IModelRendering;
class Model3DWidget;
class PresetComboBox;
class SelectScansTreeView;
class ToolsDockWidget;
class ToolsSimpleDockWidget;
class QActionGroup;
class RenderParmsUiMngr;
class QDockWidget;
class QKeyEvent;
class QLabel;
class QMimeData;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class ScannerWindow;
class TextureAdjustDialog;

namespace scanner {
class RunGuard;
class SharedScanner;
} // namespace scanner

// Pages of the tools dock's tab widget.
enum EDockType : int { DockFiles = 0, DockHoles = 1 };

// Kinds of the running operation shown by the progress display.
enum EOperationKind : int {
    OperationLoading = 0,
    OperationSaving = 1,
    OperationProcessing = 2,
    OperationFirstStage = 3, // stage index + 3: a single-stage run on the selection
    OperationIdle = 15,
};

class mirvan3d : public QMainWindow {
    Q_OBJECT

public:
    explicit mirvan3d(IGlobalObjects* globals);
    ~mirvan3d() override;

    // The scanner program's file name inside the "scanner" folder of the program folder.
    static QString scannerProgramName();
    // The program arguments from index 1 on that name an existing file or folder, as absolute
    // paths against the folder the program was started in (the window later changes folders).
    static QStringList collectCommandLineFiles();
    // *.zemko, *.obj, *.ply, *.stl: what the open dialog, drops and folder projects accept.
    QStringList SupportedFilePatterns();
    // A project name as the base name of its archive: nothing in it can leave the chosen folder.
    static QString archiveBaseName(const QString& projectName);

    Ui_mirvan3d& widgets() { return ui; }
    Model3DWidget* centralView() const { return view; }
    ToolsDockWidget* toolsDockWidget() const { return toolsDock; }
    scanner::SharedScanner* sharedScannerState() const { return sharedScanner.get(); }
    ScannerWindow* scannerPanel() const { return scannerWindow; }
    bool holdsInstanceGuard() const;
    int currentOperationKind() const { return operationKind; }
    ToolsSimpleDockWidget* simpleDockWidget() const { return simpleDock; }
    PresetComboBox* presetsBox() const { return presetBox; }
    bool isSimpleWorkspace() const { return simpleWorkspace; }
    // Scans whose work no save has written: results made by processing in this run that no save
    // wrote, and scans with a frame edited after the last save that wrote it. `results` and
    // `edited` tell whether any of them is of the first or of the second kind.
    QList<quint64> unsavedResults(bool* results = nullptr, bool* edited = nullptr);
    const QStringList& pendingFiles() const { return pendingOpenFiles; }

signals:
    void ModelRenderModeChanged(unsigned int mode);
    void UpdateProgress(int current, int total);
    void AlgorithmScanSetRequest(QVector<quint64>* frameScans, QVector<quint64>* resultScans);
    void RefreshRecentList(QStringList recentList);
    void fillHolesTool(bool active);

private slots:
    // action availability (mirvan3dActions.cpp)
    void EnableActions();
    // docks (mirvan3dDocks.cpp)
    void OnInitTools();
    // opening files and the recent list (mirvan3dOpen.cpp)
    void OnCreateProject(QString folderPath);
    void OnCreateProject() { OnCreateProject(QString()); }
    void OnRefreshRecentList(QStringList recentList);
    void OnClearRecent(bool isDefault);
    void OnClearRecent() { OnClearRecent(true); }
    void OnOpenRecent();
    void OnOpenProject(QString fileName);
    void OnOpenProject() { OnOpenProject(QString()); }
    // saving (mirvan3dSave.cpp)
    void OnSaveProjectList(QList<quint64> taskList);
    void OnSaveAll();
    void OnSave();
    // progress (mirvan3dProgress.cpp)
    void OnEnd();
    // language and workspaces (mirvan3dLanguage.cpp, mirvan3dWorkspace.cpp)
    void OnRefreshLanguageList();
    void OnToggleLanguage(QString locale);
    void OnToggleLanguage() { OnToggleLanguage(QString()); }
    void OnAdvancedTabChanged(int index);
    void SwitchWorkspaceMode(bool simpleMode);
    void SwitchWorkspaceMode() { SwitchWorkspaceMode(false); }
    void SwitchToDefault();
    // action availability (mirvan3dActions.cpp)
    void SetVisibleActions(bool visible);
    void SetVisibleActions() { SetVisibleActions(true); }
    void SetActionsForSelected();
    void SetDockType(EDockType dockType);
    // editing tools (mirvan3dTools.cpp)
    void OnMarkedAreaUpdate(uint trianglesMarked);
    void OnTestLowMemory(bool isLowVideoMemory, QString message);
    void ShowManual();
    void About();
    void FitInView();
    void CursorRadiusUpdate(int radius);
    // queues (mirvan3dOpen.cpp, mirvan3dSave.cpp)
    void OpenNextProject();
    void SaveNextProject();
    // processing (mirvan3dProcessing.cpp)
    void OnDoRunAlgorithms(int type);
    void OnDoRunAlgorithms() { OnDoRunAlgorithms(0); }
    void OnDoRunRegistration() { OnDoRunRegistration(false); }
    void OnDoRunFinalization() { OnDoRunFinalization(false); }
    void OnDoRunRegistrationMultiple() { OnDoRunRegistration(true); }
    void OnDoRunFinalizationMultiple() { OnDoRunFinalization(true); }
    void OnDoRunRegistration(bool multiple);
    void OnDoRunFinalization(bool multiple);
    void OnDoRunPolygonal();
    void OnDoRunTextured();
    void OnDoRunMultiPolygonal();
    void OnDoExport();
    void OnSettings();
    void OnTextureAdjust();
    void OnFiltration();
    void OnRemeshing();
    void OnSimplification();
    void OnProjectSplit();
    void OnLumaBrushParamChanged();
    void OnAlign(bool checked);
    void OnUpdateOperationData(QString data) { operationData = data; }
    void OnSetAvailableMemory();
    // progress (mirvan3dProgress.cpp)
    void OnProgress();
    void OnProgress(int current, int total);
    void OnCancelProcessing();
    void OnUpdateProgress(int current, int total);
    void OnStartLoad();
    void OnStartSave();
    void OnStart();
    void OnBeginSaving();
    void OnDeleteSmallFrames(QSet<quint64> frames);
    // editing tools (mirvan3dTools.cpp)
    void AcceptChanges(QAction* action);
    void DisableControlsForAcceptChanges(bool disable);
    void DisableControlsForAcceptChanges() { DisableControlsForAcceptChanges(true); }
    void EnableControlsForAcceptChanges(bool enable) { DisableControlsForAcceptChanges(!enable); }
    void EnableControlsForAcceptChanges() { EnableControlsForAcceptChanges(true); }
    // messages (mirvan3dProgress.cpp)
    void OnTaskCompleted(int algorithm);
    void ShowMessageToStatus(QString message, QColor color);
    void ShowMessageToStatus(QString message) { ShowMessageToStatus(message, QColor()); }
    void ShowMessageToStatus() { ShowMessageToStatus(QString(), QColor()); }
    void ClearStatus();
    void ShowAlgorithmError(int algorithm);
    void ShowLoaderError(QString message);
    void OnSaveFailed(QString reason);
    void cleanTextureAdjustDialog();

public slots:
    // editing tools (mirvan3dTools.cpp)
    void OnNavigate();
    void OnMark(bool checked);
    void OnCut();
    void OnPolyline(bool checked);
    void OnMarkArea(bool checked);
    void OnSmooth(bool checked);
    void OnTextureLumaBrush(bool checked);
    void OnFixChanges();
    void OnCancelChanges();
    void OnFillHoles();
    void OnMarkFrontSideOnly(bool checked);
    void OnCutRawFrames();
    void OnRuler(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void startScannerLink();
    // the scanner panel's dock, its menus and its part of the availability rules (mirvan3dScanner.cpp)
    void initScannerDock();
    bool applyScannerAvailability(bool idle);
    void onOpenTaskList(const QStringList& list);
    void connectServices();
    void restoreWindowPlacement();
    void setCounterOverlay(const QString& counter);
    bool isBusyForFiles();
    QStringList droppablePaths(const QMimeData* data);
    QString operationName(int kind);
    // The status line's report of the failed stage (failedStageName) of the running processing.
    QString stageFailure() const;
    // Every box that a run, a save or a load raises at its end (a failure, what it left undone):
    // never over the question whether to quit, which it waits for and follows after a No; never
    // after the user chose to quit. `icon` is a QMessageBox::Icon.
    void showReport(int icon, const QString& text);
    void showWaitingReports();
    // An operation is under way or being started: a close asks first, whatever the services say.
    bool operationUnderWay();
    // what the end of an operation does to the scan tree
    void onLoadEnded();
    void showViewBuilding();
    void onProcessingEnded();
    // "<operation>: Processing completed in ..." at the end of a run that completed, followed by
    // `addition` when it is not empty.
    void showCompletion(const QString& addition = QString());
    // The frames whose photo gave the texture of the run that ended no colour: each with its
    // reason after the completion in the status line (empty when there are none), and in a box.
    QString takeColourlessFrames();
    void showColourlessFrames();
    void onOperationEnded();
    // texts of the docks and dialogs after a language change
    void retranslateDocks();
    // processing (mirvan3dProcessing.cpp)
    void RunStageOnSelection(int stage);
    void startPlannedRuns();
    void refuseRun(const QString& text);
    // Refuses a run while another operation is under way; true when it did.
    bool refusedWhileBusy();
    // Why a texturing run of the projects (with the surfaces they have, 0 for none) would make
    // nothing; empty when it makes something.
    QString noPhotosToTexture(const QList<quint64>& projects, const QList<quint64>& existingMesh);
    QList<quint64> resultsToReplace(const QList<quint64>& projects, int type);
    void planOneClickRuns(int type, const QList<quint64>& projects, QList<quint64> firstScans,
                          const QList<quint64>& existingMesh);
    void deleteReplacedResults();
    // Before a run replaces results that hold edits no save holds, asks whether to replace them
    // or keep them (the run then makes new results beside them); false when the user cancels.
    bool confirmReplacing();
    // After a run that completed: names the scans and frames the registration could not place,
    // and what became of them (what the last registration of each scan reported).
    void showUnplacedFrames();
    // "Project "P", scan "S"", as the scan tree names them.
    QString scanLabel(quint64 scanKey);
    // editing tools (mirvan3dTools.cpp)
    IModelRendering* rendering() const;
    void setToolCursor(int slot, QAction* action, int hotX, int hotY);
    void selectTool(bool on, int tool, int slot, QAction* action, int hotX, int hotY);
    void finishEdit();
    // keys (mirvan3dWorkspace.cpp)
    void onWindowKeyPress(QKeyEvent* event);
    bool retryCommandKey(QObject* watched, QKeyEvent* event);
    void onScanTreeKeyPress(QKeyEvent* event);
    bool resolveSharedShortcut(QObject* watched, QEvent* event);
    void toggleWorkspace();
    // closing (mirvan3dClose.cpp)
    bool confirmClose(bool busy);
    // Results of processing no save wrote, and other scans edited since their last save.
    void unsavedWork(QList<quint64>& results, QList<quint64>& edited);
    QStringList scanTitles(const QList<quint64>& ids);
    // The heading with the scans' titles below it, indented.
    QString listedScans(const QString& heading, const QList<quint64>& ids);
    QString closeWarnings(bool busy, const QList<quint64>& results, const QList<quint64>& edited);
    void finishRunningWork();
    void quitEventLoop();

    std::array<QCursor, 7> toolCursors;
    QSettings windowSettings;
    Model3DWidget* view = nullptr;
    SelectScansTreeView* scanTree = nullptr;
    ToolsDockWidget* toolsDock = nullptr;
    ToolsSimpleDockWidget* simpleDock = nullptr;
    QActionGroup* toolActionGroup = nullptr;
    QAction* toolBeforeSpace = nullptr;
    TextureAdjustDialog* textureAdjustDialog = nullptr;
    // The links from the services to this window, cut when the window goes.
    QList<QMetaObject::Connection> serviceLinks;
    QLabel* memoryLabel = nullptr;
    QMenu* lumaBrushMenu = nullptr;
    QDockWidget* alignDock = nullptr;
    QAction* advancedAction = nullptr;
    QAction* defaultLayoutAction = nullptr;
    PresetComboBox* presetBox = nullptr;
    bool simpleWorkspace = false;
    QByteArray workspaceState;
    QByteArray defaultWindowState;
    QElapsedTimer operationTimer;
    QStringList pendingOpenFiles;
    int pendingOpenCount = 0;
    QList<QPair<quint64, QString>> pendingSaveProjects;
    int pendingSaveCount = 0;
    QStringList fileNameFilters;
    RenderParmsUiMngr* renderParmsUiMngr = nullptr;
    IGlobalObjects* globals = nullptr;
    QPointer<QProgressBar> progressBar;
    QPointer<QWidget> statusWidget;
    int operationKind = OperationIdle;
    QString operationData;
    QSet<quint64> smallFrameCandidates;
    QList<int> stageFilter;
    QPointer<QPushButton> cancelButton;
    std::atomic<int> lastPercent{0};
    std::atomic<bool> progressShown{false}; // the bar exists; read by the worker-thread slot
    int endedOperations = 0; // counts OnEnd calls
    QList<quint64> pendingReplacedResults; // deleted when the running processing succeeds
    bool runFailed = false;                // a stage of the running processing failed or was cancelled
    bool closeQuestionOpen = false;        // the question whether to quit is on the screen
    bool quitting = false;                 // the user chose to quit: nothing more is reported
    QList<QPair<int, QString>> waitingReports; // boxes (icon, text) that wait for the question's answer
    QPointer<QMessageBox> openReport;      // the report box on the screen, which gives way to the question
    QString saveError;                     // why the running save failed; empty while none did
    bool loadFailed = false;               // the running load reported an error
    bool operationCancelled = false;       // Cancel was pressed for the running operation
    QString cancelledOperation;            // its name (operationData), which the cancel clears
    QString failedStageName;               // the stage whose failure ended the running processing
    QString failedStageReason;             // why it failed, in the window's language; empty when unknown
    QStringList colourlessFrames;          // the box's lines of the frames that gave no colour
    uint runningTaskId = 0;
    quint64 mergedProjectId = 0;
    Ui_mirvan3d ui;
    QDockWidget* scannerDock = nullptr;
    ScannerWindow* scannerWindow = nullptr;
    QProcess scannerProcess;
    std::shared_ptr<scanner::SharedScanner> sharedScanner;
    std::shared_ptr<scanner::RunGuard> runGuard;
    bool scannerProgramExists = false;
    QString scannerProgramPath;
};
