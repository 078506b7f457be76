/*
 * Runs the whole iso-surface stage on synthetic scans whose shape is known exactly, then judges
 * the mesh by topology, volume, distance to the samples and log text. Samples are made in world
 * coordinates, spread over frames that each have their own transform, and handed to the stage,
 * which has to bring them together again. Most cases go through one helper that captures the log
 * while the stage runs and hands back code, log and mesh. Failures are told apart by their
 * message, since the failing cases here share one code. Random input uses fixed seeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <unordered_map>

#include "algorithms/reconstruction/isoSurfaceAlgorithm.h"
#include "algorithms/reconstruction/poissonReconstruction.h"
#include "meshChecks.h"
#include "types/holeInfo.h"
#include "types/scan.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::scan;
using qelta::types::triMesh;

namespace {

struct Sample {
    point3f p, n;
};

// A shape sampled as a scan of point-cloud frames: frame f holds every frames-th sample, stored in
// the frame's own coordinates under a frame transform (a turn about z and a shift).
std::shared_ptr<scan> scanOf(const std::vector<Sample>& samples, int frames)
{
    auto s = scan::create(1);
    for (int f = 0; f < frames; ++f) {
        // Frame 0 has no turn and no shift, so its local coordinates equal the world ones; frame 1
        // is turned by 0.7 rad and shifted by (3, -2, 1.5). A stage that ignored the transforms
        // would see several displaced copies of the shape.
        const double a = 0.7 * f, c = std::cos(a), sn = std::sin(a);
        const double t[3] = {3.0 * f, -2.0 * f, 1.5 * f};
        // Row-major, with the shift at indices 3, 7 and 11. The marker test reads the transform
        // back by these indices.
        const qelta::types::matrix4d m = {c, -sn, 0, t[0], sn, c, 0, t[1], 0, 0, 1, t[2], 0, 0, 0, 1};
        auto frame = std::make_shared<triMesh>();
        // With 4 frames, frame 1 takes samples 1, 5, 9 and so on. Each sample lands in exactly one
        // frame, and each frame covers the whole shape thinly.
        for (std::size_t i = std::size_t(f); i < samples.size(); i += std::size_t(frames)) {
            // local = R^T (p - t); normals turn with R^T.
            const point3f& p = samples[i].p;
            const point3f& n = samples[i].n;
            const double q[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
            frame->cloud().addPoint(point3f(float(c * q[0] + sn * q[1]), float(-sn * q[0] + c * q[1]), float(q[2])),
                                    point3f(float(c * n[0] + sn * n[1]), float(-sn * n[0] + c * n[1]), n[2]));
        }
        s->addFrame(frame, m.data());
    }
    return s;
}

// Spreads n points evenly by stepping z uniformly and turning by the golden angle. Equal steps in
// z cut bands of equal area, so the density is the same at the poles and the equator. minZ is
// measured from the centre, not in world coordinates.
std::vector<Sample> sphereSamples(int n, double r, const point3f& centre, double minZ = -1e30)
{
    std::vector<Sample> out;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        // The half step keeps z off the poles: n = 4 gives 0.75, 0.25, -0.25, -0.75, so the square
        // root is never taken of a negative number.
        const double z = 1 - (i + 0.5) * 2.0 / n, s = std::sqrt(1 - z * z), f = golden * i;
        const point3f dir(float(s * std::cos(f)), float(s * std::sin(f)), float(z));
        if (r * z >= minZ)
            out.push_back({centre + dir * float(r), dir});
    }
    return out;
}

// The code stays -1 until a stage has run. The mesh stays null unless the run succeeded with
// exactly one output scan of one frame, so tests check the code before using it.
struct StageRun {
    int code = -1;
    std::string log;
    std::shared_ptr<triMesh> mesh;
};

// The cancel and progress objects are borrowed and may be null. The mesh is shared, so it outlives
// the local stage and data.
StageRun runStage(std::vector<std::shared_ptr<scan>> input, isoSurfaceSettings settings,
                  qelta::types::iCancel* cancel = nullptr, qelta::types::iProgress* progress = nullptr)
{
    settings.mode = 0;
    isoSurfaceAlgorithm stage(settings);
    algorithmData data;
    data.input = std::move(input);
    data.cancel = cancel;
    data.progress = progress;
    consoleLog log;
    data.log = &log;
    StageRun r;
    // The log's console output can be read only between this call and the matching get. Captures
    // can't be nested, so a caller must not already hold one.
    testing::internal::CaptureStdout();
    r.code = runAlgorithm(stage, &data);
    r.log = testing::internal::GetCapturedStdout();
    if (r.code == 0 && data.output.size() == 1 && data.output[0]->frameCount() == 1)
        r.mesh = data.output[0]->frameAt(0);
    return r;
}

isoSurfaceSettings defaults()
{
    isoSurfaceSettings s;
    s.IsoSurfaceResolution = 1.f;
    s.RemoveTargets = false;
    s.Sharpness = 4.f;
    return s;
}

// Unsigned, so a vertex inside the sphere counts as much as one outside.
double distanceToSphere(const point3f& p, const point3f& c, double r)
{
    return std::fabs((p - c).norm() - r);
}

TEST(IsoSurfaceStage, ASampledSphereBecomesOneClosedSphere)
{
    const point3f centre(10, 20, 30);
    // 200000 points on an area of about 31416 lie roughly 0.4 apart, well below the cell size of
    // 1.
    const StageRun r = runStage({scanOf(sphereSamples(200000, 50, centre), 4)}, defaults());
    ASSERT_EQ(r.code, 0) << r.log;
    ASSERT_TRUE(r.mesh);
    const auto t = reconstructiontest::topology(reconstructiontest::soupOf(*r.mesh));
    EXPECT_TRUE(t.closedManifold) << t.problem;
    EXPECT_EQ(t.components, 1);
    EXPECT_EQ(t.euler, 2);
    const double volume = 4.0 / 3 * M_PI * 50 * 50 * 50;
    EXPECT_NEAR(t.volume, volume, 0.01 * volume); // positive: the normals point outwards
    double worst = 0;
    for (auto v : r.mesh->kernel().vertices())
        worst = std::max(worst, distanceToSphere(r.mesh->kernel().point(v), centre, 50));
    EXPECT_LT(worst, 0.5);
    EXPECT_EQ(r.mesh->triangleIndices().count, std::int64_t(r.mesh->kernel().n_faces()));
    EXPECT_TRUE(r.mesh->kernel().has_vertex_normals());
    EXPECT_NE(r.log.find("finished isoSurfaceAlgorithm GetMCIsoSurface"), std::string::npos);
}

// Where the points lie too far apart for the resolution asked, the surface follows them only as
// finely as they allow, and the stage says how finely: its cells are about as large as it says.
// Points dense enough for the resolution give the resolution, and nothing is said.
TEST(IsoSurfaceStage, PointsTooFarApartForTheResolutionAreSaidToGiveACoarserSurface)
{
    struct Case {
        int samples;
        bool coarser;
    };
    // On radius 50, 3000 points lie about 3.2 apart, too far for cells of size 1, while 200000 lie
    // about 0.4 apart.
    for (const Case& c : {Case{200000, false}, Case{3000, true}}) {
        SCOPED_TRACE(c.samples);
        // The stage is built here because the message is read from the stage object, which the
        // shared helper destroys on return.
        isoSurfaceAlgorithm stage(defaults());
        algorithmData data;
        data.input = {scanOf(sphereSamples(c.samples, 50, point3f(0, 0, 0)), 2)};
        consoleLog log;
        data.log = &log;
        testing::internal::CaptureStdout();
        ASSERT_EQ(runAlgorithm(stage, &data), 0);
        testing::internal::GetCapturedStdout();
        const qelta::types::refusal& said = stage.coarserThanAsked();
        ASSERT_EQ(!said.empty(), c.coarser) << said.text();
        if (!c.coarser)
            continue;
        EXPECT_EQ(said.kind(), qelta::types::refusalKind::stageSurfaceCoarserThanAsked);
        ASSERT_EQ(said.values().size(), 2u);
        // The size used comes first, the size asked second. Their ratio must be a power of two: 4
        // survives the rounding of its logarithm, while 3 has log2 1.58, rounds to 2 and comes
        // back as 4.
        const double used = said.values()[0].real(), asked = said.values()[1].real();
        EXPECT_EQ(asked, 1.0);
        // a whole number of depths above the one asked
        EXPECT_EQ(std::exp2(std::round(std::log2(used / asked))), used / asked) << said.text();
        // the surface's edges are of the cells' size it names, not of the size asked
        const auto& k = data.output.at(0)->frameAt(0)->kernel();
        double sum = 0;
        for (auto e : k.edges())
            sum += k.calc_edge_length(e);
        const double mean = sum / double(k.n_edges());
        // The bounds are wide because cutting cells yields both short edges and diagonals. With 4
        // used, the mean must lie between 1.2 and 6, so edges of the asked size 1 would fail.
        EXPECT_GT(mean, 0.3 * used) << said.text();
        EXPECT_LT(mean, 1.5 * used) << said.text();
    }
}

TEST(IsoSurfaceStage, ANoisyTorusKeepsItsHole)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.f, 0.01f);
    std::vector<Sample> samples;
    const double R = 40, r = 14;
    for (int i = 0; i < 60000; ++i) {
        const double u = 2 * M_PI * (i * 0.6180339887 - std::floor(i * 0.6180339887));
        // The angle around the tube makes 97 turns over the whole run, about 619 samples per turn,
        // while the golden-ratio fraction scatters the angle around the ring.
        const double v = 2 * M_PI * i / 60000.0 * 97;
        const point3f n(float(std::cos(u) * std::cos(v)), float(std::sin(u) * std::cos(v)), float(std::sin(v)));
        const point3f p(float((R + r * std::cos(v)) * std::cos(u)), float((R + r * std::cos(v)) * std::sin(u)),
                        float(r * std::sin(v)));
        // Only the normals are disturbed; the positions stay exactly on the torus.
        point3f noisy(n[0] + noise(rng), n[1] + noise(rng), n[2] + noise(rng));
        samples.push_back({p, noisy.normalize()});
    }
    isoSurfaceSettings s = defaults();
    s.IsoSurfaceResolution = 2; // 14 cells across the tube
    const StageRun result = runStage({scanOf(samples, 3)}, s);
    ASSERT_EQ(result.code, 0) << result.log;
    const auto t = reconstructiontest::topology(reconstructiontest::soupOf(*result.mesh));
    EXPECT_TRUE(t.closedManifold) << t.problem;
    EXPECT_EQ(t.components, 1);
    EXPECT_EQ(t.euler, 0); // genus 1
}

TEST(IsoSurfaceStage, TrimmingKeepsTheSurfaceNearTheSamplesOfAHemisphere)
{
    const point3f centre(0, 0, 0);
    const std::vector<Sample> samples = sphereSamples(60000, 40, centre, 0.0);
    isoSurfaceSettings s = defaults();
    s.IsoSurfaceResolution = 2;
    s.FillHoles = 1;
    // The open rim has radius 40, far above this limit, so hole filling has to leave it open.
    s.MaxHoleRadius = 5;
    const StageRun r = runStage({scanOf(samples, 2)}, s);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NE(r.log.find("started: isoSurfaceAlgorithm intersect"), std::string::npos);
    std::vector<point3f> points;
    for (const Sample& x : samples)
        points.push_back(x.p);
    // Every vertex keeps a sample within the trim distance; the open side has a border.
    std::unordered_map<long long, std::vector<point3f>> grid;
    // Packs the indices of a 5-unit cell into one key. floor keeps negative coordinates apart from
    // positive ones: -3 falls in cell -1, where truncation would give 0. The large factor keeps
    // the three indices from overlapping.
    auto cell = [](const point3f& p) {
        return (long long)std::floor(p[0] / 5) * 1000003LL * 1000003LL + (long long)std::floor(p[1] / 5) * 1000003LL +
               (long long)std::floor(p[2] / 5);
    };
    for (const point3f& p : points)
        grid[cell(p)].push_back(p);
    for (auto v : r.mesh->kernel().vertices()) {
        const point3f& p = r.mesh->kernel().point(v);
        double best = 1e30;
        // Cells are as wide as the trim distance, so a sample closer than 5 can only be in the
        // vertex's own cell or one of its 26 neighbours.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    auto it = grid.find(cell(p + point3f(5.f * dx, 5.f * dy, 5.f * dz)));
                    if (it != grid.end())
                        for (const point3f& q : it->second)
                            best = std::min(best, double((p - q).norm()));
                }
        ASSERT_LT(best, 5.0);
    }
    std::vector<qelta::types::holeInfo> holes;
    triMesh::findHoles(*r.mesh, holes);
    // The one hole is the rim; a second would mean that trimming had torn the surface near
    // samples.
    EXPECT_EQ(holes.size(), 1u);
}

TEST(IsoSurfaceStage, TargetsSeenTwiceBecomeMarkersAndTheirCutsAreRefilled)
{
    const point3f centre(0, 0, 0);
    const double radius = 50;
    const std::vector<Sample> samples = sphereSamples(60000, radius, centre);
    auto input = scanOf(samples, 4);
    // Six targets on the surface; the first four are seen by two or three frames with jitter.
    const point3f dirs[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const int seenBy[4] = {2, 3, 2, 3};
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    for (int f = 0; f < 4; ++f) {
        std::vector<qelta::types::marker> markers;
        const double* m = input->getFrameTransform(f);
        for (int k = 0; k < 6; ++k) {
            // Target 1 is seen by frames 0, 1 and 2. Targets 4 and 5 are seen once, by frames 0
            // and 1, and must not become markers. Frame 3 sees none and gets an empty list.
            const bool seen = k < 4 ? f < seenBy[k] : f == k - 4;
            if (!seen)
                continue;
            // Each sighting gets its own jitter, so two sightings of a target differ by up to 0.6
            // per axis and still have to be matched as one.
            const point3f w = dirs[k] * float(radius) + point3f(jitter(rng), jitter(rng), jitter(rng));
            // Into frame coordinates: R^T (w - t).
            const double q[3] = {w[0] - m[3], w[1] - m[7], w[2] - m[11]};
            qelta::types::marker mk;
            mk.centre = point3f(float(m[0] * q[0] + m[4] * q[1] + m[8] * q[2]),
                                float(m[1] * q[0] + m[5] * q[1] + m[9] * q[2]),
                                float(m[2] * q[0] + m[6] * q[1] + m[10] * q[2]));
            markers.push_back(mk);
        }
        input->frameAt(f)->setMarkers(markers);
    }
    isoSurfaceSettings s = defaults();
    s.IsoSurfaceResolution = 2;
    s.RemoveTargets = true;
    s.TargetRadius = 6;
    const StageRun r = runStage({input}, s);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.mesh->getMarkers().size(), 4u);
    // A cut left open would break the closed manifold, and a badly joined patch would change the
    // Euler number.
    const auto t = reconstructiontest::topology(reconstructiontest::soupOf(*r.mesh));
    EXPECT_TRUE(t.closedManifold) << t.problem;
    EXPECT_EQ(t.euler, 2);
    EXPECT_EQ(t.components, 1);
}

// Serves as both progress sink and cancel source, so the request comes at a chosen point of the
// work instead of after a time.
class CancelAt : public qelta::types::iCancel, public qelta::types::iProgress {
public:
    explicit CancelAt(int percent) : percent_(percent) {}
    bool isCancelled() override { return reached_; }
    // Once set, the request stays, even if a later report gives a lower percentage.
    void progress(int p) override { reached_ = reached_ || p >= percent_; }

private:
    int percent_;
    bool reached_ = false;
};

TEST(IsoSurfaceStage, ACancelInTheReconstructionFailsWithCodeSeven)
{
    CancelAt cancel(50);
    const StageRun r = runStage({scanOf(sphereSamples(50000, 50, {0, 0, 0}), 2)}, defaults(), &cancel, &cancel);
    EXPECT_EQ(r.code, 7);
    EXPECT_NE(r.log.find("poisson reconstruction failed: empty mesh"), std::string::npos) << r.log;
}

TEST(IsoSurfaceStage, UnusableInputIsRefusedWithAClearMessage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two points have a NaN coordinate and the third has a zero normal. None is usable, so the
    // scan has to be refused like no input at all.
    std::vector<Sample> nanPoints = {{{nan, 0, 0}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 0}}, {{1, 1, nan}, {1, 0, 0}}};
    std::vector<Sample> onePoint = {{{1, 2, 3}, {0, 0, 1}}, {{1, 2, 3}, {0, 1, 0}}};
    isoSurfaceSettings zero = defaults();
    zero.IsoSurfaceResolution = 0;
    isoSurfaceSettings tiny = defaults();
    // The sphere is 100 across, so cells of 1e-6 would need about 1e8 per axis, or 27 halvings,
    // beyond the limit of 18.
    tiny.IsoSurfaceResolution = 1e-6f;
    struct Case {
        std::vector<std::shared_ptr<scan>> input;
        isoSurfaceSettings settings;
        const char* message;
    };
    const std::vector<Sample> sphere = sphereSamples(1000, 50, {0, 0, 0});
    const Case cases[] = {
        {{}, defaults(), "input scan is empty"},
        {{scanOf(nanPoints, 1)}, defaults(), "input scan is empty"},
        {{scanOf(onePoint, 1)}, defaults(), "all its points coincide"},
        {{scanOf(sphere, 1)}, zero, "resolution must be greater than 0"},
        {{scanOf(sphere, 1)}, tiny, "at most 18 is possible"},
    };
    for (const Case& c : cases) {
        const StageRun r = runStage(c.input, c.settings);
        EXPECT_EQ(r.code, 7) << c.message;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
    // The casts matter: 100 << 30 overflows a 32-bit int. The bounds are 100 GiB and 4 GiB.
    EXPECT_GT(estimateReconstructionBytes(50000000, 14), std::uint64_t(100) << 30);
    EXPECT_LT(estimateReconstructionBytes(1000000, 10), std::uint64_t(4) << 30);
}

} // namespace
