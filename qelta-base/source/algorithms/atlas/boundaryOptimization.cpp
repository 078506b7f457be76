// Boundary optimisation by graph cut: the faces of a band along each border between two adjacent
// sub-charts become the nodes of a minimum-cut problem whose arcs are cheap to cut at creases
// (and, in the distance form, between faces that fit both sub-charts' embeddings about equally
// well); the cut moves the border there.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <map>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/isomapSolver.h"
#include "algorithms/atlas/maxFlowGraph.h"
#include "algorithms/parallelFor.h"

namespace Charting {

namespace {

// Landmark lists of the distance form are pruned to about this many.
constexpr std::size_t kLeastLandmarks = 25;
constexpr float kThird = 0.33333334f;

} // namespace

// Scratch of one boundary optimisation call.
struct BoundaryCutState {
    BoundaryCutState(std::vector<std::uint32_t>& faceLabels, std::size_t faceCount,
                     std::size_t edgeCount)
        : labels(&faceLabels), movable(faceCount, 0), angleCost(edgeCount, 0.0f)
    {
    }

    std::vector<std::uint32_t>* labels = nullptr;
    // the labels as the round of cuts found them: every cut of a round reads these and writes
    // only its own nodes' labels
    std::vector<std::uint32_t> before;
    std::vector<std::uint8_t> movable;  // per face of the chart being split
    std::vector<float> angleCost;       // per edge
    float averageCost = 0;
    std::vector<float> difference;      // per face (distance form)
    // Distance form: row r of `rows` holds the distances from collected vertex r.
    std::vector<float> rows;
    float farthest = 0;                 // largest reached distance in the rows
    // with a statistics record: the chain of this chart's cuts (AtlasStatistics::CutChain)
    AtlasStatistics::CutChain chain;
};

// One cut between children a and b: its nodes are the movable faces labelled a or b, in face
// order.
struct SubChartCut {
    std::uint32_t a = 0, b = 0;
    std::vector<std::uint32_t> faces;
    HRESULT result = S_OK;
    double seconds = 0.0; // timed with a statistics record
};

// A pair's cut as the pass before left it: its nodes (faces in increasing order), and for each
// node its residual terminal capacity and the flow of the arcs added from its side across its
// three edges (0 where none was added).
struct PairCut {
    std::vector<std::uint32_t> faces;
    std::vector<float> terminal;
    std::vector<float> flow;
    std::uint32_t Index(std::uint32_t face) const
    {
        const auto at = std::lower_bound(faces.begin(), faces.end(), face);
        return at != faces.end() && *at == face ? std::uint32_t(at - faces.begin()) : kNoIndex;
    }
};

// The cuts of the pass before, by pair. A cut whose nodes are those of the pair's cut before sees
// the same graph and gives the same labels, and the labels of its nodes are still those (a later
// change of one moves it out of the nodes), so it is not made again. Any other cut of the pair
// starts from the flow found before: the graph differs only by the nodes other cuts moved into or
// out of the pair's children, and the flow through the nodes moved out is left at their
// neighbours, whose terminal capacities take it. The min cut is that of the graph itself.
struct EarlierCuts {
    std::map<std::pair<std::uint32_t, std::uint32_t>, PairCut> cuts;
};

// What one thread needs for a cut: each face's node number (kNoIndex outside the cut; the cut
// leaves it so), the arc added from each node's side across each of its edges (-1 for none) and
// the graph.
struct SubChartCutScratch {
    std::vector<std::uint32_t> node;
    std::vector<int> arcOf;
    CMaxFlowGraph graph;
};

bool CChartMesh::ComputeEdgeAngleCosts(BoundaryCutState& state) const
{
    std::size_t interior = 0;
    double sum = 0;
    for (std::uint32_t e = 0; e < EdgeCount(); ++e) {
        const ChartEdge& edge = edges[e];
        if (edge.isBoundary || edge.faceIds[1] == kNoIndex) {
            state.angleCost[e] = 0;
            continue;
        }
        const Float3& na = inputMesh->faceNormals[faces[edge.faceIds[0]].idInRoot];
        const Float3& nb = inputMesh->faceNormals[faces[edge.faceIds[1]].idInRoot];
        state.angleCost[e] = 1 - (na.x * nb.x + na.y * nb.y + na.z * nb.z);
        sum += state.angleCost[e];
        ++interior;
    }
    if (EdgeCount() == 0 || interior == 0)
        return false;
    state.averageCost = float(sum / double(interior));
    // A chart without creases is left as it is.
    return !(state.averageCost >= -1e-6f && state.averageCost <= 1e-6f);
}

HRESULT CChartMesh::CollectCutVertices(const CChartMesh& child,
                                       std::vector<std::uint32_t>& cutVertices) const
{
    cutVertices.clear();
    return GuardAllocation([&] {
        for (std::uint32_t v = 0; v < child.VertexCount(); ++v) {
            const ChartVertex& cv = child.vertices[v];
            if (!cv.isBoundary)
                continue;
            const auto& ring = cv.adjacentVertices;
            const bool meets = !vertices[cv.idInParent].isBoundary || ring.size() < 2 ||
                               !vertices[child.vertices[ring.front()].idInParent].isBoundary ||
                               !vertices[child.vertices[ring.back()].idInParent].isBoundary;
            if (meets)
                cutVertices.push_back(v);
        }
        return S_OK;
    });
}

HRESULT CChartMesh::ComputeVertexRings(const CChartMesh& child,
                                       const std::vector<std::uint32_t>& cutVertices,
                                       std::vector<std::uint32_t>& order,
                                       std::vector<std::uint32_t>& ringStarts) const
{
    return GuardAllocation([&] {
        std::vector<std::uint8_t> marked(child.VertexCount(), 0);
        order = cutVertices;
        for (std::uint32_t v : order)
            marked[v] = 1;
        ringStarts.clear();
        std::size_t begin = 0, end = order.size();
        // Each ring adds vertices, so this ends after at most the vertex count of rings.
        for (;;) {
            ringStarts.push_back(std::uint32_t(order.size()));
            for (std::size_t i = begin; i < end; ++i)
                for (std::uint32_t w : child.vertices[order[i]].adjacentVertices)
                    if (!marked[w]) {
                        marked[w] = 1;
                        order.push_back(w);
                    }
            if (order.size() == end)
                break;
            begin = end;
            end = order.size();
        }
        return S_OK;
    });
}

void CChartMesh::MarkBand(const CChartMesh& child, const std::vector<std::uint32_t>& order,
                          std::uint32_t bandEnd, BoundaryCutState& state) const
{
    for (const ChartFace& f : child.faces)
        state.movable[f.idInParent] = 1;
    for (std::size_t i = bandEnd; i < order.size(); ++i)
        for (std::uint32_t f : child.vertices[order[i]].adjacentFaces)
            state.movable[child.faces[f].idInParent] = 0;
}

void CChartMesh::FixAllFaces(const CChartMesh& child, BoundaryCutState& state) const
{
    for (const ChartFace& f : child.faces)
        state.movable[f.idInParent] = 0;
}

HRESULT CChartMesh::MarkAngleBand(const CChartMesh& child, BoundaryCutState& state) const
{
    std::vector<std::uint32_t> cut, order, rings;
    HRESULT hr = CollectCutVertices(child, cut);
    if (FAILED(hr))
        return hr;
    if (cut.empty()) {
        FixAllFaces(child, state);
        return S_OK;
    }
    hr = ComputeVertexRings(child, cut, order, rings);
    if (FAILED(hr))
        return hr;
    const std::size_t l = rings.size();
    const std::size_t k = std::min(l - 1, std::size_t(0.3f * float(l) + 0.5f));
    MarkBand(child, order, rings[k], state);
    return S_OK;
}

HRESULT CChartMesh::CollectAdjacentSubCharts(std::uint32_t childIndex,
                                             const std::vector<std::uint32_t>& labels)
{
    CChartMesh& child = *children[childIndex];
    child.neighbourCharts.clear();
    for (const ChartVertex& v : child.vertices)
        for (std::uint32_t f : vertices[v.idInParent].adjacentFaces)
            if (labels[f] != childIndex && !AppendUnique(child.neighbourCharts, labels[f]))
                return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CChartMesh::CutBetweenSubCharts(const SubChartCut& cut, bool useDistance,
                                        BoundaryCutState& state, SubChartCutScratch& scratch,
                                        const PairCut* from, PairCut* keep)
{
    const std::vector<std::uint32_t>& before = state.before;
    const std::uint32_t a = cut.a, b = cut.b;
    const std::uint32_t nodeCount = std::uint32_t(cut.faces.size());
    if (nodeCount == 0)
        return S_OK;
    std::vector<std::uint32_t>& node = scratch.node;
    for (std::uint32_t i = 0; i < nodeCount; ++i)
        node[cut.faces[i]] = i;
    struct Unmark {
        const SubChartCut& cut;
        std::vector<std::uint32_t>& node;
        ~Unmark()
        {
            for (std::uint32_t f : cut.faces)
                node[f] = kNoIndex;
        }
    } unmark{cut, node};

    float norm = 0;
    if (useDistance) {
        double sum = 0;
        for (std::uint32_t f : cut.faces) {
            const float d = std::fabs(FaceDistortion(f, *children[a], state) -
                                      FaceDistortion(f, *children[b], state));
            state.difference[f] = std::isfinite(d) ? d : 0.0f;
            sum += state.difference[f];
        }
        norm = float(2 * sum / double(nodeCount));
    }

    CMaxFlowGraph& graph = scratch.graph;
    graph.Clear();
    if (!graph.Reset(int(nodeCount), 0, 6))
        return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < nodeCount; ++i)
        if (graph.AddNode() < 0)
            return E_OUTOFMEMORY;
    std::vector<int>& arcOf = scratch.arcOf;
    arcOf.assign(3 * std::size_t(nodeCount), -1);
    int arcs = 0;
    for (std::uint32_t f : cut.faces) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t e = faces[f].edgeIds[k];
            if (edges[e].isBoundary)
                continue;
            const std::uint32_t g = FaceAcross(f, e);
            if (g == kNoIndex)
                continue;
            if (node[g] != kNoIndex) {
                float w = 1 / (state.angleCost[e] / state.averageCost + 1);
                if (useDistance) {
                    w *= 0.65f;
                    // Without any difference between the two embeddings (norm 0) only the
                    // crease term is left; it never divides by zero.
                    if (norm > 0 && std::isfinite(norm))
                        w += 0.35f * (state.difference[f] + state.difference[g]) / norm;
                }
                const HRESULT hr = graph.AddEdge(int(node[f]), int(node[g]), w, w);
                if (FAILED(hr))
                    return hr;
                arcOf[3 * std::size_t(node[f]) + std::size_t(k)] = arcs;
                arcs += 2;
            } else if (state.movable[g]) {
                continue; // a third sub-chart's movable face
            } else if (before[g] == a) {
                // a fixed face: no cut relabels it
                graph.SetTerminalWeights(int(node[f]), FLT_MAX, 0);
            } else {
                graph.SetTerminalWeights(int(node[f]), 0, FLT_MAX);
            }
        }
    }
    if (from)
        StartFromEarlierFlow(cut, *from, scratch);
    float flow = 0;
    const HRESULT hr = graph.ComputeMaxFlow(flow);
    if (FAILED(hr))
        return hr;
    if (keep) {
        keep->faces = cut.faces;
        keep->terminal.resize(nodeCount);
        keep->flow.resize(3 * std::size_t(nodeCount));
        for (std::uint32_t i = 0; i < nodeCount; ++i) {
            keep->terminal[i] = graph.ResidualTerminal(int(i));
            for (std::size_t k = 0; k < 3; ++k) {
                const int arc = arcOf[3 * std::size_t(i) + k];
                keep->flow[3 * std::size_t(i) + k] = arc >= 0 ? graph.Flow(arc) : 0.0f;
            }
        }
    }
    std::vector<std::uint32_t>& labels = *state.labels;
    for (std::uint32_t f : cut.faces)
        labels[f] = graph.IsSourceSide(int(node[f])) ? a : b;
    return S_OK;
}

