// The processing front end as windows, dialogs and tasks see it: the list of the twelve
// processing stages, the planned stage runs the algorithm-selection dialog assembles, and the
// entry points that queue the processing task and the save tasks. Requests made while one of its
// tasks exists are refused with 0; nothing throws.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QtPlugin>
#include <cstdint>
#include <utility>
#include <vector>

#include "processing/AlgorithmProcessorSignals.h"

class IGlobalObjects;

// Processing stage codes, in the order of the stage list.
enum ESdkAlgorithm : int {
    SdkCoarseRegistration = 0,
    SdkPreciseRegistration = 1,
    SdkCompleteRegistration = 2,
    SdkStatisticalFiltering = 3,
    SdkFinalizingMesh = 4,
    SdkFilteringBySize = 5,
    SdkRemeshing = 6,
    SdkSimplification = 7,
    SdkFloorDetection = 8,
    SdkTexturing = 9,
    SdkBasementCreation = 10,
    SdkSelectionTransfer = 11,
    SdkStageCount = 12,
};

struct StageInfo {
    QString name;
    QString suffix;         // appended to the names of the objects the stage makes
    bool createsResult = false;
    bool takesResults = false; // works on result objects; its run passes its outputs
    bool takesScans = false;   // works on scans; its run passes its inputs
};

// One planned run of a stage.
struct StageRun {
    std::uint64_t runId = 0;
    int stage = 0;
    std::vector<std::uint64_t> inputs;  // scans the stage works on
    std::vector<std::uint64_t> outputs; // result objects it works on; filled while an earlier run executes
    std::uint64_t dependsOn = 0;        // run whose result objects this run works on; 0 none
};

class IAlgorithmProcessor {
public:
    virtual bool IsBusy() = 0;
    virtual bool Init(IGlobalObjects* globals) = 0;
    // The signals the service emits; listeners connect to the members of AlgorithmProcessorSignals.
    virtual AlgorithmProcessorSignals* GetQObject() = 0;
    virtual std::uint32_t SaveObjectAs(const QString& path, quint64 id) = 0;
    virtual std::uint32_t SaveProjects(const QString& folder, const QSet<quint64>& ids, int mode) = 0;
    virtual void OnSaveTaskFinished(std::uint32_t taskId) = 0;
    virtual void OnAlgorithmTaskFinished(std::uint32_t taskId) = 0;
    virtual void AddSaveProgress(int first, int second, bool failed) = 0;
    // Why a save failed, in words for the user; handed on with `SaveFailed(QString)` before the
    // save's `EndSaving()`.
    virtual void AddSaveError(const QString& reason) { (void)reason; }
    virtual void ReleaseTask(std::uint32_t taskId) = 0;
    // Codes 0-11; null for any other code.
    virtual const StageInfo* GetStage(int code) = 0;
    // Gives the run its id (visible to the caller) and appends a copy to the plan.
    virtual void AddStageRun(StageRun& run) = 0;
    virtual void ClearStageRuns() = 0;
    virtual std::uint32_t RunAlgorithms() = 0;
    virtual void OnStageProgress(int percent, int scale) = 0;
    virtual void OnStageDone() = 0;
    virtual ~IAlgorithmProcessor() = default;
};
Q_DECLARE_INTERFACE(IAlgorithmProcessor, "IAlgorithmProcessor")

// Appends a run of `stage` to the processor's plan; returns the id it gave the run.
inline std::uint64_t planStageRun(IAlgorithmProcessor& processor, int stage, std::vector<std::uint64_t> inputs,
                                  std::vector<std::uint64_t> outputs, std::uint64_t dependsOn)
{
    StageRun run;
    run.stage = stage;
    run.inputs = std::move(inputs);
    run.outputs = std::move(outputs);
    run.dependsOn = dependsOn;
    processor.AddStageRun(run);
    return run.runId;
}
