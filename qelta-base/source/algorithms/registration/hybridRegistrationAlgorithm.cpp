#include "algorithms/registration/hybridRegistrationAlgorithm.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include <oneapi/tbb/flow_graph.h>
#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelFor.h"
#include "algorithms/registration/frameBox.h"
#include "algorithms/registration/pairRegistration.h"
#include "algorithms/registration/placementAudit.h"
#include "types/scan.h"
#include "types/triMesh.h"
#include "types/verify.h"

namespace qelta::algorithms {

namespace {

using FramePtr = std::shared_ptr<surfaceDataNode>;
using NodePtr = std::shared_ptr<dataNode>;

constexpr float kLoopLimit = 5.0f;

// An edge no registration placed. Every edge of this algorithm carries the result of registerPair.
bool failed(const edgePtr& e)
{
    return !e || !e->statistics || !static_cast<const registeredPair&>(*e->statistics).placed();
}

float loopError(const dataNode& node, const std::vector<Pose>& chain)
{
    const auto& r = node.representation;
    return r ? loopClosureError(r->pointData(), r->pointCount(), chain) : 0.0f;
}

// body(i) for every i below count, one index a task, on the threads of the stage's arena.
template <class Body>
void parallelOver(std::size_t count, Body body)
{
    parallelForWithExceptions(
        arenaThreads(), 0, static_cast<long long>(count), [&](int, long long i) { body(static_cast<std::size_t>(i)); }, 1);
}

// What the flow graph of one scan shares among its bodies.
struct ScanGraph {
    std::vector<FramePtr> frames;
    NodePtr group;                      // the current group
    std::vector<std::int64_t> references; // entry g: frame index of group g's reference
    // Per frame: where its registration onto a reference starts from (with one scan the chain of
    // neighbour registrations, else the stored transform), the motion from the predecessor that
    // chain took, and the registration onto its reference.
    std::vector<Pose> chained, steps;
    std::vector<std::shared_ptr<registeredPair>> onReference;
    // Per frame: it starts a group because nothing before it took it (a break), and which frame
    // it hangs on (its predecessor, or the earlier frame that took it).
    std::vector<char> broke;
    std::vector<std::size_t> hangsOn;
    dataNode* scanNode = nullptr;
    bool several = false;
};

struct PairMessage {
    FramePtr frame, previous;
    edgePtr edge;
};
using PairPtr = std::shared_ptr<PairMessage>;

// The frames before frame l (its predecessor aside) whose boxes, where they lie now, share most
// with the box of `r` placed by `estimate`: at most three, most shared first.
std::vector<std::size_t> overlapping(const ScanGraph& st, const Pose& estimate, const representationType& r, std::size_t l)
{
    if (r.pointCount() == 0 || l < 1)
        return {};
    frameBox box;
    box.low = r.boxMin();
    box.high = r.boxMax();
    return mostOverlapping(
        l - 1,
        [&](std::size_t q) {
            const auto& other = *st.frames[q]->representation;
            frameBox b;
            if (other.pointCount() == 0)
                return b;
            b.low = other.boxMin();
            b.high = other.boxMax();
            return b.placed(Mat4(st.several ? st.frames[q]->transform() : st.chained[q]));
        },
        box.placed(Mat4(estimate)), 3);
}

// The loop test of group assignment: frame L, its predecessor P and the reference Ref.
float referenceLoopError(const surfaceDataNode& L, const dataNode& P, const dataNode& Ref)
{
    if (&Ref == &P)
        return -1.0f;
    std::vector<Pose> chain;
    if (auto e = L.edgeTo(&P))
        chain.push_back(e->transformFrom(&L));
    if (auto e = P.edgeTo(&Ref))
        chain.push_back(e->transformFrom(&P));
    if (auto e = L.edgeTo(&Ref))
        chain.push_back(e->transformFrom(&Ref));
    return chain.size() < 3 ? -1.0f : loopError(L, chain);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// hybridRegistrationAlgorithm

hybridRegistrationAlgorithm::~hybridRegistrationAlgorithm()
{
    root_.reset();
}

void hybridRegistrationAlgorithm::report(int percent)
{
    if (progress)
        progress->progress(percent);
}

int hybridRegistrationAlgorithm::init(algorithmData* d)
{
    int code = algorithmBase::init(d);
    if (code != resultSuccess)
        return code;
    code = cleanup();
    if (code != resultSuccess)
        return code;
    report(0);
    lost_.clear();
    audited_.clear();
    pairFits_.clear();
    unplaced_.clear();
    root_ = std::make_shared<dataNode>();
    root_->reserveChildren(data->input.size());
    for (const auto& scan : data->input) {
        auto node = std::make_shared<dataNode>();
        const int frames = scan ? scan->frameCount() : 0;
        node->reserveChildren(static_cast<std::size_t>(frames));
        root_->addChild(node);
    }
    // The ICP needs normals; the frames are shared with the caller, so they are made here, once.
    computeFrameNormals(data->input, data->threads);
    return resultSuccess;
}

int hybridRegistrationAlgorithm::cleanup()
{
    root_.reset();
    return resultSuccess;
}

int hybridRegistrationAlgorithm::run(int part)
{
    if (part != 0)
        return resultSuccess;
    // The runner asked for data->threads parts: the loops and flow graphs get that many threads.
    int code = resultSuccess;
    inArena(data->threads, [&] { code = runPhases(); });
    return code;
}

int hybridRegistrationAlgorithm::runPhases()
{
    const bool several = data->input.size() > 1;
    int total = 0;
    for (const auto& scan : data->input)
        total += scan ? scan->frameCount() : 0;

    // Phase 1: frames, per scan, into groups.
    qelta::types::progressRange frameProgress(progress, 0, 40, total);
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        if (!data->input[s] || data->input[s]->frameCount() == 0)
            continue;
        if (!registerScanFrames(s, several, frameProgress))
            return resultCancelled;
    }

    // Phase 2: the groups of all scans, each with a merged representation, registered pairwise.
    if (cancelled())
        return resultCancelled;
    root_->collapse();
    const std::vector<NodePtr> groups = root_->getChildren();
    report(40);
    parallelOver(groups.size(), [&](std::size_t k) { groups[k]->prepare(); });
    registerGroupPairs(groups, several);
    if (cancelled())
        return resultCancelled;
    report(90);

    // Phases 3 and 4: switch off group edges that no consistent triangle supports.
    filterEdges(groups);
    supportByTriangles(groups);

    // Phase 5: relaxation.
    qelta::types::progressRange relaxProgress(progress, 90, 100, 200);
    std::vector<Pose> corrections(groups.size());
    for (int iteration = 0; iteration < 200; ++iteration) {
        if (cancelled())
            return resultCancelled;
        recheckEdges(groups);
        parallelOver(groups.size(), [&](std::size_t k) { corrections[k] = groups[k]->relaxationCorrection(); });
        for (std::size_t k = 0; k < groups.size(); ++k)
            groups[k]->pose = corrections[k] * groups[k]->pose;
        relaxProgress.stepDone();
    }
    placeUnlinked(groups);
    auditPlacement(groups);
    reportUnplaced();
    return resultSuccess;
}

bool hybridRegistrationAlgorithm::registerScanFrames(std::size_t s, bool several,
                                                     qelta::types::progressRange& frameProgress)
{
    const auto& scan = *data->input[s];
    const auto n = static_cast<std::size_t>(scan.frameCount());
    ScanGraph st;
    st.scanNode = root_->getChildren()[s].get();
    st.several = several;
    st.frames.resize(n);
    parallelOver(n, [&](std::size_t i) {
        if (cancelled())
            return;
        // Every frame starts from its stored transform: the scanner's own estimate of the motion is
        // what makes frames far apart (or on a symmetric shape) registrable at all.
        const Pose start = poseFromRows(scan.getFrameTransform(static_cast<int>(i)));
        st.frames[i] = std::make_shared<surfaceDataNode>(nullptr, scan.frameAt(static_cast<int>(i)), start,
                                                         std::make_pair(static_cast<std::int64_t>(s), static_cast<std::int64_t>(i)),
                                                         scan.getId());
    });
    if (cancelled())
        return false;
    st.group = std::make_shared<dataNode>();
    st.scanNode->addChild(st.group);
    st.references = {0};
    st.chained.assign(n, Pose::Identity());
    st.steps.assign(n, Pose::Identity());
    st.onReference.assign(n, nullptr);
    st.broke.assign(n, 0);
    st.hangsOn.assign(n, 0);
    st.chained[0] = st.frames[0]->transform();

    tbb::flow::graph g;
    std::size_t emitted = 0;
    tbb::flow::input_node<std::int64_t> source(g, [&](tbb::flow_control& control) -> std::int64_t {
        if (cancelled() || emitted >= n) {
            control.stop();
            return 0;
        }
        return static_cast<std::int64_t>(emitted++);
    });

    // Every frame onto its predecessor: these registrations depend on nothing else, so they run
    // side by side, ahead of the frames taken up in order below.
    tbb::flow::function_node<std::int64_t, PairPtr> registerNeighbours(g, tbb::flow::unlimited, [&](std::int64_t i) {
        if (cancelled())
            g.cancel();
        auto m = std::make_shared<PairMessage>();
        m->frame = st.frames[static_cast<std::size_t>(i)];
        if (i == 0)
            return m;
        m->previous = st.frames[static_cast<std::size_t>(i - 1)];
        // Both frames are still at their stored transforms here: the result is the motion between
        // them, measured from the stored motion.
        auto statistics = registerPair(m->frame->representation, m->frame->transform(), m->previous->representation,
                                       m->previous->transform(), 1.0f, !several,
                                       registrationSeed({s, static_cast<std::uint64_t>(i), 0}), true);
        m->edge = std::make_shared<edgeType>(m->frame, m->previous, statistics);
        return m;
    });

    tbb::flow::sequencer_node<PairPtr> inOrder(g, [](const PairPtr& m) { return static_cast<std::size_t>(m->frame->frameIndex); });

    // The frames one at a time, in frame order: link the neighbour edge, register the frame onto
    // the reference of the group current now (its ICP on all threads), decide whether it starts a
    // new group, and file it in its group. A frame its predecessor does not take is registered onto
    // the frames before it that it overlaps most; one that none takes is a break and starts a group
    // of its own, onto which the frames after it register. Each frame is registered onto the
    // reference that frame order gives it; nothing here runs beside anything else that reads or
    // writes the same frames, so no lock is needed.
    // The fit of a registration that placed a frame, where the frames keep it: with one scan where
    // the registration put it, with several where the scanner did (the frames keep their stored
    // transforms within their groups).
    const auto keepFit = [&](const registeredPair& pair) {
        if (!pair.placed())
            return;
        const double fit = several ? pair.atMotion.fit : pair.meeting.fit;
        if (fit < std::numeric_limits<double>::max())
            pairFits_.push_back(fit);
    };
    tbb::flow::function_node<PairPtr, tbb::flow::continue_msg> place(g, tbb::flow::serial, [&](const PairPtr& m) {
        if (cancelled())
            g.cancel();
        const FramePtr& L = m->frame;
        const auto l = static_cast<std::size_t>(L->frameIndex);
        FramePtr P = m->previous; // the frame L hangs on
        bool broke = false;
        if (l > 0) {
            L->addEdge(m->edge);
            m->previous->addEdge(m->edge);
            edgePtr step = m->edge;
            // Where the scanner's motion from its predecessor puts it.
            const Pose stored = P->transform().inverse() * L->transform();
            const Pose estimate = several ? L->transform() : Pose(st.chained[l - 1] * stored);
            if (failed(step)) {
                for (const std::size_t q : overlapping(st, estimate, *L->representation, l)) {
                    const FramePtr& Q = st.frames[q];
                    const Pose at = several ? Q->transform() : st.chained[q];
                    auto statistics = registerPair(L->representation, estimate, Q->representation, at, 1.0f, !several,
                                                   registrationSeed({s, l, q, 0}), true);
                    if (statistics->placed()) {
                        step = std::make_shared<edgeType>(L, Q, statistics);
                        L->addEdge(step);
                        Q->addEdge(step);
                        P = Q;
                        break;
                    }
                    Q->representation->releaseSearch();
                }
            }
            broke = failed(step);
            if (!broke)
                keepFit(static_cast<const registeredPair&>(*step->statistics));
            st.hangsOn[l] = static_cast<std::size_t>(P->frameIndex);
            if (several) {
                st.chained[l] = L->transform();
            } else {
                // A break keeps the scanner's motion from its predecessor.
                st.steps[l] = broke ? stored : step->transformFrom(L.get());
                st.chained[l] = (broke ? st.chained[l - 1] : st.chained[static_cast<std::size_t>(P->frameIndex)]) * st.steps[l];
                L->pose = st.chained[l];
            }
            if (broke) {
                // The frame is the reference of a group of its own.
                st.broke[l] = 1;
                st.references.push_back(L->frameIndex);
                st.group = std::make_shared<dataNode>();
                st.scanNode->addChild(st.group);
            } else {
                const FramePtr& Ref = st.frames[static_cast<std::size_t>(st.references.back())];
                auto onReference = registerPair(L->representation, st.chained[l], Ref->representation,
                                                st.chained[static_cast<std::size_t>(Ref->frameIndex)], 1.0f, false,
                                                registrationSeed({s, l, static_cast<std::uint64_t>(Ref->frameIndex), 1}), true);
                L->addEdge(std::make_shared<edgeType>(L, Ref, onReference));
                st.onReference[l] = onReference;
                keepFit(*onReference);
                const float e = referenceLoopError(*L, *P, *Ref);
                // The overlap of L with the reference where its registration onto it leaves it (the
                // pairs that end on a border point count: they were found within reach all the same).
                const float overlap = static_cast<float>(onReference->meeting.share);
                if (Ref != P && (!(e >= 0.0f) || e > kLoopLimit || !(overlap >= 0.5f))) {
                    st.references.push_back(L->frameIndex);
                    st.group = std::make_shared<dataNode>();
                    st.scanNode->addChild(st.group);
                }
            }
        }
        st.group->addChild(L);
        if (!several && l != 0) {
            const dataNode* R = st.group->childCount() == 1 ? P.get() : st.group->getChildren().front().get();
            const auto e = L->edgeTo(R);
            // Without a registration onto R the frame follows its predecessor's final pose.
            L->pose = e && !failed(e) ? Pose(R->pose * e->transformFrom(L.get())) : Pose(P->pose * st.steps[l]);
        }
        // The kd-trees that have served: the predecessor's (both of its neighbour registrations are
        // done) and that of the frame L hangs on, unless it is the reference; the old reference's
        // once a new group has started.
        const auto reference = static_cast<std::size_t>(st.references.back());
        if (l > 0 && reference != l - 1)
            st.frames[l - 1]->representation->releaseSearch();
        if (l > 0 && static_cast<std::size_t>(P->frameIndex) != reference)
            P->representation->releaseSearch();
        if (st.references.size() > 1) {
            const auto old = static_cast<std::size_t>(st.references[st.references.size() - 2]);
            if (old + 1 < l)
                st.frames[old]->representation->releaseSearch();
        }
        frameProgress.stepDone();
        return tbb::flow::continue_msg();
    });

    // The neighbour registrations run at most a few frames ahead of the ordered pass: a frame's
    // kd-tree is built by its first registration and let go by the pass, so only the trees of the
    // frames in between (and of the reference) are alive at once.
    tbb::flow::limiter_node<std::int64_t> ahead(
        g, static_cast<std::size_t>(2 * oneapi::tbb::this_task_arena::max_concurrency() + 2));
    tbb::flow::make_edge(source, ahead);
    tbb::flow::make_edge(ahead, registerNeighbours);
    tbb::flow::make_edge(registerNeighbours, inOrder);
    tbb::flow::make_edge(inOrder, place);
    tbb::flow::make_edge(place, ahead.decrementer());
    source.activate();
    g.wait_for_all();
    if (cancelled())
        return false;
    // A break that no frame after it hangs on is a frame alone that nothing took: it goes back into
    // its predecessor's group, where it keeps its stored place (and, with one scan, the scanner's
    // motion from its predecessor), and its points leave that group's merged cloud: they would
    // only pull the group's registrations and relaxation.
    const auto& scanGroups = st.scanNode->getChildren();
    std::vector<NodePtr> keep;
    for (const auto& group : scanGroups) {
        const auto& children = group->getChildren();
        const auto* only = children.size() == 1 ? dynamic_cast<surfaceDataNode*>(children.front().get()) : nullptr;
        const auto i = only ? static_cast<std::size_t>(only->frameIndex) : 0;
        const bool alone = only && i > 0 && st.broke[i] && (i + 1 >= n || st.hangsOn[i + 1] != i) && !keep.empty();
        if (!alone) {
            keep.push_back(group);
            continue;
        }
        lost_[static_cast<std::int64_t>(s)].insert(static_cast<std::int64_t>(i));
        st.frames[i]->representation = std::make_shared<representationType>(nullptr, scan.getId());
        keep.back()->addChild(children.front());
    }
    if (keep.size() != scanGroups.size())
        st.scanNode->replaceChildren(keep);
    for (const auto& frame : st.frames)
        frame->representation->releaseSearch();
    return true;
}

void hybridRegistrationAlgorithm::registerGroupPairs(const std::vector<NodePtr>& groups, bool several)
{
    const std::size_t G = groups.size();
    const std::size_t pairs = G * (G - (G > 0 ? 1 : 0)) / 2;
    if (pairs == 0)
        return;
    qelta::types::progressRange pairProgress(progress, 40, 90, static_cast<int>(pairs));
    // Groups of one scan hold the scanner's motion between them; those of different scans nothing.
    std::vector<std::int64_t> scanOf(G, -1);
    for (std::size_t k = 0; k < G; ++k) {
        const auto& children = groups[k]->getChildren();
        if (const auto* frame = children.empty() ? nullptr : dynamic_cast<const surfaceDataNode*>(children.front().get()))
            scanOf[k] = frame->scanIndex;
    }
    std::vector<std::shared_ptr<registeredPair>> results(pairs);
    parallelOver(pairs, [&](std::size_t q) {
        if (cancelled())
            return;
        std::size_t j = G - 1, i = q;
        while (j <= i) {
            i -= j;
            j -= 1;
        }
        results[q] = registerPair(groups[j]->representation, groups[j]->pose, groups[i]->representation, groups[i]->pose,
                                  0.4f, !several, registrationSeed({j, i, 2}), scanOf[j] >= 0 && scanOf[j] == scanOf[i]);
        pairProgress.stepDone();
    });
    // Edges join their groups in pair order, whichever registration finished first: the order of
    // a group's edges decides the order of the sums the relaxation forms.
    for (std::size_t q = 0, j = G - 1, i = 0; q < pairs; ++q) {
        const auto& statistics = results[q];
        // A correction whose run did not settle (still sliding when the iteration limit ended it)
        // measured no motion: it would place a group wherever it stopped. A pair kept where the
        // poses put it stands on the clouds' fit there.
        const bool stands = statistics && statistics->placed() && statistics->meeting.fit < 1.9 &&
                            (statistics->outcome == checkedCorrection::kept || statistics->converged);
        if (stands) {
            auto edge = std::make_shared<edgeType>(groups[j], groups[i], statistics);
            groups[j]->addEdge(edge);
            groups[i]->addEdge(edge);
        }
        if (++i == j) {
            i = 0;
            --j;
        }
    }
}

void hybridRegistrationAlgorithm::filterEdges(const std::vector<NodePtr>& groups)
{
    // Each edge is judged once, by its source, so the two ends never disagree or race.
    parallelOver(groups.size(), [&](std::size_t k) {
        dataNode* P = groups[k].get();
        const auto previous = P->previousSibling(), next = P->nextSibling();
        for (const auto& u : P->getEdges()) {
            if (u->source.lock().get() != P)
                continue;
            const auto B = u->otherEnd(P);
            if (!B || B == previous || B == next)
                continue;
            bool supported = false;
            for (const auto& X : {B->nextSibling(), B->previousSibling(), next, previous}) {
                if (!X)
                    continue;
                const auto bx = B->edgeTo(X.get()), xp = X->edgeTo(P);
                if (!bx || !xp)
                    continue;
                const float e = loopError(*P, {u->transformFrom(P), bx->transformFrom(B.get()), xp->transformFrom(X.get())});
                supported = supported || !(e >= kLoopLimit);
            }
            u->setActive(supported);
        }
    });
}

namespace {

struct triangleSupport {
    edgePtr edge;
    std::map<std::int64_t, float> errors; // by position of the third group
    float mean = -1.0f;

