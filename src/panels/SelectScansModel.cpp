// Structure of the scan tree model, its rebuild from the object model, and its selection,
// expansion and active-project logic. What the rows show is in SelectScansItemDisplay.cpp.
#include "panels/SelectScansModel.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QMainWindow>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

// Mirrors the object model as a tree held in a hash of items keyed by object id, with an ordered
// list of root ids; each index carries only its object's id and is resolved through these. Reload
// rebuilds everything from the storage, then restores expansion and selection, and does nothing
// until setView has supplied a view. A selection change updates the active projects first and is
// then stored, which is what lets the next rebuild bring it back. While the algorithm processor is
// busy the active projects stay as they are.
SelectScansModel::SelectScansModel(IGlobalObjects* globals, QWidget* parent)
    : QAbstractItemModel(parent), globals_(globals)
{
    // A load applies its content on a worker: that emission arrives queued; a deletion from the
    // tree emits on this thread and is rebuilt before its call returns.
    connect(globals_->GetModelStorage()->GetQObject(), &ModelStorageSignals::ContentChanged, this,
            &SelectScansModel::Reload);
}

// Detaches from the old view, if there is one, and fills the tree for the new one. Passing null
// only detaches.
void SelectScansModel::setView(QTreeView* newView)
{
    if (newView == view_)
        return;
    if (view_) {
        disconnect(view_->selectionModel(), nullptr, this, nullptr);
        disconnect(view_, nullptr, this, nullptr);
    }
    view_ = newView;
    if (!view_)
        return;
    // Without tracking, moves with no button held would not arrive, and viewEventFilter could not
    // notice the pointer over a check zone.
    view_->setMouseTracking(true);
    // Has to come before the connection below: setModel gives the view a new selection model, and
    // a connection to the earlier one would not report its changes.
    view_->setModel(this);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SelectScansModel::OnSelectionChanged);
    connect(view_, &QTreeView::collapsed, this, &SelectScansModel::OnIndexCollapsed);
    connect(view_, &QTreeView::expanded, this, &SelectScansModel::OnIndexExpanded);
    Reload();
}

int SelectScansModel::itemLevel(quint64 id) const
{
    auto it = items_.find(id);
    return it == items_.end() ? 3 : it->level;
}

// The pointer leads into the hash, so it must not be kept across a Reload, which clears the items.
const SelectScansItem* SelectScansModel::item(quint64 id) const
{
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &*it;
}

// Finds the row by searching the sibling list, so the cost grows with the number of siblings. An
// id that has an item but is not in its parent's list gives an invalid index.
QModelIndex SelectScansModel::indexOf(quint64 id) const
{
    const SelectScansItem* entry = item(id);
    if (!entry)
        return {};
    const QList<quint64>& siblings = entry->parentId == 0 ? rootIds_ : items_.value(entry->parentId).children;
    const int row = siblings.indexOf(id);
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(id));
}

// The row is checked against the root list or the parent's children; an unknown parent has no
// rows. The id at that row becomes the index's internal id.
QModelIndex SelectScansModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0)
        return {};
    const QList<quint64>* list = &rootIds_;
    if (parent.isValid()) {
        auto it = items_.find(parent.internalId());
        if (it == items_.end())
            return {};
        list = &it->children;
    }
    if (row >= list->size())
        return {};
    return createIndex(row, column, quintptr(list->at(row)));
}

// The parent's row is its place among its own siblings, so the grandparent is needed as well: for
// a frame, the scan's row is looked up in the children of its project; for a scan, the project's
// row comes from the root list. A project has parent id 0 and so no parent index.
QModelIndex SelectScansModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    auto it = items_.find(child.internalId());
    if (it == items_.end() || it->parentId == 0)
        return {};
    const quint64 parentId = it->parentId;
    auto parentItem = items_.find(parentId);
    if (parentItem == items_.end())
        return {};
    const QList<quint64>& siblings =
        parentItem->parentId == 0 ? rootIds_ : items_.value(parentItem->parentId).children;
    const int row = siblings.indexOf(parentId);
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(parentId));
}

int SelectScansModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return rootIds_.size();
    auto it = items_.find(parent.internalId());
    return it == items_.end() ? 0 : it->children.size();
}

int SelectScansModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant SelectScansModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}

