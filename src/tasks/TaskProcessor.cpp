#include "tasks/TaskProcessor.h"

#include <QMutexLocker>
#include <QThread>

#include "tasks/TaskProcessingThread.h"
#include "tasks/TaskProcessorData.h"

int TaskProcessor::workerCountFor(int idealThreadCount)
{
    return idealThreadCount < 2 ? 1 : idealThreadCount - 1;
}

TaskProcessor::TaskProcessor(int workerCount, QObject* parent) : QObject(parent)
{
    if (workerCount <= 0)
        workerCount = workerCountFor(QThread::idealThreadCount());
    for (int i = 0; i < workerCount; ++i)
        workers_.push_back(std::make_unique<TaskProcessingThread>(this, i));
}

TaskProcessor::~TaskProcessor()
{
    for (auto& w : workers_)
        if (w)
            w->requestStop();
    for (auto& w : workers_)
        if (w)
            w->wait();
    workers_.clear();
    for (auto& [id, row] : tasks_)
        delete row.record;
}

bool TaskProcessor::Start(void* parameter)
{
    if (workers_.empty())
        return false;
    for (auto& w : workers_)
        if (!w)
            return false;
    for (auto& w : workers_)
        w->start(QThread::InheritPriority);
    startParameter_ = parameter;
    return true;
}

void TaskProcessor::wakeOne()
{
    // One newly eligible task needs one worker; busy workers see it before they sleep.
    for (auto& w : workers_)
        if (w->tryWake())
            return;
}

uint32_t TaskProcessor::AddTask(ITaskProcessorData* task, int priority, uint32_t groupId, bool callFinished,
                                TaskCancelFlag* cancel)
{
    {
        std::unique_lock<TableLock> lock(taskLock_);
        TaskProcessorData* group = nullptr;
        if (groupId != 0) {
            auto owner = tasks_.find(groupId);
            if (owner == tasks_.end())
                return 0;
            ++owner->second.subTaskCount;
            group = owner->second.record;
        }
        const uint32_t id = ++idCounter_;
        auto* record = new TaskProcessorData(this, group, callFinished, cancel);
        record->setId(id);
        TaskEntry row;
        row.id = id;
        row.priority = priority;
        row.record = record;
        row.task = task;
        row.ownerId = groupId;
        tasks_.emplace(id, row);
        available_[priority].insert(id);
        lock.unlock();
        wakeOne();
        return id;
    }
}

bool TaskProcessor::IsIdle()
{
    std::unique_lock<TableLock> lock(taskLock_);
    return tasks_.empty();
}

bool TaskProcessor::isEligible(const TaskEntry& row) const
{
    // Final rows are picked too, so that a task whose Resume ended it gets finished.
    const int state = row.record->GetState();
    return state == TaskPending || isFinalTaskState(state);
}

void TaskProcessor::makeAvailable(const TaskEntry& row)
{
    available_[row.priority].insert(row.id);
}

std::pair<TaskProcessorData*, ITaskProcessorData*> TaskProcessor::GetNextTask(uint32_t* id, uint32_t lastId)
{
    std::unique_lock<TableLock> lock(taskLock_);
    // Highest priority first; within a priority the lowest id above the last one.
    for (auto level = available_.begin(); level != available_.end(); ++level) {
        auto& ids = level->second;
        for (auto it = ids.upper_bound(lastId); it != ids.end(); ++it) {
            TaskEntry& row = tasks_.at(*it);
            if (!isEligible(row))
                continue;
            row.taken = true;
            ids.erase(it);
            if (ids.empty())
                available_.erase(level);
            *id = row.id;
            return {row.record, row.task};
        }
    }
    *id = 0;
    return {nullptr, nullptr};
}

void TaskProcessor::Requeue(uint32_t id)
{
    {
        std::unique_lock<TableLock> lock(taskLock_);
        auto it = tasks_.find(id);
        if (it != tasks_.end()) {
            TaskEntry& row = it->second;
            row.taken = false;
            if (row.record->GetState() == TaskWaiting) {
                row.awaitingGroup = true;
                if (row.finishedCount == row.subTaskCount)
                    completeGroup(row);
            } else {
                makeAvailable(row);
            }
        }
    }
    wakeOne();
}

void TaskProcessor::completeGroup(TaskEntry& owner)
{
    owner.awaitingGroup = false;
    TaskGroupFlags* flags = owner.record->GetFlags();
    flags->groupSize = owner.subTaskCount;
    flags->anyCompleted |= owner.completed > 0;
    flags->anyFailed |= owner.failed > 0;
    flags->anyPartlyFailed |= owner.partlyFailed > 0;
    flags->anyCancelled |= owner.cancelled > 0;
    const bool wake = owner.task->Resume(owner.record);
    makeAvailable(owner);
    if (wake || owner.record->GetState() != TaskWaiting)
        wakeOne();
}

void TaskProcessor::memberFinished(uint32_t ownerId, int state)
{
    auto it = tasks_.find(ownerId);
    if (it == tasks_.end())
        return;
    TaskEntry& owner = it->second;
    switch (state) {
    case TaskCompleted: ++owner.completed; break;
    case TaskFailed: ++owner.failed; break;
    case TaskPartlyFailed: ++owner.partlyFailed; break;
    default: ++owner.cancelled; break;
    }
    ++owner.finishedCount;
    if (owner.finishedCount != owner.subTaskCount)
        return;
    if (owner.finishDeferred)
        finishRow(it, owner.deferredState);
    else if (owner.awaitingGroup && !owner.taken)
        completeGroup(owner);
}

void TaskProcessor::finishRow(Table::iterator it, int state)
{
    TaskEntry& row = it->second;
    if (row.finishedCount < row.subTaskCount) {
        // Members still hold this record; keep it (taken, so nobody picks it) until they end.
        row.finishDeferred = true;
        row.deferredState = state;
        row.taken = true;
        return;
    }
    // The member is told first and its owner afterwards, so that whatever a member hands its owner
    // in Finished is there when the owner is resumed or finished.
    const uint32_t id = row.id;
    const uint32_t ownerId = row.ownerId;
    if (row.record->callFinished())
        row.task->Finished(row.record);
    delete row.record;
    tasks_.erase(it);
    if (ownerId != 0)
        memberFinished(ownerId, state);
    releaseWaiters(id);
}

void TaskProcessor::TaskFinished(uint32_t id, int state)
{
    std::unique_lock<TableLock> lock(taskLock_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) {
        releaseWaiters(id);
        return;
    }
    finishRow(it, state);
}

void TaskProcessor::releaseWaiters(uint32_t id)
{
    QMutexLocker lock(&waiterLock_);
    auto release = [this](uint32_t key) {
        auto w = waiters_.find(key);
        if (w == waiters_.end())
            return;
        for (QSemaphore* s : w->second)
            s->release();
        waiters_.erase(w);
    };
    release(id);
    if (tasks_.empty())
        release(AllTasks);
}

void TaskProcessor::Wait(uint32_t id)
{
    QSemaphore done(0);
    {
        std::unique_lock<TableLock> lock(taskLock_);
        if (tasks_.find(id) == tasks_.end() && (id != AllTasks || tasks_.empty()))
            return;
        QMutexLocker waiterLock(&waiterLock_);
        waiters_[id].insert(&done);
    }
    done.acquire();
}

void TaskProcessor::EmitUpdateProgress(int current, int total)
{
    emit UpdateProgress(current, total);
}
