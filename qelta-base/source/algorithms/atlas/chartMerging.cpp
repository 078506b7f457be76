// Chart merging: the chart with the fewest faces is joined with the adjacent chart whose average
// normal is closest to its own, the joined chart is laid out afresh, and the join is kept only
// while the stretch of the whole atlas stays within the caller's limit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/isomapSolver.h"
#include "algorithms/parallelFor.h"

#include <oneapi/tbb/task_group.h>

namespace Charting {

namespace {

struct ChartMergeItem {
    std::uint32_t key = 0;
    std::uint32_t index = 0;
    std::int64_t position = kNotInHeap;
};

constexpr std::uint32_t kKeyBase = 0xFFFFFFFEu;
// How many of the charts next in the queue have their small joins tried ahead at most.
constexpr std::size_t kJoinLookahead = 8;
// Joins of more faces than this are tried ahead only when the forecast expects the loop to take
// them.
constexpr std::uint64_t kLargestJoinAhead = 4096;

using WorkList = std::vector<CChartMesh*>;

void Destroy(CChartMesh* c)
{
    if (c && !c->retained)
        delete c;
}

void SortByFaceCount(WorkList& list)
{
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[i]->FaceCount() > list[j]->FaceCount())
                std::swap(list[i], list[j]);
}

HRESULT BuildNeighbourLists(WorkList& list, const std::uint32_t* adjacency, std::uint64_t faceCount)
{
    std::vector<std::uint32_t> faceChart(faceCount, kNoIndex);
    for (std::size_t i = 0; i < list.size(); ++i)
        for (const ChartFace& f : list[i]->faces)
            faceChart[f.idInRoot] = static_cast<std::uint32_t>(i);
    for (std::size_t i = 0; i < list.size(); ++i) {
        CChartMesh& c = *list[i];
        c.neighbourCharts.clear();
        for (const ChartFace& f : c.faces)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t n = adjacency[3 * static_cast<std::size_t>(f.idInRoot) + k];
                if (n == kNoIndex || n >= faceCount)
                    continue;
                const std::uint32_t other = faceChart[n];
                if (other == i || other == kNoIndex)
                    continue;
                if (!AppendUnique(c.neighbourCharts, other))
                    return E_OUTOFMEMORY;
            }
    }
    return S_OK;
}

// Shared vertices of the two boundaries: A's boundary vertices each meet at most one boundary
// vertex of B with the same input vertex; A's other vertices are numbered after B's.
bool MatchSharedVertices(const CChartMesh& a, const CChartMesh& b,
                         std::vector<std::uint32_t>& remap, std::vector<char>& keep,
                         std::vector<std::uint32_t>& sharedA, std::vector<std::uint32_t>& sharedB)
{
    std::unordered_multimap<std::uint32_t, std::uint32_t> boundaryOfB;
    for (const ChartVertex& w : b.vertices)
        if (w.isBoundary)
            boundaryOfB.emplace(w.idInRoot, w.id);
    std::vector<char> inSharedB(b.vertices.size(), 0);
    std::uint32_t next = b.VertexCount();
    for (const ChartVertex& v : a.vertices) {
        keep[v.id] = 1;
        if (v.isBoundary) {
            auto range = boundaryOfB.equal_range(v.idInRoot);
            const std::size_t count = static_cast<std::size_t>(std::distance(range.first, range.second));
            if (count >= 2)
                return false;
            if (count == 1) {
                const std::uint32_t w = range.first->second;
                if (inSharedB[w])
                    return false;
                inSharedB[w] = 1;
                sharedB.push_back(w);
                sharedA.push_back(v.id);
                remap[v.id] = w;
                keep[v.id] = 0;
                continue;
            }
        }
        remap[v.id] = next++;
    }
    return true;
}

bool CheckSharedVerticesConnected(const CChartMesh& c, std::vector<std::uint32_t> list)
{
    if (list.empty())
        return true;
    std::vector<std::uint32_t> queue{list.front()};
    list.erase(list.begin());
    for (std::size_t q = 0; q < queue.size() && !list.empty(); ++q)
        for (std::uint32_t w : c.vertices[queue[q]].adjacentVertices) {
            auto it = std::find(list.begin(), list.end(), w);
            if (it != list.end()) {
                queue.push_back(*it);
                list.erase(it);
            }
        }
    return list.empty();
}

// The joined chart reports no progress: joins are tried on several threads at once.
std::unique_ptr<CChartMesh> BuildJoinedChart(const CChartMesh& a, const CChartMesh& b,
                                             const std::vector<std::uint32_t>& remap,
                                             const std::vector<char>& keep)
{
    std::unique_ptr<CChartMesh> j = CChartMesh::Create(a.inputMesh, nullptr, a.engine);
    if (!j)
        return nullptr;
    j->importanceReady = true;
    j->fromMerge = true;
    j->baseDiagonal = a.baseDiagonal;
    for (const ChartVertex& w : b.vertices) {
        ChartVertex v;
        v.id = w.id;
        v.idInRoot = w.idInRoot;
        v.idInParent = w.id;
        v.importanceOrder = w.importanceOrder;
        j->vertices.push_back(std::move(v));
    }
    for (const ChartVertex& w : a.vertices) {
        if (!keep[w.id])
            continue;
        ChartVertex v;
        v.id = j->VertexCount();
        v.idInRoot = w.idInRoot;
        v.idInParent = w.id;
        v.importanceOrder = w.importanceOrder;
        j->vertices.push_back(std::move(v));
    }
    for (const ChartFace& f : b.faces) {
        ChartFace face;
        face.id = j->FaceCount();
        face.idInRoot = f.idInRoot;
        face.idInParent = f.id;
        std::copy(f.vertexIds, f.vertexIds + 3, face.vertexIds);
        j->faces.push_back(face);
    }
    for (const ChartFace& f : a.faces) {
        ChartFace face;
        face.id = j->FaceCount();
        face.idInRoot = f.idInRoot;
        face.idInParent = f.id;
        for (int k = 0; k < 3; ++k)
            face.vertexIds[k] = remap[f.vertexIds[k]];
        j->faces.push_back(face);
    }
    j->surfaceArea = j->ComputeSurfaceArea();
    j->ResetIsometricStretch();
    return j;
}

