// Editing tool commands: selecting a tool of the view controller, its cursor, the tool parameters,
// the accept-or-cancel state in which a pending edit waits to be applied or discarded, and the
// alignment mode.
#include "window/mirvan3d.h"

#include <QApplication>
#include <QPainter>
#include <QTabWidget>
#include <QToolBar>

#include "align/AlignTool.h"
#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/Model3DWidget.h"
#include "rendering/RenderTypes.h"
#include "services/IGlobalObjects.h"
#include "window/ToolsDockWidget.h"
#include "window/ToolsSimpleDockWidget.h"

namespace {

// Indexes into toolCursors, which therefore needs a place for each value up to RulerCursor.
enum CursorSlot { NavigateCursor, MarkCursor, DoubleSideCursor, MagicWandCursor, SmoothCursor, LassoCursor, RulerCursor };

// A cursor from a picture: the picture drawn at (1, 1) into a transparent image two pixels
// taller (width in proportion); a hot spot of (-1, -1) is the centre.
QCursor makeToolCursor(const QImage& image, int hotX, int hotY)
{
    // The copy supplies size and format only; its pixels are cleared before scaling. A 32 by 32
    // icon gives a 34 by 34 canvas, which leaves a margin of one pixel around the picture.
    QImage canvas = image.copy();
    canvas.fill(Qt::transparent);
    canvas = canvas.scaledToHeight(image.height() + 2, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(1.0, 1.0), image);
    painter.end();
    return QCursor(QPixmap::fromImage(canvas), hotX, hotY);
}

} // namespace

// The pointer is borrowed from the global objects and may be null, so callers test it before use.
IModelRendering* mirvan3d::rendering() const
{
    return globals->GetModelRendering().get();
}

void mirvan3d::setToolCursor(int slot, QAction* action, int hotX, int hotY)
{
    QCursor& cursor = toolCursors[static_cast<std::size_t>(slot)];
    // A slot still holding the default arrow has not been built yet. Once built it has a bitmap
    // shape and is reused, so the icon and hot spot passed in count only the first time a slot is
    // used.
    if (cursor.shape() == Qt::ArrowCursor)
        cursor = makeToolCursor(action->icon().pixmap(32, 32, QIcon::Normal, QIcon::Off).toImage(), hotX, hotY);
    view->setCursor(cursor);
}

// Selects the tool; falls back to navigation (keeping the cursor) when the tool does not start.
void mirvan3d::selectTool(bool on, int tool, int slot, QAction* action, int hotX, int hotY)
{
    IModelRendering* controller = rendering();
    if (!controller)
        return;
    // The cursor changes only after SetTool has succeeded, so the view never shows the cursor of a
    // tool that was refused. Switching off and a failed start both end in ToolNavigate below.
    if (on && controller->SetTool(tool)) {
        setToolCursor(slot, action, hotX, hotY);
        return;
    }
    controller->SetTool(ToolNavigate);
}

void mirvan3d::OnNavigate()
{
    setToolCursor(NavigateCursor, ui.aNavigate, 5, 5);
    if (IModelRendering* controller = rendering())
        controller->SetTool(ToolNavigate);
}

void mirvan3d::OnMark(bool checked)
{
    selectTool(checked, ToolMark, MarkCursor, ui.aMark, -1, -1);
}

// The parameter is the reverse of the check mark: checked stores 0, for which CursorRadiusUpdate
// draws a second circle, and unchecked stores 1, which leaves a single circle.
void mirvan3d::OnMarkFrontSideOnly(bool checked)
{
    setToolCursor(DoubleSideCursor, ui.aMarkDoubleSide, -1, -1);
    if (IModelRendering* controller = rendering())
        controller->SetToolParameter(ToolParameterFrontSideOnly, checked ? 0 : 1);
}

void mirvan3d::OnMarkArea(bool checked)
{
    selectTool(checked, ToolMarkArea, MagicWandCursor, ui.aMarkArea, -1, -1);
}

