// The UV atlas of a 50,000-face closed scan-like mesh, as the texturing stage asks for it:
// adjacency from positions, then AtlasCreate with no chart limit, stretch 0.3, 1024 x 1024,
// gutter 8, the fast geodesic option. Reports time, peak memory (VmHWM), chart count, the part
// of the square the charts cover, texels covered by two charts, flipped triangles and texels
// closer than the gutter to another chart (all measured by rasterising the result at 1024).
// The second case is the same body with 500 small holes cut in it, as a scan has them before
// hole filling; it also times the closed body in the same process and reports the ratio, which
// should stay at most 1.5. The third case is the mesh of the texturing benchmark: a 200,000-face
// sphere of radius 100 with 1% noise, laid out with the texturing stage's atlas settings (the same
// as above). Each case prints a digest of the atlas it made (vertices, indices, chart of every
// face), so a change that must keep the result can be checked against the digest before it.
// The fourth group times the atlas over mesh sizes: a featured body shaped like a scan of a
// statue (many bumps, dents and creases of several sizes, like the dragon of the scanner's test
// set) and a smooth closed body (a geodesic sphere with low bumps, which ends in a few large
// charts), each at about 200k, 800k and 1.6M faces (the smooth body also at 330k and 1.31M), a
// noisy closed body (bumps of 15 % and 8 % of its radius, every vertex moved by up to 0.2 % of it)
// at 200k and 1.31M faces, and the featured body of 200k faces with every triangle cut into four
// (the same surface at 800k faces; it ends in more charts, as a chart keeps its isomap layout
// only when no two of its boundary edges cross and no face is left flipped, which a finer mesh
// misses more often: the counts of those outcomes are printed), laid out with the texturing
// stage's atlas settings. Per size it prints wall time, processor time, peak
// memory, chart count, the atlas digest and the time of each phase of the generator: for the
// phases that run one after another their wall time with the process's processor time in
// brackets, for those inside the partition and merging (geodesics, embedding, graph cuts, chart
// layout) their time summed over the threads that ran them. Body, size, thread count and load are
// benchmark arguments: --benchmark_filter=AtlasOverSizes/0/811/0/0/ picks one run. Beside each body it
// prints the chain of steps that run one after another (the longest preparation of one initial
// chart: its loop cuts and the ranking of its vertices; the longest layout of one chart in the
// partition and in merging) and how far the wall time is above it, the chains inside them (the
// boundary cuts of one chart, the collapses that rank one chart's vertices, the joins merging took
// one on another's chart), and the quality of the atlas
// (atlasQuality.h); the featured body at 200k and 800k faces also runs beside a background load
// (a busy process on every processor).
// The last case times one trial position of the layout's vertex search: the stretch of a
// vertex's six faces, L2 (0) and largest (1), by the ring measures of the x86-64 baseline (0) and
// of AVX2 (1, skipped where the processor has no AVX2).
//
// atlas_bench --input=FILE.ply [--shuffle=S] lays out the mesh in a file (such as the texturing
// input that `poissonCgal_bench run --keep-inputs=DIR` leaves) as the texturing stage does, with
// its elements in the order seed S gives, and prints the time, the phases and chains as above and
// the atlas's quality.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unordered_map>
#include <vector>

#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/ringStretch.h"
#include "algorithms/parallelFor.h"
#include "algorithms/texture/createAtlas.h"
#include "atlasQuality.h"
#include "meshFileOptions.h"
#include "peerRatio.h"
#include "types/triMesh.h"
#include "qelta-base/algorithms/atlas/atlasChecks.h"
#include "qelta-base/algorithms/atlas/atlasTestMeshes.h"
#include "support/shapeMeshes.h"

namespace {

using atlastest::Mesh;

double StatusMiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
    return 0.0;
}

