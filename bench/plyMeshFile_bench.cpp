// Writing and reading surfaces in the PLY layout through memory streams: a bucketed cloud of
// one million points and a grid mesh of a quarter million vertices. Before that (or alone, with
// the argument `peers`) a mesh of one million vertices and two million faces with normals is read
// and written beside OpenMesh's read_mesh and write_mesh on the same mesh kernel, from and to
// files and memory, interleaved and repeated, with the peak memory a read adds.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "peerRatio.h"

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
        // Both halves stay in 0..127, which fits an int8: k = 1000 gives (104, 7), as 1000 = 7 *
        // 128 + 104. The pairs repeat after 16384 points.
        for (std::size_t k = 0; k < n; ++k)
            pairs[k] = {std::int8_t(k % 128), std::int8_t((k / 128) % 128)};
        // The pairs are moved away here, so the loop below counts to n and not to their size. It
        // assigns by index, which relies on points and normals already having n entries.
        qelta::types::cloudData c(n, std::move(pairs));
        for (std::size_t k = 0; k < n; ++k) {
            // A flat lattice of 1000 by 1000 at one height: k = 2500 lands at (500, 2).
            c.points[k] = point3f(float(k % 1000), float(k / 1000), 0.5f);
            c.normals[k] = point3f(0.f, 0.f, 1.f);
        }
        t.cloud() = std::move(c);
        return t;
    }();
    return m;
}

// A w x w grid of vertices, two triangles a cell, with normals; `bumpy` lifts the vertices a little.
triMesh gridMesh(int w, bool bumpy)
{
    // Points go in row by row, which gives the vertex at (x, y) the index y * w + x that the faces
    // below count on. Normals are computed last, when points and faces are both in place.
    triMesh t;
    std::vector<point3f> pts;
    pts.reserve(std::size_t(w) * w);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            pts.emplace_back(float(x), float(y), bumpy ? 0.01f * float((x * 7 + y * 3) % 11) : 0.f);
    // The lift is a multiple of 0.01 from 0 to 0.1: x = 1, y = 1 gives 10 % 11 and so 0.1. It
    // depends on x and y alone, so each run gets the same surface.
    t.addVertices(pts);
    std::vector<qelta::types::triangle> tris;
    tris.reserve(2 * std::size_t(w - 1) * (w - 1));
    // Testing y + 1 < w leaves out the last row, which has no row above it to make cells with; a
    // grid of one vertex gets no faces.
    for (int y = 0; y + 1 < w; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            // With w = 500, x = 2, y = 1 the corners are a = 502, b = 503, c = 1002, d = 1003.
            // Both triangles use the diagonal a-d in the same winding.
            const std::uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
            tris.push_back({a, b, d});
            tris.push_back({a, d, c});
        }
    t.addFaces(tris);
    t.updateFaceIndices();
    t.computeNormals();
    return t;
}

const triMesh& grid()
{
    // 500 * 500 = 250,000 vertices and 2 * 499 * 499 = 498,002 faces.
    static const triMesh m = gridMesh(500, false);
    return m;
}

// Counts what it is given and keeps nothing, so the encoding is timed without a growing buffer.
class countingBuffer : public std::streambuf {
public:
    std::size_t count = 0;

protected:
    // Returning n tells the stream that the whole block was taken; a smaller number would set its
    // badbit and make the writer see a failure.
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += std::size_t(n);
        return n;
    }
    // No put area is ever set, so a character written singly arrives here. Returning c, which is
    // not eof for a real character, reports success.
    int_type overflow(int_type c) override
    {
        ++count;
        return c;
    }
};

// Sink and stream are made anew each pass, so the count starts from zero. The sink is declared
// first because the stream only points to it and must go before it.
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

// Unlike encode, this also times the growth of the string buffer and the copy that str() makes, so
// the gap between the two is the cost of keeping the bytes.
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

// The bytes are encoded once, outside the timed loop. Inside it each pass pays for copying them
// into a stream and for building and freeing the mesh.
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

// The mesh is an argument, so its first, slow construction is over before the timed loop of
// encode, write or read begins.
void encodeCloud(benchmark::State& s) { encode(s, cloud()); }
void writeCloud(benchmark::State& s) { write(s, cloud()); }
void readCloud(benchmark::State& s) { read(s, cloud()); }
void writeMesh(benchmark::State& s) { write(s, grid()); }
void readMesh(benchmark::State& s) { read(s, grid()); }

// ---------------------------------------------------------------------------------------------
// against OpenMesh

const triMesh& bigGrid()
{
    static const triMesh m = gridMesh(1000, true); // 1,000,000 vertices, 1,996,002 faces
    return m;
}

std::string scratch(const char* name)
{
    return (boost::filesystem::temp_directory_path() / name).string();
}