void mirvan3d::OnPolyline(bool checked)
{
    selectTool(checked, ToolLasso, LassoCursor, ui.aLassoDoubleSide, 2, 7);
}

void mirvan3d::OnSmooth(bool checked)
{
    // The accept-or-cancel state is entered before the tool is selected; OnFixChanges or
    // OnCancelChanges leads out of it again through finishEdit.
    AcceptChanges(ui.aSmooth);
    selectTool(checked, ToolSmooth, SmoothCursor, ui.aSmooth, -1, -1);
}

void mirvan3d::OnRuler(bool checked)
{
    selectTool(checked, ToolRuler, RulerCursor, ui.aRuler, 32, 24);
}

// Works without a cursor slot, because CursorRadiusUpdate draws the brush circle for this tool.
// The view's context menu is exchanged for the brush menu while the tool is on and put back when
// it is switched off.
void mirvan3d::OnTextureLumaBrush(bool checked)
{
    AcceptChanges(ui.aTextureLumaBrush);
    IModelRendering* controller = rendering();
    if (!controller)
        return;
    if (checked) {
        // Hardness and strength go to the controller first, so the brush starts with the values
        // now in the spin boxes.
        OnLumaBrushParamChanged();
        controller->SetTool(ToolLumaBrush);
        view->SetContextMenu(lumaBrushMenu);
    } else {
        controller->SetTool(ToolNavigate);
        view->SetContextMenu(ui.menuView);
    }
}

void mirvan3d::OnLumaBrushParamChanged()
{
    if (IModelRendering* controller = rendering()) {
        controller->SetToolParameter(ToolParameterBrushHardness, ui.spinHardness->value());
        controller->SetToolParameter(ToolParameterBrushStrength, ui.spinStrength->value());
    }
}

void mirvan3d::OnCut()
{
    if (IModelRendering* controller = rendering())
        controller->SetTool(ToolCut);
}

void mirvan3d::OnCutRawFrames()
{
    if (IModelRendering* controller = rendering())
        controller->SetTool(ToolCutFrames);
    // The stage runs on the selection even when there is no rendering to take the tool.
    RunStageOnSelection(SdkSelectionTransfer);
}

void mirvan3d::FitInView()
{
    IModelRendering* controller = rendering();
    if (!controller || !controller->GetScene() || !controller->GetScene()->GetPosition())
        return;
    controller->GetScene()->GetPosition()->ResetView();
    view->update();
}

// Enters the state of a pending edit: what remains visible is the given action and the two that
// apply or discard the edit, while commands that could disturb it are disabled.
// SetVisibleActions(false) has to come first, or it would undo the setVisible calls after it.
void mirvan3d::AcceptChanges(QAction* action)
{
    SetVisibleActions(false);
    action->setVisible(true);
    ui.aNavigate->setEnabled(true);
    const QList<QAction*> tools = ui.toolBar->actions();
    const int fix = tools.indexOf(ui.aFixChanges);
    // The toolbar entry just before aFixChanges is shown along with it. Index 0 has no entry
    // before it, and -1 means the action isn't in the toolbar.
    if (fix > 0)
        tools[fix - 1]->setVisible(true);
    ui.aFixChanges->setVisible(true);
    ui.aCancelChanges->setVisible(true);
    DisableControlsForAcceptChanges(true);
}

