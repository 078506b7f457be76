#include <gtest/gtest.h>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/loopDistanceField.h"
#include "algorithms/parallelFor.h"
#include "atlasTestMeshes.h"

using namespace Charting;
using atlastest::BoundaryLoops;
using atlastest::CollectLoops;
using atlastest::Grid;
using atlastest::GridWithHoles;
using atlastest::LoadedChart;
using atlastest::LoadRootChart;
using atlastest::Mesh;

namespace {

std::uint32_t Loops(const CChartMesh& c)
{
    std::uint32_t n = 0;
    EXPECT_EQ(CChartMesh::CountBoundaryLoops(c, &n), S_OK);
    return n;
}

TEST(ChartPartition, DisconnectedPartsBecomeChildren)
{
    // two separate patches and a vertex that no face uses
    Mesh m = atlastest::Append(Grid(2, 2, 1.0f), Grid(3, 1, 1.0f), 10, 0, 0);
    m.positions.insert(m.positions.end(), {50, 50, 0});
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(m, g), S_OK);
    bool disconnected = false;
    ASSERT_EQ(g.chart->SplitDisconnectedParts(&disconnected), S_OK);
    EXPECT_TRUE(disconnected);
    ASSERT_EQ(g.chart->children.size(), 2u);
    EXPECT_EQ(g.chart->children[0]->FaceCount(), 8u);
    EXPECT_EQ(g.chart->children[1]->FaceCount(), 6u);
    EXPECT_EQ(g.chart->children[0]->VertexCount() + g.chart->children[1]->VertexCount(),
              m.VertexCount() - 1);

    LoadedChart one;
    ASSERT_EQ(LoadRootChart(Grid(2, 2, 1.0f), one), S_OK);
    ASSERT_EQ(one.chart->SplitDisconnectedParts(&disconnected), S_OK);
    EXPECT_FALSE(disconnected);
    EXPECT_TRUE(one.chart->children.empty());
}

TEST(ChartPartition, CutsOneBoundaryLoopPerPass)
{
    LoadedChart annulus;
    ASSERT_EQ(LoadRootChart(GridWithHoles(5, {{2, 2}}), annulus), S_OK);
    ASSERT_EQ(Loops(*annulus.chart), 2u);
    const std::uint32_t uncut = annulus.chart->VertexCount();
    std::uint32_t b = 0;
    ASSERT_EQ(annulus.chart->CutMultipleBoundaries(&b), S_OK);
    EXPECT_EQ(b, 1u);
    ASSERT_EQ(annulus.chart->children.size(), 1u);
    CChartMesh& cut = *annulus.chart->children[0];
    EXPECT_EQ(Loops(cut), 1u);
    // the cut child takes every face and vertex; the path's vertices are doubled
    EXPECT_EQ(cut.FaceCount(), 48u);
    EXPECT_EQ(annulus.chart->FaceCount(), 0u);
    EXPECT_EQ(annulus.chart->VertexCount(), 0u);
    EXPECT_GT(cut.VertexCount(), uncut);

    // three loops (the outer border and two holes) need two cuts, one per pass
    LoadedChart twoHoles;
    ASSERT_EQ(LoadRootChart(GridWithHoles(7, {{2, 2}, {4, 4}}), twoHoles), S_OK);
    ASSERT_EQ(twoHoles.chart->CutMultipleBoundaries(&b), S_OK);
    EXPECT_EQ(b, 2u);
    ASSERT_EQ(twoHoles.chart->children.size(), 1u);
    CChartMesh& once = *twoHoles.chart->children[0];
    ASSERT_EQ(once.CutMultipleBoundaries(&b), S_OK);
    EXPECT_EQ(b, 1u);
    ASSERT_EQ(once.children.size(), 1u);
    EXPECT_EQ(Loops(*once.children[0]), 1u);

    // a closed chart has no loop to cut
    LoadedChart sphere;
    ASSERT_EQ(LoadRootChart(atlastest::Icosphere(1), sphere), S_OK);
    ASSERT_EQ(sphere.chart->CutMultipleBoundaries(&b), S_OK);
    EXPECT_EQ(b, 0u);
    EXPECT_TRUE(sphere.chart->children.empty());
}

