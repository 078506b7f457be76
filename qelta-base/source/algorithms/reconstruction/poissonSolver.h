// The depth-by-depth solve of the screened Poisson system. Each tree depth, from the coarsest
// solved one to the deepest, is solved once for a correction on top of the coarser depths: the
// coarser solution is carried into the depth's constraints, then the depth is solved by
// conjugate gradients on its whole matrix, or by Gauss-Seidel sweeps pipelined over a sliding
// window of z-slice matrices. The tree must be finalised for the degree, the constraints come
// from SetConstraints. A non-finite residual or diagonal throws std::runtime_error; a cancel
// request seen between depths throws ReconstructionCancelled; allocation failures std::bad_alloc.
#pragma once

#include <vector>

#include "algorithms/reconstruction/bsplineData.h"
#include "algorithms/reconstruction/octree.h"

namespace qelta::algorithms::reconstruction {

struct SolverSettings {
    bool printResiduals = false; // "CG:" / "GS:" residual lines on standard output
    int iterations = 8;          // Gauss-Seidel sweeps or CG iterations of every depth but the coarsest
    int solveDepthLimit = -1;    // function depth below which depths get no iterations; < 0: all
    int cgDepth = 0;             // tree depths up to this one are solved by conjugate gradients
    double accuracy = 1e-3;      // relative residual at which CG stops
};

// Returns the solution: one coefficient per node index of all depths, each depth holding its
// correction. `constraints` are corrected in place; the samples' coarser values are rewritten.
template <int Degree, class Real>
NodeArray<Real> SolveSystem(const Octree<Real>& tree, NodeValueArray<ScreeningPoint<Real>>& samples,
                            NodeArray<Real>& constraints, const SolverSettings& settings);

// Level solves of tree depth d: carry the coarser solution into `coarserSolution` (depth d - 1)
// and the constraints of depth d, then solve depth d into `solution`. Return the iterations done.
template <int Degree, class Real>
int SolveSystemCG(const Octree<Real>& tree, const BSplineData<Degree>& splines,
                  NodeValueArray<ScreeningPoint<Real>>& samples, int depth, NodeArray<Real>& solution,
                  NodeArray<Real>& constraints, NodeArray<Real>& coarserSolution, int iterations, bool print,
                  double accuracy);
template <int Degree, class Real>
int SolveSystemGS(const Octree<Real>& tree, const BSplineData<Degree>& splines,
                  NodeValueArray<ScreeningPoint<Real>>& samples, int depth, NodeArray<Real>& solution,
                  NodeArray<Real>& constraints, NodeArray<Real>& coarserSolution, int iterations, bool print);

} // namespace qelta::algorithms::reconstruction