// Joins chart A with its neighbour B; none when they cannot be joined into one simple chart with
// a boundary. The joined chart's neighbour list is left empty.
HRESULT JoinCharts(const CChartMesh& A, const CChartMesh& B, std::unique_ptr<CChartMesh>* joined)
{
    joined->reset();
    std::vector<std::uint32_t> remap(A.vertices.size(), kNoIndex), sharedA, sharedB;
    std::vector<char> keep(A.vertices.size(), 0);
    if (!MatchSharedVertices(A, B, remap, keep, sharedA, sharedB) || sharedA.size() < 2)
        return S_OK;
    if (!CheckSharedVerticesConnected(A, sharedA) || !CheckSharedVerticesConnected(B, sharedB))
        return S_OK;
    std::unique_ptr<CChartMesh> j = BuildJoinedChart(A, B, remap, keep);
    if (!j)
        return E_OUTOFMEMORY;
    bool valid = false;
    HRESULT hr = j->BuildTopology(&valid);
    if (FAILED(hr) || !valid)
        return hr;
    // each round cuts one boundary loop open, so the rounds are bounded by the vertex count
    for (std::size_t round = 0; round <= A.vertices.size() + B.vertices.size(); ++round) {
        std::uint32_t loops = 0;
        bool simple = false;
        hr = j->PrepareChartForCheck(true, &loops, &simple);
        if (FAILED(hr))
            return hr;
        if (loops == 0 || j->children.size() >= 2)
            return S_OK;
        if (simple)
            break;
        if (j->children.size() != 1)
            return S_OK;
        std::unique_ptr<CChartMesh> child = std::move(j->children[0]);
        j->children.clear();
        child->parent = nullptr;
        j = std::move(child);
    }
    if (j->children.size() != 0)
        return S_OK;
    j->fromMerge = true;
    *joined = std::move(j);
    return S_OK;
}

// The joined chart's neighbours: B's but A, then A's but B, each once.
bool CollectJoinedNeighbours(const WorkList& work, std::uint32_t a, std::uint32_t b, CChartMesh& j)
{
    for (std::uint32_t k : work[b]->neighbourCharts)
        if (k != a && !AppendUnique(j.neighbourCharts, k))
            return false;
    for (std::uint32_t k : work[a]->neighbourCharts)
        if (k != b && !AppendUnique(j.neighbourCharts, k))
            return false;
    return true;
}

HRESULT ParameterizeByLandmarkIsomap(CChartMesh& j)
{
    if (j.isParameterized)
        return S_OK;
    std::uint32_t n = 0;
    HRESULT hr = j.SelectLandmarks(25, &n);
    if (FAILED(hr))
        return hr;
    DistanceRows distances;
    std::vector<float> matrix;
    hr = j.ComputeLandmarkDistances(j.landmarks, nullptr, &distances);
    if (SUCCEEDED(hr))
        hr = j.ExtractLandmarkMatrix(j.landmarks, distances, matrix);
    std::uint64_t kept = 0;
    if (SUCCEEDED(hr))
        hr = j.isomapSolver->InitFromDistances(n, matrix.data());
    if (SUCCEEDED(hr))
        hr = j.isomapSolver->ComputeEigen(std::min<std::uint64_t>(2, n), &kept);
    if (SUCCEEDED(hr))
        hr = j.EmbedVerticesByLandmarks(distances, n, 2, nullptr);
    if (SUCCEEDED(hr))
        j.isParameterized = true;
    j.landmarks.clear();
    j.isomapSolver->FreeSolver();
    return hr;
}

HRESULT ReparameterizeJoinedChart(CChartMesh& j, bool* success)
{
    *success = false;
    j.ComputeEdgeLengths();
    HRESULT hr = ParameterizeByLandmarkIsomap(j);
    if (FAILED(hr))
        return hr;
    bool overlap = false;
    hr = CChartMesh::HasSelfOverlappingBoundary(j, &overlap);
    if (FAILED(hr))
        return hr;
    if (!overlap) {
        bool accepted = false;
        hr = j.UntangleChart(&accepted);
        if (FAILED(hr))
            return hr;
        if (accepted) {
            *success = true;
            return S_OK;
        }
    }
    float c95 = 0.0f;
    CriterionFromStretch(0.95f, &c95, false);
    if (c95 > j.inputMesh->stretchCriterion)
        return S_OK;
    bool notParameterized = true;
    hr = j.ParameterizeWithCircleBoundary(&notParameterized);
    *success = !notParameterized;
    return hr;
}

// The stretch of the atlas with A and B replaced by the joined chart J, which is laid out and
// optimised already, against the caller's limit.
bool AcceptJoinByAtlasStretch(const WorkList& work, std::uint32_t a, std::uint32_t b,
                              CChartMesh& j)
{
    std::vector<CChartMesh*> list;
    list.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i)
        if (i != a && i != b && work[i])
            list.push_back(work[i]);
    list.push_back(&j);
    return IsWithinStretch(AtlasL2Stretch(list), j.inputMesh->stretchCriterion);
}

// A join of chart A (the one taken from the queue) with its neighbour B, worked out as far as it
// depends on the two charts alone: the joined chart laid out and optimised (none when there is
// no such chart), the result, and the directions of the last vertex search (0 for none). Whether
// the atlas takes it is decided when A's turn comes.
struct JoinTrial {
    std::unique_ptr<CChartMesh> joined;
    HRESULT result = S_OK;
    std::uint64_t directions = 0;
    // the number the joined chart takes in the work list when the atlas takes the join: joins
    // with it may be tried while its layout still runs, under this number
    std::uint64_t joinedSerial = 0;
    bool onTopology = false; // started on a joined chart's topology before the atlas took it
    bool laidOut = false;    // the two charts made a joined chart (kept only when laid out)
    double seconds = 0.0;    // the time it took, with a statistics record
};

