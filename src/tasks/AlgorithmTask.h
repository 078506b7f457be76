// The worker-pool task that carries out a processing plan: one planned stage run per pool step,
// in plan order, each through the surface store's stage entry with the task's pool id as run
// token. A run that works on the result of an earlier run learns the result's id while that run
// executes (the model storage's ScanIdCreated, connected directly). The task ends completed after
// the last run, failed at the first failed run and cancelled when a run stops on cancellation;
// nothing it calls can throw out of the worker thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "tasks/ITaskProcessor.h"

class IGlobalObjects;

// The surface store's stage entry and cancel test as the task calls them.
struct AlgorithmStageEntry {
    std::function<bool(int stage, const std::uint64_t* ids, unsigned count, unsigned runToken)> runStage;
    // Whether the run last started through runStage has been cancelled.
    std::function<bool()> isCancelled;
};

class AlgorithmTask : public QObject, public ITaskProcessorDataImpl {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessorDataImpl)

public:
    // Runs the stages through the registry's surface store.
    AlgorithmTask(IGlobalObjects* globals, std::vector<StageRun> runs);
    AlgorithmTask(IGlobalObjects* globals, std::vector<StageRun> runs, AlgorithmStageEntry entry);

    // The stage entry of the registry's surface store, looked up at each call; without a store a
    // stage fails.
    static AlgorithmStageEntry surfaceStoreEntry(IGlobalObjects* globals);

    void Finished(ITaskProcessorDataInternal* record) override;
    void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) override;

    std::size_t currentRun() const { return current_; }
    const std::vector<StageRun>& runs() const { return runs_; }

signals:
    void TaskCompleted(int stage);
    void TaskFailed(int stage);

public slots:
    void OnScanIdCreated(quint64 id);

private:
    void runStep(ITaskProcessorDataInternal* record);
    // True (and the run counted as done) when `ids` is empty or holds 0.
    bool checkIds(const std::vector<std::uint64_t>& ids);
    void resolveDependency(StageRun& run) const;

    IGlobalObjects* globals_;
    std::vector<StageRun> runs_;
    AlgorithmStageEntry entry_;
    std::size_t current_ = 0;
    bool storeCalled_ = false;
};