    void update()
    {
        if (errors.empty()) {
            mean = -1.0f;
            return;
        }
        float sum = 0.0f;
        for (const auto& e : errors)
            sum += e.second;
        mean = sum / static_cast<float>(errors.size());
    }
};

} // namespace

void hybridRegistrationAlgorithm::supportByTriangles(const std::vector<NodePtr>& groups)
{
    std::map<const dataNode*, std::int64_t> position;
    for (std::size_t k = 0; k < groups.size(); ++k)
        position[groups[k].get()] = static_cast<std::int64_t>(k);

    std::vector<triangleSupport> records;
    for (const auto& N : groups) {
        for (const auto& e : N->getEdges()) {
            if (!e->isActive() || e->target.lock() != N)
                continue;
            const auto X = e->source.lock();
            if (!X)
                continue;
            triangleSupport t{e, {}, -1.0f};
            for (const auto& e2 : N->getEdges()) {
                if (e2 == e || !e2->isActive())
                    continue;
                const auto Y = e2->otherEnd(N.get());
                const auto xy = Y ? X->edgeTo(Y.get()) : nullptr;
                if (xy && xy->isActive())
                    t.errors[position[Y.get()]] =
                        loopError(*N, {e->transformFrom(N.get()), xy->transformFrom(X.get()), e2->transformFrom(Y.get())});
            }
            t.update();
            records.push_back(std::move(t));
        }
    }

    auto byMeanDescending = [](const triangleSupport& a, const triangleSupport& b) { return a.mean > b.mean; };
    std::stable_sort(records.begin(), records.end(), byMeanDescending);
    while (!records.empty() && !(records.front().mean <= kLoopLimit)) {
        triangleSupport& worst = records.front();
        worst.edge->setActive(false);
        worst.errors.clear();
        worst.update();
        const auto source = worst.edge->source.lock(), target = worst.edge->target.lock();
        for (std::size_t r = 1; r < records.size(); ++r) {
            auto& s = records[r];
            if (s.edge->touches(source.get()))
                s.errors.erase(position[target.get()]);
            if (s.edge->touches(target.get()))
                s.errors.erase(position[source.get()]);
            s.update();
        }
        std::stable_sort(records.begin(), records.end(), byMeanDescending);
    }

    // An edge without any triangle between groups that are not neighbours stands only when the
    // frames at the groups' ends were registered onto each other.
    for (const auto& r : records) {
        if (r.mean >= 0.0f)
            continue;
        const auto source = r.edge->source.lock(), target = r.edge->target.lock();
        if (!source || !target || std::abs(position[source.get()] - position[target.get()]) <= 1)
            continue;
        const auto& a = source->getChildren();
        const auto& b = target->getChildren();
        const bool joined = !a.empty() && !b.empty() &&
                            (a.front()->edgeTo(b.back().get()) || a.back()->edgeTo(b.front().get()));
        if (!joined)
            r.edge->setActive(false);
    }
}

void hybridRegistrationAlgorithm::recheckEdges(const std::vector<NodePtr>& groups)
{
    parallelOver(groups.size(), [&](std::size_t k) {
        dataNode* R = groups[k].get();
        for (const auto& e : R->getEdges()) {
            if (e->source.lock().get() != R)
                continue; // judged by its source only
            const auto O = e->otherEnd(R);
            if (!O)
                continue;
            const float c = loopError(*R, {Pose(O->pose * e->transformFrom(R) * R->pose.inverse())});
            const std::size_t fixed = e->statistics->features.size();
            const float fixedDistance = e->statistics->feature_residual;
            if (e->isActive()) {
                if (c > 150.0f && (fixed < 6 || !(fixedDistance <= 1.25f)))
                    e->setActive(false);
            } else if (!(c >= 15.0f) && fixed > 2 && fixedDistance < 1.25f) {
                e->setActive(true);
            }
        }
    });
}

void hybridRegistrationAlgorithm::placeUnlinked(const std::vector<NodePtr>& groups)
{
    // Groups joined by active edges, each set found from its first group in root order.
    std::map<const dataNode*, std::size_t> position;
    for (std::size_t k = 0; k < groups.size(); ++k)
        position[groups[k].get()] = k;
    auto joinedSets = [&](const std::vector<std::vector<std::size_t>>& links) {
        std::vector<std::size_t> component(groups.size(), groups.size());
        for (std::size_t first = 0; first < groups.size(); ++first) {
            if (component[first] != groups.size())
                continue;
            std::vector<std::size_t> todo{first};
            component[first] = first;
            while (!todo.empty()) {
                const std::size_t k = todo.back();
                todo.pop_back();
                for (const std::size_t other : links[k]) {
                    if (component[other] == groups.size()) {
                        component[other] = first;
                        todo.push_back(other);
                    }
                }
            }
        }
        return component;
    };
    std::vector<std::vector<std::size_t>> links(groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        for (const auto& e : groups[k]->getEdges()) {
            const auto other = e->isActive() ? e->otherEnd(groups[k].get()) : nullptr;
            const auto found = other ? position.find(other.get()) : position.end();
            if (found != position.end())
                links[k].push_back(found->second);
        }
    }
    const std::vector<std::size_t> component = joinedSets(links);

    // The relaxation fixes no pose, so each set may have drifted as a whole: its first group goes
    // back to where it started, and a set of one group does not move at all.
    std::vector<Pose> back(groups.size(), Pose::Identity());
    for (std::size_t k = 0; k < groups.size(); ++k)
        if (component[k] == k)
            back[k] = groups[k]->pose.inverse();
    for (std::size_t k = 0; k < groups.size(); ++k)
        groups[k]->pose = component[k] == k ? Pose(Pose::Identity()) : Pose(back[component[k]] * groups[k]->pose);

}

void hybridRegistrationAlgorithm::auditPlacement(const std::vector<NodePtr>& groups)
{
    // The units: each group with the frames of it that have points, by the group's merged cloud;
    // and each lost frame with points, by its own (it left its group's cloud). A group that the
    // audit does not keep where the registration put it can hold frames that were placed right
    // beside frames that were not (a frame before a tracking jump, with the jumped frames
    // registered onto it): the audit is made again with each frame with points of such a group as
    // a unit of its own, so that a frame that fits where it is stays there.
    struct Owner {
        dataNode* group;
        dataNode* frame; // the frame the unit is, when it is one frame out of its group; else null
    };
    const auto meshOf = [&](const surfaceDataNode& f) {
        return data->input[static_cast<std::size_t>(f.scanIndex)]->frameAt(static_cast<int>(f.frameIndex));
    };
    const auto storedOf = [&](const surfaceDataNode& f) {
        return poseFromRows(data->input[static_cast<std::size_t>(f.scanIndex)]->getFrameTransform(static_cast<int>(f.frameIndex)));
    };
    std::vector<std::int32_t> types;
    for (const auto& scan : data->input)
        types.push_back(scan ? scan->getId() : 0);

    std::vector<auditUnit> sorted;
    std::vector<Owner> sortedOwners;
    auditResult audit;
    // `kept`: the units (by the group, or the frame out of its group, they are) that an earlier
    // audit kept where they are.
    const auto runAudit = [&](const std::set<const dataNode*>& split, const std::set<const dataNode*>& kept) {
        std::vector<auditUnit> units;
        std::vector<Owner> owners;
        std::vector<auditFrame> frames;
        for (const auto& group : groups) {
            const bool apart = split.count(group.get()) != 0;
            auditUnit unit;
            unit.cloud = group->representation;
            unit.pose = group->pose;
            std::vector<std::pair<const qelta::types::triMesh*, Pose>> seen;
            std::vector<auditFrame> own;
            for (const auto& child : group->getChildren()) {
                const auto* frame = dynamic_cast<const surfaceDataNode*>(child.get());
                if (!frame)
                    continue;
                const auto mesh = meshOf(*frame);
                const bool withPoints = mesh && mesh->getPointCount() > 0;
                const auto scan = static_cast<std::size_t>(frame->scanIndex);
                if (isLost(*frame) || apart) {
                    // a frame of a split group without points keeps its place in the group
                    if (!withPoints)
                        continue;
                    auditUnit alone;
                    alone.scan = scan;
                    alone.frames = {frame->frameIndex};
                    alone.cloud = std::make_shared<representationType>(mesh, data->input[scan]->getId());
                    alone.markers = collectMarkers({{mesh.get(), Pose::Identity()}});
                    alone.pose = group->pose * child->pose;
                    frames.push_back({scan, frame->frameIndex, units.size(), Pose::Identity(), storedOf(*frame)});
                    units.push_back(std::move(alone));
                    owners.push_back({group.get(), child.get()});
                    continue;
                }
                unit.scan = scan;
                unit.frames.push_back(frame->frameIndex);
                if (withPoints) {
                    seen.emplace_back(mesh.get(), child->pose);
                    own.push_back({scan, frame->frameIndex, 0, child->pose, storedOf(*frame)});
                }
            }
            if (unit.frames.empty())
                continue;
            unit.markers = collectMarkers(seen);
            for (auto& f : own) {
                f.unit = units.size();
                frames.push_back(f);
            }
            units.push_back(std::move(unit));
            owners.push_back({group.get(), nullptr});
        }
        // Units in scan and frame order: the audit's decisions follow it.
        std::vector<std::size_t> order(units.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::make_pair(units[a].scan, units[a].frames.front()) < std::make_pair(units[b].scan, units[b].frames.front());
        });
        std::vector<std::size_t> rank(units.size());
        sorted.clear();
        sortedOwners.clear();
        for (std::size_t k = 0; k < order.size(); ++k) {
            rank[order[k]] = k;
            sorted.push_back(std::move(units[order[k]]));
            sortedOwners.push_back(owners[order[k]]);
        }
        for (auto& f : frames)
            f.unit = rank[f.unit];
        std::vector<char> known;
        if (!kept.empty())
            for (const Owner& o : sortedOwners)
                known.push_back(kept.count(o.frame ? o.frame : o.group) != 0);
        audit = auditPlacements(sorted, frames, types, medianFit(pairFits_), registrationSeed({data->input.size(), 4}), known);
    };
    runAudit({}, {});
    std::set<const dataNode*> split, kept;
    for (std::size_t u = 0; u < sorted.size(); ++u) {
        const Owner& o = sortedOwners[u];
        if (audit.placed[u] && audit.moved[u] == Pose::Identity())
            kept.insert(o.frame ? o.frame : o.group);
        else if (!o.frame && o.group->childCount() > 1)
            split.insert(o.group);
    }
    // The second audit judges the frames of the split groups (and what else the first did not
    // keep) against what the first kept.
    if (!split.empty() && !kept.empty())
        runAudit(split, kept);

