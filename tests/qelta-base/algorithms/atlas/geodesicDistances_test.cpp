#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numeric>

#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;

float planeDistance(const Charting::Float3& a, const Charting::Float3& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Shortest paths along chart edges only.
std::vector<float> edgePathDistances(const Charting::CChartMesh& chart, std::uint32_t source)
{
    std::vector<float> d(chart.VertexCount(), FLT_MAX);
    std::vector<bool> done(chart.VertexCount(), false);
    d[source] = 0;
    for (std::uint32_t round = 0; round < chart.VertexCount(); ++round) {
        std::uint32_t best = 0;
        float bestD = FLT_MAX;
        for (std::uint32_t v = 0; v < chart.VertexCount(); ++v)
            if (!done[v] && d[v] < bestD)
                bestD = d[best = v];
        done[best] = true;
        for (std::uint32_t e : chart.vertices[best].adjacentEdges) {
            const auto& edge = chart.edges[e];
            const std::uint32_t w = edge.vertexIds[0] == best ? edge.vertexIds[1] : edge.vertexIds[0];
            d[w] = std::min(d[w], bestD + edge.length);
        }
    }
    return d;
}

// On a flat grid the Dijkstra with triangle updates never undercuts the straight distance and
// stays within 6% of it, where paths along edges stray up to 8%: the update straightens the
// paths through faces whose two corners are settled.
TEST(ChartGeodesics, DijkstraOnAFlatGridApproachesStraightDistances)
{
    ChartFixture f(atlastest::grid(16, 16));
    auto& chart = f.chart();
    for (std::uint32_t source : {0u, 144u, 200u}) {
        std::uint32_t farthest = 0;
        ASSERT_EQ(chart.DijkstraFromVertex(source, false, &farthest), S_OK);
        const std::vector<float> alongEdges = edgePathDistances(chart, source);
        float worst = 0, farDistance = 0;
        double marchedError = 0, edgeError = 0;
        for (std::uint32_t v = 0; v < chart.VertexCount(); ++v) {
            const float straight = planeDistance(f.position(v), f.position(source));
            const float d = chart.vertices[v].geodesicDistance;
            EXPECT_GE(d, straight * (1 - 1e-5f));
            EXPECT_LE(d, alongEdges[v] * (1 + 1e-5f));
            if (straight > 0)
                worst = std::max(worst, d / straight - 1);
            marchedError += d - straight;
            edgeError += alongEdges[v] - straight;
            farDistance = std::max(farDistance, d);
        }
        EXPECT_LT(worst, 0.06f);
        EXPECT_LT(marchedError, 0.5 * edgeError);
        EXPECT_EQ(chart.vertices[farthest].geodesicDistance, farDistance);
    }
}

// The refinement by window propagation (quality option) gives the straight distances, within
// the 1% that the chart's approximate propagation allows itself when it merges windows.
TEST(ChartGeodesics, QualityOptionGivesStraightDistances)
{
    ChartFixture f(atlastest::grid(10, 10), ATLAS_GEODESIC_QUALITY);
    auto& chart = f.chart();
    ASSERT_TRUE(chart.RefinementApplies());
    ASSERT_EQ(chart.DistanceFromVertex(0, false, nullptr), S_OK);
    for (std::uint32_t v = 0; v < chart.VertexCount(); ++v) {
        const float straight = planeDistance(f.position(v), f.position(0));
        EXPECT_NEAR(chart.vertices[v].geodesicDistance, straight, 0.01f * straight + 0.02f);
    }
    // the fast option (the program's) never refines; no option refines below 25000 faces
    ChartFixture fast(atlastest::grid(4, 4), ATLAS_GEODESIC_FAST);
    EXPECT_FALSE(fast.chart().RefinementApplies());
    ChartFixture none(atlastest::grid(4, 4), 0);
    EXPECT_TRUE(none.chart().RefinementApplies());
}

TEST(ChartGeodesics, LandmarkSelection)
{
    ChartFixture f(atlastest::grid(7, 7)); // 64 vertices
    auto& chart = f.chart();
    struct Case {
        const char* name;
        int survivors;  // vertices 0 .. survivors-1 keep -1
        bool distinct;  // the others removed at distinct steps (else all at step 5)
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"10 survivors, distinct steps", 10, true, 25},
        {"30 survivors", 30, true, 31},
        {"all survivors", 64, true, 63},
        {"10 survivors, one shared step", 10, false, 63},
    };
    for (const Case& c : cases) {
        for (std::uint32_t v = 0; v < 64; ++v)
            chart.vertices[v].importanceOrder = int(v) < c.survivors ? -1 : (c.distinct ? int(v) : 5);
        std::uint32_t count = 0;
        ASSERT_EQ(chart.SelectLandmarks(25, &count), S_OK);
        EXPECT_EQ(count, c.expected) << c.name;
        EXPECT_EQ(chart.landmarks.size(), count) << c.name;
        std::uint32_t flagged = 0;
        for (const auto& v : chart.vertices)
            flagged += v.isLandmark ? 1 : 0;
        EXPECT_EQ(flagged, count) << c.name;
        // survivors first, then later removals before earlier ones
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = chart.landmarks[i];
            if (int(i) < c.survivors) {
                EXPECT_EQ(chart.vertices[v].importanceOrder, -1) << c.name;
            } else if (c.distinct) {
                EXPECT_EQ(chart.vertices[v].importanceOrder, 63 - int(i - c.survivors)) << c.name;
            }
        }
    }
    ChartFixture small(atlastest::grid(3, 3)); // 16 vertices: all of them
    std::uint32_t count = 0;
    ASSERT_EQ(small.chart().SelectLandmarks(25, &count), S_OK);
    EXPECT_EQ(count, 16u);
}

