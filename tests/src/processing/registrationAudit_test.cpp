// Registration against the truth on scans a hand-held scanner leaves behind when it loses track
// (blocks of frames turned together by up to a right angle, on the sample's body, on a longer
// scan of a detailed body and with a fine scanner), on exact scans of bodies where sliding keeps
// the fit (a sphere, a tube) and of several scans of one body, and with texture keypoints that
// lead the frame-to-frame stages: every frame's pose against the truth, and exactly which frames
// the stage names and leaves out of the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "processing/runSdkAlgorithm.h"
#include "support/poseErrors.h"
#include "support/reportOnlyCallback.h"
#include "support/syntheticProject.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace registrationaudit {

using qelta::types::scan;
using testsupport::PoseError;
using testsupport::RowMat4;
using Options = testsupport::SyntheticProjectOptions;

RowMat4 rows(const double* m)
{
    return testsupport::rowMat(m);
}

// What a stage named: per scan key, the frames, and those left out of the surface.
struct Named : testsupport::reportOnlyCallback {
    std::map<std::uint64_t, std::vector<std::int64_t>> frames, leftOut;

    void ReportUnplacedFrames(const UnplacedFrameReport& r) override
    {
        frames[r.scanKey].insert(frames[r.scanKey].end(), r.frames.begin(), r.frames.end());
        leftOut[r.scanKey].insert(leftOut[r.scanKey].end(), r.leftOut.begin(), r.leftOut.end());
    }
};

// Runs one stage on the scans (keys 1, 2, ...); what it named.
Named runStage(int stage, const SdkScanList& scans)
{
    std::size_t frames = 0;
    std::vector<std::uint64_t> keys;
    for (const auto& s : scans) {
        frames += static_cast<std::size_t>(s->frameCount());
        keys.push_back(keys.size() + 1);
    }
    std::vector<double> poses(16 * frames);
    Named named;
    testing::internal::CaptureStdout();
    const bool ok = runSdkAlgorithm(stage, scans, keys, {}, {}, poses.data(), 0, &named, nullptr, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << log;
    return named;
}

// The worst error of every frame of every scan against the truth, all relative to the first frame
// of the first scan; `symmetric`: each frame also against the truth turned by a third of a turn
// about the body's upright axis (the sample's body looks the same so turned), the nearer counting.
PoseError worstAgainstTruth(const std::vector<const testsupport::SyntheticProject*>& projects, const SdkScanList& scans,
                            bool symmetric = false)
{
    const RowMat4 found0 = rows(scans[0]->getFrameTransform(0));
    const RowMat4 true0 = rows(projects[0]->frames[0].truePose.data());
    PoseError worst;
    for (std::size_t s = 0; s < scans.size(); ++s) {
        for (int f = 0; f < scans[s]->frameCount(); ++f) {
            const auto& frame = projects[s]->frames[static_cast<std::size_t>(f)];
            const RowMat4 found = found0.inverse() * rows(scans[s]->getFrameTransform(f));
            PoseError e = testsupport::poseDifference(found, true0.inverse() * rows(frame.truePose.data()),
                                                      testsupport::centreOf(*frame.mesh));
            for (const double turn : {120.0, 240.0}) {
                if (!symmetric)
                    break;
                RowMat4 R = RowMat4::Identity();
                R.topLeftCorner<3, 3>() = Eigen::AngleAxisd(turn * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
                const PoseError alias = testsupport::poseDifference(found, true0.inverse() * R * rows(frame.truePose.data()),
                                                                    testsupport::centreOf(*frame.mesh));
                if (alias.degrees + alias.shift < e.degrees + e.shift)
                    e = alias;
            }
            worst.keepWorst(e);
        }
    }
    return worst;
}

// Every frame against the pose it was stored with.
PoseError worstAgainstStored(const testsupport::SyntheticProject& p, const scan& s)
{
    PoseError worst;
    for (int f = 0; f < s.frameCount(); ++f)
        worst.keepWorst(testsupport::poseDifference(rows(s.getFrameTransform(f)), rows(p.frames[f].storedPose.data()),
                                                    testsupport::centreOf(*p.frames[f].mesh)));
    return worst;
}

// The sample project's layout (eight frames 45 degrees apart round a bumpy body of radius 60,
// stored 1.5 degrees and a unit off, with its four target markers), frames 5-8 stored turned
// together about an axis through the body's centre, as a scanner that lost track leaves them.
Options jumpedSample(double degrees, const std::array<double, 3>& axis)
{
    Options o = testsupport::sampleProjectOptions();
    o.subdivisions = 4;
    o.detailedTexture = false;
    o.storedTurns = {{{4, 5, 6, 7}, degrees, axis}};
    return o;
}

const std::array<double, 3> kAcross{{1, 0, 0}}, kUpright{{0, 1, 0}};

TEST(TrackingJumps, ABlockTurnedByUpToARightAngleComesBackAndNothingIsNamed)
{
    // The complete registration, on the sample's layout with its markers as a loaded project
    // carries them, and without them (where the body then looks the same turned by a third of a
    // turn about its upright axis, either placement is as good as the truth), and with a fine
    // scanner. Before, frames 5-8 ended 50 to 120 degrees off, unreported, from 70 degrees on.
    struct Case {
        double degrees;
        std::array<double, 3> axis;
        bool markers;
        int scannerType;
    };
    const Case cases[] = {
        {30, kAcross, true, -1}, {50, kAcross, true, -1}, {70, kAcross, true, -1}, {90, kAcross, true, -1},
        {30, kUpright, true, -1}, {50, kUpright, true, -1}, {70, kUpright, true, -1}, {90, kUpright, true, -1},
        {70, kUpright, false, -1}, {90, kAcross, false, -1},
        {25, kAcross, false, 1}, {35, kUpright, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.degrees)) + " degrees about " + (c.axis == kAcross ? "x" : "y") +
                     (c.markers ? ", with markers" : "") + ", scanner type " + std::to_string(c.scannerType));
        const auto p = testsupport::makeSyntheticProject(jumpedSample(c.degrees, c.axis));
        const auto s = testsupport::makeSyntheticScan(p, c.scannerType, c.markers);
        ASSERT_GT(worstAgainstTruth({&p}, {s}, !c.markers).degrees, 20.0);
        const Named named = runStage(2, {s});
        EXPECT_TRUE(named.frames.empty()) << named.frames.begin()->second.size() << " frames named";
        const PoseError e = worstAgainstTruth({&p}, {s}, !c.markers);
        EXPECT_LT(e.degrees, 1.0);
        EXPECT_LT(e.shift, 1.0);
    }
}

