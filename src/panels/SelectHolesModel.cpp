/*
 * Lists the holes the renderer reports and keeps the list and the renderer's hole selection in
 * step. The view's selection is the master state: check boxes are drawn from it, and a toggle
 * changes it. A click on a box arrives through setData, a pick in the scene through setHole, and
 * both go to toggleRow. The selection change then runs OnSelectionChanged, which marks the rows
 * and passes the holes to the renderer. getSelectedHoles reads those marks. Without a view no rows
 * are loaded.
 */
#include "panels/SelectHolesModel.h"

#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>

#include "panels/HoleRowDelegate.h"
#include "panels/PointerEvents.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/refusalText.h"

SelectHolesModel::SelectHolesModel(IGlobalObjects* globals, QObject* parent)
    : QAbstractItemModel(parent), globals_(globals), menu_(new QMenu())
{
    if (std::shared_ptr<IModelRendering> rendering = globals_->GetModelRendering()) {
        // Both connections to the renderer are queued, so Reload and setHole run later from the
        // event loop and not inside the renderer's own call.
        if (IModelScene* scene = rendering->GetScene())
            connect(scene->GetObject(), &ModelSceneSignals::SceneCreated, this, &SelectHolesModel::Reload,
                    Qt::QueuedConnection);
        connect(rendering->GetObject(), &ModelRenderingSignals::toggleHole, this, &SelectHolesModel::setHole,
                Qt::QueuedConnection);
    }
    connect(menu_->addAction(QStringLiteral("Select All")), &QAction::triggered, this, &SelectHolesModel::OnCheckAll);
    connect(menu_->addAction(QStringLiteral("Select None")), &QAction::triggered, this, &SelectHolesModel::OnUncheckAll);
}

SelectHolesModel::~SelectHolesModel()
{
    // The menu was made without a parent, so nothing else deletes it.
    menu_->deleteLater();
}

// Moves the model to another view, or to none when newView is null. The old view's selection model
// is disconnected first, or its changes would still reach this model.
void SelectHolesModel::setView(QAbstractItemView* newView)
{
    if (newView == view_)
        return;
    if (view_)
        disconnect(view_->selectionModel(), nullptr, this, nullptr);
    view_ = newView;
    if (!view_)
        return;
    view_->setMouseTracking(true);
    // setModel gives the view a new selection model, so it has to come before the connection to
    // selectionModel() below.
    view_->setModel(this);
    view_->setItemDelegate(new HoleRowDelegate(view_));
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SelectHolesModel::OnSelectionChanged);
    Reload();
}

QModelIndex SelectHolesModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= holeRows_.size())
        return {};
    // The rows are flat, so a valid parent has no children. The id is the row plus one, which
    // keeps it from being 0.
    return createIndex(row, column, quintptr(row + 1));
}

QModelIndex SelectHolesModel::parent(const QModelIndex&) const
{
    return {};
}

int SelectHolesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : holeRows_.size();
}

int SelectHolesModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant SelectHolesModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}

