#include "algorithms/reconstruction/sortedNodeTable.h"

#include "algorithms/parallelFor.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace qelta::algorithms::reconstruction {

namespace {
[[noreturn]] void outOfRange(const char* text)
{
    std::cout << text << std::flush;
    throw std::out_of_range("sorted node table: depth or slice out of range");
}
} // namespace

int SortedNodeTable::begin(int depth) const
{
    if (depth < 0 || depth >= levels_)
        outOfRange("uh oh\n");
    return sliceStart[std::size_t(depth)][0];
}

int SortedNodeTable::end(int depth) const
{
    if (depth < 0 || depth >= levels_)
        outOfRange("uh oh\n");
    return sliceStart[std::size_t(depth)].back();
}

int SortedNodeTable::begin(int depth, int slice) const
{
    if (depth < 0 || depth >= levels_ || slice < 0 || slice >= (1 << depth))
        outOfRange("uh oh\n");
    return sliceStart[std::size_t(depth)][std::size_t(slice)];
}

int SortedNodeTable::end(int depth, int slice) const
{
    if (depth < 0 || depth >= levels_ || slice < 0 || slice >= (1 << depth))
        outOfRange("uh oh\n");
    return sliceStart[std::size_t(depth)][std::size_t(slice) + 1];
}

int SortedNodeTable::size(int depth) const
{
    if (depth < 0 || depth >= levels_)
        outOfRange("uhoh\n");
    return sliceStart[std::size_t(depth)].back() - sliceStart[std::size_t(depth)][0];
}

void SortedNodeTable::clear()
{
    sliceStart.clear();
    treeNodes.clear();
    levels_ = 0;
}

namespace {
// The deepest depth (at most 4 below the root) above which every node has children: the depth of
// the subtrees that the table passes handle in parallel; the root's own depth when there is none.
int completeDepth(const OctNode& root, int levels)
{
    const int limit = std::min(root.depth() + 4, root.depth() + levels - 1);
    int depth = limit;
    for (const OctNode* n = &root; n;) {
        if (n->depth() < depth && !n->children)
            depth = n->depth();
        n = (n->depth() < depth - 1 && n->children) ? n->children : octNodeNextBranch(&root, n);
    }
    return depth;
}
} // namespace

