// Running processing: the one-click commands, the algorithm-selection dialog and the single-stage
// commands plan their stage runs with the processing front end and start one processing task.
#include "window/mirvan3d.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <algorithm>

#include "algorithms/registration/registrationReport.h"
#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/RunAlgorithmsDlg.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "processing/IAlgorithmProcessor.h"
#include "rendering/Model3DWidget.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"
#include "window/ToolsDockWidget.h"

namespace {

// A texturing run on a surface larger than this asks whether to simplify first.
constexpr int texturingFaceLimit = 400000;

bool useStage(IGlobalObjects* globals, int stage)
{
    QVariant value;
    return globals->GetSettings()->GetValue(SettingUseFirstStage + stage, value) && value.toBool();
}

} // namespace

// The one-click commands name the run they start; while another operation runs, its name stays.
void mirvan3d::OnDoRunPolygonal()
{
    if (refusedWhileBusy())
        return;
    operationData = ui.actionGoPolygonal->text();
    OnDoRunAlgorithms(1);
}

void mirvan3d::OnDoRunTextured()
{
    if (refusedWhileBusy())
        return;
    operationData = ui.aTexturing->text();
    OnDoRunAlgorithms(2);
}

void mirvan3d::OnDoRunMultiPolygonal()
{
    if (refusedWhileBusy())
        return;
    operationData = ui.actionGoMultiPolygonal->text();
    OnDoRunAlgorithms(3);
}

void mirvan3d::OnDoRunRegistration(bool multiple)
{
    if (refusedWhileBusy())
        return;
    stageFilter = {2, 3};
    operationData = (multiple ? ui.actionGoRegistrationMultiple : ui.actionGoRegistration)->text();
    OnDoRunAlgorithms(multiple ? 3 : 1);
}

void mirvan3d::OnDoRunFinalization(bool multiple)
{
    if (refusedWhileBusy())
        return;
    stageFilter = {4, 5, 6, 7, 8};
    operationData = (multiple ? ui.actionGoFinalizationMultiple : ui.actionGoFinalization)->text();
    OnDoRunAlgorithms(multiple ? 3 : 1);
}

bool mirvan3d::refusedWhileBusy()
{
    if (!globals->GetAlgorithmProcessor()->IsBusy() && !globals->GetModelLoader()->IsLoading())
        return false;
    refuseRun(tr("Algorithms can not be run: another process is in progress"));
    return true;
}

void mirvan3d::OnFiltration()
{
    RunStageOnSelection(SdkFilteringBySize);
}

void mirvan3d::OnRemeshing()
{
    RunStageOnSelection(SdkRemeshing);
}

void mirvan3d::OnSimplification()
{
    RunStageOnSelection(SdkSimplification);
}

// A run that is refused names nothing in the progress display; the operation that runs keeps its
// name.
void mirvan3d::refuseRun(const QString& text)
{
    stageFilter.clear();
    if (operationKind == OperationIdle)
        operationData.clear();
    showReport(QMessageBox::Information, text);
}

// A scanned project (or one made of several) whose frames brought photos can be textured; a
// model opened from a mesh file brings none. A project without photos that has no surface yet
// still gets one made; one that has a surface gets nothing.
QString mirvan3d::noPhotosToTexture(const QList<quint64>& projects, const QList<quint64>& existingMesh)
{
    IModelStorage* model = globals->GetModelStorage();
    QStringList without;
    for (int i = 0; i < projects.size(); ++i) {
        ModelProjectInfo info;
        if (!model->GetProjectInfo(projects[i], info))
            continue;
        if ((info.kind != 2 && !info.untextured) || existingMesh.value(i) == 0)
            return QString();
        without << (info.kind == 2 ? tr("\"%1\" is a model opened from a file, which brings no photos").arg(info.name)
                                   : tr("the frames of \"%1\" have no photos").arg(info.name));
    }
    return tr("There is nothing to texture: %1.").arg(without.join(QLatin1String("; ")));
}

