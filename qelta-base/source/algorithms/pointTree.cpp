#include "algorithms/pointTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qelta::algorithms {

namespace {

// Points per leaf: a leaf is scanned whole, so a few more points cost little, while every level
// of the tree costs a visit.
constexpr std::uint32_t kLeafSize = 12;
constexpr std::uint32_t kNoPoint = std::numeric_limits<std::uint32_t>::max();

// What one search keeps: `admits` says whether a cell whose points lie at least `reach` away may
// still hold a point the search takes; `offer` hands it each point of a leaf it enters that lies no
// farther than `limit`. Points count below the bound, and a point at the distance of the last one
// kept beats it only with a lower index, so cells at exactly that distance are still entered.

struct nearestOne {
    float best;                  // the bound, then the distance of the point kept
    std::uint32_t at = kNoPoint; // the input index of the point kept
    bool admits(float reach) const { return reach < best || (reach == best && at != kNoPoint); }
    float limit() const { return best; }
    void offer(float d, std::uint32_t index)
    {
        if (d < best || (d == best && at != kNoPoint && index < at)) {
            best = d;
            at = index;
        }
    }
};

struct nearestSeveral {
    std::size_t k, count = 0;
    float bound;
    std::size_t* indices;
    float* distances; // both kept nearest first, a tie by index
    bool admits(float reach) const
    {
        return count < k ? reach < bound : reach <= distances[k - 1];
    }
    float limit() const { return count < k ? bound : distances[k - 1]; }
    void offer(float d, std::uint32_t index)
    {
        if (count < k ? !(d < bound) : (d > distances[k - 1] || (d == distances[k - 1] && index > indices[k - 1])))
            return;
        std::size_t at = count < k ? count++ : k - 1;
        for (; at > 0 && (distances[at - 1] > d || (distances[at - 1] == d && indices[at - 1] > index)); --at) {
            distances[at] = distances[at - 1];
            indices[at] = indices[at - 1];
        }
        distances[at] = d;
        indices[at] = index;
    }
};

struct everyWithin {
    float bound;
    std::vector<std::size_t>* found;
    bool admits(float reach) const { return reach < bound; }
    float limit() const { return bound; }
    void offer(float d, std::uint32_t index)
    {
        if (d < bound)
            found->push_back(index);
    }
};

bool finite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

pointTree::pointTree(const float* xyz, std::size_t count)
{
    std::vector<std::uint32_t> order = buildOrder(xyz, count);
    const std::size_t n = order.size();
    xyz_.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i)
        std::copy_n(xyz + 3 * std::size_t(order[i]), 3, &xyz_[3 * i]);
    index_ = std::move(order);
}

pointTree::pointTree(std::vector<float>&& xyz)
{
    const std::size_t count = xyz.size() / 3;
    std::vector<std::uint32_t> order = buildOrder(xyz.data(), count);
    const std::size_t n = order.size();
    // The points move into the tree's order where they are: position i takes input point order[i].
    // The points left out (not finite) take the places after the tree's, so that every place is
    // taken once and the moves go round in cycles; those places are cut off at the end.
    std::vector<std::uint32_t> from(order);
    from.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (position_[i] == n)
            from.push_back(static_cast<std::uint32_t>(i));
    std::vector<bool> placed(count, false);
    for (std::size_t start = 0; start < count; ++start) {
        if (placed[start])
            continue;
        float held[3];
        std::copy_n(&xyz[3 * start], 3, held);
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t source = from[at];
            if (source == start) {
                std::copy_n(held, 3, &xyz[3 * at]);
                break;
            }
            std::copy_n(&xyz[3 * source], 3, &xyz[3 * at]);
            at = source;
        }
    }
    xyz.resize(3 * n);
    xyz.shrink_to_fit();
    xyz_ = std::move(xyz);
    index_ = std::move(order);
}

