/*
 * Turns save and processing requests into pool tasks and reports their progress and end as
 * signals. A request first passes refusesRequests(), then, for a plan or a set save, fills the
 * progress weights, and goes through queueTask(), which records a row and sets busy_;
 * taskFinished() undoes both. Worker threads call back into the object, so mainLock_ guards the
 * task table and busy_, and progressLock_ the weights and the count of finished runs. Signals are
 * emitted with these locks released, because a directly connected listener may call back in.
 */
#include "processing/AlgorithmProcessor.h"

#include <algorithm>
#include <iostream>


#include "loader/IModelLoader.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "tasks/SaveTask.h"

#include "storage/SdkSurfaceStorage.h"
#include "tasks/AlgorithmTask.h"

namespace {

const int kSavePriority = 2000;
const int kProcessingPriority = 4000;

struct StageFlags {
    bool createsResult, takesResults, takesScans;
    // The stage's share of the progress bar beside the other runs of a plan, in proportion to the
    // work it usually does beside theirs (texturing the most, filtering by size the least): a
    // stage that is done at once takes a sliver of the bar, not as much of it as the long ones.
    int progressWeight;
};

// Indexed by stage code; stage 10 runs inside texturing and takes neither scans nor results.
const StageFlags kStageFlags[SdkStageCount] = {
    {false, false, true, 4}, {false, false, true, 4},  {false, false, true, 4},   {false, false, true, 1},
    {true, false, true, 8},  {false, true, false, 1},  {false, true, false, 4},   {false, true, false, 4},
    {false, true, false, 1}, {true, true, false, 40},  {false, false, false, 1}, {true, true, false, 1},
};

int progressWeightOf(int stage)
{
    return stage >= 0 && stage < SdkStageCount ? kStageFlags[stage].progressWeight : 1;
}

AlgorithmProcessor::AlgorithmTaskFactory defaultTaskFactory()
{
    return [](IGlobalObjects* globals, const std::vector<StageRun>& runs) -> AlgorithmTask* {
        AlgorithmStageEntry entry;
        // The store is looked up when a task is made, and both callbacks keep the bare pointer, so
        // it must outlive the task. Without a store they stay empty.
        if (SdkSurfaceStorage* store = globals->GetSurfaceStorage()) {
            entry.runStage = [store](int stage, const std::uint64_t* ids, unsigned count, unsigned token) {
                return store->runAlgorithmStage(stage, ids, count, token);
            };
            entry.isCancelled = [store] { return store->isCancelled(); };
        }
        return new AlgorithmTask(globals, runs, std::move(entry));
    };
}

} // namespace

// The caller owns the result, which has no parent. Until Init() is given globals, requests return
// 0 and GetStage() returns null.
IAlgorithmProcessor* createAlgorithmProcessor()
{
    return new AlgorithmProcessor();
}

AlgorithmProcessor::AlgorithmProcessor(QObject* parent) : AlgorithmProcessorSignals(parent), taskFactory_(defaultTaskFactory()) {}

AlgorithmProcessor::~AlgorithmProcessor() = default;

void AlgorithmProcessor::setAlgorithmTaskFactory(AlgorithmTaskFactory factory)
{
    taskFactory_ = std::move(factory);
}

ITaskProcessor* AlgorithmProcessor::pool() const
{
    return globals_ ? globals_->GetTaskProcessor() : nullptr;
}

bool AlgorithmProcessor::IsBusy()
{
    std::lock_guard<std::mutex> locker(mainLock_);
    return busy_;
}

bool AlgorithmProcessor::refusesRequests()
{
    if (IsBusy() || !pool())
        return true;
    // A save or a processing stage reads the surfaces a running load is still filing.
    IModelLoader* loader = globals_->GetModelLoader();
    return loader && loader->IsLoading();
}

