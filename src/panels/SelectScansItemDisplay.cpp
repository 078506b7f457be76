// What the rows of the scan tree show and how they react to editing: texts, the device tag of a
// project, the status pictures of results and textured frames, the active project's bold text and
// check box, item flags, renaming, and the check state of scans for processing.
#include "panels/SelectScansModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include "model/IModelStorage.h"
#include "panels/DeviceTag.h"
#include "panels/PointerEvents.h"
#include "panels/ScanTreeColours.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

namespace {

// Answers the view's questions about a row and turns edits, ticks and clicks back into changes of
// the object model or of the selection. An index carries an object id, and the answers come from
// the item cached under that id, with fresh storage reads where a project, scan or frame record is
// needed. The two kinds of check mark take separate paths: a project's visible box mirrors the
// active list and is changed through the selection, while a scan's mark lives in checkState and in
// the storage's checked set, which have to change together.
struct DeviceTagStyle {
    const char* text;
    const char* colour;
};

// The device number indexes the table directly, so the bound in the test must match the number of
// entries. A number outside 0 to 4 gives an empty text on light gray.
DeviceTagStyle deviceTagOf(int deviceModel)
{
    static const DeviceTagStyle tags[] = {
        {"ZOQI", "#FF9800"}, {"VUXA", "#4CAF50"}, {"QEMO", "#4CAF50"}, {"JUXO", "#4CAF50"}, {"Vexlar", "#2196F3"},
    };
    if (deviceModel >= 0 && deviceModel < 5)
        return tags[deviceModel];
    return {"", "lightgray"};
}

} // namespace

// The height of the row's rectangle in the view. The view measures a row by asking for its
// picture, so while that measurement runs the picture takes the font's line height instead.
int SelectScansModel::rowHeight(const QModelIndex& at) const
{
    if (!view_)
        return 16;
    if (measuring_)
        return view_->fontMetrics().height() + 4;
    // The flag has to be up before visualRect, since laying out the row can call data() for its
    // picture and so come back here; without it the two would call each other without end.
    measuring_ = true;
    const int h = view_->visualRect(at).height();
    measuring_ = false;
    // A row that is not laid out, such as one under a collapsed parent, has an empty rectangle of
    // height 0.
    return h > 0 ? h : view_->fontMetrics().height() + 4;
}

// The tag is about twice as wide as the row is high, with a margin of a tenth of the height. For h
// = 20, t is 2 and the corners are (2, 2) and (37, 17); QRect counts both corners in, which gives
// 36 by 16 pixels.
QPixmap SelectScansModel::projectTag(const QModelIndex& at, const ModelProjectInfo& info) const
{
    const int h = rowHeight(at);
    const int t = h / 10;
    const DeviceTagStyle style = deviceTagOf(info.deviceType);
    return drawDeviceTag(QString::fromLatin1(style.text), QColor(QLatin1String(style.colour)),
                         QRect(QPoint(t, t), QPoint(2 * h - 1 - t, h - 1 - t)));
}

QPixmap SelectScansModel::statusPicture(const QModelIndex& at, const SelectScansItem& entry) const
{
    // A pixmap of size 0 would be null and could not be painted on, hence the minimum of 1.
    const int h = std::max(1, rowHeight(at));
    QPixmap picture(h, h);
    picture.fill(Qt::transparent);
    // For a height of 20 this leaves an 8 by 8 square at (6, 6), which the painter's shift moves
    // left to x = 3. At 12 or less nothing is left inside the margins.
    const QRect inner = picture.rect().adjusted(6, 6, -6, -6);
    QPainter painter(&picture);
    painter.translate(-3, 0);
    painter.setPen(view_ ? view_->palette().color(QPalette::Current, QPalette::Mid) : QColor(Qt::gray));
    if (entry.level == 1) {
        // The flags come from the record cached by the last rebuild. When both are set, the
        // textured colour wins.
        if (entry.scanInfo.nonTexturedResult || entry.scanInfo.texturedResult) {
            painter.setBrush(entry.scanInfo.texturedResult ? scanTreeColours::texturedResult
                                                           : scanTreeColours::nonTexturedResult);
            painter.drawEllipse(inner);
        }
    } else {
        ModelFrameRecord frame;
        // A frame is read afresh from the storage. If the read fails or the frame does not
        // qualify, the picture stays fully transparent but is still returned.
        if (globals_->GetModelStorage()->GetFrameInfo(at.internalId(), frame) && frame.info.isTexture &&
            !frame.fromStage9) {
            painter.setBrush(scanTreeColours::texturedFrame);
            painter.drawRect(inner);
        }
    }
    return picture;
}

