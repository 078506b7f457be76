// Simplification of two scan-like surfaces of 200,000 faces to 10% by the simplification stage
// (decimation with our own decimater, then the clean-up the dispatcher asks for): a closed lumpy
// body, and an open one with holes, thin fins and tubes and many loose patches. Beside the stage,
// CGAL's edge collapse (Lindstrom-Turk) on the same input in the same run: time of each side
// (interleaved pairs) and how far each result lies from the input (worst and mean distance both
// ways and the Hausdorff distance, as shares of the bounding diagonal). The Google benchmarks
// then time the stage alone and report its peak memory and Hausdorff distance.
#include <benchmark/benchmark.h>

#include <iostream>

#include "algorithms/mesh/simplifyAlgorithm.h"
#include "cgal/cgalPeers.h"
#include "deviationReport.h"
#include "support/meshMeasures.h"
#include "support/processMemory.h"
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
    algorithmData record = peer::oneFrameRecord(input);
    // the stage's progress lines would drown the report
    std::streambuf* console = std::cout.rdbuf(nullptr);
    int code = 0;
    {
        simplifyAlgorithm stage(settings, cleanup);
        code = runAlgorithm(stage, &record);
    }
    std::cout.rdbuf(console);
    return code == resultSuccess ? record.output[0]->frameAt(0) : nullptr;
}

void comparePeers()
{
    peer::compareReshaping(
        "simplify 200k to 10%", "CGAL edge_collapse",
        [](const peer::surfacePtr& input) { return simplifyOnce(input, static_cast<int>(input->kernel().n_faces() / 10)); },
        [](const peer::surfacePtr& input) { return peer::cgalEdgeCollapse(*input, input->kernel().n_faces() / 10); });
}

void BM_Simplify200kTo10Percent(benchmark::State& state)
{
    const auto input = peer::scanInput(static_cast<int>(state.range(0)));
    state.SetLabel(peer::scanInputName(static_cast<int>(state.range(0))));
    const int target = static_cast<int>(input->kernel().n_faces() / 10);
    std::shared_ptr<qelta::types::triMesh> result;
    testsupport::resetPeak();
    for (auto _ : state)
        result = simplifyOnce(input, target);
    state.counters["peak_MiB"] = testsupport::statusMiB("VmHWM");
    if (!result) {
        state.SkipWithError("simplification failed");
        return;
    }
    state.counters["faces"] = static_cast<double>(result->kernel().n_faces());
    state.counters["hausdorff_of_diag"] = testsupport::hausdorff(input->kernel(), result->kernel()) /
                                          testsupport::boundingDiagonal(input->kernel());
}
BENCHMARK(BM_Simplify200kTo10Percent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return peer::benchmarkMain(argc, argv, comparePeers);
}
