// One worker of the pool: takes tasks from its provider in ascending-id passes and sleeps on its
// own semaphore only after a whole pass from the lowest id found nothing to do.
#pragma once

#include <QSemaphore>
#include <QThread>
#include <atomic>

class ITaskProvider;

class TaskProcessingThread : public QThread {
    Q_OBJECT

public:
    TaskProcessingThread(ITaskProvider* provider, int index);

    // Wakes the worker when it has announced that it is going to sleep; false when it is busy
    // (it will then see the caller's change before it sleeps).
    bool tryWake();
    // The worker ends the next time it would sleep.
    void requestStop();
    int index() const { return index_; }

protected:
    void run() override;

private:
    QSemaphore wake_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stop_{false};
    ITaskProvider* provider_;
    int index_;
};