bool AlgorithmProcessor::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    if (!globals)
        return false;
    QList<StageInfo> stages;
    for (int code = 0; code < SdkStageCount; ++code) {
        StageInfo info;
        // Text is read for codes 0 to 10; selection transfer, code 11, keeps an empty name and
        // suffix.
        if (code < SdkSelectionTransfer) {
            info.name = globals->GetText(globalTables::TextStageName + code);
            info.suffix = globals->GetText(globalTables::TextStageSuffix + code);
        }
        info.createsResult = kStageFlags[code].createsResult;
        info.takesResults = kStageFlags[code].takesResults;
        info.takesScans = kStageFlags[code].takesScans;
        stages.append(info);
    }
    // Replaced as a whole, so a second Init() does not append twelve more stages; pointers from
    // GetStage() must not be used past this point.
    stages_ = stages;
    return true;
}

const StageInfo* AlgorithmProcessor::GetStage(int code)
{
    if (code < 0 || code >= stages_.size())
        return nullptr;
    return &stages_.at(code);
}

uint32_t AlgorithmProcessor::SaveObjectAs(const QString& path, quint64 id)
{
    if (refusesRequests())
        return 0;
    return OnAddTask(new SaveTask(globals_, id, path));
}

uint32_t AlgorithmProcessor::SaveProjects(const QString& folder, const QSet<quint64>& ids, int mode)
{
    if (ids.isEmpty() || refusesRequests())
        return 0;
    {
        std::lock_guard<std::mutex> locker(progressLock_);
        // One weight per file, set before the task is queued so that the worker's first
        // OnStageDone() finds them.
        progressWeights_.assign(static_cast<std::size_t>(ids.size()), 1);
        progressDone_ = 0;
    }
    return OnAddTask(new SaveTask(globals_, folder, ids, mode));
}

uint32_t AlgorithmProcessor::OnAddTask(SaveTask* task)
{
    // Announced before queueing, since a worker may finish the save and emit EndSaving() before
    // queueTask() returns.
    emit BeginSaving();
    const uint32_t id = queueTask(task, task, kSavePriority, 1);
    if (id == 0)
        emit EndSaving(); // the window was told a save begins: tell it the save is over
    return id;
}

uint32_t AlgorithmProcessor::queueTask(QObject* task, ITaskProcessorData* data, int priority, int references)
{
    auto cancel = std::make_unique<TaskCancelFlag>(false);
    uint32_t id = 0;
    {
        // Held across AddTask() so that a task that ends at once waits in taskFinished() until its
        // row and busy_ are set. Otherwise the finish would come first and busy_ would stay true
        // with nothing running.
        std::lock_guard<std::mutex> locker(mainLock_);
        id = pool()->AddTask(data, priority, 0, true, cancel.get());
        if (id == 0) {
            delete task;
            return 0;
        }
        // Moving the pointer leaves the flag at the address the pool was given; it lives until
        // taskFinished() erases the row.
        tasks_[id] = TaskRow{std::move(cancel), references};
        busy_ = true;
    }
    emit StatusChanged();
    return id;
}

uint32_t AlgorithmProcessor::RunAlgorithms()
{
    if (refusesRequests())
        return 0;
    {
        std::lock_guard<std::mutex> locker(progressLock_);
        progressWeights_.clear();
        for (const StageRun& run : runs_)
            progressWeights_.push_back(progressWeightOf(run.stage));
        progressDone_ = 0;
    }
    if (runs_.empty() || !taskFactory_)
        return 0;
    AlgorithmTask* task = taskFactory_(globals_, runs_);
    auto* data = qobject_cast<ITaskProcessorDataImpl*>(task);
    if (!data) {
        delete task;
        return 0;
    }
    // Passed on from the worker at once: a hop through this object's thread would put the stage's
    // report behind the task's end, which the worker emits directly, and the window would take a
    // failed run for a completed one.
    connect(task, &AlgorithmTask::TaskCompleted, this, &AlgorithmProcessor::TaskCompleted, Qt::DirectConnection);
    // Connected second, so a direct listener hears of the finished stage before the Progress
    // signal that counts it. A failed stage has no such connection and does not advance the bar.
    connect(task, &AlgorithmTask::TaskCompleted, this, &AlgorithmProcessor::OnTaskCompleted, Qt::DirectConnection);
    connect(task, &AlgorithmTask::TaskFailed, this, &AlgorithmProcessor::TaskFailed, Qt::DirectConnection);
    return queueTask(task, data, kProcessingPriority, static_cast<int>(runs_.size()));
}

