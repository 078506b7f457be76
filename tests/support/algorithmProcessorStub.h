// An algorithm processor for tests and benchmarks that runs nothing: busy only when told, no
// stages, no save or run ever started, every notification ignored. A test overrides what it
// needs to watch. Header-only, like the registry stub it is wired into.
#pragma once

#include <QSet>
#include <QString>
#include <cstdint>

#include "processing/IAlgorithmProcessor.h"

class AlgorithmProcessorStub : public IAlgorithmProcessor {
public:
    bool busy = false;

    bool IsBusy() override { return busy; }
    bool Init(IGlobalObjects*) override { return true; }
    AlgorithmProcessorSignals* GetQObject() override { return nullptr; }
    std::uint32_t SaveObjectAs(const QString&, quint64) override { return 0; }
    std::uint32_t SaveProjects(const QString&, const QSet<quint64>&, int) override { return 0; }
    void OnSaveTaskFinished(std::uint32_t) override {}
    void OnAlgorithmTaskFinished(std::uint32_t) override {}
    void AddSaveProgress(int, int, bool) override {}
    void ReleaseTask(std::uint32_t) override {}
    const StageInfo* GetStage(int) override { return nullptr; }
    void AddStageRun(StageRun&) override {}
    void ClearStageRuns() override {}
    std::uint32_t RunAlgorithms() override { return 0; }
    void OnStageProgress(int, int) override {}
    void OnStageDone() override {}
};