void nodeTableSet(SortedNodeTable& table, OctNode& root, platform::LargeVector<int>* map, int threads,
                  const std::function<void(OctNode*)>& visit)
{
    table.clear();
    const int rootDepth = root.depth();
    const int levels = rootDepth + root.maxDepth() + 1;
    table.levels_ = levels;
    table.sliceStart.resize(std::size_t(levels));
    for (int d = 0; d < levels; ++d)
        table.sliceStart[std::size_t(d)].assign((std::size_t(1) << d) + 1, 0);

    // Subtrees below `top` in parallel, in depth-first order of their roots; the nodes above on this
    // thread. A subtree root with z offset zt covers, at depth d, the slices zt 2^(d - top) ..
    // (zt + 1) 2^(d - top) - 1, and keeps a count (then a cursor) per depth and slice of its own.
    const int top = threads > 1 ? completeDepth(root, levels) : rootDepth;
    std::vector<OctNode*> tops;
    if (top > rootDepth)
        for (OctNode* n = &root; n;) {
            if (n->depth() == top)
                tops.push_back(n);
            n = (n->depth() < top && n->children) ? n->children : octNodeNextBranch(&root, n);
        }
    // The first local slot of depth d in a subtree's record, and the record's size.
    std::vector<std::size_t> localStart(std::size_t(levels) + 1, 0);
    for (int d = top; d < levels; ++d)
        localStart[std::size_t(d) + 1] = localStart[std::size_t(d)] + (std::size_t(1) << (d - top));
    const std::size_t localSize = tops.empty() ? 0 : localStart[std::size_t(levels)];
    platform::LargeVector<std::int64_t> local(tops.size() * localSize, 0);
    auto above = [&](auto visit) {
        for (OctNode* n = &root; n;) {
            visit(n);
            n = tops.empty() ? octNodeNextNode(&root, n)
                             : (n->depth() < top - 1 && n->children) ? n->children : octNodeNextBranch(&root, n);
        }
    };
    auto localSlot = [&](std::size_t t, const OctNode* n) {
        const int d = n->depth();
        return t * localSize + localStart[std::size_t(d)] +
               std::size_t(n->offset(2) - (tops[t]->offset(2) << (d - top)));
    };

    // Counting pass: slot z + 1 of each depth counts the nodes of slice z.
    std::int64_t total = 0;
    above([&](OctNode* n) {
        ++table.sliceStart[std::size_t(n->depth())][std::size_t(n->offset(2)) + 1];
        ++total;
    });
    parallelForWithExceptions(threads, 0, (long long)tops.size(), [&](int, long long t) {
        for (OctNode* n = tops[std::size_t(t)]; n; n = octNodeNextNode(tops[std::size_t(t)], n))
            ++local[localSlot(std::size_t(t), n)];
    }, 1);
    for (std::size_t t = 0; t < tops.size(); ++t)
        for (int d = top; d < levels; ++d)
            for (std::size_t k = 0; k < (std::size_t(1) << (d - top)); ++k) {
                const std::int64_t n = local[t * localSize + localStart[std::size_t(d)] + k];
                table.sliceStart[std::size_t(d)][(std::size_t(tops[t]->offset(2)) << (d - top)) + k + 1] += int(n);
                total += n;
            }
    if (total > std::numeric_limits<int>::max())
        throw std::length_error("octree has more nodes than a 32-bit index can hold");

    // Prefix sums running on from depth to depth: slot z becomes the start of slice z.
    int running = 0;
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& s = table.sliceStart[std::size_t(d)];
        s[0] = running;
        for (std::size_t j = 1; j < s.size(); ++j)
            s[j] += s[j - 1];
        running = s.back();
    }

    // Placing pass in depth-first order, which also renumbers each node to its position (the map
    // keeping its former index), advances each slice's start to its end ...
    table.treeNodes.assign(std::size_t(running), nullptr);
    if (map)
        map->resize(std::size_t(running));
    auto place = [&](OctNode* n, int position) {
        table.treeNodes[std::size_t(position)] = n;
        if (map)
            (*map)[std::size_t(position)] = n->nodeIndex;
        n->nodeIndex = position;
        if (visit)
            visit(n);
    };
    above([&](OctNode* n) { place(n, table.sliceStart[std::size_t(n->depth())][std::size_t(n->offset(2))]++); });
    // ... the subtrees' counts becoming their cursors, in the roots' depth-first order ...
    for (std::size_t t = 0; t < tops.size(); ++t)
        for (int d = top; d < levels; ++d)
            for (std::size_t k = 0; k < (std::size_t(1) << (d - top)); ++k) {
                std::int64_t& n = local[t * localSize + localStart[std::size_t(d)] + k];
                int& slot = table.sliceStart[std::size_t(d)][(std::size_t(tops[t]->offset(2)) << (d - top)) + k];
                const std::int64_t count = n;
                n = slot;
                slot += int(count);
            }
    parallelForWithExceptions(threads, 0, (long long)tops.size(), [&](int, long long t) {
        for (OctNode* n = tops[std::size_t(t)]; n; n = octNodeNextNode(tops[std::size_t(t)], n))
            place(n, int(local[localSlot(std::size_t(t), n)]++));
    }, 1);
    // ... so shifting each depth's entries up by one restores the starts.
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& s = table.sliceStart[std::size_t(d)];
        for (std::size_t j = s.size() - 1; j > 0; --j)
            s[j] = s[j - 1];
        s[0] = d == 0 ? 0 : table.sliceStart[std::size_t(d) - 1].back();
    }
}

} // namespace qelta::algorithms::reconstruction
