// The right-hand side of the screened Poisson system: for every node c that carries a function
// F_c of the system's degree, b_c = integral of V . grad F_c, V = sum over the nodes n of the
// splatted normal N_n times the node's degree-2 normal-field function. Same-depth normals are
// gathered by c; finer normals are scattered once into the parent depth and restricted towards
// the coarsest solved depth (`RestrictConstraints`); coarser normals are up-sampled into finer
// functions (`UpSampleNormalField`) and gathered from the parent depth. The tree must be
// finalised for the degree and `normalField` remapped to its numbering. Throws only std::bad_alloc.
#pragma once

#include <vector>

#include "algorithms/reconstruction/octree.h"

namespace qelta::algorithms::reconstruction {

// One constraint per node index of all depths; 0 for nodes without the degree's function and for
// depths above the coarsest solved one.
template <int Degree, class Real>
NodeArray<Real> SetConstraints(const Octree<Real>& tree, const NodeValueArray<Point3D<Real>>& normalField);

// Adds the accumulated constraints of tree depth e, weighted by the two-scale relation, into those
// of depth e - 1 (nothing when e - 1 lies below the coarsest solved depth).
template <int Degree, class Real>
void RestrictConstraints(const Octree<Real>& tree, int depth, NodeArray<Real>& accumulated);

// Adds to the normal coefficients of tree depth e the refinement of those of depth e - 1 in the
// degree-2 functions of the normal field (nothing when e - 1 lies below the coarsest solved depth).
template <class Real>
void UpSampleNormalField(const Octree<Real>& tree, int depth, NodeArray<Point3D<Real>>& coefficients);

} // namespace qelta::algorithms::reconstruction