    // The groups move first; a frame audited on its own then gets, in its group, the place the
    // audit gave it.
    for (std::size_t u = 0; u < sorted.size(); ++u)
        if (!sortedOwners[u].frame)
            sortedOwners[u].group->pose = audit.moved[u] * sortedOwners[u].group->pose;
    for (std::size_t u = 0; u < sorted.size(); ++u) {
        const Owner& o = sortedOwners[u];
        if (o.frame)
            o.frame->pose = o.group->pose.inverse() * audit.moved[u] * sorted[u].pose;
        if (audit.placed[u])
            continue;
        // A group without points (its frames have none) keeps the motion from the frames beside it.
        const bool empty = !sorted[u].cloud || sorted[u].cloud->pointCount() == 0;
        for (const std::int64_t f : sorted[u].frames)
            audited_[static_cast<std::int64_t>(sorted[u].scan)][f] = empty || audit.followsNeighbour[u] != 0;
    }
}

bool hybridRegistrationAlgorithm::isLost(const surfaceDataNode& frame) const
{
    const auto found = lost_.find(frame.scanIndex);
    return found != lost_.end() && found->second.count(frame.frameIndex) != 0;
}

void hybridRegistrationAlgorithm::reportUnplaced()
{
    // The frames the audit left unplaced, and the lost frames without points (nothing could place
    // them). Those put by the scanner's motion from a placed frame of their scan follow it; the
    // others stay where the scanner put them. A scan of which no frame is placed, beside others,
    // is named as a whole.
    const bool several = data->input.size() > 1;
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        const auto& input = data->input[s];
        const auto key = static_cast<std::int64_t>(s);
        std::map<std::int64_t, bool> named = audited_.count(key) ? audited_.at(key) : std::map<std::int64_t, bool>();
        if (lost_.count(key))
            for (const std::int64_t f : lost_.at(key)) {
                const auto mesh = input ? input->frameAt(static_cast<int>(f)) : nullptr;
                if (!mesh || mesh->getPointCount() == 0)
                    named.emplace(f, true);
            }
        if (named.empty())
            continue;
        std::vector<unplacedFrames> entries;
        if (input && named.size() == static_cast<std::size_t>(input->frameCount())) {
            std::vector<std::int64_t> all;
            for (const auto& [f, follows] : named)
                all.push_back(f);
            entries.push_back({s, all, several, !several, {}, {}});
        } else {
            unplacedFrames following{s, {}, false, true, {}, {}}, staying{s, {}, false, false, {}, {}};
            for (const auto& [f, follows] : named)
                (follows ? following : staying).frames.push_back(f);
            for (auto* e : {&following, &staying})
                if (!e->frames.empty())
                    entries.push_back(*e);
        }
        for (auto& entry : entries) {
            // every named frame with points stays out of the surface
            for (const std::int64_t f : entry.frames) {
                const auto mesh = input ? input->frameAt(static_cast<int>(f)) : nullptr;
                if (mesh && mesh->getPointCount() > 0)
                    entry.leftOut.push_back(f);
            }
            if (log)
                log->warning(describeUnplaced(entry).c_str());
            unplaced_.push_back(std::move(entry));
        }
    }
}

