// Simplification of a closed, scan-like surface of 200,000 faces to 10% by the simplification
// stage (decimation with our own decimater, then the clean-up the dispatcher asks for). Reports
// the time per run, the peak memory of the process and the two-sided Hausdorff distance of the
// result to the input as a share of the bounding diagonal (hausdorff_of_diag).
#include <benchmark/benchmark.h>

#include <iostream>

#include "algorithms/mesh/simplifyAlgorithm.h"
#include "support/meshMeasures.h"
#include "support/processMemory.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;

namespace {

std::shared_ptr<qelta::types::triMesh> simplifyOnce(const std::shared_ptr<qelta::types::triMesh>& input, int target)
{
    simplifySettings settings;
    settings.targetFaces = target;
    meshCleanupSettings cleanup;
    cleanup.shortEdgeLength = 0.1;
    cleanup.generalFixingDistance = 0.1;
    cleanup.useGeneralFixing = false;
    auto s = qelta::types::scan::create(1);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    s->addFrame(input, identity);
    algorithmData record;
    record.input = {s};
    simplifyAlgorithm stage(settings, cleanup);
    if (runAlgorithm(stage, &record) != resultSuccess)
        return nullptr;
    return record.output[0]->frameAt(0);
}

void BM_Simplify200kTo10Percent(benchmark::State& state)
{
    // 20 * 100^2 = 200,000 faces
    const auto input = testsupport::makeLumpySphere(100, 100.f, 0.05f, 5);
    const int target = static_cast<int>(input->kernel().n_faces() / 10);
    std::shared_ptr<qelta::types::triMesh> result;
    testsupport::resetPeak();
    // the stage's progress lines would drown the report
    std::streambuf* console = std::cout.rdbuf(nullptr);
    for (auto _ : state)
        result = simplifyOnce(input, target);
    std::cout.rdbuf(console);
    state.counters["peak_MiB"] = testsupport::statusMiB("VmHWM");
    if (!result) {
        state.SkipWithError("simplification failed");
        return;
    }
    state.counters["faces"] = static_cast<double>(result->kernel().n_faces());
    state.counters["hausdorff_of_diag"] = testsupport::hausdorff(input->kernel(), result->kernel()) /
                                          testsupport::boundingDiagonal(input->kernel());
}
BENCHMARK(BM_Simplify200kTo10Percent)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