std::vector<std::uint32_t> pointTree::buildOrder(const float* xyz, std::size_t count)
{
    if (count >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("pointTree: too many points");
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (finite(xyz + 3 * i))
            order.push_back(static_cast<std::uint32_t>(i));
    const auto n = static_cast<std::uint32_t>(order.size());
    position_.assign(count, n);
    if (n == 0)
        return order;
    for (int k = 0; k < 3; ++k)
        low_[k] = high_[k] = xyz[3 * std::size_t(order[0]) + k];
    for (const std::uint32_t i : order) {
        for (int k = 0; k < 3; ++k) {
            low_[k] = std::min(low_[k], xyz[3 * std::size_t(i) + k]);
            high_[k] = std::max(high_[k], xyz[3 * std::size_t(i) + k]);
        }
    }
    nodes_.reserve(2 * (n / kLeafSize + 1));
    build(xyz, order, 0, n, low_, high_);
    for (std::uint32_t i = 0; i < n; ++i)
        position_[order[i]] = i;
    return order;
}

std::uint32_t pointTree::build(const float* xyz, std::vector<std::uint32_t>& order, std::uint32_t begin,
                               std::uint32_t end, const float* low, const float* high)
{
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    if (end - begin <= kLeafSize) {
        // A leaf in index order: the tree is the same whatever order the partition left it in.
        std::sort(order.begin() + begin, order.begin() + end);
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
    const auto coordinate = [xyz, axis](std::uint32_t i) { return xyz[3 * std::size_t(i) + std::size_t(axis)]; };
    // Equal coordinates go by index: each child gets the same points whatever the library's
    // partition does.
    std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                     [&coordinate](std::uint32_t a, std::uint32_t b) {
                         const float ca = coordinate(a), cb = coordinate(b);
                         return ca < cb || (ca == cb && a < b);
                     });
    float lowMax = coordinate(order[begin]);
    for (std::uint32_t i = begin + 1; i < middle; ++i)
        lowMax = std::max(lowMax, coordinate(order[i]));
    const float highMin = coordinate(order[middle]);
    float firstHigh[3] = {high[0], high[1], high[2]}, secondLow[3] = {low[0], low[1], low[2]};
    firstHigh[axis] = lowMax;
    secondLow[axis] = highMin;
    const std::uint32_t first = build(xyz, order, begin, middle, low, firstHigh);
    const std::uint32_t second = build(xyz, order, middle, end, secondLow, high);
    node& n = nodes_[at];
    n.axis = axis;
    n.lowMax = lowMax;
    n.highMin = highMin;
    n.first = first;
    n.second = second;
    return at;
}

template <class Result>
Result pointTree::search(const float* q, Result result) const
{
    if (nodes_.empty())
        return result;
    // How far q lies outside a cell along each axis, squared, summed as a point's distance is: the
    // sum is never above the distance of any point in the cell (rounding keeps the order, as long
    // as every square and sum rounds on its own: the build never fuses them), so no cell that
    // holds a point the search takes is skipped. At the root the cell is the bounding
    // box; a query that is not a number admits nothing.
    struct cell {
        std::uint32_t at;
        float reach;
        float offsets[3];
    };
    auto reachOf = [](const float* o) { return o[0] + o[1] + o[2]; };
    cell current{0, 0.0f, {0.0f, 0.0f, 0.0f}};
    for (int k = 0; k < 3; ++k) {
        const float d = q[k] < low_[k] ? low_[k] - q[k] : (q[k] > high_[k] ? q[k] - high_[k] : 0.0f);
        current.offsets[k] = d * d;
    }
    current.reach = reachOf(current.offsets);
    if (!result.admits(current.reach) || !finite(q))
        return result;

    // Depth first, the nearer child at once and the farther one on a stack, so that the cells are
    // visited in the same order a recursive search visits them; a farther cell is entered only if
    // the search still admits it when it comes off the stack.
    cell stack[64];
    std::size_t depth = 0;
    for (;;) {
        const node& n = nodes_[current.at];
        if (n.axis < 0) {
            for (std::uint32_t i = n.first; i < n.second; ++i) {
                const float* p = &xyz_[3 * std::size_t(i)];
                const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
                const float d = dx * dx + dy * dy + dz * dz;
                if (d <= result.limit())
                    result.offer(d, index_[i]);
            }
            for (;;) {
                if (depth == 0)
                    return result;
                const cell& next = stack[--depth];
                if (result.admits(next.reach)) {
                    current = next;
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
        // The farther child lies `gap` away along this axis, which replaces this cell's offset
        // there (never smaller: the child lies inside this cell).
        const float saved = current.offsets[k];
        current.offsets[k] = gap;
        const float farReach = reachOf(current.offsets);
        if (result.admits(farReach)) {
            cell& later = stack[depth++];
            later.at = farther;
            later.reach = farReach;
            std::copy_n(current.offsets, 3, later.offsets);
        }
        current.offsets[k] = saved;
        current.at = nearer;
    }
}

std::size_t pointTree::nearest(const float* q, float bound, float& squaredDistance) const
{
    const nearestOne result = search(q, nearestOne{bound});
    if (result.at == kNoPoint)
        return none;
    squaredDistance = result.best;
    return result.at;
}

std::size_t pointTree::nearest(const float* q, std::size_t k, float bound, std::size_t* indices,
                               float* squaredDistances) const
{
    if (k == 0)
        return 0;
    return search(q, nearestSeveral{k, 0, bound, indices, squaredDistances}).count;
}

void pointTree::within(const float* q, float bound, std::vector<std::size_t>& found) const
{
    found.clear();
    search(q, everyWithin{bound, &found});
    std::sort(found.begin(), found.end());
}

} // namespace qelta::algorithms
