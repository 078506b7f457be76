#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "algorithms/atlas/geodesicWindowPropagation.h"

namespace {

using GeodesicDist::CApproximateOneToAll;
using GeodesicDist::CExactOneToAll;

using Point = std::array<double, 3>;
using Triangle = std::array<std::uint32_t, 3>;

// Fills the calculator's mesh from a consistently wound triangle list.
void buildMesh(CExactOneToAll& g, const std::vector<Point>& points, const std::vector<Triangle>& triangles)
{
    g.ClearMesh();
    g.vertices.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        g.vertices[i].x = points[i][0];
        g.vertices[i].y = points[i][1];
        g.vertices[i].z = points[i][2];
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edgeOf;
    g.faces.resize(triangles.size());
    for (std::uint32_t f = 0; f < triangles.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = triangles[f][k], b = triangles[f][(k + 1) % 3];
            const auto key = std::minmax(a, b);
            auto it = edgeOf.find(key);
            if (it == edgeOf.end()) {
                it = edgeOf.emplace(key, std::uint32_t(g.edges.size())).first;
                g.edges.emplace_back();
                g.edges.back().v0 = a;
                g.edges.back().v1 = b;
                g.edges.back().f0 = f;
            } else {
                g.edges[it->second].f1 = f;
            }
            g.faces[f].edges[k] = it->second;
            g.faces[f].vertices[k] = triangles[f][k];
        }
    for (const auto& e : g.edges)
        if (e.f1 == GeodesicDist::kNone)
            g.vertices[e.v0].boundary = g.vertices[e.v1].boundary = true;
    ASSERT_EQ(g.FinishMesh(), S_OK);
}

std::vector<double> distancesFrom(CExactOneToAll& g, std::uint32_t source)
{
    EXPECT_EQ(g.ResetForSource(source), S_OK);
    EXPECT_EQ(g.Propagate(), S_OK);
    std::vector<double> d;
    for (const auto& v : g.vertices)
        d.push_back(v.distance);
    return d;
}

// An n x m grid of squares in the plane z = 0, rolled around a cylinder of the given radius
// when radius > 0 (its vertices on the cylinder); the diagonal of each square alternates.
struct SquareGrid {
    std::vector<Point> points;
    std::vector<Triangle> triangles;
    std::vector<std::array<double, 2>> flat; // unrolled coordinates
};

SquareGrid makeGrid(int n, int m, double step, double radius = 0, std::vector<std::pair<int, int>> holes = {})
{
    SquareGrid grid;
    // On the cylinder the cells are flat strips one chord wide.
    const double chord = radius > 0 ? 2 * radius * std::sin(step / (2 * radius)) : step;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= n; ++i) {
            const double u = i * step, v = j * step;
            grid.flat.push_back({i * chord, v});
            if (radius > 0)
                grid.points.push_back({radius * std::sin(u / radius), v, radius * (1 - std::cos(u / radius))});
            else
                grid.points.push_back({u, v, 0});
        }
    auto id = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            if (std::find(holes.begin(), holes.end(), std::pair{i, j}) != holes.end())
                continue;
            if ((i + j) % 2 == 0) {
                grid.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
                grid.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
            } else {
                grid.triangles.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
                grid.triangles.push_back({id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
            }
        }
    return grid;
}

// The flat square split along either diagonal: the far corner gets the straight distance.
TEST(GeodesicWindowPropagation, FlatSquareGivesTheStraightDistance)
{
    const std::vector<Point> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const auto& triangles : {std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}},
                                  std::vector<Triangle>{{0, 1, 3}, {1, 2, 3}}}) {
        CExactOneToAll g;
        buildMesh(g, square, triangles);
        const auto d = distancesFrom(g, 0);
        EXPECT_DOUBLE_EQ(d[0], 0);
        EXPECT_NEAR(d[1], 1, 1e-12);
        EXPECT_NEAR(d[2], std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(d[3], 1, 1e-12);
    }
}

