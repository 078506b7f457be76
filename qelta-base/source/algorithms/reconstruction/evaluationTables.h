// Evaluation tables of one depth: the values (and gradients) of the functions of a depth, and of
// its parent depth, at the centres and corners of the cells of that depth. The one-dimensional
// tables serve every node through lookups; the three-dimensional stencils, built once at a cell
// in the middle of the grid, serve the nodes whose parent passes the evaluation's interior test.
// All entries are double whatever the reconstruction's precision. Nothing here throws; lookups
// outside their ranges give 0. Objects are large (up to ~140 kB for degree 3): keep them on the heap.
#pragma once

#include "algorithms/reconstruction/bsplineBasis.h"

namespace qelta::algorithms::reconstruction {

template <int D>
struct EvaluationTables {
    // Functions per axis whose support overlaps one cell; stencil index i stands for function
    // offset cell + i + first.
    static constexpr int S = D + 1;
    static constexpr int first = D == 1 ? 0 : -1;

    CenterTable<D> centerTable;           // depth-d functions at depth-d cell centres
    CornerTable<D> cornerTable;           // depth-d functions at depth-d corners
    ChildCenterTable<D> childCenterTable; // depth-(d-1) functions at depth-d cell centres
    ChildCornerTable<D> childCornerTable; // depth-(d-1) functions at depth-d corners

    double centerValues[S][S][S];
    double childCenterValues[8][S][S][S];        // [child of the node's parent]
    double cornerValues[8][S][S][S];             // [corner]
    double childCornerValues[8][8][S][S][S];     // [child][corner of that child]
    double cornerGradients[8][S][S][S][3];
    double childCornerGradients[8][8][S][S][S][3];

    // Fills every member for function depth d (at least 0) under the Dirichlet flag.
    void build(int depth, bool dirichlet);

    // One-dimensional lookups: function f (of depth d, or d - 1 for the child lookups) at cell c
    // or corner k of depth d.
    double centerSample(int f, int c, bool derivative) const { return centerTable.sample(f, c, derivative); }
    double cornerSample(int f, int k, bool derivative) const { return cornerTable.sample(f, k, derivative); }
    double childCenterSample(int f, int c, bool derivative) const
    {
        return childCenterTable.sample(f, c, derivative);
    }
    double childCornerSample(int f, int k, bool derivative) const
    {
        return childCornerTable.sample(f, k, derivative);
    }
};

extern template struct EvaluationTables<1>;
extern template struct EvaluationTables<2>;
extern template struct EvaluationTables<3>;

} // namespace qelta::algorithms::reconstruction
