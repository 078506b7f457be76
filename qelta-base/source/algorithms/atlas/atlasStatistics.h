// Where one atlas run spends its time, for the atlas benchmarks: a record the caller hands to
// AtlasCreate (the program hands none). Every phase adds the wall time of its calls to its own
// count; calls that run at the same time on several threads add up, so a phase's figure is the
// sum over the threads that were in it. A phase nested in another counts in both. The record
// belongs to one run: two atlases never share a count or a lock, and without a record no clock
// is read. It changes nothing the atlas computes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sys/resource.h>

namespace Charting {

enum class AtlasPhase : int {
    InitialCharts,   // input mesh record, root chart and the initial charts
    ImportanceOrder, // the edge-collapse ranking of the vertices (within the initial charts)
    CollapseChain,   // the ranking's collapses, one after another or in rounds (within the ranking)
    LoopCuts,        // cutting the initial charts' boundary loops open (within the initial charts)
    Partition,       // the partition passes and the split loop (their wall time)
    FirstPass,       // the first partition pass (within the partition)
    Splits,          // the split loop's splits of the worst chart, one at a time (within it)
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

struct AtlasStatistics {
    AtlasStatistics() = default;
    AtlasStatistics(const AtlasStatistics&) = delete;
    AtlasStatistics& operator=(const AtlasStatistics&) = delete;

