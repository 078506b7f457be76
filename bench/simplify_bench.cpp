// Simplification of two scan-like surfaces of 200,000 faces to 10% by the simplification stage
// (decimation with our own decimater, then the clean-up the dispatcher asks for): a closed lumpy
// body, and an open one with holes, thin fins and tubes and many loose patches. Beside the stage,
// on the same input in the same run, CGAL's edge collapse (Lindstrom-Turk) and meshoptimizer's
// simplifier (where the build found it) to the same face count: the time of each side against
// ours (interleaved pairs), then the guards of every result (meshGuards.h): its distances to the
// input (Hausdorff, and worst and mean each way, as shares of the bounding diagonal), edges and
// vertices that are not manifold, boundary edges, flat and skinny triangles, the processors the
// side kept busy (processor time / wall time) and a digest. The Google benchmarks then time the
// stage alone and report its peak memory and Hausdorff distance.
//
// Usage: simplify_bench                  the comparison, then the Google benchmarks
//        simplify_bench peers            the comparison only
//        simplify_bench --input=FILE.ply [--target=N]
//                                        the comparison on a mesh file the program reads, to N
//                                        faces (0.6 of its faces by default), such as the inputs
//                                        that `poissonCgal_bench run --keep-inputs=DIR` leaves;
//                                        with --peers=none the stage alone, once, with
//                                        --peers=meshopt beside meshoptimizer alone; with
//                                        --shuffle=S its elements in the order seed S gives;
//                                        --write=OUT.ply (with --peers=none) writes the result;
//                                        the stage reads the mesh at rest, as the program's
//                                        frames come to it
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "algorithms/mesh/simplifyAlgorithm.h"
#include "cgal/cgalPeers.h"
#include "cgal/meshoptPeer.h"
#include "meshFileOptions.h"
#include "meshGuards.h"
#include "support/meshMeasures.h"
#include "support/processMemory.h"
#include "types/plyMeshFile.h"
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

// The stage and its peers on `input` to `target` faces; the stage reads `stageInput` when given
// (the same surface, at rest as the program hands its frames to the stages).
void compareOn(const std::string& what, const peer::surfacePtr& input, int target,
               const peer::surfacePtr& stageInput = nullptr, bool withCgal = true)
{
    const auto faces = static_cast<std::size_t>(target);
    peer::side ours{"ours", [&] { return simplifyOnce(stageInput ? stageInput : input, target); }};
    std::vector<peer::side> peers;
    if (withCgal)
        peers.push_back({"CGAL edge_collapse", [&] { return peer::cgalEdgeCollapse(*input, faces); }});
    if (peer::meshoptimizerBuiltIn())
        peers.push_back({"meshopt_simplify", [&] { return peer::meshoptSimplify(*input, faces); }});
    peer::compareSides(what, *input, ours, peers, 3);
}

void comparePeers()
{
    if (!peer::meshoptimizerBuiltIn())
        std::printf("built without meshoptimizer: CGAL is the only peer\n");
    for (int which = 0; which < 2; ++which) {
        const auto input = peer::scanInput(which);
        const int target = static_cast<int>(input->kernel().n_faces() / 10);
        compareOn(std::string("simplify 200k to 10%, ") + peer::scanInputName(which), input, target);
    }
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

int compareOnFile(const std::string& file, const std::string& target, const std::string& peers,
                  const std::string& shuffle, const std::string& write)
{
    const auto input = bench::readMeshFile(file, shuffle);
    if (!input)
        return 1;
    const std::size_t faces = input->kernel().n_faces();
    const int count = target.empty() ? static_cast<int>(0.6 * static_cast<double>(faces)) : std::atoi(target.c_str());
    if (count <= 0) {
        std::fprintf(stderr, "--target wants a positive face count\n");
        return 1;
    }
    if (!peer::meshoptimizerBuiltIn())
        std::printf("built without meshoptimizer: CGAL is the only peer\n");
    const std::string what = "simplify " + file + " to " + std::to_string(count);
    // The stage gets the mesh at rest, as the program's frames come to it between stages.
    auto resting = std::make_shared<qelta::types::triMesh>(*input);
    resting->rest();
    if (peers == "none") {
        peer::side ours{"ours", [&] { return simplifyOnce(resting, count); }};
        ours.use.run([&] { ours.result = ours.make(); });
        std::printf("%s: ours %.0f ms on %.2f processors\n", what.c_str(), 1000.0 * ours.use.wall, ours.use.busy());
        peer::printGuardTable(what, *input, {&ours});
        if (!write.empty()) {
            std::ofstream out(write, std::ios::binary);
            if (!ours.result || !out || !qelta::types::writePly(out, *ours.result)) {
                std::fprintf(stderr, "could not write %s\n", write.c_str());
                return 1;
            }
        }
        return 0;
    }
    compareOn(what, input, count, resting, peers != "meshopt");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using bench::option;
    const std::string input = option(argc, argv, "--input");
    if (!input.empty())
        return compareOnFile(input, option(argc, argv, "--target"), option(argc, argv, "--peers"),
                             option(argc, argv, "--shuffle"), option(argc, argv, "--write"));
    return peer::benchmarkMain(argc, argv, comparePeers);
}
