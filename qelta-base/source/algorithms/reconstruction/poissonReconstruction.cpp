/*
 * Turns a stream of oriented points into a triangle mesh by building an octree, solving a screened
 * Poisson system on it and extracting the surface at an iso value. The entry point picks the
 * number type and vertex type at run time, the next layer picks the degree and owns the tree, and
 * the innermost template runs the numerical stages in their fixed order. Large per-node arrays are
 * freed as soon as their last reader has finished. Cancellation is polled between stages and ends
 * in a null mesh. Two helpers estimate the memory a run needs and report the memory installed.
 */
#include "algorithms/reconstruction/poissonReconstruction.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <sys/sysinfo.h>

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/implicitFunction.h"
#include "algorithms/reconstruction/poissonConstraints.h"
#include "algorithms/reconstruction/poissonLog.h"
#include "algorithms/reconstruction/poissonSolver.h"
#include "algorithms/reconstruction/resultMesh.h"
#include "algorithms/reconstruction/upSampling.h"
#include "types/scopedTimer.h"

namespace qelta::algorithms {

namespace {

// A null progress object is allowed and simply drops the report.
void report(types::iProgress* progress, int percent)
{
    if (progress)
        progress->progress(percent);
}

bool cancelRequested(types::iCancel* cancel)
{
    return cancel && cancel->isCancelled();
}

// Zero or a negative ThreadCount means one thread per processor that processorCount() finds.
int threadCount(const poissonParameters& params)
{
    return params.ThreadCount > 0 ? params.ThreadCount : processorCount();
}

} // namespace

// Runs all stages for one degree fixed at compile time, because the degree selects the template
// instances of the solver and the extraction. Returns false when cancelled; width is set only once
// the surface has been extracted, so the caller must ignore mesh and width after false. It also
// writes SolveDepthLimit and SampleDepth back into the caller's params.
template <class Real, class Vertex, int Degree>
bool reconstructWithDegree(reconstruction::Octree<Real>& tree, OrientedPointStream<float>& stream,
                           poissonParameters& params, reconstruction::CoredVectorMeshData<Vertex>& mesh,
                           types::iProgress* progress, types::iCancel* cancel, float& width,
                           reconstruction::Matrix4<Real>& transform,
                           reconstruction::NodeValueArray<reconstruction::ScreeningPoint<Real>>& samples)
{
    using namespace reconstruction;
    report(progress, 0);
    if (cancelRequested(cancel))
        return false;
    poissonLogSetConsole(params.LogToConsole);
    tree.threadCount = threadCount(params);
    // The stages below receive the cancel object only through the tree; a stage that stops early
    // does so by throwing ReconstructionCancelled, caught at the end.
    tree.cancel = cancel;
    // -1 stands for the full depth. The resolved value is stored in params, so the caller sees the
    // limit that was used.
    if (params.SolveDepthLimit == -1)
        params.SolveDepthLimit = params.Depth;
    OctNode::setAllocator(4096);

    // -1 selects two levels above the finest: Depth 8 gives 6. An explicit value is taken as it
    // is, except that one beyond Depth is clamped to Depth with a warning.
    int kernelDepth = params.KernelDepth == -1 ? params.Depth - 2 : params.KernelDepth;
    if (kernelDepth > params.Depth) {
        std::fprintf(stderr, "[WARNING] %s can't be greater than %s: %d <= %d\n", "KernelDepth", "Depth",
                     params.KernelDepth, params.Depth);
        kernelDepth = params.Depth;
    }

    try {
        // Held by pointer so that each array can be released in the middle of the run, right after
        // its last use, rather than at the end of the scope.
        auto normalField = std::make_unique<NodeValueArray<Point3D<Real>>>();
        auto densityWeights = std::make_unique<NodeValueArray<Real>>();
        auto nodeWeights = std::make_unique<NodeValueArray<Real>>();
        {
            TreeParameters<Real> p;
            p.coarsestDepth = params.CoarsestDepth;
            p.depth = params.Depth;
            p.fullDepth = params.UniformDepth;
            p.splatDepth = kernelDepth;
            p.samplesPerNode = Real(params.DensityDivisor);
            p.scale = Real(params.Scale);
            p.confidence = params.NormalConfidence;
            p.normalWeights = params.NormalScreeningWeight;
            p.screeningWeight = Real(params.Sharpness);
            p.depthExponent = params.ScreeningExponent;
            p.dirichlet = params.DirichletBoundary;
            p.complete = params.CompleteTree;
            types::scopedTimer timer("isoSurfaceAlgorithm set tree");
            tree.SetTree(stream, p, *densityWeights, samples, *normalField, *nodeWeights, transform, progress);
            // the median of the samples' splat depths, counted from the deepest
            std::int64_t all = 0, reached = 0;
            for (const std::int64_t n : tree.samplesAtSplatDepth)
                all += n;
            // Walks from the deepest level until at least half of the samples are covered. With
            // counts 10, 50, 40 for depths 0, 1, 2 the total is 100: depth 2 reaches 40, and 80 <
            // 100 goes on; depth 1 reaches 90 and the loop stops with SampleDepth 1. Without
            // samples the loop never starts and -1 remains.
            params.SampleDepth = -1;
            for (int d = int(tree.samplesAtSplatDepth.size()) - 1; d >= 0 && 2 * reached < all; --d) {
                reached += tree.samplesAtSplatDepth[std::size_t(d)];
                params.SampleDepth = d;
            }
        }
        if (cancelRequested(cancel))
            return false;
        // An empty property name means no density output. SetTree fills the weights in either
        // case, so they are dropped only here, before the remap would spend time on them.
        if (params.DensityPropertyName.empty())
            densityWeights.reset();

        // Degree 1 still finalises for 2, because the normal field is expressed in degree-2
        // functions; degree 3 needs its own wider support.
        constexpr int FinalDegree = Degree == 3 ? 3 : 2;
        if (tree.finalizedDegree < FinalDegree) {
            const double start = timeInSeconds();
            platform::LargeVector<int> map;
            // Finalising renumbers the nodes, and map carries the old numbering to the new one.
            // Every array indexed by node must go through it before the next stage reads it; an
            // array left out would pair values with the wrong nodes.
            tree.template FinalizeTree<FinalDegree>(map);
            samples.remap(map, tree.threadCount);
            normalField->remap(map, tree.threadCount);
            nodeWeights->remap(map, tree.threadCount);
            if (densityWeights)
                densityWeights->remap(map, tree.threadCount);
            poissonLog("Tree finalized in %.3f s\n", timeInSeconds() - start);
        }
        if (cancelRequested(cancel))
            return false;

        NodeArray<Real> constraints;
        {
            const double start = timeInSeconds();
            constraints = SetConstraints<Degree>(tree, *normalField);
            // The constraints now hold all that the solver needs of the normals, so the field is
            // freed before the solver allocates its own memory.
            normalField.reset();
            poissonLog("Constraints set in %.3f s\n", timeInSeconds() - start);
        }
        if (cancelRequested(cancel))
            return false;

        NodeArray<Real> solution;
        {
            types::scopedTimer timer("isoSurfaceAlgorithm SolveSystem");
            SolverSettings s;
            s.printResiduals = params.PrintResiduals;
            s.iterations = params.SolverIterations;
            s.solveDepthLimit = params.SolveDepthLimit;
            s.cgDepth = params.ConjugateGradientDepth;
            s.accuracy = params.SolverAccuracy;
            solution = SolveSystem<Degree>(tree, samples, constraints, s);
            // Swapping with an empty temporary hands the storage to that temporary, which frees it
            // at the end of the statement.
            NodeArray<Real>().swap(constraints);
        }
        report(progress, 90);
        if (cancelRequested(cancel))
            return false;

        Real isoValue;
        // The up-sampled coarser coefficients serve both the iso value and the extraction.
        NodeArray<Real> coarser;
        {
            const double start = timeInSeconds();
            coarser = AccumulateCoarserSolution<Degree>(tree, solution);
            // Takes the coarser coefficients computed just above instead of accumulating them
            // again, and is the last reader of the node weights.
            isoValue = GetIsoValue<Degree>(tree, solution, *nodeWeights, &coarser);
            nodeWeights.reset();
            poissonLog("Iso value in %.3f s\n", timeInSeconds() - start);
        }
        if (cancelRequested(cancel))
            return false;

        {
            types::scopedTimer timer("isoSurfaceAlgorithm GetMCIsoSurface");
            // A null density pointer tells the extraction to work without density values. The name
            // is tested here with the same condition that released the weights above.
            GetMCIsoSurface<Degree>(tree, params.DensityPropertyName.empty() ? nullptr : densityWeights.get(),
                                    solution, isoValue, mesh, !params.LinearInterpolation, !params.SkipBarycenter,
                                    &coarser);
            NodeArray<Real>().swap(solution);
            NodeArray<Real>().swap(coarser);
        }
    } catch (const ReconstructionCancelled&) {
        return false;
    }
    width = float(tree.cubeWidth);
    report(progress, 95);
    // A request that arrives during the extraction still discards the finished polygons.
    return !cancelRequested(cancel);
}

// Runs the reconstruction, converts its polygons to a mesh and optionally trims it. Only the
// polygons, the width and the done flag outlive the inner block, so the tree and samples are gone
// before the mesh is built. Returns null when cancelled.
template <class Real, class Vertex>
std::shared_ptr<types::triMesh> reconstructToMesh(OrientedPointStream<float>& stream, poissonParameters& params,
                                                  types::iProgress* progress, types::iCancel* cancel,
                                                  Real trimDistance)
{
    using namespace reconstruction;
    CoredVectorMeshData<Vertex> polygons;
    float width = 0;
    bool done;
    {
        // The tree lives inside the session: when the session ends, every node is released.
        ReconstructionSession session;
        // Both counters outlive a single call, so they are reset to describe this run alone.
        peakMemoryMB<Real>() = 0;
        OctNode::nodeCount = 0;
        // Locals are destroyed in reverse order: the tree goes first, then the samples, and the
        // session last. Declaring the session after the tree would end it while the tree still
        // refers to its nodes.
        NodeValueArray<ScreeningPoint<Real>> samples;
        Octree<Real> tree;
        Matrix4<Real> transform = identityMatrix4<Real>();
        // Every parallel loop of the reconstruction runs on the arena of its thread count.
        inArena(threadCount(params), [&] {
            // Maps the run-time degree to a template argument; any value other than 1 or 2 runs as
            // degree 3.
            if (params.Degree == 1)
                done = reconstructWithDegree<Real, Vertex, 1>(tree, stream, params, polygons, progress, cancel, width,
                                                              transform, samples);
            else if (params.Degree == 2)
                done = reconstructWithDegree<Real, Vertex, 2>(tree, stream, params, polygons, progress, cancel, width,
                                                              transform, samples);
            else
                done = reconstructWithDegree<Real, Vertex, 3>(tree, stream, params, polygons, progress, cancel, width,
                                                              transform, samples);
        });
    }
    if (!done)
        return nullptr;

    std::shared_ptr<types::triMesh> mesh;
    {
        types::scopedTimer timer("isoSurfaceAlgorithm collect polygons");
        std::size_t refused = 0;
        const int threads = threadCount(params);
        inArena(threads,
                [&] { mesh = meshFromPolygons(polygons, params.DensityPropertyName, width, refused, threads); });
        // The mesh is complete, so the polygons are released before trimming needs memory.
        polygons = CoredVectorMeshData<Vertex>();
        if (cancelRequested(cancel))
            return nullptr;
        report(progress, 100);
    }
    if (trimDistance > 0) { // NaN and 0 keep every vertex
        types::scopedTimer timer("isoSurfaceAlgorithm intersect");
        inArena(threadCount(params),
                [&] { trimFarVertices(*mesh, samplePositions(stream), double(trimDistance), threadCount(params)); });
    }
    return mesh;
}

// Chooses among four instances: double or float for the computation, and vertices with or without
// a value for the density. The vertices themselves are float in both precisions.
std::shared_ptr<types::triMesh> runPoissonReconstruction(const pointsAndNormalsData& points, poissonParameters& params,
                                                         types::iProgress* progress, types::iCancel* cancel,
                                                         float trimDistance)
{
    using reconstruction::PlyValueVertex;
    using reconstruction::PlyVertex;
    pointsAndNormalsStream stream(&points);
    const bool density = !params.DensityPropertyName.empty();
    if (params.DoublePrecision)
        return density ? reconstructToMesh<double, PlyValueVertex<float>>(stream, params, progress, cancel, trimDistance)
                       : reconstructToMesh<double, PlyVertex<float>>(stream, params, progress, cancel, trimDistance);
    return density ? reconstructToMesh<float, PlyValueVertex<float>>(stream, params, progress, cancel, trimDistance)
                   : reconstructToMesh<float, PlyVertex<float>>(stream, params, progress, cancel, trimDistance);
}

// Multiplies the smaller of two node estimates by 250 bytes. At depth 8 the surface bound is 40 *
// 65536 = 2621440 nodes; 100000 samples give 1200000 nodes and so 300 MB, while 1000000 samples
// would give 12000000, so the surface bound holds and the result is about 655 MB.
std::uint64_t estimateReconstructionBytes(std::uint64_t samples, int depth)
{
    // Trees grow with the samples where they are sparse and with the surface (4^depth cells) where
    // they are dense; a node with its share of the per-node arrays and the solver's matrices
    // takes a few hundred bytes.
    const double bySamples = 12.0 * double(samples);
    const double bySurface = 40.0 * std::pow(4.0, depth);
    return std::uint64_t(std::min(bySamples, bySurface) * 250.0);
}

// Returns 0 when the system call fails, so callers must read 0 as unknown and not as no memory.
std::uint64_t physicalMemoryBytes()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes; widening before the product keeps it from
    // overflowing where unsigned long has 32 bits.
    return std::uint64_t(info.totalram) * info.mem_unit;
}

// The template is defined in this source file, so other files can link only against the four
// instances listed here. The type of trimDistance follows the computation type.
template std::shared_ptr<types::triMesh> reconstructToMesh<float, reconstruction::PlyVertex<float>>(
    OrientedPointStream<float>&, poissonParameters&, types::iProgress*, types::iCancel*, float);
template std::shared_ptr<types::triMesh> reconstructToMesh<float, reconstruction::PlyValueVertex<float>>(
    OrientedPointStream<float>&, poissonParameters&, types::iProgress*, types::iCancel*, float);
template std::shared_ptr<types::triMesh> reconstructToMesh<double, reconstruction::PlyVertex<float>>(
    OrientedPointStream<float>&, poissonParameters&, types::iProgress*, types::iCancel*, double);
template std::shared_ptr<types::triMesh> reconstructToMesh<double, reconstruction::PlyValueVertex<float>>(
    OrientedPointStream<float>&, poissonParameters&, types::iProgress*, types::iCancel*, double);

} // namespace qelta::algorithms
