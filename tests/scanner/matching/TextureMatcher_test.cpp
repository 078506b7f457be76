/*
 * Tests the path from keypoints with descriptors to a rigid motion. The matcher turns two keypoint
 * sets into a list of matches, and a fit over that list gives the transform, which is compared
 * with a motion the test knows. The consensus step is also run alone on hand-made candidates, and
 * the helpers that fit, trim and filter match lists are checked on four points. Fixed seeds keep
 * the random search repeatable.
 */
#include <gtest/gtest.h>

#include <random>

#include <Eigen/Geometry>

#include "scanner/keypoints/TextureKeypoints.h"
#include "scanner/matching/TextureMatcher.h"
#include "support/syntheticProject.h"

using scanner::CloudPoint;
using scanner::KeypointMatches;

namespace {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

// Fitted transforms are stored column by column, which is Eigen's default order, so the map needs
// no transpose. The rendered poses are row by row and go through Mat4 instead.
Eigen::Matrix4d columns(const std::array<double, 16>& t)
{
    return Eigen::Map<const Eigen::Matrix4d>(t.data());
}

CloudPoint apply(const Eigen::Matrix4d& m, const CloudPoint& p)
{
    const Eigen::Vector4d r = m * Eigen::Vector4d(p[0], p[1], p[2], 1);
    return {float(r.x()), float(r.y()), float(r.z())};
}

// The trace of a rotation is 1 + 2 cos(angle); a trace of 1 gives 90 degrees. Rounding can push
// the cosine just past 1, where acos returns NaN, hence the clamp.
double angleDegrees(const Eigen::Matrix3d& r)
{
    return std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

scanner::SeedSource seed(std::uint32_t s)
{
    return [s] { return s; };
}

} // namespace

TEST(TextureMatcher, RecoversTheMotionBetweenTwoRenderedViews)
{
    testsupport::SyntheticProjectOptions o;
    o.frames = 2;
    o.subdivisions = 4;
    o.sweepDegrees = 24; // the second view 12 degrees round the shape
    o.keypoints = testsupport::SyntheticProjectOptions::Keypoints::lifted;
    o.detailedTexture = true;
    o.textureSize = cv::Size(1024, 512);
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    o.markers = 0;
    const auto p = testsupport::makeSyntheticProject(o);
    const auto& a = p.frames[1].mesh; // query
    const auto& b = p.frames[0].mesh; // train
    ASSERT_TRUE(a->hasKeypoints() && b->hasKeypoints());
    // the true motion from frame 1's coordinates into frame 0's
    const Mat4 truth = Eigen::Map<const Mat4>(p.frames[0].truePose.data()).inverse() *
                       Eigen::Map<const Mat4>(p.frames[1].truePose.data());

    for (std::uint32_t s : {1u, 2u, 3u}) {
        const scanner::TextureMatcher matcher(scanner::makeTextureMatcherSettings(), seed(s));
        const KeypointMatches matches = matcher.match(*a->keypoints(), *b->keypoints());
        ASSERT_GE(matches.size(), 10u) << "seed " << s;
        const auto fit = scanner::estimateMatchTransform(matches);
        ASSERT_EQ(fit.status, 0);
        const Eigen::Matrix4d m = columns(fit.transform);
        // The transpose undoes the fitted rotation, so the product is the rotation left over, the
        // identity for a perfect fit.
        EXPECT_LT(angleDegrees(m.topLeftCorner<3, 3>().transpose() * truth.topLeftCorner<3, 3>()), 1.0) << "seed " << s;
        EXPECT_LT((m.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 2.0) << "seed " << s;
        for (const auto& match : matches) {
            EXPECT_LT((apply(truth, match.sourcePoint) - match.targetPoint).norm(), 4.0f);
            // The matcher gives positions only: the score stays at -1 and the source normal at
            // zero.
            EXPECT_EQ(match.score, -1.0f);
            EXPECT_EQ(match.sourceNormal, CloudPoint(0, 0, 0));
        }
    }
}

TEST(TextureMatcher, NeedsEnoughKeypointsOnBothSides)
{
    // Ten keypoints on each side match one to one; with nine on one side nothing is tried.
    auto make = [](int n, const Eigen::Matrix4d& m) {
        std::vector<CloudPoint> points;
        cv::Mat descriptors(n, 32, CV_8UC1);
        // Both generators restart from fixed seeds on each call, so keypoint i has the same
        // descriptor and the same unmoved position in each set. This makes i the true partner of
        // i.
        std::mt19937 random(8);
        std::uniform_real_distribution<float> unit(-20.f, 20.f);
        cv::RNG rng(5);
        for (int i = 0; i < n; ++i) {
            points.push_back(apply(m, CloudPoint(unit(random), unit(random), unit(random))));
            rng.fill(descriptors.row(i), cv::RNG::UNIFORM, 0, 256);
        }
        return scanner::TextureKeypoints::create(points, descriptors);
    };
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(0, 0, 1)).toRotationMatrix();
    moved(0, 3) = 5;
    const auto ten = make(10, Eigen::Matrix4d::Identity()), tenMoved = make(10, moved), nine = make(9, moved);
    // a search without seeds would not be repeatable
    EXPECT_THROW(scanner::TextureMatcher(scanner::makeTextureMatcherSettings(), scanner::SeedSource()),
                 std::invalid_argument);
    const scanner::TextureMatcher matcher(scanner::makeTextureMatcherSettings(), seed(1));
    const auto matches = matcher.match(*ten, *tenMoved);
    EXPECT_EQ(matches.size(), 10u);
    for (const auto& m : matches)
        EXPECT_LT((apply(moved, m.sourcePoint) - m.targetPoint).norm(), 1e-3f);
    // Nine is one short of the minimum, whichever side has it.
    EXPECT_TRUE(matcher.match(*ten, *nine).empty());
    EXPECT_TRUE(matcher.match(*nine, *ten).empty());
    EXPECT_TRUE(matcher.match(*ten, scanner::EmptyKeypoints(true)).empty());
}

TEST(MatchConsensus, KeepsTheCandidatesOneMotionExplains)
{
    // 40 query keypoints; 30 have their true partner as nearest candidate, 10 only strangers.
    std::mt19937 random(12);
    std::uniform_real_distribution<float> unit(-30.f, 30.f);
    Eigen::Matrix4d motion = Eigen::Matrix4d::Identity();
    motion.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    motion.topRightCorner<3, 1>() = Eigen::Vector3d(10, -4, 6);
    std::vector<CloudPoint> query, train;
    std::vector<std::vector<cv::DMatch>> candidates(40);
    for (int i = 0; i < 40; ++i) {
        query.emplace_back(unit(random), unit(random), unit(random));
        // Moved query points stay below z = 60, since 30 * sqrt(3) + 6 is 58. Strangers at z = 200
        // can therefore never fit the true motion.
        train.push_back(i < 30 ? apply(motion, query.back()) : CloudPoint(unit(random), unit(random), 200.f));
    }
    for (int i = 0; i < 40; ++i) {
        candidates[i].emplace_back(i, i, 1.f);
        // Each query also gets a wrong second candidate, at distance 5 against 1.
        candidates[i].emplace_back(i, (i + 7) % 40, 5.f);
    }
    scanner::RansacIterationTable table;
    scanner::makeRansacIterationTable(table, 3, 0.997300204);
    const scanner::MatchProblem problem{scanner::CloudPoints(query), scanner::CloudPoints(train), &candidates};
    scanner::ConsensusModel model;
    ASSERT_TRUE(scanner::estimateMatchConsensus(table, problem, 0.9f, 3.f, model, 77));
    // Ten of the 40 queries have no partner, a share of 0.25, well inside the limit of 0.9.
    ASSERT_EQ(model.pairs.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_EQ(model.pairs[i], std::make_pair(std::uint64_t(i), std::uint64_t(i)));
    EXPECT_LT((columns(model.transform) - motion).cwiseAbs().maxCoeff(), 1e-4);

    // a quarter of the query keypoints without a partner is too many for a limit of 0.2
    EXPECT_FALSE(scanner::estimateMatchConsensus(table, problem, 0.2f, 3.f, model, 77));
}

TEST(MatchFitting, RigidFitAndListOperations)
{
    KeypointMatches matches;
    const CloudPoint t(1, 2, 3), zero(0, 0, 0);
    for (const CloudPoint p : {CloudPoint(0, 0, 0), CloudPoint(4, 0, 0), CloudPoint(0, 5, 0), CloudPoint(0, 0, 6)})
        scanner::appendMatch(matches, p, zero, p + t, zero);
    const auto fit = scanner::estimateMatchTransform(matches);
    EXPECT_EQ(fit.status, 0);
    EXPECT_EQ(fit.error, 0.f);
    EXPECT_NEAR(fit.transform[12], 1.0, 1e-6); // column by column: the translation is last
    EXPECT_NEAR(fit.transform[13], 2.0, 1e-6);
    EXPECT_NEAR(fit.transform[14], 3.0, 1e-6);
    // Two pairs leave the turn about the line through them open, so the fit reports status 1.
    EXPECT_EQ(scanner::estimateMatchTransform({matches[0], matches[1]}).status, 1);
    // The mean is taken over the source points: (4/4, 5/4, 6/4).
    EXPECT_EQ(scanner::matchCentroid(matches), CloudPoint(1, 1.25f, 1.5f));

    // point-to-plane with normals and point pairs converges to the same translation
    for (auto& m : matches)
        m.targetNormal = (m.sourcePoint + CloudPoint(1, 1, 1)).normalize();
    // Four planes give four equations for the six unknowns of a rigid motion; the three point
    // pairs supply the rest.
    const auto plane = scanner::estimateMatchPointToPlane(
        matches, {{CloudPoint(0, 0, 0), t}, {CloudPoint(3, 0, 0), CloudPoint(3, 0, 0) + t}, {CloudPoint(0, 3, 0), CloudPoint(0, 3, 0) + t}}, 3);
    EXPECT_EQ(plane.status, 0);
    EXPECT_NEAR(plane.transform[12], 1.0, 1e-4);
    EXPECT_NEAR(plane.error, 0.f, 1e-4f);

    matches[0].score = 3;
    matches[1].score = 1;
    matches[2].score = 2;
    matches[3].score = 0;
    auto trimmed = matches;
    // Half of the four matches stay, the ones with the lowest scores, and they come back sorted:
    // 3, 1, 2, 0 becomes 0, 1.
    scanner::trimWorstMatches(trimmed, 0.5f);
    ASSERT_EQ(trimmed.size(), 2u);
    EXPECT_EQ(trimmed[0].score, 0.f);
    EXPECT_EQ(trimmed[1].score, 1.f);
    auto agreeing = matches;
    // The other source normals are zero, so their dot product with the target normal is 0 and
    // falls under 0.9.
    agreeing[2].sourceNormal = agreeing[2].targetNormal;
    scanner::keepNormalAgreement(agreeing, 0.9f);
    EXPECT_EQ(agreeing.size(), 1u);
    auto few = matches;
    scanner::dropIfFewerMatches(few, 5);
    EXPECT_TRUE(few.empty());

    cv::Mat a(1, 32, CV_8UC1, cv::Scalar(0)), b(1, 32, CV_8UC1, cv::Scalar(0));
    b.at<uchar>(0, 3) = 0xF0;
    b.at<uchar>(0, 31) = 0x01;
    // 0xF0 has four bits set and 0x01 has one; the distance counts differing bits up to the last
    // of the 32 bytes.
    EXPECT_EQ(scanner::descriptorDistance(a, b), 5);
}
