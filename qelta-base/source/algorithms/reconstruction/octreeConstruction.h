// The pieces of the octree's parallel construction (SetTree, FinalizeTree). Threads build
// disjoint parts of the tree at once: the samples of a batch are grouped into blocks, cells of a
// depth at which the tree is already complete, and blocks far enough apart to share no node run
// together (`SampleBlocks`). Values by node go into `NodeScratch`, chunked storage that never moves
// while threads write to it; splats at and above the block depth, where blocks share nodes, are
// summed per block (`CoarseSplats`) and added afterwards in block order, so the tree and its values
// are the same for every thread count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/parallelFor.h"
#include "algorithms/taskGraph.h"
#include "algorithms/reconstruction/neighborKey.h"
#include "algorithms/reconstruction/nodeValueArray.h"
#include "algorithms/reconstruction/octNode.h"
#include "platform/largeBlocks.h"

namespace qelta::algorithms::reconstruction::construction {

// Every node of function depth below `full` has children.
bool splitAbove(const OctNode& root, int full);

// The nodes of tree depth `depth`, which must all exist (every node above has children).
std::vector<OctNode*> subtreeTops(OctNode& root, int depth);

// The deepest depth over subtrees, as a sum for parallelSum.
struct MaxDepth {
    int value = 0;
    MaxDepth& operator+=(const MaxDepth& o)
    {
        value = std::max(value, o.value);
        return *this;
    }
};

// Samples per batch of the splat passes, and the deepest block depth of their parallel scheme (16^3
// blocks).
constexpr int BatchSize = 1 << 18;
constexpr int MaxBlockDepth = 4;

template <class T>
void addValue(T& into, T&& v)
{
    into += v;
}

template <class Real>
void addValue(ScreeningPoint<Real>& into, ScreeningPoint<Real>&& v)
{
    into.position += v.position;
    into.weight += v.weight;
    into.sampleIndices.insert(into.sampleIndices.end(), v.sampleIndices.begin(), v.sampleIndices.end());
}

// Values by node index while threads build disjoint parts of the tree: chunks of slots made on
// first touch (by compare-and-swap), so no thread moves storage that another one writes to. Each
// slot is written by one thread at a time (the caller's partition guarantees that).
template <class T>
class NodeScratch {
public:
    static constexpr int Bits = 12;
    static constexpr std::size_t ChunkSize = std::size_t(1) << Bits;
    static constexpr std::size_t ChunkCount = std::size_t(1) << (31 - Bits);

    NodeScratch() : chunks_(platform::uninitialisedArray<std::atomic<Chunk*>>(ChunkCount))
    {
        for (std::size_t c = 0; c < ChunkCount; ++c)
            chunks_[c].store(nullptr, std::memory_order_relaxed);
    }
    ~NodeScratch()
    {
        for (std::size_t c = 0; c < ChunkCount; ++c)
            if (Chunk* chunk = chunks_[c].load(std::memory_order_relaxed))
                chunk->~Chunk();
    }
    NodeScratch(const NodeScratch&) = delete;
    NodeScratch& operator=(const NodeScratch&) = delete;