// The loop searches of one cut share their scratch and clear only what the search before them
// reached. Run over the loops forwards and back with one scratch, every search must find the
// target, distance and path that a search starting from a cleared chart finds, and leave every
// vertex's distance and predecessor as that search leaves them.
TEST(ChartPartition, LoopSearchesSharingScratchMatchFreshOnes)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(atlastest::CutHoles(atlastest::Icosphere(3), 12, 3), g), S_OK);
    CChartMesh& c = *g.chart;
    BoundaryLoops loops;
    ASSERT_EQ(CollectLoops(c, loops), S_OK);
    ASSERT_EQ(loops.count, 12u);
    struct Search {
        std::uint32_t target = kNoIndex;
        float distance = 0.0f;
        std::vector<std::uint32_t> path;
        std::vector<std::pair<float, std::uint32_t>> fields;
    };
    auto run = [&](std::uint32_t l, PathSearchState* shared) {
        Search r;
        EXPECT_EQ(c.ShortestPathToOtherLoop(loops.vertices, loops.starts[l], loops.starts[l + 1], loops.labels,
                                            &r.target, &r.distance, shared),
                  S_OK);
        EXPECT_EQ(c.ExtractPath(r.target, r.path), S_OK);
        for (const ChartVertex& v : c.vertices)
            r.fields.emplace_back(v.geodesicDistance, v.predecessor);
        return r;
    };
    std::vector<Search> fresh;
    for (std::uint32_t l = 0; l < loops.count; ++l)
        fresh.push_back(run(l, nullptr));
    PathSearchState shared;
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t i = 0; i < loops.count; ++i) {
            const std::uint32_t l = pass == 0 ? i : loops.count - 1 - i;
            SCOPED_TRACE("pass " + std::to_string(pass) + ", loop " + std::to_string(l));
            const Search r = run(l, &shared);
            ASSERT_NE(r.target, kNoIndex);
            EXPECT_EQ(loops.labels[r.path.front()], l + 1);
            EXPECT_NE(loops.labels[r.target], l + 1);
            EXPECT_EQ(r.target, fresh[l].target);
            EXPECT_EQ(r.distance, fresh[l].distance);
            EXPECT_EQ(r.path, fresh[l].path);
            EXPECT_TRUE(r.fields == fresh[l].fields);
        }
}

