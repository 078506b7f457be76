// One screened Poisson reconstruction from oriented samples to a triangle mesh. `runPoissonReconstruction`
// picks the instance (float or double core, with or without a density value per vertex);
// `reconstructToMesh` owns the octree, the polygon container and the samples for the call and
// turns the polygons into the mesh; `reconstructWithDegree` runs the steps (tree, finalisation,
// right-hand side, solve, iso value, extraction) for one B-spline degree with progress reports and
// cancel tests between them. Only one reconstruction runs at a time (a process-wide lock).
// Returns a null mesh when cancelled; errors inside the core throw (std::invalid_argument for
// unusable input, std::runtime_error otherwise).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algorithms/reconstruction/coredMeshData.h"
#include "algorithms/reconstruction/octree.h"
#include "algorithms/reconstruction/pointStream.h"
#include "types/hooks.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

// The parameters of one reconstruction, with the values the reconstruction stage uses.
struct poissonParameters {
    bool CompleteTree = false;
    bool PrintResiduals = false;
    bool NormalConfidence = false;
    bool NormalScreeningWeight = false;
    bool SkipBarycenter = false;
    bool DirichletBoundary = false;
    std::string DensityPropertyName;
    bool LinearInterpolation = false;
    bool LogToConsole = false;
    bool DoublePrecision = false;
    int Degree = 2;                // 1, 2; any other value 3
    int Depth = 8;
    int ConjugateGradientDepth = 0;
    int KernelDepth = -1;          // -1: Depth - 2
    int ScreeningExponent = 1;
    int SolverIterations = 8;
    int UniformDepth = 5;
    int CoarsestDepth = 0;
    int SolveDepthLimit = -1;      // -1: Depth (written back by the driver)
    int SampleDepth = -1;          // written back: the depth the normals of half the samples reach
    int ThreadCount = 0;           // 0 or less: the processor count
    float DensityDivisor = 1.5f;
    float Scale = 1.1f;
    float SolverAccuracy = 0.001f;
    float Sharpness = 4.0f;
};

// The whole reconstruction of the stage's point source; null when cancelled.
std::shared_ptr<types::triMesh> runPoissonReconstruction(const pointsAndNormalsData& points, poissonParameters& params,
                                                         types::iProgress* progress, types::iCancel* cancel,
                                                         float trimDistance);

// One instance of the reconstruction; trimDistance 0 (or NaN) keeps every vertex.
template <class Real, class Vertex>
std::shared_ptr<types::triMesh> reconstructToMesh(OrientedPointStream<float>& stream, poissonParameters& params,
                                                  types::iProgress* progress, types::iCancel* cancel,
                                                  Real trimDistance);

// The steps for one degree. `width` receives the cube's edge length, `transform` the map into the
// unit cube, `samples` the screening samples. False when cancelled.
template <class Real, class Vertex, int Degree>
bool reconstructWithDegree(reconstruction::Octree<Real>& tree, OrientedPointStream<float>& stream,
                           poissonParameters& params, reconstruction::CoredVectorMeshData<Vertex>& mesh,
                           types::iProgress* progress, types::iCancel* cancel, float& width,
                           reconstruction::Matrix4<Real>& transform,
                           reconstruction::NodeValueArray<reconstruction::ScreeningPoint<Real>>& samples);

// A generous estimate of the memory a reconstruction of `samples` samples at `depth` needs, in
// bytes, and the machine's physical memory; the stage refuses a run whose estimate exceeds it.
std::uint64_t estimateReconstructionBytes(std::uint64_t samples, int depth);
std::uint64_t physicalMemoryBytes();

} // namespace qelta::algorithms
