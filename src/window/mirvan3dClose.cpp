// Closing the window: a question when work could be lost, the layout stored, the scanner program
// told to stop (unless the user starts it with the session), and the event loop ended. Work that
// still runs is never cut off: a save is written to its end, processing is cancelled, and the
// window waits for both before the program ends, so no half-written file is left behind.
#include "window/mirvan3d.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <utility>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "platform/DesktopPlatform.h"
#include "processing/IAlgorithmProcessor.h"
#include "scanner/link/SharedScanner.h"
#include "scannerpanel/ScannerWindow.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"

namespace {

// How often the wait for running work looks again.
constexpr int kBusyPollMs = 50;

} // namespace

// A save tells the surface store which surfaces it wrote, as they were when it took them; what
// counts as saved is read from there, so a save that failed, or wrote only part of what was
// asked, marks nothing it did not write.
QList<quint64> mirvan3d::unsavedResults(bool* results, bool* edited)
{
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    ModelIdList scans;
    QList<quint64> unsaved;
    if (results)
        *results = false;
    if (edited)
        *edited = false;
    if (!store || !model->GetObjectIds(0, scans, ObjectScan, true))
        return unsaved;
    for (quint64 id : scans) {
        ModelScanInfo info;
        quint64 source = 0;
        ModelIdList frames;
        if (!model->GetScanInfo(id, info, &source) || !model->GetObjectIds(id, frames, ObjectFrame, true))
            continue;
        const bool processed = info.isResult && source != 0;
        bool lost = false, changed = false;
        for (quint64 frame : frames) {
            if (store->surfaceSaved(frame))
                continue;
            if (processed && store->surfaceEdits(frame) >= 0)
                lost = true;
            else if (store->surfaceEdited(frame))
                changed = true;
        }
        if (lost || changed)
            unsaved << id;
        if (lost && results)
            *results = true;
        if (changed && edited)
            *edited = true;
    }
    return unsaved;
}

QString mirvan3d::closeWarnings(bool busy, bool results, bool edited)
{
    QStringList warnings;
    if (results)
        warnings << tr("The results of processing have not been saved.");
    if (edited)
        warnings << tr("Changes to the models have not been saved.");
    if (busy)
        warnings << tr("Running processing will be cancelled; a save in progress is written to its end first.");
    return warnings.join(QLatin1Char('\n'));
}

// The box says what would be lost at the moment: work that ends while it is open (a run that
// finishes, a save that writes its results) changes its text.
bool mirvan3d::confirmClose(bool busy, bool results, bool edited)
{
    const QString name = QCoreApplication::applicationName();
    QMessageBox box(QMessageBox::Question, tr("Exiting %1").arg(name), tr("Are you sure you want to quit %1?").arg(name),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setInformativeText(closeWarnings(busy, results, edited));
    QTimer watch;
    connect(&watch, &QTimer::timeout, &box, [&] {
        bool nowResults = false, nowEdited = false;
        unsavedResults(&nowResults, &nowEdited);
        const QString text = closeWarnings(globals->GetAlgorithmProcessor()->IsBusy(), nowResults, nowEdited);
        if (text != box.informativeText())
            box.setInformativeText(text);
    });
    watch.start(kBusyPollMs * 4);
    closeQuestionOpen = true;
    const bool yes = box.exec() == QMessageBox::Yes;
    closeQuestionOpen = false;
    return yes;
}

// Processing is cancelled at its next check; a save runs to its end. The window is hidden
// meanwhile and the event loop keeps turning, so the tasks' end signals are delivered.
void mirvan3d::finishRunningWork()
{
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    IModelLoader* loader = globals->GetModelLoader();
    if (!processor->IsBusy() && !loader->IsLoading())
        return;
    // saves do not look at the cancel counter: they run to their end
    OnCancelProcessing();
    pendingSaveProjects.clear();
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!processor->IsBusy() && !loader->IsLoading())
            wait.quit();
    });
    poll.start(kBusyPollMs);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

// QCoreApplication::quit() ends only a loop that runs: main's exec() forgets a quit asked for
// before it (a close handled in an event pass of the window's start-up) and would then wait for
// ever. Until a loop runs the quit is asked for again at every event pass.
void mirvan3d::quitEventLoop()
{
    QCoreApplication::quit();
    if (QThread::currentThread()->loopLevel() == 0)
        QTimer::singleShot(0, this, &mirvan3d::quitEventLoop);
}

void mirvan3d::closeEvent(QCloseEvent* event)
{
    if (!isVisible()) {
        QApplication::closeAllWindows();
        event->accept();
        quitEventLoop();
        return;
    }
    const bool busy = globals->GetAlgorithmProcessor()->IsBusy();
    bool results = false, edited = false;
    const QList<quint64> unsaved = unsavedResults(&results, &edited);
    const bool ask = simpleWorkspace || busy || textureAdjustDialog || ui.aCancelChanges->isVisible() ||
                     !unsaved.isEmpty();
    if (ask && !confirmClose(busy, results, edited)) {
        event->ignore();
        // a run that ended while the question was open reports now
        if (std::exchange(unplacedReportWaits, false))
            QTimer::singleShot(0, this, &mirvan3d::showUnplacedFrames);
        return;
    }
    quitting = true;
    unplacedReportWaits = false;

    hide();
    ui.aCancelChanges->trigger();
    windowSettings.setValue(globals->GetName(globalTables::NameWorkspace), simpleWorkspace);
    windowSettings.setValue(globals->GetName(globalTables::NameWindowGeometry), QString::fromLatin1(saveGeometry().toHex()));
    windowSettings.setValue(globals->GetName(globalTables::NameWindowState), QString::fromLatin1(saveState(0).toHex()));
    windowSettings.sync();

    if (scannerWindow)
        scannerWindow->saveWindowState();
    if (scannerProgramExists && !desktopPlatform().autostartEntryExists(QCoreApplication::organizationName())) {
        if (sharedScanner)
            sharedScanner->terminate();
        if (scannerProcess.state() != QProcess::NotRunning)
            scannerProcess.waitForFinished(10000);
    }
    QApplication::closeAllWindows();
    event->accept();
    finishRunningWork();
    quitEventLoop();
}
