// Neighbour windows of octree nodes. The octree keeps no neighbour links: a node's window (the
// W x W x W nodes of its depth at relative offsets -R .. W - 1 - R per axis) is derived from its
// parent's window, and a `NeighborKey` caches, per depth, the window of the node looked up last.
// Windows are indexed n[i][j][k] with x outermost; an entry is null where the tree has no node.
// A key belongs to one thread. Lookups report no errors: missing nodes give null entries.
#pragma once

#include <cstring>
#include <vector>

#include "algorithms/perSlot.h"
#include "algorithms/reconstruction/octNode.h"

namespace qelta::algorithms::reconstruction {

// W x W x W nodes around a node, which sits at (R, R, R).
template <int W, int R = (W - 1) / 2>
struct NeighborWindow {
    static constexpr int width = W;
    static constexpr int left = R;
    static constexpr int count = W * W * W;
    static constexpr int centre = (R * W + R) * W + R;

    OctNode* n[W][W][W];

    void clear() { std::memset(n, 0, sizeof(n)); }
    OctNode* centreNode() const { return n[R][R][R]; }
    OctNode* const* data() const { return &n[0][0][0]; }
    OctNode** data() { return &n[0][0][0]; }
    bool complete() const
    {
        const OctNode* const* p = data();
        for (int i = 0; i < count; ++i)
            if (!p[i])
                return false;
        return true;
    }
};

// The parent-window rule below, with the creation choice fixed at compile time (the hot loops of
// the tree construction, the solver and the extraction run it for every node).
template <bool Create, int WO, int RO, int WP, int RP>
void childWindowOf(int cx, int cy, int cz, const NeighborWindow<WP, RP>& parent, NeighborWindow<WO, RO>& out)
{
    static_assert(2 * RP - RO >= 0, "parent window starts too late");
    static_assert((WO - RO + 2 * RP) >> 1 < WP, "parent window ends too early");
    const int b[3] = {cx, cy, cz};
    int pv[3][WO], cb[3][WO];
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < WO; ++i) {
            const int v = b[a] + i - RO + 2 * RP;
            pv[a][i] = v >> 1;
            cb[a][i] = (v & 1) << a;
        }
    for (int i = 0; i < WO; ++i)
        for (int j = 0; j < WO; ++j) {
            OctNode* const* row = parent.n[pv[0][i]][pv[1][j]];
            OctNode** target = out.n[i][j];
            const int bits = cb[0][i] | cb[1][j];
            for (int k = 0; k < WO; ++k) {
                OctNode* p = row[pv[2][k]];
                if (Create && p && !p->children)
                    p->initChildren();
                target[k] = (p && p->children) ? p->children + (bits | cb[2][k]) : nullptr;
            }
        }
}

// Parent-window rule: fills `out`, the window of the child with bits (cx, cy, cz) of the node at the
// centre of `parent`, from the children of the parent-depth nodes. The child at relative offset a
// on an axis is child bit v & 1 of the parent entry v >> 1, v = b + a + RP (a = i - RO).
// With `create`, parent-depth nodes without children get them. Both windows must be such that
// every v >> 1 lies inside the parent window (checked at compile time).
template <int WO, int RO, int WP, int RP>
void childWindow(int cx, int cy, int cz, const NeighborWindow<WP, RP>& parent, NeighborWindow<WO, RO>& out,
                 bool create = false)
{
    if (create)
        childWindowOf<true>(cx, cy, cz, parent, out);
    else
        childWindowOf<false>(cx, cy, cz, parent, out);
}

template <int W, int R = (W - 1) / 2>
class NeighborKey {
public:
    using Window = NeighborWindow<W, R>;

    NeighborKey() = default;
    NeighborKey(const NeighborKey&) = delete;
    NeighborKey& operator=(const NeighborKey&) = delete;
    NeighborKey(NeighborKey&&) = default;
    NeighborKey& operator=(NeighborKey&&) = default;

