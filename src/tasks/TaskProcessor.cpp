#include "tasks/TaskProcessor.h"

#include <QThread>
#include <algorithm>

#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "tasks/TaskProcessingThread.h"
#include "tasks/TaskProcessorData.h"

namespace {
// Records kept for reuse; beyond this many the rest are freed.
constexpr std::size_t kSpareRecords = 4096;
// Records handed to the adders at a time.
constexpr std::size_t kAddSpares = 64;
} // namespace

int TaskProcessor::workerCountFor(int idealThreadCount)
{
    return idealThreadCount < 2 ? 1 : idealThreadCount - 1;
}

TaskProcessor::TaskProcessor(int workerCount, QObject* parent) : TaskProcessorSignals(parent)
{
    if (workerCount <= 0)
        workerCount = workerCountFor(QThread::idealThreadCount());
    for (int i = 0; i < workerCount; ++i)
        workers_.push_back(std::make_unique<TaskProcessingThread>(this, i, &watchers_, &sleepers_));
}

TaskProcessor::~TaskProcessor()
{
    stopWorkers();
    for (auto& row : rows_)
        if (row.live)
            delete row.record; // gaps hold no record
    for (TaskProcessorData* r : spareRecords_)
        delete r;
    for (const Incoming& e : incoming_)
        delete e.record;
    for (TaskProcessorData* r : addSpares_)
        delete r;
    freeRetired(retired_);
}

void TaskProcessor::stopWorkers()
{
    for (auto& w : workers_)
        if (w)
            w->requestStop();
    for (auto& w : workers_)
        if (w)
            w->join();
    workers_.clear();
}

bool TaskProcessor::Start(void* parameter)
{
    if (workers_.empty())
        return false;
    for (auto& w : workers_)
        if (!w)
            return false;
    for (auto& w : workers_)
        w->start(QThread::InheritPriority);
    startParameter_ = parameter;
    return true;
}

// ---------------------------------------------------------------------------------------------
// the table lock

namespace {

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Sleeps while *word == value (Linux futex); elsewhere a yield stands in.
void sleepWhile(std::atomic<int>* word, int value)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    (void)word;
    (void)value;
    std::this_thread::yield();
#endif
}

} // namespace

void TaskProcessor::TableLock::lockSlow()
{
    // Spin while the holder is likely running; on a machine with more threads than processors
    // the holder may be waiting for a processor, so later rounds give it up.
    for (int round = 0; round < 64; ++round) {
        for (int i = 0; i < 32; ++i) {
            if (state_.load(std::memory_order_relaxed) == 0) {
                int expected = 0;
                if (state_.compare_exchange_weak(expected, 1, std::memory_order_acquire))
                    return;
            }
            cpuRelax();
        }
        if (round >= 8)
            std::this_thread::yield();
    }
    // Sleep; whoever unlocks a lock marked 2 wakes one sleeper, which marks it 2 again.
    int c = state_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
        sleepWhile(&state_, 2);
        c = state_.exchange(2, std::memory_order_acquire);
    }
}

void TaskProcessor::TableLock::wakeWaiter()
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#endif
}

// ---------------------------------------------------------------------------------------------
// the id sets of the priority levels

void TaskProcessor::IdSet::insert(uint32_t id)
{
    const uint32_t w = id >> 6;
    if (words_.empty()) {
        firstWord_ = w;
        words_.push_back(0);
    }
    while (w < firstWord_) {
        words_.push_front(0);
        --firstWord_;
    }
    while (w >= firstWord_ + words_.size())
        words_.push_back(0);
    words_[w - firstWord_] |= uint64_t(1) << (id & 63);
}

void TaskProcessor::IdSet::erase(uint32_t id)
{
    const uint32_t w = id >> 6;
    if (w < firstWord_ || w >= firstWord_ + words_.size())
        return;
    words_[w - firstWord_] &= ~(uint64_t(1) << (id & 63));
    // empty words at either end go, so a scan covers only the span of ids still in the set
    while (!words_.empty() && words_.front() == 0) {
        words_.pop_front();
        ++firstWord_;
    }
    while (!words_.empty() && words_.back() == 0)
        words_.pop_back();
}