// A cut child takes over the loop searches that the cut did not come near, the distances from
// the loops that absorb the others, the vertices that can be on the boundary and the loops
// (walked again only where the cut reached them, which must give the loops of a full walk). Cutting a chart
// open pass by pass with what it takes over, and with every pass searching anew, must give the
// same chart after every cut, and both must have been taken over. The charts: spheres with twelve and sixty holes, and a grid with
// holes at equal spacing, where distances tie and the kept distances must leave the choice of
// the nearest loop to a search.
TEST(ChartPartition, CutChildrenReuseOnlyWhatTheCutLeftValid)
{
    std::vector<std::pair<int, int>> spaced;
    for (int i = 1; i < 20; i += 3)
        for (int j = 1; j < 20; j += 3)
            spaced.emplace_back(i, j);
    struct Case {
        const char* name;
        Mesh mesh;
    };
    const Case cases[] = {
        {"sphere, 12 holes", atlastest::CutHoles(atlastest::Icosphere(3), 12, 3)},
        {"sphere, 60 holes", atlastest::CutHoles(atlastest::Icosphere(4), 60, 5)},
        {"grid, 49 holes", GridWithHoles(21, spaced)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        LoadedChart memo, anew;
        ASSERT_EQ(LoadRootChart(t.mesh, memo), S_OK);
        ASSERT_EQ(LoadRootChart(t.mesh, anew), S_OK);
        const std::uint32_t initial = Loops(*memo.chart);
        std::unique_ptr<CChartMesh> a, b; // the current cut children
        CChartMesh* ca = memo.chart.get();
        CChartMesh* cb = anew.chart.get();
        std::size_t carried = 0, kept = 0, updated = 0, scratchCarried = 0;
        for (std::uint32_t pass = 0; pass + 1 < initial; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            cb->loopSearches.reset();
            cb->loopFields.clear();
            cb->loopSearchScratch.reset();
            cb->loopSearchSlots.reset();
            cb->cutState.boundaryVertices.clear();
            cb->cutState.loops.reset();
            std::uint32_t la = 0, lb = 0;
            ASSERT_EQ(ca->CutMultipleBoundaries(&la), S_OK);
            ASSERT_EQ(cb->CutMultipleBoundaries(&lb), S_OK);
            EXPECT_EQ(la, initial - 1 - pass);
            EXPECT_EQ(lb, la);
            ASSERT_EQ(ca->children.size(), 1u);
            ASSERT_EQ(cb->children.size(), 1u);
            std::unique_ptr<CChartMesh> na = std::move(ca->children[0]);
            std::unique_ptr<CChartMesh> nb = std::move(cb->children[0]);
            a = std::move(na);
            b = std::move(nb);
            ca = a.get();
            cb = b.get();
            ASSERT_EQ(ca->VertexCount(), cb->VertexCount());
            ASSERT_EQ(ca->FaceCount(), cb->FaceCount());
            for (std::uint32_t f = 0; f < ca->FaceCount(); ++f)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(ca->faces[f].vertexIds[k], cb->faces[f].vertexIds[k]) << "face " << f;
            if (ca->loopSearches)
                carried += ca->loopSearches->byFirstVertex.size();
            kept += ca->loopFields.size();
            scratchCarried += ca->loopSearchSlots != nullptr;
            // the loops found from the parent's: those of a full walk, and the boundary vertices
            if (ca->cutState.loops) {
                LoopCollection previous = *ca->cutState.loops;
                std::vector<std::uint32_t> boundary = ca->cutState.boundaryVertices;
                std::uint32_t count = 0, fullCount = 0;
                std::vector<std::uint32_t> v, starts, labels, fullV, fullStarts, fullLabels;
                std::vector<char> closed, fullClosed;
                if (ca->UpdateLoops(previous, boundary, &count, v, starts, labels, closed)) {
                    ++updated;
                    ASSERT_EQ(ca->CollectLoopsAmong(nullptr, &fullCount, fullV, fullStarts, fullLabels,
                                                    &fullClosed),
                              S_OK);
                    EXPECT_EQ(count, fullCount);
                    EXPECT_EQ(v, fullV);
                    EXPECT_EQ(starts, fullStarts);
                    EXPECT_EQ(labels, fullLabels);
                    EXPECT_EQ(closed, fullClosed);
                    std::vector<std::uint32_t> all;
                    for (const ChartVertex& x : ca->vertices)
                        if (x.isBoundary)
                            all.push_back(x.id);
                    EXPECT_EQ(boundary, all);
                }
            }
        }
        EXPECT_EQ(Loops(*ca), 1u);
        EXPECT_GT(carried, 0u);
        EXPECT_GT(kept, 0u);
        EXPECT_GT(updated, 0u);
        EXPECT_GT(scratchCarried, 0u);
    }
}

// A cut child, checked against the same faces and vertices with their topology built anew: its
// edges (numbered in order first when cuts left them loose), faces, rings, boundary flags and,
// when the cut carried them over, edge lengths; its distance fields clear and the parent ids and
// surface area a cut child has.
void ExpectEqualsBuiltAnew(const CChartMesh& updated, std::uint32_t uncut, bool withLengths)
{
    CChartMesh plain(updated.inputMesh, updated.scheduler, updated.engine);
    plain.faces = updated.faces;
    plain.vertices.resize(updated.VertexCount());
    for (std::uint32_t v = 0; v < updated.VertexCount(); ++v) {
        plain.vertices[v].id = v;
        plain.vertices[v].idInRoot = updated.vertices[v].idInRoot;
    }
    bool valid = false;
    ASSERT_EQ(plain.BuildTopology(&valid), S_OK);
    ASSERT_TRUE(valid);
    if (withLengths)
        plain.ComputeEdgeLengths();
    CChartMesh ordered(updated.inputMesh, updated.scheduler, updated.engine);
    ordered.faces = updated.faces;
    ordered.vertices = updated.vertices;
    ordered.edges = updated.edges;
    ordered.cutState.looseEdges = updated.cutState.looseEdges;
    ordered.CompactEdges();
    ASSERT_EQ(plain.EdgeCount(), ordered.EdgeCount());
    for (std::uint32_t e = 0; e < plain.EdgeCount(); ++e) {
        const ChartEdge &a = plain.edges[e], &b = ordered.edges[e];
        ASSERT_EQ(a.id, b.id);
        ASSERT_EQ(std::vector<std::uint32_t>(a.vertexIds, a.vertexIds + 2),
                  std::vector<std::uint32_t>(b.vertexIds, b.vertexIds + 2)) << "edge " << e;
        ASSERT_EQ(std::vector<std::uint32_t>(a.faceIds, a.faceIds + 2),
                  std::vector<std::uint32_t>(b.faceIds, b.faceIds + 2)) << "edge " << e;
        ASSERT_EQ(std::vector<std::uint32_t>(a.oppositeVertexIds, a.oppositeVertexIds + 2),
                  std::vector<std::uint32_t>(b.oppositeVertexIds, b.oppositeVertexIds + 2));
        ASSERT_EQ(a.isBoundary, b.isBoundary);
        ASSERT_EQ(a.canCut, b.canCut);
        ASSERT_EQ(a.length, b.length) << "edge " << e;
    }
    for (std::uint32_t f = 0; f < plain.FaceCount(); ++f) {
        ASSERT_EQ(updated.faces[f].idInParent, f);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(plain.faces[f].edgeIds[k], ordered.faces[f].edgeIds[k]);
    }
    for (std::uint32_t v = 0; v < plain.VertexCount(); ++v) {
        const ChartVertex &a = plain.vertices[v], &b = ordered.vertices[v];
        ASSERT_EQ(a.isBoundary, b.isBoundary) << "vertex " << v;
        ASSERT_EQ(a.adjacentVertices, b.adjacentVertices) << "vertex " << v;
        ASSERT_EQ(a.adjacentFaces, b.adjacentFaces) << "vertex " << v;
        ASSERT_EQ(a.adjacentEdges, b.adjacentEdges) << "vertex " << v;
        if (v < uncut) {
            ASSERT_EQ(b.idInParent, v);
        }
        ASSERT_EQ(b.geodesicDistance, FLT_MAX);
        ASSERT_EQ(b.predecessor, kNoIndex);
    }
    EXPECT_EQ(updated.surfaceArea, plain.ComputeSurfaceArea());
}

// The cut child whose topology is updated around the cut must equal, record for record, the one
// built anew, on every cut of a sphere with twelve holes and of a grid with holes one cell apart
// (cuts one edge long, and cuts beside earlier ones): cut by hand, when every cut renumbers the
// whole chart, and pass by pass, when a cut child's own cut changes only what it changes.
TEST(ChartPartition, UpdatedCutChildEqualsOneBuiltAnew)
{
    const std::vector<Mesh> meshes = {atlastest::CutHoles(atlastest::Icosphere(3), 12, 3),
                                      GridWithHoles(9, {{2, 2}, {4, 2}, {6, 2}, {2, 4}, {4, 4}, {6, 6}})};
    for (const Mesh& m : meshes) {
        LoadedChart g;
        ASSERT_EQ(LoadRootChart(m, g), S_OK);
        std::unique_ptr<CChartMesh> current;
        CChartMesh* c = g.chart.get();
        for (int pass = 0;; ++pass) {
            SCOPED_TRACE("by hand, pass " + std::to_string(pass));
            BoundaryLoops loops;
            ASSERT_EQ(CollectLoops(*c, loops), S_OK);
            if (loops.count < 2)
                break;
            std::uint32_t target = kNoIndex;
            float distance = 0.0f;
            ASSERT_EQ(c->ShortestPathToOtherLoop(loops.vertices, loops.starts[0], loops.starts[1], loops.labels,
                                                 &target, &distance),
                      S_OK);
            std::vector<std::uint32_t> path;
            ASSERT_EQ(c->ExtractPath(target, path), S_OK);
            const std::uint32_t n = c->VertexCount();
            ASSERT_EQ(c->CutAlongPath(path), S_OK);
            ASSERT_EQ(c->children.size(), 1u);
            current = std::move(c->children[0]);
            c = current.get();
            EXPECT_FALSE(c->cutState.looseEdges);
            ExpectEqualsBuiltAnew(*c, n, false);
            if (HasFatalFailure())
                return;
        }
        EXPECT_EQ(Loops(*c), 1u);

        LoadedChart h;
        ASSERT_EQ(LoadRootChart(m, h), S_OK);
        c = h.chart.get();
        std::size_t loose = 0;
        for (int pass = 0;; ++pass) {
            SCOPED_TRACE("pass by pass, pass " + std::to_string(pass));
            const std::uint32_t n = c->VertexCount();
            bool disconnected = true;
            ASSERT_EQ(c->SplitDisconnectedParts(&disconnected), S_OK);
            ASSERT_FALSE(disconnected);
            std::uint32_t loops = 0;
            ASSERT_EQ(c->CutMultipleBoundaries(&loops), S_OK);
            if (c->children.empty())
                break;
            current = std::move(c->children[0]);
            c = current.get();
            // the cut is shown to keep the chart in one part, so the next pass searches no parts
            EXPECT_TRUE(c->cutState.connected);
            loose += c->cutState.looseEdges;
            ExpectEqualsBuiltAnew(*c, n, true);
            if (HasFatalFailure())
                return;
        }
        // the last pass makes no cut and leaves the edges in order
        EXPECT_FALSE(c->cutState.looseEdges);
        EXPECT_EQ(Loops(*c), 1u);
        EXPECT_GT(loose, 0u);
    }
}

TEST(ChartPartition, ShortestPathsOverChartEdges)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(Grid(4, 4, 1.0f), g), S_OK);
    CChartMesh& c = *g.chart;
    c.ComputeEdgeLengths();
    std::uint32_t farthest = kNoIndex;
    ASSERT_EQ(c.ComputeDistancesFrom(0, &farthest), S_OK);
    // the grid's diagonals run from (i, j) to (i + 1, j + 1): the far corner is reached along
    // them, four diagonals of a 500 / 4 cell
    EXPECT_EQ(farthest, 24u);
    EXPECT_NEAR(c.vertices[24].geodesicDistance, 4 * 125 * std::sqrt(2.0f), 0.1f);
    std::vector<std::uint32_t> path;
    ASSERT_EQ(c.ExtractPath(24, path), S_OK);
    EXPECT_EQ(path, (std::vector<std::uint32_t>{0, 6, 12, 18, 24}));
}

