// Saving from the scan tree: exporting the current scan or frame as a mesh file, saving the
// active project as a project file, and queueing the saving of one project.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SaveFileDialog.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

namespace {

// The file types a scan is exported in; a frame is exported as PLY only.
struct ExportType {
    // The untranslated source text; exportTypes() translates it on use, so the list follows a
    // language switch.
    const char* name;
    // Without the dot, and also the key by which exportTypes() picks the PLY entry.
    const char* suffix;
};
const ExportType kExportTypes[] = {
    {QT_TRANSLATE_NOOP("SelectScansTreeView", "Wavefront Object, with texture"), "obj"},
    {QT_TRANSLATE_NOOP("SelectScansTreeView", "VRML, with texture"), "wrl"},
    {QT_TRANSLATE_NOOP("SelectScansTreeView", "Polygon File Format"), "ply"},
    {QT_TRANSLATE_NOOP("SelectScansTreeView", "Stereo lithography"), "stl"},
};

// Keeps the table's order: all four types for a scan, the single PLY entry otherwise.
QList<SaveFileType> exportTypes(bool scan)
{
    QList<SaveFileType> types;
    for (const ExportType& type : kExportTypes)
        if (scan || qstrcmp(type.suffix, "ply") == 0)
            types.append({QCoreApplication::translate("SelectScansTreeView", type.name), QLatin1String(type.suffix)});
    return types;
}

// Where a save dialog opens: the folder saved to last, else the user's documents folder (the home
// folder when that does not exist).
QString saveFolder(const QSettings& settings, IGlobalObjects* globals)
{
    const QString recent = settings.value(globals->GetName(globalTables::NameRecentSaveDir)).toString();
    if (!recent.isEmpty())
        return recent;
    // The location can be reported although the folder does not exist, hence the check on the next
    // line.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

} // namespace

// Exports the current row and returns the chosen path, or an empty string when busy or when the
// dialog is cancelled. The row is first resolved to the object to save, then the name and file
// types are chosen, and the scan is renamed last.
QString SelectScansTreeView::OnSaveFile()
{
    // Tested again here because the menu delivers this command queued, and work may have started
    // since the menu opened.
    if (!globals_ || globals_->GetAlgorithmProcessor()->IsBusy() || globals_->GetModelLoader()->IsLoading())
        return QString();
    IModelStorage* model = globals_->GetModelStorage();
    // Without a current row the id is 0.
    objectId_ = currentIndex().internalId();

    quint64 scanId = 0;
    ModelScanInfo scan;
    if (model->GetScanInfo(objectId_, scan, nullptr)) {
        // scanId keeps the scan for its name and the later renaming, while objectId_ moves on to
        // the scan's first frame, the object that is saved.
        scanId = objectId_;
        ModelIdList frames;
        model->GetObjectIds(objectId_, frames, ObjectFrame, true);
        if (!frames.isEmpty())
            objectId_ = frames.first();
    }
    ModelFrameRecord frame;
    bool isFrame = model->GetFrameInfo(objectId_, frame);
    // If the id is no frame, the one right after it is tried: with 12 selected and frame 13 in the
    // storage, 13 is saved.
    if (!isFrame && model->GetFrameInfo(objectId_ + 1, frame)) {
        ++objectId_;
        isFrame = true;
    }
    // This also decides the file types: a scan without a name is offered like a frame, as PLY.
    const bool namedAfterScan = scanId != 0 && !scan.name.isEmpty();
    const QString defaultName = namedAfterScan ? scan.name : isFrame ? frameName(frame.info) : QString();

    QSettings settings;
    const QString folder = saveFolder(settings, globals_);
    const QString fileName = SaveFileDialog::getSaveFileName(this, globals_->GetText(globalTables::TextSaveAs),
                                                             folder + '/' + defaultName, exportTypes(namedAfterScan));
    if (fileName.isEmpty())
        return QString();
    const QFileInfo file(fileName);
    // Sent before the save is requested, so that listeners have the name first.
    emit UpdateOperationData(file.completeBaseName());
    globals_->GetAlgorithmProcessor()->SaveObjectAs(fileName, objectId_);
    // The scan takes over the name the user typed: "Head" saved as "Head2.obj" becomes "Head2".
    // completeBaseName() cuts at the last dot, so "a.b.obj" gives "a.b".
    if (namedAfterScan && file.completeBaseName() != scan.name) {
        scan.name = file.completeBaseName();
        model->SetScanInfo(scanId, scan);
        if (scanModel_)
            scanModel_->Reload();
    }
    settings.setValue(globals_->GetName(globalTables::NameRecentSaveDir), file.absolutePath());
    return fileName;
}

// Hands the processor the id of the project's first scan, not that of the project. Returns without
// saving when the project has no scan or when its first scan is a result.
void SelectScansTreeView::saveObjectAs(quint64 projectId, const QString& fileName)
{
    if (!globals_ || fileName.isEmpty())
        return;
    IModelStorage* model = globals_->GetModelStorage();
    ModelIdList scans;
    model->GetObjectIds(projectId, scans, ObjectScan, true);
    ModelScanInfo first;
    if (scans.isEmpty() || !model->GetScanInfo(scans.first(), first, nullptr) || first.isResult)
        return;
    const QFileInfo file(fileName);
    emit UpdateOperationData(file.completeBaseName());
    globals_->GetAlgorithmProcessor()->SaveObjectAs(fileName, scans.first());
    QSettings().setValue(globals_->GetName(globalTables::NameRecentSaveDir), file.absolutePath());
}

void SelectScansTreeView::OnSaveProjectContext()
{
    if (!globals_)
        return;
    const QModelIndexList active = GetActiveProjectIndex();
    if (active.isEmpty() || globals_->GetAlgorithmProcessor()->IsBusy() || globals_->GetModelLoader()->IsLoading())
        return;
    // Several projects are passed on as one task by signal, without a file dialog here.
    if (active.size() > 1) {
        QList<quint64> ids;
        for (const QModelIndex& at : active)
            ids << at.internalId();
        emit CreateSaveTask(ids);
        return;
    }
    IModelStorage* model = globals_->GetModelStorage();
    const quint64 projectId = active.first().internalId();
    ModelProjectInfo project;
    model->GetProjectInfo(projectId, project);
    // The caption is the text of the menu entry without its dots, "Save Project As..." giving
    // "Save Project As". Called without an action as sender, the general text stays.
    QString caption = globals_->GetText(globalTables::TextSaveAs);
    if (auto* action = qobject_cast<QAction*>(sender()))
        caption = action->text().remove(QLatin1String("..."));
    QSettings settings;
    const QString folder = saveFolder(settings, globals_);
    const SaveFileType projectType{
        QCoreApplication::applicationName() + QLatin1Char(' ') + globals_->GetText(globalTables::TextProject),
        globals_->GetName(globalTables::NameProjectSuffix)};
    const QString fileName = SaveFileDialog::getSaveFileName(this, caption, folder + '/' + project.name, {projectType});
    if (fileName.isEmpty())
        return;
    // Called with the project's old name still in the storage; the rename follows once the save
    // has been requested.
    saveObjectAs(projectId, fileName);
    const QFileInfo file(fileName);
    // As with scans, the project is renamed after the file, and the tree is reloaded to show it.
    if (file.completeBaseName() != project.name) {
        project.name = file.completeBaseName();
        model->SetProjectInfo(projectId, project);
        if (scanModel_)
            scanModel_->Reload();
    }
    settings.setValue(globals_->GetName(globalTables::NameRecentSaveDir), file.absolutePath());
}
