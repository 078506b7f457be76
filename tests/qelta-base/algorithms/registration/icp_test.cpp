#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "algorithms/registration/icp.h"
#include "support/meshFixtures.h"
#include "support/shapeMeshes.h"
#include "registrationTestMath.h"
#include "support/syntheticProject.h"
#include "types/transforms.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::triMesh;
using regtest::angleBetween;
using regtest::rigid;
using regtest::shiftBetween;

namespace {

// A copy of `mesh` with its points and normals moved by m.
std::shared_ptr<triMesh> movedCopy(const triMesh& mesh, const Mat4& m)
{
    auto copy = std::make_shared<triMesh>(mesh);
    const auto a = fromMat4(m);
    qelta::types::transformMeshInPlace(*copy, a.data());
    return copy;
}

const std::shared_ptr<triMesh>& shape()
{
    static const auto s = testsupport::makeSyntheticShape(4, 60.f);
    return s;
}

// A corrugated sheet, waves along x and barely any shape along y, with a little noise: it holds
// a registration firmly across the waves and only weakly along them.
std::shared_ptr<triMesh> corrugatedSheet(float x0, float x1, float y0, float y1, float ripple, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<qelta::types::point3f> points;
    std::vector<qelta::types::triangle> faces;
    const int nx = int(x1 - x0) + 1, ny = int(y1 - y0) + 1;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float x = x0 + float(i), y = y0 + float(j);
            points.emplace_back(x, y, 3.f * std::sin(x / 4.f) + ripple * std::sin(y / 9.f) + noise(random));
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const auto a = std::uint32_t(j * nx + i), b = a + 1, c = a + std::uint32_t(nx), d = c + 1;
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }
    auto mesh = testsupport::makeMesh(points, faces);
    mesh->computeNormals();
    return mesh;
}

} // namespace

TEST(Icp, RecoversTheMotionOfAClosedSurfaceFromIdentity)
{
    const Mat4 motion = rigid(4.0, {0.3, 1.0, -0.2}, {1.5, -0.7, 0.4});
    const auto source = movedCopy(*shape(), motion);
    icp engine(makeDefaultIcpSettings());
    icp_statistics out;
    ASSERT_TRUE(engine.alignFromIdentity(*source, *shape(), out));
    const Mat4 recovered = toMat4(out.transform);
    const Mat4 undo = motion.inverse();
    EXPECT_LT(angleBetween(recovered, undo), 0.1);
    EXPECT_LT(shiftBetween(recovered, undo), 0.02);
    EXPECT_GT(out.iterations, 1);
    EXPECT_EQ(out.history.size(), static_cast<std::size_t>(out.iterations));
    EXPECT_EQ(out.feature_residual, -1.f);
    EXPECT_LE(out.error, out.history.front().error);
    EXPECT_EQ(out.history.back().feature_residual, 0.f);
}

TEST(Icp, PosesInACommonFrameGiveTheCorrectionOfTheSourcePose)
{
    // Two partial views in their own coordinates; the source's pose is known only roughly.
    std::mt19937 random(3);
    const Mat4 sourcePose = rigid(30, {0, 1, 0}, {10, 0, -200});
    const Mat4 targetPose = rigid(-20, {0.2, 1, 0}, {-5, 3, -190});
    const auto sourceLocal = movedCopy(*shape(), sourcePose.inverse());
    const auto targetLocal = movedCopy(*shape(), targetPose.inverse());
    const Mat4 roughPose = regtest::randomRigid(random, 2.0, 1.5) * sourcePose;

    icp engine(makeIcpSettings(0));
    icp_statistics out;
    ASSERT_TRUE(engine.align(*sourceLocal, fromMat4(roughPose), *targetLocal, fromMat4(targetPose), out));
    const Mat4 corrected = toMat4(out.transform) * roughPose;
    EXPECT_LT(angleBetween(corrected, sourcePose), 0.1);
    EXPECT_LT(shiftBetween(corrected, sourcePose), 0.05);
    // the history is in the caller's convention too
    EXPECT_LT(angleBetween(toMat4(out.history.back().transform) * roughPose, sourcePose), 0.2);
}