TEST(TrackingJumps, TheFrameBeforeAJumpKeepsItsPlaceWhenTheJumpedFramesJoinedItsGroup)
{
    // Frames 5-8 of the sample's layout turned by 150 degrees: the registration puts frame 4 into
    // one group with the jumped frames 5 and 6. About the upright axis the jump is a third of a
    // turn and 30 degrees (the body looks the same turned by a third of a turn), so the jumped
    // frames come back; about the horizontal axis nothing fits, and they are named. Either way frame
    // 4, which fits where it was registered, stays there. Before, it moved with its group by 15
    // degrees and 34 units, unreported.
    struct Case {
        std::array<double, 3> axis;
        std::vector<std::int64_t> named;
    };
    for (const Case& c : {Case{kUpright, {}}, Case{kAcross, {4, 5, 6, 7}}}) {
        SCOPED_TRACE(c.axis == kAcross ? "about x" : "about y");
        Options o = testsupport::sampleProjectOptions();
        o.poseNoiseDegrees = 0.0;
        o.poseNoiseShift = 0.0;
        o.storedTurns = {{{4, 5, 6, 7}, 150.0, c.axis}};
        const auto p = testsupport::makeSyntheticProject(o);
        const auto s = testsupport::makeSyntheticScan(p, -1);
        Named named = runStage(2, {s});
        EXPECT_EQ(named.frames[1], c.named);
        PoseError placed;
        const RowMat4 found0 = rows(s->getFrameTransform(0)), true0 = rows(p.frames[0].truePose.data());
        for (int f = 1; f < 8; ++f) {
            if (std::find(c.named.begin(), c.named.end(), f) != c.named.end())
                continue;
            PoseError e;
            for (const double turn : {0.0, 120.0, 240.0}) {
                RowMat4 R = RowMat4::Identity();
                if (f >= 4)
                    R.topLeftCorner<3, 3>() = Eigen::AngleAxisd(turn * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
                const PoseError alias = testsupport::poseDifference(found0.inverse() * rows(s->getFrameTransform(f)),
                                                                    true0.inverse() * R * rows(p.frames[f].truePose.data()),
                                                                    testsupport::centreOf(*p.frames[f].mesh));
                if (turn == 0.0 || alias.degrees + alias.shift < e.degrees + e.shift)
                    e = alias;
            }
            placed.keepWorst(e);
        }
        EXPECT_LT(placed.degrees, 1.0);
        EXPECT_LT(placed.shift, 1.0);
    }
}

TEST(TrackingJumps, TheSecondHalfOfALongScanComesBackAndTheFirstStaysWhereItWasStored)
{
    // Forty frames spiralling twice round a detailed body of radius 100 (its bumps repeat nowhere),
    // stored exactly, their last twenty turned together about an axis through the body's centre:
    // the turned half comes back, the half stored exactly is not moved by it, and nothing is named.
    for (const double degrees : {30.0, 35.0, 50.0, 70.0, 90.0}) {
        for (const auto& axis : {kAcross, kUpright}) {
            SCOPED_TRACE(std::to_string(int(degrees)) + " degrees about " + (axis == kAcross ? "x" : "y"));
            Options o = testsupport::longDetailedScan();
            std::vector<int> secondHalf;
            for (int f = 20; f < 40; ++f)
                secondHalf.push_back(f);
            o.storedTurns = {{secondHalf, degrees, axis}};
            const auto p = testsupport::makeSyntheticProject(o);
            const auto s = testsupport::makeSyntheticScan(p, -1);
            const Named named = runStage(2, {s});
            EXPECT_TRUE(named.frames.empty()) << named.frames.begin()->second.size() << " frames named";
            const PoseError e = worstAgainstTruth({&p}, {s});
            EXPECT_LT(e.degrees, 1.0);
            EXPECT_LT(e.shift, 1.0);
            PoseError firstHalf;
            for (int f = 0; f < 20; ++f)
                firstHalf.keepWorst(testsupport::poseDifference(rows(s->getFrameTransform(f)), rows(p.frames[f].storedPose.data()),
                                                                testsupport::centreOf(*p.frames[f].mesh)));
            EXPECT_LT(firstHalf.degrees, 0.3);
            EXPECT_LT(firstHalf.shift, 0.3);
        }
    }
}

TEST(TrackingJumps, ABlockThatFitsNowhereKeepsTheScannersMotionIsNamedAndLeftOut)
{
    // Frames 5-8 of the sample's layout turned by 50 degrees and recorded a fifth larger than the
    // body is (their surfaces fit no placement): every stage names exactly them, leaves them out of
    // the surface and keeps them at the scanner's motion from frame 4, the others placed.
    Options o = jumpedSample(50, kAcross);
    o.misscaledFrames = {4, 5, 6, 7};
    const auto p = testsupport::makeSyntheticProject(o);
    for (int stage : {0, 1, 2}) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const auto s = testsupport::makeSyntheticScan(p, -1);
        const Named named = runStage(stage, {s});
        const std::vector<std::int64_t> block{4, 5, 6, 7};
        EXPECT_EQ(named.frames, (std::map<std::uint64_t, std::vector<std::int64_t>>{{1, block}}));
        EXPECT_EQ(named.leftOut, (std::map<std::uint64_t, std::vector<std::int64_t>>{{1, block}}));
        PoseError placed;
        for (int f = 1; f < 4; ++f)
            placed.keepWorst(testsupport::poseDifference(rows(s->getFrameTransform(0)).inverse() * rows(s->getFrameTransform(f)),
                                                         rows(p.frames[0].truePose.data()).inverse() * rows(p.frames[f].truePose.data()),
                                                         testsupport::centreOf(*p.frames[f].mesh)));
        EXPECT_LT(placed.degrees, 1.0);
        EXPECT_LT(placed.shift, 1.0);
        const auto kept = testsupport::poseDifference(rows(s->getFrameTransform(3)).inverse() * rows(s->getFrameTransform(4)),
                                                      rows(p.frames[3].storedPose.data()).inverse() * rows(p.frames[4].storedPose.data()),
                                                      testsupport::centreOf(*p.frames[4].mesh));
        EXPECT_LT(kept.degrees, 1e-3);
        EXPECT_LT(kept.shift, 1e-3);
    }
}