// Rows from a source list: one per source, symmetric among the sources, the landmark matrix read
// out of them; an empty list changes nothing.
TEST(ChartGeodesics, LandmarkDistanceRows)
{
    ChartFixture f(atlastest::grid(6, 6, [](float x, float y) { return 0.3f * std::sin(x) * std::cos(y); }));
    auto& chart = f.chart();
    const std::vector<std::uint32_t> sources = {3, 17, 40, 48};
    Charting::DistanceRows rows, signal;
    ASSERT_EQ(chart.ComputeLandmarkDistances(sources, &signal, &rows), S_OK);
    const std::size_t n = chart.VertexCount();
    ASSERT_EQ(rows.size(), sources.size() * n);
    EXPECT_TRUE(signal.empty()); // no signal metric
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_EQ(chart.DijkstraFromVertex(sources[i], false, nullptr), S_OK);
        for (std::size_t j = 0; j < sources.size(); ++j) {
            EXPECT_EQ(rows[i * n + sources[j]], rows[j * n + sources[i]]);
            EXPECT_LE(rows[i * n + sources[j]], chart.vertices[sources[j]].geodesicDistance);
        }
        EXPECT_EQ(rows[i * n + sources[i]], 0.0f);
    }
    std::vector<float> matrix;
    ASSERT_EQ(chart.ExtractLandmarkMatrix(sources, rows, matrix), S_OK);
    ASSERT_EQ(matrix.size(), 16u);
    EXPECT_EQ(matrix[1 * 4 + 2], rows[1 * n + 40]);

    Charting::DistanceRows untouched = {1, 2, 3};
    EXPECT_EQ(chart.ComputeLandmarkDistances({}, nullptr, &untouched), S_OK);
    EXPECT_EQ(untouched, (Charting::DistanceRows{1, 2, 3}));
}

// The searches of a source list run at the same time: each row is exactly what a search of its
// own source alone gives (only the entries at the sources are evened out), on every run, and the
// vertices keep the last source's distances.
TEST(ChartGeodesics, LandmarkRowsEqualSingleSearches)
{
    ChartFixture f(atlastest::grid(20, 20, [](float x, float y) { return 0.2f * std::sin(x + 2 * y); }));
    auto& chart = f.chart();
    const std::size_t n = chart.VertexCount();
    std::vector<std::uint32_t> sources;
    for (std::uint32_t v = 5; v < n; v += 13)
        sources.push_back(v);
    ASSERT_GT(sources.size(), 30u);
    std::vector<bool> isSource(n, false);
    for (std::uint32_t s : sources)
        isSource[s] = true;
    Charting::DistanceRows rows, again;
    ASSERT_EQ(chart.ComputeLandmarkDistances(sources, nullptr, &rows), S_OK);
    for (std::size_t v = 0; v < n; ++v)
        if (!isSource[v]) {
            ASSERT_EQ(chart.vertices[v].geodesicDistance, rows[(sources.size() - 1) * n + v]) << v;
        }
    ASSERT_EQ(chart.ComputeLandmarkDistances(sources, nullptr, &again), S_OK);
    EXPECT_EQ(rows, again);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_EQ(chart.DijkstraFromVertex(sources[i], false, nullptr), S_OK);
        for (std::size_t v = 0; v < n; ++v)
            if (!isSource[v]) {
                ASSERT_EQ(rows[i * n + v], chart.vertices[v].geodesicDistance) << "source " << i << " vertex " << v;
            }
    }
    // a source outside the chart fails the whole list
    Charting::DistanceRows failed;
    EXPECT_EQ(chart.ComputeLandmarkDistances({0, std::uint32_t(n), 1}, nullptr, &failed), E_INVALIDARG);
}

