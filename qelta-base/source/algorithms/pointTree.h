// The kd-tree of the processing code over a cloud of 3D float points: the nearest point closer
// than a bound (what every ICP iteration asks tens of thousands of times), the k nearest points,
// and every point within a radius. The points are copied in the tree's order and split at the
// median of the widest extent of their cell, down to leaves of a few points; a search visits the
// nearer side first and skips every cell that lies no nearer than what it has found. Read-only once
// built, so any number of threads may search it at once. Building takes O(n log n). A cloud of
// 2^32 - 1 points or more throws std::length_error.
//
// One rule for every search: distances are squared and summed as (dx² + dy²) + dz² in float; a
// point counts when its distance lies below the bound; of points at the same distance the one
// with the lower index comes first. A point with a coordinate that is not a finite number is left
// out of the tree (it is no one's neighbour), and a query that is not finite finds nothing. So an
// answer depends only on the points and the query, never on the shape of the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelta::algorithms {

class pointTree {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // Over `count` triples at `xyz` (copied; the array need not outlive the tree).
    pointTree(const float* xyz, std::size_t count);
    // Over the triples of `xyz`, which the tree takes over and puts into its own order in place:
    // a caller with a large cloud holds its points once (the input indices are the triples'
    // places in the array as given).
    explicit pointTree(std::vector<float>&& xyz);

    // The index (into the array the tree was built from) of the nearest point and its squared
    // distance; `none` (distance untouched) when no point lies below `bound`.
    std::size_t nearest(const float* q, float bound, float& squaredDistance) const;
    // The k nearest points below `bound`, nearest first, into `indices` and `squaredDistances`
    // (room for k each); returns how many there are (at most k).
    std::size_t nearest(const float* q, std::size_t k, float bound, std::size_t* indices, float* squaredDistances) const;
    // Every point below `bound`, in index order, into `found` (emptied first).
    void within(const float* q, float bound, std::vector<std::size_t>& found) const;

    // The points in the tree: those of the input with finite coordinates.
    std::size_t size() const { return index_.size(); }

    // Where input point i sits in the tree's order (size() and above for a point left out):
    // neighbours in that order lie near each other, so queries taken in it find the same cells
    // still in the cache.
    std::uint32_t position(std::size_t i) const { return position_[i]; }
    // The point at place j of the tree's order (below size()) and its input index: a walk over
    // every point in that order without a copy of them of one's own.
    const float* pointAt(std::size_t j) const { return &xyz_[3 * j]; }
    std::uint32_t inputIndex(std::size_t j) const { return index_[j]; }

private:
    struct node {
        float lowMax = 0.0f;  // largest coordinate along `axis` in the first child
        float highMin = 0.0f; // smallest coordinate along `axis` in the second child
        std::uint32_t first = 0, second = 0; // children; for a leaf, its range of points
        std::int32_t axis = -1;              // -1: a leaf
    };

    // The input indices of the finite points in the tree's order, with the nodes, the box and
    // position_ made.
    std::vector<std::uint32_t> buildOrder(const float* xyz, std::size_t count);
    // Builds the node of the points order[begin, end), whose box (from the splits above it) is
    // low-high.
    std::uint32_t build(const float* xyz, std::vector<std::uint32_t>& order, std::uint32_t begin, std::uint32_t end,
                        const float* low, const float* high);
    // Walks the cells nearer than what `result` admits, nearer side first, handing each leaf's
    // points to it (see the searches in pointTree.cpp); returns it with what it kept.
    template <class Result>
    Result search(const float* q, Result result) const;

    std::vector<float> xyz_;           // the points in the tree's order
    std::vector<std::uint32_t> index_; // per point in that order, its index in the input
    std::vector<std::uint32_t> position_; // per input point, its place in that order
    std::vector<node> nodes_;          // the root first
    float low_[3] = {0.0f, 0.0f, 0.0f}, high_[3] = {0.0f, 0.0f, 0.0f}; // the bounding box
};

} // namespace qelta::algorithms
