/*
 * Builds the alignment workspace and keeps the mesh list, the three scenes and the provider in
 * step. A selection change is the hub: it writes the base and align models into the provider,
 * recolours the dock titles and rebuilds the scenes. Changing the base, or a successful
 * add-to-base, edits the id list, rebuilds the rows and then selects the base, which leads back to
 * that hub. List rows are indices into the sorted id list, so the two must change together.
 * Signals are cut while rows are rebuilt, so that a mere refresh does not discard the picked
 * points.
 */
#include "align/AlignTool.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "align/AlignProvider.h"
#include "model/IModelStorage.h"
#include "platform/crtRand.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/Model3DWidget.h"
#include "rendering/RenderTypes.h"
#include "rendering/alignToolModelScene.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

namespace {

constexpr int kBoldWeight = 75;
constexpr int kNormalWeight = 50;
// Colours of lists longer than this step the hue round the circle.
constexpr int kFixedColourCount = 10;

IModelScene* sceneOf(Model3DWidget* view)
{
    return view && view->Rendering() ? view->Rendering()->GetScene() : nullptr;
}

// A circle outline with its hot spot in the middle: where the picked point lands.
QCursor pickingCursor()
{
    QImage circle(24, 24, QImage::Format_ARGB32);
    circle.fill(Qt::transparent);
    {
        QPainter painter(&circle);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawEllipse(QRect(QPoint(1, 1), QPoint(22, 22)));
    }
    QImage framed(26, 26, QImage::Format_ARGB32);
    framed.fill(Qt::transparent);
    {
        QPainter painter(&framed);
        painter.drawImage(1, 1, circle);
    }
    // Without an explicit hot spot Qt uses the pixmap's centre, (13, 13). The circle's centre is
    // at 1 + 11 = 12 in the inner image and moves to 13 when that is drawn at offset 1.
    return QCursor(QPixmap::fromImage(framed));
}

} // namespace

AlignTool::AlignTool(QWidget* parent, Model3DWidget* combinedView, IGlobalObjects* globals, QAction* addToBaseAction,
                     QAction* acceptAction)
    : QDockWidget(parent), globals_(globals), combinedView_(combinedView), addToBaseAction_(addToBaseAction),
      acceptAction_(acceptAction)
{
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
    store_ = globals_->GetSurfaceStorage();

    baseDock_ = new QDockWidget();
    alignDock_ = new QDockWidget();
    inner_ = new QMainWindow(this);
    inner_->setCentralWidget(combinedView_);
    inner_->setDockNestingEnabled(true);
    inner_->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setWidget(inner_);
    // An empty widget in place of the title bar hides it, as this dock serves as a fixed frame for
    // the inner window.
    setTitleBarWidget(new QWidget(this));

    QFont bold = font();
    bold.setWeight(kBoldWeight);
    const std::pair<QDockWidget*, QString> docks[] = {{baseDock_, QStringLiteral("base")},
                                                      {alignDock_, QStringLiteral("align")}};
    for (const auto& [dock, name] : docks) {
        dock->setFont(bold);
        // QMainWindow matches docks by object name when it saves and restores its layout, so
        // changing these names would orphan stored layouts.
        dock->setObjectName(name);
        dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        dock->setFeatures(QDockWidget::DockWidgetMovable);
    }
    baseDock_->setWindowTitle(tr("Base"));
    alignDock_->setWindowTitle(tr("Align"));

    baseView_ = new Model3DWidget(baseDock_, globals_, nullptr, 1);
    alignView_ = new Model3DWidget(alignDock_, globals_, nullptr, 2);
    baseDock_->setWidget(baseView_);
    alignDock_->setWidget(alignView_);
    baseView_->Rendering()->SetTool(ToolAlignPick);
    // Side 0 is the base view and side 1 the align view, the numbering AlignProvider uses for its
    // points and models.
    baseView_->Rendering()->SetToolParameter(ToolParameterAlignSide, 0);
    alignView_->Rendering()->SetTool(ToolAlignPick);
    alignView_->Rendering()->SetToolParameter(ToolParameterAlignSide, 1);
    if (combinedView_ && combinedView_->Rendering())
        combinedView_->Rendering()->SetTool(ToolAlignView);

    inner_->addDockWidget(Qt::LeftDockWidgetArea, baseDock_);
    inner_->addDockWidget(Qt::LeftDockWidgetArea, alignDock_);
    inner_->splitDockWidget(baseDock_, alignDock_, Qt::Horizontal);
    // Has to follow the addDockWidget calls: a layout can be restored only for docks the window
    // already has. Without a usable stored layout the even split above stays.
    restoreState();

    provider_ = new AlignProvider(inner_);
    // The scenes are connected before init, which emits AlignProviderInit once; a scene connected
    // later would not receive the provider. A view without a scene, or with one of another type,
    // is skipped by the cast.
    for (Model3DWidget* view : {baseView_, alignView_, combinedView_})
        if (auto* scene = dynamic_cast<alignToolModelScene*>(sceneOf(view)))
            connect(provider_, &AlignProvider::AlignProviderInit, scene,
                    &alignToolModelScene::assignAlignProvider);
    connect(provider_, &AlignProvider::AlignUpdated, this, &AlignTool::onAlignUpdated);
    provider_->init(globals_);

    const QCursor cursor = pickingCursor();
    baseView_->setCursor(cursor);
    alignView_->setCursor(cursor);

    if (addToBaseAction_)
        connect(addToBaseAction_, &QAction::triggered, this, &AlignTool::onActionAddtoBase);
    if (acceptAction_)
        connect(acceptAction_, &QAction::triggered, this, &AlignTool::onActionAccept, Qt::DirectConnection);
}

