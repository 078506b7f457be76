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
// How many of the charts next in the queue have their joins tried ahead at most.
constexpr std::size_t kJoinLookahead = 8;
// Joins of more faces than this are tried ahead only as the first join of one of the
// kLargeJoinsAhead charts next in the queue.
constexpr std::uint64_t kLargestJoinAhead = 4096;
constexpr std::size_t kLargeJoinsAhead = 4;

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
        // a join of a chart that is not in the list yet keeps the join that makes it
        std::shared_ptr<const void> keepAlive;
    };
    // What the merge loop does while it waits for a join whose joined chart has its topology:
    // called on the merge loop's thread with the joined chart and the number it would take.
    using Speculation = std::function<void(const CChartMesh& joined, std::uint64_t joinedSerial,
                                           std::shared_ptr<const void> keepAlive)>;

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
            slot->keepAlive = r.keepAlive;
            slot->trial.onTopology = r.keepAlive != nullptr;
            slot->trial.joinedSerial = serials++;
            slot->faces = std::uint64_t(r.a->FaceCount()) + r.b->FaceCount();
            trials.emplace(r.key, slot);
            const std::lock_guard<std::mutex> hold(waitingLock);
            waiting.push_back(slot);
        }
        StartWaiting();
    }

    // The join of a known pair, once it is worked out. While it is worked out, `speculate` is
    // called once its joined chart has its topology (on this thread, also when this thread works
    // the join out itself).
    JoinTrial& Get(const Key& key, const Speculation& speculate)
    {
        const std::shared_ptr<Slot> held = trials.at(key);
        Slot& slot = *held;
        const std::function<void()> notice = [&] {
            speculate(*slot.topology.load(), slot.trial.joinedSerial, held);
        };
        Work(slot, &notice);
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            finished.wait(hold, [&] {
                return slot.state.load() == kDone || (slot.topology.load() && !slot.noticed);
            });
            if (slot.state.load() == kDone)
                return slot.trial;
            slot.noticed = true;
            hold.unlock();
            notice();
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
        bool noticed = false;                       // the merge loop speculated on it (under `lock`)
        std::unique_ptr<CChartMesh> parked;         // a joined chart not kept, for later readers
        std::shared_ptr<const void> keepAlive;      // the join whose joined chart this one reads
    };

    // Works the join out unless another thread took it first.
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

    // `notice`, given when the merge loop works the join out itself, is called as soon as the
    // joined chart has its topology.
    void Work(Slot& slot, const std::function<void()>* notice = nullptr)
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
            auto topology = [&](CChartMesh* joined) {
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    slot.topology = joined;
                    slot.noticed = notice != nullptr;
                }
                finished.notify_all();
                if (notice)
                    (*notice)();
            };
            slot.trial.result = GuardAllocation([&] {
                return TryJoin(*slot.a, *slot.b, &slot.trial.joined, &slot.parked, abandoned, topology);
            });
            slot.trial.directions = EndDeferredSequence(previous);
            if (AtlasStatistics* statistics = slot.a->Statistics())
                statistics->CountJoinWorkedOut(!abandoned());
        }
        {
            const std::lock_guard<std::mutex> hold(lock);
            slot.state = kDone;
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
          queued(list.size(), 0), trials(faceCount + faceCount / 2, nextSerial)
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

// The join chart c would try first as things stand (its partner whose normal is closest to its
// own, chart `left` left out), when that join is of more than kLargestJoinAhead faces (a smaller
// one is asked for with the small joins).
void AppendFirstJoinRequest(const MergeState& m, std::uint32_t c, std::vector<JoinTrials::Request>& requests,
                            std::uint32_t left)
{
    std::uint32_t first = kNoIndex;
    float best = 0.0f;
    for (std::uint32_t nb : JoinPartners(m, c)) {
        const float d = Dot(m.normals[c], m.normals[nb]);
        if (nb != left && (first == kNoIndex || d > best)) {
            first = nb;
            best = d;
        }
    }
    if (first != kNoIndex && std::uint64_t(m.work[c]->FaceCount()) + m.work[first]->FaceCount() > kLargestJoinAhead)
        requests.push_back({m.Key(c, first), m.work[c], m.work[first], nullptr});
}

// Starts the joins chart a needs, the small joins of the charts next in the queue and the joins
// the next few charts would try first even when large, so that the threads have work while the
// queue is worked through one chart at a time: those joins read only charts that exist now, and
// when a chart takes its join, its turn finds it done or under way. More large joins tried ahead
// would take the threads from those needed first; a join that turns out not to be needed stops
// soon after one of its charts leaves the list. Joins with chart a itself are not tried ahead:
// whether or not a takes a neighbour now, no such join is asked for again (a changes, or it
// stops being a candidate).
void StartJoins(MergeState& m, std::uint32_t a)
{
    std::vector<JoinTrials::Request> requests;
    AppendJoinRequests(m, a, requests);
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
            if (charts++ < kLargeJoinsAhead)
                AppendFirstJoinRequest(m, c, requests, a);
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

// The joins the merge loop would ask for at its next turn, and ahead of it, if the atlas took
// the join of chart a with chart b, J, now: those with J among them. They read J's topology
// only, so they start while J is still being laid out; J takes chart a's place in the list
// under `serialJ`, as the join's acceptance puts it there. When the atlas does not take the
// join, these joins are dropped with it. The next chart is the one the queue would give with
// J in it; charts of equal face counts may come in another order, and then a join asked for
// here is not needed, which costs time, never a different result.
void SpeculateOnJoin(MergeState& m, std::uint32_t a, std::uint32_t b, const CChartMesh& J,
                     std::uint64_t serialJ, std::shared_ptr<const void> keepAlive)
{
    const WorkList& work = m.work;
    auto chart = [&](std::uint32_t x) -> const CChartMesh* {
        return x == a ? &J : x == b ? nullptr : work[x];
    };
    Float3 normalJ;
    CChartMesh::AverageFaceNormal(J, &normalJ);
    auto normalOf = [&](std::uint32_t x) { return x == a ? normalJ : m.normals[x]; };
    // J's neighbours as CollectJoinedNeighbours lists them, and theirs as the acceptance
    // changes them (b out, a in)
    std::vector<std::uint32_t> ofJ;
    for (std::uint32_t k : work[b]->neighbourCharts)
        if (k != a)
            AppendUnique(ofJ, k);
    for (std::uint32_t k : work[a]->neighbourCharts)
        if (k != b)
            AppendUnique(ofJ, k);
    auto neighbours = [&](std::uint32_t x) {
        if (x == a)
            return ofJ;
        std::vector<std::uint32_t> list = work[x]->neighbourCharts;
        if (std::find(ofJ.begin(), ofJ.end(), x) != ofJ.end()) {
            list.erase(std::remove(list.begin(), list.end(), b), list.end());
            AppendUnique(list, a);
        }
        return list;
    };
    auto partners = [&](std::uint32_t x, bool sorted) {
        std::vector<std::uint32_t> list = neighbours(x);
        if (sorted)
            SortByNormal(list, normalOf(x), [&](std::uint32_t y) { return chart(y) != nullptr; }, normalOf);
        std::vector<std::uint32_t> kept;
        for (std::uint32_t y : list) {
            const CChartMesh* Y = chart(y);
            if (m.candidate[y] == 1 && Y && Y->surfaceArea != 0.0f &&
                std::uint64_t(chart(x)->FaceCount()) + Y->FaceCount() <= m.sizeLimit)
                kept.push_back(y);
        }
        return kept;
    };
    // the queue with J in it, in the order it gives its charts
    struct Next {
        std::uint32_t key, index;
        std::int64_t position;
    };
    std::vector<Next> next{{kKeyBase - J.FaceCount(), a, std::numeric_limits<std::int64_t>::max()}};
    for (std::size_t i = 0; i < m.queue.size(); ++i) {
        const ChartMergeItem* item = m.queue.at(i);
        if (item->index != a && item->index != b && work[item->index])
            next.push_back({item->key, item->index, item->position});
    }
    std::sort(next.begin(), next.end(), [](const Next& x, const Next& y) {
        return x.key != y.key ? x.key > y.key : x.position < y.position;
    });
    std::vector<JoinTrials::Request> requests;
    auto ask = [&](std::uint32_t x, std::uint32_t y) {
        if (x == a || y == a)
            requests.push_back({{x == a ? serialJ : m.serial[x], y == a ? serialJ : m.serial[y]},
                                chart(x), chart(y), keepAlive});
    };
    const std::uint32_t first = next.front().index;
    for (std::uint32_t p : partners(first, true))
        ask(first, p);
    // the charts after it, as StartJoins looks ahead
    const std::size_t wanted = 2 * std::size_t(qelta::algorithms::arenaThreads());
    std::size_t charts = 0;
    for (std::size_t i = 1; i < next.size() && charts < kJoinLookahead &&
                            m.trials.Running() + requests.size() < wanted;
         ++i) {
        const std::uint32_t c = next[i].index;
        const std::vector<std::uint32_t> ofC = partners(c, false);
        if (charts++ < kLargeJoinsAhead) {
            std::uint32_t best = kNoIndex;
            float closest = 0.0f;
            for (std::uint32_t p : ofC) {
                const float d = Dot(normalOf(c), normalOf(p));
                if (p != first && (best == kNoIndex || d > closest)) {
                    best = p;
                    closest = d;
                }
            }
            if (best != kNoIndex &&
                std::uint64_t(chart(c)->FaceCount()) + chart(best)->FaceCount() > kLargestJoinAhead)
                ask(c, best);
        }
        for (std::uint32_t p : ofC)
            if (p != first && std::uint64_t(chart(c)->FaceCount()) + chart(p)->FaceCount() <= kLargestJoinAhead)
                ask(c, p);
    }
    if (AtlasStatistics* statistics = J.Statistics()) {
        std::uint64_t started = 0;
        for (const JoinTrials::Request& r : requests)
            started += m.trials.Known(r.key) ? 0 : 1;
        statistics->CountJoinsOnTopology(started);
    }
    m.trials.Start(requests);
}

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
    StartJoins(m, a);
    // The first join in the list's order that the atlas takes is kept, the thread's generator
    // left as trying them one after another would leave it.
    std::unique_ptr<CChartMesh> accepted;
    std::uint32_t b = kNoIndex;
    std::uint64_t acceptedSerial = ~std::uint64_t(0);
    for (std::uint32_t nb : partners) {
        PhaseClock waiting(A->Statistics(), AtlasPhase::MergeWaits);
        const bool started = m.trials.Started(m.Key(a, nb));
        const auto waitStart = A->Statistics() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        JoinTrial& t = m.trials.Get(m.Key(a, nb), [&](const CChartMesh& J, std::uint64_t serialJ,
                                                      std::shared_ptr<const void> keepAlive) {
            SpeculateOnJoin(m, a, nb, J, serialJ, std::move(keepAlive));
        });
        waiting.Stop();
        if (A->Statistics())
            A->Statistics()->NoteMergeWait(started, std::chrono::steady_clock::now() - waitStart);
        if (t.onTopology && A->Statistics())
            A->Statistics()->CountJoinOnTopologyUsed();
        LeaveThreadSequenceAfterSearch(t.directions);
        if (FAILED(t.result))
            return t.result;
        if (t.joined && AcceptJoinByAtlasStretch(work, a, nb, *t.joined)) {
            accepted = std::move(t.joined);
            acceptedSerial = t.joinedSerial;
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