void CChartMesh::StartFromEarlierFlow(const SubChartCut& cut, const PairCut& from,
                                      SubChartCutScratch& scratch) const
{
    CMaxFlowGraph& graph = scratch.graph;
    for (std::uint32_t i = 0; i < cut.faces.size(); ++i) {
        const std::uint32_t f = cut.faces[i];
        const std::uint32_t j = from.Index(f);
        if (j == kNoIndex)
            continue; // a node new to the pair: no flow through it yet
        float terminal = from.terminal[j];
        for (int k = 0; k < 3; ++k) {
            const int arc = scratch.arcOf[3 * std::size_t(i) + std::size_t(k)];
            const float earlier = from.flow[3 * std::size_t(j) + std::size_t(k)];
            if (arc >= 0) {
                graph.SetFlow(arc, earlier);
                continue;
            }
            // A neighbour that was a node and is none now: the flow from f to it across this
            // edge (on the arcs added from either side) stays at f, as if f sent it to the sink
            // (or took it from the source) through a terminal arc of both kinds as large.
            const std::uint32_t e = faces[f].edgeIds[k];
            const std::uint32_t g = FaceAcross(f, e);
            if (edges[e].isBoundary || g == kNoIndex)
                continue;
            const std::uint32_t jg = from.Index(g);
            if (jg == kNoIndex)
                continue;
            float back = 0.0f;
            for (std::size_t kg = 0; kg < 3; ++kg)
                if (faces[g].edgeIds[kg] == e)
                    back = from.flow[3 * std::size_t(jg) + kg];
            terminal += earlier - back;
        }
        graph.SetResidualTerminal(int(i), terminal);
    }
}

