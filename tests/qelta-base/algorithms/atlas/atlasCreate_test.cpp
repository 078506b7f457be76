#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <cstring>
#include <thread>

#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/chartingEngine.h"
#include "algorithms/parallelFor.h"
#include "atlasChecks.h"
#include "atlasTestMeshes.h"
#include "support/pinnedDigests.h"

using namespace Charting;
using atlastest::Mesh;

namespace {

struct AtlasRun {
    HRESULT hr = E_FAIL;
    std::vector<AtlasVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> remap, faces;
    float stretch = -1.0f;
    std::size_t charts = 0;
};

// As the texturing stage calls it: adjacency from positions (epsilon 0), 32-bit indices, no
// chart limit, stretch 0.3, 1024 x 1024, gutter 8, the fast geodesic option.
AtlasRun Create(const Mesh& m, std::size_t chartLimit = 0,
                const AtlasProgressCallback& progress = nullptr, AtlasStatistics* statistics = nullptr)
{
    AtlasRun r;
    std::vector<std::uint32_t> adjacency(m.indices.size());
    r.hr = GenerateAdjacencyAndPointReps(m.indices.data(), m.FaceCount(), m.positions.data(),
                                         m.VertexCount(), 0.0f, nullptr, adjacency.data());
    if (FAILED(r.hr))
        return r;
    std::vector<std::uint8_t> ib;
    r.hr = AtlasCreate(m.positions.data(), m.VertexCount(), m.indices.data(), INDEX_FORMAT_32,
                       m.FaceCount(), chartLimit, 0.3f, 1024, 1024, 8.0f, adjacency.data(),
                       nullptr, nullptr, progress, 0.0001f, ATLAS_GEODESIC_FAST, &r.vertices, &ib,
                       &r.faces, &r.remap, &r.stretch, &r.charts, statistics);
    // a failed run leaves the index buffer empty (and without storage)
    r.indices.resize(ib.size() / 4);
    if (!ib.empty())
        std::memcpy(r.indices.data(), ib.data(), ib.size());
    return r;
}

// The area-weighted L2 stretch of the final layout, chart by chart, computed from the input
// positions: (sum over charts of sqrt(L2 sum x layout area) / surface area)^2.
double IndependentStretch(const Mesh& m, const AtlasRun& r)
{
    std::vector<double> sums(r.charts, 0.0), areas(r.charts, 0.0);
    double total = 0.0;
    for (std::size_t f = 0; f < m.FaceCount(); ++f) {
        double p[3][3], t[3][2];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t in = m.indices[3 * f + k];
            for (int i = 0; i < 3; ++i)
                p[k][i] = m.positions[3 * in + i];
            const AtlasVertex& v = r.vertices[r.indices[3 * f + k]];
            t[k][0] = v.u;
            t[k][1] = v.v;
        }
        double e1[3], e2[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = p[1][i] - p[0][i];
            e2[i] = p[2][i] - p[0][i];
        }
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                     cz = e1[0] * e2[1] - e1[1] * e2[0];
        const double a3 = std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
        const double a2 = ((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) -
                           (t[1][1] - t[0][1]) * (t[2][0] - t[0][0])) /
                          2;
        total += a3;
        double norm = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double ss = (p[0][i] * (t[1][1] - t[2][1]) + p[1][i] * (t[2][1] - t[0][1]) +
                               p[2][i] * (t[0][1] - t[1][1])) /
                              (2 * a2);
            const double st = (p[0][i] * (t[2][0] - t[1][0]) + p[1][i] * (t[0][0] - t[2][0]) +
                               p[2][i] * (t[1][0] - t[0][0])) /
                              (2 * a2);
            norm += ss * ss + st * st;
        }
        sums[r.faces[f]] += norm * a3 / 2;
        areas[r.faces[f]] += std::fabs(a2);
    }
    double s = 0.0;
    for (std::size_t c = 0; c < r.charts; ++c)
        s += std::sqrt(sums[c] * areas[c]);
    return (s / total) * (s / total);
}

