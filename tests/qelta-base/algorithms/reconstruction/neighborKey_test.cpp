/*
 * Compares the neighbour windows found for octree nodes with a brute-force search in a map from
 * depth and offsets to nodes. The fixture grows a random tree and then maps it; the helper
 * templates walk a shuffled sample of its nodes with one key, so a lookup meets what earlier,
 * unrelated lookups left in that key. The creating lookup changes the tree, so its test maps the
 * tree again after each call. A small hand-built tree covers the root and the upper border.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "algorithms/reconstruction/neighborKey.h"
#include "treeFixtures.h"

using namespace qelta::algorithms::reconstruction;
using reconstructiontest::NodeMap;

namespace {

// The node of `map` at depth d and offsets o + (i, j, k) - R, or null.
template <int W, int R>
void expectWindow(const NodeMap& map, int d, const int o[3], const NeighborWindow<W, R>& w, const char* what)
{
    // Index R on each axis is the node itself: W 4 with R 2 covers offsets -2 to 1, with R 1 it
    // covers -1 to 2. A failing ASSERT_EQ leaves only this helper, and the caller goes on with its
    // next window.
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j)
            for (int k = 0; k < W; ++k)
                ASSERT_EQ(w.n[i][j][k], reconstructiontest::find(map, d, o[0] + i - R, o[1] + j - R, o[2] + k - R))
                    << what << " W" << W << " R" << R << " depth " << d << " at " << i << j << k;
}

// At most 400 nodes in a shuffled order fixed by the seed. The root is appended so that depth 0 is
// tested even when the cut drops it.
std::vector<OctNode*> sampleNodes(OctNode& root, unsigned seed)
{
    std::vector<OctNode*> all;
    for (OctNode* n = &root; n; n = octNodeNextNode(&root, n))
        all.push_back(n);
    std::mt19937 rng(seed);
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min<std::size_t>(all.size(), 400));
    all.push_back(&root);
    return all;
}

// One key serves the whole sample, so a window kept for one branch must not leak into the answer
// for another. The repeated call asks for the same node again and has to give the same window.
template <int W, int R>
void checkCachedKind(OctNode& root, const NodeMap& map)
{
    NeighborKey<W, R> key;
    key.set(root.maxDepth());
    for (OctNode* n : sampleNodes(root, 3)) {
        const int o[3] = {n->offset(0), n->offset(1), n->offset(2)};
        expectWindow(map, n->depth(), o, key.getNeighbors(n), "cached");
        expectWindow(map, n->depth(), o, key.getNeighbors(n), "cached again");
        expectWindow(map, n->depth(), o, key.getWindow(n), "strict");
    }
}

// WO and RO shape the window asked for, WK and RK the one the key works with; the two may differ.
template <int WO, int RO, int WK, int RK>
void checkFillAndChildKind(OctNode& root, const NodeMap& map)
{
    NeighborKey<WK, RK> key;
    key.set(root.maxDepth());
    for (OctNode* n : sampleNodes(root, 5)) {
        NeighborWindow<WO, RO> out;
        key.fillNeighbors(n, out);
        const int o[3] = {n->offset(0), n->offset(1), n->offset(2)};
        if (n->parent)
            expectWindow(map, n->depth(), o, out, "filled");
        else
            EXPECT_EQ(out.n[RO][RO][RO], n);

        // The child lookup works from the window the key holds at n's depth, so n is looked up
        // first. Leaves take part too: their own children are absent, yet children of their
        // neighbours may still fall into the window. Child 5 of offsets (1, 0, 2) has offsets (3,
        // 0, 5).
        key.getNeighbors(n);
        for (int c = 0; c < 8; ++c) {
            ASSERT_TRUE(key.getChildNeighbors(c, n->depth(), out));
            const int co[3] = {2 * o[0] + (c & 1), 2 * o[1] + ((c >> 1) & 1), 2 * o[2] + (c >> 2)};
            expectWindow(map, n->depth() + 1, co, out, "child");
        }
    }
    // A key that has looked up nothing holds no window at depth 1, which the lookup reports by
    // returning false.
    NeighborKey<WK, RK> empty;
    empty.set(2);
    NeighborWindow<WO, RO> out;
    EXPECT_FALSE(empty.getChildNeighbors(0, 1, out));
}

class NeighborWindows : public testing::Test {
protected:
    void SetUp() override
    {
        reconstructiontest::growRandomTree(root, 6, 0.4, 21, 2);
        // The map is a snapshot of node pointers, so it is taken after the tree has grown.
        map = reconstructiontest::mapTree(root);
    }
    OctNode root;
    NodeMap map;
};

TEST_F(NeighborWindows, CachedLookupsOfEveryKindMatchABruteForceSearch)
{
    checkCachedKind<2, 0>(root, map);
    checkCachedKind<3, 1>(root, map);
    checkCachedKind<4, 1>(root, map);
    checkCachedKind<4, 2>(root, map);
    checkCachedKind<5, 2>(root, map);
    checkCachedKind<7, 3>(root, map);
}

TEST_F(NeighborWindows, ArrayAndChildLookupsMatchABruteForceSearch)
{
    checkFillAndChildKind<3, 1, 3, 1>(root, map);  // rows of degree 1
    checkFillAndChildKind<4, 1, 4, 2>(root, map);  // degree-3 constraint windows
    checkFillAndChildKind<5, 2, 3, 1>(root, map);  // 5-wide window from the parent's 3-wide one
    checkFillAndChildKind<4, 1, 4, 1>(root, map);  // restriction of degree 2
    checkFillAndChildKind<5, 2, 5, 2>(root, map);  // restriction of degree 3
    for (OctNode* n : sampleNodes(root, 9)) {
        NeighborWindow<3, 1> w3;
        octNodeGetNeighbors3(n, w3);
        NeighborWindow<4, 2> low;
        NeighborWindow<4, 1> high;
        octNodeGetNeighbors4Low(n, low);
        octNodeGetNeighbors4High(n, high);
        const int o[3] = {n->offset(0), n->offset(1), n->offset(2)};
        if (!n->parent)
            continue;
        expectWindow(map, n->depth(), o, w3, "keyless 3");
        expectWindow(map, n->depth(), o, low, "keyless 4 low");
        expectWindow(map, n->depth(), o, high, "keyless 4 high");
    }
}

TEST_F(NeighborWindows, CreatingLookupCompletesTheWindowInsideTheRootCube)
{
    NeighborKey<5, 2> key;
    key.set(root.maxDepth());
    // The nodes are collected before the first creating lookup, since that adds nodes to the tree
    // being walked.
    std::vector<OctNode*> deep;
    for (OctNode* n = &root; n; n = octNodeNextNode(&root, n))
        if (n->depth() == root.maxDepth() && deep.size() < 40)
            deep.push_back(n);
    for (OctNode* n : deep) {
        NeighborWindow<5, 2>& w = key.getNeighborsCreate(n);
        const NodeMap after = reconstructiontest::mapTree(root);
        const int d = n->depth(), size = 1 << d;
        const int o[3] = {n->offset(0), n->offset(1), n->offset(2)};
        expectWindow(after, d, o, w, "created");
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k < 5; ++k) {
                    // At depth 3 offsets run from 0 to 7, so for a node at offset 7 the entry i =
                    // 4 stands for 9 and must stay null.
                    const int x = o[0] + i - 2, y = o[1] + j - 2, z = o[2] + k - 2;
                    const bool inside = x >= 0 && y >= 0 && z >= 0 && x < size && y < size && z < size;
                    ASSERT_EQ(w.n[i][j][k] != nullptr, inside);
                }
    }
}

TEST(NeighborKeyEdges, RootAndUpperBorder)
{
    OctNode root;
    root.initChildren();
    NeighborKey<3, 1> key3;
    key3.set(1);
    NeighborWindow<3, 1>& w = key3.getNeighbors(&root);
    EXPECT_EQ(w.centreNode(), &root);
    int nonNull = 0;
    for (int i = 0; i < 27; ++i)
        nonNull += w.data()[i] != nullptr;
    EXPECT_EQ(nonNull, 1);

    NeighborKey<2, 0> key2;
    key2.set(1);
    NeighborWindow<2, 0>& w2 = key2.getNeighbors(root.children + 7); // upper corner: no +1 neighbours
    EXPECT_EQ(w2.n[0][0][0], root.children + 7);
    EXPECT_EQ(w2.n[1][0][0], nullptr);
    EXPECT_EQ(w2.n[0][1][1], nullptr);
    // Asked for only after the checks on w2, because both references come from the same key. One
    // step up on all axes from child 0 is child 1 + 2 + 4 = 7.
    NeighborWindow<2, 0>& w0 = key2.getNeighbors(root.children);
    EXPECT_EQ(w0.n[1][1][1], root.children + 7);
}

} // namespace