// One atlas of m per iteration; the counters describe the last one.
void RunAtlas(benchmark::State& state, const Mesh& m)
{
    const std::size_t vertices = m.positions.size() / 3, faces = m.indices.size() / 3;
    std::vector<std::uint32_t> adjacency(m.indices.size());
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    std::vector<std::uint32_t> chartOfFace, remap;
    float stretch = 0.0f;
    std::size_t charts = 0;
    double seconds = 0.0;
    // progress is (stage + fraction) / 3: reading the clock as it passes 1/3 and 2/3 splits the
    // time into reading the mesh with the initial charts, the partition, and the packing
    double atThird = 0.0, atTwoThirds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        const AtlasProgressCallback progress = [&](float f) {
            if (f >= 1.0f / 3.0f && atThird == 0.0)
                atThird = elapsed();
            if (f >= 2.0f / 3.0f && atTwoThirds == 0.0)
                atTwoThirds = elapsed();
            return S_OK;
        };
        HRESULT hr = GenerateAdjacencyAndPointReps(m.indices.data(), faces, m.positions.data(),
                                                   vertices, 0.0f, nullptr, adjacency.data());
        if (SUCCEEDED(hr))
            hr = AtlasCreate(m.positions.data(), vertices, m.indices.data(), INDEX_FORMAT_32,
                             faces, 0, 0.3f, 1024, 1024, 8.0f, adjacency.data(), nullptr, nullptr,
                             progress, 0.0001f, ATLAS_GEODESIC_FAST, &vb, &ib, &chartOfFace, &remap,
                             &stretch, &charts);
        seconds = elapsed();
        if (FAILED(hr)) {
            state.SkipWithError(("AtlasCreate failed: " + std::to_string(hr)).c_str());
            return;
        }
    }
    std::printf("%zu faces: atlas digest %016llx\n", faces,
                static_cast<unsigned long long>(atlastest::AtlasDigest(vb, ib, chartOfFace)));
    std::vector<std::uint32_t> idx(ib.size() / 4);
    std::memcpy(idx.data(), ib.data(), ib.size());
    const atlastest::AtlasCheck check = atlastest::CheckAtlas(vb, idx, chartOfFace, 1024, 8);
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["seconds"] = seconds;
    state.counters["s_initial"] = atThird;
    state.counters["s_partition"] = atTwoThirds - atThird;
    state.counters["s_pack"] = seconds - atTwoThirds;
    state.counters["peak_MiB"] = StatusMiB("VmHWM:");
    state.counters["charts"] = static_cast<double>(charts);
    state.counters["used_pct"] = 100.0 * check.coverage;
    state.counters["texels_twice"] = static_cast<double>(check.twice);
    state.counters["flipped"] = static_cast<double>(check.flipped);
    state.counters["gutter_misses"] = static_cast<double>(check.tooClose);
    state.counters["outside"] = static_cast<double>(check.outside);
    state.counters["stretch"] = stretch;
}


// A body shaped like a scanned statue: an elongated blob with many bumps and dents of several
// sizes at fixed pseudo-random places, creases (ridges with a sharp crest) and fine ripples.
// Built as ScanLike is, on the cube sphere: 12 n^2 faces.
Mesh FeaturedBody(int n)
{
    const float noise = 0.01f;
    struct Bump {
        float x, y, z, width, height;
    };
    std::vector<Bump> bumps;
    std::uint32_t state = 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 400; ++i) {
        float x = 2 * next() - 1, y = 2 * next() - 1, z = 2 * next() - 1;
        const float l = std::sqrt(x * x + y * y + z * z) + 1e-6f;
        const float width = 20.0f + 3000.0f * next() * next();
        const float height = (next() < 0.7f ? 1.0f : -0.6f) * (0.04f + 0.2f * next()) *
                             (width > 300.0f ? 0.5f : 1.0f);
        bumps.push_back({x / l, y / l, z / l, width, height});
    }
    return atlastest::CubeSphere(n, {1.8f, 1.0f, 0.7f}, [&](float x, float y, float z) {
        float r = 1.0f + 0.15f * std::sin(3 * x) * std::cos(2 * y) + 0.04f * std::sin(9 * y + 4 * z) +
                  0.015f * std::cos(23 * x * z) + 0.006f * std::sin(41 * x + 37 * y);
        for (const Bump& b : bumps) {
            const float d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z);
            if (d2 * b.width < 20.0f)
                r += b.height * std::exp(-b.width * d2);
        }
        // scales: a pattern of cells with sharp valleys between them
        r += 0.05f * std::fabs(std::sin(25 * x + 3) * std::sin(23 * y + 1) * std::sin(27 * z + 2));
        // creases: ridges with a sharp crest along two great circles and a helix
        r += 0.05f * std::exp(-12.0f * std::fabs(x + 0.3f * y));
        r -= 0.04f * std::exp(-15.0f * std::fabs(z - 0.2f * x));
        r += 0.03f * std::exp(-10.0f * std::fabs(std::sin(4 * std::atan2(y, z) + 3 * x)));
        // scanner noise: a hash of the position, so that duplicated seam vertices agree
        std::uint32_t h = static_cast<std::uint32_t>(std::lround(x * 7919.0f)) * 73856093u ^
                          static_cast<std::uint32_t>(std::lround(y * 7919.0f)) * 19349663u ^
                          static_cast<std::uint32_t>(std::lround(z * 7919.0f)) * 83492791u;
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        return r * (1.0f + noise * (static_cast<float>(h >> 8) / 16777216.0f - 0.5f));
    });
}

