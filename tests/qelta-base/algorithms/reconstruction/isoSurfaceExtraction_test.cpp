#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "algorithms/reconstruction/isoSurfaceExtraction.h"
#include "meshChecks.h"

using namespace qelta::algorithms::reconstruction;
using reconstructiontest::Soup;
using reconstructiontest::Topology;

namespace {

using Field = std::function<double(double, double, double)>;

// Corner values straight from an analytic field (gradients by central differences), so the
// marching itself is checked against exact surfaces.
template <class Real>
class FieldSampler : public CornerSampler<Real> {
public:
    explicit FieldSampler(Field f) : f_(std::move(f)) {}
    class Thread : public CornerSampler<Real>::Thread {
    public:
        explicit Thread(const Field& f) : f_(f) {}
        void gather(OctNode*) override {}
        Real value(OctNode* n, int c) override
        {
            double p[3];
            corner(n, c, p);
            return Real(f_(p[0], p[1], p[2]));
        }
        Real valueAndGradient(OctNode* n, int c, Real g[3]) override
        {
            double p[3];
            corner(n, c, p);
            const double h = 1e-6;
            for (int a = 0; a < 3; ++a) {
                double q[3] = {p[0], p[1], p[2]}, r[3] = {p[0], p[1], p[2]};
                q[a] += h;
                r[a] -= h;
                g[a] = Real((f_(q[0], q[1], q[2]) - f_(r[0], r[1], r[2])) / (2 * h));
            }
            return Real(f_(p[0], p[1], p[2]));
        }

    private:
        static void corner(OctNode* n, int c, double p[3])
        {
            double start[3], w;
            octNodeStartAndWidth(n, start, w);
            for (int a = 0; a < 3; ++a)
                p[a] = start[a] + ((c >> a) & 1) * w;
        }
        const Field& f_;
    };
    std::unique_ptr<typename CornerSampler<Real>::Thread> makeThread(int) const override
    {
        return std::make_unique<Thread>(f_);
    }

private:
    Field f_;
};

// Refines the unit cube where the surface f = 0 may pass, to `depthAt(x)` (tree depth).
void refineNear(OctNode* n, const Field& f, const std::function<int(double)>& depthAt)
{
    double start[3], w;
    octNodeStartAndWidth(n, start, w);
    const double c[3] = {start[0] + w / 2, start[1] + w / 2, start[2] + w / 2};
    if (n->depth() >= depthAt(c[0]))
        return;
    // The fields below change by at most 1 per unit length, so a cell whose centre value exceeds
    // its half-diagonal (plus a margin) holds no surface.
    if (n->depth() > 2 && std::fabs(f(c[0], c[1], c[2])) > w * 1.5)
        return;
    n->initChildren();
    for (int k = 0; k < 8; ++k)
        refineNear(n->children + k, f, depthAt);
}

struct SurfaceShape {
    const char* name;
    Field f;           // positive inside
    int euler;
    int components;
    double volume;
    std::function<double(double, double, double)> distance; // to the analytic surface
};

double sphere(double x, double y, double z, double cx, double r)
{
    return r - std::sqrt((x - cx) * (x - cx) + (y - 0.5) * (y - 0.5) + (z - 0.5) * (z - 0.5));
}

std::vector<SurfaceShape> shapes()
{
    const double R = 0.3, tr = 0.25, tt = 0.1;
    auto torus = [=](double x, double y, double z) {
        const double q = std::sqrt((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5)) - tr;
        return tt - std::sqrt(q * q + (z - 0.5) * (z - 0.5));
    };
    auto twoSpheres = [](double x, double y, double z) {
        return std::max(sphere(x, y, z, 0.3, 0.18), sphere(x, y, z, 0.7, 0.18));
    };
    return {
        {"sphere", [=](double x, double y, double z) { return sphere(x, y, z, 0.5, R); }, 2, 1,
         4.0 / 3.0 * M_PI * R * R * R, [=](double x, double y, double z) { return std::fabs(sphere(x, y, z, 0.5, R)); }},
        {"torus", torus, 0, 1, 2 * M_PI * M_PI * tr * tt * tt,
         [=](double x, double y, double z) { return std::fabs(torus(x, y, z)); }},
        {"two close spheres", twoSpheres, 4, 2, 2 * 4.0 / 3.0 * M_PI * 0.18 * 0.18 * 0.18,
         [=](double x, double y, double z) { return std::fabs(twoSpheres(x, y, z)); }},
    };
}

template <class Real>
Soup extractShape(const SurfaceShape& shape, int threads, bool gradients, const std::function<int(double)>& depthAt,
                  const Field& sampled = {}, qelta::types::iCancel* cancel = nullptr)
{
    Octree<Real> tree;
    tree.root.initChildren();
    tree.spaceRoot = tree.root.children;
    refineNear(tree.spaceRoot, shape.f, depthAt);
    platform::LargeVector<int> map;
    tree.template FinalizeTree<2>(map);
    tree.minDepth = 1;
    tree.cubeWidth = 1;
    tree.threadCount = threads;
    tree.cancel = cancel;
    CoredVectorMeshData<PlyVertex<float>> mesh;
    IsoSurfaceExtractor<Real, PlyVertex<float>> extractor(tree, nullptr, Real(0), mesh, gradients, true);
    extractor.extract(FieldSampler<Real>(sampled ? sampled : shape.f));
    Soup s;
    for (const auto& v : mesh.outOfCoreVertices)
        s.points.push_back({v.position[0], v.position[1], v.position[2]});
    std::vector<CoredVertexRef> refs;
    mesh.rewindReading();
    while (mesh.readPolygon(refs)) {
        EXPECT_EQ(refs.size(), 3u);
        s.triangles.push_back({refs[0].index, refs[1].index, refs[2].index});
    }
    return s;
}

void expectSurface(const SurfaceShape& shape, const Soup& s, double cell, const std::string& what)
{
    const Topology t = reconstructiontest::topology(s);
    EXPECT_TRUE(t.closedManifold) << what << ": " << t.problem;
    EXPECT_EQ(t.euler, shape.euler) << what;
    EXPECT_EQ(t.components, shape.components) << what;
    // Outward normals: the function is below the iso value outside.
    EXPECT_NEAR(t.volume, shape.volume, 0.05 * shape.volume) << what;
    double worst = 0;
    for (const auto& p : s.points)
        worst = std::max(worst, shape.distance(p[0], p[1], p[2]));
    EXPECT_LT(worst, cell) << what;
}

} // namespace

