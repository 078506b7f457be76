/*
 * Builds small trees of point-cloud frames in memory and checks how a group node merges its
 * children, edits its tree and corrects a pose from its edges. The merging tests attach frames
 * first and then call prepare, which fills the group's representation that the assertions read.
 * The later tests work on the nodes themselves: flattening composes poses down the tree, and the
 * relaxation result is held against a separate point-by-point fit. Inputs are tiny or seeded, so
 * expected values can be worked out by hand or repeated exactly.
 */
#include <gtest/gtest.h>

#include <random>

#include "algorithms/registration/dataNode.h"
#include "algorithms/registration/rigidTransform.h"
#include "registrationTestMath.h"
#include "support/verifyMessage.h"

using namespace qelta::algorithms;
using qelta::types::triMesh;

namespace {

// A cloud frame with the given points, all normals along z.
std::shared_ptr<triMesh> cloudFrame(const std::vector<point3f>& points)
{
    // One normal goes with each point, and there are no faces, so the frame is a bare cloud.
    auto mesh = std::make_shared<triMesh>();
    mesh->cloud().points = points;
    mesh->cloud().normals.assign(points.size(), point3f(0, 0, 1));
    return mesh;
}

std::shared_ptr<dataNode> frameNode(const std::vector<point3f>& points, const Pose& pose = Pose::Identity())
{
    auto node = std::make_shared<surfaceDataNode>(nullptr, cloudFrame(points), pose, std::make_pair(0, 0), 0);
    return node;
}

Pose toPose(const Mat4& m)
{
    return Pose(m);
}

} // namespace

TEST(DataNode, GroupKeyframesAreEverySthChildAndTheLast)
{
    struct Case {
        int children;
        std::vector<int> keyframes;
    };
    // The step grows with the group: 30 children are taken 20 apart, 150 are taken 30 apart. The
    // last child is added even when it falls off the step, as 29 and 149 do, and a single child
    // appears once although it is both first and last.
    const Case cases[] = {{1, {0}}, {21, {0, 20}}, {30, {0, 20, 29}}, {150, {0, 30, 60, 90, 120, 149}}};
    for (const auto& c : cases) {
        dataNode group;
        // Each frame holds one point whose x is the child's number, so the merged points tell
        // which children were picked and in what order.
        for (int i = 0; i < c.children; ++i)
            group.addChild(frameNode({point3f(float(i), 0, 0)}));
        group.prepare();
        ASSERT_TRUE(group.representation) << c.children;
        const auto& r = *group.representation;
        ASSERT_EQ(r.pointCount(), c.keyframes.size()) << c.children;
        for (std::size_t k = 0; k < c.keyframes.size(); ++k)
            EXPECT_EQ(r.pointData()[3 * k], float(c.keyframes[k])) << c.children;
        EXPECT_TRUE(r.getIcpData()->index);
    }
}

TEST(DataNode, MergedPointsFollowTheirFramePoses)
{
    dataNode group;
    // A quarter turn about z takes (1, 0, 0) to (0, 1, 0), and the shift then gives (10, 1, 0),
    // the second merged point checked below.
    const Pose moved = toPose(regtest::rigid(90, {0, 0, 1}, {10, 0, 0}));
    group.addChild(frameNode({point3f(1, 0, 0)}));
    group.addChild(frameNode({point3f(1, 0, 0)}, moved));
    group.getChildren()[1]->pose = moved;
    group.prepare();
    const auto& r = *group.representation;
    ASSERT_EQ(r.pointCount(), 2u);
    EXPECT_NEAR(r.pointData()[3], 10.f, 1e-5f);
    EXPECT_NEAR(r.pointData()[4], 1.f, 1e-5f);
    EXPECT_NEAR(r.normalData()[5], 1.f, 1e-6f); // normals turn, but are not moved
}

