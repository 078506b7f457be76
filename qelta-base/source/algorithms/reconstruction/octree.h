// The adaptive octree of the screened Poisson reconstruction and its construction. `SetTree` fits
// the oriented samples into the unit cube (child 0 of the root), splats a sample density and the
// (negated) normals at a depth chosen per sample from that density, collects the screening samples
// and clips empty branches; `FinalizeTree<Degree>` completes every parent's neighbourhood for the
// B-spline degree, sorts and renumbers the nodes and sets their flags. The solver and extraction
// steps live in their own units and take the tree by reference.
// Real is float or double; both are instantiated once, in octree.cpp.
// Failures: input without a valid sample, with zero extent or with a depth the keys cannot hold
// throws std::invalid_argument; internal inconsistencies throw std::runtime_error ("[ERROR] ...");
// a cancel request seen by a step throws ReconstructionCancelled.
#pragma once

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "algorithms/reconstruction/neighborKey.h"
#include "algorithms/reconstruction/nodeValueArray.h"
#include "algorithms/reconstruction/octNode.h"
#include "algorithms/reconstruction/pointStream.h"
#include "algorithms/reconstruction/sortedNodeTable.h"
#include "types/hooks.h"

namespace qelta::algorithms::reconstruction {

// 4x4 transform stored by columns: element 4c + r is row r of column c.
template <class Real>
using Matrix4 = std::array<Real, 16>;

template <class Real>
Matrix4<Real> identityMatrix4()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Inverse of a 3x3 matrix stored by rows (element 3r + c), by cofactors; no singularity test
// (a singular matrix gives non-finite entries).
template <class Real>
std::array<Real, 9> matrix3Inverse(const std::array<Real, 9>& m)
{
    auto M = [&](int r, int c) { return m[std::size_t(3 * r + c)]; };
    const Real det = M(0, 0) * (M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1)) +
                     M(1, 0) * (M(2, 1) * M(0, 2) - M(0, 1) * M(2, 2)) +
                     M(2, 0) * (M(1, 2) * M(0, 1) - M(1, 1) * M(0, 2));
    const Real inv = Real(1) / det;
    std::array<Real, 9> r{};
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 1) % 3, b = (i + 2) % 3;
        r[std::size_t(3 * i + 0)] = (M(1, a) * M(2, b) - M(2, a) * M(1, b)) * inv;
        r[std::size_t(3 * i + 1)] = (M(2, a) * M(0, b) - M(0, a) * M(2, b)) * inv;
        r[std::size_t(3 * i + 2)] = (M(0, a) * M(1, b) - M(1, a) * M(0, b)) * inv;
    }
    return r;
}

// Thrown by a step that sees the cancel request; the driver turns it into "no result".
class ReconstructionCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "reconstruction cancelled"; }
};

// Parameters of the tree construction; depths are function depths (tree depth - 1).
template <class Real>
struct TreeParameters {
    int coarsestDepth = 0;
    int depth = 8;            // reconstruction depth
    int fullDepth = 5;        // the tree is complete down to this depth
    int splatDepth = 6;       // density estimation depth
    Real samplesPerNode = Real(1.5);
    Real scale = Real(1.1);   // bounding cube = scale x largest extent
    bool confidence = false;  // normal length weights density and normal splats
    bool normalWeights = false; // normal length weights the screening samples
    Real screeningWeight = 4; // > 0 switches the screening term on
    int depthExponent = 1;
    bool dirichlet = false;
    bool complete = false;    // complete the tree instead of clipping empty branches
};

template <class Real>
class Octree {
public:
    Octree() = default;
    ~Octree();
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    OctNode root;
    OctNode* spaceRoot = nullptr;  // child 0 of the root: the unit cube
    SortedNodeTable sNodes;        // empty until FinalizeTree
    int splatDepth = 0;            // function depth of the density splat
    int maxDepth = 0;              // tree depth of the deepest node
    // How many samples SetTree splatted the normal of at each depth (the deeper depth of a
    // normal shared between two): where the samples lie too far apart for the depth asked, the
    // tree stops above it, and the surface follows them only as finely as those depths allow.
    std::vector<std::int64_t> samplesAtSplatDepth;
    int minDepth = 0;              // coarsest solved tree depth (clamped coarsest depth + 1)
    int fullDepth = 0;             // function depth down to which the tree is complete
    bool constrainValues = false;  // screening on
    bool dirichlet = false;
    Real cubeWidth = 0;            // edge of the unit cube in input coordinates
    Real cubeCorner[3] = {0, 0, 0};// input coordinates of the unit cube's lower corner
    int finalizedDegree = 0;
    int threadCount = 1;           // threads of every parallel loop of the core
    types::iCancel* cancel = nullptr;

