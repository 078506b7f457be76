// Smaller commands of the window: splitting a project at a frame, the texture adjustment dialog,
// and removing frames too small to keep.
#include "window/mirvan3d.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "panels/TextureAdjustDialog.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "window/projectSplitNames.h"

namespace {

// A frame with fewer vertices than this is dropped after filtering by size.
constexpr std::int32_t kSmallFrameVertices = 100;

} // namespace

// Moves the current frame and those after it into a new scan under a new project, first in the
// object model and then in the surface store. The ids are collected before anything changes, since
// the tree is reloaded at the end.
void mirvan3d::OnProjectSplit()
{
    const QModelIndex current = scanTree ? scanTree->currentIndex() : QModelIndex();
    if (!current.isValid())
        return;
    // the frames from the current one to the end of its scan
    QList<quint64> frames;
    // The sibling past the last row is invalid and ends the loop. With ten frames and the current
    // one at row 3, rows 3 to 9 give seven ids.
    for (QModelIndex row = current; row.isValid(); row = row.sibling(row.row() + 1, row.column()))
        frames << row.internalId();

    if (QMessageBox::question(this, QCoreApplication::applicationName(),
                              tr("Split project from current position?\n(This operation can not be reversed)"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    IModelStorage* model = globals->GetModelStorage();
    quint64 scan = 0, project = 0;
    ModelScanInfo scanInfo;
    ModelProjectInfo projectInfo;
    // All lookups come before the first change, so a failure here leaves the project as it was.
    if (!model->GetParentId(frames.first(), scan) || !model->GetParentId(scan, project) ||
        !model->GetScanInfo(scan, scanInfo, nullptr) || !model->GetProjectInfo(project, projectInfo))
        return;

    // In the same example 10 - 7 leaves 3 frames here, and the new scan gets 7. The lower bound
    // keeps a stored count that is too small from going negative.
    scanInfo.numFrames = std::max(0, scanInfo.numFrames - frames.size());
    model->SetScanInfo(scan, scanInfo);
    const auto [oldName, newName] = projectSplitNames(projectInfo.name);
    projectInfo.name = oldName;
    model->SetProjectInfo(project, projectInfo);

    ModelProjectInfo newProject = projectInfo;
    newProject.name = newName;
    ModelScanInfo newScanInfo = scanInfo;
    newScanInfo.numFrames = frames.size();
    quint64 newProjectId = 0, newScan = 0;
    model->AddScanFromLoad(newProject, newProjectId, newScan);
    model->SetScanInfo(newScan, newScanInfo);
    for (quint64 frame : frames)
        model->SetParent(frame, newScan);
    // The store needs the id of the new scan, so this can only follow AddScanFromLoad.
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    for (quint64 frame : frames)
        store->splitProject(scan, newScan, frame);

    if (SelectScansModel* tree = scanTree->scanModel())
        tree->Reload();
    scanTree->ExpandLast();
}

void mirvan3d::OnTextureAdjust()
{
    if (globals->GetAlgorithmProcessor()->IsBusy() || globals->GetModelLoader()->IsLoading())
        return;
    if (!textureAdjustDialog) {
        textureAdjustDialog = new TextureAdjustDialog(globals, this);
        // Qt calls slots in the order they were connected: the pointer is cleared first, so
        // EnableActions no longer sees an open dialog and can enable the commands again.
        connect(textureAdjustDialog, &QObject::destroyed, this, &mirvan3d::cleanTextureAdjustDialog);
        connect(textureAdjustDialog, &QObject::destroyed, this, &mirvan3d::EnableActions);
    }
    const QModelIndex current = scanTree ? scanTree->currentIndex() : QModelIndex();
    textureAdjustDialog->setScan(current.isValid() ? current.internalId() : 0);
    textureAdjustDialog->show();
    // With the dialog pointer set, this turns off the commands that need an idle window.
    EnableActions();
}

void mirvan3d::cleanTextureAdjustDialog()
{
    textureAdjustDialog = nullptr;
}

// The small frames are collected first and deleted in one call. A frame with 99 vertices goes, one
// with 100 stays, and so does one whose surface info can't be read.
void mirvan3d::OnDeleteSmallFrames(QSet<quint64> frames)
{
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    QSet<quint64> small;
    for (quint64 frame : frames) {
        SdkSurfaceInfo info;
        if (store->getSurfaceInfo(frame, info) && info.vertexCount < kSmallFrameVertices)
            small.insert(frame);
    }
    if (!small.isEmpty() && scanTree)
        scanTree->OnDeleteSelectedObjects(small);
}
