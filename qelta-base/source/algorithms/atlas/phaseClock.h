// Time spent in the phases of the atlas generator, for the atlas benchmark. Every phase adds the
// wall time of its calls to one counter; calls that run at the same time on several threads add
// up, so a phase's figure is the sum over the threads that were in it (its processor time when
// those threads are not kept waiting). A phase nested in another counts in both. The counters
// are process-wide, always on and cost two clock reads per call of a timed operation; they
// change nothing the atlas computes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Charting {

enum class AtlasPhase : int {
    InitialCharts,   // input mesh record, root chart and the initial charts
    Partition,       // the partition passes and the split loop (their wall time)
    Geodesics,       // geodesic distances from landmarks and other vertices
    Embedding,       // isomap eigenproblem and the embedding of the vertices
    BoundaryCuts,    // boundary optimisation by graph cut
    Parameterize,    // per-chart layout: stretch optimisation, conformal and linear-system layouts
    Merging,         // merging the charts down (its wall time)
    FinishStretch,   // final stretch and scaling of the charts
    Export,          // writing out the partitioned mesh
    Packing,         // repacker: preparing the charts and the first placement attempt
    Repacking,       // repacker: the further attempts at a smaller scale
    Count
};

inline std::atomic<std::int64_t> gAtlasPhaseNanoseconds[static_cast<int>(AtlasPhase::Count)];

inline void ResetAtlasPhaseTimes()
{
    for (auto& t : gAtlasPhaseNanoseconds)
        t.store(0, std::memory_order_relaxed);
}

inline double AtlasPhaseSeconds(AtlasPhase phase)
{
    return 1e-9 * static_cast<double>(
                      gAtlasPhaseNanoseconds[static_cast<int>(phase)].load(std::memory_order_relaxed));
}

inline void AddAtlasPhaseTime(AtlasPhase phase, std::chrono::steady_clock::duration d)
{
    gAtlasPhaseNanoseconds[static_cast<int>(phase)].fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), std::memory_order_relaxed);
}

// Adds the time from construction to destruction to its phase.
class PhaseClock {
public:
    explicit PhaseClock(AtlasPhase phase) : phase(phase), start(std::chrono::steady_clock::now()) {}
    ~PhaseClock() { AddAtlasPhaseTime(phase, std::chrono::steady_clock::now() - start); }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

private:
    AtlasPhase phase;
    std::chrono::steady_clock::time_point start;
};

} // namespace Charting