// The list dock belongs to the window that docked it; it deletes itself when closed. The views
// go with the inner window, which is this dock's child.
AlignTool::~AlignTool()
{
    // Runs first, while the inner window and its docks still exist to be read.
    saveState();
    if (listDock_)
        listDock_->close();
    close();
}

QDockWidget* AlignTool::createListDock(const QList<quint64>& ids)
{
    // Takes the old list widget with it, since that is a descendant of the dock; both QPointers
    // then read null. With fewer than two ids list_ stays null, which is why the slots test it.
    delete listDock_;
    auto* dock = new QDockWidget();
    listDock_ = dock;
    dock->setAttribute(Qt::WA_DeleteOnClose);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWindowTitle(tr("Meshes for Aligment"));
    auto* holder = new QWidget(dock);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    dock->setWidget(holder);

    ids_ = ids;
    // Row i of the list shows ids_[i], and refreshListWidget sorts the same way, so the smallest
    // id becomes the first base, in row 0.
    std::sort(ids_.begin(), ids_.end());
    if (ids_.size() >= 2) {
        delete list_;
        list_ = new QListWidget(holder);
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list_->setContextMenuPolicy(Qt::CustomContextMenu);
        layout->addWidget(list_);
        dock->setWindowTitle(dock->windowTitle() + QStringLiteral(" (%1)").arg(ids_.size()));
        baseId_ = ids_.first();
        refreshListWidget(ids_);
        list_->setBaseSize(list_->sizeHintForColumn(0), list_->sizeHint().height());
        // Row 0 is the base, so this picks the first mesh to align. The signal it raises fills the
        // provider's align models and builds the scenes.
        selectRow(1);
    }

    // Moving a mesh moves its scan's frames along, unless the meshes are frames themselves.
    withFrames_ = true;
    IModelStorage* model = globals_->GetModelStorage();
    for (quint64 id : ids_) {
        quint64 scan = 0;
        ModelScanInfo info;
        if (model->GetParentId(id, scan) && model->GetScanInfo(scan, info, nullptr) && !info.nonTexturedResult &&
            !info.texturedResult) {
            // One such mesh settles it for the whole list, because commitTransforms takes a single
            // flag for all moved meshes.
            withFrames_ = false;
            break;
        }
    }
    return dock;
}

