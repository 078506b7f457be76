/*
 * Prepares an octree build that threads share. Tree walks confirm that the top levels are complete
 * and collect the subtree roots at one depth. Samples are then sorted into blocks ordered by
 * phase, and that cell list feeds the graph constructor, which counts the signals a block must
 * wait for.
 */
#include "algorithms/reconstruction/octreeConstruction.h"

namespace qelta::algorithms::reconstruction::construction {

// Every node of function depth below `full` has children.
bool splitAbove(const OctNode& root, int full)
{
    for (const OctNode* node = &root; node;) {
        if (node->depth() - 1 < full && !node->children)
            return false;
        // Nodes at function depth `full` - 1 are tested for children but not descended into, so
        // the walk stays in the top levels however deep the tree is.
        node = (node->depth() - 1 < full - 1 && node->children) ? node->children : octNodeNextBranch(&root, node);
    }
    return true;
}

// The nodes of tree depth `depth`, which must all exist (every node above has children).
std::vector<OctNode*> subtreeTops(OctNode& root, int depth)
{
    std::vector<OctNode*> tops;
    for (OctNode* node = &root; node;) {
        if (node->depth() == depth)
            tops.push_back(node);
        node = (node->depth() < depth && node->children) ? node->children : octNodeNextBranch(&root, node);
    }
    return tops;
}

BlockGraph::BlockGraph(int side, const std::vector<int>& cells)
    : side_(side), cells_(cells), blockAt_(std::size_t(side) * std::size_t(side) * std::size_t(side), -1),
      earlier_(cells.size(), 0), around_(cells.size(), 0)
{
    for (std::size_t b = 0; b < cells_.size(); ++b)
        blockAt_[std::size_t(cells_[b])] = int(b);
    // Needs the finished `blockAt_`, since neighbours are looked up there. In a full grid of side
    // 2, cell 3 has phase 3: `earlier_` is 3 (phases 0, 1, 2) and `around_` is 8, itself included.
    for (int b = 0; b < blockCount(); ++b)
        forNeighbours(b, [&](int n, bool later) {
            ++around_[std::size_t(b)];
            if (later)
                ++earlier_[std::size_t(n)];
        });
}

void SampleBlocks::build(const std::vector<int>& sampleBlock)
{
    const int s = side();
    const std::size_t blocks = std::size_t(s) * std::size_t(s) * std::size_t(s);
    std::vector<int> count(blocks, 0), start(blocks, 0);
    for (int b : sampleBlock)
        if (b >= 0)
            ++count[std::size_t(b)];
    blockBegin.clear();
    blockCell.clear();
    int position = 0;
    for (int phase = 0; phase < 8; ++phase) {
        for (std::size_t b = 0; b < blocks; ++b) {
            if (!count[b] || cellPhase(int(b), s) != phase)
                continue;
            start[b] = position;
            blockBegin.push_back(position);
            blockCell.push_back(int(b));
            position += count[b];
        }
    }
    blockBegin.push_back(position);
    order.resize(std::size_t(position));
    // `start[b]` now serves as block b's write cursor, which keeps stream order within a block.
    // With side 2, {1, 0, -1, 1} gives `blockBegin` {0, 1, 3} and `order` {1, 0, 3}.
    for (std::size_t i = 0; i < sampleBlock.size(); ++i)
        if (sampleBlock[i] >= 0)
            order[std::size_t(start[std::size_t(sampleBlock[i])]++)] = int(i);
}

} // namespace qelta::algorithms::reconstruction::construction