TEST(Icp, IdenticalCloudsStopAfterOneIteration)
{
    icp engine(makeDefaultIcpSettings());
    icp_statistics out;
    ASSERT_TRUE(engine.alignFromIdentity(*shape(), *shape(), out));
    EXPECT_EQ(out.iterations, 1);
    EXPECT_LT(out.error, 1e-3f);
    EXPECT_TRUE(toMat4(out.transform).isApprox(Mat4::Identity(), 1e-6));
}

TEST(Icp, FailsWithoutCorrespondencesAndReportsNoCorrection)
{
    const auto far = movedCopy(*shape(), rigid(0, {0, 0, 1}, {500, 0, 0}));
    icp engine(makeDefaultIcpSettings());
    icp_statistics out;
    out.iterations = 77; // the caller's value stays
    const matrix4d start = fromMat4(rigid(3, {1, 0, 0}, {1, 2, 3}));
    EXPECT_FALSE(engine.align(*far, start, *shape(), qelta::types::identity4d(), out));
    EXPECT_EQ(out.error, -1.f);
    EXPECT_EQ(out.correspondence_count, 0u);
    EXPECT_EQ(out.transform, qelta::types::identity4d());
    EXPECT_EQ(out.iterations, 77);

    icp unset(nullptr);
    EXPECT_THROW(unset.alignFromIdentity(*shape(), *shape(), out), std::runtime_error);
}

TEST(Icp, TrimmingDecidesWhetherEnoughPairsRemain)
{
    // One-way runs over n identical points: the trim share 0.1 (a float slightly above a tenth)
    // keeps 11 of 13 pairs, too few, and 12 of 14.
    struct Case {
        int points;
        bool ok;
        std::uint64_t count;
    };
    for (const Case c : {Case{13, false, 11}, Case{14, true, 12}}) {
        std::vector<point3f> points, normals;
        for (int i = 0; i < c.points; ++i) {
            points.emplace_back(float(i % 4) * 3.f, float(i / 4) * 3.f, float(i % 3));
            normals.emplace_back(0.f, 0.f, 1.f);
        }
        auto settings = makeDefaultIcpSettings();
        settings->one_way = true;
        icp engine(settings);
        const auto source = engine.makeData(points[0].data(), normals[0].data(), points.size(), {}, false);
        const auto target = engine.makeData(points[0].data(), normals[0].data(), points.size(), {}, true);
        EXPECT_FALSE(source->index);
        icp_statistics out;
        const auto I = qelta::types::identity4d();
        EXPECT_EQ(engine.run(source, I, target, I, out), c.ok) << c.points;
        EXPECT_EQ(out.correspondence_count, c.count) << c.points;
    }
}

TEST(Icp, FeaturePairsAreKeptAndMeasured)
{
    const Mat4 motion = rigid(3.0, {1, 1, 0}, {1, 0, -1});
    const auto source = movedCopy(*shape(), motion);
    icpCorrespondences features;
    for (const point3f p : {point3f(50, 0, 0), point3f(0, 55, 0), point3f(0, 0, 60), point3f(-40, -30, 0)})
        features.emplace_back(applyPoint(motion, p), p, -1.f);
    icp engine(makeDefaultIcpSettings());
    icp_statistics out;
    ASSERT_TRUE(engine.alignFromIdentity(*source, *shape(), out, features));
    EXPECT_EQ(out.features.size(), 4u);
    EXPECT_GE(out.feature_residual, 0.f);
    EXPECT_LT(out.feature_residual, 0.05f);
    EXPECT_LT(angleBetween(toMat4(out.transform), motion.inverse()), 0.1);

    // A second run on the same engine appends to the history and keeps the earlier features.
    const auto before = out.history.size();
    icp_statistics again;
    ASSERT_TRUE(engine.alignFromIdentity(*source, *shape(), again));
    EXPECT_GT(again.history.size(), before);
    EXPECT_EQ(again.features.size(), 4u);
    EXPECT_EQ(again.feature_residual, -1.f);
}

