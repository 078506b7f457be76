// The scanner panel inside the main window: its dock on the right, its "Scans" menu in the
// "File" menu and its calibration command in the "Help" menu, and its part of the availability
// rules. The panel exists only while the scanner program does.
#include "window/mirvan3d.h"

#include <QDockWidget>

#include "scanner/link/SharedScanner.h"
#include "scannerpanel/ScannerWindow.h"

void mirvan3d::initScannerDock()
{
    if (!scannerProgramExists || scannerDock)
        return;
    scannerDock = new QDockWidget(this);
    scannerDock->setObjectName(QStringLiteral("ScannerDock"));
    scannerDock->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    scannerDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);

    scannerWindow = new ScannerWindow(sharedScanner, scannerProgramPath, this);
    // a plain child of the dock, not a window of its own
    scannerWindow->setWindowFlags(Qt::WindowFlags());
    scannerDock->setWidget(scannerWindow);
    scannerDock->setWindowTitle(scannerWindow->windowTitle());

    ui.menuFile->insertMenu(ui.menuRecent->menuAction(), scannerWindow->getScansMenu());
    QAction* calibration = scannerWindow->widgets().aUpdateCalibration;
    ui.menuHelp->insertAction(ui.actionManual, calibration);
    calibration->setIconVisibleInMenu(false);

    addDockWidget(Qt::RightDockWidgetArea, scannerDock);
}

// Tells the scanner program whether the application is busy and enables the panel; returns
// whether the application counts as idle for its own commands, which it does not while the
// scanner previews or scans.
bool mirvan3d::applyScannerAvailability(bool idle)
{
    if (!scannerProgramExists || !sharedScanner)
        return idle;
    sharedScanner->setBusyState(!idle);
    const bool scannerInactive = !sharedScanner->isActiveScanner();
    if (scannerWindow)
        scannerWindow->setAvailability(idle, scannerInactive);
    return idle && scannerInactive;
}
