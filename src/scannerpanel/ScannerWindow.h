// The scanner panel: controls the scanner program from a dock of the main window. It drives that
// program only through the shared scanner state: power, the scanner pages (main, preview, scan)
// and the tracking modes, shows the scanner's status with a coloured mark, lists the finished
// projects of the scans folder and opens them in the running instance, and imports calibration
// files into the scanner program's calibration folder. The two folders come from the scanner
// program's own settings files beside it; missing files give their defaults, so construction
// never fails. GUI thread only.
//
// The implementation is split by concern: construction, status, pages and tracking in
// ScannerWindow.cpp, the scans list in ScannerWindowScans.cpp, the calibration in
// ScannerWindowCalibration.cpp.
#pragma once

#include <QDir>
#include <QMainWindow>
#include <QSettings>
#include <memory>

#include "scanner/link/SharedScanner.h"
#include "ui_ScannerWindow.h"

class QActionGroup;
class QLabel;
class QMenu;

class ScannerWindow : public QMainWindow {
    Q_OBJECT

public:
    // scannerAppPath: the full file path of the scanner program ("/" separators); parent: the
    // main window.
    ScannerWindow(std::shared_ptr<scanner::SharedScanner> sharedScanner, QString scannerAppPath,
                  QWidget* parent = nullptr);

    Ui_ScannerWindow& widgets() { return ui; }
    // The "Scans" menu that the main window places into its "File" menu.
    QMenu* getScansMenu() const { return scansMenu; }
    QLabel* getStatusLabel() const { return statusLabel; }
    QString getScansDirPath() const { return scansDir.path(); }
    QString getCalibrationDirPath() const { return calibrationDirPath; }
    // The generated texts again, after a change of language.
    void retranslate();
    // What the main window's availability rules allow: the panel while the application is idle,
    // the scans menu and the calibration import only while the scanner is also inactive.
    void setAvailability(bool idle, bool scannerInactive);

signals:
    void scansDirChanged(QStringList list);

public slots:
    void saveWindowState();
    void loadWindowState();
    void loadDefaultWindowState();
    void setStatus(scanner::SharedScanner::StatusType type);
    void setStatus() { setStatus(scanner::SharedScanner::stNone); }
    void setStatusText(scanner::SharedScanner::StatusType type, QString text);
    void setStatusText(scanner::SharedScanner::StatusType type) { setStatusText(type, QString()); }
    void setStatusText() { setStatusText(scanner::SharedScanner::stNone, QString()); }
    void setCurrentPage(scanner::SharedScanner::CurrentPage page);
    void setTrackingMode(scanner::SharedScanner::TrackingMode mode);
    void onInited(bool inited);
    // calibration (ScannerWindowCalibration.cpp)
    void onCheckCalibration();
    void onCheckValidation(bool valid);
    void onUpdateCalibration();
    // scans list (ScannerWindowScans.cpp)
    void onScansListChanged(QStringList list);
    void onOpenScan();
    void updateScansDir();
    void openScansFolder();
    // Opens the project file in the running instance: starts this application's program with the
    // file (its start hands the file over), or, without the program file, puts the file into the
    // shared open-task list. A path that names no regular file is ignored.
    static void openScan(QString scannerAppDirPath, QString path,
                         std::shared_ptr<scanner::SharedScanner> sharedScanner);
    static void openScan(QString scannerAppDirPath, QString path) { openScan(scannerAppDirPath, path, nullptr); }
    // "|Documents|" becomes the documents folder, then the path is cleaned.
    static QString normalizePath(QString path);
    void openScanByName(QString name);

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void invertActionIcons();
    void connectScansList();
    void connectSharedState();
    void onPageTriggered(QAction* action);
    void onTrackingTriggered(QAction* action);
    // Opens a listed entry: its own path when that still names a project file, else by its text.
    void openEntry(const QString& path, const QString& name);
    // A message box titled with the application's name; its text also goes to the log.
    int showMessage(int icon, const QString& text, int buttons, int defaultButton);

    Ui_ScannerWindow ui;
    QLabel* statusLabel = nullptr;
    QMenu* scansMenu = nullptr;
    std::shared_ptr<scanner::SharedScanner> sharedScanner;
    QString scannerAppDirPath;
    QString calibrationDirPath;
    QDir scansDir;
    QString projectSuffix;
    QByteArray defaultWindowState;
    QSettings settings;
    QString windowStateKey;
    QString scansDirKey;
    QSettings organizationSettings;
    int lastStatus = scanner::SharedScanner::stDisconnected;
    QActionGroup* pageActionGroup = nullptr;
    QActionGroup* trackingActionGroup = nullptr;
    QAction* openFolderAction = nullptr;
    QAction* refreshAction = nullptr;
    QMenu* scansContextMenu = nullptr;
};