TEST(Icp, PreparingDataLeavesSharedSettingsAlone)
{
    // A grid's border vertices are masked when the settings ask for it; a cloud without faces has
    // no mask. Neither preparation may switch the mask off for others sharing the settings.
    auto settings = makeDefaultIcpSettings();
    settings->use_skip_mask = true;
    icp engine(settings);
    const auto grid = testsupport::makeGrid(4, 3, testsupport::GridTexture::none);
    grid->computeNormals();
    triMesh cloud;
    cloud.cloud().points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    cloud.cloud().normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};

    const auto cloudData = engine.makeMeshData(cloud, true);
    EXPECT_TRUE(cloudData->skip_mask.empty());
    EXPECT_TRUE(cloudData->index);
    const auto gridData = engine.makeMeshData(*grid, true);
    EXPECT_TRUE(settings->use_skip_mask);
    ASSERT_EQ(gridData->skip_mask.bits, 20u);
    int masked = 0;
    for (std::uint64_t v = 0; v < 20; ++v)
        masked += gridData->skip_mask.test(v) ? 1 : 0;
    EXPECT_EQ(masked, 14); // the 5 x 4 grid's border
    EXPECT_FALSE(gridData->skip_mask.test(6));
    EXPECT_TRUE(engine.makeMeshData(*grid, false)->skip_mask.empty());

    // Pairs ending on masked target points are refused.
    const auto I = qelta::types::identity4d();
    icp_statistics masking, plain;
    icp(settings).run(gridData, I, gridData, I, masking);
    settings->use_skip_mask = false;
    icp(settings).run(gridData, I, gridData, I, plain);
    EXPECT_EQ(masking.correspondence_count, 10u); // 6 inner points each way, trimmed to 10
    EXPECT_EQ(plain.correspondence_count, 35u);   // 40 trimmed by a float tenth
}

TEST(Icp, ConvergedAndTheTransformReportedAgree)
{
    // A patch of a corrugated sheet started off along its waves, on drawn samples: the run slides
    // along the waves at nearly flat error, passing an iterate of lower error before it settles.
    const auto target = corrugatedSheet(0, 80, 0, 80, 0.5f, 4);
    const auto source = corrugatedSheet(20, 60, 20, 60, 0.5f, 5);
    const Mat4 start = rigid(1.0, {0, 0, 1}, {0.5, 2.0, 0.2});
    auto settings = makeIcpSettings(1);
    settings->sample_fraction = 0.4f;
    settings->seed = 3;
    auto run = [&](int limit, icp_statistics& out) {
        settings->max_iterations = limit;
        icp engine(settings);
        return engine.align(*source, fromMat4(start), *target, fromMat4(Mat4::Identity()), out);
    };
    icp_statistics settled;
    ASSERT_TRUE(run(30, settled));
    ASSERT_TRUE(settled.converged);
    const auto lowest = std::min_element(settled.history.begin(), settled.history.end(),
                                         [](const icp_result& a, const icp_result& b) { return a.error < b.error; });
    ASSERT_LT(lowest->error, settled.history.back().error) << "the case must pass a lower error on the way";
    // A converged run reports the pose it settled at, with that iteration's error.
    EXPECT_EQ(settled.transform, settled.history.back().transform);
    EXPECT_EQ(settled.error, settled.history.back().error);
    EXPECT_EQ(settled.correspondence_count, settled.history.back().correspondence_count);

    // Settling on the last allowed iteration is converging too, with the same result.
    icp_statistics onTheLast;
    ASSERT_TRUE(run(settled.iterations, onTheLast));
    EXPECT_TRUE(onTheLast.converged);
    EXPECT_EQ(onTheLast.transform, settled.transform);

    // A run that the limit ends reports its lowest error.
    icp_statistics cut;
    ASSERT_TRUE(run(settled.iterations - 1, cut));
    EXPECT_FALSE(cut.converged);
    const auto cutLowest = std::min_element(cut.history.begin(), cut.history.end(),
                                            [](const icp_result& a, const icp_result& b) { return a.error < b.error; });
    EXPECT_EQ(cut.transform, cutLowest->transform);
    EXPECT_EQ(cut.error, cutLowest->error);
}