// The earlier results a new run replaces. They are deleted only once the new run has succeeded
// (see OnEnd), so a refused, failed or cancelled run leaves the user's results as they were.
QList<quint64> mirvan3d::resultsToReplace(const QList<quint64>& projects, int type)
{
    IModelStorage* model = globals->GetModelStorage();
    QList<quint64> replaced;
    for (quint64 project : projects) {
        ModelIdList scans;
        model->GetObjectIds(project, scans, ObjectScan, true);
        if (scans.size() == 1)
            continue;
        ModelScanInfo last;
        if (scans.isEmpty() || !model->GetScanInfo(scans.last(), last, nullptr) ||
            !(last.texturedResult || type == 1 || type == 3))
            continue;
        scans.removeFirst(); // the frame scan stays
        if ((type == 2 || type == 4) && !simpleWorkspace) {
            for (int j = scans.size() - 1; j >= 0; --j) {
                ModelScanInfo info;
                if (model->GetScanInfo(scans[j], info, nullptr) && info.nonTexturedResult)
                    scans.removeAt(j); // non-textured results stay for texturing again
            }
        }
        replaced << scans;
    }
    return replaced;
}

void mirvan3d::OnDoRunAlgorithms(int type)
{
    IModelStorage* model = globals->GetModelStorage();
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    if (processor->IsBusy() || globals->GetModelLoader()->IsLoading()) {
        refuseRun(tr("Algorithms can not be run: another process is in progress"));
        return;
    }
    if (model->GetObjectCount(ObjectScan) == 0) {
        refuseRun(tr("Algorithms can not be run: no scan(s) loaded"));
        return;
    }
    const bool multiple = type == 3 || type == 4;

    QList<quint64> projects, firstScans;
    if (scanTree) {
        for (const QModelIndex& at : scanTree->GetActiveProjectIndex(-1)) {
            scanTree->expand(at);
            ModelProjectInfo info;
            if (model->GetProjectInfo(at.internalId(), info) && (info.kind == 0 || type == 2))
                projects << at.internalId();
        }
    }
    for (quint64 project : projects) {
        ModelIdList scans;
        if (model->GetObjectIds(project, scans, ObjectScan, true) && !scans.isEmpty())
            firstScans << scans.first();
    }
    if (projects.isEmpty() || firstScans.isEmpty()) {
        stageFilter.clear();
        return;
    }

    pendingReplacedResults.clear();
    if (!multiple && model->GetObjectCount(ObjectScan) > 1)
        pendingReplacedResults = resultsToReplace(projects, type);

    // the mesh to texture again, per project: its last result without texture
    QList<quint64> existingMesh;
    if (!multiple) {
        for (quint64 project : projects) {
            ModelIdList scans;
            model->GetObjectIds(project, scans, ObjectScan, true);
            quint64 mesh = 0;
            for (int j = scans.size() - 1; j >= 0 && mesh == 0; --j) {
                ModelScanInfo info;
                if (!pendingReplacedResults.contains(scans[j]) && model->GetScanInfo(scans[j], info, nullptr) &&
                    info.nonTexturedResult)
                    mesh = scans[j];
            }
            existingMesh << mesh;
        }
    }
    // Texturing takes the colours from the frames' photos: without them a run that has its surface
    // already would make nothing.
    if (type == 2) {
        const QString nothing = noPhotosToTexture(projects, existingMesh);
        if (!nothing.isEmpty()) {
            pendingReplacedResults.clear();
            ShowMessageToStatus(nothing, Qt::red);
            refuseRun(nothing);
            return;
        }
    }

    if (type == 0) {
        toolsDock->scanModel()->OnCheckAll();
        QVector<quint64> frameScans, resultScans;
        emit AlgorithmScanSetRequest(&frameScans, &resultScans);
        QSet<quint64> scanList(frameScans.begin(), frameScans.end());
        scanList.unite(QSet<quint64>(resultScans.begin(), resultScans.end()));
        RunAlgorithmsDlg dialog(globals, scanList, this);
        if (dialog.exec() != QDialog::Accepted) {
            pendingReplacedResults.clear();
            stageFilter.clear();
            return;
        }
        if (!dialog.submitStageRuns()) {
            pendingReplacedResults.clear();
            refuseRun(tr("Algorithms can not be run: no scan(s) selected.\n"
                         "Either adjust algorithms settings or load/select the scans"));
            return;
        }
        if (!confirmReplacing())
            return;
    } else {
        if (!confirmReplacing())
            return;
        planOneClickRuns(type, projects, firstScans, existingMesh);
    }

    runFailed = false;
    operationKind = OperationProcessing;
    OnStart();
    startPlannedRuns();
}

