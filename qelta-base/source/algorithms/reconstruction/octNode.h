// The node of the reconstruction octree and the process-wide block allocator its children come
// from. A node packs its tree depth and three cell offsets into one 64-bit key; everything else a
// reconstruction computes per node lives in arrays indexed by the node's index. Tree depth d
// (root 0) carries the B-spline functions of function depth d - 1; the unit cube of the
// reconstruction is child 0 of the root. Failures (a request the allocator cannot serve) throw
// std::runtime_error with the "[ERROR] ..." text; nothing here ends the process.
#pragma once

#include <cstdint>
#include <mutex>

namespace qelta::algorithms::reconstruction {

class OctNode {
public:
    static constexpr std::uint64_t DepthMask = 31;
    static constexpr std::uint64_t OffsetMask = 0x7FFFF;
    static constexpr int OffsetBits = 19;
    static constexpr int OffsetShift1 = 5;
    static constexpr int OffsetShift2 = OffsetShift1 + OffsetBits;
    static constexpr int OffsetShift3 = OffsetShift2 + OffsetBits;
    // Deepest tree depth whose offsets fit the key: function depth 18.
    static constexpr int MaxTreeDepth = OffsetBits;

    // Flag bits, set by the tree finalisation.
    static constexpr std::uint8_t InCubeFlag = 1; // the cell lies in the unit cube
    static constexpr std::uint8_t FemFlag = 2;    // the node carries a finite-element function

    // Takes its index from `nodeCount`, which it advances; key, parent and children are zero and
    // the flags are left as they are.
    OctNode();
    // A node of an allocator lane's block, with its index given (the counter is not touched).
    explicit OctNode(int index) : nodeIndex(index), flags(0) {}
    // Frees the children array with its subtrees only while the allocator is not in use.
    ~OctNode();
    OctNode(const OctNode&) = delete;
    OctNode& operator=(const OctNode&) = delete;

    std::uint64_t key = 0;
    OctNode* parent = nullptr;
    OctNode* children = nullptr; // 8 nodes, child c = x bit + 2 y bit + 4 z bit; null for a leaf
    int nodeIndex;
    std::uint8_t flags;

    // Counter of constructed nodes; the mesh driver sets it to 0 before it builds a tree.
    static std::uint64_t nodeCount;
    // Children arrays come from the block allocator while this is set.
    static bool useAllocator;

    static std::uint64_t makeKey(int depth, int x, int y, int z)
    {
        return (std::uint64_t(depth) & DepthMask) | ((std::uint64_t(x) & OffsetMask) << OffsetShift1) |
               ((std::uint64_t(y) & OffsetMask) << OffsetShift2) | ((std::uint64_t(z) & OffsetMask) << OffsetShift3);
    }
    int depth() const { return int(key & DepthMask); }
    int offset(int axis) const
    {
        static constexpr int shifts[3] = {OffsetShift1, OffsetShift2, OffsetShift3};
        return int((key >> shifts[axis]) & OffsetMask);
    }
    // The node's local depth (function depth: tree depth - 1, -1 for the root) and its offsets.
    void depthAndOffset(int& d, int off[3]) const
    {
        d = depth() - 1;
        off[0] = offset(0);
        off[1] = offset(1);
        off[2] = offset(2);
    }
    // Child number of this node under its parent (0 for the root).
    int childNumber() const { return (offset(0) & 1) | ((offset(1) & 1) << 1) | ((offset(2) & 1) << 2); }
    bool hasFlag(std::uint8_t f) const { return (flags & f) != 0; }

    // Gives the node 8 children keyed from its own key. Without the allocator an existing
    // children array is freed first. Returns true.
    bool initChildren();
    // 0 for a leaf, else 1 + the largest value over the children.
    int maxDepth() const;
    // Gives every node fewer than `levels` levels below this one its children.
    void setFullDepth(int levels);

    // Switches children to the allocator and prepares it for a new tree with blocks of
    // `blockSize` nodes; every node of earlier trees is released.
    static void setAllocator(int blockSize);
};

// Depth-first successor of `node` within the subtree of `root` (children before siblings); null at
// the end. With a null node it returns root.
OctNode* octNodeNextNode(const OctNode* root, OctNode* node);
const OctNode* octNodeNextNode(const OctNode* root, const OctNode* node);
// The node after the whole subtree of `node` in depth-first order, within root's subtree.
OctNode* octNodeNextBranch(const OctNode* root, OctNode* node);
const OctNode* octNodeNextBranch(const OctNode* root, const OctNode* node);
// Splits every leaf of the subtree whose function depth is below `depth`; the root (tree depth
// 0) is always split.
void octNodeRefineToDepth(OctNode* node, int depth);

// Cell of a node in the coordinates of the unit cube: lower corner and edge length 2^-(d-1).
void octNodeStartAndWidth(const OctNode* node, double start[3], double& width);

// Interior tests of the finite-element loops: all false for a null node or the root. With
// R = 2^(d-1): octNodeIsInterior 3 <= o < R - 3, octNodeIsInterior2 2 < o < R - 2,
// octNodeIsInterior1 1 < o < R - 2, on every axis.
bool octNodeIsInterior(const OctNode* node);
bool octNodeIsInterior2(const OctNode* node);
bool octNodeIsInterior1(const OctNode* node);
// The cell lies in the unit cube: 0 <= o <= R - 1 on every axis.
bool octNodeInCube(const OctNode* node);
// The node carries a finite-element function: 0 <= o <= R, or 0 < o < R with Dirichlet boundaries.
bool octNodeIsFemNode(const OctNode* node, bool dirichlet);

// The node block allocator: runs of consecutive, constructed nodes from blocks that are only
// given back all at once.
// Returns `n` consecutive nodes; throws std::runtime_error "[ERROR] Allocator: elements bigger
// than block-size: n>size" when n exceeds the block size (also while the allocator is unset), and
// "[ERROR] Failed to allocate memory" when a block cannot be had (the allocator is then unchanged).
OctNode* allocatorNewElements(int n);
// Destroys and frees every block; block size, current block and free count become 0.
void allocatorReset();
// allocatorReset, then block size `blockSize`, no current block (-1), nothing free.
void allocatorSet(int blockSize);

// A thread's own run of allocator nodes, so that threads building disjoint parts of one tree take
// children without a lock per node: while a `AllocatorLaneScope` is alive on a thread, every
// initChildren of that thread (with the allocator in use) takes its nodes from the lane, which
// takes whole blocks from the allocator under its lock. Node indices stay below the node
// counter. Blocks of lanes are freed with the allocator's.
struct AllocatorLane {
    OctNode* next = nullptr;
    int freeCount = 0;
};

class AllocatorLaneScope {
public:
    explicit AllocatorLaneScope(AllocatorLane& lane);
    ~AllocatorLaneScope();
    AllocatorLaneScope(const AllocatorLaneScope&) = delete;
    AllocatorLaneScope& operator=(const AllocatorLaneScope&) = delete;

private:
    AllocatorLane* previous_;
};

struct AllocatorState {
    int blockSize;
    int blockIndex;
    int freeCount;
    int blockCount;
};
AllocatorState allocatorState();

// One reconstruction at a time owns the node counter and the allocator: the session takes the
// process-wide lock, and when it ends it releases every allocated node and restores the allocator
// switch. Every tree built inside the session must be destroyed before the session ends.
class ReconstructionSession {
public:
    ReconstructionSession();
    ~ReconstructionSession();
    ReconstructionSession(const ReconstructionSession&) = delete;
    ReconstructionSession& operator=(const ReconstructionSession&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    bool savedUseAllocator_;
};

} // namespace qelta::algorithms::reconstruction
