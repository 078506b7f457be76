// Throughput of the OBJ text writer and reader and the VRML writer on a textured grid, the size of
// a typical reconstructed and textured result.
#include <benchmark/benchmark.h>

#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "types/objFile.h"
#include "types/triMesh.h"
#include "types/vrmlFile.h"

using namespace qelta::types;

namespace {

// The static is built on the first call and kept, so the repeated runs that the library makes of a
// benchmark function share one mesh.
triMesh& texturedGrid()
{
    static triMesh mesh = [] {
        triMesh m;
        const int n = 300;  // 90 601 vertices, 180 000 faces
        std::vector<point3f> points;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                points.emplace_back(x * 0.01f, y * 0.01f, 0.001f * float((x * 7 + y * 3) % 11));
        m.addVertices(points);
        std::vector<triangle> faces;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Rows hold n + 1 = 301 vertices. For x = 2, y = 1, a is 303 and the cell's other
                // corners are 304, 605 and 604; both triangles share the diagonal 303-605 and wind
                // the same way.
                const std::uint32_t a = y * (n + 1) + x;
                faces.push_back({a, a + 1, a + n + 2});
                faces.push_back({a, a + n + 2, a + n + 1});
            }
        m.addFaces(faces);
        m.updateFaceIndices();
        // The kernel has no storage for texture coordinates until they are requested, so this must
        // come before set_texcoord2D. The coordinates copy x and y and so run from 0 to 3, past
        // the unit square.
        m.kernel().request_vertex_texcoords2D();
        for (auto vh : m.kernel().vertices())
            m.kernel().set_texcoord2D(vh, point2f(m.kernel().point(vh)[0], m.kernel().point(vh)[1]));
        m.photo().setImage(std::make_shared<cv::Mat>(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
        return m;
    }();
    return mesh;
}

void BM_WriteObj(benchmark::State& state)
{
    const triMesh& mesh = texturedGrid();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        writeObj(out, mesh, std::wstring());
        // Each pass writes the same mesh, so the last size times the iterations gives the total.
        bytes = out.str().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteObj)->Unit(benchmark::kMillisecond);

void BM_ReadObj(benchmark::State& state)
{
    std::ostringstream out;
    writeObj(out, texturedGrid(), std::wstring());
    const std::string text = out.str();
    for (auto _ : state) {
        std::istringstream in(text);
        // A new mesh each pass keeps faces from piling up; making and freeing it is part of the
        // time.
        triMesh mesh;
        std::string library;
        readObj(in, mesh, library);
        benchmark::DoNotOptimize(mesh.kernel().n_faces());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadObj)->Unit(benchmark::kMillisecond);

void BM_WriteWrl(benchmark::State& state)
{
    // unique_path puts random hex digits for the percent signs, so runs side by side do not share
    // a file.
    const auto path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("bench-%%%%%%%%.wrl");
    for (auto _ : state)
        writeWrl(path.wstring(), texturedGrid());
    boost::filesystem::remove(path);
    boost::filesystem::remove(boost::filesystem::path(path).replace_extension(".png"));
}
BENCHMARK(BM_WriteWrl)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