namespace {

// The world pose of every frame below `node`, by scan and frame index.
void collectFramePoses(const dataNode& node, const Pose& above, std::map<std::pair<std::int64_t, std::int64_t>, Pose>& out)
{
    for (const auto& child : node.getChildren()) {
        const Pose world = above * child->pose;
        if (const auto* frame = dynamic_cast<const surfaceDataNode*>(child.get()))
            out[frame->index()] = world;
        collectFramePoses(*child, world, out);
    }
}

} // namespace

int hybridRegistrationAlgorithm::finish()
{
    report(100);
    data->output.clear();
    // Frames are found by their scan and frame index, so a frame that fell out of the tree (it has
    // no points) shifts no other frame's transform.
    std::map<std::pair<std::int64_t, std::int64_t>, Pose> poses;
    if (root_)
        collectFramePoses(*root_, Pose::Identity(), poses);
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        const auto& input = data->input[s];
        auto output = qelta::types::scan::create(input ? input->getId() : 0);
        for (int i = 0; input && i < input->frameCount(); ++i) {
            const auto found = poses.find({static_cast<std::int64_t>(s), i});
            const Pose pose = found != poses.end() ? found->second : poseFromRows(input->getFrameTransform(i));
            output->addFrame(input->frameAt(i), rowsFromPose(pose).data());
        }
        data->output.push_back(output);
    }
    markFarFrames(unplaced_, data->output);
    return cleanup();
}

} // namespace qelta::algorithms