void mirvan3d::DisableControlsForAcceptChanges(bool disable)
{
    QList<QAction*> actions = {ui.actionImport,
                               ui.aSaveProject,
                               ui.aSaveAll,
                               ui.actionExport,
                               ui.actionGo,
                               ui.actionGoPolygonal,
                               ui.actionGoMultiPolygonal,
                               ui.aTexturing,
                               ui.menuAlgorithmMultiple->menuAction(),
                               ui.menuRecent->menuAction(),
                               ui.menuStart->menuAction(),
                               ui.menuWindow->menuAction(),
                               ui.aNewProject,
                               ui.toolBarFile->toggleViewAction(),
                               ui.toolBarSettings->toggleViewAction(),
                               ui.toolBarProcess->toggleViewAction(),
                               ui.toolBar->toggleViewAction()};
    if (toolsDock)
        actions << toolsDock->toggleViewAction();
    if (simpleDock)
        actions << simpleDock->toggleViewAction();
    for (QAction* action : actions)
        action->setEnabled(!disable);
    if (toolsDock)
        toolsDock->widgets().tabWidget->setEnabled(!disable);
    if (simpleDock)
        simpleDock->setEnabled(!disable);
    // The loop above enables the whole list without looking at the current state, so EnableActions
    // has to run after it to have the last word.
    if (!disable)
        EnableActions();
}

void mirvan3d::OnFillHoles()
{
    SetDockType(DockHoles);
    AcceptChanges(ui.aFillHoles);
    // These lines take back part of what AcceptChanges has just set: navigation is disabled again,
    // and the tab widget is enabled so the holes page can be used. They must stay after that call.
    ui.aNavigate->setEnabled(false);
    ui.aFillHoles->setChecked(true);
    if (toolsDock)
        toolsDock->widgets().tabWidget->setEnabled(true);
    if (IModelRendering* controller = rendering())
        controller->SetTool(ToolFillHoles);
    emit fillHolesTool(true);
}

// Common end of accepting and cancelling. Callers run it last because it switches the dock back to
// the files page, while they still need the current tab to tell whether holes were being edited.
void mirvan3d::finishEdit()
{
    SetDockType(DockFiles);
    SetActionsForSelected();
    DisableControlsForAcceptChanges(false);
    view->update();
}

void mirvan3d::OnFixChanges()
{
    if (IModelRendering* controller = rendering())
        controller->SetTool(ToolAccept);
    if (toolsDock && toolsDock->widgets().tabWidget->currentIndex() == DockHoles) {
        // Stays at -1 unless FillHoles sets it, so holes chosen with a negative rest are reported
        // as a failure. With 3 chosen and 2 left the message reads "3 filled, 2 left".
        int left = -1;
        const int chosen = toolsDock->FillHoles(&left);
        emit fillHolesTool(false);
        // the status line says what came of it
        if (chosen == 0)
            ShowMessageToStatus(tr("Filling holes: no hole was chosen"));
        else if (left < 0)
            ShowMessageToStatus(tr("Filling holes: the holes could not be filled"), Qt::red);
        else
            ShowMessageToStatus(tr("Filling holes: %1 filled, %2 left").arg(chosen).arg(left));
    }
    finishEdit();
}

// Differs from OnFixChanges on the holes page: FillHoles isn't called, and listeners are only told
// that the tool has ended.
void mirvan3d::OnCancelChanges()
{
    if (IModelRendering* controller = rendering())
        controller->SetTool(ToolCancel);
    ui.aNavigate->trigger();
    if (toolsDock && toolsDock->widgets().tabWidget->currentIndex() == DockHoles)
        emit fillHolesTool(false);
    finishEdit();
}

