// The progress display shared by loading, saving and processing, its cancel button, the end of
// each operation, status messages and error reports.
#include "window/mirvan3d.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "platform/DesktopPlatform.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/refusalText.h"
#include "window/StatusMessageLabel.h"
#include "window/ToolsDockWidget.h"

namespace {

// A percentage of done over total; a total of 0 (nothing to count yet) is 0 %.
int percentOf(double done, double total, double bias)
{
    if (total <= 0)
        return 0;
    return static_cast<int>(done * 100.0 / total + bias);
}

} // namespace

QString mirvan3d::operationName(int kind)
{
    switch (std::min(kind, 3)) {
    case OperationLoading:
        return tr("Loading...");
    case OperationSaving:
        return tr("Saving...");
    case OperationProcessing:
        return tr("Processing...");
    default:
        return tr("Progress...");
    }
}

void mirvan3d::OnStartLoad()
{
    loadFailed = false;
    operationKind = OperationLoading;
    OnStart();
}

void mirvan3d::OnStartSave()
{
    operationKind = OperationSaving;
    OnStart();
}

void mirvan3d::OnBeginSaving()
{
    saveError.clear();
    operationKind = OperationSaving;
    OnStart();
}

void mirvan3d::OnStart()
{
    if (operationKind > 14)
        return;
    // Pending events run below; they may hold the end of this very operation, after which the
    // display must not be built any further.
    const int started = endedOperations;
    QStatusBar* bar = ui.statusBar;
    const QString prefix = operationData.isEmpty() ? QString() : QStringLiteral("%1: ").arg(operationData);
    if (!progressBar) {
        if (statusWidget) {
            statusWidget->hide();
            statusWidget->deleteLater();
            statusWidget = nullptr;
        }
        progressBar = new QProgressBar(bar);
        connect(progressBar.data(), &QProgressBar::valueChanged, this,
                [this](int value) { desktopPlatform().setTaskbarProgress(true, value, progressBar ? progressBar->maximum() : 100); });
        desktopPlatform().setTaskbarProgress(true, 0, operationKind == OperationSaving ? 0 : 100);
        progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        progressBar->setAlignment(Qt::AlignCenter);
        progressBar->setMaximumHeight(std::max(1, bar->height() - 5));
        progressBar->hide();
        progressBar->setValue(0);
        progressBar->setRange(0, 1);
        progressBar->setFormat(prefix + operationName(operationKind) +
                               (operationKind == OperationSaving ? QString() : QStringLiteral(" 0%")));
        bar->addWidget(progressBar, 1);
        bar->updateGeometry();
        bar->repaint();
        progressShown = true;
        // Keys and clicks wait until the operation has started: a command or a close handled in
        // here would find nothing running yet.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (endedOperations != started)
            return;
    }
    if (!cancelButton) {
        cancelButton = new QPushButton(tr("Cancel"), bar);
        cancelButton->setStyleSheet(QStringLiteral("margin:0px;padding:0px;"));
        const int height = std::max(1, bar->height() - 2);
        cancelButton->setMaximumHeight(height);
        cancelButton->setMinimumWidth(cancelButton->fontMetrics().horizontalAdvance(cancelButton->text()) + 2 * height);
        connect(cancelButton.data(), &QAbstractButton::clicked, this, &mirvan3d::OnCancelProcessing, Qt::DirectConnection);
        cancelButton->hide();
        bar->addWidget(cancelButton, 0);
        bar->updateGeometry();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (endedOperations != started)
            return;
    }
    if (operationKind >= OperationProcessing)
        operationTimer.start();
    if (operationKind == OperationSaving)
        desktopPlatform().setTaskbarProgress(true, 0, 0);
    if (progressBar)
        progressBar->show();
    if (cancelButton)
        cancelButton->show();
    bar->clearMessage();
    bar->repaint();
}

void mirvan3d::OnProgress()
{
    if (!progressBar || operationKind == OperationIdle)
        return;
    int total = 0, done = 0;
    bool failed = false;
    if (!globals->GetModelLoader()->GetProgress(total, done, failed))
        return;
    lastPercent = percentOf(static_cast<unsigned>(done), static_cast<unsigned>(total), 0.0);
    // At once, not queued behind the load's end, which is already on its way: the bar must read
    // the last frame's percentage before the view is built.
    OnUpdateProgress(lastPercent, 100);
}