TEST(ExactScans, StayWhereTheyWereStoredOnEveryStage)
{
    // Bodies scanned in the sample's eight views, every frame stored at its true pose: an exact
    // sphere and an open tube (on which any slide keeps the fit, so only evidence moves a frame)
    // and the sample's body. No stage moves a frame by more than 0.3 units and 0.3 degrees, and
    // none names one.
    struct Case {
        const char* what;
        Options::Body body;
    };
    for (const Case c : {Case{"a sphere", Options::Body::sphere}, Case{"a tube", Options::Body::tube},
                         Case{"the sample's body", Options::Body::bumpy}}) {
        Options o = testsupport::sampleProjectOptions();
        o.subdivisions = 4;
        o.body = c.body;
        o.detailedTexture = false;
        o.markers = 0;
        o.poseNoiseDegrees = 0.0;
        o.poseNoiseShift = 0.0;
        const auto p = testsupport::makeSyntheticProject(o);
        for (int stage : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", stage " + std::to_string(stage));
            const auto s = testsupport::makeSyntheticScan(p, -1);
            const Named named = runStage(stage, {s});
            EXPECT_TRUE(named.frames.empty());
            const PoseError e = worstAgainstStored(p, *s);
            EXPECT_LT(e.degrees, 0.3);
            EXPECT_LT(e.shift, 0.3);
        }
    }
}