uint32_t TaskProcessor::IdSet::firstAbove(uint32_t after) const
{
    if (after == 0xFFFFFFFFu)
        return 0;
    const uint32_t from = after + 1;
    std::size_t k = 0;
    uint64_t word = 0;
    if ((from >> 6) >= firstWord_) {
        k = (from >> 6) - firstWord_;
        if (k >= words_.size())
            return 0;
        word = words_[k] & (~uint64_t(0) << (from & 63));
    } else if (!words_.empty()) {
        word = words_[0];
    }
    for (;;) {
        if (word)
            return uint32_t((firstWord_ + k) * 64 + unsigned(__builtin_ctzll(word)));
        if (++k >= words_.size())
            return 0;
        word = words_[k];
    }
}

// ---------------------------------------------------------------------------------------------
// rows and records

TaskProcessor::TaskEntry* TaskProcessor::findRow(uint32_t id)
{
    if (id < firstRowId_ || id - firstRowId_ >= rowCount_)
        return nullptr;
    TaskEntry& row = rows_[(firstRow_ + (id - firstRowId_)) & (rows_.size() - 1)];
    return row.live ? &row : nullptr;
}

TaskProcessor::TaskEntry& TaskProcessor::appendRow()
{
    if (rowCount_ == rows_.size()) {
        std::vector<TaskEntry> bigger(std::max<std::size_t>(64, 2 * rows_.size()));
        for (std::size_t k = 0; k < rowCount_; ++k)
            bigger[k] = rows_[(firstRow_ + k) & (rows_.size() - 1)];
        rows_.swap(bigger);
        firstRow_ = 0;
    }
    TaskEntry& row = rows_[(firstRow_ + rowCount_++) & (rows_.size() - 1)];
    row = TaskEntry();
    return row;
}

void TaskProcessor::removeRow(TaskEntry& row)
{
    row.live = false;
    row.record = nullptr;
    row.task = nullptr;
    --liveRows_;
    while (rowCount_ > 0 && !rows_[firstRow_].live) {
        firstRow_ = (firstRow_ + 1) & (rows_.size() - 1);
        --rowCount_;
        ++firstRowId_;
    }
}

TaskProcessorData* TaskProcessor::newRecord(TaskProcessorData*& fresh, TaskProcessorData* group, bool callFinished,
                                            TaskCancelFlag* cancel)
{
    TaskProcessorData* r = nullptr;
    if (!spareRecords_.empty()) {
        r = spareRecords_.back();
        spareRecords_.pop_back();
        spareCount_.store(spareRecords_.size(), std::memory_order_relaxed);
    } else if (fresh) {
        r = fresh;
        fresh = nullptr;
    } else {
        r = new TaskProcessorData(this, nullptr, false, nullptr); // a spare taken meanwhile: rare
    }
    r->reuse(group, callFinished, cancel);
    return r;
}

void TaskProcessor::recycle(TaskProcessorData* record)
{
    if (spareRecords_.size() < kSpareRecords) {
        spareRecords_.push_back(record);
        spareCount_.store(spareRecords_.size(), std::memory_order_relaxed);
    } else {
        retired_.push_back(record);
    }
}

void TaskProcessor::freeRetired(std::vector<TaskProcessorData*>& retired)
{
    for (TaskProcessorData* r : retired)
        delete r;
    retired.clear();
}

// ---------------------------------------------------------------------------------------------

void TaskProcessor::wakeOne()
{
    // One newly eligible task needs one worker: a watching one takes it at once, else a sleeping
    // one is woken; busy workers see it before they watch or sleep.
    if (watchers_.load() > 0)
        for (auto& w : workers_)
            if (w->tryPoke())
                return;
    if (sleepers_.load() > 0)
        for (auto& w : workers_)
            if (w->tryWake())
                return;
}

