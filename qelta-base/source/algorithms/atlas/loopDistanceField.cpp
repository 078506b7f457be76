#include "algorithms/atlas/loopDistanceField.h"

#include <algorithm>
#include <cfloat>
#include <functional>

#include "algorithms/atlas/charting.h"

namespace Charting {

namespace {

using Entry = std::pair<float, std::uint32_t>;

} // namespace

LoopDistanceField::LoopDistanceField(const CChartMesh& chart,
                                     const std::vector<std::uint32_t>& loopVertices,
                                     std::uint32_t first, std::uint32_t end)
    : anchor(loopVertices[first])
{
    Update(chart, loopVertices, first, end);
}

void LoopDistanceField::Push(float d, std::uint32_t v)
{
    heap.emplace_back(d, v);
    std::push_heap(heap.begin(), heap.end(), std::greater<Entry>());
}

void LoopDistanceField::Lower(std::uint32_t v, float d)
{
    if (targeted[v]) {
        targets.erase({distances[v], v});
        targeted[v] = 0;
    }
    distances[v] = d;
    settled[v] = 0;
    Push(d, v);
}

bool LoopDistanceField::Update(const CChartMesh& chart,
                               const std::vector<std::uint32_t>& loopVertices,
                               std::uint32_t first, std::uint32_t end)
{
    const std::size_t n = chart.vertices.size();
    distances.resize(n, FLT_MAX);
    settled.resize(n, 0);
    targeted.resize(n, 0);
    sources.resize(n, 0);
    std::size_t kept = 0;
    for (std::uint32_t i = first; i < end; ++i)
        kept += sources[loopVertices[i]] != 0;
    if (kept != sourceCount)
        return false;
    // a cut adds distance-0 vertices only: the distances elsewhere can only shrink, and every
    // edge the cut renamed ends at a new source, which relaxes it again
    for (std::uint32_t i = first; i < end; ++i) {
        const std::uint32_t v = loopVertices[i];
        if (sources[v])
            continue;
        sources[v] = 1;
        ++sourceCount;
        Lower(v, 0.0f);
    }
    return true;
}

bool LoopDistanceField::SurvivesCut(std::uint32_t pathStart, std::uint32_t pathEnd,
                                    const std::vector<std::uint32_t>& affected) const
{
    if ((pathStart < sources.size() && sources[pathStart]) ||
        (pathEnd < sources.size() && sources[pathEnd]))
        return true;
    return std::none_of(affected.begin(), affected.end(), [&](std::uint32_t v) {
        return v < distances.size() && distances[v] < FLT_MAX;
    });
}

// Dijkstra steps until every vertex as near as the nearest settled vertex of another loop, or
// as near as `bound` when that is nearer, is settled. Vertices of other loops are passed through
// like any other: up to the nearest of them the distances are those of a search that stops there.
void LoopDistanceField::Settle(const CChartMesh& chart, const std::vector<std::uint32_t>& labels,
                               std::uint32_t label, float bound)
{
    while (!heap.empty()) {
        const float nearest = targets.empty() ? FLT_MAX : targets.begin()->first;
        if (heap.front().first > std::min(nearest, bound))
            break;
        std::pop_heap(heap.begin(), heap.end(), std::greater<Entry>());
        const Entry top = heap.back();
        heap.pop_back();
        const std::uint32_t v = top.second;
        // The next vertex taken, most often, and the two candidates after it: the next one's
        // edge list and the records of the two after it on their way while this one is done.
        if (!heap.empty()) {
            __builtin_prefetch(chart.vertices[heap.front().second].adjacentEdges.data());
            for (std::size_t i = 1; i < 3 && i < heap.size(); ++i)
                __builtin_prefetch(&chart.vertices[heap[i].second]);
        }
        if (settled[v] || top.first != distances[v])
            continue;
        settled[v] = 1;
        const ChartVertex& vx = chart.vertices[v];
        for (std::uint32_t e : vx.adjacentEdges) // its edges' records lie apart: fetched at once
            __builtin_prefetch(&chart.edges[e]);
        if (vx.isBoundary && labels[v] != label) {
            targets.emplace(top.first, v);
            targeted[v] = 1;
        }
        for (std::uint32_t e : vx.adjacentEdges) {
            const ChartEdge& edge = chart.edges[e];
            const std::uint32_t w = edge.vertexIds[0] == v ? edge.vertexIds[1] : edge.vertexIds[0];
            const float d = edge.length + top.first;
            if (d < distances[w])
                Lower(w, d);
        }
    }
}

bool LoopDistanceField::Nearest(const CChartMesh& chart, const std::vector<std::uint32_t>& labels,
                                std::uint32_t label, std::uint32_t* target, float* distance,
                                std::vector<std::uint32_t>& path, float bound, bool* beyond)
{
    *target = kNoIndex;
    *distance = FLT_MAX;
    path.clear();
    if (beyond)
        *beyond = false;
    else
        bound = FLT_MAX;
    Settle(chart, labels, label, bound);
    // every vertex within the bound is settled; the nearest target is known when no vertex
    // waiting to be settled can come nearer than it
    if (beyond && !heap.empty() && (targets.empty() || !(heap.front().first > targets.begin()->first))) {
        *beyond = true;
        return true;
    }
    if (targets.empty())
        return true;
    const auto nearest = targets.begin();
    const auto next = std::next(nearest);
    if (next != targets.end() && next->first == nearest->first)
        return false; // two vertices of other loops at the same distance
    // back to the loop: each step the one neighbour whose distance plus the edge gives the
    // vertex's own, as the search's predecessor whatever its order among equal keys
    std::uint32_t w = nearest->second;
    path.push_back(w);
    while (!sources[w]) {
        std::uint32_t from = kNoIndex;
        for (std::uint32_t e : chart.vertices[w].adjacentEdges) {
            const ChartEdge& edge = chart.edges[e];
            const std::uint32_t v = edge.vertexIds[0] == w ? edge.vertexIds[1] : edge.vertexIds[0];
            if (edge.length + distances[v] != distances[w])
                continue;
            if (from != kNoIndex)
                return false;
            from = v;
        }
        if (from == kNoIndex || !(distances[from] < distances[w]) || path.size() > distances.size())
            return false;
        path.push_back(from);
        w = from;
    }
    std::reverse(path.begin(), path.end());
    *target = nearest->second;
    *distance = nearest->first;
    return true;
}

} // namespace Charting