// `abandoned` tells between the steps whether the join is still wanted; an abandoned join ends
// early with nothing kept. `topology` is told the joined chart as soon as its topology is built,
// before its layout: from then on, until the chart is destroyed, its faces, vertices, ids and
// importance orders stay as they are, and other joins may read them. A joined chart that is not
// kept goes to `parked`, so that it outlives such readers.
template <class Abandoned, class Topology>
HRESULT TryJoin(const CChartMesh& A, const CChartMesh& B, std::unique_ptr<CChartMesh>* kept,
                std::unique_ptr<CChartMesh>* parked, Abandoned&& abandoned, Topology&& topology)
{
    std::unique_ptr<CChartMesh> j;
    HRESULT hr = JoinCharts(A, B, &j);
    if (FAILED(hr) || !j || abandoned())
        return hr;
    topology(j.get());
    bool ok = false;
    hr = ReparameterizeJoinedChart(*j, &ok);
    if (SUCCEEDED(hr) && !abandoned() && ok && SUCCEEDED(j->OptimizeChart(false)))
        *kept = std::move(j);
    *parked = std::move(j);
    return FAILED(hr) || abandoned() ? hr : S_OK;
}

// The joins tried so far, by the serial numbers of the two charts (A, B): every chart that
// enters the work list gets a number never used before, and a chart does not change while it is
// in the list, so a join stays valid for as long as its two numbers are in the list. Joins are
// worked out in the background, each as soon as a thread is free; the merge loop takes the
// ones it needs, working out itself those no thread has started yet.
class JoinTrials {
public:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    struct Request {
        Key key;
        const CChartMesh* a;
        const CChartMesh* b;
        // a join of a chart that is not in the list yet keeps the join that makes it (one for
        // each of the two charts)
        std::shared_ptr<const void> keepAlive[2];
    };
    // What is known of a join asked for: the number its joined chart takes, the joined chart once
    // its topology is built (until then none), whether it is worked out, and then whether it
    // gave a joined chart; and what keeps the join, and so its joined chart, alive.
    struct State {
        std::uint64_t joinedSerial = 0;
        const CChartMesh* topology = nullptr;
        bool done = false;
        CChartMesh* joined = nullptr; // once done: the joined chart laid out, or none
        std::shared_ptr<const void> keepAlive;
    };

    // faceBudget: joins are worked out in the background while the faces of those running stay
    // within it (one may always run); the others wait for the running ones, or for the merge
    // loop to need them. Each join holds a whole joined chart with its layout's working data,
    // so the budget bounds merging's memory beyond the charts themselves; which joins the loop
    // takes does not depend on it.
    // serials: the merge loop's counter of chart numbers, from which each join takes the number
    // of its joined chart when it is asked for.
    JoinTrials(std::uint64_t faceBudget, std::uint64_t& serials) : serials(serials), budget(faceBudget) {}
    JoinTrials(const JoinTrials&) = delete;
    JoinTrials& operator=(const JoinTrials&) = delete;
    ~JoinTrials() { Finish(); }

    bool Known(const Key& key) const { return trials.count(key) != 0; }
    // Whether the join of a known pair has started (or is done).
    bool Started(const Key& key) const { return trials.at(key)->state.load() != kWaiting; }
    // What is known of the join; false when it was not asked for.
    bool Peek(const Key& key, State* out) const
    {
        const auto found = trials.find(key);
        if (found == trials.end())
            return false;
        const Slot& slot = *found->second;
        out->joinedSerial = slot.trial.joinedSerial;
        out->topology = slot.topology.load();
        out->done = slot.state.load() == kDone;
        out->joined = out->done ? slot.trial.joined.get() : nullptr;
        out->keepAlive = found->second;
        return true;
    }

    // Joins being worked out and not done yet.
    std::size_t Running() const { return running.load(); }

    // Starts the requested joins that are not known yet, after those that waited for the
    // budget, as far as the budget lets.
    void Start(const std::vector<Request>& requests)
    {
        for (const Request& r : requests) {
            if (Known(r.key))
                continue;
            auto slot = std::make_shared<Slot>();
            slot->a = r.a;
            slot->b = r.b;
            slot->keepAlive[0] = r.keepAlive[0];
            slot->keepAlive[1] = r.keepAlive[1];
            slot->trial.onTopology = r.keepAlive[0] != nullptr || r.keepAlive[1] != nullptr;
            slot->trial.joinedSerial = serials++;
            slot->faces = std::uint64_t(r.a->FaceCount()) + r.b->FaceCount();
            trials.emplace(r.key, slot);
            const std::lock_guard<std::mutex> hold(waitingLock);
            waiting.push_back(slot);
        }
        StartWaiting();
    }

    // The join of a known pair, once it is worked out. Until then `changed` is called on this
    // thread whenever a joined chart of any join gets its topology or a join is done (and once
    // at the start), also while this thread works the join out itself: what the merge loop
    // would ask for next may then have changed.
    JoinTrial& Get(const Key& key, const std::function<void()>& changed)
    {
        const std::shared_ptr<Slot> held = trials.at(key);
        Slot& slot = *held;
        changed();
        std::uint64_t seen = events.load();
        Work(slot, &changed);
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            finished.wait(hold, [&] { return slot.state.load() == kDone || events.load() != seen; });
            if (slot.state.load() == kDone)
                return slot.trial;
            seen = events.load();
            hold.unlock();
            changed();
            hold.lock();
        }
    }

    // Drops every join of the chart with this number, which has left the list or the queue;
    // those not done yet are abandoned. So go the joins with the joined chart of each join
    // dropped, unless that chart is the one numbered `kept` (it enters the list).
    void Forget(std::uint64_t serial, std::uint64_t kept = ~std::uint64_t(0))
    {
        std::vector<std::uint64_t> joinedGone;
        for (auto it = trials.begin(); it != trials.end();) {
            if (it->first.first == serial || it->first.second == serial) {
                it->second->dropped = true;
                if (it->second->state.load() != kDone)
                    abandonedSlots.push_back(it->second);
                if (it->second->trial.joinedSerial != kept)
                    joinedGone.push_back(it->second->trial.joinedSerial);
                it = trials.erase(it);
            } else {
                ++it;
            }
        }
        for (std::uint64_t joined : joinedGone)
            Forget(joined, kept);
    }

    // Whether a join still being worked out may read the chart. Only the joins dropped by Forget
    // are looked at: a chart whose joins are all dropped is read by none of those in the list.
    // A dropped join not started yet never reads its charts (it sees the drop first).
    bool MayRead(const CChartMesh* chart)
    {
        abandonedSlots.erase(std::remove_if(abandonedSlots.begin(), abandonedSlots.end(),
                                            [](const std::shared_ptr<Slot>& s) { return s->state.load() == kDone; }),
                             abandonedSlots.end());
        for (const std::shared_ptr<Slot>& s : abandonedSlots)
            if ((s->a == chart || s->b == chart) && s->state.load() == kWorking)
                return true;
        return false;
    }

    // Abandons the joins being worked out (their layouts stop soon) and skips those not started;
    // afterwards no chart is read any more.
    void Finish()
    {
        stopping = true;
        group.wait();
        trials.clear();
        waiting.clear();
        abandonedSlots.clear();
    }

