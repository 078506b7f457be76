// Charts for the tests of the charting internals: procedural surfaces loaded through the input
// mesh record (which normalises them to a box of largest extent 500, centred on the origin) and
// built as a root chart with its topology and edge lengths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/inputMesh.h"
#include "algorithms/atlas/progressScheduler.h"

namespace atlastest {

struct Surface {
    std::vector<float> positions; // three per vertex
    std::vector<std::uint32_t> indices;
    std::uint32_t vertexCount() const { return std::uint32_t(positions.size() / 3); }
    std::uint32_t faceCount() const { return std::uint32_t(indices.size() / 3); }
};

// (n + 1) x (m + 1) vertices over [0, n] x [0, m], the diagonal of each cell alternating;
// z = height(x, y).
Surface grid(int n, int m, const std::function<float(float, float)>& height = {});

// A grid whose x runs around `angle` radians of a cylinder of radius r (y along the axis): a
// developable sheet rolled up; flat coordinates are (r * angle * i / n, y).
Surface rolledSheet(int n, int m, float radius, float angle, float length);

// A disc of `rings` rings around a centre vertex, `sectors` per ring, lifted to a spherical cap
// of the given height (0: flat).
Surface disc(int rings, int sectors, float height = 0);

// An open tube (cylinder without caps) of `around` x `along` cells.
Surface tube(int around, int along, float radius, float length);

// A chart built from a surface; options is the engine's geodesic option word.
class ChartFixture {
public:
    explicit ChartFixture(const Surface& surface, std::uint32_t options = 1);
    Charting::CChartMesh& chart() { return *m_chart; }
    const Charting::CInputMesh& input() const { return m_input; }
    Charting::CInputMesh& input() { return m_input; }
    Charting::CProgressScheduler& scheduler() { return m_scheduler; }
    // The normalised position of a chart vertex.
    const Charting::Float3& position(std::uint32_t v) const;
    const Charting::CChartMesh& chart() const { return *m_chart; }

private:
    Surface m_surface;
    Charting::CInputMesh m_input;
    Charting::CProgressScheduler m_scheduler;
    std::unique_ptr<Charting::CChartMesh> m_chart;
};

// Signed (u, v) area of every face, in face order.
std::vector<float> uvAreas(const Charting::CChartMesh& chart);

// The children of a split hold every face of the chart exactly once.
void expectChildrenCoverEachFaceOnce(const Charting::CChartMesh& chart);

// Centroid of a face in the chart's normalised positions.
Charting::Float3 faceCentroid(const ChartFixture& f, std::uint32_t face);

} // namespace atlastest

namespace atlastest {

// What the partition driver does before the shape handlers: importance ranking, landmarks,
// their distance rows, the isomap solve and the embedding of every vertex (u, v written).
struct IsomapResult {
    HRESULT result = S_OK;
    std::uint32_t landmarkCount = 0;
    std::uint64_t kept = 0;       // eigenpairs passing the keep rule
    std::uint64_t dimension = 0;  // chosen with energy fraction 0.9, raised to 3 as the driver does
    Charting::DistanceRows distances;
    std::vector<float> embedding; // dimension floats per vertex
};
IsomapResult runIsomap(Charting::CChartMesh& chart);

} // namespace atlastest

namespace atlastest {

// A tube of `around` x `along` cells closed at z = 0 by a hemispherical cap of `capRings` rings
// meeting at one tip vertex (vertex 0), open at z = length.
Surface sock(int around, int along, int capRings, float radius, float length);

} // namespace atlastest
