/*
 * Builds neighbour windows without a cache, recursing to the root and deriving each depth's window
 * from its parent's on the way back.
 */
#include "algorithms/reconstruction/neighborKey.h"

namespace qelta::algorithms::reconstruction {

void octNodeGetNeighbors3(OctNode* node, NeighborWindow<3, 1>& out)
{
    out.clear();
    if (!node->parent) {
        out.n[1][1][1] = node;
        return;
    }
    NeighborWindow<3, 1> parent;
    octNodeGetNeighbors3(node->parent, parent);
    childWindow(node->offset(0) & 1, node->offset(1) & 1, node->offset(2) & 1, parent, out);
}

namespace {
template <int R>
void neighbors4(OctNode* node, NeighborWindow<4, R>& out)
{
    out.clear();
    if (!node->parent) {
        out.n[R][R][R] = node;
        return;
    }
    // Three parent entries per axis suffice: child positions span 0 .. 4 for R = 2 and 1 .. 5 for
    // R = 1, and halving either gives 0 .. 2.
    NeighborWindow<3, 1> parent;
    octNodeGetNeighbors3(node->parent, parent);
    childWindow(node->offset(0) & 1, node->offset(1) & 1, node->offset(2) & 1, parent, out);
}
} // namespace

void octNodeGetNeighbors4Low(OctNode* node, NeighborWindow<4, 2>& out)
{
    neighbors4(node, out);
}

void octNodeGetNeighbors4High(OctNode* node, NeighborWindow<4, 1>& out)
{
    neighbors4(node, out);
}

} // namespace qelta::algorithms::reconstruction