void AlignTool::saveState()
{
    settings_.setValue(globals_->GetName(globalTables::NameAlignDockState), inner_->saveState(0).toHex());
}

bool AlignTool::restoreState()
{
    const QString key = globals_->GetName(globalTables::NameAlignDockState);
    // The hex decoding and the version 0 have to match saveState, or the stored layout is refused.
    return inner_->restoreState(QByteArray::fromHex(settings_.value(key).toByteArray()), 0);
}

void AlignTool::refreshListWidget()
{
    refreshListWidget(ids_);
}

// Colours come from a sequence of the dock's own: reseeding the process's generator would change
// the random draws of whatever else uses it.
void AlignTool::assignColours()
{
    const int n = ids_.size();
    if (n > kFixedColourCount) {
        platform::CrtSequence random;
        const float step = 360.f / static_cast<float>(n);
        // The number of colours so far is also the index of the next id, which needs distinct ids
        // and a map that starts empty. With 12 meshes the step is 30 and the hues run 0, 30, ...
        // 330. The size test ends the loop if rounding in the sum would allow one hue too many,
        // which would index past the list.
        for (float hue = 0.f; hue < 360.f && static_cast<int>(provider_->colours.size()) < n; hue += step) {
            const int lightness = random.next() % 75 + 75;
            const int saturation = random.next() % 75 + 150;
            // Rounding can give 360, which fromHsl does not accept as a hue; the remainder turns
            // it into 0. The mask drops the alpha byte.
            const QColor colour = QColor::fromHsl(static_cast<int>(std::floor(hue + 0.5f)) % 360, saturation, lightness);
            provider_->colours[ids_.at(static_cast<int>(provider_->colours.size()))] = colour.rgb() & 0xFFFFFFu;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Seeding with the square of the position (0, 1, 4, 9, ...) gives a position the same
        // colour on every run.
        platform::CrtSequence random(static_cast<unsigned>(i * i));
        const int b = random.next();
        const int c = random.next();
        const int d = random.next();
        // The third draw feeds red and the first blue, so reordering the draws changes the
        // colours. Red spans 70 to 194, green and blue 70 to 219, which avoids both very dark and
        // very bright tones.
        provider_->colours[ids_.at(i)] = static_cast<std::uint32_t>(qRgb(d % 125 + 70, c % 150 + 70, b % 150 + 70)) &
                                         0xFFFFFFu;
    }
}

QString AlignTool::itemText(quint64 id)
{
    IModelStorage* model = globals_->GetModelStorage();
    ModelFrameRecord frame;
    QString text = model->GetFrameInfo(id, frame) ? frameName(frame.info) : QString();
    // the project is the first ancestor with a project record; the walk ends at the root
    quint64 current = id;
    quint64 parent = 0;
    // The depth limit ends the walk even if the parent links form a loop longer than one step.
    for (int depth = 0; depth < 64 && model->GetParentId(current, parent) && parent != current; ++depth) {
        ModelProjectInfo project;
        if (model->GetProjectInfo(parent, project)) {
            text += QStringLiteral(" [%1]").arg(project.name);
            break;
        }
        current = parent;
    }
    if (id == baseId_)
        text += QStringLiteral(" (%1)").arg(baseDock_->windowTitle());
    return text;
}

QIcon AlignTool::itemIcon(quint64 id, bool transformed) const
{
    const int side = list_->fontMetrics().height();
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = list_->palette();
    painter.setPen(QPen(transformed ? palette.color(QPalette::Text) : palette.color(QPalette::Mid), 1));
    painter.setBrush(QColor(QRgb(provider_->groupColor(id))).lighter(150));
    // The inset leaves room for the outline: a font height of 16 gives a circle 12 pixels wide.
    const QRect circle = picture.rect().adjusted(2, 2, -2, -2);
    painter.drawEllipse(circle);
    if (transformed) {
        QFont letter = painter.font();
        // A pixel size has to be above 0, and a very small font could leave the circle no height.
        letter.setPixelSize(std::max(1, circle.height()));
        painter.setFont(letter);
        painter.setPen(palette.color(QPalette::Text));
        painter.drawText(circle, Qt::AlignCenter, QStringLiteral("A"));
    }
    painter.end();
    return QIcon(picture);
}

void AlignTool::refreshListWidget(QList<quint64> listSurfaceId)
{
    if (!list_)
        return;
    // The selection is remembered by row, not by id. Callers that change which ids are listed
    // therefore clear it first, or other meshes would end up selected.
    QList<int> selectedRows;
    for (QListWidgetItem* item : list_->selectedItems())
        selectedRows << list_->row(item);
    // Without this, clear() and the reselection below would reach onSelectionChanged(), which
    // empties the picked points. The two connections are made again after the rows are back.
    list_->disconnect();
    ids_ = listSurfaceId;
    std::sort(ids_.begin(), ids_.end());
    list_->clear();

    // Assigned once and then kept, so meshes do not change colour when others leave the list.
    if (provider_->colours.empty())
        assignColours();

    const std::vector<std::uint64_t> moved = provider_->transformedModels();
    for (quint64 id : ids_) {
        auto* item = new QListWidgetItem(list_);
        QFont font = list_->font();
        // Bold marks the current base and any mesh that has a group of its own.
        font.setWeight(id == baseId_ || provider_->groups.count(id) ? kBoldWeight : kNormalWeight);
        item->setFont(font);
        item->setText(itemText(id));
        item->setIcon(itemIcon(id, std::find(moved.begin(), moved.end(), id) != moved.end()));
    }
    for (int row : selectedRows)
        if (QListWidgetItem* item = list_->item(row))
            item->setSelected(true);
    connect(list_, &QListWidget::itemSelectionChanged, this, qOverload<>(&AlignTool::onSelectionChanged));
    connect(list_, &QWidget::customContextMenuRequested, this, &AlignTool::onContextMenu);
    // One update for the whole rebuild; false keeps the picked points, the scenes of the two
    // picking views and the camera.
    onSelectionChanged(false);
}

QString AlignTool::titleStyle(const QColor& colour) const
{
    return QStringLiteral("QWidget::title{text-align:center; background-color:%1;}").arg(colour.name());
}

void AlignTool::onSelectionChanged(bool isClearPoints)
{
    if (!list_)
        return;
    QList<quint64> selected;
    std::vector<std::uint64_t> alignList;
    bool baseSelected = false;
    for (QListWidgetItem* item : list_->selectedItems()) {
        const int row = list_->row(item);
        if (row < 0 || row >= ids_.size())
            continue;
        const quint64 id = ids_.at(row);
        selected << id;
        if (id == baseId_)
            baseSelected = true;
        else
            alignList.push_back(id);
    }

    provider_->models[0] = {baseId_};
    // With nothing but the base selected, the provider keeps its previous align models.
    if (!alignList.empty())
        provider_->models[1] = alignList;
    if (addToBaseAction_)
        addToBaseAction_->setEnabled(!baseSelected);

    baseDock_->setStyleSheet(titleStyle(QColor(QRgb(provider_->groupColor(baseId_))).lighter(150)));
    // The title takes a mesh's colour when that mesh alone is selected; with several rows, the
    // base among them or not, it falls back to the window colour.
    const QColor alignColour = alignList.empty() || selected.size() > 1
                                   ? palette().color(QPalette::Window)
                                   : QColor(QRgb(provider_->groupColor(alignList.back()))).lighter(150);
    alignDock_->setStyleSheet(titleStyle(alignColour));

    QSet<quint64> baseSet{baseId_};
    for (std::uint64_t member : provider_->groupMembers(baseId_))
        baseSet.insert(member);
    QSet<quint64> alignSet;
    for (std::uint64_t id : alignList)
        alignSet.insert(id);

    // Points picked on the former meshes mean nothing for a new selection, so they go together
    // with the scenes they were picked in.
    if (isClearPoints) {
        provider_->clearPoints(0);
        provider_->clearPoints(1);
        if (IModelScene* scene = sceneOf(baseView_))
            scene->CreateScene(baseSet);
        if (IModelScene* scene = sceneOf(alignView_))
            scene->CreateScene(alignSet);
    }
    if (IModelScene* scene = sceneOf(combinedView_)) {
        // Starts from the base with its group, so meshes already aligned stay visible although
        // they have left the list.
        QSet<quint64> shown = baseSet;
        for (quint64 id : selected)
            shown.insert(id);
        scene->CreateScene(shown);
        if (isClearPoints && scene->GetPosition())
            scene->GetPosition()->ResetView();
    }
    if (combinedView_)
        combinedView_->update();
}

void AlignTool::onContextMenu(QPoint pos)
{
    if (!list_ || list_->selectedItems().isEmpty())
        return;
    QMenu menu(list_);
    menu.addAction(tr("Set Base"), this, &AlignTool::setBaseModel);
    // The position arrives in viewport coordinates. exec blocks until the menu closes, so the menu
    // can live on the stack.
    menu.exec(list_->viewport()->mapToGlobal(pos));
}

void AlignTool::setBaseModel()
{
    if (!list_)
        return;
    const int row = list_->currentRow();
    if (row < 0 || row >= ids_.size())
        return;
    const quint64 previous = baseId_;
    baseId_ = ids_.at(row);
    provider_->models[0] = {baseId_};
    // the meshes aligned to the former base come back to the list
    const std::vector<std::uint64_t> members = provider_->groupMembers(previous);
    if (!members.empty()) {
        // Meshes still listed are skipped, since a repeated id would get two rows.
        for (std::uint64_t id : members)
            if (!ids_.contains(id))
                ids_ << id;
        // Members return to their own colours, as groupColor no longer finds them; their
        // transforms are left as they are.
        provider_->groups.clear();
    }
    // Has to precede the refresh, which would otherwise reselect the old row numbers in a list
    // that may have grown.
    list_->clearSelection();
    refreshListWidget();
    // Looked up after the refresh, because sorting the returned ids in can shift the base's row.
    selectRow(rowOf(baseId_));
}

void AlignTool::onAlignUpdated(int)
{
    if (combinedView_)
        combinedView_->update();
    refreshListWidget();
}

void AlignTool::onActionAddtoBase()
{
    if (!list_)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Collected before addToBase, whose AlignUpdated signal rebuilds the list and deletes the
    // present items.
    QList<int> rows;
    for (QListWidgetItem* item : list_->selectedItems())
        rows << list_->row(item);
    if (provider_->addToBase()) {
        // Removing from the highest row down keeps the remaining row numbers valid. For rows 1 and
        // 3 of [10, 20, 30, 40] it leaves [10, 30]; going upwards, row 3 would be out of range
        // after the first removal and 40 would stay.
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        for (int row : rows)
            if (row >= 0 && row < ids_.size() && ids_.at(row) != baseId_)
                ids_.removeAt(row);
        // ids_ is already shorter than the widget here. The slot this triggers sees no selected
        // items, so it maps no stale row to an id.
        list_->clearSelection();
        refreshListWidget();
        selectRow(rowOf(baseId_));
        QApplication::restoreOverrideCursor();
        QCoreApplication::processEvents();
        return;
    }
    // Restored before the warning, as the override cursor covers the whole application and would
    // also show over the box.
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    QMessageBox::warning(this, QCoreApplication::applicationName(), tr("Could not align meshes"), QMessageBox::Ok);
}

void AlignTool::onActionAccept()
{
    provider_->commitTransforms(withFrames_);
}

void AlignTool::selectRow(int row)
{
    // Rejects -1, which rowOf returns for an id that is not listed.
    if (list_ && row >= 0 && row < list_->count())
        list_->setCurrentRow(row);
}