// A geodesic sphere of frequency n (every icosahedron face cut into n x n triangles, 20 n^2
// faces, shared vertices) with two bumps of heights `big` and `small` (parts of its radius) and
// noise: every vertex moved along its radius by up to `noise` of it, drawn from its position so
// that the vertices a seam holds twice move alike.
Mesh GeodesicBody(int n, double big, double small, double noise)
{
    const Mesh ico = atlastest::Icosphere(0);
    Mesh m;
    std::unordered_map<std::uint64_t, std::uint32_t> ids;
    // a point is a sum of at most three corners with integer weights summing to n; the key lists
    // them sorted by corner, and the position is worked out in that order, so that the faces
    // sharing a point agree on it to the bit
    auto vertex = [&](std::uint32_t a, int wa, std::uint32_t b, int wb, std::uint32_t c, int wc) {
        std::pair<std::uint32_t, int> t[3] = {{a, wa}, {b, wb}, {c, wc}};
        std::sort(t, t + 3);
        std::uint64_t key = 0;
        for (const auto& e : t)
            key = key << 21 | (e.second ? (std::uint64_t(e.first) << 16 | std::uint64_t(e.second)) : 0);
        const auto found = ids.find(key);
        if (found != ids.end())
            return found->second;
        double p[3] = {0, 0, 0};
        for (const auto& e : t)
            for (int k = 0; k < 3; ++k)
                p[k] += double(e.second) * ico.positions[3 * e.first + k];
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double x = p[0] / l, y = p[1] / l, z = p[2] / l;
        double r = 1.0 + big * std::sin(5 * x) * std::sin(4 * y) * std::sin(3 * z) + small * std::cos(3 * x + 2 * z);
        if (noise > 0.0) {
            const float point[3] = {float(x), float(y), float(z)};
            std::uint32_t bits[3];
            std::memcpy(bits, point, sizeof bits);
            std::uint64_t h = std::uint64_t(bits[0]) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(bits[1]) * 0xC2B2AE3D27D4EB4Full ^
                              std::uint64_t(bits[2]) * 0x165667B19E3779F9ull;
            h ^= h >> 29;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 32;
            r *= 1.0 + noise * (2.0 * double(h >> 11) / 9007199254740992.0 - 1.0);
        }
        const std::uint32_t id = static_cast<std::uint32_t>(m.positions.size() / 3);
        m.positions.insert(m.positions.end(), {float(x * r), float(y * r), float(z * r)});
        ids.emplace(key, id);
        return id;
    };
    for (std::size_t f = 0; f < ico.FaceCount(); ++f) {
        const std::uint32_t A = ico.indices[3 * f], B = ico.indices[3 * f + 1], C = ico.indices[3 * f + 2];
        auto at = [&](int i, int j) { return vertex(A, n - i - j, B, i, C, j); };
        for (int i = 0; i < n; ++i)
            for (int j = 0; i + j < n; ++j) {
                m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
                if (i + j + 1 < n)
                    m.indices.insert(m.indices.end(), {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
            }
    }
    return m;
}

// A smooth closed body: bumps of 2 % and 1 % of its radius, no noise; it ends in a few large
// charts.
Mesh SmoothBody(int n)
{
    return GeodesicBody(n, 0.02, 0.01, 0.0);
}

// A noisy closed body, as a scan of a rounded object is: bumps of 15 % and 8 % of its radius and
// every vertex moved by up to 0.2 % of it. Its cuts follow the noise on every edge and it has no
// crease for them to follow; it too ends in a few large charts.
Mesh NoisyBody(int n)
{
    return GeodesicBody(n, 0.15, 0.08, 0.002);
}

// Every triangle cut into four at the midpoints of its edges: the same surface with four times
// the faces.
Mesh SplitFiner(const Mesh& in)
{
    Mesh m;
    m.positions = in.positions;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
    auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto found = middle.find(key);
        if (found != middle.end())
            return found->second;
        const std::uint32_t v = static_cast<std::uint32_t>(m.VertexCount());
        for (int k = 0; k < 3; ++k)
            m.positions.push_back((in.positions[3 * a + k] + in.positions[3 * b + k]) / 2);
        middle.emplace(key, v);
        return v;
    };
    for (std::size_t f = 0; f < in.FaceCount(); ++f) {
        const std::uint32_t a = in.indices[3 * f], b = in.indices[3 * f + 1], c = in.indices[3 * f + 2];
        const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        m.indices.insert(m.indices.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    return m;
}

double ProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// What an atlas's statistics say: the time of each phase, the chart counts and outcomes, and the
// chains of steps that run one after another, with how far the wall time `seconds` lies above them.
void PrintPhases(const Charting::AtlasStatistics& times, double adjacencySeconds, double seconds, std::size_t charts)
{
    using Charting::AtlasPhase;
    auto phaseSeconds = [&](AtlasPhase phase) { return times.Seconds(phase); };
    // the phases that run one after another: wall time and the process's processor time
    auto alone = [&](AtlasPhase phase) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f (%.1f)", phaseSeconds(phase), times.ProcessorSeconds(phase));
        return std::string(text);
    };
    std::printf("  phases, s (processor-s): adjacency %.2f | initial charts %s [in it: loop cuts %.2f, vertex "
                "importance %s, of it the collapses %.2f] | partition %s [in it: first pass %.2f, splits of the worst "
                "chart %.2f; summed over threads, with merging's: geodesics %.1f, "
                "embedding %.1f, graph cuts %.1f, layout %.1f] | merging %s [in it: waiting for "
                "joins %.2f] | final stretch %s | export %s | packing %s | repacking %s\n",
                adjacencySeconds, alone(AtlasPhase::InitialCharts).c_str(), phaseSeconds(AtlasPhase::LoopCuts),
                alone(AtlasPhase::ImportanceOrder).c_str(), phaseSeconds(AtlasPhase::CollapseChain),
                alone(AtlasPhase::Partition).c_str(), phaseSeconds(AtlasPhase::FirstPass),
                phaseSeconds(AtlasPhase::Splits),
                phaseSeconds(AtlasPhase::Geodesics), phaseSeconds(AtlasPhase::Embedding),
                phaseSeconds(AtlasPhase::BoundaryCuts), phaseSeconds(AtlasPhase::Parameterize),
                alone(AtlasPhase::Merging).c_str(), phaseSeconds(AtlasPhase::MergeWaits),
                alone(AtlasPhase::FinishStretch).c_str(), alone(AtlasPhase::Export).c_str(),
                alone(AtlasPhase::Packing).c_str(), alone(AtlasPhase::Repacking).c_str());
    // What runs one part after the other, each part on one thread or in steps that wait for each
    // other: the longest preparation of one initial chart (its loop cuts, pass after pass, then
    // the ranking of its vertices; the partition starts when every initial chart is prepared),
    // the longest layout of one chart in the partition and the longest of merging's joins
    // (merging starts when the partition's layouts are done).
    using Stage = Charting::AtlasStatistics::LayoutStage;
    const double preparation = times.LongestPreparationSeconds();
    const double partitionLayout = times.LongestLayoutSeconds(Stage::Partition);
    const double mergingLayout = times.LongestLayoutSeconds(Stage::Merging);
    const double chain = preparation + partitionLayout + mergingLayout;
    using Outcome = Charting::AtlasStatistics::JoinOutcome;
    std::printf("  charts: %llu after the partition's first pass, %llu when merging starts, %zu at the end; the merge "
                "loop's joins: %llu taken, %llu laid out but over the atlas's stretch, %llu with no usable layout, %llu "
                "with no joined chart\n",
                static_cast<unsigned long long>(times.ChartsAfterFirstPass()),
                static_cast<unsigned long long>(times.ChartsBeforeMerging()), charts,
                static_cast<unsigned long long>(times.JoinOutcomes(Outcome::Taken)),
                static_cast<unsigned long long>(times.JoinOutcomes(Outcome::AtlasStretch)),
                static_cast<unsigned long long>(times.JoinOutcomes(Outcome::NoLayout)),
                static_cast<unsigned long long>(times.JoinOutcomes(Outcome::NoChart)));
    using Isomap = Charting::AtlasStatistics::IsomapOutcome;
    std::printf("  the partition's isomap layouts: %llu kept, %llu split for a boundary that overlaps itself, %llu for "
                "faces still flipped after untangling, %llu split untried\n",
                static_cast<unsigned long long>(times.IsomapOutcomes(Isomap::Kept)),
                static_cast<unsigned long long>(times.IsomapOutcomes(Isomap::Overlapping)),
                static_cast<unsigned long long>(times.IsomapOutcomes(Isomap::Tangled)),
                static_cast<unsigned long long>(times.IsomapOutcomes(Isomap::NotTried)));
    std::printf("  merging: %llu joins started on a joined chart's topology before its layout ended, %llu of them "
                "used; %llu joins worked out (%llu more abandoned), the merge loop took %llu of them; it waited %.2f s "
                "for %llu joins started before their turn, %.2f s for %llu started in it\n",
                static_cast<unsigned long long>(times.JoinsOnTopology()),
                static_cast<unsigned long long>(times.JoinsOnTopologyUsed()),
                static_cast<unsigned long long>(times.JoinsWorkedOut(true)),
                static_cast<unsigned long long>(times.JoinsWorkedOut(false)),
                static_cast<unsigned long long>(times.MergeWaits(true) + times.MergeWaits(false)),
                times.MergeWaitSeconds(true),
                static_cast<unsigned long long>(times.MergeWaits(true)), times.MergeWaitSeconds(false),
                static_cast<unsigned long long>(times.MergeWaits(false)));
    std::printf("  chain of steps one after another: the longest preparation of one initial chart %.2f s (its loop cuts "
                "%.2f s, then the pass that ranks its vertices %.2f s, of it the collapses %.2f s) + the longest layout "
                "of one chart in the partition %.2f s (%u faces) + in merging %.2f s (%u faces) = %.2f s; the wall time "
                "is %.2f s (x%.2f) above it\n",
                preparation, times.LongestPreparationCutSeconds(), preparation - times.LongestPreparationCutSeconds(),
                times.LongestCollapseChainSeconds(), partitionLayout, times.LongestLayoutFaces(Stage::Partition),
                mergingLayout, times.LongestLayoutFaces(Stage::Merging), chain, seconds - chain,
                seconds / std::max(1e-9, chain));
    // the chains inside those steps: the boundary cuts of one chart (pass after pass, each round
    // as long as its longest cut), the collapses that rank one initial chart's vertices, and the
    // joins merging took one on the chart the one before made
    const Charting::AtlasStatistics::CutChain cuts = times.LongestCutChain();
    const Charting::AtlasStatistics::JoinChain joins = times.LongestJoinChain();
    std::printf("  chains: cuts %.2f s (%u cuts in %u rounds on a chart of %u faces) | ranking %.2f s | joins %.2f s "
                "(%u joins, the last one's chart %llu faces)\n",
                cuts.seconds, cuts.cuts, cuts.rounds, cuts.faces, times.LongestCollapseChainSeconds(), joins.seconds,
                joins.joins, static_cast<unsigned long long>(joins.faces));
}

// Arguments: body (0 featured, 1 smooth, 2 noisy, 3 the featured body of a quarter of the size
// with every triangle cut into four), size (thousands of faces, about), threads (0: the process's
// default arena), background load (1: a busy process on every processor beside the run).
void AtlasOverSizes(benchmark::State& state)
{
    const int body = static_cast<int>(state.range(0));
    const bool geodesic = body == 1 || body == 2;
    const long size = static_cast<long>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const bool loaded = state.range(3) == 1;
    // the featured body: 12 n^2 faces; the smooth and the noisy one: 20 n^2
    const double base = body == 3 ? double(size) / 4.0 : double(size);
    const int n = static_cast<int>(std::lround(std::sqrt(base * 1000.0 / (geodesic ? 20.0 : 12.0))));
    const Mesh m = body == 1   ? SmoothBody(n)
                   : body == 2 ? NoisyBody(n)
                   : body == 3 ? SplitFiner(atlastest::CutHoles(FeaturedBody(n), 1000, 7))
                               : atlastest::CutHoles(FeaturedBody(n), 1000, 7);
    static const char* const names[] = {"featured", "smooth", "noisy", "featured split finer"};
    const std::size_t vertices = m.VertexCount(), faces = m.FaceCount();
    std::vector<std::uint32_t> adjacency(m.indices.size());
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    std::vector<std::uint32_t> chartOfFace, remap;
    std::size_t charts = 0;
    double seconds = 0.0, processor = 0.0, adjacencySeconds = 0.0;
    // the peak memory from here on: the process's high-water mark starts again
    std::ofstream("/proc/self/clear_refs") << "5";
    const double residentBefore = StatusMiB("VmRSS:");
    std::unique_ptr<Charting::AtlasStatistics> statistics;
    for (auto _ : state) {
        statistics = std::make_unique<Charting::AtlasStatistics>();
        const double processorStart = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // the texturing stage's call: a progress callback that lets the generation go on
        const AtlasProgressCallback status = [](float) -> HRESULT { return 1; };
        HRESULT hr = S_OK;
        auto run = [&] {
            hr = GenerateAdjacencyAndPointReps(m.indices.data(), faces, m.positions.data(),
                                               vertices, 0.0f, nullptr, adjacency.data());
            adjacencySeconds = elapsed();
            if (SUCCEEDED(hr))
                hr = AtlasCreate(m.positions.data(), vertices, m.indices.data(), INDEX_FORMAT_32,
                                 faces, 0, 0.3f, 1024, 1024, 8.0f, adjacency.data(), nullptr, nullptr,
                                 status, 0.0001f, ATLAS_GEODESIC_FAST, &vb, &ib, &chartOfFace, &remap,
                                 nullptr, &charts, statistics.get());
        };
        const std::vector<pid_t> busy = loaded ? peer::startBusy(int(std::thread::hardware_concurrency())) : std::vector<pid_t>();
        if (threads > 0)
            qelta::algorithms::inArena(threads, run);
        else
            run();
        seconds = elapsed();
        peer::stopBusy(busy);
        processor = ProcessorSeconds() - processorStart;
        if (FAILED(hr)) {
            state.SkipWithError(("AtlasCreate failed: " + std::to_string(hr)).c_str());
            return;
        }
    }
    std::printf("%s body, %zu faces, %s threads%s: %.1f s, %.1f processor-s (%.1f processors busy on average), peak %.0f MiB, "
                "%zu charts, atlas digest %016llx (load %s)\n",
                names[body], faces,
                threads > 0 ? std::to_string(threads).c_str() : "default",
                loaded ? ", beside a background load on every processor" : "", seconds, processor,
                processor / std::max(1e-9, seconds),
                StatusMiB("VmHWM:") - residentBefore, charts,
                static_cast<unsigned long long>(atlastest::AtlasDigest(vb, ib, chartOfFace)),
                peer::loadAverage().c_str());
    PrintPhases(*statistics, adjacencySeconds, seconds, charts);
    {
        std::vector<std::uint32_t> idx(ib.size() / 4);
        std::memcpy(idx.data(), ib.data(), ib.size());
        std::vector<float> positions(3 * vb.size()), uvs(2 * vb.size());
        for (std::size_t i = 0; i < vb.size(); ++i) {
            positions[3 * i] = vb[i].x;
            positions[3 * i + 1] = vb[i].y;
            positions[3 * i + 2] = vb[i].z;
            uvs[2 * i] = vb[i].u;
            uvs[2 * i + 1] = vb[i].v;
        }
        bench::measureAtlas(positions.data(), idx, uvs.data(), idx, vb.size(), 1024).print("atlas");
    }
    std::fflush(stdout);
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["seconds"] = seconds;
    state.counters["processor_s"] = processor;
    state.counters["peak_MiB"] = StatusMiB("VmHWM:") - residentBefore;
    state.counters["charts"] = static_cast<double>(charts);
}

} // namespace

// Seconds of one AtlasCreate call on m, adjacency included.
double AtlasSeconds(const Mesh& m)
{
    std::vector<std::uint32_t> adjacency(m.indices.size());
    std::vector<AtlasVertex> vb;
    std::vector<std::uint8_t> ib;
    const auto start = std::chrono::steady_clock::now();
    HRESULT hr = GenerateAdjacencyAndPointReps(m.indices.data(), m.FaceCount(), m.positions.data(),
                                               m.VertexCount(), 0.0f, nullptr, adjacency.data());
    if (SUCCEEDED(hr))
        hr = AtlasCreate(m.positions.data(), m.VertexCount(), m.indices.data(), INDEX_FORMAT_32,
                         m.FaceCount(), 0, 0.3f, 1024, 1024, 8.0f, adjacency.data(), nullptr,
                         nullptr, nullptr, 0.0001f, ATLAS_GEODESIC_FAST, &vb, &ib, nullptr,
                         nullptr, nullptr, nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void AtlasOfScanLikeMesh(benchmark::State& state)
{
    RunAtlas(state, atlastest::ScanLike(65));
}

void AtlasOfScanLikeMeshWithHoles(benchmark::State& state)
{
    const Mesh closed = atlastest::ScanLike(65);
    const Mesh holed = atlastest::CutHoles(closed, 500, 7);
    const double closedSeconds = AtlasSeconds(closed);
    RunAtlas(state, holed);
    state.counters["closed_faces"] = static_cast<double>(closed.FaceCount());
    state.counters["closed_seconds"] = closedSeconds;
    state.counters["ratio"] = state.counters["seconds"] / closedSeconds;
}

// The texturing benchmark's mesh, with the vertices and faces in the order the stage hands them on.
void AtlasOfSphere200k(benchmark::State& state)
{
    const auto sphere = testsupport::makeSphere(100, 100.f, 0.01f);
    Mesh m;
    m.positions.assign(sphere->getPoints(), sphere->getPoints() + 3 * sphere->getPointCount());
    m.indices.resize(3 * sphere->kernel().n_faces());
    for (std::size_t f = 0; f < sphere->kernel().n_faces(); ++f)
        sphere->getFaceVertices(f, &m.indices[3 * f]);
    RunAtlas(state, m);
}

// A vertex of a gently curved surface with its six faces, the vertex (corner 0 of every face) at
// positions around its own.
void RingStretchMeasure(benchmark::State& state)
{
    using namespace Charting;
    const bool maxStretch = state.range(0) != 0, wide = state.range(1) != 0;
    if (wide && !ProcessorRunsWideRingMeasures()) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    std::vector<RingFace> ring(6);
    const float step = 2.0f * 3.14159265f / 6.0f;
    for (int i = 0; i < 6; ++i) {
        RingFace& rf = ring[std::size_t(i)];
        const float a[2] = {step * static_cast<float>(i), step * static_cast<float>(i + 1)};
        rf.corners.p[0][0] = rf.corners.p[0][1] = rf.corners.p[0][2] = 0.0f;
        rf.uv[0] = Float2{0.0f, 0.0f};
        for (int k = 1; k < 3; ++k) {
            const float c = std::cos(a[k - 1]), s = std::sin(a[k - 1]);
            rf.corners.p[k][0] = c;
            rf.corners.p[k][1] = s;
            rf.corners.p[k][2] = 0.1f * c * c;
            rf.uv[k] = Float2{0.9f * c, 1.1f * s};
        }
        rf.corners.area = 0.5f * std::sin(step);
        rf.moving = 1;
    }
    std::vector<RingLanes> lanes(1);
    FillRingLanes(ring, lanes);
    const RingMeasures& measures = wide ? WideRingMeasures() : NarrowRingMeasures();
    float sum = 0.0f;
    unsigned k = 0;
    for (auto _ : state) {
        const Float2 p{0.02f * static_cast<float>(k & 7), 0.02f * static_cast<float>(k >> 3 & 7)};
        ++k;
        sum += maxStretch ? measures.max(ring.data(), lanes.data(), 6, p, nullptr, 1.0f)
                          : measures.l2(ring.data(), lanes.data(), 6, p, nullptr);
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(AtlasOfScanLikeMesh)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AtlasOfScanLikeMeshWithHoles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AtlasOfSphere200k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// featured body at 40k, 200k, 800k, 1.6M faces; smooth body at 200k, 330k, 800k, 1.31M, 1.6M faces;
// noisy body at 200k and 1.31M faces; the featured body of 200k faces split into 800k; the default
// arena, then arenas of 1, 2, 4 and 8 threads for the digests; the featured body at 200k and 800k
// faces beside a background load
BENCHMARK(AtlasOverSizes)
    ->ArgsProduct({{0}, {43, 203, 811, 1599}, {0}, {0}})
    ->ArgsProduct({{1}, {200, 328, 800, 1311, 1600}, {0}, {0}})
    ->ArgsProduct({{2}, {200, 1311}, {0}, {0}})
    ->ArgsProduct({{3}, {811}, {0}, {0}})
    ->ArgsProduct({{0}, {43, 203, 811}, {1, 2, 4, 8}, {0}})
    ->ArgsProduct({{1}, {200, 328, 800, 1311}, {1, 2, 4, 8}, {0}})
    ->ArgsProduct({{2}, {200, 1311}, {1, 2, 4, 8}, {0}})
    ->ArgsProduct({{0}, {203, 811}, {0}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(RingStretchMeasure)->ArgsProduct({{0, 1}, {0, 1}});

namespace {

// The texturing stage's atlas (createAtlas with the stage's settings) of the mesh in `file`, its
// elements in the order seed `shuffle` gives when it is not empty: time, processors kept busy and
// the atlas's quality.
int AtlasOfFile(const std::string& file, const std::string& shuffle)
{
    const auto mesh = bench::readMeshFile(file, shuffle);
    if (!mesh)
        return 1;
    mesh->updateFaceIndices();
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    Charting::AtlasStatistics statistics;
    qelta::algorithms::textureAtlasSettings settings;
    settings.statistics = &statistics;
    const int code = qelta::algorithms::createAtlas(mesh, settings, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processor = ProcessorSeconds() - processorStart;
    if (code != 0) {
        std::fprintf(stderr, "the atlas of %s failed\n", file.c_str());
        return 1;
    }
    std::printf("atlas of %s%s%s: %zu faces, %.2f s on %.2f processors\n", file.c_str(),
                shuffle.empty() ? "" : ", shuffle ", shuffle.c_str(), static_cast<std::size_t>(mesh->kernel().n_faces()),
                seconds, seconds > 0.0 ? processor / seconds : 0.0);
    const bench::AtlasQuality quality = bench::measureAtlas(*mesh, 1024);
    PrintPhases(statistics, 0.0, seconds, quality.charts);
    quality.print("the atlas's");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string input = bench::option(argc, argv, "--input");
    if (!input.empty())
        return AtlasOfFile(input, bench::option(argc, argv, "--shuffle"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
