/*
 * Checks the octree node by itself: how depth and offsets are packed into its key, how children
 * are drawn from the block allocator, and how the tree is walked, refined and classified. The
 * allocator and its switch are static state shared by the tests, so tests that set the allocator
 * up do it inside a ReconstructionSession, whose end frees the blocks and puts the switch back.
 * Expected results come from independent sources such as a recursive walk and a table of hand-set
 * cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>

#include "algorithms/reconstruction/octNode.h"
#include "treeFixtures.h"

using namespace qelta::algorithms::reconstruction;

namespace {

TEST(OctNodeKey, RoundTripsDepthAndOffsetsAtEveryDepth)
{
    std::mt19937 rng(7);
    for (int d = 0; d <= OctNode::MaxTreeDepth; ++d) {
        // An axis has 2^d cells at tree depth d, but an offset must also fit its field in the key,
        // so the smaller bound applies.
        const int limit = std::min((1 << d) - 1, int(OctNode::OffsetMask));
        std::uniform_int_distribution<int> u(0, limit);
        for (int t = 0; t < 50; ++t) {
            // The largest offsets first: a spill into the neighbouring field shows there.
            const int x = t == 0 ? limit : u(rng), y = t == 0 ? limit : u(rng), z = t == 0 ? limit : u(rng);
            OctNode n;
            n.key = OctNode::makeKey(d, x, y, z);
            int depth, off[3];
            n.depthAndOffset(depth, off);
            ASSERT_EQ(n.depth(), d);
            // decoded as the local depth, the one octNodeStartAndWidth's width 2^-(local depth) uses
            ASSERT_EQ(depth, d - 1);
            // For d = 3 the local depth is 2 and the width 1/4, so the 8 offsets span 0 to 2 and
            // the unit cube is the lower half of each axis. Offset 7 starts at 1.75. At d = 0 the
            // width is 2.
            double start[3], width;
            octNodeStartAndWidth(&n, start, width);
            ASSERT_EQ(width, std::ldexp(1.0, -depth));
            ASSERT_EQ(start[0], off[0] * width);
            ASSERT_EQ(off[0], x);
            ASSERT_EQ(off[1], y);
            ASSERT_EQ(off[2], z);
            // The two top bits lie outside all fields and stay clear.
            ASSERT_EQ(n.key >> 62, 0u);
        }
    }
}

TEST(OctNodeKey, ChildrenTakeDoubledOffsetsInCornerOrder)
{
    OctNode root;
    root.initChildren();
    // Its offsets are (1, 0, 1), so its children start from (2, 0, 2).
    OctNode& n = root.children[5]; // x and z upper
    n.initChildren();
    for (int c = 0; c < 8; ++c) {
        const OctNode& child = n.children[c];
        EXPECT_EQ(child.parent, &n);
        EXPECT_EQ(child.depth(), 2);
        EXPECT_EQ(child.offset(0), 2 + (c & 1));
        EXPECT_EQ(child.offset(1), 0 + ((c >> 1) & 1));
        EXPECT_EQ(child.offset(2), 2 + ((c >> 2) & 1));
        EXPECT_EQ(child.childNumber(), c);
    }
}

TEST(OctNodeAllocator, ServesRunsFromBlocksAndRefusesOversizedRequests)
{
    ReconstructionSession session;
    // A block of 4096 elements holds 512 runs of 8.
    OctNode::setAllocator(4096);
    EXPECT_EQ(allocatorState().blockIndex, -1);
    OctNode* first = allocatorNewElements(8);
    EXPECT_EQ(allocatorNewElements(8), first + 8);
    // Two runs are already taken, so the loop starts at 2 and fills the block exactly.
    for (int i = 2; i < 512; ++i)
        allocatorNewElements(8);
    EXPECT_EQ(allocatorState().blockCount, 1);
    EXPECT_EQ(allocatorState().freeCount, 0);
    allocatorNewElements(8); // the 513th run opens a second block
    EXPECT_EQ(allocatorState().blockCount, 2);
    EXPECT_EQ(allocatorState().blockIndex, 1);

    // Caught by hand rather than with EXPECT_THROW because the message is checked as well.
    try {
        allocatorNewElements(4097);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "[ERROR] Allocator: elements bigger than block-size: 4097>4096");
    }
    // The refused request must not have opened a block.
    EXPECT_EQ(allocatorState().blockCount, 2);

    // A run that does not fit the current block starts a fresh one at its element 0.
    allocatorNewElements(4084);
    // The second block had 4096 - 8 = 4088 elements left, and 4088 - 4084 = 4. The next run of 8
    // does not fit there, so a third block opens with 4088 left.
    EXPECT_EQ(allocatorState().freeCount, 4);
    allocatorNewElements(8);
    EXPECT_EQ(allocatorState().blockIndex, 2);
    EXPECT_EQ(allocatorState().freeCount, 4088);

    allocatorReset();
    // A second reset on an already empty allocator must change nothing.
    allocatorReset();
    const AllocatorState s = allocatorState();
    EXPECT_EQ(s.blockCount, 0);
    EXPECT_EQ(s.blockSize, 0);
    EXPECT_EQ(s.freeCount, 0);
    // With the block size back at 0 even one run is too large.
    EXPECT_THROW(allocatorNewElements(8), std::runtime_error);
}

TEST(OctNodeAllocator, SessionReleasesNodesAndRestoresTheSwitch)
{
    // Set to a known value first, so that the check after the block shows the session restoring
    // it.
    OctNode::useAllocator = false;
    {
        ReconstructionSession session;
        OctNode::setAllocator(4096);
        // Declared after the session and therefore destroyed before it, while the blocks holding
        // its children still exist. Full depth 2 takes 8 + 64 = 72 nodes, well within one block.
        OctNode root;
        root.setFullDepth(2);
        EXPECT_EQ(allocatorState().blockCount, 1);
    }
    EXPECT_FALSE(OctNode::useAllocator);
    EXPECT_EQ(allocatorState().blockCount, 0);
    // Plain nodes work again after a reconstruction.
    OctNode root;
    root.setFullDepth(2);
    EXPECT_EQ(root.maxDepth(), 2);
}

TEST(OctNodeTraversal, VisitsEveryNodeOnceParentsFirstChildrenInOrder)
{
    OctNode root;
    reconstructiontest::growRandomTree(root, 5, 0.3, 11);
    // Recursive reference order.
    std::vector<const OctNode*> expected;
    // Parent first, then children 0 to 7, each with its whole subtree.
    std::function<void(const OctNode*)> walk = [&](const OctNode* n) {
        expected.push_back(n);
        if (n->children)
            for (int c = 0; c < 8; ++c)
                walk(n->children + c);
    };
    walk(&root);
    std::vector<const OctNode*> got;
    for (const OctNode* n = &root; n; n = octNodeNextNode(&root, n))
        got.push_back(n);
    EXPECT_EQ(got, expected);

    // The next branch skips the node's subtree. The last child has no later sibling, so the search
    // climbs to the root and ends with null.
    EXPECT_EQ(octNodeNextBranch(&root, &root), nullptr);
    EXPECT_EQ(octNodeNextBranch(&root, root.children + 3), root.children + 4);
    EXPECT_EQ(octNodeNextBranch(&root, root.children + 7), nullptr);
    // Within a subtree the walk stops at the subtree's end.
    const OctNode* sub = root.children + 2;
    int count = 0;
    for (const OctNode* n = sub; n; n = octNodeNextNode(sub, n))
        ++count;
    // A node belongs to the subtree when sub is on its parent chain, the node itself included.
    int expectedCount = 0;
    for (const OctNode* n : expected)
        for (const OctNode* a = n; a; a = a->parent)
            if (a == sub)
                ++expectedCount;
    EXPECT_EQ(count, expectedCount);
    EXPECT_EQ(root.maxDepth(), 5);
}

TEST(OctNodeShape, RefineAndFullDepthGrowTheExpectedLevels)
{
    OctNode a;
    a.setFullDepth(0);
    EXPECT_EQ(a.children, nullptr);
    a.setFullDepth(1);
    ASSERT_NE(a.children, nullptr);
    EXPECT_EQ(a.children[0].children, nullptr);

    OctNode root;
    octNodeRefineToDepth(&root, 2); // function depth 2 = tree depth 3 everywhere
    int leaves = 0;
    for (OctNode* n = &root; n; n = octNodeNextNode(&root, n))
        if (!n->children) {
            EXPECT_EQ(n->depth(), 3);
            ++leaves;
        }
    // Three levels of eight children: 8^3 = 512.
    EXPECT_EQ(leaves, 512);

    OctNode single;
    // Function depth -1 is tree depth 0, yet the root still gets its children, hence a depth of 1.
    octNodeRefineToDepth(&single, -1);
    EXPECT_EQ(single.maxDepth(), 1);
}

TEST(OctNodePredicates, MarginsAndDomainPerOffset)
{
    // The offset is used on all three axes. At R = 8, offset 8 is outside the cube but still a FEM
    // node, since those include the upper border; the Dirichlet variant drops both borders, 0 and
    // 8.
    struct Case {
        int depth, offset;
        bool interior, interior2, interior1, inCube, fem, femDirichlet;
    };
    // Tree depth 4 has R = 8 unit-cube cells per axis; depth 3 has R = 4.
    const Case cases[] = {
        {4, 0, false, false, false, true, true, false},  {4, 2, false, false, true, true, true, true},
        {4, 3, true, true, true, true, true, true},      {4, 4, true, true, true, true, true, true},
        {4, 5, false, true, true, true, true, true},     {4, 6, false, false, false, true, true, true},
        {4, 7, false, false, false, true, true, true},   {4, 8, false, false, false, false, true, false},
        {4, 9, false, false, false, false, false, false}, {3, 4, false, false, false, false, true, false},
        {3, 1, false, false, false, true, true, true},
    };
    for (const Case& c : cases) {
        OctNode n;
        n.key = OctNode::makeKey(c.depth, c.offset, c.offset, c.offset);
        EXPECT_EQ(octNodeIsInterior(&n), c.interior) << c.depth << " " << c.offset;
        EXPECT_EQ(octNodeIsInterior2(&n), c.interior2) << c.depth << " " << c.offset;
        EXPECT_EQ(octNodeIsInterior1(&n), c.interior1) << c.depth << " " << c.offset;
        EXPECT_EQ(octNodeInCube(&n), c.inCube) << c.depth << " " << c.offset;
        EXPECT_EQ(octNodeIsFemNode(&n, false), c.fem) << c.depth << " " << c.offset;
        EXPECT_EQ(octNodeIsFemNode(&n, true), c.femDirichlet) << c.depth << " " << c.offset;
    }
    OctNode root;
    EXPECT_FALSE(octNodeInCube(&root));
    EXPECT_FALSE(octNodeIsFemNode(&root, false));
    // A null node is answered with false, not dereferenced.
    EXPECT_FALSE(octNodeIsInterior(nullptr));
}

} // namespace