HRESULT CChartMesh::CutBetweenSubChartPairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                            bool useDistance, BoundaryCutState& state,
                                            const EarlierCuts* earlier, EarlierCuts* keep)
{
    // A cut reads and relabels only the movable faces of its two children and reads the fixed
    // faces, which no cut relabels: cuts of four different children do not meet. So the cuts go
    // in rounds, each taking every cut still to come whose two children no earlier cut still to
    // come has, and the cuts of a round are made side by side; every cut sees the labels it
    // would see in the list's order. (A cut taken ahead of an earlier cut of one of its children
    // would see other nodes and move the boundaries elsewhere, so the atlas would depend on how
    // the rounds are chosen.)
    std::vector<std::uint32_t>& labels = *state.labels;
    const int threads = qelta::algorithms::arenaThreads();
    qelta::algorithms::PerSlot<std::unique_ptr<SubChartCutScratch>> scratch(threads);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting = pairs, later;
    std::vector<std::uint8_t> claimed(children.size(), 0);
    std::vector<std::uint32_t> cutOfLabel(children.size(), kNoIndex);
    std::vector<SubChartCut> round;
    std::vector<std::uint8_t> again;
    std::vector<const PairCut*> from;
    std::vector<PairCut> kept;
    const bool timed = Statistics() != nullptr;
    while (!waiting.empty()) {
        round.clear();
        later.clear();
        std::fill(claimed.begin(), claimed.end(), 0);
        for (const auto& pair : waiting) {
            const bool waits = claimed[pair.first] || claimed[pair.second];
            claimed[pair.first] = claimed[pair.second] = 1;
            if (waits) {
                later.push_back(pair);
                continue;
            }
            round.emplace_back();
            round.back().a = pair.first;
            round.back().b = pair.second;
        }
        // the nodes of every cut of the round, in one pass over the faces
        state.before = labels;
        for (std::uint32_t c = 0; c < round.size(); ++c)
            cutOfLabel[round[c].a] = cutOfLabel[round[c].b] = c;
        for (std::uint32_t f = 0; f < FaceCount(); ++f)
            if (state.movable[f] && labels[f] < children.size() && cutOfLabel[labels[f]] != kNoIndex)
                round[cutOfLabel[labels[f]]].faces.push_back(f);
        for (const SubChartCut& cut : round)
            cutOfLabel[cut.a] = cutOfLabel[cut.b] = kNoIndex;
        // a cut whose pair was cut before starts from that cut, or is not made again
        from.assign(round.size(), nullptr);
        kept.resize(round.size());
        again.assign(round.size(), 1);
        if (earlier)
            for (std::uint32_t c = 0; c < round.size(); ++c) {
                const auto found = earlier->cuts.find({round[c].a, round[c].b});
                if (found == earlier->cuts.end())
                    continue;
                if (found->second.faces == round[c].faces)
                    again[c] = 0;
                else
                    from[c] = &found->second;
            }
        qelta::algorithms::parallelForIsolated(
            round.size() > 1 ? threads : 1, 0, (long long)round.size(),
            [&](int slot, long long c) {
                if (!again[std::size_t(c)])
                    return;
                const auto held = scratch.hold(slot);
                std::unique_ptr<SubChartCutScratch>& own = *held;
                SubChartCut& cut = round[std::size_t(c)];
                const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
                cut.result = GuardAllocation([&]() -> HRESULT {
                    if (!own) {
                        own = std::make_unique<SubChartCutScratch>();
                        own->node.assign(FaceCount(), kNoIndex);
                    }
                    return CutBetweenSubCharts(cut, useDistance, state, *own, from[std::size_t(c)],
                                               keep ? &kept[std::size_t(c)] : nullptr);
                });
                if (timed)
                    cut.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            },
            1);
        // the first failure in the list's order is the one answered
        HRESULT first = S_OK;
        std::size_t firstIndex = pairs.size();
        for (const SubChartCut& cut : round)
            if (FAILED(cut.result)) {
                const auto at = std::find(pairs.begin(), pairs.end(), std::make_pair(cut.a, cut.b));
                if (std::size_t(at - pairs.begin()) < firstIndex) {
                    firstIndex = std::size_t(at - pairs.begin());
                    first = cut.result;
                }
            }
        if (FAILED(first))
            return first;
        if (timed) {
            double longest = 0.0;
            std::uint32_t made = 0;
            for (std::uint32_t c = 0; c < round.size(); ++c)
                if (again[c]) {
                    longest = std::max(longest, round[c].seconds);
                    ++made;
                }
            state.chain.seconds += longest;
            state.chain.cuts += made;
            ++state.chain.rounds;
            Statistics()->NoteCutRound(made);
        }
        if (keep)
            for (std::uint32_t c = 0; c < round.size(); ++c)
                keep->cuts[{round[c].a, round[c].b}] = std::move(kept[c]);
        waiting.swap(later);
    }
    return S_OK;
}