// The alignment workspace replaces the 3D view in the middle of the window while aAlign is
// checked. The main view is only taken out, never destroyed: the window keeps it (and its
// rendering) and puts it back when the mode ends, which any other tool of the group does,
// accepting and cancelling included since both select navigation.
void mirvan3d::OnAlign(bool checked)
{
    // Painting is held back while the central widget and docks are exchanged, to avoid showing
    // half-built layouts. Both branches must reach the matching call at the end, or the window
    // would stay frozen.
    setUpdatesEnabled(false);
    if (checked) {
        // The layout has to be saved before any dock is closed, as it is what restoreState brings
        // back when the mode ends. Both calls must pass the same version number, here 0, or the
        // state is rejected.
        workspaceState = saveState(0);
        ModelIdSet selection;
        globals->GetModelStorage()->GetSelectionWithChildren(selection);
        IModelRendering* controller = rendering();
        if (controller && controller->GetScene() && !selection.isEmpty())
            controller->GetScene()->CreateScene({*selection.begin()});

        // Navigation comes first so that the view already has its cursor when the alignment view
        // copies it below. AcceptChanges follows, and the next three lines then adjust its result,
        // so this order matters.
        OnNavigate();
        AcceptChanges(ui.aAlign);
        ui.aAlignAdd->setVisible(true);
        ui.aAlignAdd->setEnabled(false);
        ui.aNavigate->setEnabled(false);

        auto* combined = new Model3DWidget(nullptr, globals, nullptr, 3);
        combined->setCursor(view->cursor());
        auto* tool = new AlignTool(this, combined, globals, ui.aAlignAdd, ui.aFixChanges);
        alignDock = tool;

        // QMainWindow deletes its old central widget when a new one is set. Taking the view out
        // first hands its ownership back and keeps it alive for the return.
        takeCentralWidget();
        if (controller)
            controller->SetTool(ToolAlignView);
        setCentralWidget(alignDock);

        if (toolsDock)
            toolsDock->close();
        if (simpleDock)
            simpleDock->close();
        if (scannerProgramExists && scannerDock)
            scannerDock->close();

        QDockWidget* list = tool->createListDock(QList<quint64>(selection.begin(), selection.end()));
        addDockWidget(Qt::LeftDockWidgetArea, list);
        const QRect tools = toolsDock ? toolsDock->geometry() : QRect();
        const QRect own = list->geometry();
        // The list takes over the width of the tools dock, whose place it fills, and keeps its own
        // height.
        list->resize(tools.right() - tools.left(), own.bottom() - own.top());
    } else if (alignDock) {
        // Deletion is left to the event loop, and the pointer is cleared at once, so another call
        // with false finds nothing to end.
        alignDock->deleteLater();
        alignDock = nullptr;
        setCentralWidget(view);
        QApplication::processEvents();
        restoreState(workspaceState, 0);
    }
    setUpdatesEnabled(true);
    QApplication::processEvents();
}

void mirvan3d::CursorRadiusUpdate(int radius)
{
    IModelRendering* controller = rendering();
    if (!controller)
        return;
    // Only these two tools have a radius to show; for others the present cursor stays.
    const int tool = controller->GetTool();
    if (tool != ToolMark && tool != ToolLumaBrush)
        return;
    // Circles are centred on 225, the middle of the picture, and one too large for the 450 pixels
    // is cut off at its edges.
    QImage image(450, 450, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (tool == ToolMark) {
        QPen pen(QColor(QStringLiteral("#808285")), 2.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        if (controller->GetToolParameter(ToolParameterFrontSideOnly) != 1) {
            // The second circle is shifted right and down by a fifteenth of the radius: for radius
            // 30, m is 2 and its box starts at 197 instead of 195. It is drawn first, so the black
            // circle lies on top.
            const int m = qRound(radius * 0.06666667);
            painter.drawEllipse(QRect(225 - radius + m, 225 - radius + m, 2 * radius, 2 * radius));
        }
        pen.setColor(Qt::black);
        painter.setPen(pen);
        painter.drawEllipse(QRect(225 - radius, 225 - radius, 2 * radius, 2 * radius));
    } else {
        // The brush ring is drawn at four fifths of the radius, rounded down: 33 gives 26.
        const int r = static_cast<int>(radius * 0.8);
        painter.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawEllipse(QRect(225 - r, 225 - r, 2 * r, 2 * r));
    }
    painter.end();
    // The centred hot spot matches the centre of the circles. This cursor is built anew for each
    // radius and isn't stored in toolCursors.
    view->setCursor(makeToolCursor(image, -1, -1));
}