TEST(AtlasCreate, ShapesGetAnAtlasOfApartUnflippedCharts)
{
    const Mesh sphere = atlastest::Icosphere(2);
    const Mesh torus = atlastest::Torus(24, 12, 2.0f, 0.6f);
    const Mesh cylinder = atlastest::Cylinder(16, 6, 1.0f, 3.0f);
    struct Case {
        const char* name;
        Mesh mesh;
    };
    const Case cases[] = {
        {"icosphere", sphere},
        {"torus", torus},
        {"open cylinder", cylinder},
        {"duplicated vertices", atlastest::Soup(sphere)},
        {"three components",
         atlastest::Append(atlastest::Append(sphere, torus, 5, 0, 0), cylinder, -5, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AtlasRun r = Create(c.mesh);
        ASSERT_EQ(r.hr, S_OK);
        ASSERT_EQ(r.indices.size(), c.mesh.indices.size());
        ASSERT_EQ(r.faces.size(), c.mesh.FaceCount());
        ASSERT_GE(r.charts, 1u);
        // every output corner stands for its input corner
        for (std::size_t i = 0; i < r.indices.size(); ++i) {
            const std::uint32_t out = r.indices[i], in = c.mesh.indices[i];
            ASSERT_EQ(r.remap[out], in);
            EXPECT_EQ(r.vertices[out].x, c.mesh.positions[3 * in]);
            EXPECT_EQ(r.vertices[out].y, c.mesh.positions[3 * in + 1]);
            EXPECT_EQ(r.vertices[out].z, c.mesh.positions[3 * in + 2]);
        }
        const atlastest::AtlasCheck check =
            atlastest::CheckAtlas(r.vertices, r.indices, r.faces, 1024, 8);
        EXPECT_EQ(check.outside, 0u);
        EXPECT_EQ(check.flipped, 0u);
        EXPECT_EQ(check.twice, 0u);
        EXPECT_EQ(check.tooClose, 0u);
        const double y = IndependentStretch(c.mesh, r);
        EXPECT_NEAR(1.0 / (1.0 - r.stretch), y, 2e-3 * y);
        std::printf("%s: %zu charts, stretch %.4f, %.1f%% covered\n", c.name, r.charts,
                    r.stretch, 100 * check.coverage);
    }
}

TEST(AtlasCreate, UnusedVertexKeepsItsPlace)
{
    Mesh m = atlastest::Icosphere(1);
    m.positions.insert(m.positions.end(), {9, 9, 9});
    const AtlasRun r = Create(m);
    ASSERT_EQ(r.hr, S_OK);
    const std::uint32_t unused = static_cast<std::uint32_t>(m.VertexCount() - 1);
    EXPECT_EQ(r.remap[unused], unused);
    EXPECT_EQ(r.vertices[unused].u, 0.0f);
    EXPECT_EQ(r.vertices[unused].v, 0.0f);
    EXPECT_EQ(r.vertices[unused].x, 9.0f);
}

TEST(AtlasCreate, ArgumentErrors)
{
    const Mesh m = atlastest::Icosphere(1);
    std::vector<std::uint32_t> adj(m.indices.size());
    ASSERT_EQ(GenerateAdjacencyAndPointReps(m.indices.data(), m.FaceCount(), m.positions.data(),
                                            m.VertexCount(), 0.0f, nullptr, adj.data()),
              S_OK);
    std::vector<std::uint32_t> falseEdges(adj.size(), kNoIndex), outOfRange = m.indices;
    outOfRange[4] = static_cast<std::uint32_t>(m.VertexCount());
    const std::vector<std::uint16_t> small(m.indices.begin(), m.indices.end());
    struct Case {
        const char* name;
        const float* positions;
        std::size_t vertices;
        const void* indices;
        int format;
        std::size_t faces;
        float stretch;
        std::size_t width;
        float gutter;
        const std::uint32_t* adjacency;
        std::uint32_t options;
        HRESULT expected;
    };
    const float* p = m.positions.data();
    const std::size_t v = m.VertexCount(), f = m.FaceCount();
    const Case cases[] = {
        {"no positions", nullptr, v, m.indices.data(), 42, f, 0.3f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"no vertices", p, 0, m.indices.data(), 42, f, 0.3f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"no faces", p, v, m.indices.data(), 42, 0, 0.3f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"no adjacency", p, v, m.indices.data(), 42, f, 0.3f, 1024, 8, nullptr, 1, E_INVALIDARG},
        {"unknown format", p, v, m.indices.data(), 41, f, 0.3f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"16-bit with 0xFFFF vertices", p, 0xFFFF, small.data(), 57, f, 0.3f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"3 x faces reaches 0xFFFFFFFF", p, v, m.indices.data(), 42, 0x55555555, 0.3f, 1024, 8, adj.data(), 1, HRESULT_ARITHMETIC_OVERFLOW},
        {"index at the vertex count", p, v, outOfRange.data(), 42, f, 0.3f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"stretch above 1", p, v, m.indices.data(), 42, f, 1.5f, 1024, 8, adj.data(), 1, E_INVALIDARG},
        {"both geodesic options", p, v, m.indices.data(), 42, f, 0.3f, 1024, 8, adj.data(), 3, E_INVALIDARG},
        {"gutter below one texel", p, v, m.indices.data(), 42, f, 0.3f, 1024, 0.5f, adj.data(), 1, E_INVALIDARG},
        {"width 0", p, v, m.indices.data(), 42, f, 0.3f, 0, 8, adj.data(), 1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        std::vector<AtlasVertex> vb;
        std::vector<std::uint8_t> ib;
        EXPECT_EQ(AtlasCreate(c.positions, c.vertices, c.indices, c.format, c.faces, 0, c.stretch,
                              c.width, 1024, c.gutter, c.adjacency, nullptr, nullptr, nullptr, 0,
                              c.options, &vb, &ib, nullptr, nullptr, nullptr, nullptr),
                  c.expected)
            << c.name;
    }
    // a gutter refused by the pack stage leaves the partitioned buffers written
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    ASSERT_EQ(AtlasCreate(p, v, m.indices.data(), 42, f, 0, 0.3f, 1024, 1024, 0.5f, adj.data(),
                          nullptr, nullptr, nullptr, 2.0f, 1, &vb, &ib, nullptr, nullptr, nullptr,
                          nullptr),
              E_INVALIDARG);
    EXPECT_EQ(ib.size(), 12 * f);
    // a false edge without neighbour is invalid data before any work
    adj[0] = kNoIndex;
    falseEdges[0] = 0;
    EXPECT_EQ(AtlasCreate(p, v, m.indices.data(), 42, f, 0, 0.3f, 1024, 1024, 8, adj.data(),
                          falseEdges.data(), nullptr, nullptr, 0, 1, &vb, &ib, nullptr, nullptr,
                          nullptr, nullptr),
              HRESULT_INVALID_DATA);
}

TEST(AtlasCreate, ProgressRunsThroughTheStagesAndCanStop)
{
    const Mesh m = atlastest::Torus(16, 8, 2.0f, 0.6f);
    std::vector<std::uint32_t> adj(m.indices.size());
    ASSERT_EQ(GenerateAdjacencyAndPointReps(m.indices.data(), m.FaceCount(), m.positions.data(),
                                            m.VertexCount(), 0.0f, nullptr, adj.data()),
              S_OK);
    std::vector<float> seen;
    int calls = 0;
    AtlasProgressCallback record = [&](float f) {
        seen.push_back(f);
        return S_OK;
    };
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    ASSERT_EQ(AtlasCreate(m.positions.data(), m.VertexCount(), m.indices.data(), 42,
                          m.FaceCount(), 0, 0.3f, 512, 512, 4, adj.data(), nullptr, nullptr,
                          record, 0.0001f, 1, &vb, &ib, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1.0f);
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    AtlasProgressCallback stop = [&](float) { return ++calls > 3 ? E_ABORT : S_OK; };
    EXPECT_EQ(AtlasCreate(m.positions.data(), m.VertexCount(), m.indices.data(), 42,
                          m.FaceCount(), 0, 0.3f, 512, 512, 4, adj.data(), nullptr, nullptr, stop,
                          0.0001f, 1, &vb, &ib, nullptr, nullptr, nullptr, nullptr),
              E_ABORT);
}

// Two bumpy bodies with holes, apart: the two parts are prepared side by side (each cut open
// between its loops, searched side by side, and ranked), many charts are partitioned and joins
// tried at the same time, also on the topology of a join still being laid out, on the threads of
// the arena the atlas is made in; a partition pass makes the boundary cuts of different children
// side by side. Every thread count gives the same atlas, bit for bit
// (ReferenceToolchainGivesThePinnedAtlas pins the first body's), while the progress reports come
// one at a time, also while the parts are prepared and the charts are partitioned (from the
// threads that do it); a stop ends the run.
TEST(AtlasCreate, HoledBodiesAreOneAtlasOnEveryThreadCountReportOneAtATimeAndStop)
{
    const Mesh first = atlastest::CutHoles(atlastest::ScanLike(20), 40, 5);
    const Mesh holed = atlastest::Append(first, atlastest::CutHoles(atlastest::ScanLike(16), 30, 9), 4.0f, 0.0f, 0.0f);
    std::atomic<int> inside{0};
    std::size_t overlapping = 0, duringPartition = 0;
    std::vector<float> seen;
    const AtlasProgressCallback record = [&](float f) {
        if (inside.fetch_add(1) != 0)
            ++overlapping;
        // the partition stage is the second of three
        if (f > 1.0f / 3.0f && f < 2.0f / 3.0f)
            ++duringPartition;
        seen.push_back(f);
        inside.fetch_sub(1);
        return S_OK;
    };
    const AtlasRun reported = Create(holed, 0, record);
    ASSERT_EQ(reported.hr, S_OK);
    EXPECT_GT(reported.charts, 4u);
    EXPECT_EQ(overlapping, 0u);
    EXPECT_GT(duringPartition, 10u);
    ASSERT_FALSE(seen.empty());
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    const std::uint64_t digest = atlastest::AtlasDigest(reported.vertices, reported.indices, reported.faces);
    for (int threads : {1, 2, 4, 8}) {
        AtlasRun r;
        AtlasStatistics statistics;
        qelta::algorithms::inArena(threads, [&] { r = Create(holed, 0, nullptr, &statistics); });
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(atlastest::AtlasDigest(r.vertices, r.indices, r.faces), digest) << threads << " threads";
        // boundary cuts of different children were made side by side in their rounds
        EXPECT_GT(statistics.CutsBesideOthers(), 4u) << threads << " threads";
    }
    // one thread works each join out itself and, as soon as the joined chart has its topology,
    // starts the joins expected to read it (with more, which joins are still running when
    // merging needs them depends on timing): on a smooth body whose last joins each take the
    // chart the one before made, those joins are the ones merging takes
    AtlasStatistics statistics;
    qelta::algorithms::inArena(1, [&] { EXPECT_EQ(Create(atlastest::BumpySphere(5), 0, nullptr, &statistics).hr, S_OK); });
    EXPECT_GT(statistics.JoinsOnTopologyUsed(), 0u);
    // a stop asked for while the parts are prepared, or in the middle of the partition, ends the
    // run, whatever was made ahead
    for (const float at : {0.1f, 0.4f, 0.5f, 0.6f}) {
        SCOPED_TRACE(at);
        const AtlasProgressCallback stop = [&](float f) { return f > at ? E_ABORT : S_OK; };
        EXPECT_EQ(Create(holed, 0, stop).hr, E_ABORT);
    }
}

// A smooth closed body of 20,480 faces ends in a few charts of thousands of vertices each: their
// vertex ranking's set-up, landmark distances, embeddings, layouts and the joins tried while
// merging them all run on several threads. One thread and eight give the same atlas, and its
// charts lie apart in the square, unflipped, at the stretch the atlas reports; so do the
// layouts of large charts in rounds, on 1, 2, 4 and 8 threads.
TEST(AtlasCreate, LargeSmoothBodyIsOneAtlasOnEveryThreadCountAndMeetsTheMeasures)
{
    const Mesh body = atlastest::BumpySphere(5);
    AtlasRun one, eight;
    qelta::algorithms::inArena(1, [&] { one = Create(body); });
    qelta::algorithms::inArena(8, [&] { eight = Create(body); });
    ASSERT_EQ(one.hr, S_OK);
    ASSERT_EQ(eight.hr, S_OK);
    EXPECT_EQ(atlastest::AtlasDigest(one.vertices, one.indices, one.faces),
              atlastest::AtlasDigest(eight.vertices, eight.indices, eight.faces));
    EXPECT_EQ(one.charts, eight.charts);
    const atlastest::AtlasCheck check = atlastest::CheckAtlas(eight.vertices, eight.indices, eight.faces, 1024, 8);
    EXPECT_EQ(check.outside, 0u);
    EXPECT_EQ(check.flipped, 0u);
    EXPECT_EQ(check.twice, 0u);
    EXPECT_EQ(check.tooClose, 0u);
    EXPECT_GT(check.coverage, 0.3);
    EXPECT_LE(eight.stretch, 0.3f);
    const double y = IndependentStretch(body, eight);
    EXPECT_NEAR(1.0 / (1.0 - eight.stretch), y, 2e-3 * y);
    std::printf("smooth body: %zu charts, stretch %.4f, %.1f%% covered\n", eight.charts, eight.stretch,
                100 * check.coverage);
    // with its charts of 2048 vertices and more moving their vertices in rounds (inside the
    // partition's and the joins' own parallel work): one atlas on every thread count, another
    // than one move after another gives, meeting the same measures
    struct Restore {
        std::uint32_t from = LayoutInRoundsFrom();
        ~Restore() { SetLayoutInRoundsFrom(from); }
    } restore;
    SetLayoutInRoundsFrom(2048);
    AtlasRun rounds;
    qelta::algorithms::inArena(1, [&] { rounds = Create(body); });
    ASSERT_EQ(rounds.hr, S_OK);
    const std::uint64_t inRounds = atlastest::AtlasDigest(rounds.vertices, rounds.indices, rounds.faces);
    EXPECT_NE(inRounds, atlastest::AtlasDigest(one.vertices, one.indices, one.faces));
    for (int threads : {2, 4, 8}) {
        AtlasRun r;
        qelta::algorithms::inArena(threads, [&] { r = Create(body); });
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(atlastest::AtlasDigest(r.vertices, r.indices, r.faces), inRounds) << threads << " threads";
    }
    const atlastest::AtlasCheck roundsCheck = atlastest::CheckAtlas(rounds.vertices, rounds.indices, rounds.faces, 1024, 8);
    EXPECT_EQ(roundsCheck.outside + roundsCheck.flipped + roundsCheck.twice + roundsCheck.tooClose, 0u);
    EXPECT_EQ(rounds.charts, eight.charts);
    EXPECT_LE(rounds.stretch, 0.3f);
    EXPECT_NEAR(1.0 / (1.0 - rounds.stretch), IndependentStretch(body, rounds), 2e-3 * y);
}

// The atlas of the holed body is pinned, so that work on the atlas's speed shows any change of it.
TEST(AtlasCreate, ReferenceToolchainGivesThePinnedAtlas)
{
    SKIP_UNLESS_REFERENCE_TOOLCHAIN();
    const AtlasRun r = Create(atlastest::CutHoles(atlastest::ScanLike(20), 40, 5));
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_PINNED_DIGEST(atlastest::AtlasDigest(r.vertices, r.indices, r.faces), 0x49134f21c9434896u);
}

TEST(ChartingEngine, StatesLockAndChartLimit)
{
    const Mesh m = atlastest::Append(atlastest::Icosphere(1), atlastest::Icosphere(1), 4, 0, 0);
    std::vector<std::uint32_t> adj(m.indices.size());
    ASSERT_EQ(GenerateAdjacencyAndPointReps(m.indices.data(), m.FaceCount(), m.positions.data(),
                                            m.VertexCount(), 0.0f, nullptr, adj.data()),
              S_OK);
    std::unique_ptr<CChartingEngine> engine(CChartingEngine::CreateEngine());
    ASSERT_TRUE(engine);
    std::size_t count = 0;
    float stretch = 0;
    EXPECT_EQ(engine->PartitionCharts(0, 0.3f, &count, &stretch, nullptr), E_UNEXPECTED);
    EXPECT_EQ(engine->ReleaseAll(), S_OK);
    ASSERT_EQ(engine->CreateCharts(m.positions.data(), m.VertexCount(), 12, 42, m.indices.data(),
                                   m.FaceCount(), nullptr, adj.data(), nullptr, 1),
              S_OK);
    EXPECT_EQ(engine->CreateCharts(m.positions.data(), m.VertexCount(), 12, 42, m.indices.data(),
                                   m.FaceCount(), nullptr, adj.data(), nullptr, 1),
              E_UNEXPECTED);
    // every operation from another thread is refused at once
    HRESULT other = S_OK;
    std::thread([&] { other = engine->PartitionCharts(0, 0.3f, &count, &stretch, nullptr); }).join();
    EXPECT_EQ(other, E_ABORT);
    // two spheres give at least one initial chart each; one chart cannot be reached
    EXPECT_GE(engine->InitialChartCount(), 2u);
    EXPECT_EQ(engine->PartitionCharts(m.FaceCount() + 1, 0.3f, &count, &stretch, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(engine->PartitionCharts(1, 0.3f, &count, &stretch, nullptr), E_FAIL);
    EXPECT_GE(count, 2u);
    EXPECT_EQ(engine->State(), 1);
    // a second partition starts again from the initial charts
    ASSERT_EQ(engine->PartitionCharts(0, 0.3f, &count, &stretch, nullptr), S_OK);
    ASSERT_EQ(engine->PartitionCharts(0, 1.0f, &count, &stretch, nullptr), S_OK);
    EXPECT_EQ(engine->State(), 2);
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    std::vector<std::uint32_t> remap, faces, partition;
    ASSERT_EQ(engine->ExportCharts(&vb, &ib, &remap, &faces, &partition), S_OK);
    EXPECT_EQ(remap.size(), vb.size());
    EXPECT_EQ(engine->ReleaseAll(), S_OK);
    EXPECT_EQ(engine->State(), 0);
}

TEST(AtlasOperations, FullAtlasWithTheEnginesPacker)
{
    const Mesh m = atlastest::Cylinder(12, 4, 1.0f, 2.0f);
    std::vector<std::uint32_t> adj(m.indices.size());
    ASSERT_EQ(GenerateAdjacencyAndPointReps(m.indices.data(), m.FaceCount(), m.positions.data(),
                                            m.VertexCount(), 0.0f, nullptr, adj.data()),
              S_OK);
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    std::vector<std::uint32_t> remap;
    std::size_t charts = 0;
    float stretch = 0;
    ASSERT_EQ(RunFullAtlas(m.positions.data(), m.VertexCount(), 12, 42, m.indices.data(),
                           m.FaceCount(), nullptr, 0, 0.3f, 256, 256, 2.0f, adj.data(), &vb, &ib,
                           &remap, &charts, &stretch, nullptr, 0, 1),
              S_OK);
    std::vector<std::uint32_t> idx(ib.size() / 4);
    std::memcpy(idx.data(), ib.data(), ib.size());
    // charts as the connected groups of output vertices
    std::vector<std::uint32_t> faceChart(m.FaceCount(), 0);
    std::vector<std::uint32_t> parent(vb.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    auto find = [&](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::size_t f = 0; f < m.FaceCount(); ++f)
        for (int k = 1; k < 3; ++k)
            parent[find(idx[3 * f + k])] = find(idx[3 * f]);
    for (std::size_t f = 0; f < m.FaceCount(); ++f)
        faceChart[f] = find(idx[3 * f]);
    const atlastest::AtlasCheck check = atlastest::CheckAtlas(vb, idx, faceChart, 256, 1);
    EXPECT_EQ(check.outside, 0u);
    EXPECT_EQ(check.flipped, 0u);
    EXPECT_EQ(check.twice, 0u);

    // without a remap the texture coordinates land in a copy of the mesh, in input order
    std::vector<AtlasVertex> inPlace;
    std::vector<std::uint8_t> ib2;
    ASSERT_EQ(RunFullAtlas(m.positions.data(), m.VertexCount(), 12, 42, m.indices.data(),
                           m.FaceCount(), nullptr, 0, 0.3f, 256, 256, 2.0f, adj.data(), &inPlace,
                           &ib2, nullptr, nullptr, nullptr, nullptr, 0, 1),
              S_OK);
    ASSERT_EQ(inPlace.size(), m.VertexCount());
    EXPECT_EQ(inPlace[3].x, m.positions[9]);
}

} // namespace
