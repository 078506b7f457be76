#include "tasks/TaskProcessingThread.h"

#include "tasks/ITaskProcessor.h"
#include "tasks/TaskProcessorData.h"

TaskProcessingThread::TaskProcessingThread(ITaskProvider* provider, int index) : provider_(provider), index_(index)
{
}

bool TaskProcessingThread::tryWake()
{
    bool expected = true;
    if (!sleeping_.compare_exchange_strong(expected, false))
        return false;
    wake_.release();
    return true;
}

void TaskProcessingThread::requestStop()
{
    stop_ = true;
    wake_.release();
}

void TaskProcessingThread::run()
{
    // The last id makes a pass hand out tasks in ascending-id windows: after running task k only
    // ids above k are looked at, so a task that is requeued after every step cannot starve the
    // others; priority decides within a window. When nothing is left above k a new pass starts
    // from the lowest ids at once, so the task's again flag needs no further handling here.
    //
    // Sleeping is announced before the last look at the table: a task added after that look
    // finds the announcement and wakes this worker, one added before it is found by the look.
    uint32_t lastId = 0;
    bool announced = false;
    for (;;) {
        bool again = false;
        uint32_t id = 0;
        auto [record, task] = provider_->GetNextTask(&id, lastId);
        if (!record) {
            if (lastId != 0) {
                lastId = 0;
                continue;
            }
            if (!announced) {
                announced = true;
                sleeping_ = true;
                continue;
            }
            wake_.acquire();
            announced = false;
            sleeping_ = false;
            if (stop_)
                return;
            continue;
        }
        if (announced) {
            announced = false;
            sleeping_ = false;
        }
        if (record->GetState() == TaskPending) {
            if (record->isCancelRequested())
                record->SetState(TaskCancelled);
            else
                task->Run(record, &again, index_);
        }
        lastId = id;
        const int state = record->GetState();
        if (isFinalTaskState(state))
            provider_->TaskFinished(id, state);
        else
            provider_->Requeue(id);
    }
}