QVariant SelectScansModel::data(const QModelIndex& at, int role) const
{
    if (!at.isValid() || at.internalId() == 0)
        return {};
    const quint64 id = at.internalId();
    const SelectScansItem* entry = item(id);
    if (!entry)
        return {};
    ModelProjectInfo project;
    // Only projects are read here; for scans and frames projectRead stays false and the record is
    // not used.
    const bool projectRead = entry->level == 0 && readProject(id, project);
    switch (role) {
    case Qt::DisplayRole:
        // The active suffix appears only when the storage holds more than one project, since with
        // a single one it would tell nothing.
        if (entry->level == 0 && isActive(at) && globals_->GetModelStorage()->GetObjectCount(ObjectProject) > 1 && projectRead &&
            project.kind != 2)
            return entry->name + QStringLiteral(" (%1)").arg(globals_->GetText(globalTables::TextActive));
        return entry->name;
    case Qt::EditRole:
        // The bare name, so that the suffix shown for an active project does not end up in the
        // editor and then in the stored name.
        return entry->name;
    case Qt::DecorationRole:
        if (entry->level == 0)
            return projectRead && project.kind != 2 ? QVariant(projectTag(at, project)) : QVariant();
        // A frame scan gets no picture at all; result scans and frames go on to statusPicture.
        if (entry->level == 1) {
            ModelScanInfo info;
            if (globals_->GetModelStorage()->GetScanInfo(id, info, nullptr) && !info.isResult)
                return {};
        }
        return statusPicture(at, *entry);
    case Qt::FontRole:
        if (entry->level == 0 && isActive(at)) {
            QFont font;
            font.setWeight(75);
            return font;
        }
        return {};
    case Qt::CheckStateRole:
        // The check box follows flags(), so scans and frames, which are not checkable there, show
        // none. 2 and 0 are Qt::Checked and Qt::Unchecked; the project's own checkState, which
        // sums up its scans, is not what is shown.
        if (flags(at).testFlag(Qt::ItemIsUserCheckable))
            return isActive(at) ? 2 : 0;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags SelectScansModel::flags(const QModelIndex& at) const
{
    if (!at.isValid() || at.internalId() == 0)
        return Qt::NoItemFlags;
    const SelectScansItem* entry = item(at.internalId());
    if (!entry)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (entry->level == 0) {
        ModelProjectInfo project;
        // A project of kind 2, or one that cannot be read, gets no check box but can still be
        // renamed and dragged.
        if (readProject(at.internalId(), project) && project.kind != 2)
            result |= Qt::ItemIsUserCheckable;
        result |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    } else if (entry->level == 1) {
        ModelScanInfo info;
        // Only results can be renamed: Reload writes a frame scan's name anew from its frame
        // count.
        if (globals_->GetModelStorage()->GetScanInfo(at.internalId(), info, nullptr) && info.isResult)
            result |= Qt::ItemIsEditable;
    }
    return result;
}

bool SelectScansModel::setData(const QModelIndex& at, const QVariant& value, int role)
{
    if (!at.isValid() || at.internalId() == 0 || !item(at.internalId()))
        return false;
    IModelStorage* model = globals_->GetModelStorage();
    const quint64 id = at.internalId();
    if (role == Qt::EditRole) {
        ModelProjectInfo project;
        ModelScanInfo scan;
        // The id is tried as a project first and then as a scan; an id that is neither, such as a
        // frame's, is refused. The record is read whole and written back with only the name
        // changed.
        if (model->GetProjectInfo(id, project)) {
            project.name = value.toString();
            model->SetProjectInfo(id, project);
        } else if (model->GetScanInfo(id, scan, nullptr)) {
            scan.name = value.toString();
            model->SetScanInfo(id, scan);
        } else {
            return false;
        }
        // The rebuild resets the model, so the index passed in must not be used after this call.
        Reload();
        return true;
    }
    if (role == Qt::CheckStateRole && view_) {
        // a tick adds the project to the selection, an untick takes it out; the active list follows
        const bool checked = value.toInt() == Qt::Checked;
        QItemSelectionModel* selection = view_->selectionModel();
        // Setting the current index can replace the selection, so the old one is saved and added
        // back before the row itself is switched. With A selected, ticking B ends with A and B;
        // unticking B then leaves A. Unticking the only selected project empties the selection,
        // and OnSelectionChanged selects it again because it is the current item.
        const QItemSelection kept = selection->selection();
        view_->setCurrentIndex(at);
        selection->select(kept, QItemSelectionModel::Select);
        selection->select(at, checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
        return true;
    }
    return false;
}

// Scans have no visible check box: their check zone is the box-sized area right of the
// indentation. A left press there toggles the scan once; moves and other presses over the zones
// are consumed so that they neither select nor drag.
bool SelectScansModel::viewEventFilter(QObject* watched, QEvent* event, QTreeView* tree, bool& inCheckZone)
{
    // The cast to QMouseEvent below relies on this check.
    if (!tree || !tree->isEnabled() || !isPointerEvent(event))
        return false;
    const QEvent::Type type = event->type();
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint position = tree->viewport()->mapFromGlobal(mouse->globalPos());
    const QModelIndex at = tree->indexAt(position);
    if (!at.isValid())
        return false;
    const SelectScansItem* entry = item(at.internalId());
    if (!entry)
        return false;
    const int i = tree->indentation();
    const int h = tree->sizeHintForIndex(at).height();
    const int x = position.x();
    // With an indentation of 20 and a row height of 18, a project's zone is x from 21 to 38 and a
    // scan's is 41 to 58. Here only moves are consumed; presses and releases go on to the view,
    // which handles the visible box. The flag is set but not cleared here, so the caller must
    // start it at false.
    if (entry->level == 0 && x > i && x <= i + h) {
        inCheckZone = true;
        return type == QEvent::MouseMove;
    }
    if (entry->level == 1 && x > 2 * i && x <= 2 * i + h) {
        inCheckZone = true;
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            toggleScanCheck(at.internalId());
        return true;
    }
    return false;
}

void SelectScansModel::updateProjectCheck(quint64 projectId)
{
    auto project = items_.find(projectId);
    if (project == items_.end())
        return;
    // With one of three scans ticked the project is partially checked; without scans it is
    // unchecked, because the test for no ticks comes first.
    int ticked = 0, unticked = 0;
    for (quint64 child : project->children) {
        if (items_.value(child).checkState == Qt::Checked)
            ++ticked;
        else
            ++unticked;
    }
    project->checkState = ticked == 0 ? Qt::Unchecked : unticked == 0 ? Qt::Checked : Qt::PartiallyChecked;
}

void SelectScansModel::toggleScanCheck(quint64 id)
{
    auto it = items_.find(id);
    if (it == items_.end())
        return;
    // The layout signals make the view read its rows again after the states have changed.
    emit layoutAboutToBeChanged();
    IModelStorage* model = globals_->GetModelStorage();
    ModelIdSet checked = model->GetCheckedScans();
    if (it->checkState == Qt::Unchecked) {
        it->checkState = Qt::Checked;
        checked.insert(id);
    } else {
        it->checkState = Qt::Unchecked;
        checked.remove(id);
    }
    model->SetCheckedScans(checked);
    // This comes after the scan's own state is set, since the project's state is counted from its
    // children.
    updateProjectCheck(it->parentId);
    emit layoutChanged();
}

void SelectScansModel::toggleProjectCheck(quint64 id)
{
    auto it = items_.find(id);
    if (it == items_.end())
        return;
    emit layoutAboutToBeChanged();
    IModelStorage* model = globals_->GetModelStorage();
    ModelIdSet checked = model->GetCheckedScans();
    // A partially checked project is cleared, not filled: with one of three scans ticked, the
    // first toggle unticks all and the next ticks all three.
    const int state = it->checkState == Qt::Unchecked ? Qt::Checked : Qt::Unchecked;
    for (quint64 child : it->children) {
        // The operator would insert an absent key and could invalidate the iterator in use; Reload
        // lists only scans that have an item as a project's children.
        items_[child].checkState = state;
        if (state == Qt::Checked)
            checked.insert(child);
        else
            checked.remove(child);
    }
    model->SetCheckedScans(checked);
    it->checkState = state;
    emit layoutChanged();
}

// Every project and scan item takes the state; the checked set becomes all scans (hidden ones
// included) or none.
void SelectScansModel::setAllChecked(bool checked)
{
    emit layoutAboutToBeChanged();
    for (SelectScansItem& entry : items_)
        if (entry.level < 2)
            entry.checkState = checked ? Qt::Checked : Qt::Unchecked;
    // The list stays empty when unchecking, so the storage then receives an empty set.
    ModelIdList scans;
    if (checked)
        globals_->GetModelStorage()->GetObjectIds(0, scans, ObjectScan, false);
    globals_->GetModelStorage()->SetCheckedScans(ModelIdSet(scans.begin(), scans.end()));
    emit layoutChanged();
}

void SelectScansModel::OnCheckAll()
{
    setAllChecked(true);
}

void SelectScansModel::OnUncheckAll()
{
    setAllChecked(false);
}

// Reads the cached items, so a hidden scan that is checked in the storage is not returned. Either
// vector may be null, which skips that kind. The order follows the hash and must not be relied on.
void SelectScansModel::getAlgorithmScanSet(QVector<quint64>* frameScans, QVector<quint64>* resultScans) const
{
    if (frameScans)
        frameScans->clear();
    if (resultScans)
        resultScans->clear();
    for (auto it = items_.constBegin(); it != items_.constEnd(); ++it) {
        // Frames carry their scan's kind too, so the level test is needed to keep them out.
        if (it->level != 1 || it->checkState != Qt::Checked)
            continue;
        QVector<quint64>* target = it->kind == ResultScanItem ? resultScans : frameScans;
        if (target)
            target->append(it.key());
    }
}