    // Records for tree depths 0 .. depth, all null; a negative depth leaves none.
    void set(int depth)
    {
        depth_ = depth < 0 ? -1 : depth;
        records_.assign(std::size_t(depth_ + 1), Window{});
        for (Window& w : records_)
            w.clear();
    }
    int depth() const { return depth_; }
    Window& record(int depth) { return records_[std::size_t(depth)]; }
    const Window& record(int depth) const { return records_[std::size_t(depth)]; }

    // The window of `node` at its depth, creating the children of parent-depth nodes where they
    // are missing, so the window is complete wherever the parent's is. A record is reused only
    // when it holds the node at its centre and has no null entry.
    Window& getNeighborsCreate(OctNode* node) { return lookup(node, Create); }

    // The same without creating nodes; missing neighbours are null. The tree must not change while
    // the key holds records: a record is reused whenever its centre is the node.
    Window& getNeighbors(OctNode* node) { return lookup(node, Relaxed); }

    // The same as getNeighbors, but reusing a record (of the node or of an ancestor) only when it
    // is complete, so it stays right while other code adds nodes to the tree.
    Window& getWindow(OctNode* node) { return lookup(node, Strict); }

    // Writes into `out` the window of the child with bits `childBits` of the node whose window the
    // record of `depth` holds; false, with `out` untouched, when that record holds no node.
    template <int WO, int RO>
    bool getChildNeighbors(int childBits, int depth, NeighborWindow<WO, RO>& out) const
    {
        const Window& r = records_[std::size_t(depth)];
        if (!r.centreNode())
            return false;
        childWindow(childBits & 1, (childBits >> 1) & 1, (childBits >> 2) & 1, r, out);
        return true;
    }

    // Writes the window of `node` into `out` from the key's (cached) window of the parent,
    // leaving the record of the node's own depth untouched. A root gives only itself.
    template <int WO, int RO>
    void fillNeighbors(OctNode* node, NeighborWindow<WO, RO>& out)
    {
        out.clear();
        if (!node->parent) {
            out.n[RO][RO][RO] = node;
            return;
        }
        const Window& p = getNeighbors(node->parent);
        childWindow(node->offset(0) & 1, node->offset(1) & 1, node->offset(2) & 1, p, out);
    }

private:
    enum Mode { Relaxed, Strict, Create };

    Window& lookup(OctNode* node, Mode mode)
    {
        Window& r = records_[std::size_t(node->depth())];
        if (r.centreNode() == node && (mode == Relaxed || r.complete()))
            return r;
        r.clear();
        if (!node->parent) {
            r.n[R][R][R] = node;
            return r;
        }
        Window& p = lookup(node->parent, mode);
        childWindow(node->offset(0) & 1, node->offset(1) & 1, node->offset(2) & 1, p, r, mode == Create);
        return r;
    }

    int depth_ = -1;
    std::vector<Window> records_;
};

// One key per slot of a parallel loop, each with records for tree depths 0 .. depth.
template <class Key>
PerSlot<Key> perThreadKeys(int threads, int depth)
{
    PerSlot<Key> keys(threads < 1 ? 1 : threads);
    keys.forEach([&](Key& k) { k.set(depth); });
    return keys;
}

// Window kinds in use: (2, 0), (3, -1), (4, -1), (4, -2), (5, -2), (7, -3).
using NeighborKey2 = NeighborKey<2, 0>;
using NeighborKey3 = NeighborKey<3, 1>;
using NeighborKey4 = NeighborKey<4, 1>;
using NeighborKey4Low = NeighborKey<4, 2>;
using NeighborKey5 = NeighborKey<5, 2>;
using NeighborKey7 = NeighborKey<7, 3>;

// The 3 x 3 x 3 window of a node into a caller's record, without a key and without creating nodes.
void octNodeGetNeighbors3(OctNode* node, NeighborWindow<3, 1>& out);
// 4 x 4 x 4 windows at offsets -2 .. +1 (Low) and -1 .. +2 (High) built from the parent's 3 x 3 x 3.
void octNodeGetNeighbors4Low(OctNode* node, NeighborWindow<4, 2>& out);
void octNodeGetNeighbors4High(OctNode* node, NeighborWindow<4, 1>& out);

} // namespace qelta::algorithms::reconstruction
