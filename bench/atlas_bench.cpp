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
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/atlas/atlas.h"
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

BENCHMARK(AtlasOfScanLikeMesh)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AtlasOfScanLikeMeshWithHoles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AtlasOfSphere200k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
