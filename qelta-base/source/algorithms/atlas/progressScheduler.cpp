#include "algorithms/atlas/progressScheduler.h"

#include <cmath>

namespace Charting {

void CProgressScheduler::AttachCallback(const ProgressCallback& cb, float f)
{
    callback = cb;
    frequency = f;
}

void CProgressScheduler::BeginSubStage(std::uint64_t n, float w, float o)
{
    units = n;
    done = 0;
    if (n == 0)
        return;
    // step units are worth step * w / n = frequency of the stage
    step = static_cast<std::uint64_t>(static_cast<float>(n) * frequency / w);
    if (step == 0)
        step = 1;
    next = step;
    limit = n - step; // wraps for a step above n: nothing is reported before the end
    pastLimit = false;
    overflow = 0;
    offset = o;
    span = w;
    valuePerUnit = w / static_cast<float>(n);
}

HRESULT CProgressScheduler::AddWork(std::uint64_t k)
{
    if (!callback || k == 0)
        return S_OK;
    if (pastLimit) {
        overflow += k;
        if (overflow < step)
            return S_OK;
        do
            overflow -= step;
        while (overflow >= step);
        return Report(CurrentWithinStage());
    }
    done += k;
    if (done >= limit) {
        done = limit;
        pastLimit = true;
        overflow = 0;
        return Report(CurrentWithinStage());
    }
    if (done <= next)
        return S_OK;
    while (next < done)
        next += step;
    return Report(CurrentWithinStage());
}

HRESULT CProgressScheduler::ReportFraction(float f)
{
    if (!callback)
        return S_OK;
    if (!(f >= 0.0f))
        f = 0.0f;
    else if (f > 1.0f)
        f = 1.0f;
    return Report(f * span + offset);
}

HRESULT CProgressScheduler::EndSubStage()
{
    if (!callback)
        return S_OK;
    done = units;
    return Report(CurrentWithinStage());
}

HRESULT CProgressScheduler::ReportCurrent()
{
    if (!callback)
        return S_OK;
    return Report(CurrentWithinStage());
}

HRESULT CProgressScheduler::Report(float withinStage)
{
    // A stage total of 0 would divide by zero; such a job counts as one stage.
    const float total = stageTotal == 0 ? 1.0f : static_cast<float>(stageTotal);
    return callback((withinStage + static_cast<float>(stagesFinished)) * (1.0f / total));
}

} // namespace Charting
