/*
 * Generates triangle surfaces for the atlas tests and turns them into charts, with checks and
 * measurements to run on the result. The generators append vertices in a fixed order and index
 * them through a local id function, so tests can work out face and vertex numbers by hand.
 * ChartFixture keeps its own copy of a surface, loads it, then builds the root chart and its edge
 * lengths. runIsomap takes such a chart through to an embedding, each stage feeding the next.
 */
#include "chartFixtures.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace atlastest {

namespace {

// Both splits wind their triangles the same way round the cell, so the shared diagonal is run in
// opposite directions; a root chart is refused when two faces run an edge the same way. Each call
// adds two faces, which makes the faces of grid cell (i, j) 2 * (j * n + i) and the one after:
// cell (1, 2) of an 8-wide grid has faces 34 and 35.
void addCellTriangles(Surface& s, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                      bool flip)
{
    // a b over c d: a = (i, j), b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1)
    if (flip)
        s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
    else
        s.indices.insert(s.indices.end(), {a, b, c, b, d, c});
}

} // namespace

Surface grid(int n, int m, const std::function<float(float, float)>& height)
{
    Surface s;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= n; ++i)
            s.positions.insert(s.positions.end(),
                               {float(i), float(j), height ? height(float(i), float(j)) : 0.0f});
    auto id = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
            addCellTriangles(s, id(i, j), id(i + 1, j), id(i, j + 1), id(i + 1, j + 1), (i + j) % 2 == 0);
    return s;
}

// Columns are spaced evenly in angle, so arc length along x matches the flat sheet. The first and
// last columns stay separate vertices even at a full turn, leaving the seam open. n and m must be
// positive, as both are divisors.
Surface rolledSheet(int n, int m, float radius, float angle, float length)
{
    Surface s;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= n; ++i) {
            const float a = angle * float(i) / float(n);
            s.positions.insert(s.positions.end(),
                               {radius * std::sin(a), length * float(j) / float(m), radius * (1 - std::cos(a))});
        }
    auto id = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
            addCellTriangles(s, id(i, j), id(i + 1, j), id(i, j + 1), id(i + 1, j + 1), (i + j) % 2 == 0);
    return s;
}

Surface disc(int rings, int sectors, float height)
{
    Surface s;
    // Radius of the sphere through the unit rim at z = 0 and the apex at z = height. For height
    // 0.5 it is 1.25 / 1 = 1.25; lift(0) is then 1.25 - 0.75 = 0.5 and lift(1) is 0.75 - 0.75 = 0.
    // A negative height gives a flat disc.
    const float capRadius = height > 0 ? (1 + height * height) / (2 * height) : 0;
    auto lift = [&](float r) {
        return height > 0 ? std::sqrt(capRadius * capRadius - r * r) - (capRadius - height) : 0.0f;
    };
    s.positions.insert(s.positions.end(), {0, 0, lift(0)});
    for (int r = 1; r <= rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            const float radius = float(r) / float(rings);
            const float a = 2 * float(M_PI) * (float(k) + 0.5f * float(r % 2)) / float(sectors);
            s.positions.insert(s.positions.end(), {radius * std::cos(a), radius * std::sin(a), lift(radius)});
        }
    // The double modulo also wraps k = -1, which the even rings below ask for: with 6 sectors it
    // becomes 5.
    auto id = [sectors](int r, int k) {
        return r == 0 ? 0u : std::uint32_t(1 + (r - 1) * sectors + (k % sectors + sectors) % sectors);
    };
    // The centre fan comes first, so face k is sector k around vertex 0.
    for (int k = 0; k < sectors; ++k)
        s.indices.insert(s.indices.end(), {id(0, 0), id(1, k), id(1, k + 1)});
    for (int r = 1; r < rings; ++r)
        for (int k = 0; k < sectors; ++k) {
            // ring r is turned half a sector against ring r + 1 on every other ring
            const int shift = r % 2 == 1 ? 0 : -1;
            // A vertex of an odd ring sits at k + 0.5 sectors, between k and k + 1 of the next
            // ring, hence shift 0. On an even ring it sits at k, between k - 0.5 and k + 0.5,
            // which are entries k - 1 and k, hence shift -1.
            s.indices.insert(s.indices.end(), {id(r, k), id(r + 1, k + shift), id(r + 1, k + 1 + shift)});
            s.indices.insert(s.indices.end(), {id(r, k), id(r + 1, k + 1 + shift), id(r, k + 1)});
        }
    return s;
}