void CChartMesh::NoteCutChain(BoundaryCutState& state) const
{
    if (AtlasStatistics* statistics = Statistics()) {
        state.chain.faces = FaceCount();
        statistics->NoteCutChain(state.chain);
    }
}

HRESULT CChartMesh::ValidateRefinedLabels(std::vector<std::uint32_t>& labels,
                                          const std::vector<std::uint32_t>& backup,
                                          std::uint32_t subChartCount, bool* usable)
{
    *usable = true;
    bool oneLabel = true;
    for (std::uint32_t f = 1; f < FaceCount() && oneLabel; ++f)
        oneLabel = labels[f] == labels[0];
    if (FaceCount() < 2 || oneLabel)
        labels = backup;
    const HRESULT hr = RepairFaceLabels(subChartCount, labels, usable);
    if (hr == HRESULT_INVALID_DATA) {
        *usable = false;
        return S_OK;
    }
    return hr;
}

HRESULT CChartMesh::OptimizeBoundaryByAngle(std::vector<std::uint32_t>& labels,
                                            std::uint32_t subChartCount, bool* usable)
{
    const PhaseClock clock(Statistics(), AtlasPhase::BoundaryCuts);
    // The state holds containers whose construction may allocate too.
    return GuardAllocation([&]() -> HRESULT {
        if (subChartCount < 2 || children.size() < 2)
            return S_OK;
        BoundaryCutState state(labels, FaceCount(), EdgeCount());
        const std::vector<std::uint32_t> backup = labels;
        if (!ComputeEdgeAngleCosts(state))
            return S_OK; // no crease to move the cut to
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < children.size(); ++i) {
            hr = MarkAngleBand(*children[i], state);
            if (FAILED(hr))
                return hr;
            for (const ChartFace& f : children[i]->faces)
                labels[f.idInParent] = i;
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        EarlierCuts first;
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t i = 0; i < children.size(); ++i)
                CollectAdjacentSubCharts(i, labels); // a list it could not complete only cuts less
            pairs.clear();
            for (std::uint32_t i = 0; i < children.size(); ++i)
                for (std::uint32_t j : children[i]->neighbourCharts)
                    if (i < j && j < children.size())
                        pairs.emplace_back(i, j);
            hr = CutBetweenSubChartPairs(pairs, false, state, pass == 1 ? &first : nullptr,
                                         pass == 0 ? &first : nullptr);
            if (FAILED(hr))
                return hr;
        }
        NoteCutChain(state);
        return ValidateRefinedLabels(labels, backup, subChartCount, usable);
    });
}