void TaskProcessor::insertRow(uint32_t id, int priority, TaskProcessorData* record, ITaskProcessorData* task,
                              uint32_t groupId)
{
    if (rowCount_ == 0)
        firstRowId_ = id;
    TaskEntry& row = appendRow();
    row.id = id;
    row.priority = priority;
    row.record = record;
    row.task = task;
    row.ownerId = groupId;
    row.live = true;
    ++liveRows_;
    makeAvailable(row);
}

uint32_t TaskProcessor::drainIncoming(bool newId)
{
    // With the announcement of a watching worker this forms a pair with an adder's flag and its
    // look for watchers: sequentially consistent on both sides, so one of the two sees the other.
    if (!newId && !hasIncoming_.load() &&
        (addSpareCount_.load(std::memory_order_relaxed) >= kAddSpares || spareRecords_.empty()))
        return 0;
    uint32_t id = 0;
    {
        std::lock_guard<TableLock> lock(incomingLock_);
        drained_.swap(incoming_);
        if (newId)
            id = ++idCounter_; // after every queued id, before any later one
        hasIncoming_.store(false, std::memory_order_relaxed);
        // The adders take their records from spares handed over here.
        while (addSpares_.size() < 2 * kAddSpares && !spareRecords_.empty()) {
            addSpares_.push_back(spareRecords_.back());
            spareRecords_.pop_back();
        }
        addSpareCount_.store(addSpares_.size(), std::memory_order_relaxed);
        spareCount_.store(spareRecords_.size(), std::memory_order_relaxed);
    }
    for (const Incoming& e : drained_)
        insertRow(e.id, e.priority, e.record, e.task, 0);
    drained_.clear();
    return id;
}

uint32_t TaskProcessor::AddTask(ITaskProcessorData* task, int priority, uint32_t groupId, bool callFinished,
                                TaskCancelFlag* cancel)
{
    if (groupId == 0) {
        // Queued without the table: the id and the place in the queue under a lock of their own
        // that only adders and the table's next holder take, so the workers never wait for an
        // adder and an adder seldom for a worker. The table takes the queued rows, in id order,
        // before anything reads it.
        TaskProcessorData* record = nullptr;
        {
            std::lock_guard<TableLock> lock(incomingLock_);
            if (!addSpares_.empty()) {
                record = addSpares_.back();
                addSpares_.pop_back();
                addSpareCount_.store(addSpares_.size(), std::memory_order_relaxed);
            }
        }
        if (!record)
            record = new TaskProcessorData(this, nullptr, false, nullptr); // a QObject: made unlocked
        record->reuse(nullptr, callFinished, cancel);
        uint32_t id = 0;
        {
            std::lock_guard<TableLock> lock(incomingLock_);
            id = ++idCounter_;
            record->setId(id);
            incoming_.push_back({id, priority, record, task});
            hasIncoming_.store(true);
        }
        wakeOne();
        return id;
    }
    // A record is a QObject: when no spare one is likely to be left, the new one is made before
    // the table is locked, so that the workers do not wait for the allocator.
    TaskProcessorData* fresh = nullptr;
    if (spareCount_.load(std::memory_order_relaxed) == 0)
        fresh = new TaskProcessorData(this, nullptr, false, nullptr);
    struct FreeUnused {
        TaskProcessorData*& record;
        ~FreeUnused() { delete record; }
    } freeUnused{fresh};
    {
        std::unique_lock<TableLock> lock(taskLock_);
        drainIncoming();
        TaskEntry* owner = findRow(groupId);
        if (!owner)
            return 0;
        ++owner->subTaskCount;
        TaskProcessorData* group = owner->record;
        TaskProcessorData* record = newRecord(fresh, group, callFinished, cancel);
        // The id comes with the queued tasks' rows, so this row goes in after them and before any
        // later id (the table's lock is held).
        const uint32_t id = drainIncoming(true);
        record->setId(id);
        insertRow(id, priority, record, task, groupId);
        lock.unlock();
        wakeOne();
        return id;
    }
}

