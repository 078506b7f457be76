/*
 * Runs processing stages by number through the dispatcher and checks which settings they read,
 * which algorithm they start, and how a result or failure comes back. A stage takes two scan lists
 * with their keys, gets its algorithm from a factory, and hands the outcome to the callback or
 * writes it in place. Some tests fill the factory with fakes whose lambdas capture local variables
 * by reference, so those variables must be set before a dispatch and outlive it. Others run the
 * built-in algorithms on small generated meshes. The fake callback accumulates its records over
 * successive runs, so expected counts depend on the order of the dispatches within a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>

#include "processing/sdkAlgorithms.h"
#include "storage/IAlgorithmCallback.h"
#include "support/meshMeasures.h"
#include "support/pinnedDigests.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::scan;
using qelta::types::triMesh;

namespace {

using Value = std::variant<bool, int, float, double, std::string>;

// Settings by index with their stored type; records every read and every result handed back.
class FakeCallback : public IAlgorithmCallback {
public:
    // The alternative held by the variant matters as much as the value: a setting stored as int 1
    // does not answer a bool read.
    std::map<int, Value> settings;
    std::vector<std::string> reads; // "float 5", "int 6", ...
    // The answer given to both AddResults and ReplaceScanMeshes. The call is recorded before the
    // answer is returned, so a refused result still shows up in added or replaced.
    bool accept = true;

    // Keeps only the first scan of the result list. Holding it by shared pointer lets a test check
    // that the very object an algorithm produced arrived here.
    struct Added {
        std::vector<std::uint64_t> keys;
        int stage;
        std::shared_ptr<scan> first;
    };
    std::vector<Added> added;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<scan>>> replaced;

    bool AddResults(std::vector<std::uint64_t> keys, int stage, std::vector<std::shared_ptr<scan>>* results) override
    {
        // A null or empty result list is recorded with a null first scan, so the call itself still
        // counts.
        added.push_back({keys, stage, results && !results->empty() ? results->front() : nullptr});
        return accept;
    }
    bool ReplaceScanMeshes(std::uint64_t key, std::shared_ptr<scan> s) override
    {
        replaced.emplace_back(key, s);
        return accept;
    }
    // Collects the reasons given for failed stages, so a test can check both the wording and that
    // a reason was given exactly once.
    std::vector<qelta::types::refusal> failures;
    void ReportStageFailure(const qelta::types::refusal& why) override { failures.push_back(why); }
    bool GetDoubleParameter(int i, double* v) override { return get(i, v, "double"); }
    bool GetFloatParameter(int i, float* v) override { return get(i, v, "float"); }
    bool GetIntParameter(int i, int* v) override { return get(i, v, "int"); }
    bool GetStringParameter(int i, std::string* v) override { return get(i, v, "string"); }
    bool GetBoolParameter(int i, bool* v) override { return get(i, v, "bool"); }

private:
    template <class T>
    bool get(int index, T* value, const char* type)
    {
        // The read is logged before the lookup, so a failed read leaves a trace too. Tests use
        // this to see where a stage stopped reading.
        reads.push_back(std::string(type) + " " + std::to_string(index));
        auto it = settings.find(index);
        // An absent index and a value of another type fail alike, and *value is left untouched in
        // both cases. There is no conversion between int, float and double.
        if (it == settings.end() || !std::holds_alternative<T>(it->second))
            return false;
        *value = std::get<T>(it->second);
        return true;
    }
};

// An algorithm whose result is written by the test.
class FakeAlgorithm : public algorithmBase {
public:
    explicit FakeAlgorithm(std::function<int(algorithmData&)> finishStep) : finishStep_(std::move(finishStep)) {}
    const char* name() override { return "fake"; }
    int threadCount() override { return 1; }
    int run(int) override { return 0; }
    // The result is written here and not in run, which does nothing. An empty std::function would
    // throw when called, hence the test for it; without a step the algorithm ends with code 0 and
    // no output.
    int finish() override { return finishStep_ ? finishStep_(*data) : 0; }

private:
    std::function<int(algorithmData&)> finishStep_;
};

AlgorithmPtr fake(std::function<int(algorithmData&)> finishStep = {})
{
    return std::make_unique<FakeAlgorithm>(std::move(finishStep));
}

// A strip of `faces` triangles.
std::shared_ptr<triMesh> stripMesh(int faces)
{
    // The strip zigzags between y = 0 and y = 1 and needs faces + 2 vertices. Two faces use (0,0),
    // (0,1), (1,0), (1,1) and the triangles {0,1,2} and {2,1,3}.
    auto mesh = std::make_shared<triMesh>();
    std::vector<qelta::types::point3f> points;
    for (int i = 0; i < faces + 2; ++i)
        points.emplace_back(static_cast<float>(i / 2), static_cast<float>(i % 2), 0.f);
    mesh->addVertices(points);
    std::vector<qelta::types::triangle> triangles;
    // Odd triangles swap their first two corners. Neighbours then run along their shared edge in
    // opposite directions, as a consistently oriented mesh needs: {0,1,2} goes from 1 to 2,
    // {2,1,3} from 2 to 1.
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(faces); ++i)
        triangles.push_back(i % 2 == 0 ? qelta::types::triangle{i, i + 1, i + 2} : qelta::types::triangle{i + 1, i, i + 2});
    // A rejected face fails the calling test at once, because later checks rely on the exact face
    // count.
    EXPECT_TRUE(mesh->addFaces(triangles));
    mesh->updateFaceIndices();
    return mesh;
}

std::shared_ptr<scan> scanWithFrames(int frames, int facesPerFrame = 2)
{
    auto s = scan::create(0);
    for (int i = 0; i < frames; ++i) {
        // A row-major matrix with x translation i in element 3, so a pose tells which frame it
        // belongs to: frame 1 has a 1 there.
        double pose[16] = {1, 0, 0, double(i), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        s->addFrame(stripMesh(facesPerFrame), pose);
    }
    return s;
}

// Every setting a stage may read, with the types of the settings table.
void fillSettings(FakeCallback& cb)
{
    // The assignment replaces the whole table, so a test must make its own changes after this call
    // or lose them.
    cb.settings = {{5, 1.2f},  {6, 1},     {7, 5.0f},    {8, 2.0f},     {9, 0},        {10, 1},   {11, 2000},
                   {12, 2},    {13, 9},    {14, 50.0f},  {15, 300.0f},  {16, 120.0f},  {17, false}, {18, 11.0f},
                   {19, 1.0f}, {20, 1.2f}, {30, false},  {32, false}};
}

// The keys have defaults while the scan lists start empty. A test that adds one scan to b thus
// finds it under key 21, and results made from a are filed under 7 and 9.
struct Lists {
    SdkScanList a, b;
    std::vector<std::uint64_t> idsA{7, 9}, idsB{21};
};

// Runs a stage with the given factory on one thread and without a cancel object. The transforms
// pointer may stay null for stages whose poses the test does not look at.
bool dispatch(const StageAlgorithmFactory& f, int stage, Lists& l, FakeCallback& cb, double* transforms = nullptr)
{
    return runSdkAlgorithmWith(f, stage, l.a, l.idsA, l.b, l.idsB, transforms, 1, &cb, nullptr, nullptr);
}

} // namespace

// A stage without an algorithm of its own and an unknown stage fail; none may report a success it
// did not earn.
TEST(StageDispatcher, MissingAlgorithmsFailVisibly)
{
    struct Case {
        int stage;
        std::string output;
    };
    // Stage 10 fails without printing anything, while stage 12 is named as unknown on standard
    // output.
    const Case cases[] = {
        {10, ""},
        {12, "error: unknown processing stage 12\n"},
    };
    for (const auto& c : cases) {
        FakeCallback cb;
        fillSettings(cb);
        Lists l;
        l.a = {scanWithFrames(2)};
        l.b = {scanWithFrames(1, 400)};
        // Room for the two frames of the source scan, 16 numbers each. The value -5 occurs in no
        // pose here, so any write to the buffer would show.
        std::vector<double> poses(32, -5.0);
        testing::internal::CaptureStdout();
        // Calls the entry point without a factory argument, so the outcome is that of the built-in
        // algorithms and not of a fake.
        const bool ok = runSdkAlgorithm(c.stage, l.a, l.idsA, l.b, l.idsB, poses.data(), 0, &cb, nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << "stage " << c.stage;
        EXPECT_FALSE(ok) << "stage " << c.stage;
        EXPECT_TRUE(cb.added.empty() && cb.replaced.empty()) << "stage " << c.stage;
        EXPECT_EQ(poses, std::vector<double>(32, -5.0)) << "stage " << c.stage;
    }
}

TEST(StageDispatcher, ReconstructionReadsItsSettingsByIndexAndFilesOneResult)
{
    FakeCallback cb;
    fillSettings(cb);
    // The values changed here differ from those of fillSettings, so a field filled from the wrong
    // index is likely to show in the checks on seen.
    cb.settings[5] = 0.75f;
    cb.settings[6] = 0;
    cb.settings[7] = 9.5f;
    cb.settings[17] = true;
    cb.settings[18] = 3.0f;
    cb.settings[19] = 6.0f;
    isoSurfaceSettings seen;
    auto result = scanWithFrames(1);
    StageAlgorithmFactory f;
    f.isoSurface = [&](const isoSurfaceSettings& s) {
        seen = s;
        return fake([&](algorithmData& d) {
            d.output = {result};
            return 0;
        });
    };
    Lists l;
    l.a = {scanWithFrames(2), scanWithFrames(1)};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dispatch(f, 4, l, cb));
    testing::internal::GetCapturedStdout();

    // Pins the order as well as the set of reads. A read added, dropped or moved in this stage
    // breaks the test, even when the resulting settings are the same.
    EXPECT_EQ(cb.reads, (std::vector<std::string>{"float 5", "float 7", "int 6", "bool 17", "float 18", "float 19"}));
    EXPECT_EQ(seen.mode, 0);
    EXPECT_EQ(seen.FillHoles, 0);
    EXPECT_FLOAT_EQ(seen.IsoSurfaceResolution, 0.75f);
    EXPECT_FLOAT_EQ(seen.MaxHoleRadius, 9.5f);
    EXPECT_TRUE(seen.RemoveTargets);
    EXPECT_FLOAT_EQ(seen.TargetRadius, 3.0f);
    EXPECT_FLOAT_EQ(seen.Sharpness, 6.0f);
    EXPECT_EQ(seen.Depth, 8); // untouched fields keep their defaults
    ASSERT_EQ(cb.added.size(), 1u);
    // The one result is filed under the keys of both source scans.
    EXPECT_EQ(cb.added[0].keys, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(cb.added[0].stage, 4);
    EXPECT_EQ(cb.added[0].first, result);

    // The store refusing the result fails the stage.
    cb.accept = false;
    // Cleared so that the count below belongs to the second run alone. It must be 1: the result
    // was offered and turned down, which is a different failure from never reaching the callback.
    cb.added.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 4, l, cb));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cb.added.size(), 1u);
}

namespace {

// The whole reconstruction, from the dispatcher down (the stage's settings, the Poisson solve,
// the trimming of far faces, the targets cut out and their openings filled), on a thread count:
// the digest of the mesh it adds.
std::uint64_t dispatchedReconstructionDigest(int threads)
{
    // a sphere of radius 30 sampled along a golden-angle spiral, every other sample in each of two
    // frames that both see the same two scanner targets on it
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Both centres lie on the sphere of radius 30, one on the x axis and one at the lower pole, so
    // there is surface to cut out around them.
    std::vector<qelta::types::marker> targets(2);
    targets[0].centre = {30.f, 0.f, 0.f};
    targets[1].centre = {0.f, 0.f, -30.f};
    Lists l;
    l.a = {scan::create(3)};
    for (int frame = 0; frame < 2; ++frame) {
        auto cloud = std::make_shared<triMesh>();
        const int samples = 20000;
        // Starting at the frame number and stepping by two gives 10,000 samples to each frame,
        // with no sample in both.
        for (int i = frame; i < samples; i += 2) {
            // The half step keeps z strictly inside -1 and 1, so the root never gets a negative
            // argument. The first sample has z = 1 - 2 * 0.5 / 20000 = 0.99995 and the last has
            // -0.99995. Equal steps in z spread the samples evenly over the sphere's area.
            const float z = 1.f - 2.f * (float(i) + 0.5f) / float(samples), r = std::sqrt(1.f - z * z);
            const float a = 2.39996323f * float(i);
            // On a unit sphere the position is also the outward normal, so the point is the normal
            // scaled by the radius.
            const qelta::types::point3f n(r * std::cos(a), r * std::sin(a), z);
            cloud->cloud().points.push_back(n * 30.f);
            cloud->cloud().normals.push_back(n);
        }
        cloud->setMarkers(targets);
        l.a[0]->addFrame(cloud, identity);
    }
    FakeCallback cb;
    fillSettings(cb);
    // Turns target removal on, which fillSettings leaves off, and the next line sets the radius to
    // cut. Without these the digest would not cover the cutting and filling.
    cb.settings[17] = true;
    cb.settings[18] = 4.0f;
    std::uint64_t digest = 0;
    // The ASSERT macros return from the enclosing function without a value, which a function
    // returning a digest does not allow. The lambda gives them a void one to leave; after a failed
    // assertion the digest stays 0.
    [&] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = runSdkAlgorithm(4, l.a, l.idsA, l.b, l.idsB, nullptr, threads, &cb, nullptr, nullptr);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        ASSERT_EQ(cb.added.size(), 1u);
        // Four markers go in, two for each frame, and two must come out: the same target seen from
        // both frames is kept once.
        EXPECT_EQ(cb.added[0].first->frameAt(0)->getMarkers().size(), 2u);
        digest = testsupport::framesDigest(*cb.added[0].first);
    }();
    return digest;
}

} // namespace

// The reconstruction gives the same mesh, bit for bit, on whatever thread count the processor
// hands it. (The runner gives a stage at most one part per processor: a machine with fewer than
// eight runs fewer distinct counts.)
TEST(StageDispatcher, ReconstructionGivesOneMeshOnEveryThreadCount)
{
    testsupport::sameDigestOnEveryThreadCount({1, 2, 4, 8}, dispatchedReconstructionDigest);
}

// The result is pinned, so that work on the reconstruction's speed or memory shows any change of it.
TEST(StageDispatcher, ReferenceToolchainGivesThePinnedReconstruction)
{
    // Floating-point results can differ in their last bits between compilers and maths libraries,
    // so the exact digest is compared only where it can be expected to match.
    SKIP_UNLESS_REFERENCE_TOOLCHAIN();
    // Two threads stand for any count here, as the test above demands the same digest on the
    // others it tries.
    EXPECT_PINNED_DIGEST(dispatchedReconstructionDigest(2), 0x1560320bf943c52fu);
}

TEST(StageDispatcher, ReconstructionRefusesBadSettingsAndBadResults)
{
    // Counts how often the factory was asked for an algorithm; 0 after a bad setting shows that
    // the stage gave up before building one.
    int built = 0;
    int frames = 1, scans = 1;
    StageAlgorithmFactory f;
    // The counts of scans and frames are captured by reference, so the loop further down reshapes
    // the output without a new factory.
    f.isoSurface = [&](const isoSurfaceSettings&) {
        ++built;
        return fake([&](algorithmData& d) {
            for (int i = 0; i < scans; ++i)
                d.output.push_back(scanWithFrames(frames));
            return 0;
        });
    };
    Lists l;
    l.a = {scanWithFrames(1)};

    FakeCallback cb;
    fillSettings(cb);
    cb.settings[17] = 1; // RemoveTargets stored as an int
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 4, l, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "message: iso-surface reconstruction\nerror: setting 17 cannot be read as bool\n");
    EXPECT_EQ(built, 0);
    // The failed read is the last one: settings 18 and 19, which a good run reads next, are not
    // asked for any more.
    EXPECT_EQ(cb.reads.back(), "bool 17");

    // Only exactly one scan with exactly one frame is a result.
    for (auto shape : {std::pair<int, int>{1, 2}, {2, 1}, {0, 1}}) {
        // A fresh callback with readable settings, so that only the output's shape can fail the
        // stage. The pairs are scans and frames per scan: one scan with two frames, two scans with
        // one, and no scan at all.
        FakeCallback good;
        fillSettings(good);
        scans = shape.first;
        frames = shape.second;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dispatch(f, 4, l, good));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(good.added.empty());
    }
}

TEST(StageDispatcher, SizeFilterReadsTheCountOnlyInModeOneAndReplacesTheFirstTarget)
{
    smallObjectsFilterSettings seen;
    // The code that the fake's finish returns. It is read at the time of the run, so the same
    // factory serves both the successful and the failing half of the test.
    int code = 0;
    auto filtered = scanWithFrames(1);
    StageAlgorithmFactory f;
    f.smallObjectsFilter = [&](const smallObjectsFilterSettings& s) {
        seen = s;
        return fake([&](algorithmData& d) {
            d.output = {filtered};
            return code;
        });
    };
    Lists l;
    l.b = {scanWithFrames(1)};
    // Two keys stand beside a single scan; the result must go to the first of them.
    l.idsB = {21, 22};

    FakeCallback cb;
    fillSettings(cb);
    cb.settings[10] = 0;
    // With setting 11 gone, a mode 0 run that still asked for the count would get a failed read.
    cb.settings.erase(11);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dispatch(f, 5, l, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: garbage filtration\n");
    EXPECT_EQ(cb.reads, std::vector<std::string>{"int 10"});
    EXPECT_EQ(seen.filteringBySizeType, 0);
    EXPECT_EQ(seen.removePartsSmallerThan, 0);
    ASSERT_EQ(cb.replaced.size(), 1u);
    EXPECT_EQ(cb.replaced[0].first, 21u);
    EXPECT_EQ(cb.replaced[0].second, filtered);

    FakeCallback mode1;
    fillSettings(mode1);
    mode1.settings[11] = 350;
    // The fake writes its output before returning 3, so a perfectly good scan is there. The stage
    // must go by the code and replace nothing.
    code = 3;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 5, l, mode1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "message: garbage filtration\nsmall filter algorithm failed. event code\n");
    EXPECT_EQ(seen.filteringBySizeType, 1);
    EXPECT_EQ(seen.removePartsSmallerThan, 350);
    EXPECT_TRUE(mode1.replaced.empty());
}

TEST(StageDispatcher, RemeshingNeedsOneScanAndOneFrameBack)
{
    // Counts factory calls, to tell a stage refused on its input from one that failed on its
    // output.
    int runs = 0;
    int outFrames = 1;
    remeshSettings seen;
    StageAlgorithmFactory f;
    f.remesh = [&](const remeshSettings& s) {
        seen = s;
        ++runs;
        return fake([&](algorithmData& d) {
            d.output = {scanWithFrames(outFrames)};
            return 0;
        });
    };
    FakeCallback cb;
    fillSettings(cb);
    cb.settings[20] = 2.5f;

    // Two target scans are refused before the stage prints its message or builds an algorithm,
    // hence the empty output and zero runs.
    Lists two;
    two.b = {scanWithFrames(1), scanWithFrames(1)};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 6, two, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(runs, 0);

    Lists l;
    l.b = {scanWithFrames(1)};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dispatch(f, 6, l, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: remeshing\n");
    EXPECT_FLOAT_EQ(seen.edgeLength, 2.5f);
    EXPECT_EQ(seen.mode, 0);
    EXPECT_DOUBLE_EQ(seen.errorTolerance, 0.2);
    EXPECT_FLOAT_EQ(seen.maxEdgeLength, 50.0f);
    ASSERT_EQ(cb.replaced.size(), 1u);
    EXPECT_EQ(cb.replaced[0].first, 21u);

    // The algorithm ends with code 0 this time but returns a scan of two frames, which the
    // dispatcher reports as an empty result.
    outFrames = 2;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 6, l, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: remeshing\nremeshing algorithm failed. empty result\n");
    // Still the one replacement of the successful run, since the callback is shared by both.
    EXPECT_EQ(cb.replaced.size(), 1u);
}

TEST(StageDispatcher, SimplificationTargetAndSkip)
{
    struct Case {
        // Goes into setting 9. At 0 the target comes from the coefficient in setting 8, otherwise
        // this number is the target.
        int absolute;
        float coefficient;
        int faces;
        int expectedTarget; // 0: skipped
        std::string skipLines;
    };
    // 15 faces over a coefficient of 2 give about 7, which is raised to the least target of 10.
    // With 9 faces the mesh is already below that 10 and is skipped. A coefficient of 0 gives the
    // largest int as target instead of a division by zero, so that mesh is skipped too. 100 over 4
    // gives 25.
    const Case cases[] = {
        {0, 2.0f, 15, 10, ""},
        {0, 2.0f, 9, 0, "Skipping simplify step.\nSource number of faces: 9\nDestination number of faces: 10\n"},
        {50000, 2.0f, 40000, 0,
         "Skipping simplify step.\nSource number of faces: 40000\nDestination number of faces: 50000\n"},
        {0, 0.0f, 40, 0, "Skipping simplify step.\nSource number of faces: 40\nDestination number of faces: 2147483647\n"},
        {0, 4.0f, 100, 25, ""},
    };
    for (const auto& c : cases) {
        // Stays 0 unless the factory is called, so the comparison with an expected 0 proves that
        // no algorithm was built.
        int target = 0;
        meshCleanupSettings cleanup;
        auto simplified = scanWithFrames(1);
        StageAlgorithmFactory f;
        f.simplify = [&](const simplifySettings& s, const meshCleanupSettings& m) {
            target = s.targetFaces;
            cleanup = m;
            return fake([&](algorithmData& d) {
                d.output = {simplified};
                return 0;
            });
        };
        FakeCallback cb;
        fillSettings(cb);
        cb.settings[9] = c.absolute;
        cb.settings[8] = c.coefficient;
        // The two clean-up lengths expected below, 0.2, are a tenth of this value.
        cb.settings[5] = 2.0f;
        Lists l;
        l.b = {scanWithFrames(1, c.faces)};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(dispatch(f, 7, l, cb)) << c.faces;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: simplifying\n" + c.skipLines);
        EXPECT_EQ(target, c.expectedTarget) << c.faces;
        ASSERT_EQ(cb.replaced.size(), 1u);
        // A skipped stage still succeeds and still calls back once, handing over the very scan it
        // was given.
        EXPECT_EQ(cb.replaced[0].second, c.expectedTarget ? simplified : l.b[0]);
        if (c.expectedTarget) {
            EXPECT_DOUBLE_EQ(cleanup.shortEdgeLength, 0.2);
            EXPECT_DOUBLE_EQ(cleanup.generalFixingDistance, 0.2);
            EXPECT_FALSE(cleanup.useGeneralFixing);
        }
    }
}

TEST(StageDispatcher, RegistrationWritesPosesInFrameOrder)
{
    Lists l;
    l.a = {scanWithFrames(2), scanWithFrames(1)};
    // A copy of the second frame's pose. The pointer itself would follow any change to the scan
    // and make the later comparison meaningless.
    const auto before = std::vector<double>(l.a[0]->getFrameTransform(1), l.a[0]->getFrameTransform(1) + 16);

    int mode = -1;
    int outScans = 2;
    int firstScanFrames = 2;
    StageAlgorithmFactory f;
    f.registration = [&](int m) {
        mode = m;
        return fake([&](algorithmData& d) {
            for (int i = 0; i < outScans; ++i) {
                auto s = scanWithFrames(i == 0 ? firstScanFrames : 1);
                for (int j = 0; j < s->frameCount(); ++j) {
                    // The x translation encodes the position as 100 * scan + frame and y is 5
                    // throughout. The input poses have y = 0, so they cannot be mistaken for
                    // these.
                    double pose[16] = {1, 0, 0, 100.0 * i + j, 0, 1, 0, 5, 0, 0, 1, 0, 0, 0, 0, 1};
                    s->setFrameTransform(j, pose);
                }
                d.output.push_back(s);
            }
            return 0;
        });
    };
    FakeCallback cb;

    // Output shapes that do not match the input write nothing.
    for (auto shape : {std::pair<int, int>{1, 2}, {2, 3}}) {
        // The input has two scans, with two frames and one frame. The pairs give one scan too few,
        // then one frame too many in the first scan.
        outScans = shape.first;
        firstScanFrames = shape.second;
        // Three frames of 16 numbers. Because the buffer must come back unchanged, the shape has
        // to be checked before the first pose is written, not along the way.
        std::vector<double> poses(48, -1.0);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dispatch(f, 0, l, cb, poses.data()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(poses, std::vector<double>(48, -1.0));
        EXPECT_EQ(std::vector<double>(l.a[0]->getFrameTransform(1), l.a[0]->getFrameTransform(1) + 16), before);
    }

    outScans = 2;
    firstScanFrames = 2;
    std::vector<double> poses(48, -1.0);
    // Stage 1 must pass 1 on to the factory as the mode; the failing runs above went through stage
    // 0.
    EXPECT_TRUE(dispatch(f, 1, l, cb, poses.data()));
    EXPECT_EQ(mode, 1);
    // The buffer runs through the frames of the first scan and then on into the second: 0 and 1,
    // then 100 for scan 1, frame 0. Frame k starts at 16 * k.
    const double translations[] = {0, 1, 100};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(poses[16 * k + 3], translations[k]);
        EXPECT_EQ(poses[16 * k + 7], 5.0);
    }
    // The new poses also go into the input scans themselves, not only into the caller's buffer.
    EXPECT_EQ(l.a[1]->getFrameTransform(0)[3], 100.0);
    EXPECT_EQ(l.a[0]->getFrameTransform(1)[3], 1.0);
}

TEST(StageDispatcher, RegistrationWithMarkersKeepsThePoses)
{
    Lists l;
    l.a = {scanWithFrames(2)};
    qelta::types::marker m;
    m.centre = {1.f, 2.f, 3.f};
    // Only the second frame carries a marker, and that is enough for the stage to keep the poses
    // of the scan.
    l.a[0]->frameAt(1)->setMarkers({m});
    StageAlgorithmFactory f; // no registration algorithm needed for scanner-placed frames
    FakeCallback cb;
    std::vector<double> poses(32, -1.0);
    EXPECT_TRUE(dispatch(f, 0, l, cb, poses.data()));
    // The frames keep their x translations 0 and 1. The closing 1 of the second matrix shows that
    // the whole pose was copied out over the -1 filling.
    EXPECT_EQ(poses[3], 0.0);
    EXPECT_EQ(poses[16 + 3], 1.0);
    EXPECT_EQ(poses[16 + 15], 1.0);
}

TEST(StageDispatcher, SelectionTransferReportsItsRealResult)
{
    int code = 0;
    SdkScanList seenInput;
    StageAlgorithmFactory f;
    f.selectionTransferAndCut = [&]() {
        return fake([&](algorithmData& d) {
            seenInput = d.input;
            return code;
        });
    };
    FakeCallback cb;
    Lists l;
    l.a = {scanWithFrames(1), scanWithFrames(1)};
    l.b = {scanWithFrames(1)};
    // The fake leaves its output empty and the stage succeeds all the same, so this stage is
    // judged by the return code alone.
    EXPECT_TRUE(dispatch(f, 11, l, cb));
    // The algorithm gets one list with the target scan first and the sources after it in their
    // order. An algorithm for this stage relies on that order to tell them apart.
    EXPECT_EQ(seenInput, (SdkScanList{l.b[0], l.a[0], l.a[1]}));
    code = 5;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 11, l, cb));
    testing::internal::GetCapturedStdout();
}

namespace {
// Floor steps that record their calls; closing adds one face and moves the point.
class FakeFloorSteps : public IFloorSteps {
public:
    // Not owned. The factory makes a new steps object when asked, so the record lives in the test
    // and spans several dispatches.
    std::vector<std::string>* calls;
    bool throwOnCut = false;
    explicit FakeFloorSteps(std::vector<std::string>* c) : calls(c) {}
    void detectFloor(const floorAndBasement& s, triMesh&, float p[3], float n[3]) override
    {
        // std::to_string writes a float with six decimals and an int with none, hence "80.000000
        // 50" in the expected text.
        calls->push_back("detect " + std::to_string(s.shift) + " " + std::to_string(s.outlierLimit));
        p[0] = 1.f, p[1] = 2.f, p[2] = 3.f;
        n[0] = 0.f, n[1] = 1.f, n[2] = 0.f;
    }
    void cutBelowFloor(const floorAndBasement&, triMesh&, const float*, const float*) override
    {
        // Recorded before the throw, so a failing cut is still seen to have been called.
        calls->push_back("cut");
        if (throwOnCut)
            throw std::runtime_error("cut failed");
    }
    void closeBottom(const floorAndBasement& s, triMesh& mesh, float p[3], const float n[3]) override
    {
        // Logs one number of the point and one of the normal, enough to show that the plane passed
        // in is the one detectFloor returned earlier.
        calls->push_back("close " + std::to_string(p[0]) + " " + std::to_string(n[1]) + " " +
                         std::to_string(s.twoPi));
        // On the strip of two faces and four vertices this triangle fits along free edges of both.
        // It becomes a third face for which no texture coordinates exist yet.
        mesh.addFaces({qelta::types::triangle{0, 2, 3}});
        // Moves the point from y = 2 to y = -4, so the test can see whether the changed point is
        // stored back.
        p[1] = -4.f;
    }
    void addBasement(const floorAndBasement& s, triMesh&, float*, const float*) override
    {
        calls->push_back("basement " + std::to_string(s.sides));
    }
    void removeSmallComponents(triMesh&, const smallObjectsFilterSettings& s) override
    {
        calls->push_back("components " + std::to_string(s.filteringBySizeType));
    }
};
} // namespace

TEST(StageDispatcher, FloorDetectionThenTexturingClosesTheBottom)
{
    std::vector<std::string> calls;
    bool throwOnCut = false;
    textureBlendSettings blend;
    std::shared_ptr<scan> textured;
    StageAlgorithmFactory f;
    // Reads throwOnCut when the stage asks for the steps, so the test can switch the failure on
    // between two dispatches.
    f.floorSteps = [&]() {
        auto s = std::make_unique<FakeFloorSteps>(&calls);
        s->throwOnCut = throwOnCut;
        return s;
    };
    f.texture = [&](const textureAtlasSettings&, const textureBlendSettings& b) {
        blend = b;
        return fake([&](algorithmData& d) {
            // Two faces with two coordinates and two index triples: as many triples as faces,
            // which the bottom face then upsets unless the stage extends them.
            textured = scanWithFrames(1, 2);
            auto& photo = textured->frameAt(0)->photo();
            photo.setImage(std::make_shared<cv::Mat>(4, 4, CV_8UC3, cv::Scalar(9, 9, 9)));
            photo.texCoords() = {{0.5f, 0.5f}, {0.25f, 0.25f}};
            photo.texCoordIndices() = {{0, 1, 0}, {1, 1, 0}};
            d.output = {textured};
            return 0;
        });
    };
    FakeCallback cb;
    fillSettings(cb);
    cb.settings[16] = 80.0f;
    Lists floor;
    floor.b = {scanWithFrames(1, 4)};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dispatch(f, 8, floor, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: floor detect\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"detect 80.000000 50", "cut", "components 0"}));
    // The detected plane is left on the callback, and that is how it reaches the texturing stage.
    // The same callback must therefore serve both dispatches.
    EXPECT_EQ(cb.floorPoint, (std::array<float, 3>{1.f, 2.f, 3.f}));
    EXPECT_EQ(cb.floorNormal, (std::array<float, 3>{0.f, 1.f, 0.f}));
    EXPECT_TRUE(cb.replaced.empty() && cb.added.empty());

    // Texturing without floor detection hands the textured scan back untouched.
    Lists tex;
    tex.a = {scanWithFrames(2)};
    tex.b = {scanWithFrames(1)};
    tex.idsB = {40};
    calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dispatch(f, 9, tex, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: applying texture\n");
    EXPECT_EQ(blend.textureWidth, 4096);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(cb.added.size(), 1u);
    // The result is filed under the key of the target scan, not under those of the scans in a.
    EXPECT_EQ(cb.added[0].keys, std::vector<std::uint64_t>{40});
    EXPECT_EQ(cb.added[0].stage, 9);
    EXPECT_EQ(cb.added[0].first, textured);
    EXPECT_EQ(textured->frameAt(0)->photo().getTexCoords().count, 2);

    // With floor detection on and no basement: the plane of the floor detection above closes it.
    cb.settings[30] = true;
    // Setting 12 goes from 2 to 7, and the texture width expected below goes from 4096 to 2048.
    cb.settings[12] = 7;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dispatch(f, 9, tex, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: applying texture\nmessage: adding basement\n");
    EXPECT_EQ(blend.textureWidth, 2048);
    // A single call, without a new detection: the stored point and normal (0, 1, 0) are passed on
    // as they are.
    EXPECT_EQ(calls, (std::vector<std::string>{"close 1.000000 1.000000 6.283185"}));
    EXPECT_EQ(cb.floorPoint, (std::array<float, 3>{1.f, -4.f, 3.f}));
    EXPECT_EQ(cb.floorNormal, (std::array<float, 3>{0.f, 1.f, 0.f}));
    const auto& photo = textured->frameAt(0)->photo();
    // Closing added one face, so one coordinate was appended at index 2 and one triple {2,2,2}
    // that points the whole face at it. The triples of the older faces stay as they were.
    ASSERT_EQ(photo.getTexCoords().count, 3);
    ASSERT_EQ(photo.getTexCoordIndices().count, 3);
    EXPECT_EQ(photo.getTexCoordIndices()[1], (qelta::types::triangle{1, 1, 0}));
    EXPECT_EQ(photo.getTexCoordIndices()[2], (qelta::types::triangle{2, 2, 2}));
    const auto image = photo.getImage();
    // The corner pixel is painted for the new face to take its colour from, while its neighbour
    // keeps the value 9 of the photo.
    EXPECT_EQ(image->at<cv::Vec3b>(0, 0), cv::Vec3b(0x01, 0x40, 0xFF));
    EXPECT_EQ(image->at<cv::Vec3b>(0, 1), cv::Vec3b(9, 9, 9));

    // A mesh step that throws fails the stage instead of escaping.
    throwOnCut = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dispatch(f, 8, floor, cb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: floor detect\nerror: cut failed\n");
}

// The size filter and the simplification of this build, run through the dispatcher.
TEST(StageDispatcher, BuiltInSizeFilterAndSimplificationReplaceTheTargetMeshes)
{
    FakeCallback cb;
    fillSettings(cb);
    cb.settings[10] = 1;
    cb.settings[11] = 5;
    Lists parts;
    parts.b = {scan::create(4)};
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With the limit at 5 the strips of 1000, 50 and 5 faces stay and the one of 4 goes, leaving
    // 1055. A part of exactly the limit is kept.
    parts.b[0]->addFrame(testsupport::makeStrips({1000, 50, 5, 4}), identity);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runSdkAlgorithm(5, parts.a, parts.idsA, parts.b, parts.idsB, nullptr, 2, &cb, nullptr, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cb.replaced.size(), 1u);
    EXPECT_EQ(cb.replaced[0].second->frameAt(0)->kernel().n_faces(), 1055u);

    cb.settings[9] = 0;
    cb.settings[8] = 10.0f;
    Lists sphere;
    sphere.b = {scan::create(5)};
    sphere.b[0]->addFrame(testsupport::makeSphere(20, 50.f), identity);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(runSdkAlgorithm(7, sphere.a, sphere.idsA, sphere.b, sphere.idsB, nullptr, 2, &cb, nullptr, nullptr));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The count includes the size filter's replacement above, so the simplified sphere is the
    // second entry.
    ASSERT_EQ(cb.replaced.size(), 2u);
    const auto faces = cb.replaced[1].second->frameAt(0)->kernel().n_faces();
    // The face count may end up to a tenth below 800 but not above it.
    EXPECT_LE(faces, 800u);
    EXPECT_GE(faces, 720u);

    // A scan without frames fails with a message instead of an exception.
    Lists none;
    none.b = {scan::create(6)};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runSdkAlgorithm(7, none.a, none.idsA, none.b, none.idsB, nullptr, 2, &cb, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: simplifying\nerror: simplification needs a mesh\n");
    // The refused scan must not reach the callback, so the count does not move.
    EXPECT_EQ(cb.replaced.size(), 2u);
}

// The same bumpy body stored in millimetres and in metres is simplified alike: the clean-up after
// the decimation takes its short-edge length from the processing resolution (millimetres) only
// where the model's own edges are not much shorter, so a model in metres keeps its shape and its
// faces instead of collapsing into a few hundred.
TEST(StageDispatcher, SimplificationKeepsTheShapeWhateverTheModelsUnits)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::size_t> faceCounts;
    // The radii differ by a factor of 1000, as the same body does in millimetres and in metres.
    for (const float radius : {45.f, 0.045f}) {
        SCOPED_TRACE(radius);
        FakeCallback cb;
        fillSettings(cb);
        cb.settings[9] = 0;
        cb.settings[8] = 1.667f;
        const auto body = testsupport::makeLumpySphere(32, radius, 0.f, 3); // 20,480 faces
        Lists l;
        l.b = {scan::create(5)};
        // The scan gets a copy, so the original body remains the reference for the distance
        // measured below, whatever the stage does to its input.
        l.b[0]->addFrame(std::make_shared<triMesh>(*body), identity);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(runSdkAlgorithm(7, l.a, l.idsA, l.b, l.idsB, nullptr, 2, &cb, nullptr, nullptr));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(cb.replaced.size(), 1u);
        const triMesh& simplified = *cb.replaced[0].second->frameAt(0);
        const auto& k = simplified.kernel();
        faceCounts.push_back(k.n_faces());
        EXPECT_GE(k.n_faces(), 11000u); // the target is 20,480 / 1.667 = 12,285
        EXPECT_LE(k.n_faces(), 12285u);
        // the shape: every part of either surface within 1 % of the radius of the other
        EXPECT_LT(testsupport::hausdorff(k, body->kernel()), 0.01 * radius);
        // and no face turned: each looks away from the centre
        long long inward = 0;
        // The body lies around the origin, so an outward normal has a positive dot product
        // (operator |) with the face's centroid. A negative one means a face that was folded over.
        for (auto f : k.faces()) {
            const auto n = k.calc_face_normal(f);
            inward += (n | k.calc_face_centroid(f)) < 0 ? 1 : 0;
        }
        EXPECT_EQ(inward, 0);
        const testsupport::meshTopology topology = testsupport::topologyOf(k);
        // No open edges and an Euler number of 2 are what a closed surface of the sphere's type
        // has, so the simplification tore no hole and made no handle.
        EXPECT_EQ(topology.boundaryEdges, 0);
        EXPECT_EQ(topology.euler(), 2);
    }
    ASSERT_EQ(faceCounts.size(), 2u);
    EXPECT_EQ(faceCounts[0], faceCounts[1]) << "the units make no difference";
}

namespace {

// Reports a cancellation from the first time it is asked, so a stage run with it counts as
// cancelled whatever else goes wrong.
class CancelledRun : public qelta::types::iCancel {
public:
    bool isCancelled() override { return true; }
};

} // namespace

// A failed stage tells why, once: the reason its algorithm or its own step gave in words of the
// libraries' list, the memory that ran out, or the words of any other failure; a cancelled stage
// tells nothing.
TEST(StageDispatcher, AFailedStageReportsItsReason)
{
    using qelta::types::refusalKind;
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        int stage;
        std::function<int(algorithmData&)> finish; // the remeshing's, when set
        refusalKind kind;
        std::string text; // as the libraries word it
    };
    // The first two cases fail inside the built-in steps. The others replace the remeshing with a
    // finish that throws or returns a bare code, to see how a failure without a refusal of its own
    // is put into words.
    const Case cases[] = {
        {"the remeshing's own refusal", 6, {}, refusalKind::stageRemeshLengthNotPositive,
         "the remeshing edge length must be above 0"},
        {"a step outside the runner", 8, {}, refusalKind::stageFloorNeedsFaces, "floor detection needs a mesh with faces"},
        {"any other exception", 6, [](algorithmData&) -> int { throw std::logic_error("a node lost its parent"); },
         refusalKind::stageInternalError, "an internal error stopped it: a node lost its parent"},
        {"the memory", 6, [](algorithmData&) -> int { throw std::bad_alloc(); }, refusalKind::stageNoMemory,
         "the memory it needed could not be allocated"},
        {"a code without a word", 6, [](algorithmData&) { return 5; }, refusalKind::stageEndedWithCode,
         "it ended with code 5 and gave no reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCallback cb;
        fillSettings(cb);
        // Length 0 provokes the built-in remeshing's refusal. A case with its own finish gets a
        // valid length, so that nothing but that finish can fail.
        cb.settings[20] = c.finish ? 1.5f : 0.0f;
        Lists l;
        l.b = {scan::create(5)};
        // Stage 8 gets a frame whose mesh is empty, which is what it must refuse; the remeshing
        // cases get a proper sphere.
        l.b[0]->addFrame(c.stage == 8 ? std::make_shared<triMesh>() : testsupport::makeSphere(6, 10.f), identity);
        // Starts from the built-in set and swaps the remeshing alone, so the other stages keep
        // their real steps.
        StageAlgorithmFactory f = builtInStageAlgorithms();
        if (c.finish)
            f.remesh = [&](const qelta::algorithms::remeshSettings&) { return fake(c.finish); };
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dispatch(f, c.stage, l, cb));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(cb.failures.size(), 1u);
        EXPECT_EQ(cb.failures[0].kind(), c.kind);
        EXPECT_EQ(cb.failures[0].text(), c.text);

        CancelledRun cancel;
        // The same failing case is run once more, now cancelled. The earlier reason has to be
        // cleared first, or the check for silence would find it.
        cb.failures.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(runSdkAlgorithmWith(f, c.stage, l.a, l.idsA, l.b, l.idsB, nullptr, 1, &cb, nullptr, &cancel));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(cb.failures.empty()) << "a cancelled stage told why it failed";
    }
}

// Statistical filtering, remeshing, floor detection and selection transfer of this build,
// through the dispatcher: results in place or handed back, refusals as failures with a message.
TEST(StageDispatcher, BuiltInFilteringRemeshingFloorAndTransfer)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    FakeCallback cb;
    fillSettings(cb);

    Lists clouds;
    clouds.a = {scan::create(3)};
    auto cloud = std::make_shared<triMesh>();
    // A flat grid of 20 by 25 points at distance 1. The point added after it lies hundreds of
    // units away and is the one outlier.
    for (int i = 0; i < 500; ++i)
        cloud->cloud().points.emplace_back(float(i % 20), float(i / 20), 0.f);
    cloud->cloud().points.emplace_back(500.f, 500.f, 500.f);
    clouds.a[0]->addFrame(cloud, identity);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runSdkAlgorithm(3, clouds.a, clouds.idsA, clouds.b, clouds.idsB, nullptr, 2, &cb, nullptr, nullptr));
    testing::internal::GetCapturedStdout();
    // The filter works in place: it gives the cloud one byte per point and removes none. The
    // outlier, last in the list, must have the byte 0.
    ASSERT_EQ(cloud->cloud().perPointBytes.size(), 501u);
    EXPECT_EQ(cloud->cloud().perPointBytes.back(), 0);

    Lists sphere;
    sphere.b = {scan::create(5)};
    sphere.b[0]->addFrame(testsupport::makeSphere(10, 10.f), identity);
    // The refused run comes first and must leave the callback without a replacement, which the
    // count of 1 after the second run confirms.
    cb.settings[20] = 0.0f;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runSdkAlgorithm(6, sphere.a, sphere.idsA, sphere.b, sphere.idsB, nullptr, 2, &cb, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "message: remeshing\nerror: the remeshing edge length must be above 0\n"
              "remeshing algorithm failed. event code\n");
    cb.settings[20] = 1.5f;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(runSdkAlgorithm(6, sphere.a, sphere.idsA, sphere.b, sphere.idsB, nullptr, 2, &cb, nullptr, nullptr));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(cb.replaced.size(), 1u);
    EXPECT_GT(cb.replaced[0].second->frameAt(0)->kernel().n_faces(), 0u);

    Lists empty;
    empty.b = {scan::create(6)};
    // This scan does have a frame, only its mesh is empty. That is a different refusal from that
    // of a scan without frames.
    empty.b[0]->addFrame(std::make_shared<triMesh>(), identity);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runSdkAlgorithm(8, empty.a, empty.idsA, empty.b, empty.idsB, nullptr, 2, &cb, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "message: floor detect\nerror: floor detection needs a mesh with faces\n");

    Lists transfer;
    auto marked = testsupport::makeSphere(6, 10.f);
    // OpenMesh keeps vertex status only on request, so this must come before the selection on the
    // next line.
    marked->kernel().request_vertex_status();
    marked->kernel().status(qelta::types::triMeshKernel::VertexHandle(0)).set_selected(true);
    transfer.b = {scan::create(7)};
    transfer.b[0]->addFrame(marked, identity);
    transfer.a = {scan::create(8)};
    auto near = std::make_shared<triMesh>();
    // The first point sits exactly on the selected vertex and the second is far from the sphere,
    // so the selection can reach just one of them.
    near->cloud().points = {marked->kernel().point(qelta::types::triMeshKernel::VertexHandle(0)), {100, 100, 100}};
    transfer.a[0]->addFrame(near, identity);
    // Taken before the run, because the stage cuts the vertex out of this same mesh.
    const auto vertices = marked->kernel().n_vertices();
    EXPECT_TRUE(runSdkAlgorithm(11, transfer.a, transfer.idsA, transfer.b, transfer.idsB, nullptr, 2, &cb, nullptr, nullptr));
    // The cut happens on both sides and in place: one of the two cloud points is gone, and so is
    // the selected vertex.
    EXPECT_EQ(near->cloud().points.size(), 1u);
    EXPECT_EQ(marked->kernel().n_vertices(), vertices - 1);
}
