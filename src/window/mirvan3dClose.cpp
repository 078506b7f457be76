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
void mirvan3d::unsavedWork(QList<quint64>& results, QList<quint64>& edited)
{
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    ModelIdList scans;
    results.clear();
    edited.clear();
    if (!store || !model->GetObjectIds(0, scans, ObjectScan, true))
        return;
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
        if (lost)
            results << id;
        else if (changed)
            edited << id;
    }
}

QList<quint64> mirvan3d::unsavedResults(bool* results, bool* edited)
{
    QList<quint64> lost, changed;
    unsavedWork(lost, changed);
    if (results)
        *results = !lost.isEmpty();
    if (edited)
        *edited = !changed.isEmpty();
    QList<quint64> unsaved;
    ModelIdList scans;
    // in the order of the object model, as the tree lists them
    if (globals->GetModelStorage()->GetObjectIds(0, scans, ObjectScan, true))
        for (quint64 id : scans)
            if (lost.contains(id) || changed.contains(id))
                unsaved << id;
    return unsaved;
}

// Each scan as the tree names it, under its project's name: "Bust: Textured Model". Scans of one
// project that share a name are told apart by their place among them in the tree: "(2)" is the
// second of that name.
QStringList mirvan3d::scanTitles(const QList<quint64>& ids)
{
    IModelStorage* model = globals->GetModelStorage();
    QStringList titles;
    for (quint64 id : ids) {
        ModelScanInfo scan;
        if (!model->GetScanInfo(id, scan, nullptr))
            continue;
        ModelProjectInfo project;
        quint64 parent = 0;
        if (!model->GetParentId(id, parent) || !model->GetProjectInfo(parent, project)) {
            titles << scan.name;
            continue;
        }
        ModelIdList siblings;
        model->GetObjectIds(parent, siblings, ObjectScan, true);
        int place = 0, named = 0;
        for (quint64 sibling : siblings) {
            ModelScanInfo other;
            if (!model->GetScanInfo(sibling, other, nullptr) || other.hidden || other.name != scan.name)
                continue;
            ++named;
            if (sibling == id)
                place = named;
        }
        QString title = QStringLiteral("%1: %2").arg(project.name, scan.name);
        if (named > 1)
            title += QStringLiteral(" (%1)").arg(place);
        titles << title;
    }
    return titles;
}

// A long list is cut, so that the box still fits the screen.
QString mirvan3d::listedScans(const QString& heading, const QList<quint64>& ids)
{
    constexpr int kListed = 8;
    QStringList lines{heading};
    const QStringList titles = scanTitles(ids);
    for (int i = 0; i < titles.size() && i < kListed; ++i)
        lines << QStringLiteral("    ") + titles.at(i);
    if (titles.size() > kListed)
        lines << QStringLiteral("    ") + tr("and %1 more").arg(titles.size() - kListed);
    return lines.join(QLatin1Char('\n'));
}

QString mirvan3d::closeWarnings(bool busy, const QList<quint64>& results, const QList<quint64>& edited)
{
    QStringList warnings;
    if (!results.isEmpty())
        warnings << listedScans(tr("These results of processing have not been saved:"), results);
    if (!edited.isEmpty())
        warnings << listedScans(tr("Changes to these models have not been saved:"), edited);
    if (busy)
        warnings << tr("Running processing will be cancelled; a save in progress is written to its end first.");
    return warnings.join(QLatin1Char('\n'));
}

// The box says what would be lost at the moment: work that ends while it is open (a run that
// finishes, a save that writes its results) changes its text.
bool mirvan3d::confirmClose(bool busy)
{
    const QString name = QCoreApplication::applicationName();
    QMessageBox box(QMessageBox::Question, tr("Exiting %1").arg(name), tr("Are you sure you want to quit %1?").arg(name),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    QList<quint64> results, edited;
    unsavedWork(results, edited);
    box.setInformativeText(closeWarnings(busy, results, edited));
    QTimer watch;
    connect(&watch, &QTimer::timeout, &box, [&] {
        unsavedWork(results, edited);
        const QString text = closeWarnings(globals->GetAlgorithmProcessor()->IsBusy(), results, edited);
        if (text != box.informativeText())
            box.setInformativeText(text);
    });
    watch.start(kBusyPollMs * 4);
    // what the question says goes to the log on one line, as the boxes' texts do
    qInfo().noquote() << "Question:"
                      << QString(box.text() + QLatin1Char(' ') + box.informativeText()).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
    closeQuestionOpen = true;
    const bool yes = box.exec() == QMessageBox::Yes;
    closeQuestionOpen = false;
    return yes;
}

// Between the command that starts a save or a run and the services taking it on (the progress
// display is built first), the services are not busy yet.
bool mirvan3d::operationUnderWay()
{
    return operationKind != OperationIdle && operationKind != OperationLoading;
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
    const bool busy = globals->GetAlgorithmProcessor()->IsBusy() || operationUnderWay();
    const QList<quint64> unsaved = unsavedResults();
    const bool ask = simpleWorkspace || busy || textureAdjustDialog || ui.aCancelChanges->isVisible() ||
                     !unsaved.isEmpty();
    if (ask) {
        // A report on the screen gives way to the question and comes back after a No.
        if (openReport) {
            waitingReports.prepend({openReport->icon(), openReport->text()});
            openReport->done(QMessageBox::Ok);
        }
        if (!confirmClose(busy)) {
            event->ignore();
            // what ended while the question was open reports now
            if (!waitingReports.isEmpty())
                QTimer::singleShot(0, this, &mirvan3d::showWaitingReports);
            return;
        }
    }
    quitting = true;
    waitingReports.clear();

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
