/*
 * Builds flat patches of triangles as ready-made charts, packs them with AtlasPackCharts and
 * checks the resulting texture coordinates geometrically instead of against stored layouts.
 * AddPatch appends a chart's vertices, indices, adjacency and chart labels to one Partitioned, so
 * these arrays stay parallel and grow only together. The tests hand the pack call a copy of the
 * vertices, because it writes the new coordinates in place, and keep the Partitioned as the
 * reference. The chart labels go only to the checker; the pack call gets just the adjacency.
 * Further tests cover progress reports, cancelling and refused arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/atlasRepacker.h"
#include "atlasChecks.h"

using Charting::kNoIndex;

namespace {

// Charts already flattened, each in a frame of its own, with the partition's adjacency (no
// neighbour across charts).
struct Partitioned {
    std::vector<AtlasVertex> vertices;
    std::vector<std::uint32_t> indices;
    // Entry 3f + k is the face across the edge from corner k to corner k + 1 of face f, or
    // kNoIndex on a chart's border.
    std::vector<std::uint32_t> adjacency;
    // One label per face, used to judge the result and never passed to the pack call.
    std::vector<std::uint32_t> faceChart;
    std::uint32_t charts = 0;

    // The pack call takes indices as raw bytes plus a format, so this copies the 32-bit values
    // unchanged, four bytes each.
    std::vector<std::uint8_t> IndexBytes32() const
    {
        std::vector<std::uint8_t> b(indices.size() * 4);
        std::memcpy(b.data(), indices.data(), b.size());
        return b;
    }

    // nx x ny quads of the given size where keep(i, j), turned by angle and moved by (ou, ov).
    void AddPatch(int nx, int ny, float cell, const std::function<bool(int, int)>& keep,
                  float angle, float ou, float ov)
    {
        // Captured before any vertex is added: ids of this patch start here, so no two patches
        // share a vertex.
        const std::uint32_t base = static_cast<std::uint32_t>(vertices.size());
        const float c = std::cos(angle), s = std::sin(angle);
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                // The unturned position stays in x and y, while u and v get the turned and moved
                // copy. A turn keeps the winding, so faces stay counter-clockwise in texture
                // space.
                const float x = i * cell, y = j * cell;
                AtlasVertex v;
                v.x = x;
                v.y = y;
                v.u = x * c - y * s + ou;
                v.v = x * s + y * c + ov;
                vertices.push_back(v);
            }
        // Vertices run row by row, nx + 1 to a row. The whole grid is created even where keep
        // drops cells, so this formula holds for each cell, at the price of vertices that no face
        // uses.
        auto id = [&](int i, int j) { return base + static_cast<std::uint32_t>(j * (nx + 1) + i); };
        const std::size_t first = indices.size() / 3;
        // Directed edge to the face that first walked it. The map is local to the call, which
        // keeps adjacency from crossing patches.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edges;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (!keep(i, j))
                    continue;
                const std::uint32_t tris[2][3] = {{id(i, j), id(i + 1, j), id(i + 1, j + 1)},
                                                  {id(i, j), id(i + 1, j + 1), id(i, j + 1)}};
                for (const auto& t : tris) {
                    const std::uint32_t f = static_cast<std::uint32_t>(indices.size() / 3);
                    indices.insert(indices.end(), t, t + 3);
                    adjacency.insert(adjacency.end(), {kNoIndex, kNoIndex, kNoIndex});
                    faceChart.push_back(charts);
                    for (int k = 0; k < 3; ++k) {
                        const std::uint32_t a = t[k], b = t[(k + 1) % 3];
                        // Two faces with the same winding walk their shared edge in opposite
                        // directions, so the neighbour is found under the reversed pair. In a
                        // first 1 x 1 patch the faces are (0, 1, 3) and (0, 3, 2): face 1 walks 0
                        // to 3, finds face 0 under (3, 0), and sets its own entry 3 to 0.
                        auto it = edges.find({b, a});
                        if (it == edges.end()) {
                            edges[{a, b}] = f;
                            continue;
                        }
                        const std::uint32_t g = it->second;
                        adjacency[3 * f + k] = g;
                        // The link must go both ways, so find which edge of g is the shared one
                        // and point it back at f. In the 1 x 1 patch that is l = 2, giving entry 2
                        // the value 1.
                        for (int l = 0; l < 3; ++l)
                            if (indices[3 * g + l] == b && indices[3 * g + (l + 1) % 3] == a)
                                adjacency[3 * g + l] = f;
                    }
                }
            }
        (void)first;
        // Raised only after the faces are labelled, so labels count from 0 without gaps.
        ++charts;
    }
};

bool All(int, int) { return true; }
// Two arms, each two cells wide, around an empty corner: a 5 x 5 patch keeps 16 of its 25 cells.
// The concave outline makes the shape differ from its bounding box.
bool LShape(int i, int j) { return i < 2 || j < 2; }

Partitioned Mixed()
{
    // The fixed seed makes repeated runs of a build pack the same 53 charts.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(0.0f, 6.28f), offset(-50.0f, 50.0f);
    Partitioned p;
    p.AddPatch(12, 12, 1.0f, All, angle(rng), offset(rng), offset(rng)); // one large
    for (int i = 0; i < 40; ++i)
        p.AddPatch(2, 2, 0.5f + 0.05f * (i % 5), All, angle(rng), offset(rng), offset(rng));
    for (int i = 0; i < 6; ++i)
        p.AddPatch(5, 5, 0.8f, LShape, angle(rng), offset(rng), offset(rng));
    for (int i = 0; i < 6; ++i)
        p.AddPatch(30, 1, 0.4f, All, angle(rng), offset(rng), offset(rng)); // thin strips
    return p;
}

Partitioned Few()
{
    // Five charts with 169 vertices in all, few enough for 16-bit indices as well.
    Partitioned p;
    p.AddPatch(6, 6, 1.0f, All, 0.3f, 5, 5);
    p.AddPatch(3, 3, 1.0f, All, 1.0f, -5, 2);
    p.AddPatch(5, 5, 1.0f, LShape, 2.0f, 0, 0);
    p.AddPatch(20, 1, 0.5f, All, 0.7f, 3, -9);
    p.AddPatch(1, 12, 0.5f, All, 0.0f, 0, 0);
    return p;
}

// Every texture coordinate in [0, 1], every face counter-clockwise, no texel covered by two
// charts and at least the gutter between charts; returns the covered fraction of the square.
double CheckAtlas(const Partitioned& p, const std::vector<AtlasVertex>& out, int size, int gutter)
{
    // The expectations do not stop the test, so one run reports each kind of violation and the
    // coverage is still returned.
    const atlastest::AtlasCheck r = atlastest::CheckAtlas(out, p.indices, p.faceChart, size, gutter);
    EXPECT_EQ(r.outside, 0u);
    EXPECT_EQ(r.flipped, 0u);
    EXPECT_EQ(r.twice, 0u);
    EXPECT_EQ(r.tooClose, 0u);
    return r.coverage;
}

TEST(AtlasPackCharts, PacksChartsApartInsideTheSquare)
{
    struct Case {
        const char* name;
        Partitioned input;
    };
    const Case cases[] = {{"one large, many small, L-shapes and strips", Mixed()},
                          {"fewer than thirty charts", Few()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AtlasVertex> vb = c.input.vertices;
        const std::vector<std::uint8_t> ib = c.input.IndexBytes32();
        ASSERT_EQ(AtlasPackCharts(&vb, &ib, INDEX_FORMAT_32, 1024, 1024, 8.0f,
                                  &c.input.adjacency, nullptr, 0.0f),
                  S_OK);
        // Packing may rewrite texture coordinates but must leave positions alone; the comparison
        // is exact because no arithmetic should touch x.
        for (std::size_t i = 0; i < vb.size(); ++i)
            EXPECT_EQ(vb[i].x, c.input.vertices[i].x);
        const double used = CheckAtlas(c.input, vb, 1024, 8);
        EXPECT_GT(used, 0.2);
        // the limiting side of the packed box spans the square: the charts reach it within
        // the one texel of centring in their texel boxes
        float maxU = 0, maxV = 0;
        // Going through the indices skips the grid vertices that the L-shapes leave without a
        // face.
        for (std::uint32_t i : c.input.indices) {
            maxU = std::max(maxU, vb[i].u);
            maxV = std::max(maxV, vb[i].v);
        }
        // Only the larger extent has to reach 1, as the packed box need not be square.
        EXPECT_NEAR(std::max(maxU, maxV), 1.0f, 1.0f / 1024);
        std::printf("%s: %.1f%% of the square covered\n", c.name, 100 * used);
    }
}

TEST(AtlasPackCharts, ShapesAreOnlyMovedTurnedAndScaledTogether)
{
    const Partitioned p = Few();
    std::vector<AtlasVertex> vb = p.vertices;
    const std::vector<std::uint8_t> ib = p.IndexBytes32();
    ASSERT_EQ(AtlasPackCharts(&vb, &ib, INDEX_FORMAT_32, 512, 512, 2.0f, &p.adjacency,
                              nullptr, 0.0f),
              S_OK);
    // every edge keeps its length up to one common factor
    double factor = 0;
    // Three edge lengths fix a triangle's shape, so a common ratio over all edges rules out
    // stretching and shearing within a chart. Since the factor is shared by all charts, it also
    // rules out scaling one chart differently from another.
    for (std::size_t f = 0; f < p.indices.size() / 3; ++f)
        for (int k = 0; k < 3; ++k) {
            const AtlasVertex &a0 = p.vertices[p.indices[3 * f + k]],
                              &b0 = p.vertices[p.indices[3 * f + (k + 1) % 3]];
            const AtlasVertex &a1 = vb[p.indices[3 * f + k]], &b1 = vb[p.indices[3 * f + (k + 1) % 3]];
            const double ratio = std::hypot(b1.u - a1.u, b1.v - a1.v) / std::hypot(b0.u - a0.u, b0.v - a0.v);
            // Zero means not set yet: the first edge supplies the reference for the rest.
            if (factor == 0)
                factor = ratio;
            EXPECT_NEAR(ratio / factor, 1.0, 1e-3);
        }
}

TEST(AtlasPackCharts, SixteenBitIndicesAndADegenerateChart)
{
    Partitioned p = Few();
    // a chart whose texture coordinates all coincide takes no room and ends at (0, 0)
    p.AddPatch(1, 1, 0.0f, All, 0.0f, 3.0f, 3.0f);
    // Narrowing loses nothing here: the patches have 173 vertices together.
    std::vector<std::uint16_t> i16(p.indices.begin(), p.indices.end());
    std::vector<std::uint8_t> ib(i16.size() * 2);
    std::memcpy(ib.data(), i16.data(), ib.size());
    std::vector<AtlasVertex> vb = p.vertices;
    ASSERT_EQ(AtlasPackCharts(&vb, &ib, INDEX_FORMAT_16, 256, 256, 4.0f, &p.adjacency,
                              nullptr, 0.0f),
              S_OK);
    // The last vertex is the far corner of the collapsed patch, and both of its faces use it.
    EXPECT_EQ(vb.back().u, 0.0f);
    EXPECT_EQ(vb.back().v, 0.0f);
    // Drop the collapsed chart's two faces and six indices before the check, since faces without
    // area have no winding to test. Cutting from the end works only because that patch was added
    // last.
    p.faceChart.resize(p.faceChart.size() - 2);
    p.indices.resize(p.indices.size() - 6);
    CheckAtlas(p, vb, 256, 4);
}

TEST(AtlasPackCharts, ChartsKeepTheGutterApartAtEveryWidth)
{
    // narrow gutters and wide ones grow their rings in two different ways
    const Partitioned p = Few();
    for (const float gutter : {3.0f, 40.0f}) {
        SCOPED_TRACE(gutter);
        std::vector<AtlasVertex> vb = p.vertices;
        const std::vector<std::uint8_t> ib = p.IndexBytes32();
        ASSERT_EQ(AtlasPackCharts(&vb, &ib, INDEX_FORMAT_32, 1024, 1024, gutter, &p.adjacency,
                                  nullptr, 0.0f),
                  S_OK);
        // Both widths are whole numbers, so the cast asks the checker for exactly the gutter that
        // was packed.
        CheckAtlas(p, vb, 1024, static_cast<int>(gutter));
    }
}

TEST(AtlasPackCharts, ProgressCoversThePackStage)
{
    const Partitioned p = Mixed();
    std::vector<AtlasVertex> vb = p.vertices;
    const std::vector<std::uint8_t> ib = p.IndexBytes32();
    std::vector<float> reports;
    auto cb = [&](float f) {
        reports.push_back(f);
        return S_OK;
    };
    ASSERT_EQ(AtlasPackChartsStaged(&vb, &ib, INDEX_FORMAT_32, 1024, 1024, 8.0f,
                                    &p.adjacency, cb, 0.0f, 0x30201),
              S_OK);
    ASSERT_FALSE(reports.empty());
    // Reports for the pack stage must lie in the last third of the range, never go backwards and
    // finish at 1.
    EXPECT_GE(reports.front(), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(reports.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    // A failure code from the callback has to come back as the call's own result, with the first
    // vertex's texture coordinate as it was before the call.
    auto stop = [](float) { return E_ABORT; };
    vb = p.vertices;
    EXPECT_EQ(AtlasPackCharts(&vb, &ib, INDEX_FORMAT_32, 1024, 1024, 8.0f, &p.adjacency,
                              stop, 0.0f),
              E_ABORT);
    EXPECT_EQ(vb[0].u, p.vertices[0].u);
}

TEST(AtlasPackCharts, ArgumentErrors)
{
    const Partitioned p = Few();
    const std::vector<std::uint8_t> ib = p.IndexBytes32();
    std::vector<std::uint32_t> shortAdjacency(p.adjacency.begin(), p.adjacency.end() - 1);
    std::vector<std::uint8_t> outOfRange = ib;
    const std::uint32_t big = static_cast<std::uint32_t>(p.vertices.size());
    // Overwrites the second index, at byte 4, with the vertex count, the smallest value that is
    // out of range.
    std::memcpy(outOfRange.data() + 4, &big, 4);
    std::vector<AtlasVertex> nanUv = p.vertices;
    // Goes through the first index so that the bad coordinate belongs to a vertex a face really
    // uses.
    nanUv[p.indices[0]].u = std::nanf("");
    const std::vector<AtlasVertex> empty;
    struct Case {
        const char* name;
        const std::vector<AtlasVertex>* vertices;
        const std::vector<std::uint8_t>* indices;
        int format;
        std::size_t width;
        float gutter;
        const std::vector<std::uint32_t>* adjacency;
        float frequency;
        HRESULT expected;
    };
    // Each row spoils one argument of an otherwise fitting call, so a missing check shows up under
    // that row's name. The height stays at 1024 throughout.
    const Case cases[] = {
        {"gutter below one texel", &p.vertices, &ib, INDEX_FORMAT_32, 1024, 0.5f, &p.adjacency, 0, E_INVALIDARG},
        {"width above 32 bits", &p.vertices, &ib, INDEX_FORMAT_32, 0x100000000ull, 8, &p.adjacency, 0, E_INVALIDARG},
        {"width 0", &p.vertices, &ib, INDEX_FORMAT_32, 0, 8, &p.adjacency, 0, E_INVALIDARG},
        {"unknown format", &p.vertices, &ib, 41, 1024, 8, &p.adjacency, 0, E_INVALIDARG},
        {"adjacency of the wrong length", &p.vertices, &ib, INDEX_FORMAT_32, 1024, 8, &shortAdjacency, 0, E_INVALIDARG},
        {"no vertices", &empty, &ib, INDEX_FORMAT_32, 1024, 8, &p.adjacency, 0, E_INVALIDARG},
        {"index at the vertex count", &p.vertices, &outOfRange, INDEX_FORMAT_32, 1024, 8, &p.adjacency, 0, E_INVALIDARG},
        {"texture coordinate not a number", &nanUv, &ib, INDEX_FORMAT_32, 1024, 8, &p.adjacency, 0, E_INVALIDARG},
        {"frequency above one with a callback", &p.vertices, &ib, INDEX_FORMAT_32, 1024, 8, &p.adjacency, 2.0f, E_INVALIDARG},
    };
    auto cb = [](float) { return S_OK; };
    for (const Case& c : cases) {
        std::vector<AtlasVertex> vb = *c.vertices;
        EXPECT_EQ(AtlasPackCharts(&vb, c.indices, c.format, c.width, 1024, c.gutter, c.adjacency,
                                  cb, c.frequency),
                  c.expected)
            << c.name;
    }
}

TEST(AtlasPackCharts, ChartCountLimitOfTheGutter)
{
    // 1024 x 1024 with gutter 8 (8.7 truncated) holds fewer than floor(113 * 1024 / 9) = 12856
    // charts: one-face charts that many are refused before any packing
    const std::uint32_t count = 12856;
    std::vector<AtlasVertex> vb(3 * count);
    // Faces share no vertices and have no neighbours, so each one is a chart by itself.
    std::vector<std::uint32_t> idx(3 * count), adj(3 * count, kNoIndex);
    for (std::uint32_t f = 0; f < count; ++f) {
        for (int k = 0; k < 3; ++k)
            idx[3 * f + k] = 3 * f + k;
        vb[3 * f + 1].u = 1;
        vb[3 * f + 2].v = 1;
    }
    std::vector<std::uint8_t> ib(idx.size() * 4);
    std::memcpy(ib.data(), idx.data(), ib.size());
    EXPECT_EQ(AtlasPackCharts(&vb, &ib, INDEX_FORMAT_32, 1024, 1024, 8.7f, &adj, nullptr,
                              0.0f),
              E_INVALIDARG);
}

} // namespace
