// The process-wide worker pool. Tasks are picked by priority inside ascending-id passes, may run
// in several steps, may queue sub-tasks into a group of their own and sleep until it has
// finished, and are told once how they ended. Nothing here throws; nothing has a time-out.
//
// A group completes only when all its members have finished and its owner has returned from the
// step that queued them, so an early member cannot wake the owner while it is still queuing. An
// owner that ends while members are still running stays in the table (and keeps its record)
// until they have finished, because the members hold its record and cancel flag.
//
// Workers sleep only after a whole pass found nothing and a short watch brought nothing new; a
// task that becomes eligible pokes one watching worker or wakes one sleeping one, since a busy
// one sees it before it watches.
// A worker hands back the task it ran and picks its next one under a single hold of the lock.
// A task added without a group does not take the table's lock: it gets its id and a place in a
// queue under a lock of its own, and the table takes the queue, in id order, at the start of
// every operation that holds the table's lock, so what any operation sees is the same as if the
// task had gone into the table at once. Records (QObjects) are made and freed outside the table's
// lock.
#pragma once

#include <QObject>
#include <QSemaphore>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "tasks/ITaskProcessor.h"

class TaskProcessingThread;
class TaskProcessorData;

class TaskProcessor : public TaskProcessorSignals, public ITaskProcessor, public ITaskProvider {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessor ITaskProvider)

public:
    // `workerCount` <= 0 takes the machine's ideal thread count minus one (at least one).
    explicit TaskProcessor(int workerCount = 0, QObject* parent = nullptr);
    // Stops and joins the workers; tasks still queued are not touched.
    ~TaskProcessor() override;
    // Stops and joins the workers now (once; later calls do nothing). A subclass calls it in its
    // own destructor: the workers call the pool's virtual functions until they are joined, and
    // the destruction of the subclass's part would change them under the workers' feet.
    void stopWorkers();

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
    TaskProcessorSignals* GetQObject() override { return this; }

    // ITaskProvider
    std::pair<TaskProcessorData*, ITaskProcessorData*> GetNextTask(uint32_t* id, uint32_t lastId) override;
    void TaskFinished(uint32_t id, int state) override;
    void Requeue(uint32_t id) override;
    std::pair<TaskProcessorData*, ITaskProcessorData*> EndAndGetNext(uint32_t doneId, int state,
                                                                     uint32_t* id) override;

private:
    struct TaskEntry {
        uint32_t id = 0;
        int priority = 0;
        TaskProcessorData* record = nullptr; // owned
        ITaskProcessorData* task = nullptr;  // deletes itself in Finished
        uint32_t ownerId = 0;                // the group this task joined, 0 for none
        bool live = false;                   // false once the row is removed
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

    // The ids of the rows of one priority that may be picked, as a bitmap over ids: new ids
    // join at the end, and the next id above the last pick is a scan of a few words.
    class IdSet {
    public:
        void insert(uint32_t id);
        void erase(uint32_t id);
        // The lowest id above `after`, or 0.
        uint32_t firstAbove(uint32_t after) const;

    private:
        std::deque<uint64_t> words_; // words_[k] holds ids 64 * (firstWord_ + k) ...
        uint32_t firstWord_ = 0;
    };
    struct Level {
        int priority;
        IdSet ids;
    };

    // A task queued without a group, until the table takes it.
    struct Incoming {
        uint32_t id;
        int priority;
        TaskProcessorData* record;
        ITaskProcessorData* task;
    };
    // Moves the queued tasks into the table (in id order) and hands the adders spare records;
    // called first in every operation that holds the table lock. With `newId`, also hands out
    // the next id, whose row the caller appends next; returns it (else 0).
    uint32_t drainIncoming(bool newId = false);
    void insertRow(uint32_t id, int priority, TaskProcessorData* record, ITaskProcessorData* task, uint32_t groupId);
    TaskEntry* findRow(uint32_t id);
    TaskEntry& appendRow();
    void removeRow(TaskEntry& row);
    // A spare record, else `fresh` (made before the lock was taken; null once used), made new
    // for the task.
    TaskProcessorData* newRecord(TaskProcessorData*& fresh, TaskProcessorData* group, bool callFinished,
                                 TaskCancelFlag* cancel);
    // Keeps a finished task's record as a spare, or retires it for the worker to free once it has
    // let go of the table.
    void recycle(TaskProcessorData* record);
    static void freeRetired(std::vector<TaskProcessorData*>& retired);

    std::pair<TaskProcessorData*, ITaskProcessorData*> pick(uint32_t* id, uint32_t lastId);
    void endStep(uint32_t id, int state);
    void requeueRow(TaskEntry& row);
    void wakeOne();
    bool isEligible(const TaskEntry& row) const;
    void makeAvailable(const TaskEntry& row);
    void finishRow(TaskEntry& row, int state);
    void memberFinished(uint32_t ownerId, int state);
    void completeGroup(TaskEntry& owner);
    void releaseWaiters(uint32_t id);

    // The table is held for well under a microsecond at a time, far less than a thread needs to
    // sleep and be woken, so waiting for it spins (yielding the processor on a crowded machine)
    // before it sleeps; see TaskProcessor.cpp.
    class TableLock {
    public:
        void lock()
        {
            int expected = 0;
            if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire))
                lockSlow();
        }
        void unlock()
        {
            if (state_.exchange(0, std::memory_order_release) == 2)
                wakeWaiter();
        }

    private:
        void lockSlow();
        void wakeWaiter();
        std::atomic<int> state_{0}; // 0 free, 1 held, 2 held with sleepers
    };
    TableLock taskLock_;
    std::mutex waiterLock_;
    uint32_t idCounter_ = 0;
    // Row of id k at position k - firstRowId_ of a ring of rows (its size a power of two);
    // rows of finished tasks stay as gaps until every row before them has gone too. Growing the
    // ring moves the rows: no row reference is kept across appendRow.
    std::vector<TaskEntry> rows_;
    std::size_t firstRow_ = 0;
    std::size_t rowCount_ = 0;
    uint32_t firstRowId_ = 1;
    std::size_t liveRows_ = 0;
    // Levels of the rows that are not taken and not sleeping on their group, highest priority
    // first, so that a pick does not walk the whole table.
    std::vector<Level> levels_;
    // Records of finished tasks, kept for the next tasks: a record is a QObject, whose making
    // and freeing would cost more than a short task's whole step.
    std::vector<TaskProcessorData*> spareRecords_;
    std::atomic<std::size_t> spareCount_{0}; // spareRecords_.size(), read without the lock
    std::vector<TaskProcessorData*> retired_; // freed by the worker after unlocking
    // Tasks added without a group: the ids, the queue and the adders' spare records are guarded
    // by incomingLock_ (taken after the task lock, never before it).
    TableLock incomingLock_;
    std::vector<Incoming> incoming_;
    std::vector<TaskProcessorData*> addSpares_;
    std::atomic<bool> hasIncoming_{false};
    std::atomic<std::size_t> addSpareCount_{0}; // addSpares_.size(), read without its lock
    std::vector<Incoming> drained_; // the table's buffer for taking the queue
    std::map<uint32_t, std::set<QSemaphore*>> waiters_;
    // Counts the changes a finishing or requeued task makes eligible (under the task lock), so
    // that the worker that made them knows whether another one must be woken.
    uint32_t changes_ = 0;
    // Workers watching for a poke and workers asleep, kept by the workers themselves.
    std::atomic<int> watchers_{0};
    std::atomic<int> sleepers_{0};
    std::vector<std::unique_ptr<TaskProcessingThread>> workers_;
    void* startParameter_ = nullptr;
};