// Builds in three passes, scans first, since projects take only shown scans as children and frames
// need to know which scans are shown and which of them are results.
void SelectScansModel::Reload()
{
    if (!view_)
        return;
    IModelStorage* model = globals_->GetModelStorage();
    const ModelIdSet checked = model->GetCheckedScans();
    // The reset drops the view's selection and expansion, which is why both are restored from the
    // storage at the end.
    beginResetModel();
    items_.clear();
    rootIds_.clear();

    // A result keeps the name its stage gave it, in the language of the moment, until it is named
    // otherwise (a save names it after the file): a language switch gives those names anew.
    const QStringList resultNames{globals_->GetText(globalTables::TextResultNonTextured),
                                  globals_->GetText(globalTables::TextResultTextured)};
    // On the first rebuild no earlier names are known, so the current ones stand in and nothing is
    // renamed.
    const QStringList namedBefore = resultNames_.isEmpty() ? resultNames : resultNames_;
    resultNames_ = resultNames;

    QSet<quint64> projectsWithScans, shownScans, shownResults;
    ModelIdList scans;
    model->GetObjectIds(0, scans, ObjectScan, true);
    for (quint64 s : scans) {
        quint64 p = 0;
        ModelScanInfo info;
        // A scan that has no parent, cannot be read or is hidden gets no item, and so its frames
        // get none either.
        if (!model->GetParentId(s, p) || p == 0 || !model->GetScanInfo(s, info, nullptr) || info.hidden)
            continue;
        SelectScansItem entry;
        entry.parentId = p;
        entry.level = 1;
        entry.kind = info.isResult ? ResultScanItem : FrameScanItem;
        entry.checkState = checked.contains(s) ? Qt::Checked : Qt::Unchecked;
        if (!info.isResult) {
            // The frame ids become the child rows directly. A scan of 12 frames is named with the
            // localized word followed by (12), and the name is written back so that the storage
            // agrees with the tree.
            model->GetObjectIds(s, entry.children, ObjectFrame, true);
            // a frame scan is always named after its frames
            info.name = globals_->GetText(globalTables::TextFrames) + QStringLiteral(" (%1)").arg(entry.children.size());
            model->SetScanInfo(s, info);
        } else {
            // The position in the old pair picks the name in the new pair: a result still called
            // by the second old name gets the second new one. A name given by the user is not
            // found, gives -1 and is kept.
            const int stageNamed = namedBefore.indexOf(info.name);
            if (stageNamed >= 0 && namedBefore != resultNames) {
                info.name = resultNames.at(stageNamed);
                model->SetScanInfo(s, info);
            }
            shownResults.insert(s);
        }
        entry.name = info.name;
        entry.scanInfo = info;
        items_.insert(s, entry);
        projectsWithScans.insert(p);
        shownScans.insert(s);
    }

    // The order of this list is the order of the top rows.
    model->GetObjectIds(0, rootIds_, ObjectProject, true);
    for (quint64 p : rootIds_) {
        ModelProjectInfo info;
        if (!model->GetProjectInfo(p, info))
            continue;
        SelectScansItem entry;
        entry.level = 0;
        entry.kind = ProjectItem;
        entry.name = info.name;
        ModelIdList children;
        model->GetObjectIds(p, children, ObjectScan, true);
        int ticked = 0;
        for (quint64 c : children) {
            // Scans left out by the first pass are skipped, so each listed child has an item and
            // the tick count covers shown scans only.
            if (!shownScans.contains(c))
                continue;
            entry.children << c;
            ticked += checked.contains(c) ? 1 : 0;
        }
        // The test for zero comes first so that a project without shown scans is unchecked; 0
        // ticked of 0 would otherwise count as all. One of three gives partially checked.
        entry.checkState = ticked == 0 ? Qt::Unchecked
                                       : ticked == entry.children.size() ? Qt::Checked : Qt::PartiallyChecked;
        items_.insert(p, entry);
    }

    ModelIdList frames;
    model->GetObjectIds(0, frames, ObjectFrame, true);
    for (quint64 f : frames) {
        quint64 s = 0;
        ModelScanInfo scanInfo;
        ModelFrameRecord frame;
        if (!model->GetParentId(f, s) || !shownScans.contains(s) || !model->GetScanInfo(s, scanInfo, nullptr) ||
            !model->GetFrameInfo(f, frame))
            continue;
        SelectScansItem entry;
        entry.parentId = s;
        entry.level = 2;
        // Frames of a result also get an item, but the result's child list stays empty, so they
        // have no row and indexOf gives an invalid index for them.
        entry.kind = shownResults.contains(s) ? ResultScanItem : FrameScanItem;
        entry.name = frameName(frame.info);
        entry.scanInfo = scanInfo;
        items_.insert(f, entry);
    }
    endResetModel();

    // These need the finished model, since they create indexes and act on the view. The last call
    // is made explicitly because restoring an empty selection emits no change, and the window
    // title would then not be refreshed.
    restoreExpansion();
    restoreSelection();
    OnCurrentProject();
}

// Walks the tree level by level, so a node is expanded after its parent. Expanding reports back
// through OnIndexExpanded, which adds an id that is already in the stored set.
void SelectScansModel::restoreExpansion()
{
    const ModelIdSet expanded = globals_->GetModelStorage()->GetExpandedObjects();
    QList<QModelIndex> pending;
    for (int row = 0; row < rowCount(); ++row)
        pending << index(row, 0);
    while (!pending.isEmpty()) {
        const QModelIndex at = pending.takeFirst();
        if (expanded.contains(at.internalId()))
            view_->expand(at);
        for (int row = 0; row < rowCount(at); ++row)
            pending << index(row, 0, at);
    }
}

