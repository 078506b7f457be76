/*
 * Takes a triangle mesh through building charts, partitioning them until stretch and count limits
 * are met, packing them and writing out the resulting buffers. The variable state orders the
 * calls: 0 is empty, 1 has initial charts, 2 has a partition and 3 is packed; loading an already
 * partitioned mesh enters at 2. Charts travel from initialCharts through chartHeap into
 * finalCharts, and a split sends the children back through the heap. Heavy work runs ahead on
 * several threads, while one thread takes up the results in queue order. Charts marked retained
 * belong to initialCharts even while the heap or finalCharts also points at them.
 */
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/chartingEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/parallelFor.h"
#include "platform/largeBlocks.h"

namespace Charting {

namespace {

// Tries the engine's lock without waiting; the operation is refused with E_ABORT when another
// thread holds it. Gives one level back on leaving.
class EngineLock {
public:
    explicit EngineLock(platform::OwnerCheckedLock& l) : lock(l), held(l.TryLock()) {}
    ~EngineLock()
    {
        // Unlocking without a successful TryLock would release a level this object does not own.
        if (held)
            lock.Unlock();
    }
    bool Held() const { return held; }

private:
    platform::OwnerCheckedLock& lock;
    bool held;
};

// A NaN fails both comparisons and is rejected along with values outside 0 to 1.
bool ValidFrequency(float f) { return f >= 0.0f && f <= 1.0f; }

} // namespace

CChartingEngine* CChartingEngine::CreateEngine()
{
    // With nothrow, running out of memory for the engine object gives a null pointer, which the
    // caller has to check.
    return new (std::nothrow) CChartingEngine();
}

CChartingEngine::~CChartingEngine()
{
    // An engine is destroyed on its own thread; the bound only keeps a misuse from spinning for
    // ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (state != 0) {
        if (lock.TryLock()) {
            FreeAll();
            lock.Unlock();
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            FreeAll();
            break;
        }
        std::this_thread::yield();
    }
    // After FreeAll both containers are empty and this does nothing. It matters when the loop was
    // skipped because state was already 0.
    EmptyHeapAndFinal();
}

// Brings the engine back to state 0, from which CreateCharts can start again. The failure paths of
// the loading methods rely on this to drop whatever was built so far.
void CChartingEngine::FreeAll()
{
    inputMesh.Release();
    // This has to come before initialCharts are deleted: it reads the retained flag of charts that
    // may be listed in both places.
    EmptyHeapAndFinal();
    for (CChartMesh* c : initialCharts)
        delete c;
    initialCharts.clear();
    state = 0;
    partitioned = false;
}

namespace {

// Walks all descendants, so that children made while their parent had a different scheduler
// pointer end up with the same one as the parent.
void SetSchedulerOfTree(CChartMesh& chart, CProgressScheduler* scheduler)
{
    chart.scheduler = scheduler;
    for (std::unique_ptr<CChartMesh>& child : chart.children)
        SetSchedulerOfTree(*child, scheduler);
}

} // namespace