    double Seconds(AtlasPhase phase) const
    {
        return 1e-9 * static_cast<double>(nanoseconds[Index(phase)].load(std::memory_order_relaxed));
    }
    // the process's processor time during a phase that runs one at a time (timed as such)
    double ProcessorSeconds(AtlasPhase phase) const
    {
        return 1e-9 * static_cast<double>(processorNanoseconds[Index(phase)].load(std::memory_order_relaxed));
    }
    // The longest single chart layout (one stretch optimisation, which runs on one thread): its
    // wall time and its chart's face count. Merging starts after the partition's last layout and
    // waits for its joins' layouts: the longest of each, one after the other, is what the layouts
    // add to the one-thread chain.
    enum class LayoutStage : int { Partition, Merging, Any };
    double LongestLayoutSeconds(LayoutStage stage = LayoutStage::Any) const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return 1e-9 * static_cast<double>(LongestLocked(stage).nanoseconds);
    }
    std::uint32_t LongestLayoutFaces(LayoutStage stage = LayoutStage::Any) const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return LongestLocked(stage).faces;
    }
    // The layouts from now on are merging's (true) or not.
    void MergingLayouts(bool on) { merging.store(on, std::memory_order_relaxed); }
    // The longest collapses of one chart's vertex ranking (charts ranked side by side add up in
    // CollapseChain; this is the longest of them).
    double LongestCollapseChainSeconds() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return 1e-9 * static_cast<double>(longestCollapseNanoseconds);
    }

    // The longest preparation of one initial chart, which no thread count shortens: its passes
    // one after another, those that cut its boundary loops open (or split it into parts) and the
    // last one, which ranks its vertices.
    double LongestPreparationSeconds() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return 1e-9 * static_cast<double>(longestPreparation.cuts + longestPreparation.last);
    }
    double LongestPreparationCutSeconds() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return 1e-9 * static_cast<double>(longestPreparation.cuts);
    }
    void NotePreparation(std::chrono::steady_clock::duration cuts, std::chrono::steady_clock::duration last)
    {
        const Preparation p{std::chrono::duration_cast<std::chrono::nanoseconds>(cuts).count(),
                            std::chrono::duration_cast<std::chrono::nanoseconds>(last).count()};
        const std::lock_guard<std::mutex> hold(lock);
        if (p.cuts + p.last > longestPreparation.cuts + longestPreparation.last)
            longestPreparation = p;
    }

    // The longest chain of boundary cuts of one chart: its passes one after another, each as long
    // as the longest cut of each of its rounds (the cuts of a round run side by side), with the
    // chart's face count and its cuts and rounds.
    struct CutChain {
        double seconds = 0.0;
        std::uint32_t faces = 0, cuts = 0, rounds = 0;
    };
    CutChain LongestCutChain() const { return Held(longestCutChain); }
    void NoteCutChain(const CutChain& chain) { KeepLonger(longestCutChain, chain); }

    // The rounds of boundary cuts, and the cuts made in a round beside at least one other.
    void NoteCutRound(std::uint32_t cuts)
    {
        cutRounds.fetch_add(1, std::memory_order_relaxed);
        if (cuts > 1)
            cutsBesideOthers.fetch_add(cuts, std::memory_order_relaxed);
    }
    std::uint64_t CutRounds() const { return cutRounds.load(std::memory_order_relaxed); }
    std::uint64_t CutsBesideOthers() const { return cutsBesideOthers.load(std::memory_order_relaxed); }

    // The joins the merge loop tried, by what came of them: taken; a laid-out joined chart the
    // atlas's stretch did not allow; a joined chart with no usable layout (its layout overlaps
    // itself or stays tangled); no joined chart (the two do not join into one open piece).
    enum class JoinOutcome : int { Taken, AtlasStretch, NoLayout, NoChart, Count };
    void CountJoinOutcome(JoinOutcome o) { joinOutcomes[int(o)].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t JoinOutcomes(JoinOutcome o) const { return joinOutcomes[int(o)].load(std::memory_order_relaxed); }

    // What became of the isomap layouts the partition tried to keep: kept; split because the
    // layout's boundary overlaps itself; split because faces stayed flipped after untangling;
    // split without a try (the chart has more than one boundary loop or its embedding needs
    // four or more dimensions).
    enum class IsomapOutcome : int { Kept, Overlapping, Tangled, NotTried, Count };
    void CountIsomapOutcome(IsomapOutcome o) { isomapOutcomes[int(o)].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t IsomapOutcomes(IsomapOutcome o) const
    {
        return isomapOutcomes[int(o)].load(std::memory_order_relaxed);
    }

    // The chart count after the partition's first pass and when merging starts.
    void NoteChartCounts(std::size_t afterFirstPass, std::size_t beforeMerging)
    {
        chartsAfterFirstPass.store(afterFirstPass, std::memory_order_relaxed);
        chartsBeforeMerging.store(beforeMerging, std::memory_order_relaxed);
    }
    std::uint64_t ChartsAfterFirstPass() const { return chartsAfterFirstPass.load(std::memory_order_relaxed); }
    std::uint64_t ChartsBeforeMerging() const { return chartsBeforeMerging.load(std::memory_order_relaxed); }

    // The longest chain of the joins merging took, each on the chart the one before made (or on
    // a chart of the partition): the joins' times added along it, and their number.
    struct JoinChain {
        double seconds = 0.0;
        std::uint32_t joins = 0;
        std::uint64_t faces = 0; // of the last join's chart
    };
    JoinChain LongestJoinChain() const { return Held(longestJoinChain); }
    void NoteJoinChain(const JoinChain& chain) { KeepLonger(longestJoinChain, chain); }

    // Merging's waits for the joins it decides on: those started before their turn came (still
    // being worked out) and those it had to start then; counts and seconds.
    void NoteMergeWait(bool startedAhead, std::chrono::steady_clock::duration d)
    {
        const int i = startedAhead ? 0 : 1;
        mergeWaits[i].fetch_add(1, std::memory_order_relaxed);
        mergeWaitNanoseconds[i].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                                          std::memory_order_relaxed);
    }
    std::uint64_t MergeWaits(bool startedAhead) const { return mergeWaits[startedAhead ? 0 : 1].load(); }
    double MergeWaitSeconds(bool startedAhead) const
    {
        return 1e-9 * static_cast<double>(mergeWaitNanoseconds[startedAhead ? 0 : 1].load());
    }

    // Joins merging worked out (to the end, or abandoned when no longer wanted).
    void CountJoinWorkedOut(bool toTheEnd) { joinsWorkedOut[toTheEnd ? 0 : 1].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t JoinsWorkedOut(bool toTheEnd) const { return joinsWorkedOut[toTheEnd ? 0 : 1].load(); }

    // Joins that merging started on a joined chart's topology before the atlas took that chart,
    // and how many of them the merge loop then used.
    std::uint64_t JoinsOnTopology() const { return joinsOnTopology.load(std::memory_order_relaxed); }
    std::uint64_t JoinsOnTopologyUsed() const { return joinsOnTopologyUsed.load(std::memory_order_relaxed); }
    void CountJoinsOnTopology(std::uint64_t started)
    {
        joinsOnTopology.fetch_add(started, std::memory_order_relaxed);
    }
    void CountJoinOnTopologyUsed() { joinsOnTopologyUsed.fetch_add(1, std::memory_order_relaxed); }

    void Add(AtlasPhase phase, std::chrono::steady_clock::duration d)
    {
        nanoseconds[Index(phase)].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                                            std::memory_order_relaxed);
    }
    void AddProcessor(AtlasPhase phase, std::int64_t ns)
    {
        processorNanoseconds[Index(phase)].fetch_add(ns, std::memory_order_relaxed);
    }
    void NoteLayout(std::chrono::steady_clock::duration d, std::uint32_t faces)
    {
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        const std::lock_guard<std::mutex> hold(lock);
        Layout& longest = longestLayouts[merging.load(std::memory_order_relaxed) ? 1 : 0];
        if (ns > longest.nanoseconds)
            longest = Layout{ns, faces};
    }

    void NoteCollapseChain(std::chrono::steady_clock::duration d)
    {
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        const std::lock_guard<std::mutex> hold(lock);
        longestCollapseNanoseconds = std::max(longestCollapseNanoseconds, ns);
    }

private:
    struct Layout {
        std::int64_t nanoseconds = 0;
        std::uint32_t faces = 0;
    };
    struct Preparation {
        std::int64_t cuts = 0, last = 0;
    };
    static int Index(AtlasPhase phase) { return static_cast<int>(phase); }
    // A longest chain as held, and a chain kept in its place when it took longer.
    template <class Chain>
    Chain Held(const Chain& held) const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return held;
    }
    template <class Chain>
    void KeepLonger(Chain& held, const Chain& chain)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (chain.seconds > held.seconds)
            held = chain;
    }
    const Layout& LongestLocked(LayoutStage stage) const
    {
        if (stage != LayoutStage::Any)
            return longestLayouts[stage == LayoutStage::Merging ? 1 : 0];
        return longestLayouts[longestLayouts[1].nanoseconds > longestLayouts[0].nanoseconds ? 1 : 0];
    }

    std::atomic<std::int64_t> nanoseconds[static_cast<int>(AtlasPhase::Count)] = {};
    std::atomic<std::int64_t> processorNanoseconds[static_cast<int>(AtlasPhase::Count)] = {};
    std::atomic<std::uint64_t> joinsOnTopology{0}, joinsOnTopologyUsed{0};
    std::atomic<std::uint64_t> mergeWaits[2] = {};
    std::atomic<std::uint64_t> joinsWorkedOut[2] = {};
    std::atomic<std::int64_t> mergeWaitNanoseconds[2] = {};
    std::atomic<bool> merging{false};
    std::atomic<std::uint64_t> cutRounds{0}, cutsBesideOthers{0};
    std::atomic<std::uint64_t> joinOutcomes[int(JoinOutcome::Count)] = {};
    std::atomic<std::uint64_t> isomapOutcomes[int(IsomapOutcome::Count)] = {};
    std::atomic<std::uint64_t> chartsAfterFirstPass{0}, chartsBeforeMerging{0};
    mutable std::mutex lock; // the longest layouts' figures, chains and preparation
    Layout longestLayouts[2]; // the partition's (and the final stretch's), merging's
    std::int64_t longestCollapseNanoseconds = 0;
    Preparation longestPreparation;
    CutChain longestCutChain;
    JoinChain longestJoinChain;
};

// The process's processor time so far (user and system).
inline std::int64_t ProcessProcessorNanoseconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<std::int64_t>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000 +
           (static_cast<std::int64_t>(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

// Adds the time from construction to destruction to its phase of the record, when there is one;
// a phase that runs alone (not beside other phases, from one thread) also adds the processor time
// of the whole process.
class PhaseClock {
public:
    PhaseClock(AtlasStatistics* statistics, AtlasPhase phase, bool alone = false)
        : statistics(statistics), phase(phase)
    {
        if (!statistics)
            return;
        start = std::chrono::steady_clock::now();
        processorStart = alone ? ProcessProcessorNanoseconds() : -1;
    }
    ~PhaseClock() { Stop(); }
    // ends the timing before the end of the scope
    void Stop()
    {
        if (statistics) {
            statistics->Add(phase, std::chrono::steady_clock::now() - start);
            if (processorStart >= 0)
                statistics->AddProcessor(phase, ProcessProcessorNanoseconds() - processorStart);
        }
        statistics = nullptr;
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

private:
    AtlasStatistics* statistics;
    AtlasPhase phase;
    std::chrono::steady_clock::time_point start;
    std::int64_t processorStart = -1;
};

} // namespace Charting
