// The statistical outlier filter on one scan of 1,000,000 cloud points in 10 frames (points on a
// body of radius 100 with a little noise, 2% of them thrown off the surface), on 1 and 8 runner
// threads. Reports the time per run, the peak memory of the process and the share of the thrown
// points that were flagged (outliers_flagged) and of the others that were (inliers_flagged).
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>

#include "algorithms/mesh/statisticalOutlierFilter.h"
#include "support/processMemory.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;

namespace {

struct Scan {
    std::shared_ptr<qelta::types::scan> s;
    std::vector<char> outlier;
};

const Scan& millionPoints()
{
    static const Scan scan = [] {
        Scan out{qelta::types::scan::create(1), {}};
        std::mt19937 gen(9);
        std::normal_distribution<float> normal(0.f, 1.f);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int f = 0; f < 10; ++f) {
            auto frame = std::make_shared<qelta::types::triMesh>();
            auto& points = frame->cloud().points;
            points.reserve(100000);
            for (int i = 0; i < 100000; ++i) {
                point3f p(normal(gen), normal(gen), normal(gen));
                p = p.normalized() * (100.f + 0.05f * normal(gen));
                const bool far = unit(gen) < 0.02f;
                if (far)
                    p *= 1.05f + 0.5f * unit(gen);
                points.push_back(p);
                out.outlier.push_back(far);
            }
            out.s->addFrame(frame, identity);
        }
        return out;
    }();
    return scan;
}

void BM_StatisticalFilter1M(benchmark::State& state)
{
    const Scan& scan = millionPoints();
    testsupport::resetPeak();
    std::streambuf* console = std::cout.rdbuf(nullptr); // the filter's timing lines
    for (auto _ : state) {
        algorithmData record;
        record.input = {scan.s};
        record.threads = static_cast<int>(state.range(0));
        statisticalOutlierRemouval filter;
        if (runAlgorithm(filter, &record) != resultSuccess) {
            std::cout.rdbuf(console);
            state.SkipWithError("filter failed");
            return;
        }
    }
    std::cout.rdbuf(console);
    double outliers = 0, caught = 0, inliers = 0, wrong = 0;
    std::size_t i = 0;
    for (int f = 0; f < scan.s->frameCount(); ++f)
        for (auto b : scan.s->frameAt(f)->cloud().perPointBytes) {
            const bool flagged = b == 0;
            if (scan.outlier[i++]) {
                ++outliers;
                caught += flagged;
            } else {
                ++inliers;
                wrong += flagged;
            }
        }
    state.counters["peak_MiB"] = testsupport::statusMiB("VmHWM");
    state.counters["outliers_flagged"] = caught / outliers;
    state.counters["inliers_flagged"] = wrong / inliers;
}
BENCHMARK(BM_StatisticalFilter1M)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
