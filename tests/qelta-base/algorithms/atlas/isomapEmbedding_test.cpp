#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>

#include "algorithms/atlas/isomapSolver.h"
#include "chartFixtures.h"

namespace {

using atlastest::ChartFixture;

struct PairErrors {
    double worst = 0, mean = 0;
};

// Relative errors of the (u, v) distances of vertex pairs at least 100 apart (in normalised units)
// against the unrolled sheet of an n x m rolled sheet.
PairErrors unrollingErrors(const atlastest::Surface& sheet, const Charting::CChartMesh& chart, int n, int m,
                           float arcLength, float length)
{
    // the input record scales the largest box extent to 500
    float extent = 0;
    for (int k = 0; k < 3; ++k) {
        float lo = 1e9f, hi = -1e9f;
        for (std::size_t i = k; i < sheet.positions.size(); i += 3) {
            lo = std::min(lo, sheet.positions[i]);
            hi = std::max(hi, sheet.positions[i]);
        }
        extent = std::max(extent, hi - lo);
    }
    const float scale = 500.0f / extent;
    auto flat = [&](std::uint32_t v) {
        return std::array<float, 2>{scale * arcLength * float(v % (n + 1)) / float(n),
                                    scale * length * float(v / (n + 1)) / float(m)};
    };
    PairErrors e;
    int pairs = 0;
    for (std::uint32_t a = 0; a < chart.VertexCount(); a += 3)
        for (std::uint32_t b = a + 1; b < chart.VertexCount(); b += 5) {
            const auto fa = flat(a), fb = flat(b);
            const float want = std::hypot(fa[0] - fb[0], fa[1] - fb[1]);
            if (want < 100)
                continue; // short pairs carry the rounding of single vertices, not the shape
            const auto& ua = chart.vertices[a].uv;
            const auto& ub = chart.vertices[b].uv;
            const double err = std::fabs(std::hypot(ua.x - ub.x, ua.y - ub.y) / want - 1);
            e.worst = std::max(e.worst, err);
            e.mean += err;
            ++pairs;
        }
    e.mean /= pairs;
    return e;
}

// A sheet rolled a third of the way around a cylinder is developable: its landmark isomap lays it
// flat with no face flipped. With the quality distances (window propagation) every distance
// between two vertices stays within 2% of the unrolled sheet's; with the fast ones (the
// program's), whose paths stray up to 5%, the distances do on average.
TEST(IsomapEmbedding, UnrollsARolledSheet)
{
    struct Case {
        std::uint32_t options;
        double worst, mean;
    };
    const int n = 24, m = 12;
    const float radius = 10, angle = 2.1f, length = 10;
    const atlastest::Surface sheet = atlastest::rolledSheet(n, m, radius, angle, length);
    for (const Case& c : {Case{ATLAS_GEODESIC_QUALITY, 0.02, 0.01}, Case{ATLAS_GEODESIC_FAST, 0.06, 0.02}}) {
        SCOPED_TRACE(c.options);
        ChartFixture f(sheet, c.options);
        auto& chart = f.chart();
        const atlastest::IsomapResult r = atlastest::runIsomap(chart);
        ASSERT_EQ(r.result, S_OK);
        EXPECT_GE(r.landmarkCount, 25u);
        const PairErrors e = unrollingErrors(sheet, chart, n, m, radius * angle, length);
        EXPECT_LT(e.worst, c.worst);
        EXPECT_LT(e.mean, c.mean);
        for (float area : atlastest::uvAreas(chart))
            EXPECT_GT(area, 0.0f);
    }
}

// More coordinates than the solver holds is invalid data; a layout that comes out clockwise is
// mirrored so that most faces turn counter-clockwise.
TEST(IsomapEmbedding, RefusesMissingDimensionsAndMirrorsClockwiseLayouts)
{
    ChartFixture f(atlastest::grid(6, 6, [](float x, float y) { return 0.2f * x * y; }));
    auto& chart = f.chart();
    atlastest::IsomapResult r = atlastest::runIsomap(chart);
    ASSERT_EQ(r.result, S_OK);
    auto counterClockwise = [&] {
        int positive = 0;
        for (float area : atlastest::uvAreas(chart))
            positive += area > 0 ? 1 : 0;
        return positive;
    };
    EXPECT_EQ(counterClockwise(), int(chart.FaceCount()));
    const std::uint32_t held = std::uint32_t(chart.isomapSolver->eigenvalues.size());
    EXPECT_EQ(chart.EmbedVerticesByLandmarks(r.distances, r.landmarkCount, held + 1, nullptr),
              HRESULT_INVALID_DATA);
    // The same chart wound the other way: the same coordinates have the opposite orientation, so
    // one of the two embeddings needed the mirror.
    for (auto& face : chart.faces)
        std::swap(face.vertexIds[1], face.vertexIds[2]);
    ASSERT_EQ(chart.EmbedVerticesByLandmarks(r.distances, r.landmarkCount, 2, nullptr), S_OK);
    EXPECT_EQ(counterClockwise(), int(chart.FaceCount()));
}

// A flat chart has no third dimension: asked for three anyway (as the driver does when three
// eigenpairs were kept), the zero eigenvalue places nothing instead of dividing by zero, and a
// vertex no landmark reached gets a finite place too.
TEST(IsomapEmbedding, ZeroEigenvaluesAndUnreachedVerticesStayFinite)
{
    ChartFixture f(atlastest::grid(12, 12));
    auto& chart = f.chart();
    atlastest::IsomapResult r = atlastest::runIsomap(chart);
    ASSERT_EQ(r.result, S_OK);
    ASSERT_GE(chart.isomapSolver->eigenvalues.size(), 3u);
    chart.isomapSolver->eigenvalues[2] = 0;
    std::uint32_t lost = 0;
    while (chart.vertices[lost].isLandmark)
        ++lost;
    for (std::uint32_t l = 0; l < r.landmarkCount; ++l)
        r.distances[std::size_t(l) * chart.VertexCount() + lost] = FLT_MAX;
    std::vector<float> coordinates;
    ASSERT_EQ(chart.EmbedVerticesByLandmarks(r.distances, r.landmarkCount, 3, &coordinates), S_OK);
    for (float c : coordinates)
        EXPECT_TRUE(std::isfinite(c));
    for (std::uint32_t v = 0; v < chart.VertexCount(); ++v)
        EXPECT_EQ(coordinates[3 * v + 2], 0.0f) << v;
}

} // namespace
