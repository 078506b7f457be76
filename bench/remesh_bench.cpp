// Uniform remeshing (one iteration, projection on, as the remeshing stage runs it) of a closed,
// scan-like surface of 200,000 faces to its own mean edge length. Reports the time per run, the
// peak memory of the process, the faces made and the two-sided Hausdorff distance of the result to
// the input as a share of the bounding diagonal.
#include <benchmark/benchmark.h>

#include <iostream>

#include "algorithms/mesh/remeshAlgorithm.h"
#include "support/meshMeasures.h"
#include "support/processMemory.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;

namespace {

void BM_UniformRemesh200k(benchmark::State& state)
{
    const auto input = testsupport::makeLumpySphere(100, 100.f, 0.05f, 5);
    remeshSettings settings;
    settings.mode = 0;
    settings.edgeLength = static_cast<float>(testsupport::meanEdgeLength(input->kernel()));
    std::shared_ptr<qelta::types::triMesh> result;
    testsupport::resetPeak();
    for (auto _ : state) {
        auto s = qelta::types::scan::create(1);
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        s->addFrame(input, identity);
        algorithmData record;
        record.input = {s};
        remeshAlgorithm stage(settings);
        if (runAlgorithm(stage, &record) != resultSuccess) {
            state.SkipWithError("remeshing failed");
            return;
        }
        result = record.output[0]->frameAt(0);
    }
    state.counters["peak_MiB"] = testsupport::statusMiB("VmHWM");
    state.counters["edge_length"] = settings.edgeLength;
    state.counters["faces"] = static_cast<double>(result->kernel().n_faces());
    state.counters["hausdorff_of_diag"] = testsupport::hausdorff(input->kernel(), result->kernel()) /
                                          testsupport::boundingDiagonal(input->kernel());
}
BENCHMARK(BM_UniformRemesh200k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
