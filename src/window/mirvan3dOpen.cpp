// Opening files: the open dialog, folders made into projects, the recent list, the queue of
// files waiting to be opened, drag and drop, and the files other processes hand over.
#include "window/mirvan3d.h"

#include <QCollator>
#include <QDockWidget>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "platform/DesktopPlatform.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "panels/DeviceTag.h"
#include "panels/FileDialogs.h"

namespace {

// Brings files from the dialog, the recent menu and drag and drop to the model loader, one load at
// a time. The dialog and drops append to pendingOpenFiles, and OpenNextProject takes one path from
// its front and passes it to OnOpenProject, or to OnCreateProject for a folder. A recent entry
// goes straight to OnOpenProject. pendingOpenCount holds the size of the whole batch for the "2/5"
// style progress text. The recent list lives in the window settings, newest first, and is cut to
// the length set here; the menu mirrors its order.
constexpr int recentListLength = 15;

// The local paths of the dropped URLs; anything else (remote URLs, empty paths) is left out.
QStringList localPathsOf(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

} // namespace

// Built on the first call and kept. The order counts: OnCreateProject drops the first pattern with
// mid(1), so a folder holding nothing but files of that type is not made into a project.
QStringList mirvan3d::SupportedFilePatterns()
{
    if (fileNameFilters.isEmpty())
        for (int i = 0; i < 4; ++i)
            fileNameFilters << QLatin1String("*.") + globals->GetName(i);
    return fileNameFilters;
}

bool mirvan3d::isBusyForFiles()
{
    return globals->GetAlgorithmProcessor()->IsBusy() || globals->GetModelLoader()->IsLoading();
}

// Has two ways through. Without a name it shows the dialog, queues the choice and lets
// OpenNextProject call it again with a name; with a name it starts the load. While processing or
// loading runs it returns without a message.
void mirvan3d::OnOpenProject(QString fileName)
{
    if (isBusyForFiles())
        return;
    if (fileName.isEmpty()) {
        const QString dir = windowSettings.value(globals->GetName(globalTables::NameRecentOpenDir)).toString();
        // The last used folder is offered just while no project is open; otherwise the dialog gets
        // an empty start path.
        const QString start =
            globals->GetModelStorage()->GetObjectCount(ObjectProject) == 0 && !dir.isEmpty() ? dir : QString();
        const QString filter = QStringLiteral("%1 (%2);;").arg(tr("All supported"), SupportedFilePatterns().join(' ')) +
                               QStringLiteral("%1 %2 (*.%3)")
                                   .arg(QCoreApplication::applicationName(), globals->GetText(globalTables::TextProject),
                                        globals->GetName(globalTables::NameProjectSuffix));
        const QStringList chosen = fileDialogs::getOpenFileNames(this, tr("Open"), start, filter);
        if (!chosen.isEmpty()) {
            pendingOpenFiles << chosen;
            OpenNextProject();
        }
        return;
    }

    const uint32_t id = globals->GetModelLoader()->Load(fileName, QDir(QString()));
    // An id of 0 means the loader refused the file. The return comes before the settings are
    // written, so a refused file does not enter the recent list.
    if (id == 0) {
        const QString refusal = globals->GetModelLoader()->LastRefusal();
        ShowLoaderError(QStringLiteral("%1\n\n%2").arg(fileName, refusal.isEmpty() ? tr("Unsupported file format") : refusal));
        return;
    }
    windowSettings.setValue(globals->GetName(globalTables::NameRecentOpenDir), QFileInfo(fileName).absolutePath());
    QStringList list = windowSettings.value(globals->GetName(globalTables::NameRecentOpenList)).toStringList();
    // Removing before prepending moves a known path to the front instead of listing it twice. A
    // new path on a full list makes 16 entries, and the oldest is dropped.
    list.removeAll(fileName);
    list.prepend(fileName);
    while (list.size() > recentListLength)
        list.removeLast();
    windowSettings.setValue(globals->GetName(globalTables::NameRecentOpenList), list);
    emit RefreshRecentList(list);

    if (simpleWorkspace) {
        // the simple workspace holds one project: the ones open before this load are closed
        SetDockType(DockFiles);
        IModelStorage* model = globals->GetModelStorage();
        ModelIdList projects;
        model->GetObjectIds(0, projects, ObjectProject, false);
        // The deletion works on the selection, so the selection is first replaced by exactly the
        // projects to close.
        model->SetSelectedObjects(ModelIdSet(projects.begin(), projects.end()));
        model->DeleteSelectedObjects();
        activateWindow();
    }
}

void mirvan3d::OnCreateProject(QString folderPath)
{
    if (isBusyForFiles())
        return;
    const QStringList patterns = SupportedFilePatterns().mid(1);
    const QString title = tr("Create Project from folder");
    if (folderPath.isEmpty()) {
        folderPath = fileDialogs::getExistingDirectory(
            this, title + QStringLiteral(" (%1)").arg(patterns.join(QLatin1String("; "))), QString(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        if (folderPath.isEmpty())
            return;
    }
    // The filters set on this QDir serve twice: entryList() uses them to see whether any supported
    // file is there, and the loader is given the same object.
    QDir folder(folderPath, QString(), QDir::NoSort, QDir::Files);
    folder.setNameFilters(patterns);
    if (folder.exists() && !folder.entryList().isEmpty()) {
        globals->GetModelLoader()->Load(folder.path(), folder);
        return;
    }
    QMessageBox::information(this, title,
                             tr("Cannot create project from folder:\n%1\n(Not contained supported formats: %2)")
                                 .arg(folderPath, patterns.join(QLatin1String(", "))));
}

// Rebuilds the menu in the order of the list, which OnOpenRecent relies on to find a path by
// position. An empty list leaves the menu as it is.
void mirvan3d::OnRefreshRecentList(QStringList recentList)
{
    if (recentList.isEmpty())
        return;
    OnClearRecent(false);
    // OnClearRecent leaves at most two actions, the menu's fixed tail. Inserting each path before
    // the first of them keeps the paths in list order above it.
    QAction* before = ui.menuRecent->actions().value(0);
    for (const QString& path : recentList) {
        auto* action = new QAction(QDir::toNativeSeparators(path), this);
        // A file that has gone is shown disabled rather than skipped; skipping it would shift the
        // positions of the entries after it.
        action->setEnabled(QFileInfo::exists(path));
        connect(action, &QAction::triggered, this, &mirvan3d::OnOpenRecent);
        ui.menuRecent->insertAction(before, action);
    }
    ui.menuRecent->setEnabled(true);
}

// Empties the menu in either case, but forgets the stored list just when isDefault is true. The
// refresh passes false, since it is about to refill the menu from that list.
void mirvan3d::OnClearRecent(bool isDefault)
{
    while (ui.menuRecent->actions().size() >= 3)
        ui.menuRecent->removeAction(ui.menuRecent->actions().first());
    ui.menuRecent->setEnabled(false);
    if (isDefault)
        windowSettings.remove(globals->GetName(globalTables::NameRecentOpenList));
}

// Works only as a slot, because it finds the entry through sender(). The path comes from the
// settings and not from the action's text, which was changed to native separators.
void mirvan3d::OnOpenRecent()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const int i = ui.menuRecent->actions().indexOf(action);
    const QStringList list = windowSettings.value(globals->GetName(globalTables::NameRecentOpenList)).toStringList();
    if (i >= 0 && i < list.size())
        OnOpenProject(list[i]);
}

void mirvan3d::OpenNextProject()
{
    if (pendingOpenFiles.isEmpty()) {
        ClearStatus();
        return;
    }
    // One load at a time: the end of the running one opens the next file.
    if (isBusyForFiles())
        return;
    // The simple workspace holds one project, so the rest of the batch is thrown away and the
    // counter reset to match.
    if (simpleWorkspace && pendingOpenFiles.size() > 1) {
        pendingOpenFiles = pendingOpenFiles.mid(0, 1);
        pendingOpenCount = 1;
    }
    // Set at the start of a batch and left alone after that, so the total stays the same while the
    // queue shrinks.
    if (pendingOpenCount == 0)
        pendingOpenCount = pendingOpenFiles.size();
    const QString file = pendingOpenFiles.takeFirst();
    // Worked out after the file has left the queue: with 5 files, 4 remain after the first, and 5
    // - 4 gives "1/5". A single file gets no counter.
    const QString counter = pendingOpenCount > 1
                                ? QStringLiteral("%1/%2").arg(pendingOpenCount - pendingOpenFiles.size()).arg(pendingOpenCount)
                                : QString();
    if (QFileInfo(file).isDir())
        OnCreateProject(file);
    else
        OnOpenProject(file);
    operationData = QFileInfo(file).fileName();
    if (!counter.isEmpty())
        operationData += QStringLiteral(" (%1)").arg(counter);
    if (pendingOpenCount > 1)
        setCounterOverlay(counter);
}

void mirvan3d::setCounterOverlay(const QString& counter)
{
    // A QRect made from two points includes both corners, so this one is 32 by 32 pixels.
    desktopPlatform().setTaskbarOverlay(QIcon(drawDeviceTag(counter, Qt::white, QRect(QPoint(0, 0), QPoint(31, 31)))),
                                        counter);
}

// The local paths a drag carries; none while processing runs.
QStringList mirvan3d::droppablePaths(const QMimeData* data)
{
    // Loading is not tested here, unlike in isBusyForFiles: files dropped during a load are
    // queued, and OpenNextProject leaves them waiting until it ends.
    if (!data->hasUrls() || globals->GetAlgorithmProcessor()->IsBusy())
        return {};
    return localPathsOf(data->urls());
}

// Judges the drag by its first local path. A folder must be the only URL and hold a supported file
// directly inside it; for a file the suffix is compared in small letters, so "Scan.XYZ" is looked
// up as "*.xyz".
void mirvan3d::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QStringList paths = droppablePaths(data);
    if (paths.isEmpty())
        return;
    const QFileInfo first(paths.first());
    const QStringList patterns = SupportedFilePatterns();
    bool accept = false;
    if (first.isDir()) {
        accept = data->urls().size() == 1 &&
                 !QDir(first.absoluteFilePath()).entryList(patterns, QDir::Files).isEmpty();
    } else {
        accept = patterns.contains(QLatin1String("*.") + first.suffix().toLower());
    }
    if (accept)
        event->acceptProposedAction();
}

void mirvan3d::dropEvent(QDropEvent* event)
{
    const QStringList paths = droppablePaths(event->mimeData());
    if (paths.isEmpty())
        return;
    const QFileInfo first(paths.first());
    QStringList files;
    bool makeProject = false;
    if (first.isDir()) {
        const QDir folder(first.absoluteFilePath());
        makeProject = true;
        for (const QFileInfo& file : folder.entryInfoList(SupportedFilePatterns(), QDir::Files)) {
            files << file.absoluteFilePath();
            // One project file in the folder is enough for its supported files to be opened one by
            // one instead of being gathered into a new project.
            if (file.suffix() == globals->GetName(globalTables::NameProjectSuffix))
                makeProject = false;
        }
    } else {
        files = paths;
    }
    if (files.size() > 1) {
        // the "C" locale's collation has no numeric mode; English orders numbers as people do
        const QLocale system = QLocale::system();
        QCollator collator{system.language() == QLocale::C ? QLocale(QLocale::English) : system};
        // Compares digits by value, so "scan2" is opened before "scan10"; plain text order would
        // turn them round.
        collator.setNumericMode(true);
        std::sort(files.begin(), files.end(),
                  [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    }
    event->acceptProposedAction();
    if (makeProject) {
        OnCreateProject(first.absoluteFilePath());
        return;
    }
    pendingOpenFiles << files;
    // Adding to the total lets a drop join a running batch: with 2 of 5 files taken, two more make
    // 7 in all and 5 waiting, and the next one is counted as "3/7".
    pendingOpenCount += files.size();
    OpenNextProject();
}
