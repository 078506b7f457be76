#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

#include "algorithms/mesh/discreteCurvature.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/mesh/referenceSurface.h"
#include "algorithms/mesh/remeshAlgorithm.h"
#include "support/recordingHooks.h"
#include "support/meshMeasures.h"
#include "support/pinnedDigests.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::scan;
using qelta::types::triMesh;
using Kernel = qelta::types::triMeshKernel;

namespace {

int runStage(const std::shared_ptr<triMesh>& input, const remeshSettings& settings, algorithmData& record)
{
    auto s = scan::create(2);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    s->addFrame(input, identity);
    record.input = {s};
    remeshAlgorithm stage(settings);
    testing::internal::CaptureStderr();
    const int code = runAlgorithm(stage, &record);
    testing::internal::GetCapturedStderr();
    return code;
}

TEST(Remeshing, UniformRemeshingEvensOutANoisySphere)
{
    const float L = 2.f;
    auto input = testsupport::makeSphere(30, 30.f, 0.005f, 3);
    remeshSettings settings;
    settings.mode = 0;
    settings.edgeLength = L;
    algorithmData record;
    testsupport::recordingProgress progress;
    record.progress = &progress;
    ASSERT_EQ(runStage(input, settings, record), resultSuccess);
    const auto& out = record.output[0]->frameAt(0)->kernel();

    int inRange = 0, edges = 0;
    for (auto e : out.edges()) {
        const float l = out.calc_edge_length(e);
        inRange += (l >= 0.6f * L && l <= 1.5f * L) ? 1 : 0;
        ++edges;
    }
    int regular = 0, vertices = 0;
    for (auto v : out.vertices()) {
        const auto n = out.valence(v);
        regular += (n >= 5 && n <= 7) ? 1 : 0;
        ++vertices;
    }
    EXPECT_GE(inRange, 0.95 * edges);
    EXPECT_GE(regular, 0.7 * vertices);
    EXPECT_LT(testsupport::hausdorff(input->kernel(), out), 0.25 * L);
    const auto before = testsupport::topologyOf(input->kernel()), after = testsupport::topologyOf(out);
    EXPECT_EQ(after.euler(), before.euler());
    EXPECT_EQ(after.boundaryEdges, 0);
    EXPECT_EQ(after.components, 1);
    for (auto v : out.vertices())
        EXPECT_FALSE(out.has_vertex_status() && out.status(v).selected());
    EXPECT_EQ(progress.values, (std::vector<int>{20, 40, 60, 80, 100}));
}

TEST(Remeshing, OnlyTheSelectionChangesAndBadLengthsAreRefused)
{
    auto input = testsupport::makeSphere(12, 10.f);
    auto& k = input->kernel();
    requestStatus(k);
    std::vector<std::pair<int, point3f>> fixed;
    for (auto v : k.vertices()) {
        if (k.point(v)[2] > 0.f)
            k.status(v).set_selected(true);
        else
            fixed.emplace_back(v.idx(), k.point(v));
    }
    remeshSettings settings;
    settings.mode = 0;
    settings.edgeLength = 0.5f;
    Kernel mesh = k;
    computeNormals(mesh);
    {
        Remeshing::UniformRemesherT<Kernel> remesher(mesh, nullptr);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(remesher.remesh(settings.edgeLength, 1, true));
        testing::internal::GetCapturedStderr();
    }
    // Unselected vertices keep index and position (collapses only delete; garbage is collected
    // once per collapse step, and locked vertices are never removed, so they come first in order).
    std::vector<point3f> kept;
    for (auto v : mesh.vertices())
        kept.push_back(mesh.point(v));
    for (const auto& [index, p] : fixed)
        EXPECT_NE(std::find(kept.begin(), kept.end(), p), kept.end()) << index;
    EXPECT_GT(mesh.n_vertices(), k.n_vertices()) << "the selected half was refined";
    EXPECT_EQ(testsupport::topologyOf(mesh).boundaryEdges, 0);

    for (float bad : {0.f, -1.f, std::nanf("")}) {
        remeshSettings refused;
        refused.edgeLength = bad;
        algorithmData record;
        testing::internal::CaptureStdout();
        EXPECT_EQ(runStage(input, refused, record), resultStdException) << bad;
        testing::internal::GetCapturedStdout();
    }
    // A length that would make far too many faces is refused before any split.
    remeshSettings tiny;
    tiny.mode = 0;
    tiny.edgeLength = 1e-4f;
    algorithmData record;
    EXPECT_EQ(runStage(input, tiny, record), resultStdException);
}

// The steps that treat vertices alike (the remesher's and the stage's normals) run on the stage's
// threads; the mesh the stage stores must be the same vertex for vertex, normal for normal and
// face for face whatever the thread count.
TEST(Remeshing, ResultDoesNotDependOnTheThreadCount)
{
    const auto input = testsupport::makeScanLikeSurface(100000, 7);
    remeshSettings settings;
    settings.mode = 0;
    settings.edgeLength = static_cast<float>(testsupport::meanEdgeLength(input->kernel()));
    std::vector<std::shared_ptr<triMesh>> results;
    for (int threads : {1, 8}) {
        algorithmData record;
        record.threads = threads;
        ASSERT_EQ(runStage(input, settings, record), resultSuccess);
        results.push_back(record.output[0]->frameAt(0));
    }
    const Kernel &a = results[0]->kernel(), &b = results[1]->kernel();
    ASSERT_EQ(a.n_vertices(), b.n_vertices());
    ASSERT_EQ(a.n_faces(), b.n_faces());
    for (auto v : a.vertices()) {
        const Kernel::VertexHandle w(v.idx());
        ASSERT_EQ(a.point(v), b.point(w)) << v.idx();
        ASSERT_EQ(a.normal(v), b.normal(w)) << v.idx();
    }
    for (auto f : a.faces()) {
        auto fb = b.cfv_begin(Kernel::FaceHandle(f.idx()));
        for (auto v : a.fv_range(f))
            ASSERT_EQ(v.idx(), (fb++)->idx()) << f.idx();
    }
}

TEST(Remeshing, AdaptiveRemeshingFollowsCurvature)
{
    // A sphere of radius 10 with error 0.1 wants chords of 2 sqrt(2 r e - e^2) ~ 2.8.
    auto input = testsupport::makeSphere(20, 10.f);
    remeshSettings settings;
    settings.mode = 1;
    settings.errorTolerance = 0.1;
    settings.edgeLength = 0.5f;
    settings.maxEdgeLength = 50.f;
    algorithmData record;
    ASSERT_EQ(runStage(input, settings, record), resultSuccess);
    const auto& out = record.output[0]->frameAt(0)->kernel();
    const double mean = testsupport::meanEdgeLength(out);
    EXPECT_GT(mean, 2.0);
    EXPECT_LT(mean, 3.6);
    EXPECT_EQ(testsupport::topologyOf(out).euler(), 2);
    EXPECT_LT(testsupport::hausdorff(input->kernel(), out), 0.3);
}

// The frames of a scan remeshed with one remesher on a thread count: their digest.
std::uint64_t remeshedDigest(const remeshSettings& settings, int threads)
{
    std::uint64_t digest = 0;
    [&] {
        algorithmData record;
        record.input = {testsupport::scanOfSmallShapes(2)};
        record.threads = threads;
        remeshAlgorithm stage(settings);
        testing::internal::CaptureStderr();
        const int code = runAlgorithm(stage, &record);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(code, resultSuccess);
        digest = testsupport::framesDigest(*record.output[0]);
    }();
    return digest;
}

struct RemesherCase {
    const char* name;
    remeshSettings settings;
    std::uint64_t pinned; // on the reference tool chain
};

std::vector<RemesherCase> remesherCases()
{
    remeshSettings uniform;
    uniform.mode = 0;
    uniform.edgeLength = 1.2f;
    remeshSettings adaptive;
    adaptive.mode = 1;
    adaptive.errorTolerance = 0.05;
    adaptive.edgeLength = 0.4f;
    adaptive.maxEdgeLength = 20.f;
    return {{"uniform", uniform, 0xbaf06fd17fb648e8u}, {"adaptive", adaptive, 0xf7e4e0b79ef2c001u}};
}

// The frames of a scan come out of either remesher the same, bit for bit, on any number of
// threads: a frame's result depends on that frame alone, whichever thread takes it.
TEST(Remeshing, FramesComeOutTheSameOnEveryThreadCount)
{
    for (const RemesherCase& c : remesherCases()) {
        SCOPED_TRACE(c.name);
        testsupport::sameDigestOnEveryThreadCount({1, 2, 4, 8},
                                                  [&](int threads) { return remeshedDigest(c.settings, threads); });
    }
}

// The remeshers' results are pinned, so that work on their speed shows any change of them.
TEST(Remeshing, ReferenceToolchainGivesThePinnedFrames)
{
    SKIP_UNLESS_REFERENCE_TOOLCHAIN();
    for (const RemesherCase& c : remesherCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_PINNED_DIGEST(remeshedDigest(c.settings, 2), c.pinned);
    }
}

TEST(DiscreteCurvature, SphereAndPlaneValues)
{
    auto sphere = testsupport::makeSphere(24, 5.f);
    auto& k = sphere->kernel();
    DiffGeoT geometry(k);
    geometry.computeAll();
    double mean = 0.0, gauss = 0.0, principal = 0.0;
    for (auto v : k.vertices()) {
        mean += geometry.meanCurvature(v);
        gauss += geometry.gaussCurvature(v);
        principal += geometry.maxPrincipalCurvature(v);
    }
    const double n = static_cast<double>(k.n_vertices());
    EXPECT_NEAR(mean / n, 0.2, 0.01);
    EXPECT_NEAR(gauss / n, 0.04, 0.002);
    EXPECT_NEAR(principal / n, 0.2, 0.01);

    // A flat fan: no curvature at its inner vertex.
    auto flat = testsupport::makeMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {-0.5f, 1, 0}, {-1, 0, 0}, {-0.5f, -1, 0}, {0.5f, -1, 0}},
                                      {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 1}});
    DiffGeoT plane(flat->kernel());
    plane.computeAll();
    EXPECT_NEAR(plane.gaussCurvature(Kernel::VertexHandle(0)), 0.f, 1e-4f);
    EXPECT_NEAR(plane.meanCurvature(Kernel::VertexHandle(0)), 0.f, 1e-4f);
}