Surface tube(int around, int along, float radius, float length)
{
    Surface s;
    for (int j = 0; j <= along; ++j)
        for (int i = 0; i < around; ++i) {
            const float a = 2 * float(M_PI) * float(i) / float(around);
            s.positions.insert(s.positions.end(),
                               {radius * std::cos(a), radius * std::sin(a), length * float(j) / float(along)});
        }
    // The last column wraps to the first instead of repeating it, so the tube has no seam and only
    // its two ends are boundary.
    auto id = [around](int i, int j) { return std::uint32_t(j * around + (i % around)); };
    for (int j = 0; j < along; ++j)
        for (int i = 0; i < around; ++i)
            addCellTriangles(s, id(i, j), id(i + 1, j), id(i, j + 1), id(i + 1, j + 1), (i + j) % 2 == 0);
    return s;
}

// Failures throw because gtest's ASSERT macros cannot be used in a constructor. m_chart is
// declared last and so destroyed first, before the input mesh and scheduler whose addresses it was
// created with.
ChartFixture::ChartFixture(const Surface& surface, std::uint32_t options) : m_surface(surface)
{
    if (m_input.Load(m_surface.positions.data(), m_surface.vertexCount(), 12, m_surface.faceCount(),
                     INDEX_FORMAT_32, m_surface.indices.data(), nullptr, nullptr, nullptr) != S_OK)
        throw std::runtime_error("input mesh refused");
    m_input.options = options;
    m_chart = Charting::CChartMesh::Create(&m_input, &m_scheduler, nullptr);
    if (m_input.BuildRootChart(m_surface.indices.data(), INDEX_FORMAT_32, *m_chart, true) != S_OK)
        throw std::runtime_error("root chart refused");
    m_chart->ComputeEdgeLengths();
}

const Charting::Float3& ChartFixture::position(std::uint32_t v) const
{
    // Chart and root numbering can differ, for instance when a non-manifold vertex was split, so
    // the lookup goes through idInRoot.
    return m_input.normalizedPositions[m_chart->vertices[v].idInRoot];
}

void expectChildrenCoverEachFaceOnce(const Charting::CChartMesh& chart)
{
    std::vector<int> covered(chart.FaceCount(), 0);
    for (const auto& child : chart.children)
        for (const auto& face : child->faces)
            ++covered[face.idInParent];
    // A missing face counts 0 and a shared one 2 or more, so a single comparison catches both.
    EXPECT_EQ(covered, std::vector<int>(chart.FaceCount(), 1));
}

Charting::Float3 faceCentroid(const ChartFixture& f, std::uint32_t face)
{
    Charting::Float3 c{0, 0, 0};
    for (std::uint32_t v : f.chart().faces[face].vertexIds) {
        c.x += f.position(v).x / 3;
        c.y += f.position(v).y / 3;
        c.z += f.position(v).z / 3;
    }
    return c;
}

std::vector<float> uvAreas(const Charting::CChartMesh& chart)
{
    std::vector<float> areas;
    for (const auto& f : chart.faces) {
        const auto& a = chart.vertices[f.vertexIds[0]].uv;
        const auto& b = chart.vertices[f.vertexIds[1]].uv;
        const auto& c = chart.vertices[f.vertexIds[2]].uv;
        // Half the cross product of two edges: (0,0), (2,0), (0,1) gives 1, and the reverse order
        // gives -1, so flipped faces show as negative.
        areas.push_back(0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)));
    }
    return areas;
}

} // namespace atlastest

#include "algorithms/atlas/edgeCollapseMesh.h"
#include "algorithms/atlas/isomapSolver.h"