private:
    enum : int { kWaiting = 0, kWorking = 1, kDone = 2 };
    struct Slot {
        const CChartMesh* a = nullptr;
        const CChartMesh* b = nullptr;
        std::atomic<int> state{kWaiting};
        std::atomic<bool> dropped{false};
        std::uint64_t faces = 0; // of the two charts
        std::atomic<bool> counted{false}; // in `running`, once handed out or taken
        JoinTrial trial;
        std::atomic<CChartMesh*> topology{nullptr}; // the joined chart, once its topology is built
        std::unique_ptr<CChartMesh> parked;         // a joined chart not kept, for later readers
        std::shared_ptr<const void> keepAlive[2];   // the joins whose joined charts this one reads
    };

    // Starts the joins waiting for the budget, in the order they were asked for, as far as it
    // lets; called when joins are asked for and whenever a join in the background ends, so that
    // the next one starts then and not only when the merge loop comes to it.
    void StartWaiting()
    {
        if (stopping.load())
            return;
        const std::lock_guard<std::mutex> hold(waitingLock);
        std::size_t kept = 0;
        for (std::shared_ptr<Slot>& slot : waiting) {
            // dropped meanwhile, or worked out by the merge loop itself
            if (slot->dropped.load() || slot->state.load() != kWaiting)
                continue;
            const std::uint64_t busy = runningFaces.load();
            if (busy != 0 && busy + slot->faces > budget) {
                waiting[kept++] = std::move(slot);
                continue;
            }
            runningFaces += slot->faces;
            if (!slot->counted.exchange(true))
                ++running;
            group.run([this, slot] {
                Work(*slot);
                runningFaces -= slot->faces;
                StartWaiting();
            });
        }
        waiting.resize(kept);
    }

    // Tells a merge loop waiting in Get that something it reads has changed.
    void Changed()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ++events;
        }
        finished.notify_all();
    }

    // Works the join out unless another thread took it first. `changed`, given when the merge
    // loop works the join out itself, is called as soon as the joined chart has its topology.
    void Work(Slot& slot, const std::function<void()>* changed = nullptr)
    {
        int expected = kWaiting;
        if (!slot.state.compare_exchange_strong(expected, kWorking))
            return;
        // a join the merge loop works out before it went to the background is counted here
        if (!slot.counted.exchange(true))
            ++running;
        auto abandoned = [&] { return slot.dropped.load() || stopping.load(); };
        if (!abandoned()) {
            // a layout of the join stops soon after the join is abandoned
            const LayoutAbandonFlags flags{&slot.dropped, &stopping};
            const LayoutAbandonScope scope(&flags);
            const DeferredSequence previous = DeferThreadSequence();
            AtlasStatistics* const statistics = slot.a->Statistics();
            const auto start = statistics ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
            auto topology = [&](CChartMesh* joined) {
                slot.topology = joined;
                Changed();
                if (changed)
                    (*changed)();
            };
            slot.trial.result = GuardAllocation([&] {
                return TryJoin(*slot.a, *slot.b, &slot.trial.joined, &slot.parked, abandoned, topology);
            });
            slot.trial.directions = EndDeferredSequence(previous);
            slot.trial.laidOut = slot.trial.joined || slot.parked;
            if (statistics) {
                slot.trial.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                statistics->CountJoinWorkedOut(!abandoned());
            }
        }
        {
            const std::lock_guard<std::mutex> hold(lock);
            slot.state = kDone;
            ++events;
        }
        --running;
        finished.notify_all();
    }

    std::map<Key, std::shared_ptr<Slot>> trials;
    std::uint64_t& serials;
    std::mutex waitingLock;                            // guards `waiting`
    std::vector<std::shared_ptr<Slot>> waiting;        // known, not started for the budget
    std::vector<std::shared_ptr<Slot>> abandonedSlots; // dropped before they were done
    const std::uint64_t budget;
    std::atomic<std::uint64_t> runningFaces{0};
    std::atomic<std::size_t> running{0};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::uint64_t> events{0}; // topologies built and joins done (changed under `lock`)
    oneapi::tbb::task_group group;
};

// What merging keeps for the whole run: the work list with its normals, candidate flags and
// serial numbers, the queue, and the joins worked out ahead.
struct MergeState {
    MergeState(WorkList& list, std::uint64_t faceCount)
        : work(list),
          sizeLimit(std::max<std::uint64_t>(
              700, static_cast<std::uint64_t>(static_cast<float>(faceCount) * 0.7f))),
          candidate(list.size(), 1), normals(list.size()), items(list.size()), serial(list.size()),
          queued(list.size(), 0), chains(list.size()), trials(faceCount + faceCount / 2, nextSerial)
    {
        for (std::size_t i = 0; i < serial.size(); ++i)
            serial[i] = nextSerial++;
    }
    ~MergeState()
    {
        trials.Finish();
        for (CChartMesh* c : joinedAway)
            Destroy(c);
    }

    // Destroys the charts joined into others that no join in the background reads any more.
    void DestroyJoinedAway()
    {
        std::size_t kept = 0;
        for (CChartMesh* c : joinedAway) {
            if (trials.MayRead(c))
                joinedAway[kept++] = c;
            else
                Destroy(c);
        }
        joinedAway.resize(kept);
    }