TEST(ChartPartition, SmallChartsHaveNoImportanceRank)
{
    LoadedChart g;
    ASSERT_EQ(LoadRootChart(Grid(3, 3, 1.0f), g), S_OK);
    g.chart->vertices[3].importanceOrder = 7;
    ASSERT_EQ(g.chart->ComputeVertexImportance(), S_OK);
    EXPECT_TRUE(g.chart->importanceReady);
    for (const ChartVertex& v : g.chart->vertices)
        EXPECT_EQ(v.importanceOrder, -1);
}

// A flat grid of n x n cells cut into charts by the cells' labels (label(i, j) for the cell in
// column i and row j, kNoIndex leaves the cell out), each chart laid out by projection.
template <class Label>
std::vector<CChartMesh*> CellCharts(LoadedChart& g, std::uint32_t n, Label&& label)
{
    atlastest::Mesh grid = Grid(int(n), int(n), 1.0f), kept;
    kept.positions = grid.positions;
    std::vector<std::vector<std::uint32_t>> lists;
    for (std::uint32_t f = 0; f < grid.FaceCount(); ++f) {
        const std::uint32_t cell = f / 2, l = label(cell % n, cell / n);
        if (l == kNoIndex)
            continue;
        if (l >= lists.size())
            lists.resize(l + 1);
        lists[l].push_back(std::uint32_t(kept.FaceCount()));
        kept.indices.insert(kept.indices.end(), &grid.indices[3 * f], &grid.indices[3 * f] + 3);
    }
    EXPECT_EQ(LoadRootChart(kept, g), S_OK);
    g.mesh.stretchCriterion = 1.0f / (1.0f - 0.3f);
    // the vertex ranking steers the landmarks of the charts merging joins
    EXPECT_EQ(g.chart->ComputeVertexImportance(), S_OK);
    std::vector<CChartMesh*> charts;
    for (auto& faces : lists) {
        std::unique_ptr<CChartMesh> c = CChartMesh::AllocateChild(*g.chart, {}, faces, false);
        bool valid = false;
        EXPECT_EQ(c->BuildTopology(&valid), S_OK);
        EXPECT_TRUE(valid);
        c->surfaceArea = c->ComputeSurfaceArea();
        c->ResetIsometricStretch();
        for (ChartVertex& v : c->vertices)
            v.uv = {g.mesh.normalizedPositions[v.idInRoot].x, g.mesh.normalizedPositions[v.idInRoot].y};
        c->isParameterized = true;
        c->stretchSum = c->isometricStretch;
        EXPECT_EQ(c->OptimizeChart(false), S_OK);
        charts.push_back(c.release());
    }
    return charts;
}