    // The node's slot, marked as touched (zero when new).
    T& at(const OctNode* node)
    {
        const std::size_t i = std::size_t(std::uint32_t(node->nodeIndex));
        Chunk* c = chunk(i >> Bits);
        const std::size_t k = i & (ChunkSize - 1);
        if (!c->touched[k]) {
            new (c->slot(k)) T();
            c->touched[k] = 1;
        }
        return *c->slot(k);
    }
    // The node's slot when touched, else null.
    const T* find(const OctNode* node) const
    {
        const std::size_t i = std::size_t(std::uint32_t(node->nodeIndex));
        const Chunk* c = chunks_[i >> Bits].load(std::memory_order_acquire);
        return c && c->touched[i & (ChunkSize - 1)] ? c->slot(i & (ChunkSize - 1)) : nullptr;
    }
    // Lowers the node's slot to v (an untouched slot takes v).
    void lowerTo(const OctNode* node, const T& v)
    {
        const std::size_t i = std::size_t(std::uint32_t(node->nodeIndex));
        Chunk* c = chunk(i >> Bits);
        const std::size_t k = i & (ChunkSize - 1);
        if (!c->touched[k]) {
            new (c->slot(k)) T(v);
            c->touched[k] = 1;
        } else if (v < *c->slot(k)) {
            *c->slot(k) = v;
        }
    }
    // Adds every touched slot to `out` (making its value when missing) in node-index order and frees
    // the chunks on the way. Into an empty `out` the chunks are handed over on `threads` threads.
    void moveInto(NodeValueArray<T>& out, int threads)
    {
        const std::size_t nodes = std::size_t(OctNode::nodeCount);
        const std::size_t used = std::min(ChunkCount, (nodes >> Bits) + 1);
        if (!out.indices.empty() || !out.values.empty()) {
            addInto(out, nodes, used);
            memory_.releaseAll();
            return;
        }
        std::vector<int> first(used + 1, 0);
        parallelForWithExceptions(threads, 0, (long long)used, [&](int, long long c) {
            const Chunk* chunk = chunks_[std::size_t(c)].load(std::memory_order_acquire);
            int n = 0;
            if (chunk)
                for (std::size_t k = 0; k < ChunkSize; ++k)
                    n += chunk->touched[k];
            first[std::size_t(c) + 1] = n;
        }, 16);
        for (std::size_t c = 0; c < used; ++c)
            first[c + 1] += first[c];
        out.indices.assign(std::max(nodes, used << Bits), -1);
        out.values.resize(std::size_t(first[used]));
        parallelForWithExceptions(threads, 0, (long long)used, [&](int, long long c) {
            const Taken taken{chunks_[std::size_t(c)].exchange(nullptr)};
            Chunk* chunk = taken.chunk;
            if (!chunk)
                return;
            int slot = first[std::size_t(c)];
            for (std::size_t k = 0; k < ChunkSize; ++k)
                if (chunk->touched[k]) {
                    out.indices[(std::size_t(c) << Bits) | k] = slot;
                    out.values[std::size_t(slot++)] = std::move(*chunk->slot(k));
                }
        }, 16);
        memory_.releaseAll();
        out.indices.resize(nodes, -1);
    }

private:
    void addInto(NodeValueArray<T>& out, std::size_t nodes, std::size_t used)
    {
        if (out.indices.size() < nodes)
            out.indices.resize(nodes, -1);
        for (std::size_t c = 0; c < used; ++c) {
            const Taken taken{chunks_[c].exchange(nullptr)};
            Chunk* chunk = taken.chunk;
            if (!chunk)
                continue;
            for (std::size_t k = 0; k < ChunkSize; ++k) {
                if (!chunk->touched[k])
                    continue;
                const std::size_t i = (c << Bits) | k;
                if (i >= out.indices.size())
                    out.indices.resize(i + 1, -1);
                int& slot = out.indices[i];
                if (slot < 0) {
                    slot = int(out.values.size());
                    out.values.push_back(std::move(*chunk->slot(k)));
                } else {
                    addValue(out.values[std::size_t(slot)], std::move(*chunk->slot(k)));
                }
            }
        }
    }

    // Slots are constructed when first touched, so a chunk costs only what its nodes use.
    struct Chunk {
        alignas(T) unsigned char storage[sizeof(T) * ChunkSize];
        std::uint8_t touched[ChunkSize] = {};

        Chunk() = default;
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
        ~Chunk()
        {
            for (std::size_t k = 0; k < ChunkSize; ++k)
                if (touched[k])
                    slot(k)->~T();
        }
        T* slot(std::size_t k) { return reinterpret_cast<T*>(storage) + k; }
        const T* slot(std::size_t k) const { return reinterpret_cast<const T*>(storage) + k; }
    };
    // A chunk taken out of the table, destroyed when this goes (its memory stays in the pool).
    struct Taken {
        Chunk* chunk;
        ~Taken()
        {
            if (chunk)
                chunk->~Chunk();
        }
    };
    Chunk* chunk(std::size_t c)
    {
        Chunk* p = chunks_[c].load(std::memory_order_acquire);
        if (p)
            return p;
        Chunk* fresh = new (memory_.take(sizeof(Chunk))) Chunk;
        if (chunks_[c].compare_exchange_strong(p, fresh, std::memory_order_acq_rel))
            return fresh;
        fresh->~Chunk(); // its memory stays unused in the pool
        return p;
    }
    platform::UninitialisedArray<std::atomic<Chunk*>> chunks_;
    // The chunks' memory, returned to the kernel when the values have moved out.
    platform::SlabPool memory_;
};

// The phase of cell (x, y, z) of a grid of blocks: the parity of its offset on each axis, one bit
// per axis. Two cells of one phase are two or more cells apart on some axis.
inline int cellPhase(int x, int y, int z)
{
    return (x & 1) | (y & 1) << 1 | (z & 1) << 2;
}
// The phase of the linear cell x + side (y + side z).
inline int cellPhase(int cell, int side)
{
    return cellPhase(cell % side, cell / side % side, cell / (side * side));
}

// The order in which the blocks of a grid may run at the same time. Blocks are cells of a grid of
// `side`^3 cells, given in phase order (the phase of a cell is the parity of its offsets); a
// block's work touches nodes of its own cell and of the nearer half of each neighbouring cell
// only. Running phase after phase gives every node the same order of writers as running each
// block as soon as its neighbours of lower phases are done, which is what `run` does: no thread
// waits at the end of a phase for a block it does not need. Work in rounds (one pass over the
// blocks after another) runs a block's round r once its neighbours' rounds r - 1 are done, so a
// round need not wait for the whole of the one before either.
class BlockGraph {
public:
    // cells[b]: the linear cell (x + side (y + side z)) of block b; blocks in phase order.
    BlockGraph(int side, const std::vector<int>& cells);