bool TaskProcessor::IsIdle()
{
    std::unique_lock<TableLock> lock(taskLock_);
    drainIncoming();
    return liveRows_ == 0;
}

bool TaskProcessor::isEligible(const TaskEntry& row) const
{
    // Final rows are picked too, so that a task whose Resume ended it gets finished.
    const int state = row.record->GetState();
    return state == TaskPending || isFinalTaskState(state);
}

void TaskProcessor::makeAvailable(const TaskEntry& row)
{
    auto level = levels_.begin();
    while (level != levels_.end() && level->priority > row.priority)
        ++level;
    if (level == levels_.end() || level->priority != row.priority)
        level = levels_.insert(level, Level{row.priority, {}});
    level->ids.insert(row.id);
}

std::pair<TaskProcessorData*, ITaskProcessorData*> TaskProcessor::pick(uint32_t* id, uint32_t lastId)
{
    // Highest priority first; within a priority the lowest id above the last one. A row in a
    // level is never taken and never waits for its group; one whose state says otherwise (a
    // task that set state 4 outside its step) is passed over and stays for a later look.
    for (Level& level : levels_) {
        for (uint32_t k = level.ids.firstAbove(lastId); k != 0; k = level.ids.firstAbove(k)) {
            TaskEntry* row = findRow(k);
            if (!row) {
                level.ids.erase(k);
                continue;
            }
            if (!isEligible(*row))
                continue;
            row->taken = true;
            level.ids.erase(k);
            *id = row->id;
            return {row->record, row->task};
        }
    }
    *id = 0;
    return {nullptr, nullptr};
}

std::pair<TaskProcessorData*, ITaskProcessorData*> TaskProcessor::GetNextTask(uint32_t* id, uint32_t lastId)
{
    std::unique_lock<TableLock> lock(taskLock_);
    drainIncoming();
    return pick(id, lastId);
}

void TaskProcessor::requeueRow(TaskEntry& row)
{
    row.taken = false;
    if (row.record->GetState() == TaskWaiting) {
        row.awaitingGroup = true;
        if (row.finishedCount == row.subTaskCount)
            completeGroup(row);
    } else {
        makeAvailable(row);
        ++changes_;
    }
}

void TaskProcessor::Requeue(uint32_t id)
{
    {
        std::unique_lock<TableLock> lock(taskLock_);
        drainIncoming();
        if (TaskEntry* row = findRow(id))
            requeueRow(*row);
    }
    wakeOne();
}

void TaskProcessor::endStep(uint32_t id, int state)
{
    if (isFinalTaskState(state)) {
        if (TaskEntry* row = findRow(id))
            finishRow(*row, state);
        else
            releaseWaiters(id);
    } else if (TaskEntry* row = findRow(id)) {
        requeueRow(*row);
    }
}

std::pair<TaskProcessorData*, ITaskProcessorData*> TaskProcessor::EndAndGetNext(uint32_t doneId, int state,
                                                                                uint32_t* id)
{
    std::vector<TaskProcessorData*> retired;
    std::unique_lock<TableLock> lock(taskLock_);
    drainIncoming();
    const uint32_t before = changes_;
    endStep(doneId, state);
    auto next = pick(id, doneId);
    if (!next.first)
        next = pick(id, 0);
    // The step may have made tasks eligible (a requeue, a resumed owner) that this worker does
    // not take itself: another one is woken for them. A requeued task this worker takes next
    // needs nobody.
    const bool changed = changes_ != before;
    retired.swap(retired_);
    lock.unlock();
    freeRetired(retired);
    if (changed && !(next.first && *id == doneId))
        wakeOne();
    return next;
}

