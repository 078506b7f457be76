#include "algorithms/reconstruction/sortedNodeTable.h"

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

void nodeTableSet(SortedNodeTable& table, OctNode& root, std::vector<int>* map)
{
    table.clear();
    const int rootDepth = root.depth();
    const int levels = rootDepth + root.maxDepth() + 1;
    table.levels_ = levels;
    table.sliceStart.resize(std::size_t(levels));
    for (int d = 0; d < levels; ++d)
        table.sliceStart[std::size_t(d)].assign((std::size_t(1) << d) + 1, 0);

    // Counting pass: slot z + 1 of each depth counts the nodes of slice z.
    std::int64_t total = 0;
    for (OctNode* n = &root; n; n = octNodeNextNode(&root, n)) {
        ++table.sliceStart[std::size_t(n->depth())][std::size_t(n->offset(2)) + 1];
        ++total;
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

    // Placing pass in depth-first order advances each slice's start to its end ...
    table.treeNodes.assign(std::size_t(running), nullptr);
    for (OctNode* n = &root; n; n = octNodeNextNode(&root, n)) {
        int& slot = table.sliceStart[std::size_t(n->depth())][std::size_t(n->offset(2))];
        table.treeNodes[std::size_t(slot++)] = n;
    }
    // ... so shifting each depth's entries up by one restores the starts.
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& s = table.sliceStart[std::size_t(d)];
        for (std::size_t j = s.size() - 1; j > 0; --j)
            s[j] = s[j - 1];
        s[0] = d == 0 ? 0 : table.sliceStart[std::size_t(d) - 1].back();
    }

    if (map) {
        map->resize(std::size_t(running));
        for (int i = 0; i < running; ++i)
            (*map)[std::size_t(i)] = table.treeNodes[std::size_t(i)]->nodeIndex;
    }
    for (int i = 0; i < running; ++i)
        table.treeNodes[std::size_t(i)]->nodeIndex = i;
}

} // namespace qelta::algorithms::reconstruction
