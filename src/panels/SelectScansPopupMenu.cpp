/*
 * Turns a set of command bits into menu entries and connects them to the tree view, which is also
 * the menu's parent. The bits come from the view's menuCommandsFor(), and the order of the tests
 * below is the order of the entries. The menu holds no command logic: a click ends in a slot of
 * the view, or in a signal the view passes on to its own listeners.
 */
#include "panels/SelectScansPopupMenu.h"

#include "panels/SelectScansTreeView.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

SelectScansPopupMenu::SelectScansPopupMenu(unsigned commands, IGlobalObjects* globals, SelectScansTreeView* receiver)
    : QMenu(receiver), globals_(globals)
{
    if (commands & Filter)
        connect(addAction(tr("Filter...")), &QAction::triggered, receiver, &SelectScansTreeView::FramesFilter, Qt::QueuedConnection);
    if (commands & Adjust)
        connect(addAction(tr("Adjust...")), &QAction::triggered, receiver, &SelectScansTreeView::AdjustTexture, Qt::QueuedConnection);
    if (commands & SaveProjectAs)
        connect(addAction(tr("Save Project As...")), &QAction::triggered, receiver, &SelectScansTreeView::OnSaveProjectContext,
                Qt::QueuedConnection);
    if (commands & SaveAs)
        connect(addAction(tr("Save As...")), &QAction::triggered, receiver, &SelectScansTreeView::OnSaveFile, Qt::QueuedConnection);
    if (commands & Rename)
        connect(addAction(tr("Rename")), &QAction::triggered, receiver, &SelectScansTreeView::OnRename);
    if (commands & SelectAll)
        connect(addAction(tr("Select All")), &QAction::triggered, receiver, &SelectScansTreeView::OnSelectAllProjects);
    // Rename, Select All and Split Project are connected directly, so they run while the click is
    // still being handled.
    if (commands & SplitProject) {
        addSeparator();
        connect(addAction(tr("Split Project")), &QAction::triggered, receiver, &SelectScansTreeView::ProjectSplit);
    }
    // QMenu hides a separator that ends up last, so this one does no harm without Delete or Close.
    addSeparator();
    if (commands & Delete)
        connect(addAction(tr("Delete")), &QAction::triggered, receiver, qOverload<>(&SelectScansTreeView::OnDeleteSelectedObjects),
                Qt::QueuedConnection);
    // Close and Delete call the same slot; menuCommandsFor() gives projects the first and scans or
    // frames the second.
    if (commands & Close)
        connect(addAction(globals_->GetText(globalTables::TextClose)), &QAction::triggered, receiver, qOverload<>(&SelectScansTreeView::OnDeleteSelectedObjects),
                Qt::QueuedConnection);
}
