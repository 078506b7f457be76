/*
 * Checks the octree from sample stream to finalised tree: fitting the samples into the unit cube,
 * building the tree with its per-node tables, estimating splat depths, clipping and renumbering.
 * SetTree fills tables that live outside the tree and are looked up by node, so after FinalizeTree
 * they have to be remapped with the map it returns before they are read again. Tests that call
 * SetTree first open a ReconstructionSession and set the allocator, and their trees are declared
 * later so that they die first. Tree depths are one larger than function depths, because the unit
 * cube is a child of the root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "algorithms/reconstruction/octree.h"
#include "treeFixtures.h"

using namespace qelta::algorithms::reconstruction;
using reconstructiontest::VectorStream;

namespace {

// Keeps each reported percentage in order, so that a test can check that progress never goes back.
class RecordingProgress : public qelta::types::iProgress {
public:
    std::vector<int> reports;
    void progress(int percent) override { reports.push_back(percent); }
};

// The arrays of one tree construction.
template <class Real>
struct TreeArrays {
    // Filled by SetTree through references and read by the tests afterwards. Each tree needs its
    // own set, since entries belong to the nodes of one tree.
    NodeValueArray<Real> densityWeights;
    NodeValueArray<ScreeningPoint<Real>> screeningPoints;
    NodeValueArray<Point3D<Real>> normalField;
    NodeValueArray<Real> nodeWeights;
    Matrix4<Real> transform = identityMatrix4<Real>();

    // Returns the number of accepted samples. What SetTree throws passes through to the caller.
    int build(Octree<Real>& tree, VectorStream& stream, const TreeParameters<Real>& p,
              qelta::types::iProgress* progress = nullptr)
    {
        return tree.SetTree(stream, p, densityWeights, screeningPoints, normalField, nodeWeights, transform, progress);
    }
};

// A multiset, so that a sample recorded in two nodes shows up as a difference. A node without an
// entry gives null and is skipped. The node list is a template parameter because both a plain
// vector and the finalised tree's own list are passed.
template <class Nodes>
std::multiset<int> recordedSamples(const NodeValueArray<ScreeningPoint<double>>& table, const Nodes& nodes)
{
    std::multiset<int> s;
    for (OctNode* n : nodes)
        if (const ScreeningPoint<double>* sp = table.find(n))
            s.insert(sp->sampleIndices.begin(), sp->sampleIndices.end());
    return s;
}

TEST(OctreeSetTree, FitsASphereIntoTheUnitCubeAndSkipsBadNormals)
{
    ReconstructionSession session;
    // The node counter is static and keeps its value between tests, so it is set back before the
    // tree is built.
    OctNode::nodeCount = 0;
    OctNode::setAllocator(4096);
    VectorStream stream;
    reconstructiontest::addSphere(stream, 100000, 50, 10, 20, 30);
    // Samples with NaN normals, spread through the stream so that stream indices and accepted
    // counts part.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::set<int> bad;
    for (int i = 0; i < 100; ++i) {
        // Positions rise from 5 over 1002 to 98708, so a later insertion never shifts an earlier
        // one and `bad` holds final stream indices. The inserted point is the sphere's centre,
        // which leaves the bounding box as it is.
        const std::size_t at = std::size_t(i) * 997 + 5;
        const qelta::algorithms::OrientedPoint<float> nanNormal{{10.f, 20.f, 30.f}, {float(nan), 0.f, 1.f}};
        stream.samples.insert(stream.samples.begin() + long(at), nanNormal);
        bad.insert(int(at));
    }
    // The expected indices count the skipped samples too: a sample behind three bad ones keeps its
    // place in the stream, not its rank among the accepted. Of 100100 samples 100000 remain.
    std::multiset<int> good;
    for (int i = 0; i < int(stream.samples.size()); ++i)
        if (!bad.count(i))
            good.insert(i);

    {
        // The inner block ends the tree's life before the session's.
        Octree<double> tree;
        TreeArrays<double> a;
        TreeParameters<double> p;
        p.depth = 6;
        p.splatDepth = 4;
        p.fullDepth = 3;
        p.scale = 1.1;
        RecordingProgress progress;
        // SetTree prints its timings, so the output is captured and searched.
        testing::internal::CaptureStdout();
        const int accepted = a.build(tree, stream, p, &progress);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, 100000);
        EXPECT_NE(out.find("timer1 "), std::string::npos);
        EXPECT_NE(out.find("timer3 "), std::string::npos);
        // The diameter 100 times the scale 1.1. The tolerance allows for samples that do not quite
        // reach the sphere's extremes.
        EXPECT_NEAR(tree.width(), 110.0, 0.01);
        const Matrix4<double>& m = a.transform;
        const double centre[3] = {10, 20, 30};
        // The matrix is stored by columns with the translation in elements 12 to 14. The sphere's
        // centre must land in the middle of the unit cube.
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(m[r] * centre[0] + m[4 + r] * centre[1] + m[8 + r] * centre[2] + m[12 + r], 0.5, 1e-4);
        // Function depth 6 is tree depth 7, and the unit cube's own node is at tree depth 1.
        EXPECT_EQ(tree.maxDepth, 7);
        EXPECT_EQ(tree.minDepth, 1);
        EXPECT_TRUE(tree.constrainValues);
        ASSERT_FALSE(progress.reports.empty());
        // The reports rise steadily and end at 79 or more, not necessarily at 100.
        EXPECT_GE(progress.reports.back(), 79);
        EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));

        // Every accepted sample is recorded once, by its own stream index, in a leaf.
        std::vector<OctNode*> all;
        // The nodes are listed while the tree still has its first numbering, the one the tables
        // were filled with.
        for (OctNode* n = &tree.root; n; n = octNodeNextNode(&tree.root, n))
            all.push_back(n);
        EXPECT_EQ(recordedSamples(a.screeningPoints, all), good);
        for (OctNode* n : all)
            if (const ScreeningPoint<double>* sp = a.screeningPoints.find(n))
                if (!sp->sampleIndices.empty()) {
                    EXPECT_EQ(n->children, nullptr);
                }

        // The normals point inwards (negated) and every node with one has its length as weight.
        int weighted = 0;
        for (OctNode* n : all) {
            const Point3D<double>* v = a.normalField.find(n);
            const double* w = a.nodeWeights.find(n);
            // An entry may exist with a zero normal, so the length is tested as well; such a node
            // needs no weight.
            if (v && v->length() > 0) {
                ASSERT_NE(w, nullptr);
                EXPECT_DOUBLE_EQ(*w, v->length());
                ++weighted;
            }
        }
        // Guards against passing with hardly any normals to look at.
        EXPECT_GT(weighted, 1000);

        // Finalising keeps every record reachable through the remapped table.
        platform::LargeVector<int> map;
        // Finalising renumbers the nodes, so the table must be remapped with this very map before
        // find is called again. The same samples must come out as before.
        tree.FinalizeTree<2>(map);
        a.screeningPoints.remap(map);
        EXPECT_EQ(recordedSamples(a.screeningPoints, tree.sNodes.treeNodes), good);
    }
}

// The density lookups of the normal pass run in parallel batches; the tree and every per-node
// value must not depend on the thread count. The stream spans several batches, with bad normals
// among them.
TEST(OctreeSetTree, ThreadCountChangesNothing)
{
    // Trees whose parallel blocks lie at function depth 2 (full depth 3) and 4 (the program's full
    // depth 5); the finalised trees of one and of four threads hold the same nodes in the same
    // order with the same values.
    struct Case {
        int samples, depth, splat, full;
    };
    // The bad normals below reach index 49 * 1499 + 7 = 73458, so even the smaller stream holds
    // all 50.
    for (const Case c : {Case{80000, 6, 4, 3}, Case{150000, 8, 6, 5}}) {
        SCOPED_TRACE(c.full);
        ReconstructionSession session;
        OctNode::nodeCount = 0;
        OctNode::setAllocator(4096);
        VectorStream stream;
        reconstructiontest::addSphere(stream, c.samples, 50, 10, 20, 30);
        // Overwritten in place: the stream keeps its length and 50 samples fewer are accepted.
        for (int i = 0; i < 50; ++i)
            stream.samples[std::size_t(i) * 1499 + 7].normal[0] = std::numeric_limits<float>::quiet_NaN();
        TreeParameters<double> p;
        p.depth = c.depth;
        p.splatDepth = c.splat;
        p.fullDepth = c.full;
        Octree<double> one, many;
        // Set before the build, because the thread count is meant to act on SetTree as well as on
        // FinalizeTree.
        one.threadCount = 1;
        many.threadCount = 4;
        TreeArrays<double> a, b;
        platform::LargeVector<int> mapOne, mapMany;
        testing::internal::CaptureStdout();
        // Both trees read the same stream object, so the second build has to see it from the start
        // again for the counts to agree.
        const int acceptedOne = a.build(one, stream, p);
        const int acceptedMany = b.build(many, stream, p);
        one.FinalizeTree<2>(mapOne);
        many.FinalizeTree<2>(mapMany);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(acceptedOne, c.samples - 50);
        EXPECT_EQ(acceptedMany, acceptedOne);
        for (TreeArrays<double>* t : {&a, &b}) {
            // Each table takes the map of its own tree; the maps are not interchangeable even if
            // the trees turn out equal.
            const platform::LargeVector<int>& map = t == &a ? mapOne : mapMany;
            t->densityWeights.remap(map);
            t->normalField.remap(map);
            t->nodeWeights.remap(map);
            t->screeningPoints.remap(map);
        }

        // The loop indexes both lists with one counter, so a difference in size must stop the test
        // here.
        ASSERT_EQ(one.sNodes.size(), many.sNodes.size());
        int withNormal = 0;
        for (int i = 0; i < one.sNodes.size(); ++i) {
            const OctNode* n = one.sNodes[i];
            const OctNode* m = many.sNodes[i];
            // Nodes are paired by position, and equal keys mean equal depth and offsets. Their
            // addresses differ, as the two trees own separate nodes.
            ASSERT_EQ(n->key, m->key);
            ASSERT_EQ(n->children == nullptr, m->children == nullptr);
            const Point3D<double>* v = a.normalField.find(n);
            const Point3D<double>* w = b.normalField.find(m);
            ASSERT_EQ(v == nullptr, w == nullptr);
            if (v) {
                // Exact comparison on purpose. Floating-point sums depend on the order of
                // addition, so a tolerance would hide contributions that were added in a different
                // order with four threads.
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ((*v)[k], (*w)[k]);
                ++withNormal;
            }
            const double* da = a.densityWeights.find(n);
            const double* db = b.densityWeights.find(m);
            ASSERT_EQ(da == nullptr, db == nullptr);
            if (da) {
                EXPECT_EQ(*da, *db);
            }
            const double* wa = a.nodeWeights.find(n);
            const double* wb = b.nodeWeights.find(m);
            ASSERT_EQ(wa == nullptr, wb == nullptr);
            if (wa) {
                EXPECT_EQ(*wa, *wb);
            }
            const ScreeningPoint<double>* sp = a.screeningPoints.find(n);
            const ScreeningPoint<double>* sq = b.screeningPoints.find(m);
            ASSERT_EQ(sp == nullptr, sq == nullptr);
            if (sp) {
                // Compared as lists, so the order of the indices within a node counts too.
                EXPECT_EQ(sp->sampleIndices, sq->sampleIndices);
                EXPECT_EQ(sp->weight, sq->weight);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(sp->position[k], sq->position[k]);
            }
        }
        // Guards against two trees that agree only because they are nearly empty.
        EXPECT_GT(withNormal, 1000);
    }
}

TEST(OctreeSetTree, RefusesInputWithoutUsableSamples)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<std::array<double, 6>> samples;
        int depth;
    };
    // Points that are all equal give a box without extent, so there is nothing to scale to the
    // unit cube. The last two rows have usable samples and must be refused for their depth alone,
    // once too large and once negative.
    const Case cases[] = {
        {"no samples", {}, 5},
        {"all points equal", {{1, 2, 3, 0, 0, 1}, {1, 2, 3, 0, 1, 0}, {1, 2, 3, 1, 0, 0}}, 5},
        {"NaN points", {{nan, 0, 0, 0, 0, 1}, {0, nan, 0, 0, 0, 1}}, 5},
        {"zero normals", {{0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}}, 5},
        {"depth beyond the keys", {{0, 0, 0, 0, 0, 1}, {1, 1, 1, 0, 0, 1}}, 19},
        {"negative depth", {{0, 0, 0, 0, 0, 1}, {1, 1, 1, 0, 0, 1}}, -1},
    };
    for (const Case& c : cases) {
        // A fresh session for each row, so that a refused build leaves nothing behind for the next
        // one.
        ReconstructionSession session;
        OctNode::setAllocator(4096);
        Octree<float> tree;
        TreeArrays<float> a;
        VectorStream s;
        for (const auto& v : c.samples)
            s.add(v[0], v[1], v[2], v[3], v[4], v[5]);
        TreeParameters<float> p;
        p.depth = c.depth;
        // Only std::invalid_argument counts as a refusal; an exception of another type leaves the
        // test body and fails the test.
        bool refused = false;
        testing::internal::CaptureStdout();
        try {
            a.build(tree, s, p);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(refused) << c.what;
    }
    // Three points are few, but a valid input: the tree is built without a crash.
    ReconstructionSession session;
    OctNode::setAllocator(4096);
    Octree<float> tree;
    TreeArrays<float> a;
    VectorStream s;
    // The points lie in the plane z = 0, so the box is flat on one axis. That is allowed, unlike a
    // box without extent on all three.
    s.add(0, 0, 0, 0, 0, 1);
    s.add(1, 0, 0, 0, 0, 1);
    s.add(0, 1, 0, 0, 0, 1);
    TreeParameters<float> p;
    p.depth = 6;
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.build(tree, s, p), 3);
    testing::internal::GetCapturedStdout();
    for (OctNode* n = &tree.root; n; n = octNodeNextNode(&tree.root, n))
        if (const Point3D<float>* v = a.normalField.find(n)) {
            // Sparse input must not lead to a division by zero that leaves NaN or infinity in a
            // normal.
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(std::isfinite((*v)[k]));
        }
}

TEST(OctreeSplatDepth, DepthWhereTheDensityReachesOne)
{
    struct Case {
        // Index i is tree depth i, function depth i - 1, while the expected depth below is a
        // function depth.
        double density[5]; // per tree depth 0 .. 4; negative: no entry
        double depth;
    };
    // The start is the leaf at function depth 3. A density of at least 1 there adds log4 of it: 4
    // gives 3 + 1, 16 gives 3 + 2. Below 1 the search goes up to the first depth that reaches 1
    // and interpolates the logarithms: with 2 at function depth 1 and 0.5 at depth 2 the result is
    // 1 + ln 2 / ln 4 = 1.5.
    const Case cases[] = {
        {{-1, -1, -1, -1, 4}, 4},                                       // four times denser: one depth deeper
        {{-1, -1, -1, -1, 16}, 5},                                      // sixteen times: two depths
        {{-1, -1, -1, 1.5, 0.25}, std::log(1.5) / std::log(6.0) + 2},   // reaches 1 one depth up
        {{-1, -1, 2, 0.5, 0.25}, 1.5},                                  // between the last two depths
        {{-1, -1, -1, -1, 0.5}, 0},        // never reaches 1 (ln 0 at the root): coarsest depth
    };
    for (const Case& c : cases) {
        Octree<double> tree;
        tree.root.initChildren();
        // Child 0 of the root is the unit cube, function depth 0. The refinement after it goes
        // down to tree depth 4 everywhere.
        tree.spaceRoot = tree.root.children;
        octNodeRefineToDepth(&tree.root, 3);
        NodeValueArray<double> density;
        // All nodes of a depth get the same density, so a weighted mean over a full neighbourhood
        // is that density, wherever the point lies in its cell. A negative value leaves the depth
        // without entries.
        for (OctNode* n = &tree.root; n; n = octNodeNextNode(&tree.root, n))
            if (c.density[n->depth()] >= 0)
                density.obtain(n) = c.density[n->depth()];
        const Point3D<double> p(0.53, 0.6, 0.51); // full neighbourhoods at tree depths 2 to 4
        OctNode* node = tree.spaceRoot;
        // Three steps down from the unit cube to the leaf that holds p. The first midpoint is 0.5
        // and picks child 7; the next two, 0.75 and 0.625, pick child 0, which ends in the cell
        // from 0.5 to 0.625 on each axis.
        for (int l = 0; l < 3; ++l) {
            int child = 0;
            double start[3], w;
            octNodeStartAndWidth(node, start, w);
            for (int a = 0; a < 3; ++a)
                if (p[a] > start[a] + w / 2)
                    child |= 1 << a;
            node = node->children + child;
        }
        NeighborKey3 key;
        // The key must reach tree depth 4, where the leaf lies.
        key.set(4);
        const std::pair<double, double> r = tree.EstimateSplatDepth(density, node, p, key);
        EXPECT_NEAR(r.first, c.depth, 1e-9) << c.depth;
        // The second value is a weight that falls by a factor of four with each depth: 1 at depth
        // 0, 1/16 at depth 2.
        EXPECT_NEAR(r.second, std::pow(4.0, -c.depth), 1e-9);
    }
}

TEST(OctreeFinalize, CompletesNeighbourhoodsRenumbersAndFlags)
{
    for (bool dirichlet : {false, true}) {
        Octree<float> tree;
        reconstructiontest::growRandomTree(tree.root, 5, 0.3, 17, 2);
        // Growing the tree by hand does not set spaceRoot, so the test does it before finalising.
        tree.spaceRoot = tree.root.children;
        tree.dirichlet = dirichlet;
        std::vector<int> formerIndex;
        for (OctNode* n = &tree.root; n; n = octNodeNextNode(&tree.root, n))
            formerIndex.push_back(n->nodeIndex);
        platform::LargeVector<int> map;
        tree.FinalizeTree<2>(map);
        EXPECT_EQ(tree.finalizedDegree, 2);
        // The map has one entry per node of the finalised tree, including nodes added to complete
        // neighbourhoods.
        ASSERT_EQ(int(map.size()), tree.sNodes.size());
        std::vector<int> sortedMap(map.begin(), map.end());
        std::sort(sortedMap.begin(), sortedMap.end());
        // Sorted, equal entries would be adjacent; none may be, or two nodes would share one table
        // record after remapping.
        EXPECT_EQ(std::adjacent_find(sortedMap.begin(), sortedMap.end()), sortedMap.end());

        NeighborKey<5, 2> key;
        // Set up after finalising, so that the key covers the final maximum depth.
        key.set(tree.maxDepth);
        for (int i = 0; i < tree.sNodes.size(); ++i) {
            OctNode* n = tree.sNodes[i];
            // A node's index is its position in sNodes, which lets tables be addressed by either.
            ASSERT_EQ(n->nodeIndex, i);
            // The flags store the answers of the predicates and must agree with them. The FEM flag
            // also depends on the tree's boundary setting, hence the outer loop over both.
            EXPECT_EQ(n->hasFlag(OctNode::InCubeFlag), octNodeInCube(n));
            EXPECT_EQ(n->hasFlag(OctNode::FemFlag), octNodeIsFemNode(n, dirichlet));
            // Only nodes with children are held to a complete window; a leaf may lack neighbours.
            if (!n->children)
                continue;
            const NeighborWindow<5, 2>& w = key.getNeighbors(n);
            const int size = 1 << n->depth();
            for (int a = 0; a < 5; ++a)
                for (int b = 0; b < 5; ++b)
                    for (int c = 0; c < 5; ++c) {
                        // At tree depth 2 an axis has 4 cells, so for a node at offset 3 the entry
                        // a = 3 stands for 4, outside the root cube, and must be null.
                        const int x = n->offset(0) + a - 2, y = n->offset(1) + b - 2, z = n->offset(2) + c - 2;
                        const bool inside = x >= 0 && y >= 0 && z >= 0 && x < size && y < size && z < size;
                        ASSERT_EQ(w.n[a][b][c] != nullptr, inside);
                    }
        }
    }
    // Only the root's children: nine nodes, the root first, no neighbour work.
    Octree<double> small;
    small.root.initChildren();
    platform::LargeVector<int> map;
    small.FinalizeTree<3>(map);
    // The root and its eight children.
    EXPECT_EQ(small.sNodes.size(), 9);
    EXPECT_EQ(small.root.nodeIndex, 0);
    EXPECT_EQ(small.finalizedDegree, 3);
}

TEST(OctreeClip, UnlinksNormalFreeSubtreesBelowTheFullDepthOnly)
{
    Octree<double> tree;
    // Leaves lie at tree depth 4, function depth 3, so there are two levels below the full depth
    // that clipping can remove.
    octNodeRefineToDepth(&tree.root, 3);
    tree.spaceRoot = tree.root.children;
    tree.fullDepth = 1;
    NodeValueArray<Point3D<double>> normals;
    NodeValueArray<ScreeningPoint<double>> samples;
    OctNode* deep = tree.spaceRoot->children[7].children + 1; // function depth 2, has children
    // A normal on a leaf has to keep the whole chain of ancestors above it, `deep` included.
    normals.obtain(deep->children + 4) = Point3D<double>(0, 0, 1);
    // The entry exists but has length zero, so this test separates looking for a record from
    // looking for a normal.
    normals.obtain(tree.spaceRoot->children[3].children + 2) = Point3D<double>(0, 0, 0); // zero counts as none
    // `other` loses its children but stays itself: a normal in a sibling's subtree keeps the
    // children of its parent (which would otherwise be freed with `other` among them)
    OctNode* other = tree.spaceRoot->children[2].children + 5;
    normals.obtain(tree.spaceRoot->children[2].children[1].children + 0) = Point3D<double>(0, 1, 0);
    // `other` has an empty record of its own, and only its child holds samples. When the children
    // go, their indices must move up to `other`.
    samples.obtain(other);
    samples.obtain(other->children + 6).sampleIndices = {12, 13};
    EXPECT_TRUE(Octree<double>::SubtreeHasNormal(tree.spaceRoot, normals));
    // Its subtree holds just the zero normal.
    EXPECT_FALSE(Octree<double>::SubtreeHasNormal(tree.spaceRoot->children + 3, normals));

    // Going down from the unit cube, children 7 and 2 keep their children because a normal lies
    // below them, child 3 loses its own, and within child 2 the subtree of `other` is cut.
    tree.clipTree(normals, samples);
    EXPECT_NE(tree.spaceRoot->children, nullptr);          // function depth 0 < full depth
    EXPECT_NE(tree.spaceRoot->children[7].children, nullptr); // holds the normal
    EXPECT_NE(deep->children, nullptr);
    EXPECT_EQ(tree.spaceRoot->children[3].children, nullptr);
    ASSERT_NE(tree.spaceRoot->children[2].children, nullptr);
    EXPECT_EQ(other->children, nullptr);
    // The samples of the removed child have moved up and are not lost.
    EXPECT_EQ(samples.find(other)->sampleIndices, (std::vector<int>{12, 13}));
    EXPECT_NE(tree.root.children[1].children, nullptr); // outside the unit cube, above the full depth
}

TEST(Matrix3Inverse, InvertsByCofactors)
{
    const std::array<double, 9> id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Exact comparison works here and for the diagonal matrix below, because the reciprocals of
    // powers of two have no rounding error.
    EXPECT_EQ(matrix3Inverse(id), id);
    const std::array<float, 9> d = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    EXPECT_EQ(matrix3Inverse(d), (std::array<float, 9>{0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f}));
    // Not symmetric, so an inverse with rows and columns swapped would fail. Its determinant is 16
    // + 9 + 0.625 = 25.625, far from zero.
    const std::array<double, 9> m = {1, 2, 0.5, -1, 3, 2, 0.25, -2, 4};
    const std::array<double, 9> inv = matrix3Inverse(m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Entry (r, c) of m * inv, with both matrices stored by rows; the product must be the
            // identity up to rounding.
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += m[3 * r + k] * inv[3 * k + c];
            EXPECT_NEAR(s, r == c ? 1 : 0, 1e-12);
        }
}

} // namespace