// On a flat grid and on a rolled-up sheet (developable, so geodesics are straight lines of the
// unrolled sheet) every vertex gets the unrolled Euclidean distance; the approximate variant
// stays within its error bound.
TEST(GeodesicWindowPropagation, DevelopableSurfacesGiveUnrolledDistances)
{
    for (double radius : {0.0, 6.0}) {
        const SquareGrid grid = makeGrid(10, 7, 1.0, radius);
        for (bool approximate : {false, true}) {
            std::unique_ptr<CExactOneToAll> g =
                approximate ? std::make_unique<CApproximateOneToAll>() : std::make_unique<CExactOneToAll>();
            buildMesh(*g, grid.points, grid.triangles);
            for (std::uint32_t source : {0u, 27u, 60u}) {
                const auto d = distancesFrom(*g, source);
                for (std::size_t v = 0; v < d.size(); ++v) {
                    const double expected = std::hypot(grid.flat[v][0] - grid.flat[source][0],
                                                       grid.flat[v][1] - grid.flat[source][1]);
                    EXPECT_NEAR(d[v], expected, approximate ? 0.01 * expected + 1e-9 : 1e-6 * (1 + expected))
                        << "radius " << radius << " approximate " << approximate << " source " << source
                        << " vertex " << v;
                }
            }
        }
    }
}

// A flat square at the atlas's working scale (charts live in a box of 500) whose inner vertices
// are shaken in the plane: windows meet edges at every angle, and the distances stay the straight
// ones up to the capture distance of 0.01 at which a window end gives a vertex its distance.
TEST(GeodesicWindowPropagation, IrregularFlatMeshGivesStraightDistances)
{
    SquareGrid grid = makeGrid(9, 9, 50.0);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> shake(-15, 15);
    for (int j = 1; j < 9; ++j)
        for (int i = 1; i < 9; ++i) {
            auto& p = grid.points[j * 10 + i];
            p[0] += shake(rng);
            p[1] += shake(rng);
            grid.flat[j * 10 + i] = {p[0], p[1]};
        }
    for (bool approximate : {false, true}) {
        std::unique_ptr<CExactOneToAll> g =
            approximate ? std::make_unique<CApproximateOneToAll>() : std::make_unique<CExactOneToAll>();
        buildMesh(*g, grid.points, grid.triangles);
        for (std::uint32_t source : {0u, 44u, 55u, 99u}) {
            const auto d = distancesFrom(*g, source);
            for (std::size_t v = 0; v < d.size(); ++v) {
                const double expected = std::hypot(grid.flat[v][0] - grid.flat[source][0],
                                                   grid.flat[v][1] - grid.flat[source][1]);
                EXPECT_NEAR(d[v], expected, approximate ? 0.01 * expected + 0.01 : 0.01)
                    << "approximate " << approximate << " source " << source << " vertex " << v;
            }
        }
    }
}

// A flat square with a wall cut out of it: vertices behind the wall are reached around its top
// corners, which act as pseudo-sources.
TEST(GeodesicWindowPropagation, PathsBendAroundBoundaryCorners)
{
    // 6 x 5 unit cells; the cells of column 2 for rows 0..2 are missing, leaving a wall whose top
    // corners are (2, 3) and (3, 3).
    const SquareGrid grid = makeGrid(6, 5, 1.0, 0, {{2, 0}, {2, 1}, {2, 2}});
    CExactOneToAll g;
    buildMesh(g, grid.points, grid.triangles);
    auto id = [](int i, int j) { return std::uint32_t(j * 7 + i); };
    const auto d = distancesFrom(g, id(1, 0));
    const double around = std::hypot(1, 3) + 1;
    EXPECT_NEAR(d[id(4, 0)], around + std::hypot(1, 3), 1e-6);
    EXPECT_NEAR(d[id(6, 1)], around + std::hypot(3, 2), 1e-6);
    EXPECT_NEAR(d[id(3, 4)], std::hypot(1, 3) + std::hypot(1, 1), 1e-6); // bent at (2, 3)
    EXPECT_NEAR(d[id(0, 5)], std::hypot(1, 5), 1e-6);
}

TEST(GeodesicWindowPropagation, CheckpointStopsALongRun)
{
    const SquareGrid grid = makeGrid(40, 40, 1.0);
    CExactOneToAll g;
    buildMesh(g, grid.points, grid.triangles);
    ASSERT_EQ(g.ResetForSource(0), S_OK);
    int calls = 0;
    EXPECT_EQ(g.Propagate([&] { return ++calls < 2 ? S_OK : E_ABORT; }), E_ABORT);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(g.ResetForSource(9999), E_INVALIDARG);
}

} // namespace