void TaskProcessor::completeGroup(TaskEntry& owner)
{
    owner.awaitingGroup = false;
    TaskGroupFlags* flags = owner.record->GetFlags();
    flags->groupSize = owner.subTaskCount;
    flags->anyCompleted |= owner.completed > 0;
    flags->anyFailed |= owner.failed > 0;
    flags->anyPartlyFailed |= owner.partlyFailed > 0;
    flags->anyCancelled |= owner.cancelled > 0;
    const bool wake = owner.task->Resume(owner.record);
    makeAvailable(owner);
    if (wake || owner.record->GetState() != TaskWaiting)
        ++changes_; // the caller wakes a worker after unlocking
}

void TaskProcessor::memberFinished(uint32_t ownerId, int state)
{
    TaskEntry* owner = findRow(ownerId);
    if (!owner)
        return;
    switch (state) {
    case TaskCompleted: ++owner->completed; break;
    case TaskFailed: ++owner->failed; break;
    case TaskPartlyFailed: ++owner->partlyFailed; break;
    default: ++owner->cancelled; break;
    }
    ++owner->finishedCount;
    if (owner->finishedCount != owner->subTaskCount)
        return;
    if (owner->finishDeferred)
        finishRow(*owner, owner->deferredState);
    else if (owner->awaitingGroup && !owner->taken)
        completeGroup(*owner);
}

void TaskProcessor::finishRow(TaskEntry& row, int state)
{
    if (row.finishedCount < row.subTaskCount) {
        // Members still hold this record; keep it (taken, so nobody picks it) until they end.
        row.finishDeferred = true;
        row.deferredState = state;
        row.taken = true;
        return;
    }
    // The member is told first and its owner afterwards, so that whatever a member hands its owner
    // in Finished is there when the owner is resumed or finished.
    const uint32_t id = row.id;
    const uint32_t ownerId = row.ownerId;
    TaskProcessorData* record = row.record;
    if (record->callFinished())
        row.task->Finished(record);
    recycle(record);
    removeRow(row); // `row` may be gone from here on
    if (ownerId != 0)
        memberFinished(ownerId, state);
    releaseWaiters(id);
}

void TaskProcessor::TaskFinished(uint32_t id, int state)
{
    uint32_t before = 0;
    std::vector<TaskProcessorData*> retired;
    bool changed = false;
    {
        std::unique_lock<TableLock> lock(taskLock_);
        drainIncoming();
        before = changes_;
        if (TaskEntry* row = findRow(id))
            finishRow(*row, state);
        else
            releaseWaiters(id);
        changed = changes_ != before;
        retired.swap(retired_);
    }
    freeRetired(retired);
    if (changed)
        wakeOne();
}

void TaskProcessor::releaseWaiters(uint32_t id)
{
    // Waiters register with the task lock held, as this runs: the table can be read without the
    // waiter lock, which is taken only when there is somebody to release.
    const bool empty = liveRows_ == 0 && !hasIncoming_.load();
    if (waiters_.empty() || (waiters_.count(id) == 0 && (!empty || waiters_.count(AllTasks) == 0)))
        return;
    std::lock_guard<std::mutex> lock(waiterLock_);
    auto release = [this](uint32_t key) {
        auto w = waiters_.find(key);
        if (w == waiters_.end())
            return;
        for (QSemaphore* s : w->second)
            s->release();
        waiters_.erase(w);
    };
    release(id);
    if (empty)
        release(AllTasks);
}

void TaskProcessor::Wait(uint32_t id)
{
    QSemaphore done(0);
    {
        std::unique_lock<TableLock> lock(taskLock_);
        drainIncoming();
        if (!findRow(id) && (id != AllTasks || liveRows_ == 0))
            return;
        std::lock_guard<std::mutex> waiterLock(waiterLock_);
        waiters_[id].insert(&done);
    }
    done.acquire();
    // The release ran under the task lock: taking it once more hands over, in plain C++ terms,
    // what the awaited tasks wrote (the semaphore is Qt's own primitive).
    std::lock_guard<TableLock> handOver(taskLock_);
}

void TaskProcessor::EmitUpdateProgress(int current, int total)
{
    emit UpdateProgress(current, total);
}
