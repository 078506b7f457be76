/*
 * Carries out a save request as a pool task, either of one object to a given path or of a set of
 * objects into a folder. A single save does its work within Run; a set queues a member task per
 * object, sleeps, and is moved on by Resume once the members have ended. Members report from
 * worker threads through memberFailed and memberDone, and lock_ guards the counts and texts they
 * share with this task. Finished hands the outcome and the collected reasons to the algorithm
 * processor and then deletes the task.
 */
#include "tasks/SaveTask.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <iostream>
#include <vector>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "tasks/SaveCompositeMeshTask.h"
#include "tasks/SaveFrameMeshTask.h"

namespace {

const int kMemberPriority = 4000;

} // namespace

SaveTask::SaveTask(IGlobalObjects* globals, quint64 objectId, const QString& path)
    : globals_(globals), objectId_(objectId), path_(path)
{
}

// Run tells the two kinds of save apart by ids_ alone, so a set save needs at least one id.
SaveTask::SaveTask(IGlobalObjects* globals, const QString& folder, const QSet<quint64>& ids, int mode)
    : globals_(globals), folder_(folder), ids_(ids), mode_(mode)
{
}

void SaveTask::Finished(ITaskProcessorDataInternal* record)
{
    IAlgorithmProcessor* processor = globals_ ? globals_->GetAlgorithmProcessor() : nullptr;
    if (processor && record) {
        // How the save ended: one saved or one failed, and whether anything failed.
        const bool saved = record->GetState() == TaskCompleted;
        processor->AddSaveProgress(saved ? 1 : 0, saved ? 0 : 1, !saved);
        // A cancelled save counts as not saved in the progress above but adds no error text.
        if (record->GetState() != TaskCompleted && record->GetState() != TaskCancelled) {
            QStringList reasons;
            {
                // The list is copied under the lock, so the processor is called without holding
                // it.
                std::lock_guard<std::mutex> locker(lock_);
                reasons = failures_;
            }
            // Some failures leave no reason, such as an unknown id in a set; the user then gets a
            // general text with the folder or the path.
            if (reasons.isEmpty())
                reasons << (path_.isEmpty() ? tr("The projects could not be saved to \"%1\".").arg(folder_)
                                            : tr("\"%1\" could not be saved.").arg(path_));
            processor->AddSaveError(reasons.join("\n"));
        }
        processor->OnSaveTaskFinished(record->GetId());
    }
    delete this;
}

void SaveTask::Run(ITaskProcessorDataInternal* record, bool* again, int)
{
    if (ids_.isEmpty()) {
        if (again)
            *again = false;
        record->SetState(exportSingle() ? TaskCompleted : TaskFailed);
        return;
    }
    queueMembers(record, again);
}

bool SaveTask::exportSingle()
{
    IModelStorage* model = globals_ ? globals_->GetModelStorage() : nullptr;
    SdkSurfaceStorage* store = globals_ ? globals_->GetSurfaceStorage() : nullptr;
    if (!model || !store)
        return false;
    ModelScanInfo scan;
    const bool isScan = model->GetScanInfo(objectId_, scan, nullptr);
    if (isScan && !scan.isResult) {
        // Lives on the stack and is never queued, so its Finished, which deletes the object, is
        // not called. save does not report to the parent by itself, hence the memberFailed call
        // below. No cancel flag is passed, so this save runs to its end.
        SaveFrameMeshTask member(globals_, this, path_, objectId_, 0);
        if (member.save(path_))
            return true;
        memberFailed(member.error());
        return false;
    }
    // A result object is exported through its surface: the object itself when it names one,
    // otherwise the first frame of the result scan.
    quint64 surface = objectId_;
    ModelIdList frames;
    if (isScan && model->GetObjectIds(objectId_, frames, ObjectFrame, true) && !frames.isEmpty())
        surface = frames.first();
    bool exported = false;
    QString reason;
    // Read before the export, so that an edit made in between stays unsaved.
    const qint64 edits = store->surfaceEdits(surface);
    // The lock is released by hand below; both handlers swallow the exception, so control reaches
    // Unlock in those cases too.
    globals_->Lock(true);
    try {
        exported = store->exportSurface(path_.toStdWString(), surface);
        if (exported)
            store->noteSurfaceSaved(surface, edits);
        if (!exported)
            reason = notWritten(path_, tr("no such surface, or a file type that cannot be exported."));
    } catch (const std::exception& e) {
        reason = notWritten(path_, QString::fromUtf8(e.what()));
    } catch (...) {
        reason = notWritten(path_);
    }
    globals_->Unlock();
    if (!exported) {
        std::cout << ("export failed: " + reason.toStdString() + "\n") << std::flush;
        memberFailed(reason);
    }
    return exported;
}

