/*
 * Builds and walks an octree whose nodes hold depth and cell offsets in one key, and hands out
 * nodes in groups of eight. initChildren takes a group from the heap, the shared block allocator
 * or the calling thread's lane, as useAllocator and threadAllocatorLane decide, then derives the
 * children's keys from the parent's. The walks rely on the eight siblings lying side by side in
 * memory. The node counter and the allocator are process-wide, so ReconstructionSession serialises
 * their use, and setAllocator must precede the first request for block nodes.
 */
#include "algorithms/reconstruction/octNode.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/largeBlocks.h"

namespace qelta::algorithms::reconstruction {

std::uint64_t OctNode::nodeCount = 0;
bool OctNode::useAllocator = false;

namespace {

struct Allocator {
    int blockSize = 0;
    int blockIndex = 0;
    int freeCount = 0;
    std::vector<OctNode*> blocks;
    std::vector<OctNode*> laneBlocks; // whole blocks handed to lanes
    std::mutex laneLock;
    // The blocks' memory: a tree of millions of nodes takes a few slabs of huge pages instead of
    // thousands of separate mappings, each a system call under the process's memory-map lock.
    platform::SlabPool memory;

    ~Allocator() { reset(); }

    // Memory for one block of nodes, not yet constructed.
    OctNode* blockMemory()
    {
        return static_cast<OctNode*>(memory.take(std::size_t(blockSize) * sizeof(OctNode)));
    }

