// Turns the work counts of the atlas algorithms into calls of the caller's progress callback,
// spaced by the callback frequency, and carries the callback's answer back so that a long run can
// be stopped. A job has stages (stage total, stages finished); each stage has sub-stages that the
// algorithms open with a number of work units, a span (their part of the stage) and an offset.
// Reported value: (progress within the stage + stages finished) / stage total. Without a
// callback nothing is reported and every operation returns S_OK; with one, a report returns the
// callback's HRESULT and callers stop on a negative value. Never throws.
#pragma once

#include <cstdint>

#include "algorithms/atlas/atlasTypes.h"

namespace Charting {

class CProgressScheduler {
public:
    // Replaces the callback and the frequency (the callers check the frequency).
    void AttachCallback(const ProgressCallback& callback, float frequency);
    void SetStages(std::uint32_t total, std::uint32_t finished)
    {
        stageTotal = total;
        stagesFinished = finished;
    }
    std::uint32_t StageTotal() const { return stageTotal; }
    std::uint32_t StagesFinished() const { return stagesFinished; }
    bool HasCallback() const { return static_cast<bool>(callback); }

    // Opens a sub-stage of n units covering span w of the stage, starting at offset o. With
    // n = 0 only the unit count and done count change.
    void BeginSubStage(std::uint64_t n, float w, float o);
    // Counts k units; reports when the next reporting point is passed.
    HRESULT AddWork(std::uint64_t k);
    // Reports fraction f (clamped to [0, 1], NaN as 0) of the sub-stage's span.
    HRESULT ReportFraction(float f);
    // Reports the full span of the sub-stage.
    HRESULT EndSubStage();
    // Reports the current value again so that the callback can stop the work between steps.
    HRESULT ReportCurrent();

private:
    HRESULT Report(float withinStage);
    float CurrentWithinStage() const
    {
        return static_cast<float>(done) * valuePerUnit + offset;
    }

    ProgressCallback callback;
    float frequency = 0.0f;
    std::uint64_t units = 0;
    std::uint64_t done = 0;
    std::uint64_t next = 0;
    std::uint64_t step = 1;
    std::uint64_t limit = 0;
    std::uint64_t overflow = 0;
    bool pastLimit = false;
    float valuePerUnit = 0.0f;
    float offset = 0.0f;
    std::uint32_t stageTotal = 0;
    std::uint32_t stagesFinished = 0;
    float span = 0.0f;
};

} // namespace Charting
