/*
 * Shows the scan list and turns mouse input into menus, tool tips and selection changes. A row's
 * internalId() is the id of its object in the model storage, and code that outlives a rebuild of
 * the tree keeps that id instead of an index. A right press goes through menuCommandsFor() to a
 * popup menu, whose entries come back as slots or signals of the view. A mouse move goes through
 * toolTipFor() and photoTipFor(), which may start a decoding that photoTipReady() finishes later;
 * both ends share the tip cache, the pending set and the hovered id.
 */
#include "panels/SelectScansTreeView.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMouseEvent>
#include <QSettings>
#include <QToolTip>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansPopupMenu.h"
#include "processing/IAlgorithmProcessor.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/surfacePhoto.h"

SelectScansTreeView::SelectScansTreeView(QWidget* parent) : QTreeView(parent) {}

// The id is tried as a project, a scan and a frame in turn, and a lookup that fails adds no bits.
// A project of kind 0 gets Close, Rename, Select All and Save Project As: 0x20 + 0x80 + 0x100 +
// 0x08 = 0x1A8.
unsigned SelectScansTreeView::menuCommandsFor(const QModelIndex& at) const
{
    if (!globals_ || !at.isValid())
        return 0;
    IModelStorage* model = globals_->GetModelStorage();
    const quint64 id = at.internalId();
    unsigned bits = 0;
    ModelProjectInfo project;
    ModelScanInfo scan;
    ModelFrameRecord frame;
    if (model->GetProjectInfo(id, project)) {
        bits |= SelectScansPopupMenu::Close | SelectScansPopupMenu::Rename | SelectScansPopupMenu::SelectAll;
        if (project.kind == 0)
            bits |= SelectScansPopupMenu::SaveProjectAs;
    }
    // A scan with neither kind of result gets nothing here.
    if (model->GetScanInfo(id, scan, nullptr) && (scan.nonTexturedResult || scan.texturedResult)) {
        bits |= SelectScansPopupMenu::SaveAs | SelectScansPopupMenu::Rename;
        quint64 parent = 0;
        ModelProjectInfo owner;
        // Delete needs a known owner project whose kind is not 2; when the parent or its project
        // is not found, the command is left out.
        if (model->GetParentId(id, parent) && model->GetProjectInfo(parent, owner) && owner.kind != 2)
            bits |= SelectScansPopupMenu::Delete;
        if (scan.texturedResult)
            bits |= SelectScansPopupMenu::Adjust;
    }
    if (model->GetFrameInfo(id, frame)) {
        if (frame.fromStage9)
            bits |= SelectScansPopupMenu::Adjust;
        // A frame in row 0 has no sibling above it and is offered no split.
        if (at.row() != 0)
            bits |= SelectScansPopupMenu::SplitProject;
        bits |= SelectScansPopupMenu::SaveAs | SelectScansPopupMenu::Delete;
    }
    return bits;
}

void SelectScansTreeView::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first because it updates the selection for this press, which the
    // isSelected() test below relies on.
    QTreeView::mousePressEvent(event);
    if (event->button() != Qt::RightButton || !globals_)
        return;
    const QModelIndex at = indexAt(event->pos());
    if (!at.isValid() || !selectionModel()->isSelected(at))
        return;
    objectId_ = at.internalId();
    const unsigned bits = menuCommandsFor(at);
    if (bits == 0)
        return;
    // one menu at a time, gone once its queued commands have run
    auto* menu = new SelectScansPopupMenu(bits, globals_, this);
    // While processing or loading runs, the menu still opens but its entries are greyed out.
    if (globals_->GetAlgorithmProcessor()->IsBusy() || globals_->GetModelLoader()->IsLoading())
        for (QAction* action : menu->actions())
            action->setEnabled(false);
    menu->exec(event->globalPos());
    // The deletion is posted behind the calls the entries have queued, so OnSaveProjectContext()
    // can still reach its action through sender() and read the text.
    menu->deleteLater();
}

