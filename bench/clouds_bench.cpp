// Cost of the cloud paths that touch every point: the own ".ply" writer and random sampling,
// over a cloud of one million points.
#include <benchmark/benchmark.h>

#include "scanner/clouds/CloudSampler.h"
#include "scanner/clouds/VectorCloud.h"
#include "types/Filesystem.h"

namespace {

std::shared_ptr<scanner::VectorCloud> millionPoints()
{
    static const auto cloud = [] {
        std::vector<scanner::CloudPoint> points(1 << 20), normals(1 << 20);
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
    const auto cloud = millionPoints();
    scanner::BufferOutputDir out;
    for (auto _ : state)
        cloud->save(out, "cloud.ply");
    state.SetItemsProcessed(int64_t(state.iterations()) * cloud->getPoints().count);
}

void sample(benchmark::State& state)
{
    const std::shared_ptr<scanner::Cloud> cloud = millionPoints();
    const float fraction = float(state.range(0)) / 100.f;
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner::sampleCloud(cloud, fraction, 7));
    state.SetItemsProcessed(int64_t(state.iterations()) * cloud->getPoints().count);
}

} // namespace

BENCHMARK(savePly)->Unit(benchmark::kMillisecond);
BENCHMARK(sample)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
