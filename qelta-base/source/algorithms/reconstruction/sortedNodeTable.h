// The table of all octree nodes in solver order: by tree depth, within a depth by z slice, within
// a slice in depth-first order. After `nodeTableSet` every node's index is its table position, so
// each depth and each of its slices are contiguous index ranges of every per-node array.
// Accessors asked for a depth or slice outside the table print "uh oh" (or "uhoh") on standard
// output and throw std::out_of_range instead of reading past the table.
#pragma once

#include <functional>
#include <vector>

#include "algorithms/reconstruction/octNode.h"
#include "platform/largeBlocks.h"

namespace qelta::algorithms::reconstruction {

class SortedNodeTable {
public:
    // sliceStart[d][s]: position of the first node of depth d in slice s; sliceStart[d][2^d] the
    // end of depth d (= sliceStart[d + 1][0]).
    std::vector<std::vector<int>> sliceStart;
    // Nodes in table order.
    platform::LargeVector<OctNode*> treeNodes;

    int levels() const { return levels_; }
    int begin(int depth) const;
    int end(int depth) const;
    int begin(int depth, int slice) const;
    int end(int depth, int slice) const;
    int size() const { return levels_ ? sliceStart[levels_ - 1].back() : 0; }
    int size(int depth) const;
    OctNode* operator[](int i) const { return treeNodes[std::size_t(i)]; }
    void clear();

private:
    friend void nodeTableSet(SortedNodeTable&, OctNode&, platform::LargeVector<int>*, int,
                             const std::function<void(OctNode*)>&);
    int levels_ = 0;
};

// Fills the table with the subtree of `root` (levels = root's maxDepth + 1), sets map[i] (when
// given) to the former index of the node at position i and renumbers every node to its position.
// Two iterative passes, over the subtrees below the first depths on `threads` threads when the
// tree is complete there; throws std::length_error when the node count exceeds the 32-bit index.
// `visit` (when given) is called for every node as it is placed, on the thread that places it.
void nodeTableSet(SortedNodeTable& table, OctNode& root, platform::LargeVector<int>* map, int threads = 1,
                  const std::function<void(OctNode*)>& visit = {});

} // namespace qelta::algorithms::reconstruction
