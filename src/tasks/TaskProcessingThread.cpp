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

TaskProcessingThread::TaskProcessingThread(ITaskProvider* provider, int index, std::atomic<int>* watchers,
                                           std::atomic<int>* sleepers)
    : provider_(provider), index_(index), watchers_(watchers), sleepers_(sleepers)
{
}

// A look first: the compare-and-swap would take the worker's line from it even when busy. The
// look is sequentially consistent: with the worker's announcement and its look at the queue it
// forms a pair with the adder's flag, so one of the two sees the other.
bool TaskProcessingThread::tryPoke()
{
    int expected = Watching;
    return mode_.load() == Watching && mode_.compare_exchange_strong(expected, Busy);
}

bool TaskProcessingThread::tryWake()
{
    int expected = Sleeping;
    if (mode_.load() != Sleeping || !mode_.compare_exchange_strong(expected, Busy))
        return false;
    wake_.release();
    return true;
}

void TaskProcessingThread::requestStop()
{
    stop_ = true;
    wake_.release();
}

void TaskProcessingThread::join()
{
    wait();
    ended_.load(std::memory_order_acquire);
}

void TaskProcessingThread::leave(Mode from)
{
    mode_.store(Busy);
    if (std::atomic<int>* count = from == Watching ? watchers_ : sleepers_)
        count->fetch_sub(1);
}

bool TaskProcessingThread::watch()
{
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int i = 0;; ++i) {
        for (int k = 0; k < 16; ++k) {
            if (mode_.load(std::memory_order_acquire) != Watching)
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
    // Watching and sleeping are announced before the last look at the table: a task made
    // eligible after that look finds the announcement and pokes or wakes this worker, one made
    // eligible before it is found by the look.
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag.store(true, std::memory_order_release); }
    } ended{ended_};
    uint32_t id = 0;
    auto next = provider_->GetNextTask(&id, 0);
    for (;;) {
        auto [record, task] = next;
        if (!record) {
            if (watchers_)
                watchers_->fetch_add(1);
            mode_.store(Watching);
            next = provider_->GetNextTask(&id, 0);
            if (!next.first && !watch()) {
                int expected = Watching;
                if (mode_.compare_exchange_strong(expected, Sleeping)) {
                    if (watchers_)
                        watchers_->fetch_sub(1);
                    if (sleepers_)
                        sleepers_->fetch_add(1);
                    next = provider_->GetNextTask(&id, 0);
                    if (!next.first) {
                        wake_.acquire();
                        leave(Sleeping);
                        if (stop_)
                            return;
                        next = provider_->GetNextTask(&id, 0);
                        continue;
                    }
                    // found one after all; a waker that came meanwhile left a unit on the
                    // semaphore, which only costs one empty pass later
                    leave(Sleeping);
                    continue;
                }
            }
            leave(Watching);
            if (!next.first)
                next = provider_->GetNextTask(&id, 0);
            continue;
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
