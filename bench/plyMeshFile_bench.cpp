// Writing and reading surfaces in the PLY layout through memory streams: a bucketed cloud of
// one million points and a grid mesh of a quarter million vertices.
#include <benchmark/benchmark.h>

#include <sstream>

#include "types/plyMeshFile.h"
#include "types/triMesh.h"

namespace {

using qelta::types::point3f;
using qelta::types::triMesh;

const triMesh& cloud()
{
    static const triMesh m = [] {
        triMesh t;
        const std::size_t n = 1000000;
        std::vector<qelta::types::bucketPair> pairs(n);
        for (std::size_t k = 0; k < n; ++k)
            pairs[k] = {std::int8_t(k % 128), std::int8_t((k / 128) % 128)};
        qelta::types::cloudData c(n, std::move(pairs));
        for (std::size_t k = 0; k < n; ++k) {
            c.points[k] = point3f(float(k % 1000), float(k / 1000), 0.5f);
            c.normals[k] = point3f(0.f, 0.f, 1.f);
        }
        t.cloud() = std::move(c);
        return t;
    }();
    return m;
}

const triMesh& grid()
{
    static const triMesh m = [] {
        triMesh t;
        const int w = 500;
        std::vector<point3f> pts;
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                pts.emplace_back(float(x), float(y), 0.f);
        t.addVertices(pts);
        std::vector<qelta::types::triangle> tris;
        for (int y = 0; y + 1 < w; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const std::uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
                tris.push_back({a, b, d});
                tris.push_back({a, d, c});
            }
        t.addFaces(tris);
        t.updateFaceIndices();
        t.computeNormals();
        return t;
    }();
    return m;
}

// Counts what it is given and keeps nothing, so the encoding is timed without a growing buffer.
class countingBuffer : public std::streambuf {
public:
    std::size_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += std::size_t(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++count;
        return c;
    }
};

void encode(benchmark::State& state, const triMesh& m)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        countingBuffer sink;
        std::ostream out(&sink);
        qelta::types::writePly(out, m);
        bytes = sink.count;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void write(benchmark::State& state, const triMesh& m)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        qelta::types::writePly(out, m);
        bytes = out.str().size();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void read(benchmark::State& state, const triMesh& m)
{
    std::ostringstream out;
    qelta::types::writePly(out, m);
    const std::string bytes = out.str();
    for (auto _ : state) {
        std::istringstream in(bytes);
        triMesh t;
        qelta::types::readPly(in, t);
        benchmark::DoNotOptimize(t.getPointCount());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void encodeCloud(benchmark::State& s) { encode(s, cloud()); }
void writeCloud(benchmark::State& s) { write(s, cloud()); }
void readCloud(benchmark::State& s) { read(s, cloud()); }
void writeMesh(benchmark::State& s) { write(s, grid()); }
void readMesh(benchmark::State& s) { read(s, grid()); }

} // namespace

BENCHMARK(encodeCloud)->Unit(benchmark::kMillisecond);
BENCHMARK(writeCloud)->Unit(benchmark::kMillisecond);
BENCHMARK(readCloud)->Unit(benchmark::kMillisecond);
BENCHMARK(writeMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(readMesh)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
