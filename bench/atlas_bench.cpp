// The UV atlas of a 50,000-face closed scan-like mesh, as the texturing stage asks for it:
// adjacency from positions, then AtlasCreate with no chart limit, stretch 0.3, 1024 x 1024,
// gutter 8, the fast geodesic option. Reports time, peak memory (VmHWM), chart count, the part
// of the square the charts cover, texels covered by two charts, flipped triangles and texels
// closer than the gutter to another chart (all measured by rasterising the result at 1024).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/atlas/atlas.h"
#include "qelta-base/algorithms/atlas/atlasChecks.h"

namespace {

struct Mesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
};

// A cube subdivided n x n per side, pushed onto a sphere and displaced by a few bumps and ridges
// of several frequencies: a closed surface shaped like a scanned object. 12 n^2 faces.
Mesh ScanLike(int n)
{
    Mesh m;
    std::vector<std::uint32_t> grid((n + 1) * (n + 1));
    static const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
    for (int side = 0; side < 6; ++side) {
        const float sign = side % 2 ? -1.0f : 1.0f;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                float c[3];
                c[axes[side][0]] = (2.0f * i / n - 1.0f) * sign;
                c[axes[side][1]] = 2.0f * j / n - 1.0f;
                c[axes[side][2]] = sign;
                const float l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                float x = c[0] / l, y = c[1] / l, z = c[2] / l;
                const float r = 1.0f + 0.12f * std::sin(3 * x) * std::cos(2 * y) +
                                0.05f * std::sin(7 * y + 2 * z) + 0.02f * std::cos(13 * x * z) +
                                0.25f * std::exp(-8 * ((x - 0.5f) * (x - 0.5f) + (y - 0.6f) * (y - 0.6f)));
                grid[j * (n + 1) + i] = static_cast<std::uint32_t>(m.positions.size() / 3);
                m.positions.insert(m.positions.end(), {x * r * 1.3f, y * r, z * r * 0.8f});
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const std::uint32_t a = grid[j * (n + 1) + i], b = grid[j * (n + 1) + i + 1];
                const std::uint32_t c = grid[(j + 1) * (n + 1) + i + 1], d = grid[(j + 1) * (n + 1) + i];
                m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
            }
    }
    // the sides' border vertices are duplicated: adjacency from positions joins them
    return m;
}

double StatusMiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
    return 0.0;
}

void AtlasOfScanLikeMesh(benchmark::State& state)
{
    const Mesh m = ScanLike(65);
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

BENCHMARK(AtlasOfScanLikeMesh)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
