#include <gtest/gtest.h>

#include <sstream>

#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <OpenMesh/Tools/Utils/MeshCheckerT.hh>

#include "algorithms/mesh/niDecimater.h"
#include "algorithms/mesh/niDecimaterModules.h"
#include "algorithms/mesh/simplifyAlgorithm.h"
#include "support/meshMeasures.h"
#include "support/pinnedDigests.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::scan;
using qelta::types::triMesh;
using Kernel = qelta::types::triMeshKernel;

namespace {

struct LastValue : qelta::types::iProgress {
    std::atomic<int> last{-1};
    void progress(int p) override { last = p; }
};

std::shared_ptr<scan> oneFrameScan(std::shared_ptr<triMesh> mesh)
{
    auto s = scan::create(3);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    s->addFrame(std::move(mesh), identity);
    return s;
}

// The decimater and the clean-up write their steps on the console.
int runQuietly(simplifyAlgorithm& stage, algorithmData& record)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = runAlgorithm(stage, &record);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return code;
}

// The stage as the dispatcher builds it for a resolution of 1.
std::shared_ptr<triMesh> simplifyToTenPercent(const std::shared_ptr<triMesh>& input, int& target, LastValue& progress)
{
    simplifySettings settings;
    target = static_cast<int>(input->kernel().n_faces() / 10);
    settings.targetFaces = target;
    meshCleanupSettings cleanup;
    cleanup.shortEdgeLength = 0.1;
    cleanup.generalFixingDistance = 0.1;
    cleanup.useGeneralFixing = false;
    algorithmData record;
    record.input = {oneFrameScan(input)};
    record.progress = &progress;
    simplifyAlgorithm stage(settings, cleanup);
    const int code = runQuietly(stage, record);
    EXPECT_EQ(code, resultSuccess);
    return code == resultSuccess ? record.output.at(0)->frameAt(0) : nullptr;
}