    JoinTrials::Key Key(std::uint32_t a, std::uint32_t b) const { return {serial[a], serial[b]}; }

    WorkList& work;
    const std::uint64_t sizeLimit;
    std::vector<std::uint8_t> candidate;
    std::vector<Float3> normals;
    std::vector<ChartMergeItem> items;
    std::vector<std::uint64_t> serial;
    std::uint64_t nextSerial = 0;
    CPriorityHeap<ChartMergeItem> queue{false};
    std::vector<std::uint8_t> queued; // put in the queue at the start
    // with a statistics record: the chain of joins that made each chart (none for the
    // partition's charts)
    std::vector<AtlasStatistics::JoinChain> chains;
    std::uint32_t absorbed = 0;       // the chart the last accepted join took in
    // charts joined into others, destroyed once no join in the background can read them
    std::vector<CChartMesh*> joinedAway;
    // Joins of one and a half times the mesh's faces at most run at once: as fast as with no
    // bound on the large smooth bodies, whose few large charts otherwise try five or more joins
    // of a third of the mesh each at the same time.
    JoinTrials trials;
};

// The neighbours chart a may be joined with now, in its list's order.
std::vector<std::uint32_t> JoinPartners(const MergeState& m, std::uint32_t a)
{
    const CChartMesh* A = m.work[a];
    std::vector<std::uint32_t> partners;
    for (std::uint32_t nb : A->neighbourCharts) {
        const CChartMesh* B = m.work[nb];
        if (m.candidate[nb] == 1 && B && B->surfaceArea != 0.0f &&
            static_cast<std::uint64_t>(A->FaceCount()) + B->FaceCount() <= m.sizeLimit)
            partners.push_back(nb);
    }
    return partners;
}

// The joins of chart a with its partners, those of more than `largest` faces and the one with
// chart `left` left out.
void AppendJoinRequests(const MergeState& m, std::uint32_t a, std::vector<JoinTrials::Request>& requests,
                        std::uint64_t largest = ~std::uint64_t(0), std::uint32_t left = kNoIndex)
{
    for (std::uint32_t nb : JoinPartners(m, a))
        if (nb != left && std::uint64_t(m.work[a]->FaceCount()) + m.work[nb]->FaceCount() <= largest)
            requests.push_back({m.Key(a, nb), m.work[a], m.work[nb], nullptr});
}

// Starts the small joins chart a may take after the one it tries first and those of the charts
// next in the queue, so that the threads have work while the queue is worked through one chart at
// a time: those joins read only charts that exist now, and when a chart takes its join, its turn
// finds it done or under way. The joins the loop is expected to take are started by the forecast
// (Forecast), a large one it may take instead when it comes to it. Joins with chart a itself are
// not tried ahead: whether or not a takes a neighbour now, no such join is asked for again (a
// changes, or it stops being a candidate).
void StartJoins(MergeState& m, std::uint32_t a)
{
    std::vector<JoinTrials::Request> requests;
    AppendJoinRequests(m, a, requests, kLargestJoinAhead);
    const std::size_t wanted = 2 * std::size_t(qelta::algorithms::arenaThreads());
    if (m.trials.Running() < wanted) {
        std::vector<const ChartMergeItem*> next;
        for (std::size_t i = 0; i < m.queue.size(); ++i)
            next.push_back(m.queue.at(i));
        std::sort(next.begin(), next.end(), [](const ChartMergeItem* x, const ChartMergeItem* y) {
            return x->key != y->key ? x->key > y->key : x->position < y->position;
        });
        std::size_t charts = 0;
        for (std::size_t i = 0; i < next.size() && charts < kJoinLookahead &&
                                m.trials.Running() + requests.size() < wanted;
             ++i) {
            const std::uint32_t c = next[i]->index;
            if (!m.work[c] || c == a)
                continue;
            ++charts;
            AppendJoinRequests(m, c, requests, kLargestJoinAhead, a);
        }
    }
    m.trials.Start(requests);
}

// Orders a chart's neighbour list by how close each neighbour's normal is to the chart's own, the
// closest first; neighbours that left the list (exists false) keep their places.
template <class Exists, class NormalOf>
void SortByNormal(std::vector<std::uint32_t>& list, const Float3& own, Exists&& exists, NormalOf&& normalOf)
{
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (!exists(list[i]))
            continue;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (!exists(list[j]))
                continue;
            if (!(Dot(own, normalOf(list[i])) >= Dot(own, normalOf(list[j]))))
                std::swap(list[i], list[j]);
        }
    }
}

// The sum of a chart's face normals weighted by their areas, as AverageFaceNormal adds them.
Float3 WeightedNormalSum(const CChartMesh& chart)
{
    Float3 sum{0, 0, 0};
    for (const ChartFace& f : chart.faces)
        sum = sum + chart.inputMesh->faceNormals[f.idInRoot] * chart.inputMesh->faceAreas[f.idInRoot];
    return sum;
}

// What the merge loop will do next as far as it can be told now: the work list and the queue with
// every join it is expected to take taken (the first partner each chart tries, unless that join is
// known to give no chart; whether the atlas takes a join is not known before the join's layout,
// and a join is expected to be taken). A joined chart not made yet is known by its face count,
// area, normal and neighbours, which follow from its two charts; one whose topology is built is
// the joined chart itself. Every join on the way whose two charts exist (in the list, or as the
// topology of a join expected to be taken) is started, in the order the loop would ask for them,
// so that a join starts as soon as the charts it reads exist. A forecast that turns out wrong
// costs time, never a different atlas: the loop takes the joins it asks for, whoever started them.
class Forecast {
public:
    Forecast(MergeState& m) : m(m)
    {
        for (std::size_t i = 0; i < m.queue.size(); ++i) {
            const ChartMergeItem* item = m.queue.at(i);
            if (m.work[item->index])
                queue.push_back({item->key, item->index, item->position});
        }
    }