    int blockCount() const { return int(cells_.size()); }

    // work(slot, round, block) for every round below `rounds` and every block, each thread taking
    // its nodes from its own allocator lane; on one thread round after round, in the given order.
    // An exception thrown by a block stops the blocks that have not started and is rethrown here
    // once the running ones have ended.
    template <class Work>
    void run(int threads, int rounds, PerSlot<AllocatorLane>& lanes, Work&& work)
    {
        const int count = blockCount();
        if (count == 0 || rounds <= 0)
            return;
        if (threads <= 1 || (count == 1 && rounds == 1)) {
            const auto held = lanes.hold(0);
            AllocatorLaneScope lane(*held);
            for (int r = 0; r < rounds; ++r)
                for (int b = 0; b < count; ++b)
                    work(0, r, b);
            return;
        }
        // Task round * count + b is block b's round r.
        runTaskGraph(
            threads, rounds * count,
            [&](int t) {
                const int b = t % count;
                return earlier_[std::size_t(b)] + (t >= count ? around_[std::size_t(b)] : 0);
            },
            [&](int t, auto done) {
                const int r = t / count, b = t % count;
                forNeighbours(b, [&](int n, bool later) {
                    if (later && n != b)
                        done(r * count + n);
                    if (r + 1 < rounds)
                        done((r + 1) * count + n);
                });
            },
            [&](int slot, int t) {
                const auto held = lanes.hold(slot);
                AllocatorLaneScope lane(*held);
                work(slot, t / count, t % count);
            });
    }
    // One round: work(slot, block).
    template <class Work>
    void run(int threads, PerSlot<AllocatorLane>& lanes, Work&& work)
    {
        run(threads, 1, lanes, [&](int slot, int, int b) { work(slot, b); });
    }

private:
    // f(n, later) for block b itself and every block n next to it; `later`: n's phase is later
    // than b's.
    template <class F>
    void forNeighbours(int b, F&& f) const
    {
        const int cell = cells_[std::size_t(b)];
        const int x = cell % side_, y = cell / side_ % side_, z = cell / (side_ * side_);
        const int phase = cellPhase(cell, side_);
        for (int k = std::max(0, z - 1); k <= std::min(side_ - 1, z + 1); ++k)
            for (int j = std::max(0, y - 1); j <= std::min(side_ - 1, y + 1); ++j)
                for (int i = std::max(0, x - 1); i <= std::min(side_ - 1, x + 1); ++i) {
                    const int c = i + side_ * (j + side_ * k);
                    const int n = blockAt_[std::size_t(c)];
                    if (n >= 0)
                        f(n, cellPhase(c, side_) > phase);
                }
    }

    int side_;
    std::vector<int> cells_;
    std::vector<int> blockAt_; // per cell: its block, or -1
    std::vector<int> earlier_; // per block: its neighbours of earlier phases
    std::vector<int> around_;  // per block: its neighbours and itself
};

// The samples of a batch grouped for the parallel tree construction. A block is a cell of function
// depth `depth`, a depth at which every node and its parents already have children. What a sample
// creates or splats below that depth lies in its own block and the nearer half of each
// neighbouring block, so two blocks whose offsets have the same parity on every axis never touch
// the same node: the 8 parity classes are the phases of a BlockGraph, and each block runs its
// samples in stream order. The order of every sum then follows the batch and the blocks
// only, so every thread count builds the same tree with the same values.
struct SampleBlocks {
    int depth = -1;              // function depth of the blocks; -1: one block for everything
    std::vector<int> order;      // sample positions by phase, block, then stream order
    std::vector<int> blockBegin; // per non-empty block: its first position in `order`; then the end
    std::vector<int> blockCell;  // per non-empty block: its linear cell

    int side() const { return depth < 0 ? 1 : 1 << depth; }
    int blockCount() const { return int(blockBegin.size()) - 1; }

    // Linear block of the node of function depth `depth` (or any node when there is one block).
    int blockOf(const OctNode* node) const
    {
        if (depth < 0)
            return 0;
        const int s = side();
        return node->offset(0) + s * (node->offset(1) + s * node->offset(2));
    }

