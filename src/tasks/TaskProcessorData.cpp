/*
 * Keeps the mutable part of a task record and works out the final state of a task that queued a
 * group.
 */
#include "tasks/TaskProcessorData.h"


TaskProcessorData::TaskProcessorData(TaskProcessor* processor, TaskProcessorData* group, bool callFinished,
                                     TaskCancelFlag* cancel)
    : processor_(processor), group_(group), callFinished_(callFinished), cancel_(cancel)
{
}

void TaskProcessorData::reuse(TaskProcessorData* group, bool callFinished, TaskCancelFlag* cancel)
{
    group_ = group;
    id_ = 0;
    // Stored directly, because SetState would refuse to leave the final state of the finished
    // task.
    state_.store(TaskPending);
    callFinished_ = callFinished;
    cancel_ = cancel;
    flags_ = TaskGroupFlags();
}

int TaskProcessorData::GetState() const
{
    return state_.load();
}

void TaskProcessorData::SetState(int state)
{
    // A final state is never replaced, also when two threads race to set one.
    int current = state_.load();
    // A failed exchange reloads `current`, so each round checks again whether a final state has
    // arrived.
    while (!isFinalTaskState(current) && !state_.compare_exchange_weak(current, state)) {
    }
}

int TaskProcessorData::stateFromFlags(const TaskGroupFlags& flags, int value)
{
    if (flags.groupSize == 0)
        return value;
    if (flags.anyCancelled)
        return TaskCancelled;
    // One failed and one completed member give partly failed; failed members alone give failed.
    if (flags.anyFailed || flags.anyPartlyFailed)
        return (flags.anyCompleted || flags.anyPartlyFailed) ? TaskPartlyFailed : TaskFailed;
    return TaskCompleted;
}

void TaskProcessorData::SetStateFromFlags(int value)
{
    SetState(stateFromFlags(flags_, value));
}