    // Follows the loop from its present turn: chart a, trying its partners from `from` on.
    void Run(std::uint32_t a, const std::vector<std::uint32_t>& partners, std::size_t from)
    {
        std::vector<std::uint32_t> tried(partners.begin() + std::ptrdiff_t(from), partners.end());
        std::uint32_t x = a;
        for (std::size_t step = 0; step < kForecastSteps; ++step) {
            bool taken = false;
            for (std::uint32_t p : tried) {
                JoinTrials::State known;
                const bool asked = Serial(x) != kNone && Serial(p) != kNone &&
                                   m.trials.Peek({Serial(x), Serial(p)}, &known);
                if (!asked && Chart(x) && Chart(p)) {
                    std::vector<JoinTrials::Request> one{
                        {{Serial(x), Serial(p)}, Chart(x), Chart(p), {KeepAlive(x), KeepAlive(p)}}};
                    if (AtlasStatistics* statistics = Chart(x)->Statistics())
                        if (one[0].keepAlive[0] || one[0].keepAlive[1])
                            statistics->CountJoinsOnTopology(1);
                    m.trials.Start(one);
                    Peek({Serial(x), Serial(p)}, &known);
                } else if (!asked) {
                    known = JoinTrials::State();
                }
                // no joined chart, or (in the loop's present turn, where the list is known) one the
                // atlas does not take: the loop tries the next partner
                if (known.done && (!known.joined || (x == a && !AcceptJoinByAtlasStretch(m.work, a, p, *known.joined))))
                    continue;
                Take(x, p, known);
                taken = true;
                break;
            }
            if (!taken)
                Entry(x).candidate = 0;
            if (!Next(&x))
                return;
            tried = Partners(x);
        }
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);
    static constexpr std::size_t kForecastSteps = 16;
    struct Planned {
        const CChartMesh* chart = nullptr; // none for a joined chart without its topology yet
        bool exists = true;
        std::uint64_t faces = 0;
        float area = 0.0f;
        Float3 sum{0, 0, 0}; // weighted normal sum
        Float3 normal{0, 0, 0};
        std::vector<std::uint32_t> neighbours;
        std::uint64_t serial = kNone;
        std::shared_ptr<const void> keepAlive;
        std::uint8_t candidate = 1;
    };
    struct Item {
        std::uint32_t key, index;
        std::int64_t position;
    };

    bool Peek(const JoinTrials::Key& key, JoinTrials::State* state) const { return m.trials.Peek(key, state); }

    // the forecast's record of chart x, made from the work list on first use
    Planned& Entry(std::uint32_t x)
    {
        auto found = charts.find(x);
        if (found != charts.end())
            return found->second;
        Planned& c = charts[x];
        const CChartMesh* real = m.work[x];
        c.chart = real;
        c.exists = real != nullptr;
        if (real) {
            c.faces = real->FaceCount();
            c.area = real->surfaceArea;
            c.normal = m.normals[x];
            c.neighbours = real->neighbourCharts;
            c.serial = m.serial[x];
            c.candidate = m.candidate[x];
        }
        return c;
    }
    const CChartMesh* Chart(std::uint32_t x) { return Entry(x).chart; }
    std::uint64_t Serial(std::uint32_t x) { return Entry(x).serial; }
    std::shared_ptr<const void> KeepAlive(std::uint32_t x) { return Entry(x).keepAlive; }
    Float3 Sum(std::uint32_t x)
    {
        Planned& c = Entry(x);
        if (c.chart && c.sum.x == 0.0f && c.sum.y == 0.0f && c.sum.z == 0.0f)
            c.sum = WeightedNormalSum(*c.chart);
        return c.sum;
    }

    // The join of x with p taken: x becomes the joined chart, p leaves; the neighbours as the
    // acceptance changes them.
    void Take(std::uint32_t x, std::uint32_t p, const JoinTrials::State& known)
    {
        Planned joined;
        joined.chart = known.topology;
        joined.faces = Entry(x).faces + Entry(p).faces;
        joined.area = Entry(x).area + Entry(p).area;
        joined.sum = known.topology ? WeightedNormalSum(*known.topology) : Sum(p) + Sum(x);
        const float length = Length(joined.sum);
        joined.normal = length > 0.0f ? joined.sum * (1.0f / length) : joined.sum;
        for (std::uint32_t k : Entry(p).neighbours)
            if (k != x)
                AppendUnique(joined.neighbours, k);
        for (std::uint32_t k : Entry(x).neighbours)
            if (k != p)
                AppendUnique(joined.neighbours, k);
        joined.serial = known.keepAlive ? known.joinedSerial : kNone;
        joined.keepAlive = known.keepAlive;
        for (std::uint32_t k : joined.neighbours) {
            std::vector<std::uint32_t>& list = Entry(k).neighbours;
            list.erase(std::remove(list.begin(), list.end(), p), list.end());
            AppendUnique(list, x);
        }
        Entry(p).exists = false;
        Entry(p).chart = nullptr;
        Entry(x) = std::move(joined);
        // x goes back into the queue with its new key, after the charts of equal key
        queue.push_back({kKeyBase - std::uint32_t(std::min<std::uint64_t>(Entry(x).faces, kKeyBase)), x,
                         std::numeric_limits<std::int64_t>::max()});
    }

    // The chart the queue gives next.
    bool Next(std::uint32_t* x)
    {
        for (;;) {
            if (queue.empty())
                return false;
            auto best = queue.begin();
            for (auto it = queue.begin(); it != queue.end(); ++it)
                if (it->key > best->key || (it->key == best->key && it->position < best->position))
                    best = it;
            const Item item = *best;
            queue.erase(best);
            if (!Entry(item.index).exists)
                continue;
            // an item whose chart has since been joined is out of date
            if (item.key != kKeyBase - std::uint32_t(std::min<std::uint64_t>(Entry(item.index).faces, kKeyBase)))
                continue;
            *x = item.index;
            return true;
        }
    }