// A flat grid of (2 tiles) x (2 tiles) cells cut into tiles x tiles square charts laid out by
// projection; the default gives its four quadrants.
std::vector<CChartMesh*> Quadrants(LoadedChart& g, std::uint32_t tiles = 2)
{
    return CellCharts(g, 2 * tiles, [&](std::uint32_t i, std::uint32_t j) { return i / 2 + tiles * (j / 2); });
}

TEST(ChartMerging, JoinsNeighboursWithinTheStretchLimitAndTheBudget)
{
    {
        LoadedChart g;
        std::vector<CChartMesh*> charts = Quadrants(g);
        ASSERT_EQ(CChartMesh::ReduceChartCount(charts, 0, &g.mesh, nullptr), S_OK);
        EXPECT_EQ(charts.size(), 1u);
        EXPECT_EQ(charts[0]->FaceCount(), 32u);
        EXPECT_TRUE(charts[0]->fromMerge);
        EXPECT_EQ(Loops(*charts[0]), 1u);
        CChartMesh::DiscardChartList(charts);
    }
    {
        // a limit of 3 allows one join
        LoadedChart g;
        std::vector<CChartMesh*> charts = Quadrants(g);
        ASSERT_EQ(CChartMesh::ReduceChartCount(charts, 3, &g.mesh, nullptr), S_OK);
        EXPECT_EQ(charts.size(), 3u);
        CChartMesh::DiscardChartList(charts);
    }
    {
        // many joins in a row, each chart joined again after it grew: every face ends in
        // exactly one chart
        for (const std::size_t limit : {std::size_t(0), std::size_t(5)}) {
            LoadedChart g;
            std::vector<CChartMesh*> charts = Quadrants(g, 4);
            ASSERT_EQ(CChartMesh::ReduceChartCount(charts, limit, &g.mesh, nullptr), S_OK);
            EXPECT_EQ(charts.size(), limit == 0 ? 1u : limit);
            std::vector<int> owners(g.mesh.faceCount, 0);
            for (const CChartMesh* c : charts)
                for (const ChartFace& f : c->faces)
                    ++owners[f.idInRoot];
            EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), std::ptrdiff_t(owners.size()));
            for (const CChartMesh* c : charts)
                EXPECT_EQ(Loops(*c), 1u);
            CChartMesh::DiscardChartList(charts);
        }
    }
    {
        // fewer than four charts are left alone
        LoadedChart g;
        std::vector<CChartMesh*> charts = Quadrants(g);
        delete charts.back();
        charts.pop_back();
        ASSERT_EQ(CChartMesh::ReduceChartCount(charts, 0, &g.mesh, nullptr), S_OK);
        EXPECT_EQ(charts.size(), 3u);
        CChartMesh::DiscardChartList(charts);
    }
}

