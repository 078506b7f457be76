#include "algorithms/registration/pointTree.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qelta::algorithms {

namespace {

// Points per leaf: a leaf is scanned whole, so a few more points cost little, while every level
// of the tree costs a visit.
constexpr std::uint32_t kLeafSize = 12;

} // namespace

pointTree::pointTree(const float* xyz, std::size_t count)
{
    if (count >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("pointTree: too many points");
    if (count == 0)
        return;
    std::vector<entry> points(count);
    for (std::size_t i = 0; i < count; ++i)
        points[i] = {{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}, static_cast<std::uint32_t>(i)};
    for (int k = 0; k < 3; ++k)
        low_[k] = high_[k] = points[0].p[k];
    for (const entry& e : points) {
        for (int k = 0; k < 3; ++k) {
            low_[k] = std::min(low_[k], e.p[k]);
            high_[k] = std::max(high_[k], e.p[k]);
        }
    }
    nodes_.reserve(2 * (count / kLeafSize + 1));
    build(points, 0, static_cast<std::uint32_t>(count), low_, high_);
    xyz_.resize(3 * count);
    index_.resize(count);
    position_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(points[i].p, 3, &xyz_[3 * i]);
        index_[i] = points[i].index;
        position_[points[i].index] = static_cast<std::uint32_t>(i);
    }
}

std::uint32_t pointTree::build(std::vector<entry>& points, std::uint32_t begin, std::uint32_t end, const float* low,
                               const float* high)
{
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    if (end - begin <= kLeafSize) {
        nodes_[at].first = begin;
        nodes_[at].second = end;
        return at;
    }
    // Split at the median of the widest extent of the box the parent's split left this range.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (high[k] - low[k] > high[axis] - low[axis])
            axis = k;
    const std::uint32_t middle = begin + (end - begin) / 2;
    // Equal coordinates go by index, so the split does not depend on the library's partition.
    std::nth_element(points.begin() + begin, points.begin() + middle, points.begin() + end,
                     [axis](const entry& a, const entry& b) {
                         return a.p[axis] < b.p[axis] || (a.p[axis] == b.p[axis] && a.index < b.index);
                     });
    float lowMax = points[begin].p[axis];
    for (std::uint32_t i = begin + 1; i < middle; ++i)
        lowMax = std::max(lowMax, points[i].p[axis]);
    const float highMin = points[middle].p[axis];
    float firstHigh[3] = {high[0], high[1], high[2]}, secondLow[3] = {low[0], low[1], low[2]};
    firstHigh[axis] = lowMax;
    secondLow[axis] = highMin;
    const std::uint32_t first = build(points, begin, middle, low, firstHigh);
    const std::uint32_t second = build(points, middle, end, secondLow, high);
    node& n = nodes_[at];
    n.axis = axis;
    n.lowMax = lowMax;
    n.highMin = highMin;
    n.first = first;
    n.second = second;
    return at;
}

std::size_t pointTree::nearest(const float* q, float bound, float& squaredDistance) const
{
    if (nodes_.empty())
        return none;
    // How far q lies outside the bounding box along each axis, squared: the first lower bound of
    // the distance to any point.
    float offsets[3];
    float reach = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = q[k] < low_[k] ? low_[k] - q[k] : (q[k] > high_[k] ? q[k] - high_[k] : 0.0f);
        offsets[k] = d * d;
        reach += offsets[k];
    }
    if (!(reach < bound))
        return none;
    float best = bound;
    std::uint32_t bestAt = std::numeric_limits<std::uint32_t>::max();

    // Depth first, the nearer child at once and the farther one on a stack, so that the cells are
    // visited in the same order a recursive search visits them; a farther cell is entered only if
    // its lower bound still beats the best distance found by the time it comes off the stack.
    struct pending {
        std::uint32_t at;
        float reach;
        float offsets[3];
    };
    pending stack[64];
    std::size_t depth = 0;
    std::uint32_t at = 0;
    for (;;) {
        const node& n = nodes_[at];
        if (n.axis < 0) {
            for (std::uint32_t i = n.first; i < n.second; ++i) {
                const float* p = &xyz_[3 * std::size_t(i)];
                const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
                const float d = dx * dx + dy * dy + dz * dz;
                if (d < best) {
                    best = d;
                    bestAt = i;
                }
            }
            // The next cell whose lower bound still lies below the best distance.
            for (;;) {
                if (depth == 0) {
                    if (bestAt == std::numeric_limits<std::uint32_t>::max())
                        return none;
                    squaredDistance = best;
                    return index_[bestAt];
                }
                const pending& next = stack[--depth];
                if (next.reach < best) {
                    at = next.at;
                    reach = next.reach;
                    std::copy_n(next.offsets, 3, offsets);
                    break;
                }
            }
            continue;
        }
        const int k = n.axis;
        const float beyondLow = q[k] - n.lowMax;   // above 0: q lies past the first child
        const float beforeHigh = q[k] - n.highMin; // below 0: q lies short of the second child
        std::uint32_t nearer = n.first, farther = n.second;
        float gap = beforeHigh * beforeHigh;
        if (beyondLow + beforeHigh >= 0.0f) {
            nearer = n.second;
            farther = n.first;
            gap = beyondLow * beyondLow;
        }
        // The farther child lies at least `gap` away along this axis: its lower bound replaces the
        // offset this axis had.
        const float farReach = reach + gap - offsets[k];
        if (farReach < best) {
            pending& later = stack[depth++];
            later.at = farther;
            later.reach = farReach;
            std::copy_n(offsets, 3, later.offsets);
            later.offsets[k] = gap;
        }
        at = nearer;
    }
}

} // namespace qelta::algorithms