    // The partners chart x would try, closest normal first.
    std::vector<std::uint32_t> Partners(std::uint32_t x)
    {
        std::vector<std::uint32_t> list = Entry(x).neighbours;
        SortByNormal(list, Entry(x).normal, [&](std::uint32_t y) { return Entry(y).exists; },
                     [&](std::uint32_t y) { return Entry(y).normal; });
        std::vector<std::uint32_t> kept;
        for (std::uint32_t y : list) {
            const Planned& c = Entry(y);
            if (c.candidate == 1 && c.exists && c.area != 0.0f && Entry(x).faces + c.faces <= m.sizeLimit)
                kept.push_back(y);
        }
        return kept;
    }

    MergeState& m;
    std::map<std::uint32_t, Planned> charts;
    std::vector<Item> queue;
};

HRESULT AbsorbBestNeighbour(MergeState& m, std::uint32_t a, bool* joined)
{
    *joined = false;
    WorkList& work = m.work;
    CChartMesh* A = work[a];
    std::vector<std::uint32_t>& list = A->neighbourCharts;
    if (list.empty())
        return S_OK;
    SortByNormal(list, m.normals[a], [&](std::uint32_t x) { return work[x] != nullptr; },
                 [&](std::uint32_t x) { return m.normals[x]; });
    const std::vector<std::uint32_t> partners = JoinPartners(m, a);
    // the join the loop takes first and those it is expected to ask for after it, then the
    // others of this turn and the small ones ahead
    Forecast(m).Run(a, partners, 0);
    StartJoins(m, a);
    // The first join in the list's order that the atlas takes is kept, the thread's generator
    // left as trying them one after another would leave it.
    std::unique_ptr<CChartMesh> accepted;
    std::uint32_t b = kNoIndex;
    std::uint64_t acceptedSerial = ~std::uint64_t(0);
    double acceptedSeconds = 0.0;
    for (std::size_t i = 0; i < partners.size(); ++i) {
        const std::uint32_t nb = partners[i];
        const JoinTrials::Key key = m.Key(a, nb);
        PhaseClock waiting(A->Statistics(), AtlasPhase::MergeWaits);
        const bool started = m.trials.Known(key) && m.trials.Started(key);
        // a join not asked for yet (one this chart may take instead of those before) is asked
        // for now
        if (!m.trials.Known(key))
            m.trials.Start({{key, A, work[nb], {}}});
        const auto waitStart = A->Statistics() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        JoinTrial& t = m.trials.Get(key, [&] { Forecast(m).Run(a, partners, i); });
        waiting.Stop();
        if (A->Statistics())
            A->Statistics()->NoteMergeWait(started, std::chrono::steady_clock::now() - waitStart);
        if (t.onTopology && A->Statistics())
            A->Statistics()->CountJoinOnTopologyUsed();
        LeaveThreadSequenceAfterSearch(t.directions);
        if (FAILED(t.result))
            return t.result;
        const bool taken = t.joined && AcceptJoinByAtlasStretch(work, a, nb, *t.joined);
        if (AtlasStatistics* statistics = A->Statistics())
            statistics->CountJoinOutcome(taken                 ? AtlasStatistics::JoinOutcome::Taken
                                         : t.joined            ? AtlasStatistics::JoinOutcome::AtlasStretch
                                         : t.laidOut     ? AtlasStatistics::JoinOutcome::NoLayout
                                                               : AtlasStatistics::JoinOutcome::NoChart);
        if (taken) {
            accepted = std::move(t.joined);
            acceptedSerial = t.joinedSerial;
            acceptedSeconds = t.seconds;
            b = nb;
            break;
        }
    }
    // the joins with the joined charts not taken go too
    m.trials.Forget(m.serial[a], acceptedSerial);
    if (!accepted) {
        m.candidate[a] = 0;
        return S_OK;
    }
    m.trials.Forget(m.serial[b], acceptedSerial);
    m.serial[a] = acceptedSerial;
    accepted->scheduler = A->scheduler;
    if (!CollectJoinedNeighbours(work, a, b, *accepted))
        return E_OUTOFMEMORY;
    for (std::uint32_t k : accepted->neighbourCharts) {
        if (!work[k])
            continue;
        std::vector<std::uint32_t>& nk = work[k]->neighbourCharts;
        nk.erase(std::remove(nk.begin(), nk.end(), b), nk.end());
        if (!AppendUnique(nk, a))
            return E_OUTOFMEMORY;
    }
    if (AtlasStatistics* statistics = A->Statistics()) {
        AtlasStatistics::JoinChain& chain = m.chains[a];
        const AtlasStatistics::JoinChain& other = m.chains[b];
        if (other.seconds > chain.seconds)
            chain = other;
        chain.seconds += acceptedSeconds;
        chain.joins += 1;
        chain.faces = accepted->FaceCount();
        statistics->NoteJoinChain(chain);
    }
    m.joinedAway.push_back(work[b]);
    work[b] = nullptr;
    m.absorbed = b;
    m.joinedAway.push_back(A);
    work[a] = accepted.release();
    CChartMesh::AverageFaceNormal(*work[a], &m.normals[a]);
    *joined = true;
    return S_OK;
}

HRESULT RunMergeQueue(WorkList& work, std::size_t chartLimit, std::uint64_t faceCount,
                      CProgressScheduler* scheduler)
{
    std::uint64_t budget =
        chartLimit != 0 && chartLimit < work.size() ? work.size() - chartLimit : 0xFFFFFFFEull;
    MergeState m(work, faceCount);
    for (std::uint32_t i = 0; i < work.size(); ++i) {
        CChartMesh::AverageFaceNormal(*work[i], &m.normals[i]);
        if (!work[i]->neighbourCharts.empty() && work[i]->surfaceArea != 0.0f &&
            !std::isnan(work[i]->surfaceArea)) {
            m.items[i].key = kKeyBase - work[i]->FaceCount();
            m.items[i].index = i;
            if (!m.queue.insert(&m.items[i]))
                return E_OUTOFMEMORY;
            m.queued[i] = 1;
        }
    }
    HRESULT hr = scheduler ? scheduler->AddWork(1) : S_OK;
    if (FAILED(hr))
        return hr;
    // A queued chart is done once it is joined into another (counted then, not when its item
    // comes out of the queue later) or leaves the queue unjoined; the count reaches the same
    // total as the queue's items, only sooner.
    std::uint64_t done = 0, reported = 0;
    while (!m.queue.empty()) {
        if (scheduler) {
            hr = done == reported ? scheduler->ReportCurrent() : scheduler->AddWork(done - reported);
            reported = done;
            if (FAILED(hr))
                return hr;
        }
        m.DestroyJoinedAway();
        ChartMergeItem* item = m.queue.pop();
        if (!work[item->index])
            continue;
        bool joined = false;
        hr = AbsorbBestNeighbour(m, item->index, &joined);
        if (FAILED(hr))
            return hr;
        if (!joined || m.queued[m.absorbed])
            ++done;
        if (joined) {
            item->key = kKeyBase - work[item->index]->FaceCount();
            if (!m.queue.insert(item))
                return E_OUTOFMEMORY;
            if (--budget == 0)
                break;
        }
    }
    return S_OK;
}

} // namespace