// An object with frames gets the sums over those frames; a frame gets its own counts and perhaps
// its photo. Needs globals_ to be set, which mouseMoveEvent() checks.
QString SelectScansTreeView::toolTipFor(quint64 id) const
{
    IModelStorage* model = globals_->GetModelStorage();
    SdkSurfaceStorage* store = globals_->GetSurfaceStorage();
    const QString text = tr("Points: %1<br>Faces: %2");
    ModelIdList frames;
    model->GetObjectIds(id, frames, ObjectFrame, false);
    if (!frames.isEmpty()) {
        // Summed in 64 bits, since many frames together can exceed an int. A frame without a
        // stored surface counts as nothing: two frames of 1000 points and a third without a
        // surface show 2000.
        qint64 points = 0, faces = 0;
        for (quint64 f : frames) {
            SdkSurfaceInfo info;
            if (store->getSurfaceInfo(f, info)) {
                points += info.vertexCount;
                faces += info.faceCount;
            }
        }
        return text.arg(points).arg(faces);
    }
    ModelFrameRecord frame;
    SdkSurfaceInfo info;
    if (!model->GetFrameInfo(id, frame) || !store->getSurfaceInfo(id, info))
        return QString();
    const QString tip = text.arg(info.vertexCount).arg(info.faceCount);
    // The photo part is added to texture frames that do not come from stage 9 and that hold
    // encoded image bytes; the others show the counts alone.
    if (!frame.info.isTexture || frame.fromStage9 || !info.imageData || !info.imageEncoded || info.imageSize == 0)
        return tip;
    return tip + photoTipFor(id, frame.info.number, info);
}

QString SelectScansTreeView::photoTipFor(quint64 id, int frameNumber, const SdkSurfaceInfo& info) const
{
    // The mouse moves over a row many times a second: a frame's photo is decoded for its tip once,
    // and again only when the frame holds other photo bytes. It is decoded on a thread of the pool;
    // the tip goes without it until it is ready, and then shows it if the mouse is still there.
    const auto cached = photoTips_.constFind(id);
    // The photo is recognised by address and length, so the hit costs no comparison of the bytes.
    if (cached != photoTips_.constEnd() && cached->bytes == info.imageData && cached->size == info.imageSize)
        return cached->html;
    // One decoding per frame at a time, however often the mouse moves meanwhile.
    if (pendingTips_.contains(id))
        return QString();
    pendingTips_.insert(id);
    const QRect desktop = QApplication::desktop()->geometry();
    // The picture gets a quarter of the desktop in both directions: 1920 x 1080 gives a box of 480
    // x 270.
    const QSize box(desktop.width() / 4, desktop.height() / 4);
    // This method is const for the sake of toolTipFor(), but the watcher needs a parent and a
    // receiver that are not.
    auto* self = const_cast<SelectScansTreeView*>(this);
    auto* watcher = new QFutureWatcher<PreviewPicture>(self);
    // Connected before setFuture(), so that a quick result cannot finish unnoticed. The address
    // and size captured are those the decoding started with, and they become the key of the cached
    // tip.
    connect(watcher, &QFutureWatcherBase::finished, self,
            [self, watcher, id, bytes = info.imageData, size = info.imageSize] {
                watcher->deleteLater();
                self->photoTipReady(id, bytes, size, watcher->result());
            });
    watcher->setFuture(previewPictureLater(copyEncodedPhoto(info, frameNumber), box));
    return QString();
}

// Runs in the view's thread when the decoding is over, stores the outcome and refreshes the tip if
// the mouse is still on that frame.
void SelectScansTreeView::photoTipReady(quint64 id, const std::uint8_t* bytes, std::uint32_t size,
                                        const PreviewPicture& preview)
{
    pendingTips_.remove(id);
    QString html;
    // A refusal takes precedence over a picture and is escaped, as the tip is rich text. If both
    // are empty, the empty result is cached too, and the frame is not decoded again for the same
    // bytes.
    if (!preview.refusal.isEmpty()) {
        qWarning("%s", qPrintable(preview.refusal));
        html = QStringLiteral("<br>") + preview.refusal.toHtmlEscaped();
    } else if (!preview.png.isEmpty()) {
        html = QStringLiteral("<h4><table><td><img src=\"data:image/png;charset=utf-8;base64,") +
               QString::fromLatin1(preview.png.toBase64()) + QStringLiteral("\"/></table></h4>");
    }
    // At 32 entries the whole cache is dropped rather than the oldest entry; a frame hovered again
    // is simply decoded again.
    if (photoTips_.size() >= kCachedPhotoTips)
        photoTips_.clear();
    // Must come before toolTipFor() below: that call reaches photoTipFor() again, which would
    // start a new decoding if it did not find this entry.
    photoTips_.insert(id, cachedPhotoTip{bytes, size, html});
    if (hoveredId_ != id)
        return;
    setToolTip(toolTipFor(id));
    // setToolTip() does not change a tip already on the screen, so an open one is shown anew with
    // the photo.
    if (QToolTip::isVisible())
        QToolTip::showText(QCursor::pos(), toolTip(), viewport());
}