// Runs on the worker thread that reports progress: no widget is touched here, only the two
// atomics, and the change goes on to the GUI thread through the queued UpdateProgress.
void mirvan3d::OnProgress(int current, int total)
{
    if (!progressShown)
        return;
    const int percent = percentOf(current, total, 0.1);
    if (lastPercent.exchange(percent) != percent)
        emit UpdateProgress(percent, 100);
}

void mirvan3d::OnUpdateProgress(int current, int total)
{
    if (!progressBar)
        return;
    const QString prefix = operationData.isEmpty() ? QString() : QStringLiteral("%1: ").arg(operationData);
    QString text;
    if (cancelButton && !cancelButton->isEnabled())
        text = prefix + cancelButton->text();
    else if (total > 0 && current >= total && operationKind != OperationSaving)
        text = prefix + tr("Building the view...");
    else
        text = prefix + operationName(operationKind) + QStringLiteral(" %1%").arg(current);
    if (text == progressBar->format() && total == progressBar->maximum() && current == progressBar->value())
        return;
    progressBar->setFormat(text);
    if (total != progressBar->maximum())
        progressBar->setMaximum(total);
    if (current != progressBar->value())
        progressBar->setValue(current);
    // Value and text are painted together, now: a value painted at once beside a text painted
    // later would read an old percentage for as long as the GUI thread stays busy (the view built
    // after the last step takes seconds).
    progressBar->repaint();
}

// The work of a load or a processing run has ended and the view is built from its results next,
// on this thread: the bar says so, painted now, since nothing is painted until that is done.
void mirvan3d::showViewBuilding()
{
    if (!progressBar || operationKind == OperationSaving || operationKind == OperationIdle ||
        (cancelButton && !cancelButton->isEnabled()))
        return;
    const int full = progressBar->maximum() > 0 ? progressBar->maximum() : 100;
    OnUpdateProgress(full, full);
    // the same line goes to the log, as the status messages do
    qInfo().noquote() << "Status:" << progressBar->format();
}

void mirvan3d::OnCancelProcessing()
{
    runFailed = true; // a cancelled run replaces nothing
    if (!operationCancelled && operationKind != OperationIdle) {
        operationCancelled = true;
        cancelledOperation = operationData;
    }
    // The running task by its id: its first stage may not have started yet, and a cancel of the
    // store's current run would then stop the run before it (already ended), not this one.
    if (runningTaskId != 0)
        globals->GetSurfaceStorage()->cancelRun(runningTaskId);
    else
        globals->GetSurfaceStorage()->cancelCurrentRun();
    globals->GetModelLoader()->CancelAll(QString());
    if (cancelButton) {
        cancelButton->setText(tr("Aborting..."));
        cancelButton->setEnabled(false);
    }
    if (progressBar)
        progressBar->setFormat(cancelButton ? cancelButton->text() : tr("Aborting..."));
    ClearStatus();
    stageFilter.clear();
}

void mirvan3d::ClearStatus()
{
    operationData.clear();
    pendingOpenFiles.clear();
    pendingOpenCount = 0;
    desktopPlatform().setTaskbarProgress(false, 0, 100);
    desktopPlatform().setTaskbarOverlay(QIcon(), QString());
}

