// The kd-tree of the ICP engine: over a cloud of 3D float points it answers the one question every
// ICP iteration asks tens of thousands of times, the nearest point closer than a bound. The
// points are copied in the tree's order and split at the median of the widest extent of their
// cell, down to leaves of a few points; a search visits the nearer side first and skips every cell
// that lies no nearer than the best point found so far. Read-only once built, so any number of
// threads may search it at once. Building takes O(n log n). A cloud of 2^32 - 1 points or more
// throws std::length_error.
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

    // The index (into the array the tree was built from) of the nearest point whose squared
    // distance to q lies below `bound`, and that distance; `none` when no point does. Distances
    // are summed as (dx² + dy²) + dz² in float. Of points at the same distance the first the
    // search meets is kept.
    std::size_t nearest(const float* q, float bound, float& squaredDistance) const;

    std::size_t size() const { return index_.size(); }

    // Where input point i sits in the tree's order: neighbours in that order lie near each other,
    // so queries taken in it find the same cells still in the cache.
    std::uint32_t position(std::size_t i) const { return position_[i]; }

private:
    struct node {
        float lowMax = 0.0f;  // largest coordinate along `axis` in the first child
        float highMin = 0.0f; // smallest coordinate along `axis` in the second child
        std::uint32_t first = 0, second = 0; // children; for a leaf, its range of points
        std::int32_t axis = -1;              // -1: a leaf
    };

    struct entry {
        float p[3];
        std::uint32_t index;
    };
    // Builds the node of points[begin, end), whose box (from the splits above it) is low-high.
    std::uint32_t build(std::vector<entry>& points, std::uint32_t begin, std::uint32_t end, const float* low,
                        const float* high);

    std::vector<float> xyz_;           // the points in the tree's order
    std::vector<std::uint32_t> index_; // per point in that order, its index in the input
    std::vector<std::uint32_t> position_; // per input point, its place in that order
    std::vector<node> nodes_;          // the root first
    float low_[3] = {0.0f, 0.0f, 0.0f}, high_[3] = {0.0f, 0.0f, 0.0f}; // the bounding box
};

} // namespace qelta::algorithms