TEST(ExactScans, SeveralScansOfOneBodyStayWhereTheyWereStored)
{
    // Two and three scans of the sample's body from other starts, every frame stored exactly: the
    // registration of the scans onto each other moves none by more than 0.3 units and 0.3 degrees.
    for (const int count : {2, 3}) {
        SCOPED_TRACE(std::to_string(count) + " scans");
        std::vector<testsupport::SyntheticProject> projects;
        for (int k = 0; k < count; ++k) {
            Options o = testsupport::sampleProjectOptions();
            o.subdivisions = 4;
            o.detailedTexture = false;
            o.markers = 0;
            o.poseNoiseDegrees = 0.0;
            o.poseNoiseShift = 0.0;
            o.seed = 1 + static_cast<unsigned>(k);
            o.startDegrees = 20.0 * k;
            projects.push_back(testsupport::makeSyntheticProject(o));
        }
        SdkScanList scans;
        for (const auto& p : projects)
            scans.push_back(testsupport::makeSyntheticScan(p, -1));
        const Named named = runStage(2, scans);
        EXPECT_TRUE(named.frames.empty());
        for (int k = 0; k < count; ++k) {
            const PoseError e = worstAgainstStored(projects[static_cast<std::size_t>(k)], *scans[static_cast<std::size_t>(k)]);
            EXPECT_LT(e.degrees, 0.3) << "scan " << k;
            EXPECT_LT(e.shift, 0.3) << "scan " << k;
        }
    }
}

TEST(TextureKeypoints, LeadTheFrameStagesAndSurfacePointsFinish)
{
    // The sample's layout stored 1.5 degrees and a unit off, with the texture keypoints a scanner
    // stores: the matches lead each registration near the truth, and where their own error (about
    // a pixel) leaves a frame off, the surface points alone finish it. Before, the coarse and the
    // precise stage left frame 3 2.8 degrees off and said nothing.
    Options o = testsupport::sampleProjectOptions();
    o.subdivisions = 4;
    o.markers = 0;
    o.keypoints = Options::Keypoints::stored;
    const auto p = testsupport::makeSyntheticProject(o);
    ASSERT_TRUE(p.frames[2].mesh->hasKeypoints());
    for (int stage : {0, 1}) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const auto s = testsupport::makeSyntheticScan(p, -1);
        ASSERT_GT(worstAgainstTruth({&p}, {s}).degrees, 1.5);
        const Named named = runStage(stage, {s});
        EXPECT_TRUE(named.frames.empty());
        const PoseError e = worstAgainstTruth({&p}, {s});
        EXPECT_LT(e.degrees, 1.0);
        EXPECT_LT(e.shift, 1.0);
    }
}

} // namespace registrationaudit