Qt::ItemFlags SelectHolesModel::flags(const QModelIndex& at) const
{
    if (!at.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QVariant SelectHolesModel::data(const QModelIndex& at, int role) const
{
    if (!at.isValid() || at.row() >= holeRows_.size())
        return {};
    if (role == Qt::DisplayRole)
        return holeRows_[at.row()].text;
    // The check state is not stored: a checked row is a selected row. A change of selection makes
    // the view repaint the rows concerned, so no dataChanged is sent.
    if (role == Qt::CheckStateRole)
        return view_ && view_->selectionModel()->isSelected(at) ? Qt::Checked : Qt::Unchecked;
    return {};
}

// The value handed in is ignored; a request to set the check state flips the row, whatever state
// it asks for.
bool SelectHolesModel::setData(const QModelIndex& at, const QVariant&, int role)
{
    if (!at.isValid() || role != Qt::CheckStateRole)
        return false;
    toggleRow(at.row());
    return true;
}

// Rebuilds all rows inside a model reset, which also drops the view's selection; the new rows
// start with state 0 to match. Row i stands for hole i, while its text counts from 1.
void SelectHolesModel::Reload()
{
    if (!view_)
        return;
    beginResetModel();
    holeRows_.clear();
    const std::shared_ptr<IModelRendering> rendering = globals_->GetModelRendering();
    const int n = rendering ? static_cast<int>(rendering->GetHoleCount()) : 0;
    // each hole named with its size, the length of its border, so the big ones can be told apart
    std::vector<double> lengths;
    if (rendering && rendering->GetScene())
        lengths = rendering->GetScene()->HoleLengths();
    for (int i = 0; i < n; ++i) {
        QString text = globals_->GetText(globalTables::TextHole) + QStringLiteral("\t%1").arg(i + 1);
        // There may be fewer lengths than holes; a row beyond them gets no size part, which the
        // delegate draws as a name alone.
        if (static_cast<std::size_t>(i) < lengths.size())
            text += QStringLiteral("\t%1 mm").arg(windowDecimal(lengths[static_cast<std::size_t>(i)], 1));
        holeRows_.append({i, text, 0});
    }
    endResetModel();
}

// Flips one row and leaves the others as they were. setCurrentIndex may replace the selection,
// depending on the view's mode, so the old one is copied first and added back. With rows 0 and 2
// selected, toggling 2 may leave just 2 for a moment; the copy brings 0 back, and deselecting 2
// leaves 0.
void SelectHolesModel::toggleRow(int row)
{
    if (!view_ || row < 0 || row >= holeRows_.size())
        return;
    QItemSelectionModel* selection = view_->selectionModel();
    const QModelIndex at = index(row, 0);
    const bool was = selection->isSelected(at);
    const QItemSelection kept = selection->selection();
    view_->setCurrentIndex(at);
    selection->select(kept, QItemSelectionModel::Select);
    selection->select(at, was ? QItemSelectionModel::Deselect : QItemSelectionModel::Select);
}

// A number from before a reload may be out of range by the time the queued call arrives, and is
// then ignored.
void SelectHolesModel::setHole(int n)
{
    if (n >= 0 && n < holeRows_.size())
        toggleRow(n);
}

// Starts from zero and marks the selected rows with state 2, so deselected rows need no handling
// of their own. Without a view the renderer gets an empty list.
void SelectHolesModel::OnSelectionChanged()
{
    std::vector<int> holes;
    if (view_) {
        for (HoleRow& row : holeRows_)
            row.state = 0;
        for (const QItemSelectionRange& range : view_->selectionModel()->selection())
            for (const QModelIndex& at : range.indexes()) {
                holes.push_back(at.row());
                holeRows_[at.row()].state = 2;
            }
    }
    if (std::shared_ptr<IModelRendering> rendering = globals_->GetModelRendering())
        rendering->SetHoleSelection(holes);
}

// Reads the marks set by OnSelectionChanged, so the holes come in row order, not in the order they
// were selected. Whatever the vector held before is dropped.
void SelectHolesModel::getSelectedHoles(std::vector<int>* holes) const
{
    if (!holes)
        return;
    holes->clear();
    for (const HoleRow& row : holeRows_)
        if (row.state == 2)
            holes->push_back(row.hole);
}

// Works through the view, so the marks and the renderer follow by way of OnSelectionChanged.
void SelectHolesModel::OnCheckAll()
{
    if (view_)
        view_->selectAll();
}

void SelectHolesModel::OnUncheckAll()
{
    if (view_)
        view_->clearSelection();
}

// Returns true when the event is to go no further. The flag is set here but not cleared, so the
// caller has to reset it before it can tell a new release from an old one.
bool SelectHolesModel::viewEventFilter(QObject* watched, QEvent* event, QAbstractItemView* view,
                                       bool& releasedInCheckZone)
{
    if (!view || watched != view->viewport() || !isPointerEvent(event))
        return false;
    const QEvent::Type type = event->type();
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A right press opens the menu and stops here, so it does not change the selection.
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
        menu_->popup(mouse->globalPos());
        return true;
    }
    const QPoint position = view->viewport()->mapFromGlobal(mouse->globalPos());
    const QModelIndex at = view->indexAt(position);
    if (!at.isValid())
        return false;
    auto* tree = qobject_cast<QTreeView*>(view);
    const int indentation = tree ? tree->indentation() : 0;
    // The box is taken as a square as wide as the row is high. With an indentation of 20 and a
    // height of 18, the zone runs from x = 21 to 38.
    const int h = view->sizeHintForIndex(at).height();
    if (position.x() <= indentation || position.x() > indentation + h)
        return false;
    // Moves over the zone are kept from the view, while presses and releases there still reach it.
    if (type == QEvent::MouseMove)
        return true;
    if (type == QEvent::MouseButtonRelease)
        releasedInCheckZone = true;
    return false;
}