// Runs the real body of a Prepare step (the tables of plane s + 1 and slab s of depth d) with the
// step's stepAccess list less the entries of one part, as if the list had forgotten it.
struct qelta::algorithms::reconstruction::IsoSurfaceExtractorProbe {
    template <class Extractor>
    static void prepareForgetting(Extractor& e, int d, int s, int forgottenPart)
    {
        using Step = typename Extractor::Step;
        e.sets_ = decltype(e.sets_)(std::size_t(e.maxDepth_) + 1);
        const Step step{Step::Prepare, d, s, 0, false};
        std::vector<typename Extractor::Access> access;
        e.stepAccess(step, access);
        const auto forgotten = [&](const typename Extractor::Access& a) {
            return a.part == e.partId(forgottenPart, d, s + 1) || a.part == e.partId(forgottenPart, d, s);
        };
        access.erase(std::remove_if(access.begin(), access.end(), forgotten), access.end());
        const typename Extractor::RunningStep running = e.runningStep(step, access);
        const typename Extractor::RunningStepScope scope(&running);
        e.preparePlane(d, s + 1);
        e.prepareSlab(d, s);
    }
    template <class Extractor>
    static constexpr int planeMaps = Extractor::PlaneMaps;
    template <class Extractor>
    static constexpr int partCount = Extractor::PartCount;
};

namespace {

// A step whose body touches a record part that its stepAccess does not list stops with the step,
// the part and the record named; with the whole list the same body runs.
TEST(IsoSurfaceExtraction, AStepTouchingAPartItsAccessListLacksStops)
{
    using Extractor = IsoSurfaceExtractor<float, PlyVertex<float>>;
    using Probe = IsoSurfaceExtractorProbe;
    Octree<float> tree;
    tree.root.initChildren();
    tree.spaceRoot = tree.root.children;
    refineNear(tree.spaceRoot, shapes()[0].f, [](double) { return 5; });
    platform::LargeVector<int> map;
    tree.FinalizeTree<2>(map);
    tree.minDepth = 1;
    tree.cubeWidth = 1;
    tree.threadCount = 2;
    CoredVectorMeshData<PlyVertex<float>> mesh;
    Extractor extractor(tree, nullptr, 0.f, mesh, false, true);

    EXPECT_NO_THROW(Probe::prepareForgetting(extractor, 4, 2, Probe::partCount<Extractor>));
    try {
        Probe::prepareForgetting(extractor, 4, 2, Probe::planeMaps<Extractor>);
        ADD_FAILURE() << "the check did not fire";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "iso-surface extraction: the Prepare step of plane 2 at depth 4 writes the plane maps "
                               "of plane 3 at depth 4, which its stepAccess list does not allow");
    }
}