    // blockOf[i]: the block of sample i, or -1 for a skipped sample.
    void build(const std::vector<int>& sampleBlock);

    // work(slot, block) for every block in the order of a BlockGraph.
    template <class Work>
    void run(int threads, PerSlot<AllocatorLane>& lanes, Work&& work) const
    {
        BlockGraph(side(), blockCell).run(threads, lanes, std::forward<Work>(work));
    }

    // work(key, block, sample) for the samples of every block in stream order, blocks as in run(),
    // with the thread's neighbour key set to `keyDepth`.
    template <class Work>
    void forEachSample(int threads, PerSlot<AllocatorLane>& lanes, PerSlot<NeighborKey3>& keys, int keyDepth,
                       Work&& work) const
    {
        forEachSampleThen(threads, lanes, keys, keyDepth, std::forward<Work>(work), nullptr);
    }
    // The same, then after(block) (when given) for every block once its own and its neighbours'
    // samples are done.
    template <class Work, class After>
    void forEachSampleThen(int threads, PerSlot<AllocatorLane>& lanes, PerSlot<NeighborKey3>& keys,
                           int keyDepth, Work&& work, After&& after) const
    {
        constexpr bool hasAfter = !std::is_same<std::decay_t<After>, std::nullptr_t>::value;
        BlockGraph(side(), blockCell).run(threads, hasAfter ? 2 : 1, lanes, [&](int slot, int round, int block) {
            if (round == 1) {
                if constexpr (hasAfter)
                    after(block);
                return;
            }
            const auto key = keys.hold(slot);
            key->set(keyDepth);
            for (int at = blockBegin[std::size_t(block)]; at < blockBegin[std::size_t(block) + 1]; ++at)
                work(*key, block, order[std::size_t(at)]);
        });
    }
};

// Splats of the blocks at the block depth and above, where many blocks share nodes: a block's
// samples all have the same ancestor there, so each block sums its shares per ancestor window, and
// the sums reach the nodes afterwards in block order.
template <class T>
class CoarseSplats {
public:
    void reset(int blocks, int levels)
    {
        levels_ = levels;
        windows_.assign(std::size_t(blocks) * std::size_t(levels), NeighborKey3::Window{});
        for (NeighborKey3::Window& w : windows_)
            w.clear();
        sums_.assign(windows_.size() * 27, T{});
    }
    // The 27 sums of block b's window at function depth l (the window is recorded on first use).
    T* sums(int b, int l, const NeighborKey3::Window& w)
    {
        const std::size_t i = std::size_t(b) * std::size_t(levels_) + std::size_t(l);
        if (!windows_[i].centreNode())
            windows_[i] = w;
        return &sums_[27 * i];
    }
    void addInto(NodeScratch<T>& store) const
    {
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            if (!windows_[i].centreNode())
                continue;
            OctNode* const* n = windows_[i].data();
            for (int k = 0; k < 27; ++k)
                if (n[k])
                    store.at(n[k]) += sums_[27 * i + std::size_t(k)];
        }
    }

private:
    int levels_ = 0;
    std::vector<NeighborKey3::Window> windows_;
    std::vector<T> sums_;
};

// Adds share(i, j, k) to the nodes of a window: to `direct` below the block depth, else to the
// block's coarse sums.
template <class T, class Share>
void splatWindow(const NeighborKey3::Window& w, int level, int blockDepth, int block, NodeScratch<T>& direct,
                 CoarseSplats<T>& coarse, Share share)
{
    if (level <= blockDepth) {
        T* sums = coarse.sums(block, level, w);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    if (w.n[i][j][k])
                        sums[(i * 3 + j) * 3 + k] += share(i, j, k);
        return;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (OctNode* n = w.n[i][j][k])
                    direct.at(n) += share(i, j, k);
}

// The creating window lookup of NeighborKey, telling `needs` every parent-level node whose children
// the window takes (creating them when missing).
template <class Needs>
NeighborKey3::Window& windowCreating(NeighborKey3& key, OctNode* node, Needs& needs)
{
    NeighborKey3::Window& r = key.record(node->depth());
    if (r.centreNode() == node && r.complete())
        return r;
    r.clear();
    if (!node->parent) {
        r.n[1][1][1] = node;
        return r;
    }
    const NeighborKey3::Window& p = windowCreating(key, node->parent, needs);
    const int b[3] = {node->offset(0) & 1, node->offset(1) & 1, node->offset(2) & 1};
    // Parent-depth entries b (lower) and b + 1 (upper) along each axis.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                if (OctNode* q = p.n[b[0] + i][b[1] + j][b[2] + k])
                    needs(q);
    childWindow(b[0], b[1], b[2], p, r, true);
    return r;
}

} // namespace qelta::algorithms::reconstruction::construction
