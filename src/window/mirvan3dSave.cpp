// Saving: projects into a folder with unique archive names (asking before archives are
// replaced), the queue of projects saved one after another, and the export of the current result.
#include "window/mirvan3d.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "model/IModelStorage.h"
#include "panels/FileDialogs.h"
#include "panels/SaveFileDialog.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "platform/DesktopPlatform.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "window/ToolsDockWidget.h"

// A project name made fit to be a file name inside the chosen folder: separators and the
// characters no file system takes become '_', leading dots and blanks go (no hidden archive),
// trailing dots and blanks go as a file manager drops them, and nothing is left that could name
// a parent folder.
QString mirvan3d::archiveBaseName(const QString& projectName)
{
    QString name;
    for (const QChar c : projectName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('*') ||
            c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char('|') || c.unicode() < 0x20)
            name += QLatin1Char('_');
        else
            name += c;
    }
    // Separators have already become '_' here, so only dots and blanks at the front remain to be
    // cut: "../scan" is ".._scan" after the loop above and "_scan" after this one.
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        name.remove(0, 1);
    name = SaveFileDialog::trimmedName(name);
    // A name made up of dots and blanks alone has nothing left by now, and an archive still needs
    // a base name.
    return name.isEmpty() ? QStringLiteral("project") : name;
}

// Fills pendingSaveProjects with pairs of project id and archive path, settles the names, asks
// about files already in the folder, and then starts the queue with SaveNextProject. Cancelling
// the folder dialog leaves the queue as it was.
void mirvan3d::OnSaveProjectList(QList<quint64> taskList)
{
    if (taskList.isEmpty())
        return;
    const QString caption =
        ui.aSaveProject->text().remove(QLatin1String("...")) + QStringLiteral(" - (%1)").arg(taskList.size());
    const QString folder = fileDialogs::getExistingDirectory(this, caption, QString(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    IModelStorage* model = globals->GetModelStorage();
    const QString extension = globals->GetName(globalTables::NameProjectSuffix);
    // An id whose project info can't be read is passed over and gets no archive.
    for (quint64 id : taskList) {
        ModelProjectInfo info;
        if (model->GetProjectInfo(id, info))
            pendingSaveProjects.append(
                {id, QStringLiteral("%1/%2.%3").arg(folder, archiveBaseName(info.name), extension)});
    }

    // Two projects may share a name, or come to share one through archiveBaseName, and would then
    // write to the same file. Names are compared without case: "Cup", "cup", "Cup" become "Cup
    // (1)", "Cup (2)", "Cup (3)", in the spelling of the first. Later passes look at the names
    // already changed, so with "Cup", "Cup", "Cup (2)" the second and third meet as "Cup (2)" and
    // are numbered again, as "Cup (2) (1)" and "Cup (2) (2)".
    if (pendingSaveProjects.size() >= 2) {
        for (int m = 0; m < pendingSaveProjects.size(); ++m) {
            const QFileInfo mine(pendingSaveProjects[m].second);
            const QString folderM = mine.absolutePath() + QLatin1Char('/');
            const QString baseM = mine.completeBaseName();
            int count = 2;
            bool found = false;
            for (int j = 0; j < pendingSaveProjects.size(); ++j) {
                if (j == m || QFileInfo(pendingSaveProjects[j].second).completeBaseName().compare(baseM, Qt::CaseInsensitive) != 0)
                    continue;
                pendingSaveProjects[j].second = folderM + baseM + QStringLiteral(" (%1).").arg(count) + extension;
                ++count;
                found = true;
            }
            if (found)
                pendingSaveProjects[m].second = folderM + baseM + QStringLiteral(" (1).") + extension;
        }
    }

    // The project in the model takes the base name of its archive, so both agree: a project "a/b"
    // is stored as "a_b".
    bool renamed = false;
    for (const auto& [id, path] : pendingSaveProjects) {
        ModelProjectInfo info;
        const QString base = QFileInfo(path).completeBaseName();
        if (model->GetProjectInfo(id, info) && info.name != base) {
            info.name = base;
            model->SetProjectInfo(id, info);
            renamed = true;
        }
    }
    // One reload serves all the renames, and none is made when every name already matched.
    if (renamed && toolsDock)
        toolsDock->scanModel()->Reload();

    QStringList clashes;
    const QFileInfoList existing =
        QDir(folder).entryInfoList({QStringLiteral("*.%1").arg(extension)}, QDir::Files, QDir::Name);
    // Case is ignored here too, since on some file systems "Cup" and "cup" are the same file.
    for (const QFileInfo& file : existing)
        for (const auto& entry : pendingSaveProjects)
            if (QFileInfo(entry.second).fileName().compare(file.fileName(), Qt::CaseInsensitive) == 0)
                clashes << file.fileName();
    if (!clashes.isEmpty()) {
        const QString text = tr("The destination has (%1) project(s) with the same names:\n%2\nSave and Replace?")
                                 .arg(clashes.size())
                                 .arg(QLatin1String("\n") + clashes.join(QLatin1Char('\n')) + QLatin1String("\n"));
        // No is the default button, and closing the box counts as No, so files are replaced only
        // on an explicit Yes.
        if (QMessageBox::warning(this, tr("Confirm Projects Replace"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes) {
            // Entries left in the queue would be written by the next save, which appends to the
            // same list.
            pendingSaveProjects.clear();
            return;
        }
    }
    SaveNextProject();
}

void mirvan3d::OnSaveAll()
{
    ModelIdList projects;
    if (globals->GetModelStorage()->GetObjectIds(0, projects, ObjectProject, true))
        OnSaveProjectList(projects);
}

// Goes through the same OnSaveFile as OnDoExport, but calls ExpandOnlyResult on the tree first;
// OnDoExport takes the tree as it stands.
void mirvan3d::OnSave()
{
    if (!scanTree)
        return;
    scanTree->ExpandOnlyResult();
    scanTree->OnSaveFile();
}

void mirvan3d::OnDoExport()
{
    if (scanTree)
        scanTree->OnSaveFile();
}

// Handles one queued project per call, so a batch of three takes four calls: the last finds the
// queue empty and resets the operation text, the count and the taskbar overlay.
void mirvan3d::SaveNextProject()
{
    if (pendingSaveProjects.isEmpty()) {
        operationData.clear();
        pendingSaveCount = 0;
        desktopPlatform().setTaskbarOverlay(QIcon(), QString());
        return;
    }
    // The batch size is kept from the first call because the queue shrinks. With three projects
    // the counter reads 3 - 3 + 1, "1/3", then 3 - 2 + 1, "2/3". A single project shows no
    // counter.
    if (pendingSaveCount == 0)
        pendingSaveCount = pendingSaveProjects.size();
    QString counter;
    if (pendingSaveCount > 1) {
        counter = QStringLiteral("%1/%2").arg(pendingSaveCount - pendingSaveProjects.size() + 1).arg(pendingSaveCount);
        setCounterOverlay(counter);
    }
    // The pair is copied, not referenced, so id and path don't depend on the queue entry that is
    // removed below.
    const auto [projectId, path] = pendingSaveProjects.first();
    if (scanTree)
        scanTree->saveObjectAs(projectId, path);
    if (!counter.isEmpty())
        operationData += QStringLiteral(" (%1)").arg(counter);
    pendingSaveProjects.removeFirst();
}