HRESULT CChartMesh::PruneLandmarksByImportance(std::vector<std::uint32_t>& list) const
{
    const std::size_t n = list.size();
    if (n <= kLeastLandmarks)
        return S_OK;
    auto order = [&](std::size_t p) { return vertices[list[p]].importanceOrder; };
    for (std::size_t p = 0; p + 1 < n; ++p) {
        PlaceMostImportant(list, p);
        if (p + 1 >= kLeastLandmarks && order(n - 1) > 0 && order(p - 1) != order(p)) {
            list.resize(p + 1);
            return S_OK;
        }
    }
    list.resize(n - 1);
    return S_OK;
}

HRESULT CChartMesh::MarkDistanceBand(CChartMesh& child, BoundaryCutState& state,
                                     std::uint32_t* bandValue) const
{
    *bandValue = 0;
    std::vector<std::uint32_t> cut, order, rings;
    HRESULT hr = CollectCutVertices(child, cut);
    if (FAILED(hr))
        return hr;
    std::size_t k = 0;
    bool band = false;
    if (!cut.empty()) {
        hr = ComputeVertexRings(child, cut, order, rings);
        if (FAILED(hr))
            return hr;
        const std::size_t l = rings.size();
        // The deepest ring (up to 30% of the depth) that leaves 25 vertices beyond it.
        for (std::size_t k0 = std::min(l - 1, std::size_t(0.3f * float(l) + 0.5f)) + 1; k0-- > 0;)
            if (child.VertexCount() >= rings[k0] + kLeastLandmarks) {
                k = k0;
                band = true;
                break;
            }
    }
    child.landmarks.clear();
    std::vector<std::uint8_t> inBand(child.VertexCount(), 0);
    if (band)
        for (std::size_t i = 0; i < rings[k]; ++i)
            inBand[order[i]] = 1;
    for (std::uint32_t v = 0; v < child.VertexCount(); ++v)
        if (!inBand[v])
            child.landmarks.push_back(v);

    if (FAILED(hr))
        return hr;
    // Pruned in every case: a sub-chart without cut vertices would otherwise embed all of its
    // vertices as landmarks, at a cost cubic in their count.
    hr = child.PruneLandmarksByImportance(child.landmarks);
    if (FAILED(hr))
        return hr;
    if (band && k > 0) {
        *bandValue = std::uint32_t(k - 1);
        MarkBand(child, order, rings[k], state);
    } else {
        FixAllFaces(child, state);
    }
    return S_OK;
}