void mirvan3d::OnEnd()
{
    ++endedOperations;
    // The bar goes below, but what the screen shows of it stays until the view is built.
    showViewBuilding();
    if (progressBar) {
        progressShown = false;
        progressBar->hide();
        desktopPlatform().setTaskbarProgress(false, 0, 100);
        progressBar->deleteLater();
        progressBar = nullptr;
    }
    if (cancelButton) {
        cancelButton->hide();
        cancelButton->deleteLater();
        cancelButton = nullptr;
    }
    const int kind = operationKind;
    // A save is written to its end whatever the button says, so only a load or a run ends cancelled.
    const bool cancelled = operationCancelled && kind != OperationSaving;
    operationCancelled = false;
    if (cancelled) {
        const QString name = cancelledOperation.isEmpty() ? QString() : cancelledOperation + QLatin1String(": ");
        ShowMessageToStatus(name + (kind == OperationLoading ? tr("Loading cancelled") : tr("Processing cancelled")));
    }
    cancelledOperation.clear();
    if (kind == OperationSaving) {
        // A failed save is never reported as saved. What counts as saved for the close question
        // is what the save wrote (the store knows), never more.
        const QString name = operationData.isEmpty() ? QString() : operationData + QLatin1String(": ");
        if (saveError.isEmpty()) {
            ShowMessageToStatus(name + tr("Saved"));
        } else {
            ShowMessageToStatus(name + tr("Not saved: %1").arg(saveError), Qt::red);
        }
        saveError.clear();
        SaveNextProject();
    } else if (kind == OperationLoading || kind == OperationIdle) {
        // A load the loader refused at once ends without having started: the batch goes on.
        if (kind == OperationLoading) {
            IModelStorage* model = globals->GetModelStorage();
            ModelIdList projects;
            model->GetObjectIds(0, projects, ObjectProject, true);
            ModelProjectInfo info;
            if (!cancelled && !loadFailed && !projects.isEmpty() && model->GetProjectInfo(projects.last(), info)) {
                // what the project does not name is left out, with its brackets
                const QString device =
                    info.serial.isEmpty() ? QString()
                    : info.softwareVersion.isEmpty()
                        ? QLatin1String(" - ") + tr("used device (%1)").arg(info.serial)
                        : QLatin1String(" - ") +
                              tr("used device (%1) with software (%2)").arg(info.serial, info.softwareVersion);
                // files that loaded with nothing in them, or with more than they declare, are named
                const QStringList remarks = globals->GetModelLoader()->TakeRemarks();
                ShowMessageToStatus(info.name + QLatin1String(": ") + tr("Loaded") + device +
                                    (remarks.isEmpty() ? QString() : QLatin1String(" - ") + remarks.join(QLatin1String("; "))));
            }
            loadFailed = false;
            onLoadEnded();
            QTimer::singleShot(500, this, &mirvan3d::FitInView);
        }
        if (kind == OperationLoading || !pendingOpenFiles.isEmpty())
            OpenNextProject();
    } else if (kind == OperationProcessing) {
        deleteReplacedResults();
        onProcessingEnded();
        // What registration could not place is told after a run that completed, once its end is
        // handled; a cancelled or failed run (closing the window cancels one) tells nothing.
        if (runFailed || quitting) {
            if (SdkSurfaceStorage* store = globals->GetSurfaceStorage())
                store->takeUnplacedFrames();
        } else {
            QTimer::singleShot(0, this, &mirvan3d::showUnplacedFrames);
        }
        QString colourless = takeColourlessFrames();
        // what the stages did other than asked (a surface coarser than its resolution), in their words
        QStringList said;
        if (SdkSurfaceStorage* store = globals->GetSurfaceStorage())
            for (const qelta::types::refusal& note : store->takeStageNotes())
                said << refusalText(note);
        if (runFailed || quitting) {
            // a run that did not complete made no texture to speak of
            colourless.clear();
            colourlessFrames.clear();
            said.clear();
        }
        if (!colourless.isEmpty())
            said << colourless;
        showCompletion(said.join(QStringLiteral("; ")));
        if (!colourless.isEmpty())
            QTimer::singleShot(0, this, &mirvan3d::showColourlessFrames);
        stageFilter.clear();
        if (!simpleWorkspace && scanTree)
            scanTree->ExpandOnlyResult();
    }
    // A single stage's run ends as a run does: the status line says it completed (it would
    // otherwise go on saying that the view is being built).
    if (kind > OperationProcessing && kind != OperationIdle && !cancelled)
        showCompletion();
    if (kind >= OperationProcessing && kind != OperationIdle) {
        // a single stage's run fails the same way
        if (!cancelled && !failedStageName.isEmpty())
            ShowMessageToStatus(stageFailure(), Qt::red);
        operationData.clear();
        failedStageName.clear();
        failedStageReason.clear();
    }
    if (kind == OperationFirstStage + 5) {
        OnDeleteSmallFrames(smallFrameCandidates);
        smallFrameCandidates.clear();
    }
    onOperationEnded();
    QGuiApplication::restoreOverrideCursor();
    lastPercent = 0;
    runningTaskId = 0;
    operationKind = OperationIdle;
}