void SaveTask::queueMembers(ITaskProcessorDataInternal* record, bool* again)
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        // When Run is called again after the members have ended, the task closes here instead of
        // queuing them a second time.
        if (subTaskCount_ > 0 && doneCount_ >= subTaskCount_) {
            record->SetState(TaskCompleted);
            return;
        }
    }
    IModelStorage* model = globals_ ? globals_->GetModelStorage() : nullptr;
    ITaskProcessor* pool = globals_ ? globals_->GetTaskProcessor() : nullptr;
    if (!model || !pool) {
        record->SetState(TaskFailed);
        return;
    }
    // Ascending ids: a stable member order, so the indices in the file names repeat.
    std::vector<quint64> ids(ids_.begin(), ids_.end());
    // Ids 9, 4 and 7 become 4, 7 and 9 with the indices 0, 1 and 2.
    std::sort(ids.begin(), ids.end());
    // All ids are looked up before the first member is queued, so an unknown one fails the save
    // while nothing has been started.
    std::vector<bool> isResult;
    for (quint64 id : ids) {
        ModelScanInfo scan;
        if (!model->GetScanInfo(id, scan, nullptr)) {
            record->SetState(TaskFailed);
            return;
        }
        isResult.push_back(scan.isResult);
    }
    int queued = 0;
    for (size_t d = 0; d < ids.size(); ++d) {
        ITaskProcessorData* member = nullptr;
        if (isResult[d])
            member = new SaveCompositeMeshTask(globals_, this, folder_, ids[d], static_cast<int>(d), mode_);
        else
            member = new SaveFrameMeshTask(globals_, this, folder_, ids[d], static_cast<int>(d));
        {
            // Released again before AddTask: Resume takes lock_ while the pool holds its task
            // lock, and taking the two in the opposite order could deadlock.
            std::lock_guard<std::mutex> locker(lock_);
            ++subTaskCount_; // counted first: a member may end before AddTask returns
        }
        if (pool->AddTask(member, kMemberPriority, record->GetId(), true, record->GetCancelFlag()) == 0) {
            // A refused task still belongs to this method. The interface's destructor is
            // protected, so the object is deleted through its QObject base, and the count goes
            // back down, or Resume would wait for a member that never runs.
            delete dynamic_cast<QObject*>(member);
            std::lock_guard<std::mutex> locker(lock_);
            --subTaskCount_;
            continue;
        }
        ++queued;
    }
    if (queued > 0) {
        if (again)
            *again = true;
        // Members may have ended by now, but the pool calls Resume after this step has returned,
        // so the wake-up is not lost.
        record->SetState(TaskWaiting);
    } else {
        record->SetState(TaskFailed);
    }
}

void SaveTask::memberDone()
{
    std::lock_guard<std::mutex> locker(lock_);
    ++doneCount_;
    // Called with lock_ held, so OnStageDone must not lead back into a method here that takes it;
    // std::mutex is not recursive.
    if (IAlgorithmProcessor* processor = globals_ ? globals_->GetAlgorithmProcessor() : nullptr)
        processor->OnStageDone();
}

QString SaveTask::notWritten(const QString& path, const QString& detail)
{
    // Both values go into one arg call, so a "%2" within the path is not mistaken for the place of
    // the detail.
    return detail.isEmpty() ? tr("\"%1\" could not be written.").arg(path)
                            : tr("\"%1\" could not be written: %2").arg(path, detail);
}

QString SaveTask::projectNotSavedDiskFull(const QString& path)
{
    // A file at the path is taken for the old one, which holds because a failed archive is
    // abandoned before this is asked.
    return QFileInfo::exists(path) ? tr("The disk is full: the project was not saved; the old file is unchanged")
                                   : tr("The disk is full: the project was not saved");
}

void SaveTask::memberFailed(const QString& reason)
{
    std::lock_guard<std::mutex> locker(lock_);
    // members that failed alike (a full disk) are told once
    if (!reason.isEmpty() && !failures_.contains(reason))
        failures_ << reason;
}

bool SaveTask::Resume(ITaskProcessorDataInternal* record)
{
    std::lock_guard<std::mutex> locker(lock_);
    // Counts the members that called memberDone, whatever their outcome; with 2 of 3 done the task
    // goes on sleeping.
    if (doneCount_ < subTaskCount_)
        return false;
    // TaskPending is just the fallback: a completed group replaces it with the state its members
    // imply, so a failed member shows in the result.
    record->SetStateFromFlags(TaskPending);
    return true;
}
