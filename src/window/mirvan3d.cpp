// Construction and lifetime of the main window: the widget structure, the view, the link with
// the scanner program, the connections to the services, the stored placement, and the files
// named on the command line.
#include "window/mirvan3d.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/TextureAdjustDialog.h"
#include "platform/CrashHandler.h"
#include "platform/DesktopPlatform.h"
#include "processing/IAlgorithmProcessor.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "rendering/Model3DWidget.h"
#include "rendering/RenderParmsUiMngr.h"
#include "scanner/instance/RunGuard.h"
#include "scanner/link/SharedScanner.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"
#include "tasks/ITaskProcessor.h"

// Resources of a static library are registered by name.
static void registerWindowResources()
{
    Q_INIT_RESOURCE(tessik);
}

namespace {

const char* const instanceGuardKey = "VexlarScanProcessing";

QString settingName(IGlobalObjects* globals, int index)
{
    return globals->GetName(index);
}

} // namespace

QString mirvan3d::scannerProgramName()
{
    return QStringLiteral("vexlar-scanner");
}

QStringList mirvan3d::collectCommandLineFiles()
{
    QStringList files;
    const QDir here = QDir::current();
    for (int i = 1; i < QCoreApplication::arguments().size(); ++i) {
        const QString argument = QCoreApplication::arguments().at(i);
        if (argument.isEmpty())
            continue;
        const QFileInfo info(here, argument);
        if (info.exists())
            files << QDir::cleanPath(info.absoluteFilePath());
    }
    return files;
}

