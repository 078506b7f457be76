/*
 * Writes the surfaces of one result object as separate OBJ files, as one member of a set save. Run
 * tests the cancel flag, lets exportAll go through the object's frames, then reports to the parent
 * and sets the final state. The reason for a failed surface goes to the parent during the export,
 * so it is there before memberDone counts this member. Finished deletes the object, so it has to
 * be created with new.
 */
#include "tasks/SaveCompositeMeshTask.h"

#include <exception>
#include <iostream>

#include "model/IModelStorage.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "tasks/SaveFrameMeshTask.h"
#include "tasks/SaveTask.h"

SaveCompositeMeshTask::SaveCompositeMeshTask(IGlobalObjects* globals, SaveTask* parent, const QString& folder,
                                             quint64 resultId, int index, int mode)
    : globals_(globals), parent_(parent), folder_(folder), resultId_(resultId), index_(index), mode_(mode)
{
}

void SaveCompositeMeshTask::Finished(ITaskProcessorDataInternal*)
{
    delete this;
}

void SaveCompositeMeshTask::Run(ITaskProcessorDataInternal* record, bool* again, int)
{
    if (again)
        *again = false;
    TaskCancelFlag* cancel = record->GetCancelFlag();
    const bool cancelled = cancel && cancel->load();
    const bool saved = !cancelled && exportAll();
    if (parent_)
        parent_->memberDone();
    // The flag was read once at the start, so a cancel that arrives during the export changes
    // nothing here.
    record->SetState(saved ? TaskCompleted : cancelled ? TaskCancelled : TaskFailed);
}

QString SaveCompositeMeshTask::surfaceFileName(int index, const QString& projectName, const QString& objectName,
                                               int position)
{
    QString object = objectName;
    // Tabs become spaces first, because safeFileName would turn them into '_'.
    object.replace(QChar('\t'), QChar(' '));
    // The numbers are filled in before the names are joined on, so a "%1" inside a name stays as
    // it is. Index 2, project "P", object "O" and position 0 give "[2] P_O[0].obj".
    return QString("[%1] ").arg(index) + safeFileName(projectName + "_" + object) + QString("[%1].obj").arg(position);
}

bool SaveCompositeMeshTask::exportAll()
{
    IModelStorage* model = globals_ ? globals_->GetModelStorage() : nullptr;
    SdkSurfaceStorage* store = globals_ ? globals_->GetSurfaceStorage() : nullptr;
    if (!model || !store)
        return false;
    ModelScanInfo object;
    quint64 projectId = 0;
    ModelIdList frames;
    ModelProjectInfo project;
    if (!model->GetScanInfo(resultId_, object, nullptr) || !model->GetParentId(resultId_, projectId) ||
        !model->GetObjectIds(resultId_, frames, ObjectFrame, false) || !model->GetProjectInfo(projectId, project))
        return false;
    bool success = true;
    for (int i = 0; i < frames.size(); ++i) {
        const QString path = folder_ + "/" + surfaceFileName(index_, project.name, object.name, i);
        QString reason;
        // Taken before the export, so that an edit made meanwhile is not marked as saved.
        const qint64 edits = store->surfaceEdits(frames.at(i));
        try {
            if (store->exportSurface(path.toStdWString(), frames.at(i)))
                store->noteSurfaceSaved(frames.at(i), edits);
            else
                reason = SaveTask::notWritten(path, tr("its surface is not there any more."));
        } catch (const std::exception& e) {
            reason = SaveTask::notWritten(path, QString::fromUtf8(e.what()));
        }
        if (!reason.isEmpty()) {
            std::cout << ("export failed: " + reason.toStdString() + "\n") << std::flush;
            if (parent_)
                parent_->memberFailed(reason);
            success = false;
        }
    }
    return success;
}
