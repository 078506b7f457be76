// Closing the window: the layout is stored, the scanner program is told to stop (unless the user
// starts it with the session) and the event loop ends; the registry then cancels and waits for
// what still runs.
#include "window/mirvan3d.h"

#include <QApplication>
#include <QCloseEvent>

#include "platform/DesktopPlatform.h"
#include "scanner/link/SharedScanner.h"
#include "scannerpanel/ScannerWindow.h"
#include "services/IGlobalObjects.h"

void mirvan3d::closeEvent(QCloseEvent* event)
{
    if (!isVisible()) {
        QApplication::closeAllWindows();
        event->accept();
        QCoreApplication::quit();
        return;
    }
    windowSettings.setValue(globals->GetName(11), simpleWorkspace);
    windowSettings.setValue(globals->GetName(9), QString::fromLatin1(saveGeometry().toHex()));
    windowSettings.setValue(globals->GetName(10), QString::fromLatin1(saveState(0).toHex()));
    windowSettings.sync();
    hide();
    ui.aCancelChanges->trigger();

    if (scannerWindow)
        scannerWindow->saveWindowState();
    if (scannerProgramExists && !desktopPlatform().autostartEntryExists(QCoreApplication::organizationName())) {
        if (sharedScanner)
            sharedScanner->terminate();
        if (scannerProcess.state() != QProcess::NotRunning)
            scannerProcess.waitForFinished(10000);
    }
    QApplication::closeAllWindows();
    event->accept();
    QCoreApplication::quit();
}

// Sees every event of the process; acts on some keys and consumes nothing.
bool mirvan3d::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}
