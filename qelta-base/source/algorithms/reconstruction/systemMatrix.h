// The linear system of one depth of the screened Poisson solve. Each node that carries a function
// of the degree gets one row: the stiffness integrals of its function with the functions of its
// (2D+1)^3 neighbourhood plus, with screening on, the sample couplings (weight times both
// functions' values at every nearby screening sample); its constraint is corrected by the
// solution already found at the coarser depths. Rows are built for a whole depth or for one
// z-slice, in parallel; the colour lists split a slice into sets of rows that do not couple.
// The tree must be finalised for the degree. Allocation failures throw std::bad_alloc.
#pragma once

#include <vector>

#include "algorithms/reconstruction/bsplineData.h"
#include "algorithms/reconstruction/bsplineIntegrals.h"
#include "algorithms/reconstruction/octree.h"
#include "algorithms/reconstruction/sparseMatrix.h"

namespace qelta::algorithms::reconstruction {

// Everything a set-up of tree depth d reads besides the tree: the screening samples, the
// integrators of function depth d - 1 (and parent-child d - 2, only read when d is deeper than the
// coarsest solved depth) and the function table.
template <int Degree, class Real>
struct SystemInputs {
    const NodeValueArray<ScreeningPoint<Real>>& samples;
    const Integrator<Degree>& integrator;
    const ChildIntegrator<Degree>& childIntegrator;
    const BSplineData<Degree>& splines;
};

// Fills `matrix` with one row per node of tree depth d (columns relative to the depth's first
// node) and, when `correct` is set and d is deeper than the coarsest solved depth, subtracts the
// coupling with `coarserSolution` (whose depth d - 1 entries hold the whole coarser function)
// from the depth's constraints.
template <int Degree, class Real>
void SetDepthMatrix(const Octree<Real>& tree, const SystemInputs<Degree, Real>& inputs, SparseMatrix<Real>& matrix,
                    NodeArray<Real>& constraints, int depth, const NodeArray<Real>& coarserSolution, bool correct);

// The same for z-slice s of depth d: columns relative to the slice's first node (negative for
// lower slices). A depth or slice outside the tree prints "uh oh" and throws std::out_of_range.
// The rows are built on `threads` threads (0: the tree's thread count); a caller that already
// runs many slices side by side builds each on its own thread.
template <int Degree, class Real>
void SetSliceMatrix(const Octree<Real>& tree, const SystemInputs<Degree, Real>& inputs, SparseMatrix<Real>& matrix,
                    NodeArray<Real>& constraints, int depth, int slice, const NodeArray<Real>& coarserSolution,
                    bool correct, int threads = 0);

// With d deeper than the coarsest solved depth: stores in the sample of every function-carrying
// node of depth d (coarser solution at the sample - 0.5) x weight.
template <int Degree, class Real>
void SetCoarserSampleValues(const Octree<Real>& tree, NodeValueArray<ScreeningPoint<Real>>& samples, int depth,
                            const BSplineData<Degree>& splines, const NodeArray<Real>& coarserSolution);

// Fills (degree + 1)^3 lists with the row indices (node index - first) of the function-carrying
// nodes of [first, end), by colour (x mod m) + m (y mod m) + m^2 (z mod m), m = degree + 1. The
// lists are emptied first and keep their storage.
template <int Degree, class Real>
void ColourSliceNodes(const Octree<Real>& tree, int first, int end, std::vector<std::vector<int>>& lists);

} // namespace qelta::algorithms::reconstruction
