// Coarse-to-fine up-sampling of the coefficients of the implicit function: the functions of one
// depth are exact combinations of the functions of the next, so the part of the function carried
// by depth d - 1 can be written in depth-d functions. `UpSample` adds that refinement into one
// depth; `AccumulateCoarserSolution` builds, for every depth, the whole function of that depth and
// all coarser ones. The tree must be finalised for the degree. Throws only std::bad_alloc.
#pragma once

#include <vector>

#include "algorithms/reconstruction/octree.h"

namespace qelta::algorithms::reconstruction {

// Adds to every coefficient of tree depth d the refinement of the coefficients of depth d - 1
// (nothing when d - 1 lies below the coarsest solved depth). Reads only depth d - 1, writes only
// depth d; `coefficients` is indexed by node index and covers depth d.
template <int Degree, class Real>
void UpSample(const Octree<Real>& tree, int depth, Real* coefficients);

// A new array over the node indices below the end of depth D - 1 (D the deepest tree depth): for
// the nodes from the coarsest solved depth on, the solution coefficient plus the refinement of
// all coarser depths; 0 for shallower nodes.
template <int Degree, class Real>
NodeArray<Real> AccumulateCoarserSolution(const Octree<Real>& tree, const NodeArray<Real>& solution);

} // namespace qelta::algorithms::reconstruction