    Real width() const { return cubeWidth; }
    bool cancelled() const { return cancel && cancel->isCancelled(); }
    void throwIfCancelled() const
    {
        if (cancelled())
            throw ReconstructionCancelled();
    }

    // Builds the tree from the stream; `transform` (identity or the caller's model transform on
    // entry) receives the map into the unit cube. Returns the number of accepted samples.
    int SetTree(OrientedPointStream<float>& stream, const TreeParameters<Real>& params,
                NodeValueArray<Real>& densityWeights, NodeValueArray<ScreeningPoint<Real>>& screeningPoints,
                NodeValueArray<Point3D<Real>>& normalField, NodeValueArray<Real>& nodeWeights,
                Matrix4<Real>& transform, types::iProgress* progress);

    // Completes the (2 Degree + 1)-wide neighbourhood of every parent, builds the sorted node table,
    // renumbers the nodes (map[i] = former index of the node at position i) and sets the flags.
    template <int Degree>
    void FinalizeTree(platform::LargeVector<int>& map);

    // Density splat and lookups of the tree construction (public for tests).
    void splatDensity(NodeValueArray<Real>& densityWeights, OctNode* node, const Point3D<Real>& p, NeighborKey3& key,
                      Real weight);
    // Read-only on the tree: safe in parallel loops with one key per thread.
    Real DensityAtPoint(const NodeValueArray<Real>& densityWeights, OctNode* node, const Point3D<Real>& p,
                        NeighborKey3& key) const;
    // (depth, weight): the fractional function depth at which the density would be 1, and 4^-depth.
    // Never NaN: when no finite depth exists it gives depth 0, which the caller clamps.
    std::pair<Real, Real> EstimateSplatDepth(const NodeValueArray<Real>& densityWeights, OctNode* node,
                                             const Point3D<Real>& p, NeighborKey3& key) const;
    Real SplatPointData(NodeValueArray<Real>& densityWeights, const Point3D<Real>& p, const Point3D<Real>& n,
                        NodeValueArray<Point3D<Real>>& normalField, NeighborKey3& weightKey, NeighborKey3& normalKey,
                        int coarsestDepth, int depth);
    void splatNormal(OctNode* node, const Point3D<Real>& p, const Point3D<Real>& v,
                     NodeValueArray<Point3D<Real>>& normalField, NeighborKey3& key);
    static bool SubtreeHasNormal(const OctNode* node, const NodeValueArray<Point3D<Real>>& normalField);
    // Unlinks the children of nodes at or below the full depth whose subtrees carry no non-zero
    // normal; the stream indices of the screening samples in the unlinked subtrees move up to
    // the node that becomes a leaf.
    void clipTree(const NodeValueArray<Point3D<Real>>& normalField,
                  NodeValueArray<ScreeningPoint<Real>>& screeningPoints);
    void makeComplete();

private:
    // The node at the splat depth on the way to p (no creation); throws when the density pass left
    // none there.
    OctNode* nodeAtSplatDepth(const Point3D<Real>& p) const;
    // The normal splat of SplatPointData for a given (depth, weight) estimate; returns the weight.
    Real splatAtEstimatedDepth(const std::pair<Real, Real>& estimate, const Point3D<Real>& p, const Point3D<Real>& n,
                               NodeValueArray<Point3D<Real>>& normalField, NeighborKey3& normalKey, int coarsestDepth,
                               int depth);
    // Child of `node` (creating children when asked) on the side of p; null when missing.
    static OctNode* childToward(OctNode* node, const Point3D<Real>& p, bool create);
};

extern template class Octree<float>;
extern template class Octree<double>;
extern template void Octree<float>::FinalizeTree<1>(platform::LargeVector<int>&);
extern template void Octree<float>::FinalizeTree<2>(platform::LargeVector<int>&);
extern template void Octree<float>::FinalizeTree<3>(platform::LargeVector<int>&);
extern template void Octree<double>::FinalizeTree<1>(platform::LargeVector<int>&);
extern template void Octree<double>::FinalizeTree<2>(platform::LargeVector<int>&);
extern template void Octree<double>::FinalizeTree<3>(platform::LargeVector<int>&);

} // namespace qelta::algorithms::reconstruction