// Wraps the chart in a heap entry. On failure the entry is freed and the chart stays with the
// caller, which is why callers release their unique_ptr after success and not before.
HRESULT CChartingEngine::QueueChart(CChartMesh* chart)
{
    HeapEntry* entry = new (std::nothrow) HeapEntry;
    if (!entry)
        return E_OUTOFMEMORY;
    entry->chart = chart;
    if (!chartHeap.insert(entry)) {
        delete entry;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Frees the wrapping entry and hands the chart to the caller. Null means the heap is empty and
// serves as the end condition of the loops that drain it.
CChartMesh* CChartingEngine::PopChart()
{
    HeapEntry* entry = chartHeap.pop();
    if (!entry)
        return nullptr;
    CChartMesh* chart = entry->chart;
    delete entry;
    return chart;
}

// Deletes the charts owned by the heap and finalCharts. Retained ones are skipped because
// initialCharts still lists them; deleting them here would leave dangling pointers for the next
// partition and a double delete in FreeAll.
void CChartingEngine::EmptyHeapAndFinal()
{
    while (CChartMesh* c = PopChart())
        if (!c->retained)
            delete c;
    for (CChartMesh* c : finalCharts)
        if (!c->retained)
            delete c;
    finalCharts.clear();
}

HRESULT CChartingEngine::SetProgressCallback(const ProgressCallback& callback, float frequency)
{
    if (!ValidFrequency(frequency))
        return E_INVALIDARG;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    scheduler.AttachCallback(callback, frequency);
    return S_OK;
}

HRESULT CChartingEngine::SetProgressStage(std::uint32_t total, std::uint32_t finished)
{
    if (total < finished)
        return E_INVALIDARG;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    scheduler.SetStages(total, finished);
    return S_OK;
}

HRESULT CChartingEngine::CreateCharts(const void* positions, std::uint64_t vertexCount,
                                      std::uint64_t stride, int indexFormat, const void* indices,
                                      std::uint64_t faceCount, const float* imt,
                                      const std::uint32_t* adjacency,
                                      const std::uint32_t* falseEdges, std::uint32_t opts)
{
    const PhaseClock clock(statistics, AtlasPhase::InitialCharts, true);
    // Other option bits are dropped silently. The two geodesic bits exclude each other, while
    // neither being set is accepted. The stride of at least 12 bytes leaves room for the three
    // floats of a position.
    opts &= ATLAS_GEODESIC_FAST | ATLAS_GEODESIC_QUALITY;
    if (opts == (ATLAS_GEODESIC_FAST | ATLAS_GEODESIC_QUALITY) || !positions || stride < 12 ||
        (indexFormat != INDEX_FORMAT_32 && indexFormat != INDEX_FORMAT_16) || !indices)
        return E_INVALIDARG;
    options = opts;
    if (state != 0)
        return E_UNEXPECTED;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    // The last two arguments are the share and the start of a sub-stage. Loading takes 0.05 from
    // 0, the root chart 0.05 from 0.05 and the preparation 0.9 from 0.1, which together fill the
    // stage.
    scheduler.BeginSubStage(1, 0.05f, 0.0f);
    HRESULT hr = inputMesh.Load(positions, vertexCount, stride, faceCount, indexFormat, indices,
                                imt, adjacency, falseEdges);
    inputMesh.options = options;
    inputMesh.statistics = statistics;
    // Only the pointer is kept. The caller's index buffer has to outlive this call if PackCharts
    // is later used without indices of its own.
    indexData = indices;
    if (SUCCEEDED(hr))
        hr = scheduler.AddWork(1);
    if (SUCCEEDED(hr))
        hr = scheduler.EndSubStage();
    if (SUCCEEDED(hr))
        hr = BuildInitialCharts(true);
    platform::releaseFreeHeapPages(); // the root chart's and the vertex ranking's working data
    // A failure of any step above ends here, so the engine falls back to state 0 with no
    // half-built charts.
    if (FAILED(hr)) {
        FreeAll();
        return hr;
    }
    state = 1;
    return S_OK;
}

// Builds one root chart over the whole mesh, lets PrepareChartTree cut and split it, then walks
// the resulting tree to list the leaves in initialCharts. On an early return the charts not yet
// listed die with the local tree, and those already listed are freed by the caller's FreeAll.
HRESULT CChartingEngine::BuildInitialCharts(bool retainedFlag)
{
    std::unique_ptr<CChartMesh> root = CChartMesh::Create(&inputMesh, &scheduler, this);
    if (!root)
        return E_OUTOFMEMORY;
    scheduler.BeginSubStage(4, 0.05f, 0.05f);
    HRESULT hr = inputMesh.BuildRootChart(indexData, inputMesh.indexFormat, *root, retainedFlag);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = scheduler.EndSubStage()))
        return hr;
    // The work is measured as edges plus twice the vertices: a tetrahedron with 6 edges and 4
    // vertices counts 14 units. PrepareChartTree counts finished parts with the same formula, so
    // the two have to change together.
    scheduler.BeginSubStage(root->EdgeCount() + 2ull * root->VertexCount(), 0.9f, 0.1f);
    // Each chart's preparation reads only its own records and the input mesh: the parts of a
    // chart are prepared side by side. The charts then join the list in the order the queue of
    // charts waiting for their preparation, one after another, would give them.
    AheadProgress progress(scheduler);
    PreparedChart prepared;
    hr = GuardAllocation([&] {
        PrepareChartTree(prepared, std::move(root), true, progress, retainedFlag);
        return S_OK;
    });
    if (SUCCEEDED(hr))
        hr = progress.Answer();
    if (FAILED(hr))
        return hr;
    // every key is the same: the queue gives the charts in the order of its slot moves
    struct Turn {
        float key = 0.0f;
        PreparedChart* node = nullptr;
        std::int64_t position = kNotInHeap;
    };
    CPriorityHeap<Turn> turns(true);
    // Queues a tree node by pointer. The nodes stay in place during the walk, since the tree is
    // complete by now and no children vector is resized any more.
    auto queue = [&](PreparedChart& node) {
        Turn* turn = new (std::nothrow) Turn;
        if (!turn)
            return E_OUTOFMEMORY;
        turn->node = &node;
        if (turns.insert(turn))
            return S_OK;
        delete turn;
        return E_OUTOFMEMORY;
    };
    if (FAILED(hr = queue(prepared)))
        return hr;
    while (Turn* turn = turns.pop()) {
        PreparedChart& node = *turn->node;
        delete turn;
        // Errors surface when the node's turn comes, so with several failed parts the one reported
        // depends on the queue order and not on which thread failed first.
        if (FAILED(node.result))
            return node.result;
        if (node.chart) {
            try {
                // The pointer is listed before the unique_ptr lets go of it. If push_back throws,
                // the node still owns the chart and frees it.
                initialCharts.push_back(node.chart.get());
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            node.chart.release();
            continue;
        }
        // A node without a chart was cut or split, and its children queue up when its turn comes.
        for (PreparedChart& child : node.children)
            if (FAILED(hr = queue(child)))
                return hr;
    }
    return scheduler.EndSubStage();
}

// Repeats the preparation pass until the chart yields no children. A single child continues in
// this loop; several are handled by parallel recursion, each writing to its own node. The flag own
// marks the chain starting at the root, which keeps the scheduler it was created with.
void CChartingEngine::PrepareChartTree(PreparedChart& node, std::unique_ptr<CChartMesh> chart, bool own,
                                       AheadProgress& progress, bool retainedFlag,
                                       std::chrono::steady_clock::duration cutsBefore)
{
    PreparedChart* at = &node;
    // the passes before the last one cut the chart (or split it into parts); the last one ranks
    // its vertices
    std::chrono::steady_clock::duration cuts = cutsBefore;
    for (;;) {
        // Parts stop here once another part's progress report has failed, for instance by a
        // cancel, instead of starting one more pass.
        if (!own && FAILED(at->result = progress.Answer()))
            return;
        const auto passStart = statistics ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        at->result = chart->PrepareInitialChart(retainedFlag);
        const std::chrono::steady_clock::duration pass =
            statistics ? std::chrono::steady_clock::now() - passStart : std::chrono::steady_clock::duration();
        if (FAILED(at->result))
            return;
        if (chart->children.empty()) {
            // cuts holds the time of the earlier passes, including those of the ancestors. If a
            // cut took 3 ms, a split 2 ms and the final pass 4 ms, this notes 5 ms and 4 ms. Parts
            // of one split each carry the shared 5 ms.
            if (statistics)
                statistics->NotePreparation(cuts, pass);
            // A part ran with a null scheduler, so it gets the real one back here and its work is
            // counted through the locked progress object.
            if (!own) {
                chart->scheduler = &scheduler;
                progress.Count(chart->EdgeCount() + 2ull * chart->VertexCount());
            }
            at->chart = std::move(chart);
            return;
        }
        std::vector<std::unique_ptr<CChartMesh>> made;
        // The children are moved out first so that they survive the reset of their parent, whose
        // records are then freed before the next passes need memory. Their parent pointers would
        // dangle and are cleared.
        made.swap(chart->children);
        chart.reset();
        for (std::unique_ptr<CChartMesh>& child : made)
            child->parent = nullptr;
        // Sized once, before any pointer into the vector is taken; the workers below write through
        // such pointers.
        at->children.resize(made.size());
        cuts += pass;
        if (made.size() == 1) {
            // a cut: the cut chart goes on where its parent stopped
            at = &at->children.front();
            chart = std::move(made.front());
            continue;
        }
        // Nested in the preparation of their parent's part: isolated, so that a thread waiting
        // here takes no other part of the loop it is in.
        PreparedChart* const parts = at->children.data();
        qelta::algorithms::parallelForIsolated(
            qelta::algorithms::arenaThreads(), 0, (long long)made.size(),
            [&](int, long long k) {
                // Body k touches just made[k] and parts[k], so these vectors need no lock.
                std::unique_ptr<CChartMesh> part = std::move(made[std::size_t(k)]);
                // Without a scheduler the part cannot report from a worker thread; reports go
                // through AheadProgress, which lets one in at a time.
                SetSchedulerOfTree(*part, nullptr);
                PrepareChartTree(parts[k], std::move(part), false, progress, retainedFlag, cuts);
            }, 1);
        return;
    }
}

// In state 1 the heap and finalCharts are already empty. In state 2 or 3 the previous partition is
// thrown away and the work starts over from the initial charts.
HRESULT CChartingEngine::QueueInitialCharts()
{
    if (state != 1)
        EmptyHeapAndFinal();
    for (CChartMesh* c : initialCharts) {
        const HRESULT hr = QueueChart(c);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The first failure sticks: later counts are no longer passed on, and Answer returns that same
// result to whichever thread asks.
void CChartingEngine::AheadProgress::Count(std::uint64_t faces)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (SUCCEEDED(answer)) {
        const HRESULT hr = scheduler.AddWork(faces);
        if (FAILED(hr))
            answer = hr;
    }
}

HRESULT CChartingEngine::AheadProgress::Answer()
{
    const std::lock_guard<std::mutex> hold(lock);
    return answer;
}

// Partitions a chart and then, in parallel, its children down to the charts left whole. Results go
// into the map and nothing is queued here; ProcessChartHeap picks them up in its own order.
void CChartingEngine::PartitionTree(CChartMesh& chart, EarlyPartitions& done, std::mutex& guard,
                                    AheadProgress* progress)
{
    EarlyPartition* outcome;
    {
        // the map's entries keep their place while others are added
        const std::lock_guard<std::mutex> hold(guard);
        // The entry is made before the partition runs, so a failed chart is listed too. After this
        // lookup the entry is written without the lock, as no other body handles the same chart.
        outcome = &done[&chart];
    }
    // The charts' own reports between their steps would reach the scheduler from several threads
    // at once: the pass reports the charts left whole instead, one report at a time.
    CProgressScheduler* const own = chart.scheduler;
    chart.scheduler = nullptr;
    const DeferredSequence previous = DeferThreadSequence();
    outcome->result = chart.Partition();
    // The recorded directions are kept beside the result. ProcessChartHeap applies them when the
    // chart's turn comes, so the order in which threads finish does not matter.
    outcome->directions = EndDeferredSequence(previous);
    // Restored before the failure check, so a chart whose partition failed also gets its scheduler
    // back.
    SetSchedulerOfTree(chart, own);
    if (FAILED(outcome->result))
        return;
    // A chart split here is destroyed when its turn comes, its children taking its place: its
    // records go now, before the children's partitions add theirs (an initial chart kept for a
    // further partition keeps them).
    if (!chart.children.empty() && (!chart.retained || partitionOnce))
        chart.ReleaseSplitRecords();
    // A chart left whole is final until the charts are optimised: its layout need not wait.
    // (An initial chart outlives the partition and keeps its own optimisation state.)
    if (chart.children.empty() && !chart.retained) {
        // The layout gets a deferral of its own, which keeps its directions apart from those of
        // the partition stored above.
        const DeferredSequence outer = DeferThreadSequence();
        chart.layoutAhead.result = chart.OptimizeChart(false, &chart.layoutAhead.directions);
        // Set whatever the layout returned; a reader has to look at the stored result as well.
        chart.layoutAhead.ready = true;
        EndDeferredSequence(outer);
    }
    // progress is null after the first pass, when work is counted by number of charts or by
    // stretch instead of by faces.
    if (progress && chart.children.empty())
        progress->Count(chart.FaceCount());
    // Nested in the body that partitions this chart: isolated, so that a thread waiting here
    // takes no other body of the loop it is in.
    std::vector<std::unique_ptr<CChartMesh>>& children = chart.children;
    qelta::algorithms::parallelForIsolated(
        qelta::algorithms::arenaThreads(), 0, (long long)children.size(),
        [&](int, long long k) { PartitionTree(*children[std::size_t(k)], done, guard, progress); }, 1);
}

// Gathers the charts that have no result yet. The popped chart is no longer in the heap and is
// therefore added by hand.
void CChartingEngine::PartitionAhead(CChartMesh* popped, EarlyPartitions& done, AheadProgress* progress)
{
    std::vector<CChartMesh*> batch{popped};
    for (std::size_t i = 0; i < chartHeap.size(); ++i) {
        CChartMesh* queued = chartHeap.at(i)->chart;
        if (done.find(queued) == done.end())
            batch.push_back(queued);
    }
    // the largest first, so that a large chart does not start last
    std::stable_sort(batch.begin(), batch.end(), [](const CChartMesh* a, const CChartMesh* b) {
        return a->FaceCount() > b->FaceCount();
    });
    std::mutex guard;
    qelta::algorithms::parallelForWithExceptions(
        qelta::algorithms::arenaThreads(), 0, (long long)batch.size(),
        [&](int, long long k) { PartitionTree(*batch[std::size_t(k)], done, guard, progress); }, 1);
}

// Drains the heap: a chart left whole moves to finalCharts, a split one is replaced by its
// children, which are popped in a later turn. With first set it also closes the face-counting
// sub-stage and opens the next one.
HRESULT CChartingEngine::ProcessChartHeap(bool first, std::size_t limit)
{
    // Each chart's partition reads only its own records and the input mesh: the charts waiting in
    // the queue are partitioned together, each with its children, their children and so on as
    // soon as they are made; the queue is then worked through as one chart after another would,
    // the charts taking their results in turn.
    EarlyPartitions done;
    // In the first pass every chart left whole was partitioned ahead: its faces are counted there.
    AheadProgress ahead(scheduler);
    // on an early return the charts still queued give up what they got ahead of their turn
    // (with their children go the children's results)
    struct DropEarly {
        EarlyPartitions& done;
        CPriorityHeap<HeapEntry>& queue;
        ~DropEarly()
        {
            // Each entry is erased when its chart takes its result, so after a complete run the
            // map is empty and there is nothing to undo. This object is declared after the map and
            // destroyed before it, which keeps the reference valid here.
            if (done.empty())
                return;
            for (std::size_t i = 0; i < queue.size(); ++i)
                if (done.find(queue.at(i)->chart) != done.end())
                    queue.at(i)->chart->DeleteChildren();
        }
    } dropEarly{done, chartHeap};
    while (CChartMesh* chart = PopChart()) {
        HRESULT hr = S_OK;
        auto early = done.find(chart);
        // The first popped chart misses, and that miss partitions everything waiting together with
        // all descendants. The charts popped afterwards find their entries.
        if (early == done.end()) {
            hr = GuardAllocation([&] {
                PartitionAhead(chart, done, first ? &ahead : nullptr);
                return S_OK;
            });
            // a cancel asked for while the charts were partitioned
            if (SUCCEEDED(hr))
                hr = FAILED(ahead.Answer()) ? ahead.Answer() : scheduler.ReportCurrent();
            early = done.find(chart);
        }
        if (FAILED(hr)) {
            // Dropping the children makes the chart whole again, so the branch below files it as
            // final.
            chart->DeleteChildren();
        } else {
            // listed: the partitions ahead list every chart before partitioning it
            hr = early->second.result;
            LeaveThreadSequenceAfterSearch(early->second.directions);
            done.erase(early);
        }
        // A failed chart is filed as well: it has left the heap, and finalCharts is where the
        // clean-up in PartitionCharts will find it.
        if (chart->children.empty() || FAILED(hr)) {
            try {
                finalCharts.push_back(chart);
            } catch (...) {
                // The chart is in no list at this point, so it is deleted here unless
                // initialCharts still holds it.
                if (!chart->retained)
                    delete chart;
                return E_OUTOFMEMORY;
            }
            if (FAILED(hr))
                return hr;
            continue;
        }
        for (std::unique_ptr<CChartMesh>& child : chart->children) {
            child->parent = nullptr;
            if (FAILED(hr = QueueChart(child.get()))) {
                chart->DeleteChildren();
                if (!chart->retained)
                    delete chart;
                return hr;
            }
            // Released after the heap has accepted it, so the child has an owner at every moment.
            child.release();
        }
        // Only emptied pointers are left. A retained chart has to lose them, or its next partition
        // would start with stale children.
        chart->children.clear();
        DropSplitChart(chart);
    }
    if (first) {
        HRESULT hr = scheduler.EndSubStage();
        if (FAILED(hr))
            return hr;
        // With a limit one unit is one chart, added in PartitionLocked. Without a limit there is a
        // single unit, and the progress is reported as a fraction of it.
        scheduler.BeginSubStage(limit > 0 ? limit : 1, 0.4f, 0.4f);
    }
    return S_OK;
}

// Picks one chart, halves it and puts the halves on the heap, which makes the loop in
// PartitionLocked go round again. If no chart qualifies or the chosen one has a single face, the
// heap stays empty and that loop ends.
HRESULT CChartingEngine::SplitWorstChart()
{
    int index;
    if (inputMesh.IsSignalMode()) {
        float ratio = 0.0f;
        index = NormalizeChartScales(finalCharts, &ratio);
        if (finalCharts.empty())
            index = -1;
    } else {
        index = SelectChartToSplit(finalCharts);
    }
    if (index < 0)
        return S_OK;
    CChartMesh* chart = finalCharts[static_cast<std::size_t>(index)];
    HRESULT hr = chart->Bipartition();
    if (FAILED(hr))
        return hr;
    if (chart->children.empty())
        return S_OK; // a one-face chart only gets its own layout
    for (std::unique_ptr<CChartMesh>& child : chart->children) {
        child->parent = nullptr;
        // If this fails halfway, the queued children belong to the heap and the others to the
        // chart, which is still in finalCharts. The failure path of PartitionCharts empties both.
        if (FAILED(hr = QueueChart(child.get())))
            return hr;
        child.release();
    }
    chart->children.clear();
    // Taken out of the list before DropSplitChart may delete it.
    finalCharts.erase(finalCharts.begin() + index);
    DropSplitChart(chart);
    return S_OK;
}

// Disposes of a chart whose children took its place. A retained chart is kept for another
// partition unless partitionOnce is set, in which case it leaves initialCharts and is deleted.
void CChartingEngine::DropSplitChart(CChartMesh* chart)
{
    if (!chart->retained) {
        delete chart;
        return;
    }
    if (!partitionOnce)
        return;
    // Relies on a retained chart being listed in initialCharts; erasing the end iterator would be
    // undefined.
    initialCharts.erase(std::find(initialCharts.begin(), initialCharts.end(), chart));
    delete chart;
}

float CChartingEngine::CurrentStretch()
{
    if (inputMesh.IsSignalMode()) {
        float ratio = 0.0f;
        NormalizeChartScales(finalCharts, &ratio);
        return ratio;
    }
    return AtlasL2Stretch(finalCharts);
}

// Scales the final charts and returns the stretch in the criterion's own measure. In signal mode
// it is taken after a new optimisation and the scaling, otherwise before the scaling.
// PartitionLocked converts it with the matching signal flag.
HRESULT CChartingEngine::FinishStretch(float stretchLimit, float* stretch)
{
    const PhaseClock clock(statistics, AtlasPhase::FinishStretch, true);
    HRESULT hr;
    if (inputMesh.IsSignalMode()) {
        float c = 0.0f;
        CriterionFromStretch(stretchLimit, &c, true);
        inputMesh.stretchCriterion = c;
        if (FAILED(hr = OptimizeAllCharts(finalCharts, true)))
            return hr;
        AtlasSignalStretch(finalCharts, true);
        if (FAILED(hr = ScaleChartsByStretch(finalCharts, AtlasL2Stretch(finalCharts), true)))
            return hr;
        *stretch = AtlasSignalStretch(finalCharts, false);
        return S_OK;
    }
    *stretch = AtlasL2Stretch(finalCharts);
    return ScaleChartsByStretch(finalCharts, *stretch, false);
}

HRESULT CChartingEngine::PartitionCharts(std::size_t limit, float stretchLimit,
                                         std::size_t* chartCount, float* resultingStretch,
                                         std::uint32_t* faceCharts)
{
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    if (state == 0)
        return E_UNEXPECTED;
    // A limit of 0 means no limit. The negated range test also turns away a NaN stretch.
    if (limit > inputMesh.faceCount || !(stretchLimit >= 0.0f && stretchLimit <= 1.0f))
        return E_INVALIDARG;
    if (partitionOnce && partitioned)
        return E_UNEXPECTED; // the initial charts that were split are gone
    // Set before the work starts, so a failed attempt counts too: with partitionOnce it may
    // already have deleted initial charts.
    partitioned = true;
    const HRESULT hr = GuardAllocation([&] {
        return PartitionLocked(limit, stretchLimit, chartCount, resultingStretch, faceCharts);
    });
    // Drops the partial partition and returns to state 1, where the initial charts that still
    // exist can be queued again.
    if (FAILED(hr)) {
        EmptyHeapAndFinal();
        state = 1;
        return hr;
    }
    state = 2;
    return S_OK;
}

// Each round drains the heap, optimises the final charts, measures the stretch and splits at most
// one chart. The rounds end when a split leaves nothing queued or the limit is reached; surplus
// charts are then joined and the result is scaled and reported.
HRESULT CChartingEngine::PartitionLocked(std::size_t limit, float stretchLimit,
                                         std::size_t* chartCount, float* resultingStretch,
                                         std::uint32_t* faceCharts)
{
    float c = 0.0f;
    CriterionFromStretch(stretchLimit, &c, false);
    stretchCriterion = c;
    inputMesh.stretchCriterion = c;
    chartLimit = limit;
    HRESULT hr = QueueInitialCharts();
    if (FAILED(hr))
        return hr;
    scheduler.BeginSubStage(inputMesh.faceCount, 0.4f, 0.0f);
    const bool signal = inputMesh.IsSignalMode();
    bool met = false, first = true;
    std::uint64_t last = 0;
    std::size_t afterFirstPass = 0;
    PhaseClock partitionClock(statistics, AtlasPhase::Partition, true);
    do {
        PhaseClock firstPass(first ? statistics : nullptr, AtlasPhase::FirstPass);
        if (FAILED(hr = ProcessChartHeap(first, limit)))
            return hr;
        firstPass.Stop();
        if (first)
            afterFirstPass = finalCharts.size() + chartHeap.size();
        first = false;
        if (FAILED(hr = OptimizeAllCharts(finalCharts, false)))
            return hr;
        float x;
        if (signal)
            NormalizeChartScales(finalCharts, &x);
        else
            x = AtlasL2Stretch(finalCharts);
        const std::size_t count = finalCharts.size();
        if (limit > 0) {
            // With a limit of 10 and 7 charts after the first round, splits go on until a round
            // counts 10 or more, then this stops. With exactly 10 at first, one more split may
            // follow if the stretch is too high, and ReduceChartCount deals with the surplus.
            if (met && count >= limit)
                break;
            // More charts than allowed before any split was made here is a failure. The count and
            // stretch are still handed out, so the caller can see what was needed.
            if (count > limit && !met) {
                if (chartCount)
                    *chartCount = count;
                if (resultingStretch)
                    *resultingStretch = StretchFromCriterion(x, false);
                return E_FAIL;
            }
            met = true;
        }
        // Without a limit the count test is false for every size, and the stretch alone decides.
        if (!IsWithinStretch(x, c) || count < limit) {
            const PhaseClock split(statistics, AtlasPhase::Splits);
            if (FAILED(hr = SplitWorstChart()))
                return hr;
        }
        if (limit > 0) {
            const std::uint64_t now = finalCharts.size() + chartHeap.size();
            // Reports just the growth: 7 charts, then 8, adds 7 and 1. The comparison keeps the
            // unsigned difference from wrapping if the number ever fell.
            hr = scheduler.AddWork(now > last ? now - last : 0);
            last = now;
        } else {
            // A target of 1.2 with a current value of 2.4 reports half. The test for zero avoids
            // the division and counts as done.
            hr = scheduler.ReportFraction(x > 0.0f ? c / x : 1.0f);
        }
        if (FAILED(hr))
            return hr;
    } while (!chartHeap.empty());
    partitionClock.Stop();
    if (statistics)
        statistics->NoteChartCounts(afterFirstPass, finalCharts.size());
    if (FAILED(hr = scheduler.EndSubStage()))
        return hr;
    // With a limit of 0 this holds as soon as there is a chart, so joins are tried in that case as
    // well.
    if (finalCharts.size() > limit) {
        scheduler.BeginSubStage(finalCharts.size() + 2, 0.2f, 0.8f);
        if (FAILED(hr = CChartMesh::ReduceChartCount(finalCharts, limit, &inputMesh, &scheduler)))
            return hr;
        platform::releaseFreeHeapPages(); // the joins tried
        if (FAILED(hr = scheduler.EndSubStage()))
            return hr;
    }
    float y = 0.0f;
    if (FAILED(hr = FinishStretch(stretchLimit, &y)))
        return hr;
    // Numbers are positions in finalCharts and are therefore taken after the joins. The array is
    // indexed by input face and needs room for them all.
    if (faceCharts)
        for (std::size_t i = 0; i < finalCharts.size(); ++i)
            for (const ChartFace& f : finalCharts[i]->faces)
                faceCharts[f.idInRoot] = static_cast<std::uint32_t>(i);
    if (chartCount)
        *chartCount = finalCharts.size();
    if (resultingStretch)
        *resultingStretch = StretchFromCriterion(y, signal);
    // A chart without a boundary is a closed surface and cannot be laid flat. This turns the whole
    // partition into a failure even though the outputs above are already written; empty charts are
    // passed over.
    for (const CChartMesh* chart : finalCharts)
        if (chart->VertexCount() > 0 && !chart->HasBoundary())
            return E_FAIL;
    return S_OK;
}

// With 3 initial charts and 100 faces, 0 and 3 to 100 are accepted.
bool CChartingEngine::IsChartLimitValid(std::size_t limit) const
{
    return limit == 0 || (limit >= initialCharts.size() && limit <= inputMesh.faceCount);
}

// Writes the charts' vertices one chart after another, followed by the input vertices no chart
// uses. Faces keep their input order, and remap gives the input vertex behind each output vertex.
// Optional outputs are skipped when null.
HRESULT CChartingEngine::ExportCharts(std::vector<AtlasVertex>* vb, std::vector<std::uint8_t>* ib,
                                      std::vector<std::uint32_t>* remap,
                                      std::vector<std::uint32_t>* faceCharts,
                                      std::vector<std::uint32_t>* partitionAdjacency)
{
    const PhaseClock clock(statistics, AtlasPhase::Export, true);
    if (!vb || !ib || !remap)
        return E_INVALIDARG;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    const HRESULT hr = GuardAllocation([&]() -> HRESULT {
        vb->clear();
        ib->clear();
        remap->clear();
        std::vector<char> referenced(inputMesh.vertexCount, 0);
        std::size_t chartVertices = 0;
        for (const CChartMesh* c : finalCharts) {
            chartVertices += c->VertexCount();
            for (const ChartVertex& v : c->vertices)
                referenced[v.idInRoot] = 1;
        }
        std::size_t total = chartVertices;
        for (char r : referenced)
            total += r ? 0 : 1;
        const bool wide = inputMesh.indexFormat == INDEX_FORMAT_32;
        // The index format of the input is kept, so a 16-bit mesh whose cuts push the vertex count
        // to the limit fails instead of being widened.
        if (!wide && total >= kVertexLimit16)
            return E_FAIL;
        vb->resize(total);
        remap->resize(total);
        if (faceCharts)
            faceCharts->assign(inputMesh.faceCount, 0);
        if (partitionAdjacency)
            partitionAdjacency->assign(3 * inputMesh.faceCount, kNoIndex);
        // Three indices take 12 bytes in the wide format and 6 in the narrow one.
        ib->assign(inputMesh.faceCount * (wide ? 12 : 6), 0);
        // This is the first of three units of work; PackCharts opens its sub-stage with 3 to
        // match.
        HRESULT r = scheduler.AddWork(1);
        if (FAILED(r))
            return r;
        std::size_t o = 0;
        auto put = [&](std::size_t i, std::uint32_t input, Float2 uv) {
            const float* p = inputMesh.Position(input);
            (*vb)[i] = AtlasVertex{p[0], p[1], p[2], uv.x, uv.y};
            (*remap)[i] = input;
        };
        for (const CChartMesh* c : finalCharts)
            for (const ChartVertex& v : c->vertices)
                put(o++, v.idInRoot, v.uv);
        for (std::uint32_t i = 0; i < inputMesh.vertexCount; ++i)
            if (!referenced[i])
                put(o++, i, Float2{1.0f, 1.0f});
        if (FAILED(r = scheduler.AddWork(1)))
            return r;
        // The offset starts again and has to pass the charts in the same order as the vertex loop.
        // After a first chart of 4 vertices, local vertex 2 of the second chart becomes index 6.
        o = 0;
        for (const CChartMesh* c : finalCharts) {
            for (const ChartFace& f : c->faces)
                for (int k = 0; k < 3; ++k) {
                    // Corner 2 of input face 5 is slot 17.
                    const std::size_t corner = 3 * static_cast<std::size_t>(f.idInRoot) + k;
                    const std::uint32_t value = static_cast<std::uint32_t>(o + f.vertexIds[k]);
                    if (wide)
                        reinterpret_cast<std::uint32_t*>(ib->data())[corner] = value;
                    else
                        reinterpret_cast<std::uint16_t*>(ib->data())[corner] =
                            static_cast<std::uint16_t>(value);
                }
            o += c->VertexCount();
        }
        if (FAILED(r = scheduler.AddWork(1)))
            return r;
        for (std::size_t i = 0; i < finalCharts.size(); ++i) {
            const CChartMesh& c = *finalCharts[i];
            for (const ChartFace& f : c.faces) {
                if (faceCharts)
                    (*faceCharts)[f.idInRoot] = static_cast<std::uint32_t>(i);
                if (!partitionAdjacency)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    const ChartEdge& e = c.edges[f.edgeIds[k]];
                    std::uint32_t& out = (*partitionAdjacency)[3 * static_cast<std::size_t>(f.idInRoot) + k];
                    if (e.isBoundary) {
                        // The chart border runs along an edge that must not be cut, so the export
                        // is refused.
                        if (!e.canCut)
                            return E_FAIL;
                        out = kNoIndex;
                    } else {
                        // An inner edge lists two faces, and the one that is not this face is the
                        // neighbour. Both are numbered within the chart, hence the conversion to
                        // the input's face number.
                        const std::uint32_t other = e.faceIds[0] == f.id ? e.faceIds[1] : e.faceIds[0];
                        out = c.faces[other].idInRoot;
                    }
                }
            }
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        vb->clear();
        ib->clear();
        remap->clear();
        if (faceCharts)
            faceCharts->clear();
    }
    return hr;
}

HRESULT CChartingEngine::PackCharts(std::size_t width, std::size_t height, float gutter,
                                    const void* indices, std::vector<AtlasVertex>* vb,
                                    std::vector<std::uint8_t>* ib,
                                    std::vector<std::uint32_t>* remap)
{
    // Writing the gutter test in negated form also rejects NaN.
    if (width == 0 || height == 0 || !(gutter >= 0.0f) || !vb || !ib)
        return E_INVALIDARG;
    if (state == 3)
        return S_OK;
    if (state != 2)
        return E_FAIL;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    scheduler.BeginSubStage(finalCharts.size() + 1, 0.95f, 0.0f);
    HRESULT hr = CChartMesh::PackChartList(finalCharts, width, height, gutter, &scheduler);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = scheduler.EndSubStage()))
        return hr;
    scheduler.BeginSubStage(3, 0.05f, 0.95f);
    if (remap) {
        // the owner takes the lock again inside
        if (FAILED(hr = ExportCharts(vb, ib, remap, nullptr, nullptr)))
            return hr;
    } else {
        // Without a remap the texture coordinates go into the caller's vertex buffer, never
        // into the positions the engine was loaded from.
        if (vb->size() < inputMesh.vertexCount)
            return E_INVALIDARG;
        for (const CChartMesh* c : finalCharts)
            for (const ChartFace& f : c->faces)
                for (int k = 0; k < 3; ++k) {
                    // Each face corner is looked up in the index buffer to find the vertex that
                    // receives its coordinates. Where corners share a vertex, the last one written
                    // stays.
                    const std::uint32_t input = ReadIndex(
                        indices ? indices : indexData, inputMesh.indexFormat,
                        3 * static_cast<std::size_t>(f.idInRoot) + k);
                    (*vb)[input].u = c->vertices[f.vertexIds[k]].uv.x;
                    (*vb)[input].v = c->vertices[f.vertexIds[k]].uv.y;
                }
    }
    if (FAILED(hr = scheduler.EndSubStage()))
        return hr;
    // Advanced once the output is written. An earlier failure leaves state at 2, so the call can
    // be repeated.
    state = 3;
    return S_OK;
}

// Rebuilds the charts of a mesh that was partitioned before and takes their layout from its
// texture coordinates. It skips the partition and ends in state 2, ready for PackCharts.
HRESULT CChartingEngine::LoadPartitionedMesh(const std::vector<AtlasVertex>* vb,
                                             std::uint64_t vertexCount,
                                             const std::vector<std::uint8_t>* ib,
                                             std::uint64_t faceCount,
                                             const std::vector<std::uint32_t>* partitionAdjacency)
{
    if (!vb || !ib || !partitionAdjacency || vertexCount == 0 || faceCount == 0 ||
        vb->size() < vertexCount || partitionAdjacency->size() < 3 * faceCount)
        return E_INVALIDARG;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    // Takes the lock a second time on the same thread and drops any mesh held before.
    ReleaseAll();
    // For 100 faces, 1200 bytes give 12 per face and mean 32-bit indices; 600 bytes are read as
    // 16-bit.
    const int format = ib->size() / faceCount == 12 ? INDEX_FORMAT_32 : INDEX_FORMAT_16;
    if (ib->size() < faceCount * IndexBytesPerFace(format))
        return E_INVALIDARG;
    // the record is filled through Load so that the chart code finds positions, areas and normals
    HRESULT hr = inputMesh.Load(vb->data(), vertexCount, sizeof(AtlasVertex), faceCount, format,
                                ib->data(), nullptr, partitionAdjacency->data(), nullptr);
    inputMesh.statistics = statistics;
    // Points into the caller's vector, which must neither be destroyed nor reallocated while
    // PackCharts may read indices from it.
    indexData = ib->data();
    if (SUCCEEDED(hr))
        hr = BuildInitialCharts(false);
    if (FAILED(hr)) {
        FreeAll();
        return hr;
    }
    for (CChartMesh* c : initialCharts) {
        // The coordinates have to be in place before ComputeParamArea measures them below.
        for (ChartVertex& v : c->vertices)
            v.uv = Float2{(*vb)[v.idInRoot].u, (*vb)[v.idInRoot].v};
        c->isParameterized = true;
        c->paramArea = c->ComputeParamArea();
        finalCharts.push_back(c);
    }
    // From here finalCharts alone lists these charts; leaving them in both lists would have
    // FreeAll reach them twice.
    initialCharts.clear();
    state = 2;
    return S_OK;
}

HRESULT CChartingEngine::ReleaseAll()
{
    if (state == 0)
        return S_OK;
    EngineLock hold(lock);
    if (!hold.Held())
        return E_ABORT;
    FreeAll();
    return S_OK;
}

} // namespace Charting