TEST(ReferenceSurface, TreeFindsTheClosestFaceAndSkipsDegenerateOnes)
{
    // A sphere; the same snapped to a coarse grid, so that many corners share coordinates (as the
    // corners of a reconstruction's marching cubes do) and some faces lose their area; and a
    // degenerate face (three points on a line) right next to the query points.
    auto sphere = testsupport::makeSphere(10, 4.f);
    auto snapped = testsupport::makeSphere(16, 4.f);
    for (auto v : snapped->kernel().vertices()) {
        auto p = snapped->kernel().point(v);
        for (int a = 0; a < 3; ++a)
            p[a] = std::round(p[a] * 2.f) / 2.f;
        snapped->kernel().set_point(v, p);
    }
    for (const auto& shape : {sphere, snapped}) {
        Kernel mesh = shape->kernel();
        const auto a = mesh.add_vertex({0, 0, 0}), b = mesh.add_vertex({0.1f, 0, 0}), c = mesh.add_vertex({0.2f, 0, 0});
        mesh.add_face(a, b, c);
        ReferenceBSP tree(mesh, std::numeric_limits<float>::infinity());
        for (auto f : mesh.faces())
            tree.addFace(f);
        tree.build();
        EXPECT_GT(tree.nodeCount(), 1);
        // The same tree from the corners alone, as the remesher builds it while it makes the mesh.
        std::vector<std::array<point3f, 3>> corners;
        for (auto f : mesh.faces())
            corners.push_back(tree.corners(f.idx()));
        ReferenceBSP fromCorners(mesh, std::numeric_limits<float>::infinity());
        fromCorners.build(corners);
        EXPECT_EQ(fromCorners.nodeCount(), tree.nodeCount());
        std::mt19937 gen(4);
        std::uniform_real_distribution<float> u(-6.f, 6.f);
        // the faces with area; the others have no closest point
        std::vector<std::array<point3f, 3>> proper;
        for (const auto& fc : corners)
            if (((fc[1] - fc[0]) % (fc[2] - fc[0])).sqrnorm() > 0.f)
                proper.push_back(fc);
        for (int i = 0; i < 300; ++i) {
            // every third query on a grid point, where faces meet and distances tie
            point3f p(u(gen), u(gen), u(gen));
            if (i % 3 == 0)
                for (int k = 0; k < 3; ++k)
                    p[k] = std::round(p[k] * 2.f) / 2.f;
            float best = std::numeric_limits<float>::infinity();
            for (const auto& fc : proper) {
                point3f closest;
                best = std::min(best, distPointTriangleSquared(p, fc[0], fc[1], fc[2], closest));
            }
            const auto [face, distance] = tree.nearest(p);
            ASSERT_GE(face, 0);
            EXPECT_NEAR(distance, std::sqrt(best), 1e-5f);
            EXPECT_EQ(fromCorners.nearest(p), tree.nearest(p));
        }
    }
    Kernel mesh = sphere->kernel();
    ReferenceBSP empty(mesh, std::numeric_limits<float>::infinity());
    EXPECT_THROW(empty.nearest(point3f(0, 0, 0)), std::runtime_error);

    point3f foot(9, 9, 9);
    EXPECT_FLOAT_EQ(distPointTriangleSquared({1, 1, 3}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, foot), 9.f);
    EXPECT_EQ(foot, point3f(1, 1, 0));
    EXPECT_FLOAT_EQ(distPointTriangleSquared({-1, -1, 0}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, foot), 2.f);
    float w[3];
    ASSERT_TRUE(barycentricWeights({1, 1, 0}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, w));
    EXPECT_FLOAT_EQ(w[0], 0.5f);
    EXPECT_FLOAT_EQ(w[1], 0.25f);
    EXPECT_FLOAT_EQ(w[2], 0.25f);
}

} // namespace