void SelectScansTreeView::mouseMoveEvent(QMouseEvent* event)
{
    QTreeView::mouseMoveEvent(event);
    setStyleSheet(QStringLiteral("QToolTip{ background-color: white; }"));
    // Cleared first, so that empty space below the rows does not keep the tip of the last row.
    setToolTip(QString());
    if (!globals_)
        return;
    const QModelIndex at = indexAt(event->pos());
    // 0 stands for no row under the mouse, which also makes photoTipReady() leave the tip alone.
    hoveredId_ = at.isValid() ? at.internalId() : 0;
    if (hoveredId_ == 0)
        return;
    setToolTip(toolTipFor(hoveredId_));
}

// The tree names frame scans, frames and the results still named by their stage in the language of
// the moment ("Frames (8)", "Frame 3"): a switch rebuilds it.
void SelectScansTreeView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        photoTips_.clear(); // their reasons are worded in the language left
        if (scanModel_)
            scanModel_->Reload();
    }
}

// The base class is not called, so a drop moves no rows here. With exactly one index selected, the
// selection moves to the row dropped on; otherwise nothing changes.
void SelectScansTreeView::dropEvent(QDropEvent* event)
{
    const QModelIndex at = indexAt(event->pos());
    if (selectionModel()->selectedIndexes().size() == 1 && at.isValid()) {
        selectionModel()->clearSelection();
        selectionModel()->select(at, QItemSelectionModel::Select);
    }
}

void SelectScansTreeView::OnRename()
{
    // Opens the in-place editor on the current row, not on objectId_.
    edit(currentIndex());
}

void SelectScansTreeView::OnSelectAllProjects()
{
    if (!globals_ || !scanModel_)
        return;
    // Adds the projects of kind 0 to the selection; what was selected before stays selected.
    for (const QModelIndex& project : GetProjectIndex()) {
        ModelProjectInfo info;
        if (globals_->GetModelStorage()->GetProjectInfo(project.internalId(), info) && info.kind == 0)
            selectionModel()->select(project, QItemSelectionModel::Select);
    }
}

void SelectScansTreeView::redrawScene()
{
    // Rendering and scene may both be absent, and then there is nothing to redraw. globals_ must
    // be set.
    if (std::shared_ptr<IModelRendering> rendering = globals_->GetModelRendering())
        if (IModelScene* scene = rendering->GetScene())
            scene->Render();
}

// A set that is not empty replaces the storage's selection first; an empty one, as the menu
// passes, deletes what the storage already has selected.
void SelectScansTreeView::OnDeleteSelectedObjects(QSet<quint64> selection)
{
    if (!globals_)
        return;
    IModelStorage* model = globals_->GetModelStorage();
    setUpdatesEnabled(false);
    if (!selection.isEmpty())
        model->SetSelectedObjects(selection);
    // the row above the first selected one (or that one in row 0) is selected afterwards; kept by
    // object id, since the deletion rebuilds the tree
    quint64 next = 0;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        const QModelIndex first = selected.first();
        // With row 3 selected first, row 2 under the same parent is noted; with row 0, the row
        // itself.
        const QModelIndex above = first.row() > 0 ? first.sibling(first.row() - 1, 0) : first;
        next = above.internalId();
    }
    model->DeleteSelectedObjects();
    if (next != 0 && scanModel_) {
        const QModelIndex at = scanModel_->indexOf(next);
        // The noted object may have gone with the deletion, for instance when it was row 0 itself;
        // then no row is selected here.
        if (at.isValid()) {
            setCurrentIndex(at);
            selectionModel()->select(at, QItemSelectionModel::Select);
        }
    }
    setUpdatesEnabled(true);
    redrawScene();
}

