// Interfaces of the worker pool: the task a requester queues (`ITaskProcessorData`), the pool's
// per-task record handed back to it (`ITaskProcessorDataInternal`), the pool as requesters see it
// (`ITaskProcessor`) and as its workers see it (`ITaskProvider`). Nothing here throws; failures
// are return values (0 ids, false) or a task's final state.
#pragma once

#include <QtPlugin>
#include <atomic>
#include <cstdint>
#include <utility>

#include "tasks/TaskProcessorSignals.h"

class TaskProcessorData;

// A task's state. 0-3 are final and never change once reached.
using TaskState = int;
enum : int {
    TaskCompleted = 0,
    TaskFailed = 1,
    TaskPartlyFailed = 2,
    TaskCancelled = 3,
    TaskWaiting = 4, // sleeping until its group of sub-tasks has finished
    TaskPending = 5, // ready to run (again)
};

inline bool isFinalTaskState(int state) { return state >= TaskCompleted && state <= TaskCancelled; }

// The requester owns the flag; every worker reads it, so it is atomic.
using TaskCancelFlag = std::atomic<bool>;

// What the owner of a group learns about its members once the group has completed.
struct TaskGroupFlags {
    int groupSize = 0; // members that joined the group; 0 until it completes
    bool anyCompleted = false;
    bool anyFailed = false;
    bool anyPartlyFailed = false;
    bool anyCancelled = false;
};

class ITaskProcessorDataInternal {
public:
    virtual uint32_t GetId() const = 0;
    virtual int GetState() const = 0;
    // Ignored when the task is already in a final state.
    virtual void SetState(int state) = 0;
    // With a completed, non-empty group the value is replaced by the state the group implies.
    virtual void SetStateFromFlags(int value) = 0;
    virtual ITaskProcessorDataInternal* GetGroupInterface() const = 0;
    virtual TaskGroupFlags* GetFlags() = 0;
    virtual TaskCancelFlag* GetCancelFlag() const = 0;
    virtual TaskProcessorData* GetGroup() const = 0;

protected:
    ~ITaskProcessorDataInternal() = default;
};
Q_DECLARE_INTERFACE(ITaskProcessorDataInternal, "ITaskProcessorDataInternal")

class ITaskProcessorData {
public:
    // Called once, on a worker, after the task reached its final state; the task usually deletes
    // itself here. Runs with the pool's task lock held: no AddTask or Wait from inside.
    virtual void Finished(ITaskProcessorDataInternal* record) = 0;
    // One step of work. Leave the state at 5 to run again, set 4 after queuing sub-tasks to sleep
    // until they have finished, or set 0-3 to end. Setting *again starts a new pass at once.
    virtual void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) = 0;
    // Called once the group owned by this task has finished and the task's own step has returned
    // (task lock held), after every member's Finished. True asks for a worker; one is woken
    // anyway when Resume moved the task out of state 4.
    virtual bool Resume(ITaskProcessorDataInternal* record) = 0;

protected:
    virtual ~ITaskProcessorData() = default;
};

// Base of every task class.
class ITaskProcessorDataImpl : public ITaskProcessorData {
public:
    bool Resume(ITaskProcessorDataInternal*) override { return false; }
};
Q_DECLARE_INTERFACE(ITaskProcessorDataImpl, "ITaskProcessorDataImpl")

class ITaskProcessor {
public:
    virtual ~ITaskProcessor() = default;
    // False when the pool has no workers; otherwise starts them.
    virtual bool Start(void* parameter) = 0;
    // Queues the task and returns its id; 0 (nothing queued, the caller keeps the task) when
    // `groupId` is non-zero and names no queued task.
    virtual uint32_t AddTask(ITaskProcessorData* task, int priority, uint32_t groupId, bool callFinished,
                             TaskCancelFlag* cancel) = 0;
    virtual bool IsIdle() = 0;
    virtual void* GetStartParameter() = 0;
    // Blocks until task `id` has finished, or, for AllTasks, until no task is left. No time-out.
    virtual void Wait(uint32_t id) = 0;
    virtual void EmitUpdateProgress(int current, int total) = 0;
    // The signals the service emits; listeners connect to the members of TaskProcessorSignals.
    virtual TaskProcessorSignals* GetQObject() = 0;

    static constexpr uint32_t AllTasks = 0xFFFFFFFFu;
};
Q_DECLARE_INTERFACE(ITaskProcessor, "ITaskProcessor")

// Used only by the pool's own workers.
class ITaskProvider {
public:
    virtual std::pair<TaskProcessorData*, ITaskProcessorData*> GetNextTask(uint32_t* id, uint32_t lastId) = 0;
    virtual void TaskFinished(uint32_t id, int state) = 0;
    virtual void Requeue(uint32_t id) = 0;
    // Hands back the task a worker has just run (finished when `state` is final, else requeued)
    // and picks the next one: TaskFinished or Requeue, then GetNextTask with `doneId` as the last
    // id and, when that finds nothing, a new pass from the lowest ids. A provider may do it all
    // under one lock.
    virtual std::pair<TaskProcessorData*, ITaskProcessorData*> EndAndGetNext(uint32_t doneId, int state, uint32_t* id)
    {
        if (isFinalTaskState(state))
            TaskFinished(doneId, state);
        else
            Requeue(doneId);
        auto next = GetNextTask(id, doneId);
        return next.first ? next : GetNextTask(id, 0);
    }

protected:
    ~ITaskProvider() = default;
};
Q_DECLARE_INTERFACE(ITaskProvider, "ITaskProvider")
