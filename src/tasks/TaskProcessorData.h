// The pool's record of one queued task: its id, state, cancel flag and group. Created by
// `TaskProcessor::AddTask`, handed to the task in every call and deleted by the pool after the
// task has finished. The state is atomic: the task's own worker, the pool and the requester's
// threads all read it, and a final state is never replaced.
#pragma once

#include <QObject>

#include "tasks/ITaskProcessor.h"

class TaskProcessor;

class TaskProcessorData : public QObject, public ITaskProcessorDataInternal {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessorDataInternal)

public:
    TaskProcessorData(TaskProcessor* processor, TaskProcessorData* group, bool callFinished,
                      TaskCancelFlag* cancel);

    uint32_t GetId() const override { return id_; }
    int GetState() const override;
    void SetState(int state) override;
    void SetStateFromFlags(int value) override;
    ITaskProcessorDataInternal* GetGroupInterface() const override { return group_; }
    TaskGroupFlags* GetFlags() override { return &flags_; }
    TaskCancelFlag* GetCancelFlag() const override { return cancel_; }
    TaskProcessorData* GetGroup() const override { return group_; }

    void setId(uint32_t id) { id_ = id; }
    // Makes a record of a finished task new again for another task (the pool keeps records).
    void reuse(TaskProcessorData* group, bool callFinished, TaskCancelFlag* cancel);
    bool callFinished() const { return callFinished_; }
    bool isCancelRequested() const { return cancel_ && cancel_->load(); }

    // The state the group result block implies, or `value` while the group is empty.
    static int stateFromFlags(const TaskGroupFlags& flags, int value);

private:
    TaskProcessor* processor_; // the owning pool
    TaskProcessorData* group_;
    uint32_t id_ = 0;
    std::atomic<int> state_{TaskPending};
    bool callFinished_;
    TaskCancelFlag* cancel_;
    TaskGroupFlags flags_;
};