// Large nodes hand their subtrees to tasks; the tree must come out node for node and leaf for
// leaf as one thread builds it, since the search order decides between equally close faces.
TEST(ReferenceSurface, TreeBuiltOnSeveralThreadsIsTheOneBuiltOnOne)
{
    const auto input = testsupport::makeScanLikeSurface(100000, 3);
    const Kernel& mesh = input->kernel();
    std::vector<std::array<point3f, 3>> corners;
    for (auto f : mesh.faces()) {
        std::array<point3f, 3> c;
        auto h = mesh.halfedge_handle(f);
        for (auto& p : c) {
            p = mesh.point(mesh.to_vertex_handle(h));
            h = mesh.next_halfedge_handle(h);
        }
        corners.push_back(c);
    }
    ReferenceBSP serial(mesh, std::numeric_limits<float>::infinity());
    serial.build(corners, 1);
    for (int threads : {2, 8}) {
        ReferenceBSP parallel(mesh, std::numeric_limits<float>::infinity());
        parallel.build(corners, threads);
        EXPECT_TRUE(parallel.sameTree(serial)) << threads;
        ReferenceBSP fromMesh(mesh, std::numeric_limits<float>::infinity());
        for (auto f : mesh.faces())
            fromMesh.addFace(f);
        fromMesh.build(threads);
        EXPECT_TRUE(fromMesh.sameTree(serial)) << threads;
    }
    // the comparison sees a difference deep down: one corner moved a little
    corners[corners.size() / 2][0] += point3f(0.01f, 0.f, 0.f);
    ReferenceBSP moved(mesh, std::numeric_limits<float>::infinity());
    moved.build(corners, 8);
    EXPECT_FALSE(moved.sameTree(serial));
}
