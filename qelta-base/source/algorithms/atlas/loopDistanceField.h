// Distances over a chart's edges from every vertex of one boundary loop, kept from one cut to
// the next while a chart is cut open one loop at a time. A loop that has absorbed many holes
// reaches most of the chart before it meets the next one; searching it afresh after every cut
// costs the chart's size each time, while its distances only shrink when it grows. The field keeps
// them and relaxes only from the vertices a cut adds to the loop.
// The search that it stands in for stops at the first vertex of another loop it settles, and
// which one that is, and by which predecessors it was reached, can depend on the order in which
// equal distances leave the heap. The field answers only where no such tie exists (one nearest
// vertex, every path step the one neighbour that gives its distance, each step strictly nearer);
// elsewhere it says so and the caller searches afresh. Charts with false edges are not served.
#pragma once

#include <cfloat>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace Charting {

class CChartMesh;

class LoopDistanceField {
public:
    // A field for the loop of `anchor` whose vertices are loopVertices[first, end).
    LoopDistanceField(const CChartMesh& chart, const std::vector<std::uint32_t>& loopVertices,
                      std::uint32_t first, std::uint32_t end);

    // The vertex that names the loop: it stays on the loop through the cuts.
    std::uint32_t Anchor() const { return anchor; }

    // Brings the field to a chart that a cut made from the one it was built on (same vertex
    // numbers, the copies of the cut path after them): every vertex of the anchor's loop,
    // loopVertices[first, end), becomes a source. False when a vertex that was a source left
    // the loop; the field is then of no further use.
    bool Update(const CChartMesh& chart, const std::vector<std::uint32_t>& loopVertices,
                std::uint32_t first, std::uint32_t end);

    // The nearest vertex of another loop (labels as CollectBoundaryLoops makes them, the
    // anchor's loop `label`), its distance and the path to it, source first; target none when
    // no other loop is reached. False when ties leave the answer to the search order.
    // With a bound and `beyond`: when no other loop lies within the bound the field settles no
    // further, gives target none and sets *beyond (the distances past it wait for a later call).
    bool Nearest(const CChartMesh& chart, const std::vector<std::uint32_t>& labels,
                 std::uint32_t label, std::uint32_t* target, float* distance,
                 std::vector<std::uint32_t>& path, float bound = FLT_MAX, bool* beyond = nullptr);

    // Whether a cut that changes the rings of `affected` leaves the field valid: it does when
    // the cut runs from or to the field's loop (the cut path joins the sources) or when the
    // field has given none of those vertices a distance.
    bool SurvivesCut(std::uint32_t pathStart, std::uint32_t pathEnd,
                     const std::vector<std::uint32_t>& affected) const;

private:
    void Push(float d, std::uint32_t v);
    void Lower(std::uint32_t v, float d);
    void Settle(const CChartMesh& chart, const std::vector<std::uint32_t>& labels,
                std::uint32_t label, float bound);

    std::uint32_t anchor = 0;
    std::vector<float> distances;   // FLT_MAX where not reached
    std::vector<char> settled;      // distance final for the chart as it is
    std::vector<char> sources;      // the loop's vertices
    std::size_t sourceCount = 0;
    std::vector<std::pair<float, std::uint32_t>> heap; // min-heap; stale entries are skipped
    std::set<std::pair<float, std::uint32_t>> targets; // settled vertices of other loops
    std::vector<char> targeted;     // in `targets`
};

} // namespace Charting
