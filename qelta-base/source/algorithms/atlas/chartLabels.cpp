// Face labels to sub-charts: a labelling of a chart's faces (one label per part) is smoothed so
// that isolated faces and jagged borders join their neighbours, repaired so that no part is
// joined only at a vertex and no uncuttable edge is cut, and turned into one sub-chart per label.
#include <algorithm>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/charting.h"

namespace Charting {

namespace {

// One label's group for the smoothing order: the heap pops the largest key, so the smallest
// group (key = -face count) is swept first.
struct LabelGroup {
    std::int32_t key = 0;
    std::uint32_t label = 0;
    std::int64_t position = kNotInHeap;
};

} // namespace

// The edge must belong to the face. The result is kNoIndex when the other side of the edge is
// empty, so callers test for it or search for it in a list that cannot hold it.
std::uint32_t CChartMesh::FaceAcross(std::uint32_t face, std::uint32_t edge) const
{
    const ChartEdge& e = edges[edge];
    return e.faceIds[0] == face ? e.faceIds[1] : e.faceIds[0];
}

// Works in place on one face, and changes it only when at least two neighbours carry another
// label. With own label 5 and neighbours 7, 7, 9 the face becomes 7. With neighbours 7, 9, 5 no
// label fills two slots among the differing ones, so the longest edge decides, and the face stays
// 5 if that edge leads to the 5.
void CChartMesh::RelabelFaceByNeighbours(std::uint32_t face, std::vector<std::uint32_t>& labels) const
{
    const ChartFace& f = faces[face];
    const std::uint32_t own = labels[face];
    std::uint32_t slots[3];
    int differing = 0;
    for (int k = 0; k < 3; ++k) {
        const ChartEdge& e = edges[f.edgeIds[k]];
        const std::uint32_t across = FaceAcross(face, f.edgeIds[k]);
        if (e.isBoundary || across == kNoIndex) {
            // A border side counts as agreeing with the face, so a face with two border edges is
            // never relabelled.
            slots[k] = own;
            continue;
        }
        slots[k] = labels[across];
        if (slots[k] != own)
            ++differing;
    }
    if (differing < 2)
        return;
    auto filled = [&](std::uint32_t label) {
        return int(slots[0] == label) + int(slots[1] == label) + int(slots[2] == label);
    };
    // Two or three differing neighbours: a label filling two slots wins (with two differing
    // neighbours it must be another label than the face's own).
    for (int k = 0; k < 3; ++k)
        if ((differing == 3 || slots[k] != own) && filled(slots[k]) >= 2) {
            labels[face] = slots[k];
            return;
        }
    // Otherwise the label across the longest edge; ties go to the lower edge.
    int longest = 0;
    if (edges[f.edgeIds[1]].length > edges[f.edgeIds[0]].length)
        longest = 1;
    if (edges[f.edgeIds[2]].length > edges[f.edgeIds[longest]].length)
        longest = 2;
    labels[face] = slots[longest];
}

// Labels at or above labelCount join no group, so their faces are not swept, though neighbours
// still see those labels. The repair that follows takes labelCount as its cycle limit as well.
HRESULT CChartMesh::SmoothFaceLabels(std::uint32_t labelCount, std::vector<std::uint32_t>& labels,
                                     bool* usable)
{
    *usable = false;
    const HRESULT hr = GuardAllocation([&] {
        // The heap is given pointers into this vector, so it must keep its size while the heap is
        // in use.
        std::vector<LabelGroup> groups(labelCount);
        std::vector<std::vector<std::uint32_t>> members(labelCount);
        for (std::uint32_t f = 0; f < FaceCount(); ++f)
            if (labels[f] < labelCount) {
                --groups[labels[f]].key;
                members[labels[f]].push_back(f);
            }
        CPriorityHeap<LabelGroup> heap;
        if (!heap.reserve(labelCount))
            return E_OUTOFMEMORY;
        // Groups of 5, 2 and 0 faces get the keys -5, -2 and 0, so the empty group is popped first
        // and does nothing, then the pair, then the five.
        for (std::uint32_t l = 0; l < labelCount; ++l) {
            groups[l].label = l;
            if (!heap.insert(&groups[l]))
                return E_OUTOFMEMORY;
        }
        // Smallest groups first; the lists stay those counted above while labels change.
        while (LabelGroup* group = heap.pop())
            for (std::uint32_t f : members[group->label])
                RelabelFaceByNeighbours(f, labels);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    return RepairFaceLabels(labelCount, labels, usable);
}

// Looks for a label whose faces around this vertex fall into pieces not joined by an edge. Only
// the first such label is dealt with per call, so a vertex may need several calls, which
// RunVertexPasses provides. Without relabel the labels stay untouched and changed only reports
// that a break was found.
HRESULT CChartMesh::RepairVertexFan(std::uint32_t vertex, std::vector<std::uint32_t>& labels,
                                    bool relabel, bool* changed)
{
    *changed = false;
    const std::vector<std::uint32_t>& fan = vertices[vertex].adjacentFaces;
    if (fan.size() < 2)
        return S_OK;
    const std::uint32_t first = labels[fan[0]];
    std::uint32_t second = first;
    // Any second label will do: a broken label other than the first takes the first, and the first
    // takes this one, so the replacement always differs from the label it replaces.
    for (std::uint32_t f : fan)
        if (labels[f] != first) {
            second = labels[f];
            break;
        }
    if (second == first)
        return S_OK;
    return GuardAllocation([&] {
        std::vector<std::uint32_t> handled, component, rest;
        for (std::size_t i = 0; i < fan.size(); ++i) {
            const std::uint32_t label = labels[fan[i]];
            if (std::find(handled.begin(), handled.end(), label) != handled.end())
                continue;
            handled.push_back(label);
            rest.clear();
            // Faces before i cannot carry this label, since it would already be in handled.
            for (std::size_t j = i + 1; j < fan.size(); ++j)
                if (labels[fan[j]] == label)
                    rest.push_back(fan[j]);
            component.assign(1, fan[i]);
            // The faces of this label around the vertex that connect to the first one across
            // edges; what stays in `rest` touches it only at the vertex.
            for (std::size_t c = 0; c < component.size() && !rest.empty(); ++c)
                for (std::uint32_t e : faces[component[c]].edgeIds) {
                    if (edges[e].isBoundary)
                        continue;
                    const std::uint32_t across = FaceAcross(component[c], e);
                    auto it = std::find(rest.begin(), rest.end(), across);
                    if (it != rest.end()) {
                        rest.erase(it);
                        component.push_back(across);
                    }
                }
            if (rest.empty())
                continue;
            *changed = true;
            if (relabel) {
                // The smaller side takes the other label; on equal sizes the later faces do.
                const std::uint32_t other = label == first ? second : first;
                // With labels A, B, A, B around a closed fan, the first A reaches no other A, the
                // sizes are equal at one each, and the later A becomes B, leaving A, B, B, B.
                for (std::uint32_t f : component.size() < rest.size() ? component : rest)
                    labels[f] = other;
            }
            return S_OK;
        }
        return S_OK;
    });
}

// Mending one vertex can break a neighbouring one, so whole passes repeat until one changes
// nothing; its index goes to quietPass. The bound is inclusive, so a limit of 3 allows four
// passes, and kNoIndex means that none of them was quiet.
HRESULT CChartMesh::RunVertexPasses(std::uint32_t cycleLimit, std::vector<std::uint32_t>& labels,
                                    bool* changed, std::uint32_t* quietPass)
{
    *changed = false;
    *quietPass = kNoIndex;
    for (std::uint32_t pass = 0; pass <= cycleLimit; ++pass) {
        bool passChanged = false;
        for (std::uint32_t v = 0; v < VertexCount(); ++v) {
            bool c = false;
            const HRESULT hr = RepairVertexFan(v, labels, true, &c);
            if (FAILED(hr))
                return hr;
            passChanged = passChanged || c;
        }
        *changed = *changed || passChanged;
        if (!passChanged) {
            *quietPass = pass;
            break;
        }
    }
    return S_OK;
}

// A quiet pass at any index counts as stable here, including the last one allowed, which
// RepairFaceLabels does not accept. A failure leaves stable false, because no quiet pass has been
// recorded by then.
HRESULT CChartMesh::RepairAllVertexFans(std::uint32_t cycleLimit, std::vector<std::uint32_t>& labels,
                                        bool* changed, bool* stable)
{
    std::uint32_t quiet = kNoIndex;
    const HRESULT hr = RunVertexPasses(cycleLimit, labels, changed, &quiet);
    *stable = quiet != kNoIndex;
    return hr;
}

// Alternates two repairs that can undo each other: giving each uncuttable group one label, and
// mending vertex fans. It ends once the vertex passes settle without a change that could have
// split a group again. Labels are edited in place, so they may be partly repaired when an error is
// returned.
HRESULT CChartMesh::RepairFaceLabels(std::uint32_t cycleLimit, std::vector<std::uint32_t>& labels,
                                     bool* usable)
{
    *usable = false;
    bool previousStable = false;
    // Every cycle either returns or counts towards the limit, so this ends.
    for (std::uint32_t cycles = 1;; ++cycles) {
        bool uncuttable = false, unified = false, differ = true;
        HRESULT hr = UnifyUncuttableGroups(labels, &uncuttable, &unified, &differ);
        if (FAILED(hr))
            return hr;
        // No split of the chart is possible without cutting an uncuttable edge.
        if (!differ)
            return HRESULT_INVALID_DATA;
        // At the limit the labels are accepted as they stand after the group step, without another
        // vertex pass, and splitNonManifoldVertices keeps the value it had.
        if (cycles >= cycleLimit) {
            *usable = true;
            return S_OK;
        }
        bool stable = previousStable, passChanged = false;
        // When the last cycle was stable and the group step changed nothing, the fans need no new
        // pass, and the cycle ends in success.
        if (unified || !previousStable) {
            std::uint32_t quiet = kNoIndex;
            hr = RunVertexPasses(cycleLimit, labels, &passChanged, &quiet);
            if (FAILED(hr))
                return hr;
            // With a limit of 3 a quiet pass 2 is stable, while a quiet pass 3, the last one run,
            // is not; neither is kNoIndex.
            stable = quiet < cycleLimit;
        }
        *usable = stable;
        // Vertex passes know nothing of uncuttable edges, so labels they changed must go through
        // the group step again if the chart has such edges.
        if (!stable || (passChanged && uncuttable)) {
            splitNonManifoldVertices = true;
            previousStable = stable;
            continue;
        }
        splitNonManifoldVertices = false;
        return S_OK;
    }
}

// Gathers faces linked through uncuttable edges into groups, stored back to back in groupedFaces
// with their lengths in groupSizes. Uncuttable edges between faces 2 and 5 and between 5 and 7
// give the group 2, 5, 7 of size 3. Faces without such an edge appear in no group.
HRESULT CChartMesh::CollectUncuttableGroups(std::vector<std::uint32_t>& groupedFaces,
                                            std::vector<std::uint32_t>& groupSizes,
                                            bool* hasUncuttable) const
{
    *hasUncuttable = false;
    groupedFaces.clear();
    groupSizes.clear();
    return GuardAllocation([&] {
        std::vector<std::uint8_t> marked(FaceCount(), 0);
        for (const ChartEdge& e : edges) {
            if (e.canCut)
                continue;
            // An uncuttable edge needs a face on both sides; one on the border fails the whole
            // call.
            if (e.faceIds[0] == kNoIndex || e.faceIds[1] == kNoIndex)
                return E_FAIL;
            marked[e.faceIds[0]] = marked[e.faceIds[1]] = 1;
            *hasUncuttable = true;
        }
        if (!*hasUncuttable)
            return S_OK;
        std::vector<std::uint8_t> visited(FaceCount(), 0);
        for (std::uint32_t f = 0; f < FaceCount(); ++f) {
            if (!marked[f] || visited[f])
                continue;
            const std::size_t start = groupedFaces.size();
            groupedFaces.push_back(f);
            visited[f] = 1;
            // The list doubles as the queue of the flood fill. It is walked by index because
            // push_back may move its storage.
            for (std::size_t i = start; i < groupedFaces.size(); ++i)
                for (std::uint32_t e : faces[groupedFaces[i]].edgeIds) {
                    if (edges[e].canCut)
                        continue;
                    const std::uint32_t across = FaceAcross(groupedFaces[i], e);
                    if (across != kNoIndex && !visited[across]) {
                        visited[across] = 1;
                        groupedFaces.push_back(across);
                    }
                }
            groupSizes.push_back(std::uint32_t(groupedFaces.size() - start));
        }
        return S_OK;
    });
}

// Gives all faces of a group the label most of them carry, so that no part border runs inside it.
// A group that already agrees is left alone, with changed false.
HRESULT CChartMesh::ApplyMajorityLabel(std::vector<std::uint32_t>& labels, std::uint32_t groupSize,
                                       const std::uint32_t* groupFaces, bool* changed) const
{
    *changed = false;
    return GuardAllocation([&] {
        std::vector<std::uint32_t> distinct, counts;
        for (std::uint32_t i = 0; i < groupSize; ++i) {
            const std::uint32_t label = labels[groupFaces[i]];
            const auto it = std::find(distinct.begin(), distinct.end(), label);
            if (it == distinct.end()) {
                distinct.push_back(label);
                counts.push_back(1);
            } else {
                ++counts[std::size_t(it - distinct.begin())];
            }
        }
        if (distinct.size() < 2)
            return S_OK;
        // The first maximum wins, so a tie goes to the label met first: 4, 2, 2, 4 becomes all 4.
        const std::size_t winner = std::size_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
        for (std::uint32_t i = 0; i < groupSize; ++i)
            labels[groupFaces[i]] = distinct[winner];
        *changed = true;
        return S_OK;
    });
}

// labelsDiffer starts out true and is tested only when the chart has uncuttable edges; without
// them it stays true even if all faces share a label. It turns false only when one group covers
// the whole chart.
HRESULT CChartMesh::UnifyUncuttableGroups(std::vector<std::uint32_t>& labels, bool* hasUncuttable,
                                          bool* changed, bool* labelsDiffer)
{
    *hasUncuttable = false;
    *changed = false;
    *labelsDiffer = true;
    if (!inputMesh || !inputMesh->falseEdges)
        return S_OK;
    std::vector<std::uint32_t> grouped, sizes;
    HRESULT hr = CollectUncuttableGroups(grouped, sizes, hasUncuttable);
    if (FAILED(hr) || !*hasUncuttable)
        return hr;
    std::size_t offset = 0;
    for (std::uint32_t size : sizes) {
        bool c = false;
        hr = ApplyMajorityLabel(labels, size, grouped.data() + offset, &c);
        if (FAILED(hr))
            return hr;
        *changed = *changed || c;
        // Groups lie back to back, so sizes 3 and 2 put the second group at offset 3.
        offset += size;
    }
    for (std::uint32_t f = 1; f < FaceCount(); ++f)
        if (labels[f] != labels[0])
            return S_OK;
    // Every face in one part: the first group is set apart so that a split remains possible.
    if (!sizes.empty() && sizes[0] < FaceCount()) {
        // Picks 1 when the common label is 0 and 0 otherwise, which always differs from it and
        // stays below any label count of two or more.
        const std::uint32_t other = labels[0] == 0 ? 1 : 0;
        for (std::uint32_t i = 0; i < sizes[0]; ++i)
            labels[grouped[i]] = other;
        return S_OK;
    }
    *labelsDiffer = false;
    return S_OK;
}

// Appends one child made of the given faces, and only once it is complete. If BuildTopology
// reports the part as not valid, the call can still return success with valid false, and the child
// is dropped, so callers must check both. Needs inputMesh for the face areas.
HRESULT CChartMesh::BuildSubChart(const std::vector<std::uint32_t>& faceList, bool* valid)
{
    *valid = false;
    std::vector<std::uint32_t> vertexList;
    HRESULT hr = GuardAllocation([&] {
        std::vector<std::uint8_t> used(VertexCount(), 0);
        for (std::uint32_t f : faceList)
            for (std::uint32_t v : faces[f].vertexIds)
                used[v] = 1;
        // Scanning the flags lists each vertex once and in ascending order, whatever the order of
        // the faces.
        for (std::uint32_t v = 0; v < VertexCount(); ++v)
            if (used[v])
                vertexList.push_back(v);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    std::unique_ptr<CChartMesh> child = AllocateChild(*this, vertexList, faceList, true);
    if (!child)
        return E_OUTOFMEMORY;
    hr = child->BuildTopology(valid);
    if (FAILED(hr) || !*valid)
        return hr;
    // Smoothing labels on the child later compares these lengths.
    child->ComputeEdgeLengths();
    float area = 0;
    // Areas are stored per face of the root mesh, so the child's faces are looked up by idInRoot
    // rather than by their own index.
    for (const ChartFace& f : child->faces)
        area += inputMesh->faceAreas[f.idInRoot];
    child->surfaceArea = area;
    child->isometricStretch = area;
    return GuardAllocation([&] {
        children.push_back(std::move(child));
        return S_OK;
    });
}

// Either every non-empty label gets a child or none remains. A true built does not prove that
// children exist: it also holds when fewer than two labels are given or one label covers the
// chart. Faces with a label at or above labelCount go into no child.
HRESULT CChartMesh::BuildSubChartsFromLabels(const std::vector<std::uint32_t>& labels,
                                             std::uint32_t labelCount, bool* built)
{
    *built = true;
    if (labelCount < 2)
        return S_OK;
    DeleteChildren();
    std::vector<std::vector<std::uint32_t>> lists;
    HRESULT hr = GuardAllocation([&] {
        lists.resize(labelCount);
        for (std::uint32_t f = 0; f < FaceCount(); ++f)
            if (labels[f] < labelCount)
                lists[labels[f]].push_back(f);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    // A part holding every face would only repeat this chart as its own child.
    for (const auto& list : lists)
        if (list.size() == FaceCount())
            return S_OK;
    for (const auto& list : lists) {
        // Smoothing and repair can take the last face from a label, so empty lists are normal.
        if (list.empty())
            continue;
        hr = BuildSubChart(list, built);
        if (FAILED(hr) || !*built) {
            // Children built from earlier labels go too, so a failure never leaves a partial
            // split.
            DeleteChildren();
            return hr;
        }
    }
    return S_OK;
}

// firstDiffering receives a label, not a face, and stays kNoIndex when all agree. An empty list
// counts as agreeing, with both outputs kNoIndex.
bool CChartMesh::AllFacesShareLabel(const std::vector<std::uint32_t>& faceList,
                                    const std::vector<std::uint32_t>& labels, std::uint32_t* firstLabel,
                                    std::uint32_t* firstDiffering) const
{
    *firstLabel = *firstDiffering = kNoIndex;
    if (faceList.empty())
        return true;
    *firstLabel = labels[faceList[0]];
    for (std::uint32_t f : faceList)
        if (labels[f] != *firstLabel) {
            *firstDiffering = labels[f];
            return false;
        }
    return true;
}

} // namespace Charting
