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
#include <mutex>
#include <sys/resource.h>

namespace Charting {

enum class AtlasPhase : int {
    InitialCharts,   // input mesh record, root chart and the initial charts
    ImportanceOrder, // the edge-collapse ranking of the vertices (within the initial charts)
    Partition,       // the partition passes and the split loop (their wall time)
    Geodesics,       // geodesic distances from landmarks and other vertices
    Embedding,       // isomap eigenproblem and the embedding of the vertices
    BoundaryCuts,    // boundary optimisation by graph cut
    Parameterize,    // per-chart layout: stretch optimisation, conformal and linear-system layouts
    Merging,         // merging the charts down (its wall time)
    MergeWaits,      // merging: the merge loop waiting for the joins it decides on
    FinishStretch,   // final stretch and scaling of the charts
    Export,          // writing out the partitioned mesh
    Packing,         // repacker: preparing the charts and the first placement attempt
    Repacking,       // repacker: the further attempts at a smaller scale
    Count
};

inline std::atomic<std::int64_t> gAtlasPhaseNanoseconds[static_cast<int>(AtlasPhase::Count)];
// the process's processor time during the phases that run one at a time (timed as such)
inline std::atomic<std::int64_t> gAtlasPhaseProcessorNanoseconds[static_cast<int>(AtlasPhase::Count)];

inline std::int64_t ProcessProcessorNanoseconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<std::int64_t>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000 +
           (static_cast<std::int64_t>(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

// The longest single chart layout (one stretch optimisation, which runs on one thread): its wall
// time and its chart's face count.
struct LongestLayout {
    std::mutex lock;
    std::int64_t nanoseconds = 0;
    std::uint32_t faces = 0;
};
inline LongestLayout gLongestLayout;

inline void NoteLayoutTime(std::chrono::steady_clock::duration d, std::uint32_t faces)
{
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    const std::lock_guard<std::mutex> hold(gLongestLayout.lock);
    if (ns > gLongestLayout.nanoseconds) {
        gLongestLayout.nanoseconds = ns;
        gLongestLayout.faces = faces;
    }
}

inline void ResetAtlasPhaseTimes()
{
    for (auto& t : gAtlasPhaseNanoseconds)
        t.store(0, std::memory_order_relaxed);
    for (auto& t : gAtlasPhaseProcessorNanoseconds)
        t.store(0, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> hold(gLongestLayout.lock);
    gLongestLayout.nanoseconds = 0;
    gLongestLayout.faces = 0;
}

inline double AtlasPhaseProcessorSeconds(AtlasPhase phase)
{
    return 1e-9 * static_cast<double>(
                      gAtlasPhaseProcessorNanoseconds[static_cast<int>(phase)].load(std::memory_order_relaxed));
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

// Adds the time from construction to destruction to its phase; a phase that runs alone (not
// beside other phases, from one thread) also adds the processor time of the whole process.
class PhaseClock {
public:
    explicit PhaseClock(AtlasPhase phase, bool alone = false)
        : phase(phase), start(std::chrono::steady_clock::now()),
          processorStart(alone ? ProcessProcessorNanoseconds() : -1)
    {
    }
    ~PhaseClock() { Stop(); }
    // ends the timing before the end of the scope
    void Stop()
    {
        if (running) {
            AddAtlasPhaseTime(phase, std::chrono::steady_clock::now() - start);
            if (processorStart >= 0)
                gAtlasPhaseProcessorNanoseconds[static_cast<int>(phase)].fetch_add(
                    ProcessProcessorNanoseconds() - processorStart, std::memory_order_relaxed);
        }
        running = false;
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

private:
    AtlasPhase phase;
    std::chrono::steady_clock::time_point start;
    std::int64_t processorStart;
    bool running = true;
};

} // namespace Charting