void CChartMesh::AverageFaceNormal(const CChartMesh& chart, Float3* normal)
{
    Float3 sum{0, 0, 0};
    for (const ChartFace& f : chart.faces)
        sum = sum + chart.inputMesh->faceNormals[f.idInRoot] * chart.inputMesh->faceAreas[f.idInRoot];
    const float len = Length(sum);
    *normal = len > 0.0f ? sum * (1.0f / len) : sum;
}

void CChartMesh::DiscardChartList(std::vector<CChartMesh*>& charts)
{
    for (CChartMesh* c : charts)
        Destroy(c);
    charts.clear();
}

HRESULT CChartMesh::HasSelfOverlappingBoundary(const CChartMesh& chart, bool* overlap)
{
    *overlap = false;
    return GuardAllocation([&]() -> HRESULT {
        std::vector<std::uint32_t> boundary;
        for (const ChartEdge& e : chart.edges)
            if (e.isBoundary)
                boundary.push_back(e.id);
        struct Box {
            float x0, y0, x1, y1;
        };
        std::vector<Box> boxes(boundary.size());
        for (std::size_t i = 0; i < boundary.size(); ++i) {
            const ChartEdge& e = chart.edges[boundary[i]];
            const Float2 p = chart.vertices[e.vertexIds[0]].uv, q = chart.vertices[e.vertexIds[1]].uv;
            boxes[i] = {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x),
                        std::max(p.y, q.y)};
        }
        for (std::size_t i = 0; i < boundary.size(); ++i) {
            const ChartEdge& ei = chart.edges[boundary[i]];
            for (std::size_t j = i + 1; j < boundary.size(); ++j) {
                const ChartEdge& ej = chart.edges[boundary[j]];
                if (ei.vertexIds[0] == ej.vertexIds[0] || ei.vertexIds[0] == ej.vertexIds[1] ||
                    ei.vertexIds[1] == ej.vertexIds[0] || ei.vertexIds[1] == ej.vertexIds[1])
                    continue;
                // segments whose boxes are apart cannot meet
                if (boxes[i].x1 < boxes[j].x0 || boxes[j].x1 < boxes[i].x0 ||
                    boxes[i].y1 < boxes[j].y0 || boxes[j].y1 < boxes[i].y0)
                    continue;
                if (SegmentsIntersect2D(chart.vertices[ei.vertexIds[0]].uv,
                                        chart.vertices[ei.vertexIds[1]].uv,
                                        chart.vertices[ej.vertexIds[0]].uv,
                                        chart.vertices[ej.vertexIds[1]].uv, nullptr)) {
                    *overlap = true;
                    return S_OK;
                }
            }
        }
        return S_OK;
    });
}

HRESULT CChartMesh::CountBoundaryLoops(const CChartMesh& chart, std::uint32_t* loopCount)
{
    *loopCount = 0;
    return GuardAllocation([&]() -> HRESULT {
        std::vector<char> visited(chart.vertices.size(), 0);
        std::uint32_t count = 0;
        std::vector<std::uint32_t> stack;
        for (const ChartVertex& start : chart.vertices) {
            if (!start.isBoundary || visited[start.id])
                continue;
            visited[start.id] = 1;
            stack.assign(1, start.id);
            while (!stack.empty()) {
                const ChartVertex& v = chart.vertices[stack.back()];
                stack.pop_back();
                if (v.adjacentVertices.empty())
                    continue;
                for (std::uint32_t w : {v.adjacentVertices.front(), v.adjacentVertices.back()})
                    if (chart.vertices[w].isBoundary && !visited[w]) {
                        visited[w] = 1;
                        stack.push_back(w);
                    }
            }
            ++count;
        }
        *loopCount = count;
        return S_OK;
    });
}

HRESULT CChartMesh::ReduceChartCount(std::vector<CChartMesh*>& charts, std::size_t chartLimit,
                                     CInputMesh* inputMesh, CProgressScheduler* scheduler)
{
    const PhaseClock clock(inputMesh->statistics, AtlasPhase::Merging, true);
    if (charts.size() < 4)
        return S_OK;
    struct MergingLayouts {
        AtlasStatistics* statistics;
        explicit MergingLayouts(AtlasStatistics* s) : statistics(s)
        {
            if (statistics)
                statistics->MergingLayouts(true);
        }
        ~MergingLayouts()
        {
            if (statistics)
                statistics->MergingLayouts(false);
        }
    } mergingLayouts(inputMesh->statistics);
    WorkList work;
    HRESULT hr = GuardAllocation([&]() -> HRESULT {
        work = charts;
        SortByFaceCount(work);
        return BuildNeighbourLists(work, inputMesh->adjacencyCopy.data(), inputMesh->faceCount);
    });
    if (FAILED(hr))
        return hr;
    if (scheduler && FAILED(hr = scheduler->AddWork(1)))
        return hr;
    charts.clear();
    hr = GuardAllocation([&]() { return RunMergeQueue(work, chartLimit, inputMesh->faceCount, scheduler); });
    if (FAILED(hr)) {
        DiscardChartList(work);
        return hr;
    }
    for (CChartMesh* c : work)
        if (c)
            charts.push_back(c);
    return S_OK;
}

} // namespace Charting
