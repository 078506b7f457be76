// One worker of the pool: takes tasks from its provider in ascending-id passes. A worker whose
// pass from the lowest id found nothing watches for a moment for a poke from a thread that made a
// task eligible, then sleeps on its own semaphore; either way it says so first, so a task made
// eligible meanwhile is never missed.
#pragma once

#include <QSemaphore>
#include <QThread>
#include <atomic>

class ITaskProvider;

class TaskProcessingThread : public QThread {
    Q_OBJECT

public:
    // `watchers` and `sleepers`, when given, count the workers of the pool that are watching or
    // sleeping, so that a waker can skip looking at every worker when none is.
    TaskProcessingThread(ITaskProvider* provider, int index, std::atomic<int>* watchers = nullptr,
                         std::atomic<int>* sleepers = nullptr);

    // Hands the worker a newly eligible task when it is watching or sleeping; false when it is
    // busy (it will then see the caller's change before it sleeps).
    bool tryPoke();
    bool tryWake();
    // The worker ends the next time it would sleep.
    void requestStop();
    // Waits until run() has returned. QThread's join goes through Qt's own primitives; the
    // acquire of the flag run() sets last hands over everything the worker wrote in plain C++
    // terms, which race detectors also see.
    void join();
    int index() const { return index_; }

protected:
    void run() override;

private:
    enum Mode : int { Busy = 0, Watching = 1, Sleeping = 2 };
    // Watches for a poke for a short while; true when one came.
    bool watch();
    // Leaves watching or sleeping for busy, whoever changed the mode.
    void leave(Mode from);

    QSemaphore wake_{0};
    std::atomic<int> mode_{Busy};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    ITaskProvider* provider_;
    int index_;
    std::atomic<int>* watchers_;
    std::atomic<int>* sleepers_;
};
