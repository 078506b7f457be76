/*
 * Checks the removal of small connected parts from meshes, first as a function that edits one mesh
 * in place, then as a stage that filters the frames of several scans into new scans and leaves its
 * input as it was. Strips of triangles with known face counts serve as the parts, so the expected
 * vertices and face totals follow by arithmetic. scanOf adds distinctive poses and a camera
 * matrix, which the stage has to carry over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "algorithms/mesh/smallComponents.h"
#include "algorithms/mesh/smallObjectsFilterAlgorithm.h"
#include "support/recordingHooks.h"
#include "support/meshMeasures.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::scan;
using qelta::types::triMesh;

namespace {

std::vector<point3f> pointsOf(const triMesh& m)
{
    std::vector<point3f> p;
    for (auto v : m.kernel().vertices())
        p.push_back(m.kernel().point(v));
    return p;
}

TEST(RemoveSmallComponents, CountsFacesAndKeepsWhatItDoesNotDelete)
{
    struct Case {
        // Type 1 keeps parts of at least `bound` faces: with 5 the strip of 5 stays and the one of
        // 4 goes, and a bound of 0 or below removes nothing. Type 0 keeps just the largest part,
        // and type 2 leaves the mesh as it is.
        int type, bound;
        std::vector<int> parts;      // face counts of the strips
        std::vector<int> keptParts;  // which strips survive
    };
    const Case cases[] = {
        {1, 5, {1000, 50, 5, 4}, {0, 1, 2}},
        {0, 0, {1000, 50, 5, 4}, {0}},
        {0, 0, {5, 5, 3}, {0}}, // equal largest parts: the one with the lowest face wins
        {1, 0, {7, 4}, {0, 1}},
        {1, -3, {7, 4}, {0, 1}},
        {2, 100, {7, 4}, {0, 1}},
    };
    for (const auto& c : cases) {
        auto mesh = testsupport::makeStrips(c.parts);
        auto expected = pointsOf(*mesh);
        // vertices of the removed strips leave the list; the others keep position and order
        std::vector<point3f> kept;
        std::size_t offset = 0;
        int faces = 0;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            // A strip of n triangles has n + 2 vertices, so parts of 1000, 50, 5 and 4 faces start
            // at vertices 0, 1002, 1054 and 1061.
            const std::size_t n = static_cast<std::size_t>(c.parts[i]) + 2;
            if (std::find(c.keptParts.begin(), c.keptParts.end(), static_cast<int>(i)) != c.keptParts.end()) {
                kept.insert(kept.end(), expected.begin() + offset, expected.begin() + offset + n);
                faces += c.parts[i];
            }
            offset += n;
        }
        removeSmallComponents(*mesh, {c.type, c.bound});
        EXPECT_EQ(pointsOf(*mesh), kept) << c.type << " " << c.bound;
        EXPECT_EQ(static_cast<int>(mesh->kernel().n_faces()), faces);
        EXPECT_EQ(mesh->triangleIndices().count, faces);
        EXPECT_TRUE(mesh->kernel().has_vertex_normals());
    }

    // Triangles that share only a vertex are two parts.
    triMesh bowTie;
    // Vertex 0 belongs to both triangles. The parts tie at one face each, so one triangle goes,
    // and the shared vertex stays because the other still uses it: 5 - 2 = 3 vertices.
    bowTie.addVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}});
    bowTie.addFaces({{0, 1, 2}, {0, 3, 4}});
    removeSmallComponents(bowTie, {0, 0});
    EXPECT_EQ(bowTie.kernel().n_faces(), 1u);
    EXPECT_EQ(bowTie.kernel().n_vertices(), 3u);

    triMesh cloud;
    cloud.cloud().points = {{1, 2, 3}};
    removeSmallComponents(cloud, {0, 0});
    EXPECT_EQ(cloud.cloud().points.size(), 1u);
    EXPECT_EQ(cloud.kernel().n_vertices(), 0u);
}

std::shared_ptr<scan> scanOf(int id, const std::vector<std::shared_ptr<triMesh>>& frames)
{
    auto s = scan::create(id);
    // The pose swaps x and y and moves by (5, 6, 7), so an output scan left at an identity pose
    // would fail the comparison.
    const double scanPose[16] = {0, 1, 0, 5, 1, 0, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    s->setTransform(scanPose);
    double camera[12];
    for (int i = 0; i < 12; ++i)
        camera[i] = i * 0.5;
    s->setCameraMatrix(camera);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frame i is moved by i along x, so frames stored in the wrong order show up as a wrong
        // pose.
        double pose[16] = {1, 0, 0, double(i), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        s->addFrame(frames[i], pose);
    }
    return s;
}

TEST(SmallObjectsFilterStage, FiltersEveryFrameIntoNewScansOnAllThreads)
{
    auto first = testsupport::makeStrips({30, 4});
    qelta::types::marker mark;
    mark.centre = point3f(1, 2, 3);
    first->setMarkers({mark});
    algorithmData record;
    // With a bound of 5 the frames keep 30 of 34 and 6 + 8 = 14 of 16 faces. The second scan has
    // no frames and must still give an output scan.
    record.input = {scanOf(11, {first, testsupport::makeStrips({6, 2, 8})}), scanOf(12, {})};
    record.threads = 8;
    testsupport::recordingProgress progress;
    record.progress = &progress;
    smallObjectsFilterAlgorithm stage({1, 5});
    ASSERT_EQ(runAlgorithm(stage, &record), resultSuccess);

    ASSERT_EQ(record.output.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& in = record.input[i];
        const auto& out = record.output[i];
        EXPECT_EQ(out->getId(), in->getId());
        EXPECT_TRUE(std::equal(in->getTransform(), in->getTransform() + 16, out->getTransform()));
        EXPECT_TRUE(std::equal(in->getCameraMatrix(), in->getCameraMatrix() + 12, out->getCameraMatrix()));
        ASSERT_EQ(out->frameCount(), in->frameCount());
        for (int k = 0; k < in->frameCount(); ++k) {
            EXPECT_TRUE(std::equal(in->getFrameTransform(k), in->getFrameTransform(k) + 16, out->getFrameTransform(k)));
            EXPECT_NE(out->frameAt(k), in->frameAt(k));
        }
    }
    EXPECT_EQ(record.output[0]->frameAt(0)->kernel().n_faces(), 30u);
    EXPECT_EQ(record.output[0]->frameAt(1)->kernel().n_faces(), 14u);
    EXPECT_EQ(record.output[0]->frameAt(0)->getMarkers().size(), 1u);
    EXPECT_EQ(first->kernel().n_faces(), 34u) << "the input stays";
    // Threads may report in any order. Two frames in total make steps of 50; the scan without
    // frames adds none.
    std::sort(progress.values.begin(), progress.values.end());
    EXPECT_EQ(progress.values, (std::vector<int>{50, 100}));
}

TEST(SmallObjectsFilterStage, CancelStoresTheItemInHandAndEmptyInputIsRefused)
{
    algorithmData record;
    record.input = {scanOf(1, {testsupport::makeStrips({3}), testsupport::makeStrips({3})})};
    // A single thread takes the frames in order, so after the cancel the first slot is filled and
    // the second is still null.
    record.threads = 1;
    testsupport::cancelAfter cancel(1); // the runner asks once before init, the stage after the first frame
    record.cancel = &cancel;
    smallObjectsFilterAlgorithm stage({0, 0});
    EXPECT_EQ(runAlgorithm(stage, &record), resultCancelled);
    EXPECT_TRUE(record.output[0]->frameAt(0));
    EXPECT_FALSE(record.output[0]->frameAt(1));

    algorithmData empty;
    smallObjectsFilterAlgorithm again({0, 0});
    EXPECT_EQ(runAlgorithm(again, &empty), resultStdException);
}

} // namespace