float CChartMesh::RowDistance(const BoundaryCutState& state, std::uint32_t row,
                              std::uint32_t vertex) const
{
    const float d = state.rows[std::size_t(row) * VertexCount() + vertex];
    return std::isfinite(d) && d < FLT_MAX ? d : state.farthest;
}

HRESULT CChartMesh::EmbedSubChartLandmarks(CChartMesh& child, const BoundaryCutState& state,
                                           bool* obtained)
{
    *obtained = false;
    const std::size_t m = child.landmarks.size();
    if (m < 2)
        return S_OK;
    std::vector<float> d, coordinates;
    d.assign(m * m, 0.0f);
    coordinates.resize(2 * m);

    HRESULT hr = S_OK;
    if (FAILED(hr))
        return hr;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j) {
            const ChartVertex& li = child.vertices[child.landmarks[i]];
            const ChartVertex& lj = child.vertices[child.landmarks[j]];
            d[i * m + j] = d[j * m + i] = std::min(RowDistance(state, lj.workIndex, li.idInParent),
                                                   RowDistance(state, li.workIndex, lj.idInParent));
        }
    CIsomapSolver& solver = *child.isomapSolver;
    hr = solver.InitFromDistances(m, d.data());
    std::uint64_t kept = 0;
    if (SUCCEEDED(hr))
        hr = solver.ComputeEigen(2, &kept);
    solver.matrix = nullptr; // the matrix dies here; only the owned results are used below
    if (FAILED(hr))
        return hr;
    if (kept < 2 || !solver.LandmarkCoordinates(2, coordinates.data()))
        return S_OK;
    for (std::size_t i = 0; i < m; ++i)
        child.vertices[child.landmarks[i]].uv = {coordinates[2 * i], coordinates[2 * i + 1]};
    *obtained = true;
    return S_OK;
}