void SelectScansModel::restoreSelection()
{
    ModelIdSet wanted = globals_->GetModelStorage()->GetSelectedObjects();
    // With no stored selection the active projects are selected instead. Their indexes date from
    // before the reset, so just the ids are taken and looked up again.
    if (wanted.isEmpty())
        for (const QModelIndex& project : activeProjects_)
            wanted.insert(project.internalId());
    // Collected first and applied in one call, so that OnSelectionChanged sees the whole
    // selection; selecting row by row would store partial ones on the way.
    QItemSelection selection;
    for (auto it = items_.constBegin(); it != items_.constEnd(); ++it) {
        if (!wanted.contains(it.key()))
            continue;
        const QModelIndex at = indexOf(it.key());
        if (at.isValid())
            selection.select(at, at);
    }
    view_->selectionModel()->select(selection, QItemSelectionModel::Select);
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    // Setting the current index can reduce the selection to that row, so it is done only when a
    // single row is selected.
    if (selected.size() == 1)
        view_->setCurrentIndex(selected.first());
}

void SelectScansModel::OnSelectionChanged()
{
    if (!view_)
        return;
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        // the tree keeps a selection while it has a current item
        const QModelIndex current = view_->currentIndex();
        // This selection change calls the slot again, now with a row selected, and that inner call
        // updates the active projects and the storage. An empty selection is therefore not stored
        // here.
        if (current.isValid())
            view_->selectionModel()->select(current, QItemSelectionModel::Select);
        return;
    }
    // the active projects first: the window's commands follow them as soon as the selection changes
    OnCurrentProject();
    ModelIdSet ids;
    for (const QModelIndex& at : selected)
        ids.insert(at.internalId());
    globals_->GetModelStorage()->SetSelectedObjects(ids);
}

// Together with OnIndexExpanded this keeps the storage's set of open nodes current, from which
// restoreExpansion works after a rebuild.
void SelectScansModel::OnIndexCollapsed(QModelIndex at)
{
    globals_->GetModelStorage()->RemoveExpandedObject(at.internalId());
}

void SelectScansModel::OnIndexExpanded(QModelIndex at)
{
    globals_->GetModelStorage()->AddExpandedObject(at.internalId());
}

// Derives the active projects from the selection, or freezes them during processing, and then sets
// the window title.
void SelectScansModel::OnCurrentProject()
{
    if (!view_)
        return;
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    const bool busy = globals_->GetAlgorithmProcessor()->IsBusy();
    if (!selected.isEmpty() && !busy) {
        const QModelIndexList old = activeProjects_;
        // The last index in the selection is followed up to its project, which becomes the last
        // active one. If project A and then a scan of B are selected, the list is A, B; if a scan
        // of A and then project B are selected, it is B alone, since other rows count only when
        // they are projects themselves.
        QModelIndex last = selected.last();
        while (last.parent().isValid())
            last = last.parent();
        ModelIdList projects;
        globals_->GetModelStorage()->GetObjectIds(0, projects, ObjectProject, false);
        activeProjects_.clear();
        for (const QModelIndex& at : selected)
            if (projects.contains(at.internalId()) && at != last)
                activeProjects_ << at;
        if (!activeProjects_.contains(last))
            activeProjects_ << last;
        // Both the old and the new projects are repainted, because the bold text, the check box
        // and the suffix depend on isActive.
        for (const QModelIndex& at : old + activeProjects_)
            if (at.isValid())
                view_->update(at);
    }
    // While processing runs, the list is made from the frozen active projects, limited to those of
    // kind 0. Otherwise it is left as it was.
    if (busy) {
        processProjects_.clear();
        for (const QModelIndex& at : activeProjects_) {
            ModelProjectInfo info;
            if (readProject(at.internalId(), info) && info.kind == 0)
                processProjects_ << at;
        }
    }

    QString name;
    // The title names a project only when exactly one is active; with none or several it shows
    // just the organization and application names.
    if (activeProjects_.size() == 1)
        if (const SelectScansItem* entry = item(activeProjects_.first().internalId()))
            name = entry->name;
    QString title = QCoreApplication::organizationName() + QLatin1Char(' ') + QCoreApplication::applicationName();
    if (!name.isEmpty())
        title += QLatin1String(" - ") + name;
    // the window that holds the tree, else the first main window of the application
    auto* window = qobject_cast<QMainWindow*>(view_->window());
    // Once a window is found the test stops further casts, so the first main window in the list is
    // kept.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (!window)
            window = qobject_cast<QMainWindow*>(top);
    if (window)
        window->setWindowTitle(title);
}

bool SelectScansModel::readProject(quint64 id, ModelProjectInfo& info) const
{
    return globals_->GetModelStorage()->GetProjectInfo(id, info);
}

// Compares ids and not indexes, since a project's row can differ between the stored index and the
// current tree after a rebuild.
bool SelectScansModel::isActive(const QModelIndex& at) const
{
    for (const QModelIndex& project : activeProjects_)
        if (project.internalId() == at.internalId())
            return true;
    return false;
}