// A close confirmed while the progress display was being built (a close from the window manager
// is not held back with the keys) starts nothing.
void mirvan3d::startPlannedRuns()
{
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    runningTaskId = quitting ? 0 : processor->RunAlgorithms();
    if (runningTaskId == 0) {
        if (quitting)
            runFailed = true;
        pendingReplacedResults.clear();
        OnEnd();
    }
}

void mirvan3d::planOneClickRuns(int type, const QList<quint64>& projects, QList<quint64> firstScans,
                                const QList<quint64>& existingMesh)
{
    IModelStorage* model = globals->GetModelStorage();
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    const bool multiple = type == 3 || type == 4;
    processor->ClearStageRuns();
    std::uint64_t n = 0;
    const auto add = [&](int stage, std::vector<std::uint64_t> frames, std::vector<std::uint64_t> results,
                         std::uint64_t dependsOn) {
        n = planStageRun(*processor, stage, std::move(frames), std::move(results), dependsOn);
    };

    if (multiple && (stageFilter.isEmpty() || stageFilter.contains(SdkFinalizingMesh))) {
        ModelProjectInfo merged;
        model->GetProjectInfo(projects.first(), merged);
        merged.softwareVersion.clear();
        merged.firmwareVersion.clear();
        merged.serial.clear();
        QStringList names;
        for (quint64 project : projects) {
            ModelProjectInfo info;
            model->GetProjectInfo(project, info);
            names << info.name;
        }
        merged.name = names.join(QLatin1Char('+'));
        merged.kind = 1;
        merged.deviceType = -1;
        quint64 scan = 0;
        model->AddScanFromLoad(merged, mergedProjectId, scan);
        firstScans << scan;
    }

    const int passes = multiple ? 1 : projects.size();
    for (int i = 0; i < passes; ++i) {
        const quint64 mesh = multiple ? 0 : existingMesh.value(i);
        if (!(type == 2 && mesh != 0)) {
            for (int s = SdkCompleteRegistration; s <= SdkFloorDetection; ++s) {
                if ((!stageFilter.isEmpty() && !stageFilter.contains(s)) || !useStage(globals, s))
                    continue;
                const StageInfo* e = processor->GetStage(s);
                std::vector<std::uint64_t> frames;
                if (e->takesScans) {
                    if (multiple)
                        frames.assign(firstScans.begin(), firstScans.end());
                    else
                        frames = {firstScans[i]};
                }
                // The surface made from several projects goes to the project made for them (a
                // stage's result is filed with its first scan), so that the merged project holds
                // what it shows and what its save writes; the other runs keep the projects' order.
                if (multiple && mergedProjectId != 0 && s == SdkFinalizingMesh && frames.size() > 1)
                    std::rotate(frames.begin(), frames.end() - 1, frames.end());
                add(s, frames, {}, e->takesResults ? n : 0);
            }
        }

        ModelProjectInfo info;
        if (!model->GetProjectInfo(projects[multiple ? 0 : i], info) || info.untextured)
            continue;
        if (type != 2 && type != 4)
            continue;
        if (type == 2 && mesh != 0) {
            add(SdkFilteringBySize, {}, {mesh}, 0);
            ModelIdList frames;
            model->GetObjectIds(mesh, frames, ObjectFrame, false);
            SdkSurfaceInfo surface;
            if (!frames.isEmpty() && globals->GetSurfaceStorage()->getSurfaceInfo(frames.first(), surface) &&
                surface.faceCount > texturingFaceLimit &&
                QMessageBox::warning(this, QCoreApplication::applicationName(),
                                     tr("Surface is too complex. The texturing process might take forever.\n"
                                        "Would you like to simplify before texturing?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
                add(SdkSimplification, {}, {mesh}, 0);
        }
        std::vector<std::uint64_t> frames;
        if (type == 4)
            frames.assign(firstScans.begin(), firstScans.end());
        else
            frames = {firstScans[i]};
        add(SdkTexturing, frames, {}, n);
    }
}

void mirvan3d::RunStageOnSelection(int stage)
{
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    if (processor->IsBusy() || globals->GetModelLoader()->IsLoading()) {
        refuseRun(tr("Algorithms can not be run: another process is in progress"));
        return;
    }
    processor->ClearStageRuns();
    const StageInfo* e = processor->GetStage(stage);
    if (!e)
        return;
    IModelStorage* model = globals->GetModelStorage();
    const ModelIdSet selected = model->GetSelectedObjects();
    StageRun run;
    run.stage = stage;
    for (quint64 id : selected) {
        ModelScanInfo info;
        if (!model->GetScanInfo(id, info, nullptr))
            continue;
        if (e->takesResults && info.nonTexturedResult)
            run.outputs.push_back(id);
        if (e->takesScans && !info.isResult)
            run.inputs.push_back(id);
    }
    processor->AddStageRun(run);
    // the frames a run may leave small: selected frames and the frames of selected scans
    smallFrameCandidates = selected;
    for (quint64 id : selected) {
        ModelIdList frames;
        model->GetObjectIds(id, frames, ObjectFrame, false);
        smallFrameCandidates.unite(QSet<quint64>(frames.begin(), frames.end()));
    }
    operationKind = OperationFirstStage + stage;
    operationData = e->name;
    runFailed = false;
    pendingReplacedResults.clear();
    OnStart();
    startPlannedRuns();
}

bool mirvan3d::confirmReplacing()
{
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    QList<quint64> edited;
    for (quint64 id : pendingReplacedResults) {
        ModelIdList frames;
        model->GetObjectIds(id, frames, ObjectFrame, true);
        for (quint64 frame : frames)
            if (store && store->surfaceEditedByHand(frame) && !store->surfaceSaved(frame)) {
                edited << id;
                break;
            }
    }
    if (edited.isEmpty())
        return true;
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    tr("The run replaces results that were changed after processing, and the changes have not "
                       "been saved. Replace them?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setInformativeText(listedScans(tr("Changes to these results are lost when they are replaced:"), edited) +
                           QLatin1Char('\n') +
                           tr("Yes replaces them; No keeps them as they are and the run makes new results "
                              "beside them."));
    box.setDefaultButton(QMessageBox::No);
    qInfo().noquote() << "Question:"
                      << QString(box.text() + QLatin1Char(' ') + box.informativeText()).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
    const int answer = box.exec();
    if (answer == QMessageBox::Yes)
        return true;
    if (answer == QMessageBox::No) {
        for (quint64 id : edited)
            pendingReplacedResults.removeAll(id);
        return true;
    }
    pendingReplacedResults.clear();
    stageFilter.clear();
    operationData.clear();
    return false;
}

// The results a successful run replaces go now; the selection is kept.
void mirvan3d::deleteReplacedResults()
{
    const QList<quint64> replaced = pendingReplacedResults;
    pendingReplacedResults.clear();
    if (replaced.isEmpty() || runFailed)
        return;
    IModelStorage* model = globals->GetModelStorage();
    view->setUpdatesEnabled(false);
    const ModelIdSet selection = model->GetSelectedObjects();
    model->SetSelectedObjects(ModelIdSet(replaced.begin(), replaced.end()));
    model->DeleteSelectedObjects();
    model->SetSelectedObjects(selection);
    view->setUpdatesEnabled(true);
}

QString mirvan3d::scanLabel(quint64 scanKey)
{
    IModelStorage* model = globals->GetModelStorage();
    ModelScanInfo scan;
    ModelProjectInfo project;
    quint64 parent = 0;
    const QString scanName = model->GetScanInfo(scanKey, scan, nullptr) ? scan.name : QString::number(scanKey);
    if (!model->GetParentId(scanKey, parent) || !model->GetProjectInfo(parent, project))
        return tr("Scan \"%1\"").arg(scanName);
    return tr("Project \"%1\", scan \"%2\"").arg(project.name, scanName);
}

void mirvan3d::showUnplacedFrames()
{
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    if (!store)
        return;
    const std::vector<SdkSurfaceStorage::UnplacedFrames> unplaced = store->takeUnplacedFrames();
    if (unplaced.empty())
        return;
    // Two kinds of frames: those that keep the scanner's motion from the frame before them (they
    // move with it) and those that stay where the scanner put them; each kind said once. Then the
    // frames left out of the result's surface, by name: those far from all the others, and every
    // other unplaced frame with points.
    const auto framesLine = [](const QString& scan, const std::vector<std::int64_t>& frames) {
        // frames counted from 1, as the scan tree counts them
        QStringList runs;
        for (const auto& [first, last] : qelta::algorithms::frameRuns(frames))
            runs << (first == last ? QString::number(first + 1) : QStringLiteral("%1-%2").arg(first + 1).arg(last + 1));
        return (frames.size() == 1 ? tr("%1: frame %2") : tr("%1: frames %2")).arg(scan, runs.join(QStringLiteral(", ")));
    };
    QStringList following, staying, apart, leftOut;
    for (const auto& entry : unplaced) {
        const QString scan = scanLabel(entry.scanKey);
        const QString line = entry.wholeScan ? tr("%1: none of its frames joins the other scans").arg(scan)
                                             : framesLine(scan, entry.frames);
        (entry.followsNeighbour ? following : staying) << line;
        if (!entry.apart.empty())
            apart << framesLine(scan, entry.apart);
        // the surface is made without every unplaced frame with points: those far off are named
        // above, the others here
        std::vector<std::int64_t> near;
        for (const std::int64_t f : entry.leftOut)
            if (std::find(entry.apart.begin(), entry.apart.end(), f) == entry.apart.end())
                near.push_back(f);
        if (!near.empty())
            leftOut << framesLine(scan, near);
    }
    // the same box whichever order the scans went into the run
    following.sort();
    staying.sort();
    apart.sort();
    leftOut.sort();
    QStringList parts;
    if (!following.isEmpty())
        parts << tr("Registration could not place these frames. Each keeps the motion the scanner measured from the "
                    "frame before it and moves with that frame; the first frames of a scan keep it to the first "
                    "frame placed:") +
                     QLatin1Char('\n') + following.join(QLatin1Char('\n'));
    if (!staying.isEmpty())
        parts << tr("Nothing joins these frames to the others; they stay where the scanner put them:") +
                     QLatin1Char('\n') + staying.join(QLatin1Char('\n'));
    if (!apart.isEmpty())
        parts << tr("These frames lie far from all the others and are left out of the result's surface:") +
                     QLatin1Char('\n') + apart.join(QLatin1Char('\n'));
    if (!leftOut.isEmpty())
        parts << tr("These frames, too, are left out of the result's surface; the scan keeps them:") +
                     QLatin1Char('\n') + leftOut.join(QLatin1Char('\n'));
    const QString text = parts.join(QStringLiteral("\n\n"));
    qInfo().noquote() << "Warning:" << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    showReport(QMessageBox::Warning, text);
}
