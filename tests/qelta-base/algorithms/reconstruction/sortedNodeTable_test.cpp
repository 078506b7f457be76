/*
 * Checks that nodeTableSet orders an octree's nodes by depth, then z slice, then visit order, and
 * renumbers them to match. The first test derives the order with a stable sort and compares the
 * table, the map of former indices, the visitor calls and the depth and slice ranges with it. The
 * second covers a lone root and queries outside the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "algorithms/reconstruction/sortedNodeTable.h"
#include "treeFixtures.h"

using namespace qelta::algorithms::reconstruction;

namespace {

TEST(SortedNodeTable, EqualsABruteForceSortByDepthSliceAndVisitOrder)
{
    // On one thread and on four (subtrees placed in parallel); the visitor sees every node once,
    // already renumbered.
    for (const int threads : {1, 4})
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(threads);
            OctNode root;
            reconstructiontest::growRandomTree(root, 6, 0.35, seed);
            std::vector<OctNode*> visit;
            for (OctNode* n = &root; n; n = octNodeNextNode(&root, n))
                visit.push_back(n);
            std::vector<int> formerIndex;
            for (OctNode* n : visit)
                formerIndex.push_back(n->nodeIndex);
            platform::LargeVector<OctNode*> expected(visit.begin(), visit.end());
            // Stability matters: nodes of equal depth and slice must stay in visit order, which
            // the key does not contain.
            std::stable_sort(expected.begin(), expected.end(), [](const OctNode* a, const OctNode* b) {
                return std::make_pair(a->depth(), a->offset(2)) < std::make_pair(b->depth(), b->offset(2));
            });
            platform::LargeVector<int> expectedMap;
            // Has to be read before nodeTableSet overwrites nodeIndex. Entry i is the former index
            // of the node that ends up at position i.
            for (OctNode* n : expected)
                expectedMap.push_back(n->nodeIndex);
    
            SortedNodeTable table;
            platform::LargeVector<int> map;
            std::vector<int> visited(visit.size(), 0);
            nodeTableSet(table, root, &map, threads, [&](OctNode* n) {
                ASSERT_GE(n->nodeIndex, 0);
                ASSERT_LT(std::size_t(n->nodeIndex), visited.size());
                // Each node counts in its own slot, so visits to different nodes never write the
                // same int.
                ++visited[std::size_t(n->nodeIndex)];
                ASSERT_EQ(expected[std::size_t(n->nodeIndex)], n);
            });
            EXPECT_EQ(visited, std::vector<int>(visit.size(), 1));
            ASSERT_EQ(table.treeNodes, expected);
            EXPECT_EQ(map, expectedMap);
            // Depths 0 to 6 make seven levels.
            EXPECT_EQ(table.levels(), 7);
            EXPECT_EQ(table.size(), int(visit.size()));
            for (int i = 0; i < table.size(); ++i)
                ASSERT_EQ(table[i]->nodeIndex, i);
            // Every depth and slice range holds exactly its nodes.
            for (int d = 0; d < table.levels(); ++d) {
                // The ranges of successive depths must join without a gap, the last one ending at
                // the table size.
                EXPECT_EQ(table.end(d), d + 1 < table.levels() ? table.begin(d + 1) : table.size());
                for (int s = 0; s < (1 << d); ++s)
                    for (int i = table.begin(d, s); i < table.end(d, s); ++i)
                        ASSERT_TRUE(table[i]->depth() == d && table[i]->offset(2) == s);
                int count = 0;
                for (OctNode* n : visit)
                    count += n->depth() == d;
                EXPECT_EQ(table.size(d), count);
            }
        }
}

TEST(SortedNodeTable, RootOnlyAndOutOfRangeQueries)
{
    OctNode root;
    // A value other than the new index 0 shows that the map keeps the former number while the node
    // gets the new one.
    root.nodeIndex = 41;
    SortedNodeTable table;
    platform::LargeVector<int> map;
    nodeTableSet(table, root, &map);
    EXPECT_EQ(table.levels(), 1);
    // One entry more than there are slices: slice 0 begins at 0 and ends at 1.
    EXPECT_EQ(table.sliceStart[0], (std::vector<int>{0, 1}));
    EXPECT_EQ(map, platform::LargeVector<int>{41});
    EXPECT_EQ(root.nodeIndex, 0);

    testing::internal::CaptureStdout();
    EXPECT_THROW(table.size(1), std::out_of_range);
    EXPECT_THROW(table.end(0, 1), std::out_of_range);
    // Both queries print before they throw, the first line coming from size and the second from
    // end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uhoh\nuh oh\n");
}

} // namespace
