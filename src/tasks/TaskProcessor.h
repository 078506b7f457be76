// The process-wide worker pool. Tasks are picked by priority inside ascending-id passes, may run
// in several steps, may queue sub-tasks into a group of their own and sleep until it has
// finished, and are told once how they ended. Nothing here throws; nothing has a time-out.
//
// A group completes only when all its members have finished and its owner has returned from the
// step that queued them, so an early member cannot wake the owner while it is still queuing. An
// owner that ends while members are still running stays in the table (and keeps its record)
// until they have finished, because the members hold its record and cancel flag.
//
// Workers sleep only after a whole pass found nothing; a task that becomes eligible wakes one
// sleeping worker, since a busy one sees it before it sleeps.
#pragma once

#include <QMutex>
#include <mutex>
#include <QObject>
#include <QSemaphore>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tasks/ITaskProcessor.h"

class TaskProcessingThread;
class TaskProcessorData;

class TaskProcessor : public QObject, public ITaskProcessor, public ITaskProvider {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessor ITaskProvider)

public:
    // `workerCount` <= 0 takes the machine's ideal thread count minus one (at least one).
    explicit TaskProcessor(int workerCount = 0, QObject* parent = nullptr);
    // Stops and joins the workers; tasks still queued are not touched.
    ~TaskProcessor() override;

    static int workerCountFor(int idealThreadCount);
    int workerCount() const { return static_cast<int>(workers_.size()); }

    // ITaskProcessor
    bool Start(void* parameter) override;
    uint32_t AddTask(ITaskProcessorData* task, int priority, uint32_t groupId, bool callFinished,
                     TaskCancelFlag* cancel) override;
    bool IsIdle() override;
    void* GetStartParameter() override { return startParameter_; }
    void Wait(uint32_t id) override;
    void EmitUpdateProgress(int current, int total) override;
    QObject* GetQObject() override { return this; }

    // ITaskProvider
    std::pair<TaskProcessorData*, ITaskProcessorData*> GetNextTask(uint32_t* id, uint32_t lastId) override;
    void TaskFinished(uint32_t id, int state) override;
    void Requeue(uint32_t id) override;

signals:
    void UpdateProgress(int current, int total);

private:
    struct TaskEntry {
        uint32_t id = 0;
        int priority = 0;
        TaskProcessorData* record = nullptr; // owned
        ITaskProcessorData* task = nullptr;  // deletes itself in Finished
        uint32_t ownerId = 0;                // the group this task joined, 0 for none
        bool taken = false;
        int subTaskCount = 0;
        int completed = 0;
        int failed = 0;
        int partlyFailed = 0;
        int cancelled = 0;
        int finishedCount = 0;
        // Set when the owner's step returned in state 4; the group may complete from then on.
        bool awaitingGroup = false;
        // The task ended while members were still running; it finishes after the last of them.
        bool finishDeferred = false;
        int deferredState = 0;
    };
    using Table = std::map<uint32_t, TaskEntry>;

    void wakeOne();
    bool isEligible(const TaskEntry& row) const;
    void makeAvailable(const TaskEntry& row);
    void finishRow(Table::iterator row, int state);
    void memberFinished(uint32_t ownerId, int state);
    void completeGroup(TaskEntry& owner);
    void releaseWaiters(uint32_t id);

    // Task steps are short next to a sleep and wake-up of a thread, so waiting for the table
    // spins a little before it blocks.
    class TableLock {
    public:
        void lock()
        {
            for (int i = 0; i < 200; ++i) {
                if (m_.try_lock())
                    return;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            m_.lock();
        }
        void unlock() { m_.unlock(); }

    private:
        std::mutex m_;
    };
    TableLock taskLock_;
    QMutex waiterLock_;
    uint32_t idCounter_ = 0;
    Table tasks_;
    // Rows that are not taken and not sleeping on their group, by priority (highest first) and
    // id, so that a pick does not walk the whole table.
    std::map<int, std::set<uint32_t>, std::greater<int>> available_;
    std::map<uint32_t, std::set<QSemaphore*>> waiters_;
    std::vector<std::unique_ptr<TaskProcessingThread>> workers_;
    void* startParameter_ = nullptr;
};