Float2 CChartMesh::PlaceInSubChart(std::uint32_t vertex, const CChartMesh& child,
                                   const BoundaryCutState& state) const
{
    const CIsomapSolver& solver = *child.isomapSolver;
    float c[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const float lambda = solver.eigenvalues[i];
        if (!(lambda > 0))
            continue; // a dimension without variance places nothing
        const float* e = solver.Eigenvector(i);
        float sum = 0;
        for (std::size_t l = 0; l < child.landmarks.size(); ++l) {
            const float d = RowDistance(state, child.vertices[child.landmarks[l]].workIndex, vertex);
            sum += e[l] * (solver.columnMeans[l] - d * d);
        }
        c[i] = sum / (2 * std::sqrt(lambda));
    }
    return {c[0], c[1]};
}

float CChartMesh::FaceDistortion(std::uint32_t face, const CChartMesh& child,
                                 const BoundaryCutState& state) const
{
    const ChartFace& f = faces[face];
    Float2 p{0, 0};
    for (std::uint32_t v : f.vertexIds) {
        const Float2 q = PlaceInSubChart(v, child, state);
        p.x += q.x;
        p.y += q.y;
    }
    p = {p.x * kThird, p.y * kThird};
    float sum = 0;
    for (std::uint32_t l : child.landmarks) {
        const ChartVertex& lv = child.vertices[l];
        const float along = (RowDistance(state, lv.workIndex, f.vertexIds[0]) +
                             RowDistance(state, lv.workIndex, f.vertexIds[1]) +
                             RowDistance(state, lv.workIndex, f.vertexIds[2])) *
                            kThird;
        const float e = std::hypot(p.x - lv.uv.x, p.y - lv.uv.y) - along;
        sum += e * e;
    }
    return child.landmarks.empty() ? 0.0f : sum / float(child.landmarks.size());
}

