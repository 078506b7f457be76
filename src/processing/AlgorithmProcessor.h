// The processing front end (see IAlgorithmProcessor): owns the stage list and the planned runs,
// queues the processing task and the save tasks on the worker pool, and reports their progress
// and their end through signals emitted on worker threads. One task at a time: requests made
// while a task of this service exists, or while a load runs, are refused with 0.
#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "processing/IAlgorithmProcessor.h"
#include "tasks/ITaskProcessor.h"

class AlgorithmTask;
class SaveTask;

class AlgorithmProcessor : public AlgorithmProcessorSignals, public IAlgorithmProcessor {
    Q_OBJECT
    Q_INTERFACES(IAlgorithmProcessor)

public:
    // Makes the processing task for a copy of the plan.
    using AlgorithmTaskFactory = std::function<AlgorithmTask*(IGlobalObjects*, const std::vector<StageRun>&)>;

    explicit AlgorithmProcessor(QObject* parent = nullptr);
    ~AlgorithmProcessor() override;

    bool IsBusy() override;
    bool Init(IGlobalObjects* globals) override;
    AlgorithmProcessorSignals* GetQObject() override { return this; }
    uint32_t SaveObjectAs(const QString& path, quint64 id) override;
    uint32_t SaveProjects(const QString& folder, const QSet<quint64>& ids, int mode) override;
    void OnSaveTaskFinished(uint32_t taskId) override;
    void OnAlgorithmTaskFinished(uint32_t taskId) override;
    void AddSaveProgress(int first, int second, bool failed) override;
    void AddSaveError(const QString& reason) override;
    void ReleaseTask(uint32_t taskId) override;
    const StageInfo* GetStage(int code) override;
    void AddStageRun(StageRun& run) override;
    void ClearStageRuns() override;
    uint32_t RunAlgorithms() override;
    void OnStageProgress(int percent, int scale) override;
    void OnStageDone() override;

    // Test seam: the processing task RunAlgorithms queues.
    void setAlgorithmTaskFactory(AlgorithmTaskFactory factory);
    const std::vector<StageRun>& plannedRuns() const { return runs_; }

public slots:
    void OnTaskCompleted(int algorithm);
    uint32_t OnAddTask(SaveTask* task);

private:
    struct TaskRow {
        std::unique_ptr<TaskCancelFlag> cancel;
        int references = 0;
    };

    // A request is refused while a task of ours exists or the loader is busy.
    bool refusesRequests();
    void taskFinished(uint32_t taskId);
    ITaskProcessor* pool() const;
    // Queues `task` (`data` is the same object as the pool takes it) under a cancel flag of its
    // own; its row goes after `references` finish calls. When the pool refuses it, the task is
    // deleted and 0 returned.
    uint32_t queueTask(QObject* task, ITaskProcessorData* data, int priority, int references);

    QList<StageInfo> stages_;
    IGlobalObjects* globals_ = nullptr;
    mutable std::mutex mainLock_;
    bool busy_ = false;
    std::map<uint32_t, TaskRow> tasks_;
    int saveCounterA_ = 0;
    int saveCounterB_ = 0;
    bool saveFailed_ = false;
    bool released_ = false;
    quint64 runIdCounter_ = 0;
    std::vector<StageRun> runs_;
    // (under progressLock_) the plan's progress: the share of each run of the plan (each file of
    // a set save counts 1) and how many of them are done
    void progressOfPlan(double runShare, int& current, int& total);
    std::mutex progressLock_;
    std::vector<int> progressWeights_;
    int progressDone_ = 0;
    AlgorithmTaskFactory taskFactory_;
};

IAlgorithmProcessor* createAlgorithmProcessor();
