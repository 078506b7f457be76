#include "tasks/TaskProcessingThread.h"

#include <chrono>
#include <thread>

#include "tasks/ITaskProcessor.h"
#include "tasks/TaskProcessorData.h"

namespace {
// How long a worker that ran dry watches for new work before it sleeps: longer than a queuing
// thread needs for its next task, far shorter than anything a person would notice.
constexpr std::chrono::microseconds kWatch(50);
} // namespace

TaskProcessingThread::TaskProcessingThread(ITaskProvider* provider, int index, const std::atomic<uint32_t>* signal,
                                           std::atomic<int>* sleepers)
    : provider_(provider), index_(index), signal_(signal), sleepers_(sleepers)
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

void TaskProcessingThread::announce(bool sleeping)
{
    sleeping_ = sleeping;
    if (sleepers_)
        sleepers_->fetch_add(sleeping ? 1 : -1);
}

bool TaskProcessingThread::signalMoves(uint32_t seen) const
{
    if (!signal_)
        return false;
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int i = 0;; ++i) {
        for (int k = 0; k < 16; ++k) {
            if (signal_->load(std::memory_order_acquire) != seen)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (stop_ || std::chrono::steady_clock::now() > until)
            return false;
        // on a machine with more threads than processors, let the thread that queues run
        if (i > 8)
            std::this_thread::yield();
    }
}

void TaskProcessingThread::run()
{
    // The last id makes a pass hand out tasks in ascending-id windows: after running task k only
    // ids above k are looked at, so a task that is requeued after every step cannot starve the
    // others; priority decides within a window. When nothing is left above k a new pass starts
    // from the lowest ids at once (the provider does both), so the task's again flag needs no
    // further handling here.
    //
    // Sleeping is announced before the last look at the table: a task added after that look
    // finds the announcement and wakes this worker, one added before it is found by the look.
    bool announced = false;
    uint32_t id = 0;
    auto next = provider_->GetNextTask(&id, 0);
    for (;;) {
        auto [record, task] = next;
        if (!record) {
            if (!announced) {
                const uint32_t seen = signal_ ? signal_->load(std::memory_order_acquire) : 0;
                if (!signalMoves(seen)) {
                    announced = true;
                    announce(true);
                }
                next = provider_->GetNextTask(&id, 0);
                continue;
            }
            wake_.acquire();
            announced = false;
            announce(false);
            if (stop_)
                return;
            next = provider_->GetNextTask(&id, 0);
            continue;
        }
        if (announced) {
            announced = false;
            announce(false);
        }
        bool again = false;
        if (record->GetState() == TaskPending) {
            if (record->isCancelRequested())
                record->SetState(TaskCancelled);
            else
                task->Run(record, &again, index_);
        }
        next = provider_->EndAndGetNext(id, record->GetState(), &id);
    }
}
