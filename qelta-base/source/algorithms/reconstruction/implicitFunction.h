// The solved implicit function and what is done with it: its value at a leaf cell's centre
// (`getCenterValue`) and at a leaf cell's corners (`evaluateCorner`, optionally with the gradient),
// the iso value (`GetIsoValue`, the weighted mean of the function over the cells the samples
// splatted their normals into) and the iso-surface (`GetMCIsoSurface`, marching over the leaves).
// A point's value is the sum of the depth's functions with the solution coefficients plus the
// parent depth's functions with the coarser solution, which holds every coarser depth. Nodes whose
// parent passes `isEvaluationInterior` use the depth's precomputed stencils; the others
// one-dimensional lookups. The tree must be finalised for the degree.
// Failures: a non-finite iso value throws types::refusedInput (a std::runtime_error) with its kind;
// the extraction's errors pass on.
#pragma once

#include <vector>

#include "algorithms/reconstruction/coredMeshData.h"
#include "algorithms/reconstruction/evaluationTables.h"
#include "algorithms/reconstruction/femNodes.h"
#include "algorithms/reconstruction/octree.h"

namespace qelta::algorithms::reconstruction {

// The window of a node that evaluation reads: 2 (degree 1), 3 (degree 2) or 4 (degree 3) wide.
template <int Degree>
using EvaluationKey = NeighborKey<Degree + 1, Degree == 1 ? 0 : 1>;

// The node's offsets keep the evaluation stencils' margin: 0 < o < R (degree 1), 0 < o < R - 1
// (degree 2), 1 < o < R - 1 (degree 3), R = 2^(d-1); false for no node or the root.
template <int Degree>
bool isEvaluationInterior(const OctNode* node)
{
    return Degree == 1 ? withinMargins(node, 1, 1) : Degree == 2 ? withinMargins(node, 1, 2) : withinMargins(node, 2, 2);
}

// The function at the centre of a leaf's cell. `key` holds the windows of the node and its parent
// (getNeighbors of the node); `interior` is isEvaluationInterior of the parent. Prints
// "[WARNING] getCenterValue assumes leaf node" for a node with children and evaluates it anyway.
template <int Degree, class Real>
Real getCenterValue(const Octree<Real>& tree, const EvaluationKey<Degree>& key, const OctNode* node,
                    const NodeArray<Real>& solution, const NodeArray<Real>& coarserSolution,
                    const EvaluationTables<Degree>& tables, bool interior);

// The function at corner c (x + 2y + 4z) of a leaf's cell, and its gradient (d/dx, d/dy, d/dz in
// unit-cube coordinates) when `gradient` is not null. Same key and interior rules.
template <int Degree, class Real>
Real evaluateCorner(const Octree<Real>& tree, const EvaluationKey<Degree>& key, const OctNode* node, int corner,
                    const NodeArray<Real>& solution, const NodeArray<Real>& coarserSolution,
                    const EvaluationTables<Degree>& tables, bool interior, Real* gradient);

// The iso value: over the nodes with a `nodeWeights` entry w, the w-weighted mean of the function
// at their centres (a node with children takes the mean of its children's values).
// `coarserSolution`, when given, is AccumulateCoarserSolution of `solution`; else it is computed.
template <int Degree, class Real>
Real GetIsoValue(const Octree<Real>& tree, const NodeArray<Real>& solution, const NodeValueArray<Real>& nodeWeights,
                 const NodeArray<Real>* coarserSolution = nullptr);

// Appends the iso-surface at `isoValue` to `mesh`. `density` (may be null) gives PlyValueVertex
// outputs their sampling depth; `keepGradients` fits crossings with the corner gradients (degree 1
// prints "[WARNING] First order B-Splines do not support non-linear interpolation" and does not);
// `polygonOption` fans loops whose vertices share a coordinate around a centre vertex.
// `coarserSolution` as for GetIsoValue.
template <int Degree, class Real, class Vertex>
void GetMCIsoSurface(const Octree<Real>& tree, const NodeValueArray<Real>* density, const NodeArray<Real>& solution,
                     Real isoValue, CoredMeshData<Vertex>& mesh, bool keepGradients, bool polygonOption,
                     const NodeArray<Real>* coarserSolution = nullptr);

} // namespace qelta::algorithms::reconstruction
