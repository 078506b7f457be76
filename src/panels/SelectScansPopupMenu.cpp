#include "panels/SelectScansPopupMenu.h"

#include "panels/SelectScansTreeView.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

SelectScansPopupMenu::SelectScansPopupMenu(unsigned commands, IGlobalObjects* globals, SelectScansTreeView* receiver)
    : QMenu(receiver), globals_(globals)
{
    if (commands & Filter)
        connect(addAction(tr("Filter...")), SIGNAL(triggered()), receiver, SIGNAL(FramesFilter()), Qt::QueuedConnection);
    if (commands & Adjust)
        connect(addAction(tr("Adjust...")), SIGNAL(triggered()), receiver, SIGNAL(AdjustTexture()), Qt::QueuedConnection);
    if (commands & SaveProjectAs)
        connect(addAction(tr("Save Project As...")), SIGNAL(triggered()), receiver, SLOT(OnSaveProjectContext()),
                Qt::QueuedConnection);
    if (commands & SaveAs)
        connect(addAction(tr("Save As...")), SIGNAL(triggered()), receiver, SLOT(OnSaveFile()), Qt::QueuedConnection);
    if (commands & Rename)
        connect(addAction(tr("Rename")), SIGNAL(triggered()), receiver, SLOT(OnRename()));
    if (commands & SelectAll)
        connect(addAction(tr("Select All")), SIGNAL(triggered()), receiver, SLOT(OnSelectAllProjects()));
    if (commands & SplitProject) {
        addSeparator();
        connect(addAction(tr("Split Project")), SIGNAL(triggered()), receiver, SIGNAL(ProjectSplit()));
    }
    addSeparator();
    if (commands & Delete)
        connect(addAction(tr("Delete")), SIGNAL(triggered()), receiver, SLOT(OnDeleteSelectedObjects()),
                Qt::QueuedConnection);
    if (commands & Close)
        connect(addAction(globals_->GetText(globalTables::TextClose)), SIGNAL(triggered(bool)), receiver, SLOT(OnDeleteSelectedObjects()),
                Qt::QueuedConnection);
}