// A chart whose first partners cannot be joined takes the next one, a join of more faces than
// merging starts before the loop asks for it. X, the smallest chart, lies on the two arms of U
// (its first partner, met first along its faces), which hold a hole between them, and between
// the two arms of Z: their shared vertices lie apart, so neither makes a chart; X then takes E,
// the block above it. On one thread and on eight.
TEST(ChartMerging, TakesTheNextPartnerWhenTheFirstGiveNoChart)
{
    enum : std::uint32_t { X, U, E, Z };
    const auto label = [](std::uint32_t i, std::uint32_t j) -> std::uint32_t {
        if (i >= 22 && i < 44 && j >= 22 && j < 33)
            return kNoIndex;
        if (i < 11 || i >= 55 || j < 11)
            return Z;
        return j < 33 ? U : j < 44 ? X : E;
    };
    for (int threads : {1, 8}) {
        LoadedChart g;
        std::vector<CChartMesh*> charts = CellCharts(g, 88, label);
        ASSERT_EQ(charts.size(), 4u);
        ASSERT_GT(charts[X]->FaceCount() + charts[E]->FaceCount(), 4096u);
        const std::uint32_t firstOfX = charts[X]->faces[0].idInRoot, firstOfE = charts[E]->faces[0].idInRoot;
        HRESULT hr = E_FAIL;
        qelta::algorithms::inArena(threads, [&] { hr = CChartMesh::ReduceChartCount(charts, 0, &g.mesh, nullptr); });
        ASSERT_EQ(hr, S_OK) << threads << " threads";
        std::vector<std::uint32_t> chartOf(g.mesh.faceCount, kNoIndex);
        for (std::uint32_t c = 0; c < charts.size(); ++c)
            for (const ChartFace& f : charts[c]->faces)
                chartOf[f.idInRoot] = c;
        EXPECT_EQ(chartOf[firstOfX], chartOf[firstOfE]) << threads << " threads";
        CChartMesh::DiscardChartList(charts);
    }
}

} // namespace
