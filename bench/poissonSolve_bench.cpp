// The finite-element half of the screened Poisson reconstruction on a sphere of 200,000 samples in
// single precision, degree 2 (what the stage runs): the right-hand side and the depth-by-depth
// solve (coarsest depth by CG, every other by 8 pipelined Gauss-Seidel sweeps), at reconstruction
// depths 7 and 8, with one thread and with all threads. The tree is built once per case outside
// the timing.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "algorithms/reconstruction/octree.h"
#include "algorithms/reconstruction/poissonConstraints.h"
#include "algorithms/reconstruction/poissonSolver.h"
#include "qelta-base/algorithms/reconstruction/treeFixtures.h"

using namespace qelta::algorithms::reconstruction;

namespace {

double statusMiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stod(line.substr(prefix.size())) / 1024.0; // kB
    return 0.0;
}

// A finalised tree with its normal field and screening samples, as the driver has them before
// the right-hand side.
struct SphereTree {
    ReconstructionSession session;
    Octree<float> tree;
    NodeValueArray<float> density, weights;
    NodeValueArray<Point3D<float>> normals;
    NodeValueArray<ScreeningPoint<float>> samples;

    SphereTree(int depth, int threads)
    {
        OctNode::nodeCount = 0;
        OctNode::setAllocator(4096);
        reconstructiontest::VectorStream stream;
        reconstructiontest::addSphere(stream, 200000, 50, 0, 0, 0);
        TreeParameters<float> p;
        p.depth = depth;
        Matrix4<float> transform = identityMatrix4<float>();
        tree.threadCount = 0;
        tree.SetTree(stream, p, density, samples, normals, weights, transform, nullptr);
        platform::LargeVector<int> map;
        tree.FinalizeTree<2>(map);
        normals.remap(map);
        samples.remap(map);
        tree.threadCount = threads > 0 ? threads : int(std::thread::hardware_concurrency());
    }
};

void BM_Constraints(benchmark::State& state)
{
    SphereTree s(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(SetConstraints<2>(s.tree, s.normals).data());
    state.counters["nodes"] = s.tree.sNodes.size();
    state.counters["peak_MiB"] = statusMiB("VmHWM");
}

void BM_SolveSystem(benchmark::State& state)
{
    SphereTree s(int(state.range(0)), int(state.range(1)));
    const NodeArray<float> constraints = SetConstraints<2>(s.tree, s.normals);
    for (auto _ : state) {
        NodeArray<float> b = constraints;
        benchmark::DoNotOptimize(SolveSystem<2>(s.tree, s.samples, b, SolverSettings()).data());
    }
    state.counters["nodes"] = s.tree.sNodes.size();
    state.counters["peak_MiB"] = statusMiB("VmHWM");
}

} // namespace

// Arguments: reconstruction depth, threads (0: all).
BENCHMARK(BM_Constraints)->Args({7, 1})->Args({7, 0})->Args({8, 1})->Args({8, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolveSystem)->Args({7, 1})->Args({7, 0})->Args({8, 1})->Args({8, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
