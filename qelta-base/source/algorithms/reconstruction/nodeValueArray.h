// Per-node values of the reconstruction that only some nodes carry: a slot per node index (-1
// for none) and the values, which only grow. The tree construction fills `densityWeights`,
// `normalField`, `nodeWeights` and `screeningPoints`; after the tree is renumbered the driver
// remaps each array once. Nothing here throws except on allocation failure.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/octNode.h"
#include "platform/largeBlocks.h"

namespace qelta::algorithms::reconstruction {

// An array with an entry per node of the sorted node table (or of its first depths): the solver's
// coefficients, constraints and values. Hundreds of megabytes at the deep depths, so their memory
// comes from mappings of their own (platform/largeBlocks.h).
template <class T>
using NodeArray = platform::LargeVector<T>;

template <class Real>
struct Point3D {
    Real coords[3] = {0, 0, 0};

    Point3D() = default;
    Point3D(Real x, Real y, Real z) : coords{x, y, z} {}
    Real& operator[](int i) { return coords[i]; }
    const Real& operator[](int i) const { return coords[i]; }
    Point3D& operator+=(const Point3D& o)
    {
        coords[0] += o.coords[0];
        coords[1] += o.coords[1];
        coords[2] += o.coords[2];
        return *this;
    }
    Point3D operator*(Real s) const { return {coords[0] * s, coords[1] * s, coords[2] * s}; }
    Point3D operator+(const Point3D& o) const { return {coords[0] + o[0], coords[1] + o[1], coords[2] + o[2]}; }
    Point3D operator-(const Point3D& o) const { return {coords[0] - o[0], coords[1] - o[1], coords[2] - o[2]}; }
    Real squareNorm() const { return coords[0] * coords[0] + coords[1] * coords[1] + coords[2] * coords[2]; }
    Real length() const { return std::sqrt(squareNorm()); }
};

// A screening sample record of one node: the (weighted mean) position of the samples whose descent
// passed the node, their weight, and in leaves the stream indices of those samples.
template <class Real>
struct ScreeningPoint {
    Point3D<Real> position;          // weighted sum while the tree is built, then the weighted mean
    std::vector<int> sampleIndices;  // stream indices of the samples that ended in this leaf
    Real coarserValue = 0;           // written by the solver
    Real weight = 0;
};

template <class T>
class NodeValueArray {
public:
    platform::LargeVector<int> indices; // slot per node index, -1 for none
    platform::LargeVector<T> values;

    int index(const OctNode* node) const
    {
        const int i = node->nodeIndex;
        return (i >= 0 && std::size_t(i) < indices.size()) ? indices[std::size_t(i)] : -1;
    }
    T* find(const OctNode* node)
    {
        const int s = index(node);
        return s >= 0 ? &values[std::size_t(s)] : nullptr;
    }
    const T* find(const OctNode* node) const
    {
        const int s = index(node);
        return s >= 0 ? &values[std::size_t(s)] : nullptr;
    }
    // The node's value, made from `initial` (with indices grown to the node counter) when missing.
    T& obtain(const OctNode* node, const T& initial = T())
    {
        const std::size_t i = std::size_t(node->nodeIndex);
        if (i >= indices.size())
            indices.resize(std::max<std::size_t>(i + 1, std::size_t(OctNode::nodeCount)), -1);
        int& slot = indices[i];
        if (slot < 0) {
            slot = int(values.size());
            values.push_back(initial);
        }
        return values[std::size_t(slot)];
    }
    // After a renumbering: the slot of new index i becomes the old slot of map[i], or -1 when map[i]
    // lies outside the old indices. Values stay in place. On `threads` threads.
    void remap(const platform::LargeVector<int>& map, int threads = 1)
    {
        platform::LargeVector<int> old;
        old.swap(indices);
        indices.resize(map.size());
        parallelBlocks(threads, 0, (long long)map.size(), 1 << 16, [&](int, long long from, long long to) {
            for (std::size_t i = std::size_t(from); i < std::size_t(to); ++i) {
                const int o = map[i];
                indices[i] = (o >= 0 && std::size_t(o) < old.size()) ? old[std::size_t(o)] : -1;
            }
        });
    }
    void clear()
    {
        platform::LargeVector<int>().swap(indices);
        platform::LargeVector<T>().swap(values);
    }
};

} // namespace qelta::algorithms::reconstruction
