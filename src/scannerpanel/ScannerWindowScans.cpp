// The scans list of the scanner panel: the finished projects of the scans folder in the list view
// and the "Scans" menu, opening one in the running instance, and showing it in the file manager.
#include <QCoreApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QProcess>

#include "platform/DesktopPlatform.h"
#include "scannerpanel/ScannerWindow.h"
#include "scannerpanel/ScansListing.h"

using scanner::SharedScanner;

namespace {

// Where a list entry keeps the path of its project file.
constexpr int projectPathRole = Qt::UserRole;

} // namespace

void ScannerWindow::connectScansList()
{
    refreshAction = new QAction(tr("Refresh"), this);
    refreshAction->setShortcut(QKeySequence());
    scansContextMenu = new QMenu(this);
    scansContextMenu->addAction(openFolderAction);
    scansContextMenu->addSeparator();
    scansContextMenu->addAction(refreshAction);
    connect(refreshAction, &QAction::triggered, this, &ScannerWindow::updateScansDir);

    ui.scansList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.scansList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        openFolderAction->setData(pos);
        scansContextMenu->exec(ui.scansList->mapToGlobal(pos));
    });
    connect(scansMenu, &QMenu::aboutToShow, this, &ScannerWindow::updateScansDir);
    connect(ui.scansList, &QAbstractItemView::viewportEntered, this, &ScannerWindow::updateScansDir);
    connect(this, &ScannerWindow::scansDirChanged, this, &ScannerWindow::onScansListChanged);
    connect(ui.scansList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        openEntry(item->data(projectPathRole).toString(), item->text());
    });
}

void ScannerWindow::updateScansDir()
{
    // A hidden panel is refreshed only when its scans menu opens.
    if (!isVisible() && sender() != scansMenu)
        return;
    emit scansDirChanged(scanslisting::listProjects(scansDir, projectSuffix));
}

void ScannerWindow::onScansListChanged(QStringList list)
{
    ui.scansList->clear();
    // An empty listing keeps the menu's last entries.
    if (list.isEmpty())
        return;
    scansMenu->setEnabled(false);
    // everything before the separator and "Open Folder" goes
    while (scansMenu->actions().size() > 2) {
        QAction* old = scansMenu->actions().first();
        scansMenu->removeAction(old);
        old->deleteLater();
    }
    QAction* separator = scansMenu->actions().first();
    for (const QString& path : list) {
        const QString text = scanslisting::entryText(path, projectSuffix);
        const QIcon icon = scanslisting::entryIcon(path, projectSuffix);
        auto* action = new QAction(text, scansMenu);
        auto* item = new QListWidgetItem(text, ui.scansList);
        action->setIcon(icon);
        item->setIcon(icon);
        action->setData(path);
        item->setData(projectPathRole, path);
        action->setEnabled(QFileInfo(path).isFile());
        scansMenu->insertAction(separator, action);
        connect(action, &QAction::triggered, this, &ScannerWindow::onOpenScan);
    }
    scansMenu->setEnabled(true);
}

void ScannerWindow::onOpenScan()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        openEntry(action->data().toString(), action->text());
}

// The text names the project's folder and base name, which leads back to the file only for
// projects one folder below the scans folder; the entry's own path reaches the others too.
void ScannerWindow::openEntry(const QString& path, const QString& name)
{
    if (!path.isEmpty() && QFileInfo(path).isFile())
        openScan(scannerAppDirPath, path, sharedScanner);
    else
        openScanByName(name);
}

void ScannerWindow::openScanByName(QString name)
{
    const QString file = scansDir.absolutePath() + QLatin1Char('/') + name + projectSuffix;
    if (QFileInfo(file).isFile())
        openScan(scannerAppDirPath, file, sharedScanner);
    else
        updateScansDir(); // the list was out of date
}

void ScannerWindow::openScan(QString scannerAppDirPath, QString path, std::shared_ptr<SharedScanner> sharedScanner)
{
    const QFileInfo project(path);
    if (!project.isFile())
        return;
    // absolute, so the program never reads the path as one of its options
    const QString file = project.absoluteFilePath();
    const QString programName = applicationProgramFileName();
    QString program = QCoreApplication::applicationFilePath();
    if (program.section(QLatin1Char('/'), -1).toLower() != programName)
        program = QDir::cleanPath(scannerAppDirPath + QLatin1String("/../") + programName);
    const QFileInfo programFile(program);
    if (programFile.isFile() && programFile.isExecutable()) {
        // The new process hands the file to the running instance, or opens it itself.
        QProcess::startDetached(program, {file});
    } else if (sharedScanner) {
        sharedScanner->addOpenTask(file);
    }
}

void ScannerWindow::openScansFolder()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString folder = scansDir.absolutePath();
    if (QListWidgetItem* item = ui.scansList->itemAt(action->data().toPoint())) {
        QString project = item->data(projectPathRole).toString();
        if (!QFileInfo(project).isFile())
            project = folder + QLatin1Char('/') + item->text() + projectSuffix;
        if (QFileInfo(project).isFile()) {
            desktopPlatform().showFileInFileManager(project);
            return;
        }
    }
    // Only an existing folder goes to the file manager: the path may come from the scanner
    // program's shared state.
    if (QFileInfo(folder).isDir())
        desktopPlatform().openFolderInFileManager(folder);
}
