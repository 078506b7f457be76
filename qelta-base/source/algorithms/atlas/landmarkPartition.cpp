// The general partition of a chart around its landmarks, and the two-way splits of the engine:
// a chart keeps its isomap layout when that is good enough, takes the circle layout when the
// stretch limit is permissive, and is otherwise cut into sub-charts around well-separated
// landmarks (or, as a last resort, into single faces).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/charting.h"

namespace Charting {

// Candidates are positions in `landmarks`, not vertex ids, so they also serve as row numbers of
// the distance tables. Each coordinate offers its largest landmark and then its smallest, and one
// already listed is not added again. With two coordinates that gives one to four candidates;
// without landmarks the list stays empty.
HRESULT CChartMesh::CollectExtremeLandmarks(std::uint32_t dimension, const std::vector<float>& embedding,
                                            std::vector<std::uint32_t>& candidates) const
{
    candidates.clear();
    return GuardAllocation([&] {
        if (landmarks.empty())
            return S_OK;
        for (std::uint32_t c = 0; c < dimension; ++c) {
            // The embedding holds `dimension` values per chart vertex, vertex by vertex: in two
            // dimensions, coordinate 1 of vertex 7 is element 7 * 2 + 1 = 15.
            auto value = [&](std::size_t p) { return embedding[std::size_t(landmarks[p]) * dimension + c]; };
            std::size_t largest = 0, smallest = 0;
            for (std::size_t p = 1; p < landmarks.size(); ++p) {
                // Strict comparisons leave a tie with the earlier landmark. When a coordinate is
                // the same everywhere, both searches stay at position 0 and offer one candidate.
                if (value(p) > value(largest))
                    largest = p;
                if (value(p) < value(smallest))
                    smallest = p;
            }
            for (std::size_t p : {largest, smallest})
                if (std::find(candidates.begin(), candidates.end(), p) == candidates.end())
                    candidates.push_back(std::uint32_t(p));
        }
        return S_OK;
    });
}

// Reorders the candidates in place and cuts the list where the spacing gets too small. The first
// two are kept without a test. A table row is chosen by landmark position but its columns are
// vertices, which is why the second index goes through `landmarks` and the first does not. On
// success at least two entries remain.
HRESULT CChartMesh::ThinLandmarks(std::vector<std::uint32_t>& candidates, std::uint32_t dimension,
                                  const DistanceRows& distances) const
{
    // The spacing asked for shrinks as the dimension grows: an area of 12 in two dimensions gives
    // 12 / 3 = 4 and a threshold of 2. A negative area gives 0 instead of the root of a negative
    // number.
    const float ratio = surfaceArea / float(dimension + 1);
    const float threshold = ratio < 0 ? 0.0f : std::sqrt(ratio);
    const std::size_t n = VertexCount();
    std::size_t i = 2;
    // Farthest-point order: each next candidate the one farthest from those chosen, until the
    // farthest is nearer than the threshold.
    for (; i < candidates.size(); ++i) {
        // The list size stands for "none found". Since bestDistance starts at 0 and the comparison
        // is strict, a candidate at distance 0 from a chosen one is not picked, even with a
        // threshold of 0.
        std::size_t best = candidates.size();
        float bestDistance = 0;
        for (std::size_t j = i; j < candidates.size(); ++j) {
            float nearest = FLT_MAX;
            for (std::size_t k = 0; k < i; ++k)
                nearest = std::min(nearest, distances[std::size_t(candidates[k]) * n + landmarks[candidates[j]]]);
            if (nearest > bestDistance) {
                bestDistance = nearest;
                best = j;
            }
        }
        if (best == candidates.size() || bestDistance < threshold)
            break;
        std::swap(candidates[i], candidates[best]);
    }
    return GuardAllocation([&] {
        // i starts at 2 even when there are fewer candidates, and the minimum keeps resize from
        // adding entries then. The padding repeats landmark 0, so a lone candidate 0 becomes the
        // pair 0, 0.
        candidates.resize(std::min(i, candidates.size()));
        while (candidates.size() < 2)
            candidates.push_back(0);
        return S_OK;
    });
}

// Scans the pairs a < b for the greatest distance between two landmarks and brings that pair into
// slots 0 and 1. landmarksFixed is set even when there are too few landmarks to reorder. Only
// `landmarks` is permuted: the rows of `distances` keep their order, so after a swap row p need
// not belong to landmarks[p] any more.
void CChartMesh::PromoteFarthestLandmarkPair(const DistanceRows& distances)
{
    landmarksFixed = true;
    const std::size_t count = landmarks.size(), n = VertexCount();
    if (count < 3)
        return;
    std::size_t f = 0, j = 1;
    float best = -FLT_MAX;
    for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count; ++b) {
            const float d = distances[a * n + landmarks[b]];
            if (d > best) {
                best = d;
                f = a;
                j = b;
            }
        }
    // The pair moves to the front; one already there stays in its slot.
    if (f <= 1 && j <= 1)
        return;
    // The scan makes f the smaller position. With f = 1 and j = 5, landmark 5 goes to slot 0 and
    // slot 1 stays as it is; with f = 3 and j = 5, the two go to slots 0 and 1.
    if (f <= 1)
        std::swap(landmarks[1 - f], landmarks[j]);
    else if (j <= 1)
        std::swap(landmarks[1 - j], landmarks[f]);
    else {
        std::swap(landmarks[0], landmarks[f]);
        std::swap(landmarks[1], landmarks[j]);
    }
}