TEST(DataNode, MarkersSeenTwiceWithinThreeUnitsAreMerged)
{
    auto withMarkers = [](std::vector<point3f> centres) {
        auto mesh = cloudFrame({point3f(0, 0, 0)});
        std::vector<qelta::types::marker> markers;
        for (const auto& c : centres) {
            qelta::types::marker m;
            m.centre = c;
            markers.push_back(m);
        }
        mesh->setMarkers(markers);
        return std::make_shared<surfaceDataNode>(nullptr, mesh, Pose::Identity(), std::make_pair(0, 0), 0);
    };
    dataNode group;
    group.addChild(withMarkers({{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}));
    // The limit is inclusive: 3.0 from the first marker still joins, while 3.01 from the second
    // does not.
    group.addChild(withMarkers({{3, 0, 0}, {53.01f, 0, 0}}));
    group.prepare();
    const auto& markers = group.representation->getMarkers();
    // 0 and 3 join (3.0 apart); 50 and 53.01 do not; 100 was seen once
    ASSERT_EQ(markers.size(), 1u);
    // A joined marker lies at the mean of its sightings, (0 + 3) / 2.
    EXPECT_EQ(markers[0].centre, point3f(1.5f, 0, 0));
    EXPECT_TRUE(group.representation->hasMarkers());
}

TEST(DataNode, TreeOperations)
{
    auto root = std::make_shared<dataNode>();
    auto a = std::make_shared<dataNode>(), b = std::make_shared<dataNode>();
    root->addChild(a);
    root->addChild(b);
    a->pose = toPose(regtest::rigid(0, {0, 0, 1}, {1, 0, 0}));
    // Under a's shift of (1, 0, 0), this frame's own (0, 2, 0) must come out of flattening as (1,
    // 2, 0).
    auto full = frameNode({point3f(0, 0, 0)}, toPose(regtest::rigid(0, {0, 0, 1}, {0, 2, 0})));
    auto empty = std::make_shared<surfaceDataNode>(nullptr, std::make_shared<triMesh>(), Pose::Identity(),
                                                   std::make_pair(0, 1), 0);
    a->addChild(full);
    a->addChild(empty);
    auto c = frameNode({point3f(1, 1, 1)});
    b->addChild(c);

    EXPECT_EQ(b->indexInParent(), 1u);
    EXPECT_EQ(a->nextSibling(), b);
    EXPECT_EQ(b->previousSibling(), a);
    EXPECT_EQ(a->previousSibling(), nullptr);
    // A node without a parent reports index 0, the same as a first child.
    EXPECT_EQ(root->indexInParent(), 0u);
    auto e = std::make_shared<edgeType>(a, b, std::make_shared<icp_statistics>());
    // The lookups below go through a, the node that holds the edge; asking for a itself or for
    // null finds nothing.
    a->addEdge(e);
    EXPECT_EQ(a->edgeTo(b.get()), e);
    EXPECT_EQ(a->edgeTo(a.get()), nullptr);
    EXPECT_EQ(a->edgeTo(nullptr), nullptr);

    root->flatten();
    // the empty frame is dropped; the others carry the composed pose
    ASSERT_EQ(root->childCount(), 2u);
    // The same node objects are moved up to the root in depth-first order, not copied, and their
    // parent pointer follows.
    EXPECT_EQ(root->getChildren()[0], full);
    EXPECT_EQ(full->getParent(), root.get());
    EXPECT_TRUE((full->pose.topRightCorner<3, 1>().isApprox(Eigen::Vector3d(1, 2, 0))));
    EXPECT_EQ(root->getChildren()[1], c);
}

TEST(DataNode, RelaxationMovesTowardsWhatTheEdgesPredict)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(-20.f, 20.f);
    std::vector<point3f> points;
    for (int i = 0; i < 300; ++i)
        points.emplace_back(unit(random), unit(random), unit(random));
    auto node = frameNode(points);
    // With no edges there is nothing to predict a pose, so the correction is the identity.
    EXPECT_TRUE(node->relaxationCorrection().isApprox(Pose::Identity()));

    // Two neighbours that predict slightly different poses for the node.
    node->pose = toPose(regtest::rigid(5, {1, 2, 3}, {1, -2, 0.5}));
    auto a = frameNode(points), b = frameNode(points);
    a->pose = toPose(regtest::rigid(10, {0, 1, 0}, {3, 0, 0}));
    b->pose = toPose(regtest::rigid(-7, {1, 0, 1}, {0, 4, 1}));
    auto statistics = [](const Mat4& m) {
        auto s = std::make_shared<icp_statistics>();
        s->transform = fromMat4(m);
        return s;
    };
    // The node is the first end of this edge and the second end of the next, so transformFrom has
    // to give the motion out of the node in both directions.
    node->addEdge(std::make_shared<edgeType>(node, a, statistics(regtest::rigid(3, {0, 0, 1}, {1, 1, 1}))));
    node->addEdge(std::make_shared<edgeType>(b, node, statistics(regtest::rigid(4, {1, 0, 0}, {-1, 0, 2}))));
    // This edge predicts a pose far from the other two, so counting it despite being inactive
    // would pull the result visibly off the reference.
    auto off = std::make_shared<edgeType>(node, b, statistics(regtest::rigid(40, {1, 0, 0}, {9, 9, 9})));
    off->setActive(false);
    node->addEdge(off);

    // The explicit least-squares fit over every point, as a reference.
    const Pose predictedA = a->pose * node->getEdges()[0]->transformFrom(node.get());
    const Pose predictedB = b->pose * node->getEdges()[1]->transformFrom(node.get());
    // The mean of two rigid matrices is generally not rigid itself, but it sends each point to the
    // midpoint of its two predicted places. Fitting to those midpoints has the same least-squares
    // solution as fitting to both predictions at once.
    const Pose mean = (predictedA + predictedB) / 2.0;
    icpCorrespondences pairs;
    for (const auto& p : points) {
        // Sources are taken at the node's current pose, so the fit is a correction applied on the
        // left of that pose, in common coordinates.
        const Eigen::Vector4d s = node->pose * Eigen::Vector4d(p[0], p[1], p[2], 1);
        const Eigen::Vector4d t = mean * Eigen::Vector4d(p[0], p[1], p[2], 1);
        pairs.emplace_back(point3f(float(s.x()), float(s.y()), float(s.z())), point3f(float(t.x()), float(t.y()), float(t.z())),
                           -1.f);
    }
    matrix4d fit;
    ASSERT_TRUE(estimateRigidTransform(pairs, fit));
    const Pose C = node->relaxationCorrection();
    EXPECT_LT((C - poseFromRows(fit.data())).cwiseAbs().maxCoeff(), 1e-4) << C << "\n" << poseFromRows(fit.data());
    // A determinant of 1 rules out scaling and mirroring, which the averaged matrix alone could
    // bring in.
    EXPECT_NEAR((C.topLeftCorner<3, 3>().determinant()), 1.0, 1e-9);
}

TEST(DataNode, MergingNothingIsAnInternalError)
{
    // The whole message is compared, so its path, number and condition text are all part of the
    // expectation.
    EXPECT_EQ(testsupport::verifyMessage([] { representationType(std::vector<representationPtr>(), std::vector<Pose>()); }),
              "..\\..\\source\\algorithms\\dataNode(41): !keyframes.empty() in representationType");
}