// Our writer makes the file first, and both readers then work from those same bytes. The reads
// need it on disk and in memory, so nothing can be compared before it is written.
void comparePeers()
{
    using qelta::types::triMeshKernel;
    namespace IO = OpenMesh::IO;
    const triMesh& mesh = bigGrid();
    const std::string ours = scratch("tessik_ply_bench_ours.ply"), theirs = scratch("tessik_ply_bench_peer.ply");
    const std::wstring oursW(ours.begin(), ours.end());
    qelta::types::writePlyFile(oursW, mesh);
    std::ifstream f(ours, std::ios::binary);
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string fileBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::printf("PLY, %zu vertices, %zu faces, with normals (%.1f MiB), against OpenMesh\n",
                mesh.kernel().n_vertices(), mesh.kernel().n_faces(), double(fileBytes.size()) / (1 << 20));

    // The mesh lives inside the lambda, so each timed call also frees it, as the peer's call does
    // with its kernel.
    auto readOurs = [&] {
        triMesh t;
        qelta::types::readPlyFile(oursW, t);
        benchmark::DoNotOptimize(t.kernel().n_faces());
    };
    auto readTheirs = [&] {
        // the kernel ours fills, with the properties ours requests for a file with normals
        triMeshKernel k;
        k.request_vertex_normals();
        k.request_face_normals();
        // read_mesh takes the options by reference and writes back what it found in the file, so
        // they need a named variable, made anew for each call.
        IO::Options opt(IO::Options::Binary | IO::Options::VertexNormal);
        IO::read_mesh(k, ours, opt);
        benchmark::DoNotOptimize(k.n_faces());
    };
    // The value "peer" picks OpenMesh and any other value picks ours. The return skips the paired
    // comparisons, which would mix both sides into one profile.
    if (const char* side = std::getenv("TESSIK_BENCH_ONE_SIDE")) {
        // one side alone, for a profiler
        for (int i = 0; i < 3; ++i)
            std::strcmp(side, "peer") == 0 ? readTheirs() : readOurs();
        return;
    }
    // Nine pairs make the median a measured value and not the mean of two. Since compare swaps the
    // order on odd rounds, ours goes first in five of them.
    peer::compare("read a file", "OpenMesh read_mesh", 9, readOurs, readTheirs);
    // The same reads without the file system. Both sides copy fileBytes into a stream of their
    // own, so that cost falls on each alike.
    peer::compare("read from memory", "OpenMesh read_mesh", 9,
                  [&] {
                      std::istringstream in(fileBytes);
                      triMesh t;
                      qelta::types::readPly(in, t);
                      benchmark::DoNotOptimize(t.kernel().n_faces());
                  },
                  [&] {
                      std::istringstream in(fileBytes);
                      triMeshKernel k;
                      k.request_vertex_normals();
                      k.request_face_normals();
                      IO::Options opt(IO::Options::Binary | IO::Options::VertexNormal);
                      // A stream has no file name to take the format from, so "ply" names it.
                      IO::read_mesh(k, in, "ply", opt);
                      benchmark::DoNotOptimize(k.n_faces());
                  });
    // The meshes are freed before the lambdas return, but the figure comes from the high-water
    // mark, which still holds their peak.
    peer::comparePeak("read a file", "OpenMesh read_mesh", readOurs, readTheirs);
    // Ours writes over the file that the reads used, with the same mesh; the peer has its own
    // file.
    peer::compare("write a file", "OpenMesh write_mesh", 9, [&] { qelta::types::writePlyFile(oursW, mesh); },
                  [&] {
                      // Binary with vertex normals is asked for so that the peer does comparable
                      // work; without these options it would write text and leave the normals out.
                      IO::write_mesh(mesh.kernel(), theirs, IO::Options(IO::Options::Binary | IO::Options::VertexNormal));
                  });
    peer::compare("write to memory", "OpenMesh write_mesh", 9,
                  [&] {
                      std::ostringstream out;
                      qelta::types::writePly(out, mesh);
                      // The write position shows that the output is used without the copy that
                      // str() would add to the time.
                      benchmark::DoNotOptimize(out.tellp());
                  },
                  [&] {
                      std::ostringstream out;
                      IO::write_mesh(mesh.kernel(), out, "ply",
                                     IO::Options(IO::Options::Binary | IO::Options::VertexNormal));
                      benchmark::DoNotOptimize(out.tellp());
                  });
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

} // namespace

BENCHMARK(encodeCloud)->Unit(benchmark::kMillisecond);
BENCHMARK(writeCloud)->Unit(benchmark::kMillisecond);
BENCHMARK(readCloud)->Unit(benchmark::kMillisecond);
BENCHMARK(writeMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(readMesh)->Unit(benchmark::kMillisecond);
// Written out in place of BENCHMARK_MAIN so that comparePeers can run ahead of the registered
// benchmarks, outside their timing.
int main(int argc, char** argv)
{
    return peer::benchmarkMain(argc, argv, comparePeers);
}