HRESULT CChartMesh::OptimizeBoundaryByDistance(const DistanceRows& distances,
                                               std::vector<std::uint32_t>& labels,
                                               std::uint32_t subChartCount, bool* usable)
{
    const PhaseClock clock(Statistics(), AtlasPhase::BoundaryCuts);
    // The state holds containers whose construction may allocate too.
    return GuardAllocation([&]() -> HRESULT {
        *usable = false;
        if (subChartCount < 2 || children.size() < 2)
            return S_OK;
        BoundaryCutState state(labels, FaceCount(), EdgeCount());
        const std::vector<std::uint32_t> backup = labels;
        std::vector<std::uint32_t> bandValue(children.size(), 0), collected;
        std::vector<std::uint8_t> isCollected(VertexCount(), 0);
        if (!ComputeEdgeAngleCosts(state))
            return S_OK; // no crease to move the cut to
        HRESULT hr = S_OK;

        for (std::uint32_t i = 0; i < children.size(); ++i) {
            CChartMesh& child = *children[i];
            for (const ChartFace& f : child.faces)
                labels[f.idInParent] = i;
            hr = MarkDistanceBand(child, state, &bandValue[i]);
            if (FAILED(hr))
                return hr;
            for (std::uint32_t l : child.landmarks) {
                const std::uint32_t p = child.vertices[l].idInParent;
                if (!isCollected[p]) {
                    isCollected[p] = 1;
                    collected.push_back(p);
                }
            }
        }

        // Rows: a vertex that is one of the chart's landmarks already has its row; the others get
        // theirs from a distance run.
        const std::size_t n = VertexCount();
        std::vector<std::uint32_t> front, back;
        DistanceRows backRows;
        state.rows.resize(collected.size() * n);
        for (std::uint32_t v : collected) {
            const auto it = vertices[v].isLandmark ? std::find(landmarks.begin(), landmarks.end(), v)
                                                   : landmarks.end();
            if (it == landmarks.end()) {
                back.push_back(v);
                continue;
            }
            const std::size_t row = std::size_t(it - landmarks.begin());
            std::copy(distances.begin() + std::ptrdiff_t(row * n),
                      distances.begin() + std::ptrdiff_t((row + 1) * n),
                      state.rows.begin() + std::ptrdiff_t(front.size() * n));
            front.push_back(v);
        }
        if (!back.empty()) {
            hr = ComputeLandmarkDistances(back, nullptr, &backRows);
            if (FAILED(hr))
                return hr;
            std::copy(backRows.begin(), backRows.end(), state.rows.begin() + std::ptrdiff_t(front.size() * n));
        }
        collected = front;
        collected.insert(collected.end(), back.begin(), back.end());
        state.farthest = 0;
        for (float d : state.rows)
            if (std::isfinite(d) && d < FLT_MAX)
                state.farthest = std::max(state.farthest, d);

        for (std::uint32_t r = 0; r < collected.size(); ++r)
            vertices[collected[r]].workIndex = r;
        for (auto& child : children) {
            for (std::uint32_t l : child->landmarks)
                child->vertices[l].workIndex = vertices[child->vertices[l].idInParent].workIndex;
            bool obtained = false;
            hr = EmbedSubChartLandmarks(*child, state, &obtained);
            if (FAILED(hr))
                return hr;
            if (!obtained)
                return S_OK;
        }

        state.difference.assign(FaceCount(), 0.0f);
        for (std::uint32_t i = 0; i < children.size(); ++i) {
            hr = CollectAdjacentSubCharts(i, labels);
            if (FAILED(hr))
                return hr;
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t i = 0; i < children.size(); ++i)
            for (std::uint32_t j : children[i]->neighbourCharts)
                if (i < j && j < children.size() && (bandValue[i] != 0 || bandValue[j] != 0))
                    pairs.emplace_back(i, j);
        hr = CutBetweenSubChartPairs(pairs, true, state, nullptr, nullptr);
        if (FAILED(hr))
            return hr;
        NoteCutChain(state);
        return ValidateRefinedLabels(labels, backup, subChartCount, usable);
    });
}

} // namespace Charting
