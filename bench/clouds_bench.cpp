// Cost of the cloud paths that touch every point: the own ".ply" writer and random sampling,
// over a cloud of one million points. Before those (or alone, with the argument `peers`) the
// cloud reader loads a binary PLY file of five million points with normals and colours beside
// OpenMesh's read_mesh of the same file (normals and colours requested), interleaved and
// repeated, with the peak memory each adds.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "peerRatio.h"
#include "scanner/clouds/MeshFileReading.h"

#include "scanner/clouds/CloudSampler.h"
#include "scanner/clouds/VectorCloud.h"
#include "types/Filesystem.h"

namespace {

// Both benchmarks share this one cloud, so neither may change it. It is built on the first call
// and kept until the program exits.
std::shared_ptr<scanner::VectorCloud> millionPoints()
{
    static const auto cloud = [] {
        std::vector<scanner::CloudPoint> points(1 << 20), normals(1 << 20);
        // The count is 1 << 20 = 1,048,576, below 2^24, so each index converts to float exactly
        // and no two points coincide. Point 2500 lands at (2500, 500, 1).
        for (std::size_t k = 0; k < points.size(); ++k) {
            points[k] = scanner::CloudPoint(float(k), float(k % 1000), 1.f);
            normals[k] = scanner::CloudPoint(0.f, 0.f, 1.f);
        }
        return std::make_shared<scanner::VectorCloud>(std::move(points), std::move(normals));
    }();
    return cloud;
}

void savePly(benchmark::State& state)
{
    // Fetched before the loop so that building the cloud stays out of the measured time.
    const auto cloud = millionPoints();
    scanner::BufferOutputDir out;
    for (auto _ : state)
        cloud->save(out, "cloud.ply");
    // Iterations times points makes the reported rate points per second rather than saves per
    // second.
    state.SetItemsProcessed(int64_t(state.iterations()) * cloud->getPoints().count);
}

void sample(benchmark::State& state)
{
    const std::shared_ptr<scanner::Cloud> cloud = millionPoints();
    // The benchmark argument is a whole percentage: 10 becomes 0.1.
    const float fraction = float(state.range(0)) / 100.f;
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner::sampleCloud(cloud, fraction, 7));
    state.SetItemsProcessed(int64_t(state.iterations()) * cloud->getPoints().count);
}

// ---------------------------------------------------------------------------------------------
// the reader against OpenMesh

void comparePeers()
{
    // Writes the test file once, lets every reader load that same file repeatedly, then deletes
    // it.
    const std::size_t n = 5000000;
    const boost::filesystem::path folder = boost::filesystem::temp_directory_path();
    const std::string file = (folder / "tessik_clouds_bench.ply").string();
    {
        // The inner block ends the stream's life, which flushes and closes the file before a
        // reader opens it.
        std::ofstream out(file, std::ios::binary);
        out << "ply\nformat binary_little_endian 1.0\nelement vertex " << n
            << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
               "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
        // One record is six 4-byte floats and three colour bytes, 24 + 3 = 27 bytes without
        // padding, in the order the header declares; the body takes 135,000,000 bytes.
        std::vector<char> body(27 * n);
        for (std::size_t k = 0; k < n; ++k) {
            // Points form a grid 2000 wide and 2500 deep with a small ripple in z: k = 4001 gives
            // x = 1, y = 2, z = 0.024. The normal (0, 0.6, 0.8) has unit length.
            const float v[6] = {float(k % 2000), float(k / 2000), 0.001f * float(k % 97), 0.f, 0.6f, 0.8f};
            // Copied bytewise because 27 * k is often not a multiple of four, so a float store
            // there would be misaligned.
            std::memcpy(&body[27 * k], v, 24);
            body[27 * k + 24] = char(k & 0xFF), body[27 * k + 25] = char(7), body[27 * k + 26] = char(200);
        }
        out.write(body.data(), std::streamsize(body.size()));
    }
    std::printf("cloud reader, %zu points with normals and colours (binary PLY), against OpenMesh\n", n);
    using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;
    auto peer = [&] {
        PeerMesh m;
        // OpenMesh stores only attributes the mesh has requested, so both requests must come
        // before the read.
        m.request_vertex_normals();
        m.request_vertex_colors();
        OpenMesh::IO::Options opt(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal |
                                  OpenMesh::IO::Options::VertexColor);
        OpenMesh::IO::read_mesh(m, file, opt);
        benchmark::DoNotOptimize(m.n_vertices());
    };
    scanner::DiskDir dir;
    auto points = [&] {
        qelta::types::cloudPoints c = scanner::loadCloudPoints(dir, file);
        benchmark::DoNotOptimize(c.points.size());
    };
    auto mesh = [&] {
        scanner::openmesh::OMMesh m;
        OpenMesh::IO::Options opt(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal);
        scanner::readMeshFile(dir, file, m, opt);
        benchmark::DoNotOptimize(m.n_vertices());
    };
    peer::compare("loadCloudPoints (points and normals)", "OpenMesh read_mesh", 7, points, peer);
    peer::compare("readMeshFile (the working mesh)", "OpenMesh read_mesh", 7, mesh, peer);
    peer::comparePeak("loadCloudPoints", "OpenMesh read_mesh", points, peer);
    peer::comparePeak("readMeshFile", "OpenMesh read_mesh", mesh, peer);
    // Removed only after the last comparison, since each run of the lambdas opens the file again.
    std::remove(file.c_str());
}

} // namespace

BENCHMARK(savePly)->Unit(benchmark::kMillisecond);
BENCHMARK(sample)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    return peer::benchmarkMain(argc, argv, comparePeers);
}
