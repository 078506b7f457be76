// Commands of the window whose implementation is not part of this build yet. Each exists, so
// that its action, shortcut and connections work, and says so in the status bar when used.
#include "window/mirvan3d.h"

#include <QDockWidget>

void mirvan3d::commandNotAvailable(const QString& command)
{
    ShowMessageToStatus(tr("%1 is not available in this build yet").arg(command));
}

void mirvan3d::OnAlign(bool checked)
{
    if (checked)
        commandNotAvailable(ui.aAlign->text());
}
