// What the finite-element steps of the reconstruction share about nodes: which flag marks a node
// that carries a function of the system's degree, the interior tests with their margins, the
// per-thread neighbour keys of a parallel loop, and the capture of an exception thrown inside a
// parallel loop so that it is rethrown after the loop has joined (OpenMP cannot pass it on).
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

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

// Loops shorter than their grain run on the calling thread: starting and joining a team costs
// more than the work of a few cheap iterations (and a lot on a machine busy with other work).
constexpr int LightLoopGrain = 4096; // a few operations per index
constexpr int RowLoopGrain = 256;    // one matrix row per index
constexpr int NodeLoopGrain = 32;    // one neighbourhood of integrals per index

inline int loopThreads(int threadCount)
{
    return std::max(1, threadCount);
}

// Long per-node loops run in chunks of this many nodes, with the tree's cancel request checked
// (and ReconstructionCancelled thrown) before each chunk, so that a cancel is seen within a
// fraction of a second at any depth.
constexpr int CancelChunk = 1 << 16;

template <class Tree, class Body>
void forChunks(const Tree& tree, int begin, int end, Body body)
{
    for (int from = begin; from < end; from += CancelChunk) {
        tree.throwIfCancelled();
        body(from, std::min(end, from + CancelChunk));
    }
}

// One neighbour key per thread of a loop, sized for tree depths 0 .. depth.
template <class Key>
std::vector<Key> threadKeys(int threads, int depth)
{
    std::vector<Key> keys(std::size_t(std::max(1, threads)));
    for (Key& k : keys)
        k.set(depth);
    return keys;
}

// Holds the first exception thrown by an iteration of a parallel loop; the loop body runs under
// `run`, and `rethrow` after the loop passes it on.
class LoopErrors {
public:
    template <class F>
    void run(F&& body) noexcept
    {
        if (failed_.load(std::memory_order_relaxed))
            return;
        try {
            body();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            failed_ = true;
        }
    }
    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

} // namespace qelta::algorithms::reconstruction