mirvan3d::mirvan3d(IGlobalObjects* globalObjects)
    : QMainWindow(nullptr), renderParmsUiMngr(new RenderParmsUiMngr(globalObjects, this)), globals(globalObjects)
{
    registerWindowResources();
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
    qRegisterMetaType<QSet<quint64>>("QSet<quint64>");
    qRegisterMetaType<QAction*>("QAction*");

    // Relative file arguments name files in the folder the program was started in, which the
    // next step leaves.
    const QStringList commandLineFiles = collectCommandLineFiles();

    scannerProgramPath = QCoreApplication::applicationDirPath() + QLatin1String("/scanner/") + scannerProgramName();
    QDir::setCurrent(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    qApp->installEventFilter(this);
    const QFileInfo program(scannerProgramPath);
    scannerProgramExists = program.isFile() && program.isExecutable();
    if (scannerProgramExists)
        startScannerLink();

    ui.setupUi(this);
    // The luminosity brush's sliders and spin boxes show the same values.
    const auto spinValue = qOverload<int>(&QSpinBox::valueChanged);
    connect(ui.sliderHardness, &QSlider::valueChanged, ui.spinHardness, &QSpinBox::setValue);
    connect(ui.spinHardness, spinValue, ui.sliderHardness, &QSlider::setValue);
    connect(ui.sliderStrength, &QSlider::valueChanged, ui.spinStrength, &QSpinBox::setValue);
    connect(ui.spinStrength, spinValue, ui.sliderStrength, &QSlider::setValue);
    // The title bar shows the application's name; X11 tools that read only the old name
    // property see it too.
    setWindowTitle(QCoreApplication::applicationName());
    view = new Model3DWidget(this, globals, ui.menuView, 0, QSet<quint64>());
    setCentralWidget(view);

    const QString language = settingName(globals, 15);
    if (windowSettings.contains(language))
        OnToggleLanguage(windowSettings.value(language).toString());
    else
        OnToggleLanguage(QLocale().name());

    OnInitTools();

    ui.actionManual->setVisible(QFileInfo(globals->GetSettings()->GetPath(PathManualFolder)).isDir());
    ui.actionAbout->setText(ui.actionAbout->text() + QLatin1Char(' ') + QCoreApplication::applicationName());

    // the view-mode actions set bits of the view's render mode
    const RenderParmsUiMngr::Entry viewModes[] = {
        {ui.actionSmooth_shading, nullptr, 1, 3},       {ui.actionFlat_shading, nullptr, 0, 3},
        {ui.actionWireframe_shading, nullptr, 2, 3},    {ui.actionShow_both_sides, nullptr, 0, 12},
        {ui.actionShow_front_side_only, nullptr, 4, 12}, {ui.actionShow_back_side_only, nullptr, 8, 12},
        {ui.aTargetsShow, nullptr, 16, 48},
    };
    for (const RenderParmsUiMngr::Entry& entry : viewModes)
        renderParmsUiMngr->AddAction(entry);
    if (std::shared_ptr<IModelRendering> rendering = globals->GetModelRendering())
        connect(renderParmsUiMngr, &RenderParmsUiMngr::RenderModeChanged, rendering->GetObject(),
                &ModelRenderingSignals::OnSetRenderMode, Qt::DirectConnection);
    renderParmsUiMngr->Sync();

    // the luminosity brush's parameters pop up from its tool button
    auto* popupLayout = new QVBoxLayout();
    lumaBrushMenu = new QMenu(this);
    ui.aTextureLumaBrush->setMenu(lumaBrushMenu);
    lumaBrushMenu->setLayout(popupLayout);
    popupLayout->addWidget(ui.widgetLumaBrushPopup, 0);
    connect(ui.spinHardness, QOverload<int>::of(&QSpinBox::valueChanged), this, &mirvan3d::OnLumaBrushParamChanged);
    connect(ui.spinStrength, QOverload<int>::of(&QSpinBox::valueChanged), this, &mirvan3d::OnLumaBrushParamChanged);

    // pressing and holding a start button offers the single stages
    if (auto* button = qobject_cast<QToolButton*>(ui.toolBarProcess->widgetForAction(ui.actionGoPolygonal))) {
        button->setPopupMode(QToolButton::DelayedPopup);
        button->setMenu(ui.menuAlgorithm);
    }
    if (auto* button = qobject_cast<QToolButton*>(ui.toolBarProcess->widgetForAction(ui.actionGoMultiPolygonal))) {
        button->setPopupMode(QToolButton::DelayedPopup);
        button->setMenu(ui.menuAlgorithmMultiple);
    }

    connect(ui.actionExit, &QAction::triggered, this, &QWidget::close);
    connect(ui.actionImport, &QAction::triggered, this, qOverload<>(&mirvan3d::OnOpenProject));
    connect(ui.actionGoPolygonal, &QAction::triggered, this, &mirvan3d::OnDoRunPolygonal, Qt::DirectConnection);
    connect(ui.aTexturing, &QAction::triggered, this, &mirvan3d::OnDoRunTextured, Qt::DirectConnection);
    connect(ui.actionGoMultiPolygonal, &QAction::triggered, this, &mirvan3d::OnDoRunMultiPolygonal, Qt::DirectConnection);
    connect(ui.actionGo, &QAction::triggered, this, qOverload<>(&mirvan3d::OnDoRunAlgorithms), Qt::DirectConnection);
    connect(ui.actionGoRegistration, &QAction::triggered, this, qOverload<>(&mirvan3d::OnDoRunRegistration), Qt::DirectConnection);
    connect(ui.actionGoFinalization, &QAction::triggered, this, qOverload<>(&mirvan3d::OnDoRunFinalization), Qt::DirectConnection);
    connect(ui.actionGoRegistrationMultiple, &QAction::triggered, this, &mirvan3d::OnDoRunRegistrationMultiple,
            Qt::DirectConnection);
    connect(ui.actionGoFinalizationMultiple, &QAction::triggered, this, &mirvan3d::OnDoRunFinalizationMultiple,
            Qt::DirectConnection);
    connect(ui.actionExport, &QAction::triggered, this, &mirvan3d::OnSave, Qt::DirectConnection);
    connect(ui.actionSettings, &QAction::triggered, this, &mirvan3d::OnSettings, Qt::DirectConnection);
    connect(ui.actionManual, &QAction::triggered, this, &mirvan3d::ShowManual);
    connect(ui.actionAbout, &QAction::triggered, this, &mirvan3d::About);
    connect(ui.actionFitInView, &QAction::triggered, this, &mirvan3d::FitInView);
    connect(this, &mirvan3d::RefreshRecentList, this, &mirvan3d::OnRefreshRecentList,
            Qt::QueuedConnection);
    connect(ui.aRecentClear, &QAction::triggered, this, qOverload<>(&mirvan3d::OnClearRecent));
    connect(ui.aSaveAll, &QAction::triggered, this, &mirvan3d::OnSaveAll);
    connect(ui.menuLanguage, &QMenu::aboutToShow, this, &mirvan3d::OnRefreshLanguageList);
    connect(ui.aEnglish, &QAction::triggered, this, qOverload<>(&mirvan3d::OnToggleLanguage));
    connect(ui.aNewProject, &QAction::triggered, this, qOverload<>(&mirvan3d::OnCreateProject));
    connect(this, &mirvan3d::UpdateProgress, this, &mirvan3d::OnUpdateProgress, Qt::QueuedConnection);
    connectServices();

    restoreWindowPlacement();
    windowSettings.setValue(QStringLiteral("Version"), QCoreApplication::applicationVersion());
    show();

    emit RefreshRecentList(windowSettings.value(settingName(globals, 13)).toStringList());
    desktopPlatform().setupTaskbar(this);
    setAcceptDrops(true);
    // The dump of an earlier failure is kept where the user can find it, and the user is told where.
    const QString earlierDump = desktopPlatform().installCrashHandler(crash::dumpPathInDataFolder());
    if (!earlierDump.isEmpty())
        QTimer::singleShot(0, this, [this, earlierDump] {
            const QString text = tr("The program ended unexpectedly when it last ran. What it recorded of the "
                                    "failure is kept in the file:\n%1")
                                     .arg(QDir::toNativeSeparators(earlierDump));
            qInfo().noquote() << "Warning:" << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
            showReport(QMessageBox::Warning, text);
        });

    for (const QString& argument : QCoreApplication::arguments()) {
        if (argument.compare(QLatin1String("-c"), Qt::CaseInsensitive) == 0 ||
            argument.compare(QLatin1String("--console"), Qt::CaseInsensitive) == 0) {
            desktopPlatform().attachConsole();
            activateWindow();
            break;
        }
    }
    QCoreApplication::processEvents();

    if (QCoreApplication::arguments().size() > 1) {
        pendingOpenFiles << commandLineFiles;
        QTimer::singleShot(500, this, &mirvan3d::OpenNextProject);
    }
}

// Members go in reverse order: the guard is released, the shared state detached and a scanner
// program still running as a child ends with its process object.
mirvan3d::~mirvan3d()
{
    qApp->removeEventFilter(this);
    // The texture dialog goes with the other children after this window's own parts are gone:
    // its end must not reach this window's slots then.
    if (textureAdjustDialog)
        disconnect(textureAdjustDialog, nullptr, this, nullptr);
    // The services outlive the window, and their progress arrives directly on workers: none may
    // reach a slot once this window's own parts are gone.
    for (const QMetaObject::Connection& link : serviceLinks)
        disconnect(link);
    // Closed in the alignment mode: the main view is out of the window and no child to delete.
    if (view && !view->parent())
        delete view;
}

// The scanner program runs beside the window only while this window is the single instance;
// its shared state also carries files that other processes ask this instance to open.
void mirvan3d::startScannerLink()
{
    sharedScanner = std::make_shared<scanner::SharedScanner>();
    connect(
        sharedScanner.get(), &scanner::SharedScanner::openTaskListUpdated, sharedScanner.get(),
        [this](const QStringList& list) { onOpenTaskList(list); }, Qt::DirectConnection);
    const bool autostartEntry = desktopPlatform().autostartEntryExists(QCoreApplication::organizationName());
    runGuard = std::make_shared<scanner::RunGuard>(QLatin1String(instanceGuardKey));
    QStringList arguments{QStringLiteral("--device-manager")};
    if (autostartEntry)
        arguments << QStringLiteral("--standalone");
    if (!holdsInstanceGuard())
        return;
    if (autostartEntry) {
        QProcess::startDetached(scannerProgramPath, arguments);
    } else {
        // the scanner program's output would otherwise pile up in the pipes
        scannerProcess.setStandardOutputFile(QProcess::nullDevice());
        scannerProcess.setStandardErrorFile(QProcess::nullDevice());
        scannerProcess.start(scannerProgramPath, arguments, QIODevice::ReadWrite);
    }
}

bool mirvan3d::holdsInstanceGuard() const
{
    return runGuard && (runGuard->isAttached() || !runGuard->isAnotherRunning());
}

void mirvan3d::connectServices()
{
    AlgorithmProcessorSignals* processor = globals->GetAlgorithmProcessor()->GetQObject();
    ModelLoaderSignals* loader = globals->GetModelLoader()->GetQObject();
    TaskProcessorSignals* pool = globals->GetTaskProcessor()->GetQObject();
    ModelStorageSignals* model = globals->GetModelStorage()->GetQObject();

    using Processor = AlgorithmProcessorSignals;
    using Loader = ModelLoaderSignals;
    const Qt::ConnectionType queued = Qt::QueuedConnection;
    // Progress comes on worker threads: the slot only compares and re-emits (see OnProgress).
    serviceLinks << connect(processor, &Processor::Progress, this, qOverload<int, int>(&mirvan3d::OnProgress),
                            Qt::DirectConnection)
                 << connect(pool, &TaskProcessorSignals::UpdateProgress, this, &mirvan3d::OnUpdateProgress, queued)
                 << connect(processor, &Processor::AlgorithmFinished, this, &mirvan3d::OnEnd, queued)
                 << connect(loader, &Loader::LoadProgress, this, qOverload<>(&mirvan3d::OnProgress), queued)
                 << connect(loader, &Loader::LoadStarted, this, &mirvan3d::OnStartLoad, queued)
                 << connect(loader, &Loader::LoadFinished, this, &mirvan3d::OnEnd, queued)
                 << connect(processor, &Processor::BeginSaving, this, &mirvan3d::OnBeginSaving, queued)
                 << connect(processor, &Processor::EndSaving, this, &mirvan3d::OnEnd, queued)
                 << connect(processor, &Processor::SaveFailed, this, &mirvan3d::OnSaveFailed, queued)
                 << connect(processor, &Processor::StatusChanged, this, &mirvan3d::EnableActions, queued)
                 << connect(processor, &Processor::TaskCompleted, this, &mirvan3d::OnTaskCompleted, queued)
                 << connect(processor, &Processor::TaskFailed, this, &mirvan3d::ShowAlgorithmError, queued)
                 << connect(loader, &Loader::Error, this, &mirvan3d::ShowLoaderError, queued)
                 << connect(loader, &Loader::StatusChanged, this, &mirvan3d::EnableActions, queued)
                 // At once when the tree changes the selection: keys typed ahead of the window (Down,
                 // then a tool's shortcut) must find the tools of the new selection, not a hidden one.
                 << connect(model, &ModelStorageSignals::SelectionChanged, this, &mirvan3d::EnableActions,
                            Qt::AutoConnection)
                 // what the commands may work on (results above all) follows the model's content
                 << connect(model, &ModelStorageSignals::ContentChanged, this, &mirvan3d::EnableActions, queued);
    if (sharedScanner)
        connect(sharedScanner.get(), &scanner::SharedScanner::isActiveScannerChanged, this, &mirvan3d::EnableActions,
                Qt::QueuedConnection);

    std::shared_ptr<IModelRendering> rendering = globals->GetModelRendering();
    if (!rendering)
        return;
    ModelRenderingSignals* controller = rendering->GetObject();
    ModelSceneSignals* scene = rendering->GetScene() ? rendering->GetScene()->GetObject() : nullptr;
    serviceLinks << connect(controller, &ModelRenderingSignals::RadiusUpdate, this, &mirvan3d::CursorRadiusUpdate,
                            queued);
    if (!scene)
        return;
    connect(this, &mirvan3d::fillHolesTool, scene, &ModelSceneSignals::OnfillHolesTool, queued);
    serviceLinks << connect(scene, &ModelSceneSignals::MarkedCount, this, &mirvan3d::OnMarkedAreaUpdate, queued)
                 << connect(scene, &ModelSceneSignals::DeleteSmallFrames, this, &mirvan3d::OnDeleteSmallFrames,
                            Qt::DirectConnection)
                 << connect(scene, &ModelSceneSignals::HolesExists, ui.aFillHoles, &QAction::setEnabled, queued)
                 << connect(scene, &ModelSceneSignals::TestLowMemory, this, &mirvan3d::OnTestLowMemory, queued);
}

// Without "Version" the program has not run here before (or its values were reset): the stored
// layout is dropped and the window fills the screen's work area.
void mirvan3d::restoreWindowPlacement()
{
    const QString geometry = settingName(globals, 9);
    const QString state = settingName(globals, 10);
    if (!windowSettings.contains(QStringLiteral("Version"))) {
        windowSettings.remove(state);
        windowSettings.remove(geometry);
        // a desktop without a window manager does not enlarge a maximised window itself
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(screen->availableGeometry());
        setWindowState(Qt::WindowMaximized);
        return;
    }
    restoreState(QByteArray::fromHex(windowSettings.value(state).toByteArray()), 0);
    if (windowSettings.contains(geometry))
        restoreGeometry(QByteArray::fromHex(windowSettings.value(geometry).toByteArray()));
}

void mirvan3d::onOpenTaskList(const QStringList& list)
{
    if (!holdsInstanceGuard())
        return;
    // An empty list is also how the list this window just cleared is announced back.
    if (std::all_of(list.begin(), list.end(), [](const QString& path) { return path.isEmpty(); }))
        return;
    if (globals->GetAlgorithmProcessor()->IsBusy() || textureAdjustDialog) {
        sharedScanner->clearOpenTask();
        return;
    }
    // Paths come from other processes: only absolute names of existing files and folders count.
    QStringList files;
    for (const QString& path : list) {
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isAbsolute() && (info.isFile() || info.isDir()))
            files << QDir::cleanPath(info.absoluteFilePath());
    }
    pendingOpenFiles << files;
    pendingOpenCount += files.size();
    sharedScanner->clearOpenTask();
    if (!files.isEmpty())
        QTimer::singleShot(500, this, &mirvan3d::OpenNextProject);
}