TEST(IsoSurfaceExtraction, ClosedOrientedSurfacesOfAnalyticFields)
{
    const int depth = 7; // tree depth: 64 cells across the unit cube
    auto uniform = [&](double) { return depth; };
    for (const SurfaceShape& shape : shapes())
        for (bool gradients : {false, true}) {
            const std::string what = std::string(shape.name) + (gradients ? " quadratic" : " linear");
            const Soup s = extractShape<float>(shape, 1, gradients, uniform);
            expectSurface(shape, s, 1.0 / 64, what);
        }
}

TEST(IsoSurfaceExtraction, DepthChangesAcrossTheSurfaceStayWatertight)
{
    // The left half of the sphere is resolved one depth finer than the right half, and a second
    // pattern alternates depths in slabs along x, so hanging faces and split edges occur all over.
    const SurfaceShape shape = shapes()[0];
    const std::function<int(double)> halves = [](double x) { return x < 0.5 ? 8 : 7; };
    const std::function<int(double)> stripes = [](double x) { return int(x * 10) % 2 ? 8 : 6; };
    for (const auto& [name, depthAt] : {std::make_pair("halves", halves), std::make_pair("stripes", stripes)}) {
        const Soup s = extractShape<double>(shape, 4, true, depthAt);
        expectSurface(shape, s, 1.0 / 32, name);
    }
}

TEST(IsoSurfaceExtraction, EveryThreadCountGivesTheSameMesh)
{
    // Depth changes across the surface, so corners and edges are shared by several leaves and
    // hanging faces and split edges are handed between depths; gradients on, so every value counts.
    const SurfaceShape shape = shapes()[1];
    const std::function<int(double)> depthAt = [](double x) { return x < 0.4 ? 8 : 7; };
    const Soup one = extractShape<float>(shape, 1, true, depthAt);
    expectSurface(shape, one, 1.0 / 64, "torus on 1 thread");
    // A sampler that stalls now and then, as a thread the machine holds back would, so the
    // steps finish in another order.
    const Field stalling = [&](double x, double y, double z) {
        if (int(std::fabs(x * 7919 + y * 104729 + z * 1299709)) % 211 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        return shape.f(x, y, z);
    };
    for (const auto& [threads, sampled] : {std::make_pair(3, Field()), std::make_pair(8, Field()),
                                           std::make_pair(8, stalling)}) {
        const Soup many = extractShape<float>(shape, threads, true, depthAt, sampled);
        const std::string what = std::to_string(threads) + " threads" + (sampled ? ", stalling" : "");
        EXPECT_EQ(one.points, many.points) << what;
        EXPECT_EQ(one.triangles, many.triangles) << what;
    }
}

// A failing sample or a cancel request stops the walk part way and reaches the caller, on one
// thread and on several.
TEST(IsoSurfaceExtraction, AFailureOrACancelStopsTheWalk)
{
    const SurfaceShape shape = shapes()[0];
    const std::function<int(double)> depthAt = [](double) { return 7; };
    struct LateCancel : qelta::types::iCancel {
        std::atomic<int> calls{0};
        bool isCancelled() override { return ++calls > 20; }
    };
    for (int threads : {1, 4}) {
        std::atomic<int> samples{0};
        const Field failing = [&](double x, double y, double z) {
            if (++samples == 2000)
                throw std::runtime_error("sample failed");
            return shape.f(x, y, z);
        };
        EXPECT_THROW(extractShape<double>(shape, threads, false, depthAt, failing), std::runtime_error) << threads;
        LateCancel cancel;
        EXPECT_THROW(extractShape<double>(shape, threads, false, depthAt, {}, &cancel), ReconstructionCancelled)
            << threads;
        // Asked until the request is seen, then never again.
        EXPECT_EQ(cancel.calls, 21) << threads;
    }
}

} // namespace