// Collapses the tree except for the projects of the results. Works on the processing projects, or
// on the active ones when there are none, and finds the last result row of each by walking down
// the visible rows.
void SelectScansTreeView::ExpandOnlyResult()
{
    if (!scanModel_ || !scanModel_->index(0, 0).isValid())
        return;
    IModelStorage* model = globals_->GetModelStorage();
    setUpdatesEnabled(false);
    // indexBelow() steps through expanded rows alone, so the walk below needs the whole tree open.
    expandAll();
    const QModelIndexList projects =
        scanModel_->processProjects().isEmpty() ? scanModel_->activeProjects() : scanModel_->processProjects();
    QList<quint64> noted;
    for (QModelIndex at : projects) {
        // Looked up again by id, because the list may hold indexes from before a rebuild; an
        // object no longer found is replaced by the first row.
        at = scanModel_->indexOf(at.internalId());
        if (!at.isValid())
            at = scanModel_->index(0, 0);
        // down to the first row without children, on through rows without children
        QModelIndex row = at;
        while (row.isValid() && scanModel_->rowCount(row) > 0) {
            const QModelIndex below = indexBelow(row);
            if (!below.isValid())
                break;
            row = below;
        }
        // From the first childless row on to the last one in the run: for a project with one group
        // of frames 1 to 3, the loop above stops at frame 1 and this one at frame 3. A following
        // row with children ends the run.
        for (;;) {
            const QModelIndex below = indexBelow(row);
            if (!below.isValid())
                break;
            if (scanModel_->rowCount(below) > 0)
                break;
            row = below;
        }
        ModelFrameRecord frame;
        if (model->GetFrameInfo(row.internalId(), frame)) {
            // A frame lies two levels below its project, with the group of frames between them;
            // another result lies directly below it.
            const QModelIndex project = row.parent().parent();
            noted << project.internalId();
            setCurrentIndex(project);
        } else {
            noted << row.parent().internalId();
            scanModel_->setProcessProjects({});
            setCurrentIndex(row);
        }
    }
    collapseAll();
    selectionModel()->clearSelection();
    for (quint64 id : noted) {
        const QModelIndex project = scanModel_->indexOf(id);
        if (!project.isValid())
            continue;
        expand(project);
        // ClearAndSelect replaces the selection each time, so of several projects all are expanded
        // but the last one stays selected.
        selectionModel()->select(project, QItemSelectionModel::ClearAndSelect);
    }
    setUpdatesEnabled(true);
    if (isVisible())
        redrawScene();
}

void SelectScansTreeView::ExpandLast()
{
    if (!scanModel_)
        return;
    collapseAll();
    QModelIndex row = scanModel_->index(0, 0);
    if (!row.isValid())
        return;
    // With everything collapsed, indexBelow() goes from one top-level row to the next, so the loop
    // ends on the last project.
    for (QModelIndex below = indexBelow(row); below.isValid(); below = indexBelow(row))
        row = below;
    selectionModel()->clearSelection();
    selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    ExpandOnlyResult();
}

QModelIndexList SelectScansTreeView::GetProjectIndex()
{
    QModelIndexList out;
    if (!scanModel_)
        return out;
    for (int row = 0; row < scanModel_->rowCount(); ++row)
        out << scanModel_->index(row, 0);
    return out;
}

// Type -1 returns the active projects unfiltered; another value keeps those whose kind equals it.
// An index whose id is no project is dropped by the filter.
QModelIndexList SelectScansTreeView::GetActiveProjectIndex(int type)
{
    if (!scanModel_)
        return {};
    if (type == -1)
        return scanModel_->activeProjects();
    QModelIndexList out;
    for (const QModelIndex& at : scanModel_->activeProjects()) {
        ModelProjectInfo info;
        if (globals_->GetModelStorage()->GetProjectInfo(at.internalId(), info) && info.kind == type)
            out << at;
    }
    return out;
}

QModelIndexList SelectScansTreeView::GetProcessProjectIndex()
{
    return scanModel_ ? scanModel_->processProjects() : QModelIndexList();
}

// Works through the view's selection and does not call the model; an empty list leaves nothing
// selected.
void SelectScansTreeView::SetActiveProjectIndex(QModelIndexList indexList)
{
    selectionModel()->clearSelection();
    for (const QModelIndex& at : indexList)
        selectionModel()->select(at, QItemSelectionModel::Select);
}

void SelectScansTreeView::SetProcessProjectIndex(QModelIndexList indexList)
{
    if (scanModel_)
        scanModel_->setProcessProjects(indexList);
}

void SelectScansTreeView::ClearProcessProjectIndex()
{
    if (scanModel_)
        scanModel_->setProcessProjects({});
}