// Labels are positions in `rows`, not landmark numbers, so they run from 0 to rows.size() - 1 and
// can number the sub-charts. A face's distance is the sum over its corners, for example 1 + 2 + 4
// = 7; only the order matters, so no average is taken.
HRESULT CChartMesh::AssignFacesToNearestLandmark(std::vector<std::uint32_t>& labels,
                                                 const DistanceRows& distances,
                                                 const std::vector<std::uint32_t>& rows) const
{
    const std::size_t n = VertexCount();
    HRESULT hr = GuardAllocation([&] {
        labels.assign(FaceCount(), kNoIndex);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    for (std::uint32_t f = 0; f < FaceCount(); ++f) {
        float best = FLT_MAX;
        for (std::uint32_t j = 0; j < rows.size(); ++j) {
            float d = 0;
            for (std::uint32_t v : faces[f].vertexIds)
                d += distances[std::size_t(rows[j]) * n + v];
            // A tie keeps the earlier row, so two equal rows leave label 1 unused. A corner at
            // FLT_MAX keeps the sum at FLT_MAX or above, which does not beat the starting value,
            // so such a row gives the face no label.
            if (!(best <= d)) {
                labels[f] = j;
                best = d;
            }
        }
        // A face no landmark reaches would carry no label, which indexes nothing: it goes with
        // the first landmark, and the smoothing joins it to its neighbours.
        if (labels[f] == kNoIndex)
            labels[f] = 0;
    }
    return S_OK;
}

// Builds the children from the smoothed labels and, when the boundary refinement reports a result,
// builds them again. `combinedDistances` decides which landmark a face belongs to; `distances`
// serves only the refinement by distance. Fewer than two rows or unusable labels give S_OK with
// *split false, so the caller has to look at both.
HRESULT CChartMesh::SplitByNearestLandmark(const DistanceRows& distances,
                                           const DistanceRows& combinedDistances,
                                           const std::vector<std::uint32_t>& rows, bool angleRefinement,
                                           bool* split)
{
    *split = false;
    if (rows.size() < 2)
        return S_OK;
    const std::uint32_t count = std::uint32_t(rows.size());
    std::vector<std::uint32_t> labels;
    HRESULT hr = AssignFacesToNearestLandmark(labels, combinedDistances, rows);
    bool usable = false, built = false;
    if (SUCCEEDED(hr))
        hr = SmoothFaceLabels(count, labels, &usable);
    if (FAILED(hr) || !usable)
        return hr;
    hr = BuildSubChartsFromLabels(labels, count, &built);
    if (FAILED(hr) || !built)
        return hr;
    *split = !children.empty();
    // When the refinement fails or reports nothing, the return below leaves *split as the first
    // build set it. The angleRefinement flag matters only when fromMerge is set; other charts get
    // the refinement by angle either way.
    bool refined = false;
    if (!fromMerge || angleRefinement)
        hr = OptimizeBoundaryByAngle(labels, count, &refined);
    else
        hr = OptimizeBoundaryByDistance(distances, labels, count, &refined);
    if (FAILED(hr) || !refined)
        return hr;
    // The children still follow the first labels, so they are built anew from the refined ones.
    // *split is decided again because this build can fail too.
    hr = BuildSubChartsFromLabels(labels, count, &built);
    *split = SUCCEEDED(hr) && built && !children.empty();
    return hr;
}

// Replaces the children an earlier attempt left with sub-charts of one face each. A chart without
// faces returns before the deletion and keeps the children it has.
HRESULT CChartMesh::SplitIntoSingleFaces()
{
    if (FaceCount() == 0)
        return S_OK;
    DeleteChildren();
    return GuardAllocation([&] {
        std::vector<std::uint32_t> one(1);
        for (std::uint32_t f = 0; f < FaceCount(); ++f) {
            one[0] = f;
            bool valid = false;
            const HRESULT hr = BuildSubChart(one, &valid);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    });
}

// Finds the edges whose two faces carry different labels and sorts them by whether an end lies on
// the chart's boundary. The outer ones are where a cut can enter or leave the chart. `labels`
// needs an entry for every face.
HRESULT CChartMesh::CollectCutEdges(const std::vector<std::uint32_t>& labels,
                                    std::vector<std::uint32_t>& inner,
                                    std::vector<std::uint32_t>& outer) const
{
    inner.clear();
    outer.clear();
    return GuardAllocation([&] {
        for (std::uint32_t e = 0; e < EdgeCount(); ++e) {
            const ChartEdge& edge = edges[e];
            // The test for a second face has to come before the label comparison, because kNoIndex
            // must not be used as an index into `labels`.
            if (edge.isBoundary || edge.faceIds[1] == kNoIndex ||
                labels[edge.faceIds[0]] == labels[edge.faceIds[1]])
                continue;
            const bool touchesBoundary =
                vertices[edge.vertexIds[0]].isBoundary || vertices[edge.vertexIds[1]].isBoundary;
            (touchesBoundary ? outer : inner).push_back(e);
        }
        return S_OK;
    });
}

// Joins cut edges end to end into chains and uses up the lists it is given: on success `outer` is
// empty and `inner` holds what no chain reached. Chains start only at outer edges, so a closed
// ring of cut edges inside the chart that no chain meets is not considered.
HRESULT CChartMesh::FindLongestCutChain(std::vector<std::uint32_t>& inner, std::vector<std::uint32_t>& outer,
                                        std::vector<std::uint32_t>& best) const
{
    best.clear();
    return GuardAllocation([&] {
        float bestLength = -FLT_MAX;
        std::vector<std::uint32_t> chain;
        // Removes the first listed edge that ends at the vertex and returns its id, or kNoIndex
        // when there is none. Where several cut edges meet, the list order decides which way the
        // chain goes.
        auto takeAt = [&](std::vector<std::uint32_t>& list, std::uint32_t vertex) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                const ChartEdge& e = edges[list[i]];
                if (e.vertexIds[0] == vertex || e.vertexIds[1] == vertex) {
                    const std::uint32_t found = list[i];
                    list.erase(list.begin() + std::ptrdiff_t(i));
                    return found;
                }
            }
            return kNoIndex;
        };
        // Every step takes an edge out of a list, so each chain and the whole search end; a
        // chain whose open end has no further cut edge is complete.
        while (!outer.empty()) {
            const std::uint32_t first = outer.front();
            outer.erase(outer.begin());
            chain.assign(1, first);
            float length = edges[first].length;
            const ChartEdge& fe = edges[first];
            // The chain grows from the end that is off the boundary. An edge with both ends on the
            // boundary already crosses the chart by itself, so it is complete before the walk
            // starts.
            std::uint32_t open = vertices[fe.vertexIds[0]].isBoundary ? fe.vertexIds[1] : fe.vertexIds[0];
            bool complete = vertices[fe.vertexIds[0]].isBoundary && vertices[fe.vertexIds[1]].isBoundary;
            while (!complete) {
                // Outer edges are tried before inner ones, so the chain closes as soon as it can
                // reach the boundary.
                std::uint32_t next = takeAt(outer, open);
                if (next != kNoIndex) {
                    chain.push_back(next);
                    break;
                }
                next = takeAt(inner, open);
                if (next == kNoIndex)
                    break;
                chain.push_back(next);
                length += edges[next].length;
                open = edges[next].vertexIds[0] == open ? edges[next].vertexIds[1] : edges[next].vertexIds[0];
                complete = outer.empty() && inner.empty();
            }
            if (length > bestLength) {
                bestLength = length;
                best = chain;
            }
        }
        return S_OK;
    });
}

// Faces beside the chain keep their labels and seed a breadth-first search; each face it reaches
// takes the label of the face it came from. Cut edges off the chain vanish this way: with regions
// 0, 1, 0 in a row and only the first border in the chain, the third region is reached through the
// second and becomes 1. An empty chain changes nothing.
HRESULT CChartMesh::FloodLabelsFromChain(const std::vector<std::uint32_t>& chain,
                                         std::vector<std::uint32_t>& labels) const
{
    return GuardAllocation([&] {
        std::vector<std::uint8_t> marked(FaceCount(), 0);
        std::deque<std::uint32_t> queue;
        for (std::uint32_t e : chain)
            for (std::uint32_t f : edges[e].faceIds)
                if (f != kNoIndex && !marked[f]) {
                    // Marking a face when it is queued, not when it is taken out, gives it one
                    // queue entry and keeps the seed faces from being relabelled.
                    marked[f] = 1;
                    queue.push_back(f);
                }
        while (!queue.empty()) {
            const std::uint32_t f = queue.front();
            queue.pop_front();
            for (std::uint32_t e : faces[f].edgeIds) {
                if (edges[e].isBoundary)
                    continue;
                const std::uint32_t across = FaceAcross(f, e);
                if (across != kNoIndex && !marked[across]) {
                    labels[across] = labels[f];
                    marked[across] = 1;
                    queue.push_back(across);
                }
            }
        }
        return S_OK;
    });
}

// When no cut edge touches the boundary there is no chain to keep, and the labels come back
// unchanged with S_OK.
HRESULT CChartMesh::KeepLongestCutChain(std::vector<std::uint32_t>& labels) const
{
    std::vector<std::uint32_t> inner, outer, chain;
    HRESULT hr = CollectCutEdges(labels, inner, outer);
    if (FAILED(hr) || outer.empty())
        return hr;
    hr = FindLongestCutChain(inner, outer, chain);
    if (FAILED(hr))
        return hr;
    return FloodLabelsFromChain(chain, labels);
}

// The result is in `children`. S_OK alone does not mean a split, because unusable labels or fewer
// than two children return it as well. The chart's own vertices need their uv before the call,
// since the children copy them.
HRESULT CChartMesh::SplitAlongFarthestPair(const DistanceRows& twoRows,
                                           const std::vector<std::uint32_t>& rows)
{
    std::vector<std::uint32_t> labels;
    HRESULT hr = AssignFacesToNearestLandmark(labels, twoRows, rows);
    bool usable = false, built = false;
    if (SUCCEEDED(hr))
        hr = SmoothFaceLabels(2, labels, &usable);
    if (SUCCEEDED(hr) && usable)
        hr = BuildSubChartsFromLabels(labels, 2, &built);
    if (FAILED(hr) || !usable || children.size() < 2)
        return hr;
    bool refined = true; // stays set when the refinement stops early
    hr = OptimizeBoundaryByAngle(labels, 2, &refined);
    if (FAILED(hr))
        return hr;
    // Without a refined result the labels are read back from the children just built: every face
    // of child i gets label i, with idInParent leading to the face of this chart.
    if (!refined)
        for (std::uint32_t i = 0; i < children.size(); ++i)
            for (const ChartFace& f : children[i]->faces)
                labels[f.idInParent] = i;
    hr = KeepLongestCutChain(labels);
    if (SUCCEEDED(hr))
        hr = BuildSubChartsFromLabels(labels, 2, &built);
    if (FAILED(hr))
        return hr;
    // The halves keep the layout they had as parts of this chart.
    for (auto& child : children) {
        for (ChartVertex& v : child->vertices)
            v.uv = vertices[v.idInParent].uv;
        child->isParameterized = true;
    }
    return S_OK;
}

// Ranks by the sum of distances to the chosen landmarks, where ThinLandmarks takes the nearest,
// and stops at a count instead of a spacing. Distances 1 and 9 beat 4 and 4 here (10 over 8),
// while the nearest rule prefers the latter (4 over 1). The first two entries keep their place,
// and a count not below the list size leaves everything as it is.
HRESULT CChartMesh::OrderLandmarksBySumDistance(std::vector<std::uint32_t>& candidates, std::size_t count,
                                                const DistanceRows& distances) const
{
    if (count >= candidates.size())
        return S_OK;
    const std::size_t n = VertexCount();
    for (std::size_t i = 2; i < count; ++i) {
        std::size_t best = i;
        float bestSum = -FLT_MAX;
        for (std::size_t j = i; j < candidates.size(); ++j) {
            float sum = 0;
            for (std::size_t k = 0; k < i; ++k)
                sum += distances[std::size_t(candidates[k]) * n + landmarks[candidates[j]]];
            if (sum > bestSum) {
                bestSum = sum;
                best = j;
            }
        }
        std::swap(candidates[i], candidates[best]);
    }
    // The count is below the list size here, so this only shrinks the list and needs no allocation
    // guard.
    candidates.resize(count);
    return S_OK;
}

HRESULT CChartMesh::PartitionByLandmarks(std::uint32_t dimension, std::uint32_t boundaryCount,
                                         const DistanceRows& distances,
                                         const DistanceRows& combinedDistances,
                                         const std::vector<float>& embedding)
{
    HRESULT hr = S_OK;
    using Outcome = AtlasStatistics::IsomapOutcome;
    Outcome outcome = Outcome::NotTried;
    // Other charts stay at NotTried. The overlap test comes first, so the untangling runs only on
    // a boundary that does not overlap itself.
    if (boundaryCount == 1 && dimension < 4) {
        bool overlap = true;
        hr = HasSelfOverlappingBoundary(*this, &overlap);
        if (FAILED(hr))
            return hr;
        outcome = Outcome::Overlapping;
        if (!overlap) {
            bool accepted = false;
            hr = UntangleChart(&accepted);
            if (FAILED(hr))
                return hr;
            outcome = accepted ? Outcome::Kept : Outcome::Tangled;
        }
    }
    if (AtlasStatistics* statistics = Statistics())
        statistics->CountIsomapOutcome(outcome);
    if (outcome == Outcome::Kept) {
        PromoteFarthestLandmarkPair(distances);
        return S_OK; // the isomap layout stays
    }
    // A cleared flag means that the circle layout was made and ends the work; otherwise the chart
    // goes on to be cut.
    if (boundaryCount == 1 && AcceptsHighStretch()) {
        bool notParameterized = true;
        hr = ParameterizeWithCircleBoundary(&notParameterized);
        if (FAILED(hr) || !notParameterized)
            return hr;
    }
    std::vector<std::uint32_t> candidates;
    hr = CollectExtremeLandmarks(dimension, embedding, candidates);
    if (FAILED(hr))
        return hr;
    // A merged chart is cut around two landmarks only. The first two candidates are the extremes
    // of the first coordinate when these differ; resize drops the rest, or fills up with landmark
    // 0 when there is just one.
    if (fromMerge) {
        hr = GuardAllocation([&] {
            candidates.resize(2, 0);
            return S_OK;
        });
    } else {
        hr = ThinLandmarks(candidates, dimension, distances);
    }
    if (FAILED(hr))
        return hr;
    bool split = false;
    hr = SplitByNearestLandmark(distances, combinedDistances, candidates, false, &split);
    if (FAILED(hr))
        return hr;
    // Fewer than two children would bring the work no further, so they are discarded for single
    // faces.
    if (split && children.size() >= 2)
        return S_OK;
    return SplitIntoSingleFaces();
}

} // namespace Charting
