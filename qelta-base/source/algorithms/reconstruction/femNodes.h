// What the finite-element steps of the reconstruction share about nodes: which flag marks a node
// that carries a function of the system's degree, the interior tests with their margins, the
// per-thread neighbour keys of a parallel loop, and the grains of the loops.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "algorithms/parallelFor.h"
#include "algorithms/taskGraph.h"
#include "algorithms/reconstruction/neighborKey.h"
#include "algorithms/reconstruction/octNode.h"

namespace qelta::algorithms::reconstruction {

template <int Degree>
struct FemDegree {
    static_assert(Degree >= 1 && Degree <= 3, "B-spline degrees 1 to 3");
    // Degree 2 functions sit on the cells of the unit cube; degrees 1 and 3 on their corners.
    static constexpr std::uint8_t functionFlag = Degree == 2 ? OctNode::InCubeFlag : OctNode::FemFlag;
    static bool hasFunction(const OctNode* n) { return n && (n->flags & functionFlag); }
    // A key whose cached parent windows yield every window the degree's loops look up (up to
    // 5 wide for degrees 1 and 2, 7 wide for degree 3).
    using Key = std::conditional_t<Degree == 3, NeighborKey5, NeighborKey3>;
};

inline bool inCube(const OctNode* n)
{
    return n && (n->flags & OctNode::InCubeFlag);
}

// True when the node has tree depth d >= 1 and every offset o satisfies lo <= o <= 2^(d-1) - hi.
inline bool withinMargins(const OctNode* node, int lo, int hi)
{
    if (!node)
        return false;
    const int d = node->depth();
    if (d < 1)
        return false;
    const int top = (1 << (d - 1)) - hi;
    for (int a = 0; a < 3; ++a) {
        const int o = node->offset(a);
        if (o < lo || o > top)
            return false;
    }
    return true;
}

// The system rows of a node may take the depth's stencils: every function of its (2D+1)-wide
// neighbourhood lies away from the folds at the domain ends (degree 1: 2 <= o <= 2^D - 2,
// degree 2: 3 <= o <= 2^D - 4, degree 3: 5 <= o <= 2^D - 5, D the local depth).
template <int Degree>
bool isInteriorNode(const OctNode* node)
{
    return Degree == 1 ? withinMargins(node, 2, 2) : Degree == 2 ? withinMargins(node, 3, 4) : withinMargins(node, 5, 5);
}

// The smallest block of a parallel loop (parallelFor.h): enough work that handing it to another
// thread costs little beside it. Loops shorter than their grain run on the calling thread.
constexpr int LightLoopGrain = 16384; // a few operations per index
constexpr int RowLoopGrain = 1024;    // one matrix row per index
constexpr int NodeLoopGrain = 256;    // one neighbourhood of integrals per index

inline int loopThreads(int threadCount)
{
    return std::max(1, threadCount);
}

// The tree's cancel request as the tasks of one parallel step ask it: one task at a time, and
// once it has been seen no more (every later ask throws the same), so that the caller's
// iCancel is never asked from two threads at once.
template <class Tree>
class SharedCancelCheck {
public:
    explicit SharedCancelCheck(const Tree& tree) : tree_(tree) {}

    void operator()()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_)
            std::rethrow_exception(seen_);
        try {
            tree_.throwIfCancelled();
        } catch (...) {
            seen_ = std::current_exception();
            throw;
        }
    }

private:
    const Tree& tree_;
    std::mutex mutex_;
    std::exception_ptr seen_;
};

// body(slot, i) over [begin, end) as forNodes, in one loop with no join between its parts: each
// block checks the tree's cancel request before every CancelCheck indices (a throw cancels the
// rest of the loop), so a cancel is seen within a fraction of a second at any depth, while a
// thread that the machine holds back costs the loop only its own block and never a wait of all
// at a join.
constexpr int CancelCheck = 4096;

template <class Tree, class Body>
void forNodesChecked(const Tree& tree, long long begin, long long end, long long grain, Body&& body)
{
    SharedCancelCheck<Tree> checkCancel(tree);
    checkCancel();
    parallelBlocks(loopThreads(tree.threadCount), begin, end, grain, [&](int slot, long long from, long long to) {
        for (long long i = from; i < to; ++i) {
            if (i > from && (i - from) % CancelCheck == 0)
                checkCancel();
            body(slot, i);
        }
    });
}

// One neighbour key per slot of a loop, sized for tree depths 0 .. depth.
template <class Key>
PerSlot<Key> threadKeys(int threads, int depth)
{
    PerSlot<Key> keys(std::max(1, threads));
    keys.forEach([&](Key& k) { k.set(depth); });
    return keys;
}

// body(slot, i) over [begin, end) in blocks of at least `grain`, on the tree's threads; the slot
// picks the thread's scratch (keys) and is below max(1, threadCount).
template <class Tree, class Body>
void forNodes(const Tree& tree, long long begin, long long end, long long grain, Body&& body)
{
    parallelForWithExceptions(loopThreads(tree.threadCount), begin, end, body, grain);
}

} // namespace qelta::algorithms::reconstruction