// A cancelled or failed run did not complete.
void mirvan3d::showCompletion(const QString& addition)
{
    if (operationData.isEmpty() || runFailed)
        return;
    const qint64 e = operationTimer.isValid() ? operationTimer.elapsed() : 0;
    const qint64 hours = e / 3600000;
    const qint64 minutes = e / 60000 - 60 * hours;
    const qint64 seconds = e / 1000 - 60 * (e / 60000);
    const QString hourPart = hours ? QString::number(hours) + QLatin1Char(' ') + tr("h") : QString();
    const QString minutePart = minutes ? QString::number(minutes) + QLatin1Char(' ') + tr("min") : QString();
    ShowMessageToStatus(QStringLiteral("%1: %2").arg(operationData, tr("Processing completed in")) +
                        QStringLiteral(" %1 %2 %3 %4").arg(hourPart, minutePart).arg(seconds).arg(tr("sec")) +
                        (addition.isEmpty() ? QString() : QLatin1String(" - ") + addition));
}

QString mirvan3d::takeColourlessFrames()
{
    colourlessFrames.clear();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    const std::vector<ColourlessFrameReport> frames = store ? store->takeColourlessFrames() : std::vector<ColourlessFrameReport>();
    if (frames.empty())
        return QString();
    // The status line names the scan only where frames of several scans gave no colour.
    bool oneScan = true;
    for (const ColourlessFrameReport& f : frames)
        oneScan = oneScan && f.scanKey == frames.front().scanKey;
    QStringList said;
    for (const ColourlessFrameReport& f : frames) {
        // frames counted from 1, as the scan tree counts them
        const QString frame = QString::number(f.frame + 1);
        const QString why = refusalText(f.why);
        const QString scan = scanLabel(f.scanKey);
        said << (oneScan ? tr("frame %1 gave no colour: %2").arg(frame, why)
                         : tr("%1, frame %2 gave no colour: %3").arg(scan, frame, why));
        colourlessFrames << tr("%1, frame %2: %3").arg(scan, frame, why);
    }
    qInfo().noquote() << "Warning: no colour from" << colourlessFrames.join(QStringLiteral("; "));
    return said.join(QStringLiteral("; "));
}

void mirvan3d::showColourlessFrames()
{
    if (colourlessFrames.isEmpty())
        return;
    const QString text = tr("These frames gave the texture no colour:") + QLatin1Char('\n') +
                         colourlessFrames.join(QLatin1Char('\n'));
    colourlessFrames.clear();
    showReport(QMessageBox::Warning, text);
}

void mirvan3d::ShowMessageToStatus(QString message, QColor color)
{
    if (!color.isValid())
        color = palette().color(QPalette::Current, QPalette::ButtonText);
    if (!statusWidget) {
        auto* label = new StatusMessageLabel(this);
        ui.statusBar->addWidget(label, 20);
        statusWidget = label;
    }
    statusWidget->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
    static_cast<StatusMessageLabel*>(statusWidget.data())->setMessage(message);
    // the same line goes to the log, where scripts and support can read it
    if (!message.isEmpty())
        qInfo().noquote() << "Status:" << message;
}

