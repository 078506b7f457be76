// One worker of the pool: takes tasks from its provider in ascending-id passes and sleeps on its
// own semaphore only after a whole pass from the lowest id found nothing to do and nothing new
// came during a short wait.
#pragma once

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <cstdint>

class ITaskProvider;

class TaskProcessingThread : public QThread {
    Q_OBJECT

public:
    // `signal`, when given, is a counter the provider raises whenever a task may have become
    // eligible; `sleepers` counts the workers that have announced they are going to sleep.
    TaskProcessingThread(ITaskProvider* provider, int index, const std::atomic<uint32_t>* signal = nullptr,
                         std::atomic<int>* sleepers = nullptr);

    // Wakes the worker when it has announced that it is going to sleep; false when it is busy
    // (it will then see the caller's change before it sleeps).
    bool tryWake();
    // The worker ends the next time it would sleep.
    void requestStop();
    int index() const { return index_; }

protected:
    void run() override;

private:
    // Waits a little for the signal to move; true when it did.
    bool signalMoves(uint32_t seen) const;
    void announce(bool sleeping);

    QSemaphore wake_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stop_{false};
    ITaskProvider* provider_;
    int index_;
    const std::atomic<uint32_t>* signal_;
    std::atomic<int>* sleepers_;
};
