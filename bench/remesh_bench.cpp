// Uniform remeshing (one iteration, projection on, as the remeshing stage runs it) of two
// scan-like surfaces of 200,000 faces to their own mean edge length: a closed lumpy body, and an
// open one with holes, thin fins and tubes and many loose patches. Beside the stage, CGAL's
// isotropic remeshing (one iteration, same target length) on the same input in the same run: time
// of each side (interleaved pairs) and how far each result lies from the input (worst and mean
// distance both ways and the Hausdorff distance, as shares of the bounding diagonal). The Google
// benchmarks then time the stage alone and report its peak memory, the faces made and its
// Hausdorff distance. With the argument `digests` it only remeshes each input once and prints the
// time and a digest of the result (testsupport::meshDigest): a change that only makes the remesher faster
// leaves the digests as they were. PLY files named after `digests` or `peers` are further inputs,
// remeshed at the stage's default length ("RemeshLength") as a user's remeshing run does, such as
// the filtered depth-10 reconstruction that `poissonCgal_bench run --keep-inputs=DIR` leaves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/mesh/remeshAlgorithm.h"
#include "cgal/cgalPeers.h"
#include "cgal/defaultSettings.h"
#include "deviationReport.h"
#include "support/meshMeasures.h"
#include "support/processMemory.h"
#include "types/plyMeshFile.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;

namespace {

std::shared_ptr<qelta::types::triMesh> remeshOnce(const std::shared_ptr<qelta::types::triMesh>& input, float edgeLength)
{
    remeshSettings settings;
    settings.mode = 0;
    settings.edgeLength = edgeLength;
    algorithmData record = peer::oneFrameRecord(input);
    remeshAlgorithm stage(settings);
    if (runAlgorithm(stage, &record) != resultSuccess)
        return nullptr;
    return record.output[0]->frameAt(0);
}

float meanEdge(const peer::surfacePtr& input)
{
    return static_cast<float>(testsupport::meanEdgeLength(input->kernel()));
}

struct fileInput {
    std::string name;
    peer::surfacePtr mesh;
};

// The PLY files named from argument `first` on.
std::vector<fileInput> fileInputs(int argc, char** argv, int first)
{
    std::vector<fileInput> inputs;
    for (int i = first; i < argc; ++i) {
        auto mesh = std::make_shared<qelta::types::triMesh>();
        std::ifstream in(argv[i], std::ios::binary);
        if (!in || !qelta::types::readPly(in, *mesh) || mesh->kernel().n_faces() == 0) {
            std::fprintf(stderr, "%s is not a mesh the program reads\n", argv[i]);
            continue;
        }
        inputs.push_back({argv[i], mesh});
    }
    return inputs;
}

float defaultLength()
{
    peer::DefaultSettings settings;
    float length = 0.f;
    settings.GetFloatParameter(20, &length);
    return length;
}

std::vector<fileInput> files;

void comparePeers()
{
    peer::compareReshaping(
        "remesh 200k at mean edge length", "CGAL isotropic_remeshing",
        [](const peer::surfacePtr& input) { return remeshOnce(input, meanEdge(input)); },
        [](const peer::surfacePtr& input) { return peer::cgalIsotropicRemeshing(*input, meanEdge(input), 1); });
    const float length = defaultLength();
    for (const fileInput& f : files) {
        peer::surfacePtr ours, theirs;
        peer::compare("remesh " + f.name + " at " + std::to_string(length), "CGAL isotropic_remeshing", 3,
                      [&] { ours = remeshOnce(f.mesh, length); },
                      [&] { theirs = peer::cgalIsotropicRemeshing(*f.mesh, length, 1); });
        std::printf("  %zu faces: ours %zu faces, CGAL %zu faces\n", f.mesh->kernel().n_faces(),
                    ours ? ours->kernel().n_faces() : 0, theirs ? theirs->kernel().n_faces() : 0);
    }
}

void BM_UniformRemesh200k(benchmark::State& state)
{
    const auto input = peer::scanInput(static_cast<int>(state.range(0)));
    state.SetLabel(peer::scanInputName(static_cast<int>(state.range(0))));
    const float length = meanEdge(input);
    std::shared_ptr<qelta::types::triMesh> result;
    testsupport::resetPeak();
    for (auto _ : state) {
        result = remeshOnce(input, length);
        if (!result) {
            state.SkipWithError("remeshing failed");
            return;
        }
    }
    state.counters["peak_MiB"] = testsupport::statusMiB("VmHWM");
    state.counters["edge_length"] = length;
    state.counters["faces"] = static_cast<double>(result->kernel().n_faces());
    state.counters["hausdorff_of_diag"] = testsupport::hausdorff(input->kernel(), result->kernel()) /
                                          testsupport::boundingDiagonal(input->kernel());
}
BENCHMARK(BM_UniformRemesh200k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// One remeshing of each input: its time and the digest of the result, which must not change when
// only the speed of the remesher does.
void printDigest(const std::string& name, const peer::surfacePtr& input, float length)
{
    std::shared_ptr<qelta::types::triMesh> result;
    const double seconds = peer::seconds([&] { result = remeshOnce(input, length); });
    std::printf("remesh %-12s %8.3f s  faces %8zu  digest %016llx  load %s\n", name.c_str(), seconds,
                result ? result->kernel().n_faces() : 0,
                result ? static_cast<unsigned long long>(testsupport::meshDigest(*result)) : 0ull, peer::loadAverage().c_str());
    std::fflush(stdout);
}

void printDigests()
{
    for (int which = 0; which < 2; ++which) {
        const auto input = peer::scanInput(which);
        printDigest(peer::scanInputName(which), input, meanEdge(input));
    }
    for (const fileInput& f : files)
        printDigest(f.name, f.mesh, defaultLength());
}

} // namespace

int main(int argc, char** argv)
{
    const bool digests = argc > 1 && std::strcmp(argv[1], "digests") == 0;
    if (argc > 2 && (digests || std::strcmp(argv[1], "peers") == 0))
        files = fileInputs(argc, argv, 2);
    if (digests) {
        printDigests();
        return 0;
    }
    return peer::benchmarkMain(files.empty() ? argc : 2, argv, comparePeers);
}