    void reset()
    {
        // A block's nodes are all constructed when it is taken, so all blockSize of them are
        // destroyed, handed out or not. blockSize is the loop bound and may be cleared only
        // afterwards.
        for (const std::vector<OctNode*>* list : {&blocks, &laneBlocks})
            for (OctNode* block : *list)
                for (int i = 0; i < blockSize; ++i)
                    block[i].~OctNode();
        blocks.clear();
        laneBlocks.clear();
        memory.releaseAll();
        blockSize = 0;
        blockIndex = 0;
        freeCount = 0;
    }
};

Allocator& allocator()
{
    static Allocator instance;
    return instance;
}

// Null means initChildren uses the shared allocator on this thread.
thread_local AllocatorLane* threadAllocatorLane = nullptr;

OctNode* laneNewElements(AllocatorLane& lane, int n)
{
    // Nodes left in the old block are skipped when too few remain: with blocks of 20 and requests
    // of 8, the last 4 stay unused until the reset. A lane keeps its pointer across a reset, so a
    // new tree needs a fresh lane.
    if (lane.freeCount < n) {
        Allocator& a = allocator();
        if (n > a.blockSize)
            throw std::runtime_error("[ERROR] Allocator: elements bigger than block-size: " + std::to_string(n) + ">" +
                                     std::to_string(a.blockSize));
        OctNode* block = nullptr;
        std::uint64_t first = 0;
        {
            // Under the lock only the block's memory and its run of node indices; the nodes are
            // constructed outside it.
            std::lock_guard<std::mutex> lock(a.laneLock);
            try {
                // Room in the list comes first, so push_back cannot throw once the block's memory
                // is taken.
                a.laneBlocks.reserve(a.laneBlocks.size() + 1);
                block = a.blockMemory();
            } catch (const std::bad_alloc&) {
                throw std::runtime_error("[ERROR] Failed to allocate memory");
            }
            a.laneBlocks.push_back(block);
            // Claims indices for the whole block at once: from a counter of 100 and blocks of
            // 1024, this lane gets 100 to 1123 and the next block starts at 1124.
            first = OctNode::nodeCount;
            OctNode::nodeCount += std::uint64_t(a.blockSize);
        }
        for (int i = 0; i < a.blockSize; ++i)
            new (block + i) OctNode(int(std::uint32_t(first + std::uint64_t(i))));
        lane.next = block;
        lane.freeCount = a.blockSize;
    }
    OctNode* result = lane.next;
    lane.next += n;
    lane.freeCount -= n;
    return result;
}

std::mutex& sessionMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

// Takes no lock, and constructing a block advances nodeCount node by node, so this must not run
// while other threads allocate, through lanes or otherwise.
OctNode* allocatorNewElements(int n)
{
    Allocator& a = allocator();
    if (n > a.blockSize)
        throw std::runtime_error("[ERROR] Allocator: elements bigger than block-size: " + std::to_string(n) + ">" +
                                 std::to_string(a.blockSize));
    if (a.freeCount < n) {
        // Also true right after allocatorSet, when -1 equals 0 - 1; the increment below then makes
        // block 0 current.
        if (a.blockIndex == int(a.blocks.size()) - 1) {
            OctNode* block = nullptr;
            try {
                // Room first, so a failure leaves the allocator as it was.
                if (a.blocks.size() == a.blocks.capacity())
                    a.blocks.reserve(std::max<std::size_t>(16, 2 * a.blocks.size()));
                block = a.blockMemory();
            } catch (const std::bad_alloc&) {
                throw std::runtime_error("[ERROR] Failed to allocate memory");
            }
            for (int i = 0; i < a.blockSize; ++i)
                new (block + i) OctNode();
            a.blocks.push_back(block);
        }
        ++a.blockIndex;
        a.freeCount = a.blockSize;
    }
    // The used part of the block is the offset: with blocks of 1024 and 1016 free, the run starts
    // at node 8.
    OctNode* result = a.blocks[std::size_t(a.blockIndex)] + (a.blockSize - a.freeCount);
    a.freeCount -= n;
    return result;
}

void allocatorReset()
{
    allocator().reset();
}

void allocatorSet(int blockSize)
{
    Allocator& a = allocator();
    a.reset();
    a.blockSize = blockSize;
    a.blockIndex = -1;
    a.freeCount = 0;
}

AllocatorState allocatorState()
{
    const Allocator& a = allocator();
    // The block count leaves out blocks handed to lanes.
    return {a.blockSize, a.blockIndex, a.freeCount, int(a.blocks.size())};
}

// Scopes nest, as each restores the lane it found; one must end on the thread that began it.
AllocatorLaneScope::AllocatorLaneScope(AllocatorLane& lane) : previous_(threadAllocatorLane)
{
    threadAllocatorLane = &lane;
}

AllocatorLaneScope::~AllocatorLaneScope()
{
    threadAllocatorLane = previous_;
}

// lock_ is declared first, so the switch is read with the lock held. The mutex is not recursive: a
// thread must not open a second session inside its first.
ReconstructionSession::ReconstructionSession() : lock_(sessionMutex()), savedUseAllocator_(OctNode::useAllocator) {}

ReconstructionSession::~ReconstructionSession()
{
    // Must precede restoring the switch: ~OctNode reads it, and with it off would call delete[] on
    // children that live in blocks. The lock is released after this body, when lock_ is destroyed.
    allocatorReset();
    OctNode::useAllocator = savedUseAllocator_;
}

OctNode::OctNode() : nodeIndex(int(std::uint32_t(nodeCount))), flags(0)
{
    ++nodeCount;
}

OctNode::~OctNode()
{
    if (!useAllocator && children)
        delete[] children;
    children = nullptr;
    parent = nullptr;
}

bool OctNode::initChildren()
{
    if (useAllocator) {
        children = threadAllocatorLane ? laneNewElements(*threadAllocatorLane, 8) : allocatorNewElements(8);
    } else {
        // The pointer is cleared before the new allocation, so a failure leaves a leaf and not a
        // dangling array.
        delete[] children;
        children = nullptr;
        try {
            children = new OctNode[8];
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("Failed to initialize children in OctNode::initChildren");
        }
    }
    const int d = depth();
    const int x = offset(0), y = offset(1), z = offset(2);
    // Each offset doubles and gains one bit of c: under x = 3, child 5 (binary 101) gets x = 7, y
    // = 2y and z = 2z + 1. Nothing checks the depth here; a node already at MaxTreeDepth would
    // give children whose offsets lose their top bit.
    for (int c = 0; c < 8; ++c) {
        OctNode& child = children[c];
        child.parent = this;
        child.children = nullptr;
        child.key = makeKey(d + 1, 2 * x + (c & 1), 2 * y + ((c >> 1) & 1), 2 * z + ((c >> 2) & 1));
    }
    return true;
}

int OctNode::maxDepth() const
{
    // Iterative over the subtree: the deepest node's depth minus this node's depth.
    const int base = depth();
    int deepest = base;
    for (const OctNode* n = this; n; n = octNodeNextNode(this, n))
        deepest = std::max(deepest, n->depth());
    return deepest - base;
}

// Existing children are kept and filled in below; a leaf with levels = 2 gains 8 + 64 nodes.
void OctNode::setFullDepth(int levels)
{
    if (levels <= 0)
        return;
    if (!children)
        initChildren();
    for (int c = 0; c < 8; ++c)
        children[c].setFullDepth(levels - 1);
}

void OctNode::setAllocator(int blockSize)
{
    useAllocator = blockSize > 0;
    allocatorSet(blockSize);
}

const OctNode* octNodeNextBranch(const OctNode* root, const OctNode* node)
{
    // Climbs until an ancestor has a next sibling: from child 7 of child 2 it reaches child 3.
    // Testing for root before looking at siblings keeps the walk inside the subtree, so a call
    // with node equal to root gives null.
    while (node && node != root && node->parent) {
        const int c = int(node - node->parent->children);
        if (c < 7)
            return node + 1;
        node = node->parent;
    }
    return nullptr;
}

OctNode* octNodeNextBranch(const OctNode* root, OctNode* node)
{
    return const_cast<OctNode*>(octNodeNextBranch(root, static_cast<const OctNode*>(node)));
}

const OctNode* octNodeNextNode(const OctNode* root, const OctNode* node)
{
    // A loop must stop at null, since passing it back in starts the walk again.
    if (!node)
        return root;
    if (node->children)
        return node->children;
    return octNodeNextBranch(root, node);
}

OctNode* octNodeNextNode(const OctNode* root, OctNode* node)
{
    return const_cast<OctNode*>(octNodeNextNode(root, static_cast<const OctNode*>(node)));
}

void octNodeRefineToDepth(OctNode* node, int depth)
{
    // Compares function depth, one less than tree depth. With depth = 2 a bare root is split down
    // to tree depth 3, giving 512 leaves, including those outside the unit cube.
    if (node->depth() != 0 && node->depth() - 1 >= depth)
        return;
    if (!node->children)
        node->initChildren();
    for (int c = 0; c < 8; ++c)
        octNodeRefineToDepth(node->children + c, depth);
}

void octNodeStartAndWidth(const OctNode* node, double start[3], double& width)
{
    const int d = node->depth();
    // At tree depth 3 the width is 0.25, so offset 5 starts at 1.25, beyond the unit cube.
    width = 1.0 / double(1 << d) * 2.0; // 2^-(d-1); the root spans [0, 2]
    for (int a = 0; a < 3; ++a)
        start[a] = node->offset(a) * width;
}

namespace {
// lo <= o < hi on every axis for a node of depth >= 1.
bool offsetsWithin(const OctNode* node, int lo, int hiFromR)
{
    if (!node)
        return false;
    const int d = node->depth();
    if (d < 1)
        return false;
    // Number of cells along one edge of the unit cube at this depth. The upper bound r - hiFromR
    // is exclusive: at depth 4, r is 8 and bounds (3, 3) accept only offsets 3 and 4.
    const int r = 1 << (d - 1);
    for (int a = 0; a < 3; ++a) {
        const int o = node->offset(a);
        if (o < lo || o >= r - hiFromR)
            return false;
    }
    return true;
}
} // namespace

bool octNodeIsInterior(const OctNode* node)
{
    return offsetsWithin(node, 3, 3);
}

bool octNodeIsInterior2(const OctNode* node)
{
    return offsetsWithin(node, 3, 2);
}

bool octNodeIsInterior1(const OctNode* node)
{
    return offsetsWithin(node, 2, 2);
}

bool octNodeInCube(const OctNode* node)
{
    return offsetsWithin(node, 0, 0);
}

bool octNodeIsFemNode(const OctNode* node, bool dirichlet)
{
    // The -1 raises the exclusive bound to r + 1, admitting offset r itself: at depth 3 this
    // accepts 0 to 4, against 1 to 3 with dirichlet. At depth 1 dirichlet accepts no node.
    return dirichlet ? offsetsWithin(node, 1, 0) : offsetsWithin(node, 0, -1);
}

} // namespace qelta::algorithms::reconstruction