// Drops the row whatever references it has left, and the cancel flag with it, so the pool must be
// done with that flag by now.
void AlgorithmProcessor::taskFinished(uint32_t taskId)
{
    std::lock_guard<std::mutex> locker(mainLock_);
    tasks_.erase(taskId);
    if (tasks_.empty()) {
        saveCounterA_ = saveCounterB_ = 0;
        saveFailed_ = released_ = false;
    }
    busy_ = false;
}

void AlgorithmProcessor::OnSaveTaskFinished(uint32_t taskId)
{
    // busy_ is cleared before the signals, so a listener that starts the next task from one of
    // them is not refused on this task's account.
    taskFinished(taskId);
    emit EndSaving();
    emit StatusChanged();
}

void AlgorithmProcessor::OnAlgorithmTaskFinished(uint32_t taskId)
{
    taskFinished(taskId);
    emit AlgorithmFinished();
    emit StatusChanged();
}

void AlgorithmProcessor::AddSaveProgress(int first, int second, bool failed)
{
    std::lock_guard<std::mutex> locker(mainLock_);
    saveCounterA_ += first;
    saveCounterB_ += second;
    saveFailed_ = saveFailed_ || failed;
}

void AlgorithmProcessor::AddSaveError(const QString& reason)
{
    std::cout << ("save failed: " + reason.toStdString() + "\n") << std::flush;
    emit SaveFailed(reason);
}

void AlgorithmProcessor::ReleaseTask(uint32_t taskId)
{
    std::lock_guard<std::mutex> locker(mainLock_);
    auto row = tasks_.find(taskId);
    if (row != tasks_.end() && --row->second.references == 0)
        released_ = true;
}

void AlgorithmProcessor::AddStageRun(StageRun& run)
{
    // Ids start at 1 because 0 in dependsOn means no dependency. The id is set before the copy is
    // stored, so the caller's run and the plan's both carry it.
    run.runId = ++runIdCounter_;
    runs_.push_back(run);
}

void AlgorithmProcessor::ClearStageRuns()
{
    runs_.clear();
    // Numbering restarts, so an id kept from the cleared plan could name a different run in the
    // next one.
    runIdCounter_ = 0;
    std::lock_guard<std::mutex> locker(progressLock_);
    progressWeights_.clear();
    progressDone_ = 0;
}

void AlgorithmProcessor::OnTaskCompleted(int)
{
    {
        std::lock_guard<std::mutex> locker(progressLock_);
        ++progressDone_;
    }
    OnStageProgress(0, 100);
}

// The whole plan is 100 units a weight; the runs done count whole, the running one by its share.
void AlgorithmProcessor::progressOfPlan(double runShare, int& current, int& total)
{
    int before = 0, all = 0;
    for (std::size_t i = 0; i < progressWeights_.size(); ++i) {
        all += progressWeights_[i];
        if (static_cast<int>(i) < progressDone_)
            before += progressWeights_[i];
    }
    // After the last run nothing is running, so the share adds 0 and current equals total.
    const int running = progressDone_ < static_cast<int>(progressWeights_.size()) ? progressWeights_[progressDone_] : 0;
    runShare = std::clamp(runShare, 0.0, 1.0);
    // Remeshing (4) followed by texturing (40) makes a total of 4400. With remeshing done and
    // texturing half way, current is 400 + 2000 = 2400.
    current = 100 * before + static_cast<int>(100.0 * running * runShare + 0.5);
    total = 100 * all;
}

void AlgorithmProcessor::OnStageProgress(int percent, int scale)
{
    if (scale <= 0)
        scale = 1;
    int current = 0, total = 0;
    {
        std::lock_guard<std::mutex> locker(progressLock_);
        progressOfPlan(static_cast<double>(percent) / scale, current, total);
    }
    emit Progress(current, total);
}

// Each file of a set save done: counted in files.
void AlgorithmProcessor::OnStageDone()
{
    int current = 0, total = 0;
    {
        std::lock_guard<std::mutex> locker(progressLock_);
        ++progressDone_;
        progressOfPlan(0.0, current, total);
    }
    // Each file weighs 1, so the division is exact: two of three files done give 200 and 300, sent
    // as 2 and 3.
    emit Progress(current / 100, total / 100);
}