namespace atlastest {

// Once a stage fails the later ones are skipped, and r.result holds that first failure with
// whatever was filled in before it.
IsomapResult runIsomap(Charting::CChartMesh& chart)
{
    IsomapResult r;
    // Smaller charts have fewer vertices than the 25 landmarks requested below; they skip the
    // ranking and keep the importanceOrder they came with.
    if (chart.VertexCount() > 24) {
        Charting::CEdgeCollapseMesh simplifier(chart.inputMesh, chart.scheduler);
        r.result = simplifier.Initialize(chart);
        if (SUCCEEDED(r.result))
            r.result = simplifier.Simplify();
        if (FAILED(r.result))
            return r;
        for (std::uint32_t v = 0; v < chart.VertexCount(); ++v)
            chart.vertices[v].importanceOrder = simplifier.ImportanceOrder(v);
    }
    r.result = chart.SelectLandmarks(25, &r.landmarkCount);
    if (SUCCEEDED(r.result))
        r.result = chart.ComputeLandmarkDistances(chart.landmarks, nullptr, &r.distances);
    std::vector<float> matrix;
    if (SUCCEEDED(r.result))
        r.result = chart.ExtractLandmarkMatrix(chart.landmarks, r.distances, matrix);
    if (SUCCEEDED(r.result))
        r.result = chart.isomapSolver->InitFromDistances(r.landmarkCount, matrix.data());
    if (SUCCEEDED(r.result))
        r.result = chart.isomapSolver->ComputeEigen(std::min<std::uint64_t>(r.landmarkCount, 10), &r.kept);
    if (SUCCEEDED(r.result))
        r.result = chart.isomapSolver->ChooseDimension(0.9f, &r.dimension);
    if (FAILED(r.result))
        return r;
    // Raised only if a third eigenpair was kept: dimension 2 with kept 10 becomes 3, with kept 2
    // it stays 2.
    if (r.dimension < 3 && r.kept > 2)
        r.dimension = 3;
    r.result = chart.EmbedVerticesByLandmarks(r.distances, r.landmarkCount, std::uint32_t(r.dimension),
                                              &r.embedding);
    return r;
}

} // namespace atlastest

namespace atlastest {

Surface sock(int around, int along, int capRings, float radius, float length)
{
    Surface s;
    s.positions.insert(s.positions.end(), {0, 0, -radius});
    // ring r (1 .. capRings + along) around the axis
    const int rings = capRings + along;
    for (int r = 1; r <= rings; ++r) {
        float z, rr;
        if (r <= capRings) {
            // Runs from near the tip to the equator. With capRings 2 the rings lie at 45 and 90
            // degrees; the last has z = 0 and the full radius, so it doubles as the tube's first
            // ring and the tube part starts at length / along.
            const float polar = 0.5f * float(M_PI) * float(r) / float(capRings);
            z = -radius * std::cos(polar);
            rr = radius * std::sin(polar);
        } else {
            z = length * float(r - capRings) / float(along);
            rr = radius;
        }
        for (int k = 0; k < around; ++k) {
            const float a = 2 * float(M_PI) * float(k) / float(around);
            s.positions.insert(s.positions.end(), {rr * std::cos(a), rr * std::sin(a), z});
        }
    }
    auto id = [around](int r, int k) { return std::uint32_t(1 + (r - 1) * around + (k % around + around) % around); };
    // outward normals: the cap's faces turn away from the axis
    for (int k = 0; k < around; ++k)
        s.indices.insert(s.indices.end(), {0u, id(1, k + 1), id(1, k)});
    // These cells run ring 1 from k to k + 1 while the tip fan runs it backwards, which keeps the
    // winding consistent where they meet.
    for (int r = 1; r < rings; ++r)
        for (int k = 0; k < around; ++k)
            addCellTriangles(s, id(r, k), id(r, k + 1), id(r + 1, k), id(r + 1, k + 1), (r + k) % 2 == 0);
    return s;
}

} // namespace atlastest
