#include "tasks/AlgorithmTask.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"

AlgorithmTask::AlgorithmTask(IGlobalObjects* globals, std::vector<StageRun> runs, AlgorithmStageEntry entry)
    : globals_(globals), runs_(std::move(runs)), entry_(std::move(entry))
{
    IModelStorage* model = globals_ ? globals_->GetModelStorage() : nullptr;
    // Direct: the slot must run inside the stage that creates the result, before the next run
    // reads its outputs.
    if (model && model->GetQObject())
        connect(model->GetQObject(), &ModelStorageSignals::ScanIdCreated, this, &AlgorithmTask::OnScanIdCreated,
                Qt::DirectConnection);
}

AlgorithmTask::AlgorithmTask(IGlobalObjects* globals, std::vector<StageRun> runs)
    : AlgorithmTask(globals, std::move(runs), surfaceStoreEntry(globals))
{
}

AlgorithmStageEntry AlgorithmTask::surfaceStoreEntry(IGlobalObjects* globals)
{
    AlgorithmStageEntry entry;
    entry.runStage = [globals](int stage, const std::uint64_t* ids, unsigned count, unsigned token) {
        SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr;
        return store && store->runAlgorithmStage(stage, ids, count, token);
    };
    entry.isCancelled = [globals]() {
        SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr;
        return store && store->isCancelled();
    };
    return entry;
}

void AlgorithmTask::Finished(ITaskProcessorDataInternal* record)
{
    IAlgorithmProcessor* processor = globals_ ? globals_->GetAlgorithmProcessor() : nullptr;
    if (processor && record)
        processor->OnAlgorithmTaskFinished(record->GetId());
    delete this;
}

void AlgorithmTask::Run(ITaskProcessorDataInternal* record, bool* again, int)
{
    if (again)
        *again = false;
    const int stage = current_ < runs_.size() ? runs_[current_].stage : -1;
    try {
        runStep(record);
        return;
    } catch (const std::exception& e) {
        std::cout << (std::string("error: ") + e.what() + "\n") << std::flush;
    } catch (...) {
        std::cout << "error: unknown exception in processing task\n" << std::flush;
    }
    emit TaskFailed(stage);
    record->SetState(::TaskFailed);
}

void AlgorithmTask::runStep(ITaskProcessorDataInternal* record)
{
    if (current_ >= runs_.size()) {
        record->SetState(::TaskCompleted);
        return;
    }
    // A cancel that arrived after the previous run had finished stops the plan before the next
    // stage starts. Only a token this task has set is asked: before that, the store's test
    // answers for an earlier task.
    if (storeCalled_ && entry_.isCancelled && entry_.isCancelled()) {
        record->SetState(::TaskCancelled);
        return;
    }

    StageRun& run = runs_[current_];
    IAlgorithmProcessor* processor = globals_ ? globals_->GetAlgorithmProcessor() : nullptr;
    const StageInfo* info = processor ? processor->GetStage(run.stage) : nullptr;
    std::vector<std::uint64_t> ids;
    ModelIdSet idSet;

    if (info && info->takesScans) {
        if (checkIds(run.inputs))
            return;
        ids.insert(ids.end(), run.inputs.begin(), run.inputs.end());
        for (auto id : run.inputs)
            idSet.insert(id);
    }
    if (info && info->takesResults) {
        resolveDependency(run);
        if (checkIds(run.outputs))
            return;
        ids.insert(ids.end(), run.outputs.begin(), run.outputs.end());
        for (auto id : run.outputs)
            idSet.insert(id);
    }

    const int stage = run.stage;
    storeCalled_ = true;
    const bool ok = entry_.runStage && entry_.runStage(stage, ids.data(), static_cast<unsigned>(ids.size()),
                                                      record->GetId());
    const bool cancelled = !ok && entry_.isCancelled && entry_.isCancelled();
    IModelStorage* model = globals_ ? globals_->GetModelStorage() : nullptr;
    if (ok || cancelled) {
        // Whatever the stage planned before it stopped still has to enter the object model.
        if (model)
            model->AddPlannedObject(idSet);
    }
    if (ok) {
        ++current_;
        emit TaskCompleted(stage);
        return; // state stays pending: the next run follows on a later pool step
    }
    if (cancelled) {
        // A stopped stage did not complete; neither it nor the later runs are reported done.
        record->SetState(::TaskCancelled);
        return;
    }
    emit TaskFailed(stage);
    record->SetState(::TaskFailed);
}

bool AlgorithmTask::checkIds(const std::vector<std::uint64_t>& ids)
{
    if (!ids.empty() && std::find(ids.begin(), ids.end(), 0u) == ids.end())
        return false;
    const int stage = runs_[current_].stage;
    ++current_;
    emit TaskCompleted(stage);
    return true;
}

void AlgorithmTask::resolveDependency(StageRun& run) const
{
    if (!run.outputs.empty() || run.dependsOn == 0)
        return;
    for (const auto& other : runs_) {
        if (other.runId == run.dependsOn) {
            run.outputs = other.outputs;
            return;
        }
    }
}

void AlgorithmTask::OnScanIdCreated(quint64 id)
{
    if (current_ >= runs_.size())
        return;
    const std::uint64_t producer = runs_[current_].runId;
    for (std::size_t i = current_ + 1; i < runs_.size(); ++i) {
        if (runs_[i].dependsOn == producer)
            runs_[i].outputs.push_back(id);
    }
}
