/*
 * Checks the tables that number the corners, edges and faces shared by the octree cells of one
 * depth, for a plane between two slices and for the slab of one slice. SliceTree supplies a random
 * tree with its sorted node table and a lookup by position. checkPlane and checkSlab build a
 * table, find the cells touching each element by that lookup, and pass them to Expected, which
 * derives the ids independently and compares them. The tests run this at a fine and a coarse depth
 * on one and four threads, then cover a reused record and a damaged slice range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/reconstruction/sliceTables.h"
#include "treeFixtures.h"

using namespace qelta::algorithms::reconstruction;
using reconstructiontest::find;

namespace {

// An adaptive tree, complete to depth 5 with most depth-6 cells present, so a plane of depth 6
// holds several thousand cells (a build the threads share); some leaves lie outside the cube.
struct SliceTree {
    // The node table stores pointers to this node and its descendants, so a SliceTree must stay
    // where it was constructed.
    OctNode root;
    SortedNodeTable nodes;
    reconstructiontest::NodeMap map;

    SliceTree()
    {
        reconstructiontest::growRandomTree(root, 6, 0.9, 7, 5);
        nodeTableSet(nodes, root, nullptr);
        // Every fifth node, starting with the root, stays without the flag, so the leaf search
        // meets cells it has to pass over. The table must be set first because the loop goes by
        // its indices.
        for (int i = 0; i < nodes.size(); ++i)
            if (i % 5 != 0)
                nodes[i]->flags |= OctNode::InCubeFlag;
        map = reconstructiontest::mapTree(root);
    }
    // At the cube's border callers ask for places such as x - 1 = -1 and rely on a null result, as
    // for a cell the tree lacks.
    OctNode* at(int d, int x, int y, int z) const { return find(map, d, x, y, z); }
};

// The numbering worked out from the cells' places: an element's owner is the first existing cell
// touching it by z, then y, then x; ids follow (owner position, owner's local index).
struct Expected {
    // Holds (owner's position in the range, owner's local index). The same pair recurs for each
    // cell that shares the element.
    std::vector<std::pair<int, int>> ownerOf; // per entry
    std::vector<int> leafOf;                  // per entry: first in-cube leaf touching the element

    // Records one entry, so calls must follow the order of the table's id array: cell by cell,
    // then local index. The list must run by z, then y, then x, because its first non-null cell is
    // taken as owner, and it must hold at least one cell, since the search result is dereferenced
    // unchecked.
    void add(int first, const std::vector<OctNode*>& touching, const std::function<int(const OctNode*)>& localOf)
    {
        const OctNode* owner = *std::find_if(touching.begin(), touching.end(), [](const OctNode* m) { return m; });
        ownerOf.push_back({owner->nodeIndex - first, localOf(owner)});
        // Here the lowest position in the range decides, not the order of the list. It stays -1 if
        // no touching cell is an in-cube leaf.
        int leaf = -1;
        for (const OctNode* m : touching)
            if (m && !m->children && m->hasFlag(OctNode::InCubeFlag) && (leaf < 0 || m->nodeIndex - first < leaf))
                leaf = m->nodeIndex - first;
        leafOf.push_back(leaf);
    }
    // Checks ids (per entry), the count and the leaves (per id).
    void check(const std::vector<int>& ids, int count, const std::vector<int>* leaves, const std::string& what) const
    {
        // Once duplicates are gone, the rank of a pair is its id: with owners (0, 0), (0, 1) and
        // (2, 3), every entry holding (2, 3) must have id 2.
        std::vector<std::pair<int, int>> owners = ownerOf;
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
        ASSERT_EQ(count, int(owners.size())) << what;
        // The id array may be longer than the entries; only its front part is compared.
        ASSERT_GE(ids.size(), ownerOf.size()) << what;
        for (std::size_t e = 0; e < ownerOf.size(); ++e) {
            const int id = int(std::lower_bound(owners.begin(), owners.end(), ownerOf[e]) - owners.begin());
            ASSERT_EQ(ids[e], id) << what << " entry " << e;
            // Faces are checked with a null pointer here and skip the leaf comparison.
            if (leaves) {
                ASSERT_EQ((*leaves)[std::size_t(id)], leafOf[e]) << what << " entry " << e;
            }
        }
    }
};

// Plane s lies between slices s - 1 and s, so cells of both contribute entries. The expected
// values come from cell offsets and lookups alone, never from the table under test.
void checkPlane(const SliceTree& t, int d, int s, int threads)
{
    PlaneTable table;
    buildPlaneTable(t.nodes, d, s, table, threads);
    // Slices follow each other in the node table, so one index range covers both. The clamps
    // handle the outer planes: at depth 6, plane 0 has only slice 0 and plane 64 only slice 63.
    const int first = t.nodes.begin(d, std::max(s - 1, 0));
    const int last = t.nodes.end(d, std::min(s, (1 << d) - 1));
    ASSERT_EQ(table.firstCell, first);
    ASSERT_EQ(table.cellCount, last - first);
    Expected corners, edges, faces;
    std::vector<std::uint8_t> across;
    for (int i = first; i < last; ++i) {
        const OctNode* n = t.nodes[i];
        const int x = n->offset(0), y = n->offset(1), z = n->offset(2);
        for (int c = 0; c < 4; ++c) {
            // Bit 0 of c steps in x and bit 1 in y. Up to eight cells meet at a corner, and z is
            // the outermost loop below to give the order that add expects.
            const int X = x + (c & 1), Y = y + (c >> 1);
            std::vector<OctNode*> touching;
            for (int zz = s - 1; zz <= s; ++zz)
                for (int yy = Y - 1; yy <= Y; ++yy)
                    for (int xx = X - 1; xx <= X; ++xx)
                        touching.push_back(t.at(d, xx, yy, zz));
            // Turns the corner back into the owner's own numbering: corner (5, 7) owned by the
            // cell at (4, 6) is its corner 1 + 2 * 1 = 3.
            corners.add(first, touching, [&](const OctNode* o) { return X - o->offset(0) + 2 * (Y - o->offset(1)); });
        }
        for (int e = 0; e < 4; ++e) {
            std::vector<OctNode*> touching;
            if (e == 0 || e == 2) { // along x, at y + 0 or y + 1
                const int Y = y + (e == 2);
                for (int zz = s - 1; zz <= s; ++zz)
                    for (int yy = Y - 1; yy <= Y; ++yy)
                        touching.push_back(t.at(d, x, yy, zz));
                // If the owner lies on the low side of the edge, the edge is at its high y, hence
                // local index 2 instead of 0.
                edges.add(first, touching, [&](const OctNode* o) { return Y == o->offset(1) ? 0 : 2; });
            } else { // along y, at x + 1 (edge 1) or x + 0 (edge 3)
                const int X = x + (e == 1);
                for (int zz = s - 1; zz <= s; ++zz)
                    for (int xx = X - 1; xx <= X; ++xx)
                        touching.push_back(t.at(d, xx, y, zz));
                edges.add(first, touching, [&](const OctNode* o) { return X == o->offset(0) ? 3 : 1; });
            }
        }
        // A cell has just one face in the plane, so the local index is 0 and the lower slice's
        // cell owns the face if it exists.
        faces.add(first, {t.at(d, x, y, s - 1), t.at(d, x, y, s)}, [](const OctNode*) { return 0; });
        // Looks at the cell on the opposite side of the plane; a missing one counts as not
        // refined.
        const OctNode* other = t.at(d, x, y, z == s ? s - 1 : s);
        across.push_back(other && other->children ? 1 : 0);
    }
    const std::string what = "plane " + std::to_string(s) + " threads " + std::to_string(threads);
    corners.check(table.cellCornerIds, table.cornerCount, &table.cornerLeaf, what + " corners");
    edges.check(table.cellEdgeIds, table.edgeCount, &table.edgeLeaf, what + " edges");
    faces.check(table.cellFaceId, table.faceCount, nullptr, what + " faces");
    EXPECT_TRUE(std::equal(across.begin(), across.end(), table.acrossRefined.begin())) << what;
}

// Slab s holds the cells of slice s alone. Its edges run along z, so up to four cells share one,
// and its faces are the cells' four sides.
void checkSlab(const SliceTree& t, int d, int s, int threads)
{
    SlabTable table;
    buildSlabTable(t.nodes, d, s, table, threads);
    const int first = t.nodes.begin(d, s), last = t.nodes.end(d, s);
    ASSERT_EQ(table.firstCell, first);
    ASSERT_EQ(table.cellCount, last - first);
    Expected edges, faces;
    std::vector<std::uint8_t> sides;
    for (int i = first; i < last; ++i) {
        const OctNode* n = t.nodes[i];
        const int x = n->offset(0), y = n->offset(1);
        for (int c = 0; c < 4; ++c) {
            const int X = x + (c & 1), Y = y + (c >> 1);
            std::vector<OctNode*> touching;
            for (int yy = Y - 1; yy <= Y; ++yy)
                for (int xx = X - 1; xx <= X; ++xx)
                    touching.push_back(t.at(d, xx, yy, s));
            edges.add(first, touching, [&](const OctNode* o) { return X - o->offset(0) + 2 * (Y - o->offset(1)); });
        }
        // Square edge e: 0 low y, 1 high x, 2 high y, 3 low x; a face is its low-side cell's.
        const int dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
        // Bit e is set when the neighbour across side e has children: refined neighbours at sides
        // 1 and 3 give 2 + 8 = 10.
        std::uint8_t refined = 0;
        for (int e = 0; e < 4; ++e) {
            OctNode* self = t.at(d, x, y, s);
            OctNode* other = t.at(d, x + dx[e], y + dy[e], s);
            if (other && other->children)
                refined |= std::uint8_t(1 << e);
            // The owner's local index: e, or the opposite face when the neighbour owns it.
            faces.add(first, e == 0 || e == 3 ? std::vector<OctNode*>{other, self} : std::vector<OctNode*>{self},
                      [&](const OctNode* o) { return o == self ? e : (e + 2) % 4; });
        }
        sides.push_back(refined);
    }
    const std::string what = "slab " + std::to_string(s) + " threads " + std::to_string(threads);
    edges.check(table.cellEdgeIds, table.edgeCount, &table.edgeLeaf, what + " edges");
    faces.check(table.cellFaceIds, table.faceCount, nullptr, what + " faces");
    EXPECT_TRUE(std::equal(sides.begin(), sides.end(), table.sidesRefined.begin())) << what;
}

TEST(SliceTables, NumberEveryElementByItsOwnerForEveryThreadCount)
{
    const SliceTree t;
    ASSERT_GT(t.nodes.end(6, 20) - t.nodes.begin(6, 20), 3000); // a plane of two such slices spans several blocks
    for (int threads : {1, 4}) {
        // Depth 6 has 64 slices but 65 planes, so planes run to 64 and slabs to 63. Planes 0 and
        // 64 have cells on one side only.
        for (int s : {0, 1, 20, 63, 64})
            checkPlane(t, 6, s, threads);
        for (int s : {0, 20, 63})
            checkSlab(t, 6, s, threads);
        // A coarse depth: one block, edges of the cube on every side.
        for (int s = 0; s <= 8; ++s)
            checkPlane(t, 3, s, threads);
        for (int s = 0; s < 8; ++s)
            checkSlab(t, 3, s, threads);
    }
}

TEST(SliceTables, RecordReusedForASmallerSliceHoldsOnlyIt)
{
    const SliceTree t;
    PlaneTable plane, fresh;
    buildPlaneTable(t.nodes, 6, 20, plane, 4);
    buildPlaneTable(t.nodes, 3, 4, plane, 4);
    buildPlaneTable(t.nodes, 3, 4, fresh, 4);
    EXPECT_EQ(plane.cellCount, fresh.cellCount);
    EXPECT_EQ(plane.cornerCount, fresh.cornerCount);
    // The leaf lists are compared whole, so they must shrink to the smaller slice, while the id
    // arrays are compared only over the cells in use.
    EXPECT_EQ(plane.cornerLeaf, fresh.cornerLeaf);
    EXPECT_EQ(plane.edgeLeaf, fresh.edgeLeaf);
    const std::size_t n = std::size_t(fresh.cellCount);
    EXPECT_TRUE(std::equal(fresh.cellCornerIds.begin(), fresh.cellCornerIds.begin() + long(4 * n),
                           plane.cellCornerIds.begin()));
    EXPECT_TRUE(std::equal(fresh.cellFaceId.begin(), fresh.cellFaceId.begin() + long(n), plane.cellFaceId.begin()));

    SlabTable slab;
    buildSlabTable(t.nodes, 6, 20, slab, 4);
    buildSlabTable(t.nodes, 6, 64, slab, 4); // past the last slab: untouched
    EXPECT_EQ(slab.firstCell, t.nodes.begin(6, 20));
    buildSlabTable(t.nodes, 3, 0, slab, 1);
    EXPECT_EQ(slab.firstCell, t.nodes.begin(3, 0));
    // The tree is complete at depth 3, so 512 nodes spread over 8 slices give 64 cells in a slab.
    EXPECT_EQ(slab.cellCount, t.nodes.size(3) / 8);
}

TEST(SliceTables, NodeOfAnotherSliceInThePlaneRangeThrows)
{
    // Each pass needs a new tree because the test damages its slice table.
    for (int threads : {1, 4}) {
        SliceTree t;
        // Plane 20's range now runs on into slice 21.
        t.nodes.sliceStart[6][21] = t.nodes.sliceStart[6][22];
        PlaneTable table;
        try {
            buildPlaneTable(t.nodes, 6, 20, table, threads);
            FAIL() << "no error with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            // Every stray node lies in slice 21, so the text is the same whichever thread meets
            // one first, and the exception must reach the caller from a threaded build too.
            EXPECT_EQ(std::string(e.what()), "[ERROR] Node out of bounds: 20 21");
        }
    }
}

} // namespace