TEST(Simplification, ClosedSurfacesKeepShapeAndTopologyAtTenPercent)
{
    struct Case {
        const char* name;
        std::shared_ptr<triMesh> mesh;
    };
    const Case cases[] = {
        {"noisy sphere", testsupport::makeSphere(70, 100.f, 0.005f, 7)},
        {"icosphere", testsupport::makeSphere(16, 10.f)},
        {"torus", testsupport::makeTorus(30.f, 10.f, 120, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = testsupport::topologyOf(c.mesh->kernel());
        int target = 0;
        LastValue progress;
        auto result = simplifyToTenPercent(c.mesh, target, progress);
        ASSERT_TRUE(result);
        const auto after = testsupport::topologyOf(result->kernel());
        EXPECT_GE(after.faces, 0.9 * target);
        EXPECT_LE(after.faces, 1.005 * target);
        EXPECT_EQ(after.boundaryEdges, 0) << "every edge between two faces";
        EXPECT_EQ(after.euler(), before.euler());
        EXPECT_EQ(after.components, before.components);
        EXPECT_EQ(static_cast<long long>(result->triangleIndices().count), after.faces);
        const double diagonal = testsupport::boundingDiagonal(c.mesh->kernel());
        EXPECT_LT(testsupport::hausdorff(c.mesh->kernel(), result->kernel()), 0.01 * diagonal);
        EXPECT_EQ(progress.last, 100);
    }
}

// A tiny mesh with the quadric ranking and our decimater, initialised.
struct Decimation {
    Kernel mesh;
    std::unique_ptr<OpenMesh::Decimater::niDecimaterT<Kernel>> decimater;
    // `fillTriangles`: with the module that closes three-edge holes at the kept vertex.
    explicit Decimation(const Kernel& source, bool fillTriangles = false) : mesh(source)
    {
        mesh.request_vertex_status();
        mesh.request_edge_status();
        mesh.request_halfedge_status();
        mesh.request_face_status();
        mesh.request_face_normals();
        mesh.update_face_normals();
        decimater = std::make_unique<OpenMesh::Decimater::niDecimaterT<Kernel>>(mesh);
        OpenMesh::Decimater::ModQuadricT<Kernel>::Handle quadric;
        decimater->add(quadric);
        decimater->module(quadric).set_max_err(DBL_MAX, false);
        if (fillTriangles) {
            OpenMesh::Decimater::niModTriangleFillerT<Kernel>::Handle filler;
            decimater->add(filler);
        }
        decimater->initialize();
    }
};

struct Always : qelta::types::iCancel {
    bool isCancelled() override { return true; }
};

// The frames of a scan simplified on a thread count: their digest.
std::uint64_t simplifiedDigest(int threads)
{
    simplifySettings settings;
    settings.targetFaces = 300;
    meshCleanupSettings cleanup;
    cleanup.shortEdgeLength = 0.1;
    cleanup.generalFixingDistance = 0.1;
    cleanup.useGeneralFixing = false;
    std::uint64_t digest = 0;
    [&] {
        algorithmData record;
        record.input = {testsupport::scanOfSmallShapes(3)};
        record.threads = threads;
        simplifyAlgorithm stage(settings, cleanup);
        ASSERT_EQ(runQuietly(stage, record), resultSuccess);
        digest = testsupport::framesDigest(*record.output[0]);
    }();
    return digest;
}

// The frames of a scan come out of the simplification the same, bit for bit, on any number of
// threads: a frame's result depends on that frame alone, whichever thread takes it.
TEST(Simplification, FramesComeOutTheSameOnEveryThreadCount)
{
    testsupport::sameDigestOnEveryThreadCount({1, 2, 4, 8}, simplifiedDigest);
}

// The result is pinned, so that work on the decimater's speed shows any change of it.
TEST(Simplification, ReferenceToolchainGivesThePinnedFrames)
{
    SKIP_UNLESS_REFERENCE_TOOLCHAIN();
    EXPECT_PINNED_DIGEST(simplifiedDigest(2), 0x88517e5ef98d9673u);
}

// Vertices where more than one fan of faces meets the boundary.
long long gappedVertices(const Kernel& mesh)
{
    long long n = 0;
    for (auto v : mesh.vertices())
        n += gapsToClose(mesh, v) > 0 ? 1 : 0;
    return n;
}

bool hasSeamMarks(const Kernel& mesh)
{
    OpenMesh::VPropHandleT<char> marks;
    return mesh.get_property_handle(marks, meshSimplifier::seamMarks);
}

// Two triangles on edge a-b: a thin cap (a, b, c), 4 degrees at b and 159 at c (wide, but not
// as wide as the clean-up's own turns ask), and (b, a, d). The edge turns to c-d only round a
// marked vertex and where the four corners lie nearly in one plane; the marks go either way.
TEST(Simplification, SeamSmoothingTurnsFlatCapsAtMarkedVertices)
{
    struct Case {
        const char* name;
        float lift; // of c, out of the plane of the others
        int marks;  // -1: no property; else 1 marks a, 0 marks nothing
        bool turned;
    };
    const Case cases[] = {
        {"flat cap at a marked vertex", 0.f, 1, true},
        {"flat cap, nothing marked", 0.f, 0, false},
        {"flat cap, no marks at all", 0.f, -1, false},
        {"bent cap at a marked vertex", 0.5f, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kernel m;
        const auto a = m.add_vertex({0.f, 0.f, 0.f}), b = m.add_vertex({10.f, 0.f, 0.f}),
                   top = m.add_vertex({2.f, 0.6f, c.lift}), bottom = m.add_vertex({5.f, -5.f, 0.f});
        m.add_face(a, b, top);
        m.add_face(b, a, bottom);
        if (c.marks >= 0) {
            OpenMesh::VPropHandleT<char> marks;
            m.add_property(marks, meshSimplifier::seamMarks);
            for (auto v : m.vertices())
                m.property(marks, v) = 0;
            m.property(marks, a) = static_cast<char>(c.marks);
        }
        ASSERT_EQ(testsupport::thinTriangles(m), 1);
        meshSimplifier::smoothSeams(m, 2);
        EXPECT_EQ(testsupport::thinTriangles(m), c.turned ? 0 : 1);
        EXPECT_EQ(m.find_halfedge(top, bottom).is_valid(), c.turned);
        EXPECT_EQ(m.find_halfedge(a, b).is_valid(), !c.turned);
        EXPECT_FALSE(hasSeamMarks(m));
        EXPECT_EQ(m.n_faces(), 2u);
    }
}

// Large meshes are decimated in blocks on every thread: a lumpy closed body and an open scan with
// holes, thin fins and tubes and loose patches (and vertices where several fans meet) come out the
// same on 1, 2, 4 and 8 threads, at the target face count, with no new boundary or vertex where
// fans meet, and the closed body with its topology and shape. A frame at rest gives the same
// result and stays at rest.
TEST(Simplification, LargeMeshesInBlocksAreOneResultOnEveryThreadCount)
{
    struct Case {
        const char* name;
        std::shared_ptr<triMesh> mesh;
        bool closed;
    };
    const Case cases[] = {
        {"closed body", testsupport::makeLumpySphere(100, 100.f, 0.05f, 5), true},
        {"open scan", testsupport::makeScanLikeSurface(200000, 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Kernel& input = c.mesh->kernel();
        const auto target = static_cast<std::int32_t>(input.n_faces() * 3 / 10);
        const simplifySettings settings;
        ASSERT_TRUE(meshSimplifier(settings, input).takesBlockPath(target));
        std::shared_ptr<triMesh> result;
        long long thinBefore = 0;
        // the decimation, then the turns at the seams the stage makes after the clean-up
        testsupport::sameDigestOnEveryThreadCount({1, 2, 4, 8}, [&](int threads) {
            meshSimplifier job(settings, input);
            job.setThreads(threads);
            result = job.simplify(target, nullptr, nullptr);
            EXPECT_TRUE(job.decimatedInBlocks()) << "the blocks held the mesh";
            EXPECT_TRUE(hasSeamMarks(result->kernel()));
            thinBefore = testsupport::thinTriangles(result->kernel());
            meshSimplifier::smoothSeams(result->kernel(), threads);
            return testsupport::meshDigest(*result);
        });
        EXPECT_LT(testsupport::thinTriangles(result->kernel()), thinBefore);
        EXPECT_FALSE(hasSeamMarks(result->kernel()));
        auto resting = std::make_shared<triMesh>(*c.mesh);
        ASSERT_TRUE(resting->rest());
        meshSimplifier fromRest(settings, *resting);
        fromRest.setThreads(3);
        const auto same = fromRest.simplify(target, nullptr, nullptr);
        EXPECT_TRUE(fromRest.decimatedInBlocks());
        EXPECT_TRUE(resting->atRest());
        meshSimplifier::smoothSeams(same->kernel(), 3);
        EXPECT_EQ(testsupport::meshDigest(*same), testsupport::meshDigest(*result));
        if (!c.closed) {
            EXPECT_GT(gappedVertices(input), 0) << "the open scan has vertices where fans meet";
        }
        // The result's links are whole: every halfedge, face and vertex points where it should.
        std::ostringstream faults;
        EXPECT_TRUE(OpenMesh::Utils::MeshCheckerT<Kernel>(result->kernel()).check(
            OpenMesh::Utils::MeshCheckerT<Kernel>::CHECK_ALL, faults))
            << faults.str();
        const auto before = testsupport::topologyOf(input), after = testsupport::topologyOf(result->kernel());
        EXPECT_NEAR(static_cast<double>(after.faces), target, 0.001 * target);
        EXPECT_LE(after.boundaryEdges, before.boundaryEdges);
        EXPECT_LE(gappedVertices(result->kernel()), gappedVertices(input));
        if (c.closed) {
            EXPECT_EQ(after.boundaryEdges, 0);
            EXPECT_EQ(after.euler(), before.euler());
            EXPECT_EQ(after.components, before.components);
            EXPECT_LT(testsupport::hausdorff(input, result->kernel()), 0.005 * testsupport::boundingDiagonal(input));
        }
    }
}

TEST(Decimater, StopsAtTheTargetOnCancelAndWithoutWork)
{
    auto sphere = testsupport::makeSphere(4, 1.f);
    const auto faces = sphere->kernel().n_faces();
    Decimation full(sphere->kernel());
    EXPECT_EQ(full.decimater->decimate(faces, nullptr), 0u);
    Always cancel;
    EXPECT_EQ(full.decimater->decimate(10, &cancel), 0u);
    EXPECT_EQ(full.mesh.n_faces(), faces);

    const auto collapses = full.decimater->decimate(100, nullptr);
    full.mesh.garbage_collection();
    // interior collapses remove two faces each, so the count lands on the target or one below
    EXPECT_EQ(collapses, (faces - full.mesh.n_faces()) / 2);
    EXPECT_LE(full.mesh.n_faces(), 100u);
    EXPECT_GE(full.mesh.n_faces(), 99u);
    EXPECT_EQ(testsupport::topologyOf(full.mesh).euler(), 2);
}

TEST(Decimater, KeepsTheCornersOfAnOpenSurface)
{
    // A flat strip: every collapse costs nothing to the quadric, so only the legality test keeps
    // the strip's two ends, the tips of single triangles at (0, 0) and (6, 1).
    auto strip = testsupport::makeStrips({12});
    Decimation flat(strip->kernel());
    flat.decimater->decimate(2, nullptr);
    flat.mesh.garbage_collection();
    EXPECT_LT(flat.mesh.n_faces(), 12u);
    for (const auto& corner : {qelta::types::point3f(0, 0, 0), qelta::types::point3f(6, 1, 0)}) {
        bool kept = false;
        for (auto v : flat.mesh.vertices())
            kept = kept || flat.mesh.point(v) == corner;
        EXPECT_TRUE(kept) << corner;
    }
}

// The rules that compare normals read the stored face normals of the faces around a collapse, so
// every live face keeps a current normal, the faces that close holes included: an open scan with
// many holes, decimated far, has no face whose stored normal differs from its computed one.
TEST(Decimater, EveryFaceKeepsItsNormalWhenHolesAreClosed)
{
    const auto scan = testsupport::makeScanLikeSurface(20000, 5);
    Decimation d(scan->kernel(), true);
    const auto before = d.mesh.n_faces();
    d.decimater->decimate(before / 10, nullptr);
    ASSERT_GT(d.mesh.n_faces(), before) << "the surface gives no hole to close";
    int stale = 0;
    for (auto f : d.mesh.faces()) {
        const auto stored = d.mesh.normal(f), computed = d.mesh.calc_face_normal(f);
        stale += (stored - computed).norm() > 1e-5f || !std::isfinite(stored.norm()) ? 1 : 0;
    }
    EXPECT_EQ(stale, 0);
}

TEST(Decimater, NeighbourNormalLimitFollowsTheToleranceFactor)
{
    auto sphere = testsupport::makeSphere(2, 1.f);
    Kernel mesh = sphere->kernel();
    OpenMesh::Decimater::niModNeighbourNormalT<Kernel> module(mesh);
    EXPECT_DOUBLE_EQ(module.maxAngle(), 120.0 * M_PI / 180.0);
    module.set_error_tolerance_factor(0.5);
    EXPECT_NEAR(module.maxAngle(), 60.0 * M_PI / 180.0, 1e-12);
    module.set_error_tolerance_factor(1.0);
    EXPECT_NEAR(module.maxAngle(), 120.0 * M_PI / 180.0, 1e-12);
    module.set_error_tolerance_factor(1.5);
    EXPECT_NEAR(module.maxAngle(), 120.0 * M_PI / 180.0, 1e-12);
}

TEST(Simplification, BoundaryGapsCloseToOneOpenSectorPerVertex)
{
    // Three triangles meet only at vertex 0, with gaps between them.
    triMesh fans;
    std::vector<qelta::types::point3f> pts{{0, 0, 0}};
    for (int i = 0; i < 6; ++i)
        pts.emplace_back(float(std::cos(i * M_PI / 3)), float(std::sin(i * M_PI / 3)), 0.f);
    fans.addVertices(pts);
    ASSERT_TRUE(fans.addFaces({{0, 1, 2}, {0, 3, 4}, {0, 5, 6}}));
    Kernel k = fans.kernel();
    k.request_vertex_status();
    k.request_edge_status();
    k.request_face_status();
    meshSimplifier::fillBoundaryGaps(k);
    EXPECT_EQ(k.n_faces(), 5u);
    int facesAtCentre = 0;
    for (auto f : k.vf_range(Kernel::VertexHandle(0))) {
        (void)f;
        ++facesAtCentre;
    }
    EXPECT_EQ(static_cast<int>(k.valence(Kernel::VertexHandle(0))) - facesAtCentre, 1);

    // A plain disc has one gap at each boundary vertex and stays as it is.
    auto strip = testsupport::makeStrips({12});
    Kernel disc = strip->kernel();
    meshSimplifier::fillBoundaryGaps(disc);
    EXPECT_EQ(disc.n_faces(), 12u);
}

} // namespace