// With a signal metric, the rows of a source list are the geometric distances whether or not the
// caller keeps the signal rows, and the vertices keep the last source's signal distances, as its
// search alone gives them (the searches whose signal rows nobody keeps write none).
TEST(ChartGeodesics, SignalModeRowsAndTheLastSourcesSignalDistances)
{
    const atlastest::Surface grid = atlastest::grid(12, 12);
    std::vector<float> imt(3 * std::size_t(grid.faceCount()));
    for (std::size_t face = 0; face < imt.size() / 3; ++face) {
        imt[3 * face] = 1.0f + float(face % 7);
        imt[3 * face + 1] = 0.0f;
        imt[3 * face + 2] = 1.0f + float(face % 3);
    }
    Charting::CInputMesh input;
    ASSERT_EQ(input.Load(grid.positions.data(), grid.vertexCount(), 12, grid.faceCount(), INDEX_FORMAT_32,
                         grid.indices.data(), imt.data(), nullptr, nullptr),
              S_OK);
    input.options = 1;
    Charting::CProgressScheduler scheduler;
    const auto owned = Charting::CChartMesh::Create(&input, &scheduler, nullptr);
    auto& chart = *owned;
    ASSERT_EQ(input.BuildRootChart(grid.indices.data(), INDEX_FORMAT_32, chart, true), S_OK);
    chart.ComputeEdgeLengths();
    ASSERT_TRUE(chart.IsSignalMode());
    const std::size_t n = chart.VertexCount();
    const std::vector<std::uint32_t> sources = {0, 30, 77, 100, 168};
    Charting::DistanceRows rows, keptRows, signalRows;
    ASSERT_EQ(chart.ComputeLandmarkDistances(sources, nullptr, &rows), S_OK);
    std::vector<float> lastSignal(n);
    for (std::size_t v = 0; v < n; ++v)
        lastSignal[v] = chart.vertices[v].signalDistance;
    ASSERT_EQ(chart.ComputeLandmarkDistances(sources, &signalRows, &keptRows), S_OK);
    EXPECT_EQ(rows, keptRows);
    ASSERT_EQ(signalRows.size(), rows.size());
    ASSERT_EQ(chart.DijkstraFromVertex(sources.back(), true, nullptr), S_OK);
    std::size_t differing = 0;
    for (std::size_t v = 0; v < n; ++v) {
        ASSERT_EQ(lastSignal[v], chart.vertices[v].signalDistance) << v;
        differing += chart.vertices[v].signalDistance != chart.vertices[v].geodesicDistance;
    }
    EXPECT_GT(differing, n / 2); // the metric makes the signal distances their own
}

// Signal distances are blended with the geometric ones at the geometric scale; a signal without
// any distance becomes the geometric one.
TEST(ChartGeodesics, BlendSignalDistances)
{
    ChartFixture f(atlastest::grid(1, 1)); // 4 vertices
    const Charting::DistanceRows geometric = {1, 2, 3, 6};
    Charting::DistanceRows signal = {2, 4, 6, 8};
    f.chart().BlendSignalDistances(signal, geometric, 1);
    const float scale = 3.0f / 5.0f; // mean geometric / mean signal
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(signal[i], 0.3f * scale * (2.0f * float(i + 1)) + 0.7f * geometric[i]);
    Charting::DistanceRows none(4, 0.0f);
    f.chart().BlendSignalDistances(none, geometric, 1);
    EXPECT_EQ(none, geometric);
}

} // namespace