// The failure is named in the status line by the end of the run, which the box does not wait
// for; a failure reported after that end (there is no run left to end) names it here.
void mirvan3d::ShowAlgorithmError(int algorithm)
{
    runFailed = true;
    const QString stage = globals->GetText(algorithm + 11);
    failedStageName = stage;
    // why, as the stage said it, in the window's language
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    failedStageReason = store ? refusalText(store->takeStageFailure()) : QString();
    qInfo().noquote() << "Error: Processing has failed in step" << stage
                      << (failedStageReason.isEmpty() ? QString() : QLatin1String(": ") + failedStageReason);
    if (operationKind == OperationIdle) {
        ShowMessageToStatus(stageFailure(), Qt::red);
        failedStageName.clear();
        failedStageReason.clear();
    }
    // the whole sentence first, the step on a line of its own after it, indented, then the reason
    QString text = tr("Processing has failed in step:\n\t%1").arg(stage);
    if (!failedStageReason.isEmpty())
        text += QLatin1Char('\n') + tr("Reason: %1").arg(failedStageReason);
    showReport(QMessageBox::Critical, text);
}

void mirvan3d::showReport(int icon, const QString& text)
{
    if (quitting)
        return;
    if (closeQuestionOpen) {
        waitingReports.append({icon, text});
        return;
    }
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    this);
    // what the box says goes to the log on one line, as the status line does
    qInfo().noquote() << "Box:" << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
    openReport = &box;
    box.exec();
    openReport = nullptr;
}

void mirvan3d::showWaitingReports()
{
    // one at a time: each box's own loop may see the question asked again
    while (!waitingReports.isEmpty() && !closeQuestionOpen && !quitting) {
        const QPair<int, QString> report = waitingReports.takeFirst();
        showReport(report.first, report.second);
    }
}

QString mirvan3d::stageFailure() const
{
    const QString name = operationData.isEmpty() ? QString() : operationData + QLatin1String(": ");
    if (failedStageReason.isEmpty())
        return name + tr("Processing has failed in step \"%1\"").arg(failedStageName);
    return name + tr("Processing has failed in step \"%1\": %2").arg(failedStageName, failedStageReason);
}

// The status line names the failure in place of what it said before (a "Loaded" line of an
// earlier file would read as if this one had been opened).
void mirvan3d::ShowLoaderError(QString message)
{
    loadFailed = true;
    const QString oneLine = QString(message).replace(QLatin1String("\n\n"), QLatin1String(" - ")).simplified();
    ShowMessageToStatus(tr("Unable to open: %1").arg(oneLine), Qt::red);
    qInfo().noquote() << "Error: Unable to open:" << message;
    showReport(QMessageBox::Critical, tr("Unable to open:\n%1").arg(message));
}

// Arrives before the end of the save it belongs to; the reason is kept for the end's status
// line before the box opens, since the end may be handled while the box is shown.
void mirvan3d::OnSaveFailed(QString reason)
{
    saveError = reason.isEmpty() ? tr("unknown error") : reason;
    qInfo().noquote() << "Error: Unable to save:" << saveError;
    showReport(QMessageBox::Critical, tr("Unable to save:\n%1").arg(saveError));
}

void mirvan3d::onLoadEnded()
{
    if (scanTree)
        scanTree->ExpandLast();
}

void mirvan3d::onProcessingEnded()
{
    if (mergedProjectId != 0) {
        mergedProjectId = 0;
        if (scanTree) {
            scanTree->ClearProcessProjectIndex();
            if (toolsDock)
                toolsDock->scanModel()->Reload();
            scanTree->ExpandLast();
        }
    }
}

void mirvan3d::onOperationEnded()
{
    if (scanTree)
        scanTree->ClearProcessProjectIndex();
}

void mirvan3d::OnTaskCompleted(int algorithm)
{
    IModelStorage* model = globals->GetModelStorage();
    if (algorithm == SdkStatisticalFiltering && scanTree) {
        for (const QModelIndex& project : scanTree->GetActiveProjectIndex(-1)) {
            ModelProjectInfo info;
            if (!model->GetProjectInfo(project.internalId(), info))
                continue;
            info.extraFlag = true;
            model->SetProjectInfo(project.internalId(), info);
        }
    }
    if (algorithm == SdkSelectionTransfer) {
        ModelIdList frames;
        model->GetObjectIds(0, frames, ObjectFrame, false);
        OnDeleteSmallFrames(QSet<quint64>(frames.begin(), frames.end()));
    }
    if (simpleWorkspace && scanTree)
        scanTree->ExpandOnlyResult();
}
