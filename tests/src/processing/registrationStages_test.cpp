#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>

#include <Eigen/Geometry>

#include "processing/runSdkAlgorithm.h"
#include "support/poseErrors.h"
#include "support/reportOnlyCallback.h"
#include "support/syntheticProject.h"
#include "types/hooks.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::scan;

namespace {

using Mat4 = testsupport::RowMat4;
using testsupport::centreOf;
using testsupport::PoseError;

Mat4 mat(const double* m)
{
    return testsupport::rowMat(m);
}

PoseError difference(const Mat4& found, const Mat4& truth, const Eigen::Vector3d& centre)
{
    return testsupport::poseDifference(found, truth, centre);
}

// The worst error of the relative poses of neighbouring frames against the truth.
// Pairs touching a frame listed in `skip` are left out.
PoseError worstNeighbourError(const testsupport::SyntheticProject& p, const scan& s, std::vector<int> skip = {})
{
    PoseError worst;
    for (int i = 0; i + 1 < s.frameCount(); ++i) {
        if (std::count(skip.begin(), skip.end(), i) || std::count(skip.begin(), skip.end(), i + 1))
            continue;
        const Mat4 found = mat(s.getFrameTransform(i)).inverse() * mat(s.getFrameTransform(i + 1));
        const Mat4 truth = mat(p.frames[i].truePose.data()).inverse() * mat(p.frames[i + 1].truePose.data());
        worst.keepWorst(difference(found, truth, centreOf(*p.frames[i + 1].mesh)));
    }
    return worst;
}

// Frames of a scanner round a bumpy shape of radius 200, each seeing a part of it, with stored
// poses off by about 2 degrees and 2 units.
testsupport::SyntheticProjectOptions scannerPass(int frames, double degreesPerFrame, unsigned seed)
{
    testsupport::SyntheticProjectOptions o;
    o.frames = frames;
    o.subdivisions = 6;
    o.radius = 200.f;
    o.cameraDistance = 420.f;
    o.surfaceDetail = 0.06;
    o.sweepDegrees = degreesPerFrame * frames;
    o.poseNoiseDegrees = 2.0;
    o.poseNoiseShift = 2.0;
    o.seed = seed;
    return o;
}

// Sweeping 5 degrees a frame, with keypoints when asked.
testsupport::SyntheticProjectOptions perturbedOptions(int frames, testsupport::SyntheticProjectOptions::Keypoints keypoints,
                                                      unsigned seed = 5)
{
    auto o = scannerPass(frames, 5.0, seed);
    o.keypoints = keypoints;
    o.detailedTexture = true;
    o.textureSize = cv::Size(1024, 512);
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    return o;
}

testsupport::SyntheticProject perturbedScan(int frames, testsupport::SyntheticProjectOptions::Keypoints keypoints)
{
    return testsupport::makeSyntheticProject(perturbedOptions(frames, keypoints));
}

constexpr int kFineScanner = 1;
using Keypoints = testsupport::SyntheticProjectOptions::Keypoints;

// Keeps what a registration stage reports it could not place, as "key: frames", "key: whole" for
// a whole scan, followed by " stays" for frames that stay where the scanner put them and
// " apart f..." for those far from everything placed.
class UnplacedRecorder : public testsupport::reportOnlyCallback {
public:
    std::vector<std::string> reported;

    void ReportUnplacedFrames(const UnplacedFrameReport& report) override
    {
        std::string line = std::to_string(report.scanKey) + ":";
        if (report.wholeScan)
            line += " whole";
        else
            for (auto f : report.frames)
                line += " " + std::to_string(f);
        if (!report.followsNeighbour)
            line += " stays";
        if (!report.apart.empty())
            line += " apart";
        for (auto f : report.apart)
            line += " " + std::to_string(f);
        reported.push_back(line);
    }
};

class CancelAfter : public qelta::types::iCancel {
public:
    explicit CancelAfter(int calls) : left_(calls) {}
    bool isCancelled() override { return --left_ < 0; }

private:
    std::atomic<int> left_;
};

} // namespace

TEST(RegistrationStages, CoarseAndPreciseRegistrationRecoverNeighbouringPoses)
{
    const auto p = perturbedScan(20, Keypoints::none);
    for (int stage : {0, 1}) {
        const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
        const PoseError before = worstNeighbourError(p, *s);
        ASSERT_GT(before.degrees, 1.0); // the stored poses really are off
        std::vector<double> poses(16 * 20, 0.0);
        testing::internal::CaptureStdout();
        const bool ok = runSdkAlgorithm(stage, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << "stage " << stage << "\n" << log;
        const PoseError after = worstNeighbourError(p, *s);
        EXPECT_LT(after.degrees, 0.5) << "stage " << stage;
        EXPECT_LT(after.shift, 0.2) << "stage " << stage;
        // the pose array holds what the scan now holds; the anchor frame keeps its stored pose
        for (int f = 0; f < 20; ++f)
            EXPECT_TRUE(std::equal(poses.begin() + 16 * f, poses.begin() + 16 * (f + 1), s->getFrameTransform(f)));
        EXPECT_TRUE(std::equal(p.frames[0].storedPose.begin(), p.frames[0].storedPose.end(), s->getFrameTransform(0)));
    }
}

TEST(RegistrationStages, TextureKeypointsEnterAsFixedPairs)
{
    // The matched keypoints weigh as much as all surface pairs together, so their localisation
    // error (about a pixel, a third of a unit here) shows in the poses: looser bounds.
    const auto p = perturbedScan(20, Keypoints::stored);
    ASSERT_TRUE(p.frames[3].mesh->hasKeypoints());
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    ASSERT_GT(worstNeighbourError(p, *s).degrees, 3.0); // the stored poses really are off
    std::vector<double> poses(16 * 20);
    testing::internal::CaptureStdout();
    const bool ok = runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const PoseError after = worstNeighbourError(p, *s);
    EXPECT_LT(after.degrees, 1.0);
    EXPECT_LT(after.shift, 1.0);
}

TEST(RegistrationStages, FramesPlacedByTheScannerAreLeftAsTheyAre)
{
    const auto p = perturbedScan(4, Keypoints::none);
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    qelta::types::marker m;
    m.centre = {1, 2, 3};
    s->frameAt(2) = std::make_shared<qelta::types::triMesh>(*s->frameAt(2));
    s->frameAt(2)->setMarkers({m});
    std::vector<double> poses(16 * 4, 0.0);
    ASSERT_TRUE(runSdkAlgorithm(0, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr));
    for (int f = 0; f < 4; ++f) {
        EXPECT_TRUE(std::equal(p.frames[f].storedPose.begin(), p.frames[f].storedPose.end(), s->getFrameTransform(f)));
        EXPECT_TRUE(std::equal(poses.begin() + 16 * f, poses.begin() + 16 * (f + 1), p.frames[f].storedPose.begin()));
    }
}

TEST(RegistrationStages, AFrameNoRegistrationTakesKeepsItsStoredMotionAndNoFrameHangsOnIt)
{
    // A frame in the middle of the scan that cannot be registered (no points, or stored far off):
    // it keeps the stored motion from its predecessor (not that motion twice), and the stage names
    // exactly that frame. The frames after it hang on the last frame that was placed, never on it,
    // so they register as the others do. Frames 12 degrees apart: the frame after the lost one
    // overlaps its key frame too little and falls back to its predecessor.
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "a frame without points" : "a frame stored far off");
        auto o = scannerPass(8, 12.0, 5);
        o.latitudes = {{0.05, 0.0}};
        o.markers = 0;
        if (!empty)
            o.displacedFrames = {4};
        const auto p = testsupport::makeSyntheticProject(o);
        const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
        if (empty)
            s->frameAt(4) = std::make_shared<qelta::types::triMesh>();
        std::vector<double> poses(16 * 8);
        UnplacedRecorder unplaced;
        testing::internal::CaptureStdout();
        const bool ok = runSdkAlgorithm(1, {s}, {7}, {}, {}, poses.data(), 2, &unplaced, nullptr, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        EXPECT_EQ(unplaced.reported, std::vector<std::string>{empty ? "7: 4" : "7: 4 apart 4"});
        EXPECT_NE(log.find("could not register frame 4 of scan 0"), std::string::npos) << log;
        const Mat4 stored = mat(p.frames[3].storedPose.data()).inverse() * mat(p.frames[4].storedPose.data());
        const Mat4 found = mat(s->getFrameTransform(3)).inverse() * mat(s->getFrameTransform(4));
        const auto e = difference(found, stored, centreOf(*p.frames[4].mesh));
        EXPECT_LT(e.degrees, 1e-4);
        EXPECT_LT(e.shift, 1e-4);
        // frame 5 from frame 3, and every other neighbour, against the truth
        const auto across = difference(mat(s->getFrameTransform(3)).inverse() * mat(s->getFrameTransform(5)),
                                       mat(p.frames[3].truePose.data()).inverse() * mat(p.frames[5].truePose.data()),
                                       centreOf(*p.frames[5].mesh));
        EXPECT_LT(across.degrees, 0.5);
        EXPECT_LT(across.shift, 0.5);
        const PoseError others = worstNeighbourError(p, *s, {4});
        EXPECT_LT(others.degrees, 0.5);
        EXPECT_LT(others.shift, 0.5);
    }
}

TEST(RegistrationStages, CancellingLeavesTheScansAlone)
{
    const auto p = perturbedScan(6, Keypoints::none);
    const auto s = testsupport::makeSyntheticScan(p, kFineScanner);
    CancelAfter cancel(3);
    std::vector<double> poses(16 * 6, -1.0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 1, nullptr, nullptr, &cancel));
    testing::internal::GetCapturedStdout();
    for (int f = 0; f < 6; ++f)
        EXPECT_TRUE(std::equal(p.frames[f].storedPose.begin(), p.frames[f].storedPose.end(), s->getFrameTransform(f)));
    EXPECT_EQ(poses, std::vector<double>(16 * 6, -1.0));
}

// --- complete registration (stage 2) ------------------------------------------------------------

// Sweeping slowly round the shape at nearly one height, as one hand-held pass. Several tests
// register the same pass (the one of 30 frames four times): each is made once for the program's
// run, its making (the frames' depth and photos drawn) being half the time of these tests, and
// every test gets a copy whose frames' meshes are its own, so that nothing a run leaves in them
// reaches another test.
testsupport::SyntheticProject sweepingScan(int frames, unsigned seed, double startDegrees)
{
    static std::map<std::tuple<int, unsigned, double>, testsupport::SyntheticProject> made;
    const auto key = std::make_tuple(frames, seed, startDegrees);
    auto found = made.find(key);
    if (found == made.end()) {
        auto o = scannerPass(frames, 3.0, seed);
        o.startDegrees = startDegrees;
        o.latitudes = {{0.05, 0.0}};
        o.photoWidth = 320;
        o.photoHeight = 240;
        o.focalPixels = 300;
        o.markers = 0;
        found = made.emplace(key, testsupport::makeSyntheticProject(o)).first;
    }
    testsupport::SyntheticProject copy = found->second;
    for (auto& frame : copy.frames)
        if (frame.mesh)
            frame.mesh = std::make_shared<qelta::types::triMesh>(*frame.mesh);
    return copy;
}

Mat4 regtest_turn(double degrees)
{
    Mat4 m = Mat4::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
    return m;
}

// Every frame's pose relative to the first frame of the first scan, against the truth.
PoseError worstAgainstFirst(const std::vector<const testsupport::SyntheticProject*>& projects, const SdkScanList& scans,
                            std::pair<int, int> skip = {-1, -1})
{
    const Mat4 found0 = mat(scans[0]->getFrameTransform(0));
    const Mat4 true0 = mat(projects[0]->frames[0].truePose.data());
    PoseError worst;
    for (std::size_t s = 0; s < scans.size(); ++s) {
        for (int f = 0; f < scans[s]->frameCount(); ++f) {
            if (skip == std::make_pair(int(s), f))
                continue;
            const auto& frame = projects[s]->frames[static_cast<std::size_t>(f)];
            worst.keepWorst(difference(found0.inverse() * mat(scans[s]->getFrameTransform(f)),
                                       true0.inverse() * mat(frame.truePose.data()), centreOf(*frame.mesh)));
        }
    }
    return worst;
}

bool completeRegistration(const SdkScanList& scans, std::vector<double>& poses, qelta::types::iCancel* cancel = nullptr)
{
    std::size_t frames = 0;
    for (const auto& s : scans)
        frames += static_cast<std::size_t>(s->frameCount());
    poses.assign(16 * frames, -1.0);
    testing::internal::CaptureStdout();
    const bool ok = runSdkAlgorithm(2, scans, {1, 2}, {}, {}, poses.data(), 0, nullptr, nullptr, cancel);
    testing::internal::GetCapturedStdout();
    return ok;
}

TEST(CompleteRegistration, OneScanIsChainedFromItsFirstFrame)
{
    const auto p = sweepingScan(30, 5, 0.0);
    const auto s = testsupport::makeSyntheticScan(p);
    std::vector<double> poses;
    ASSERT_TRUE(completeRegistration({s}, poses));
    const PoseError e = worstAgainstFirst({&p}, {s});
    EXPECT_LT(e.degrees, 0.5);
    EXPECT_LT(e.shift, 0.2);
}

TEST(CompleteRegistration, TwoScansMeetWhereverTheyStarted)
{
    // Two passes round the shape with stored poses off by about 2 degrees and 2 units, the second
    // scan's also turned as a whole by 20 degrees about the shape's upright axis. With several
    // scans the frames keep their scan's transforms within their groups, so each scan is first
    // registered precisely, as the stages are meant to follow one another.
    const auto a = sweepingScan(30, 5, 0.0), b = sweepingScan(30, 6, 1.5);
    const auto sa = testsupport::makeSyntheticScan(a), sb = testsupport::makeSyntheticScan(b);
    const Mat4 turn = Mat4(regtest_turn(20.0));
    for (int f = 0; f < sb->frameCount(); ++f) {
        const Mat4 moved = turn * mat(sb->getFrameTransform(f));
        sb->setFrameTransform(f, moved.data());
    }
    std::vector<double> poses(16 * 30);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runSdkAlgorithm(1, {sa}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(runSdkAlgorithm(1, {sb}, {2}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_GT(worstAgainstFirst({&a, &b}, {sa, sb}).degrees, 15.0);
    std::vector<double> all;
    ASSERT_TRUE(completeRegistration({sa, sb}, all));
    const PoseError e = worstAgainstFirst({&a, &b}, {sa, sb});
    EXPECT_LT(e.degrees, 0.5);
    EXPECT_LT(e.shift, 0.2);
}

TEST(CompleteRegistration, AFrameWithoutPointsDisturbsNoOtherFrame)
{
    const auto p = sweepingScan(30, 5, 0.0);
    const auto s = testsupport::makeSyntheticScan(p);
    s->frameAt(10) = std::make_shared<qelta::types::triMesh>();
    std::vector<double> poses;
    ASSERT_TRUE(completeRegistration({s}, poses));
    const PoseError e = worstAgainstFirst({&p}, {s}, {0, 10});
    EXPECT_LT(e.degrees, 0.5);
    EXPECT_LT(e.shift, 0.2);
    for (int f = 0; f < 30; ++f)
        EXPECT_TRUE(std::equal(poses.begin() + 16 * f, poses.begin() + 16 * (f + 1), s->getFrameTransform(f)));
}

TEST(CompleteRegistration, CancellingStopsTheRunAndLeavesTheScansAlone)
{
    const auto p = sweepingScan(12, 5, 0.0);
    const auto s = testsupport::makeSyntheticScan(p);
    for (int calls : {0, 5, 40}) {
        CancelAfter cancel(calls);
        std::vector<double> poses;
        EXPECT_FALSE(completeRegistration({s}, poses, &cancel)) << calls;
        EXPECT_EQ(poses, std::vector<double>(16 * 12, -1.0)) << calls;
        for (int f = 0; f < 12; ++f)
            EXPECT_TRUE(std::equal(p.frames[f].storedPose.begin(), p.frames[f].storedPose.end(), s->getFrameTransform(f)));
    }
}

TEST(CompleteRegistration, FramesFarApartKeepTheirPlaces)
{
    // The sample project the program opens: eight frames 45 degrees apart round a small shape,
    // too far apart to find one another without the scanner's own estimate of the motion. Exact
    // stored poses stay where they are, slightly perturbed ones are recovered. The groups on
    // opposite sides overlap in a sliver only, and their registration (on random samples) may
    // pull by up to a degree (and 1.6 units seen, from perturbed poses): the bounds leave room for
    // that and still catch frames that lose their places by tens of degrees. An unknown scanner (type -1, as the program loads the sample) gets
    // the loose settings, which pair points up to 15 units apart, a quarter of this shape's
    // radius: every pair of frames is then biased by a few tenths of a degree, 2-3 degrees in all.
    struct Case {
        int scannerType;
        double noise, degrees, shift;
    };
    for (const Case c : {Case{1, 0.0, 2.0, 2.5}, Case{1, 1.0, 2.0, 2.5}, Case{-1, 0.0, 5.0, 4.0}}) {
        testsupport::SyntheticProjectOptions o;
        o.frames = 8;
        o.subdivisions = 4;
        o.surfaceDetail = 0.06;
        o.poseNoiseDegrees = c.noise;
        o.poseNoiseShift = c.noise;
        const auto p = testsupport::makeSyntheticProject(o);
        const auto s = testsupport::makeSyntheticScan(p, c.scannerType);
        std::vector<double> poses;
        ASSERT_TRUE(completeRegistration({s}, poses));
        const PoseError e = worstAgainstFirst({&p}, {s});
        EXPECT_LT(e.degrees, c.degrees) << c.scannerType << " " << c.noise;
        EXPECT_LT(e.shift, c.shift) << c.scannerType << " " << c.noise;
    }
}

// --- repeatability ---------------------------------------------------------------------------------

// Every frame transform of the scans, in order, as the stages left them.
std::vector<double> allPoses(const SdkScanList& scans)
{
    std::vector<double> poses;
    for (const auto& s : scans)
        for (int f = 0; f < s->frameCount(); ++f)
            poses.insert(poses.end(), s->getFrameTransform(f), s->getFrameTransform(f) + 16);
    return poses;
}

TEST(RegistrationRepeats, TheSameProjectGivesTheSamePosesOnAnyThreadCount)
{
    // Two passes with texture keypoints (the consensus draws samples), registered by the coarse
    // pass (a tenth of the points drawn), the precise pass and the complete registration of one
    // scan (coarse ICP passes) and of both (group pairs on drawn samples): every pose must come
    // out bit for bit the same, on one thread and on four, run after run.
    auto options = [](unsigned seed, double start) {
        auto o = perturbedOptions(14, Keypoints::stored, seed);
        o.startDegrees = start;
        o.markers = 0;
        return o;
    };
    const auto a = testsupport::makeSyntheticProject(options(5, 0.0));
    const auto b = testsupport::makeSyntheticProject(options(6, 40.0));
    ASSERT_TRUE(a.frames[3].mesh->hasKeypoints());
    std::vector<double> first;
    for (int threads : {1, 4, 1, 4}) {
        const auto sa = testsupport::makeSyntheticScan(a, kFineScanner), sb = testsupport::makeSyntheticScan(b, kFineScanner);
        const auto single = testsupport::makeSyntheticScan(a, kFineScanner);
        std::vector<double> written(16 * 28);
        testing::internal::CaptureStdout();
        bool ok = runSdkAlgorithm(0, {single}, {1}, {}, {}, written.data(), threads, nullptr, nullptr, nullptr);
        ok = ok && runSdkAlgorithm(2, {single}, {1}, {}, {}, written.data(), threads, nullptr, nullptr, nullptr);
        ok = ok && runSdkAlgorithm(1, {sa}, {1}, {}, {}, written.data(), threads, nullptr, nullptr, nullptr);
        ok = ok && runSdkAlgorithm(1, {sb}, {2}, {}, {}, written.data(), threads, nullptr, nullptr, nullptr);
        ok = ok && runSdkAlgorithm(2, {sa, sb}, {1, 2}, {}, {}, written.data(), threads, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << threads;
        const auto poses = allPoses({single, sa, sb});
        if (first.empty())
            first = poses;
        EXPECT_TRUE(poses == first) << "on " << threads << " threads";
    }
}

TEST(CompleteRegistration, TurnedScansArePlacedByTheirGroupPairsAlone)
{
    // Three passes round the shape, the second and third turned as a whole by 10 degrees: no
    // frame of one scan is registered onto another's, so only the registrations of group pairs
    // can bring them back, and those have to slide the whole 10 degrees along the surface.
    std::vector<testsupport::SyntheticProject> projects;
    SdkScanList scans;
    for (int k = 0; k < 3; ++k) {
        auto o = scannerPass(24, 2.5, 11 + static_cast<unsigned>(k));
        o.startDegrees = 50.0 * k;
        o.latitudes = {{0.05, 0.0}};
        o.markers = 0;
        projects.push_back(testsupport::makeSyntheticProject(o));
    }
    for (int k = 0; k < 3; ++k) {
        auto s = testsupport::makeSyntheticScan(projects[static_cast<std::size_t>(k)], kFineScanner);
        for (int f = 0; f < s->frameCount(); ++f) {
            const Mat4 moved = Mat4(regtest_turn(k > 0 ? 10.0 : 0.0)) * mat(s->getFrameTransform(f));
            s->setFrameTransform(f, moved.data());
        }
        std::vector<double> poses(16 * 24);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr));
        testing::internal::GetCapturedStdout();
        scans.push_back(s);
    }
    const std::vector<const testsupport::SyntheticProject*> truth{&projects[0], &projects[1], &projects[2]};
    ASSERT_GT(worstAgainstFirst(truth, scans).degrees, 9.0);
    std::vector<double> poses;
    ASSERT_TRUE(completeRegistration(scans, poses));
    const PoseError e = worstAgainstFirst(truth, scans);
    EXPECT_LT(e.degrees, 0.5);
    EXPECT_LT(e.shift, 1.0);
}

TEST(CompleteRegistration, WhatNoRegistrationPlacesIsNamedAndStaysWhereItWas)
{
    // Two passes that overlap, the second with one frame stored far off, and a short pass on the
    // far side of the shape that overlaps neither: exactly that frame and that scan are named, and
    // the scan stays where it was.
    auto displaced = [](int frames, unsigned seed, double start, std::vector<int> off) {
        auto o = scannerPass(frames, 3.0, seed);
        o.startDegrees = start;
        o.latitudes = {{0.05, 0.0}};
        o.markers = 0;
        o.displacedFrames = std::move(off);
        return testsupport::makeSyntheticProject(o);
    };
    const auto a = displaced(12, 5, 0.0, {}), b = displaced(12, 6, 1.5, {6}), c = displaced(4, 7, 180.0, {});
    const auto sa = testsupport::makeSyntheticScan(a), sb = testsupport::makeSyntheticScan(b), sc = testsupport::makeSyntheticScan(c);
    std::vector<double> poses(16 * 28);
    UnplacedRecorder unplaced;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runSdkAlgorithm(2, {sa, sb, sc}, {11, 12, 13}, {}, {}, poses.data(), 0, &unplaced, nullptr, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(unplaced.reported, (std::vector<std::string>{"12: 6 apart 6", "13: whole stays"})) << log;
    EXPECT_NE(log.find("could not register frame 6 of scan 1"), std::string::npos) << log;
    EXPECT_NE(log.find("could not register scan 2: nothing joins it to the registered scans"), std::string::npos) << log;
    auto stays = [&](const scan& s, const testsupport::SyntheticProject& p, int f) {
        const auto e = difference(mat(s.getFrameTransform(f)), mat(p.frames[f].storedPose.data()), centreOf(*p.frames[f].mesh));
        // the measure itself (an inverse and an arc cosine near 1) resolves about a millionth of a degree
        EXPECT_LT(e.degrees, 1e-4) << f;
        EXPECT_LT(e.shift, 1e-4) << f;
    };
    for (int f = 0; f < 4; ++f)
        stays(*sc, c, f);
}

TEST(CompleteRegistration, AFrameLostInTheMiddleOfOneScanIsNamedAndNoFrameHangsOnIt)
{
    // One pass with a frame in its middle stored far off: the neighbour chain and the groups go
    // on from the frame before it, so exactly that frame is named and the frames after it are
    // placed as well as the others; the lost frame keeps its stored motion from its predecessor.
    auto o = scannerPass(16, 3.0, 5);
    o.latitudes = {{0.05, 0.0}};
    o.photoWidth = 320;
    o.photoHeight = 240;
    o.focalPixels = 300;
    o.markers = 0;
    o.displacedFrames = {7};
    const auto p = testsupport::makeSyntheticProject(o);
    const auto s = testsupport::makeSyntheticScan(p);
    std::vector<double> poses(16 * 16);
    UnplacedRecorder unplaced;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runSdkAlgorithm(2, {s}, {41}, {}, {}, poses.data(), 0, &unplaced, nullptr, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(unplaced.reported, std::vector<std::string>{"41: 7 apart 7"}) << log;
    const PoseError e = worstAgainstFirst({&p}, {s}, {0, 7});
    EXPECT_LT(e.degrees, 0.5);
    EXPECT_LT(e.shift, 0.5);
    const auto kept = difference(mat(s->getFrameTransform(6)).inverse() * mat(s->getFrameTransform(7)),
                                 mat(p.frames[6].storedPose.data()).inverse() * mat(p.frames[7].storedPose.data()),
                                 centreOf(*p.frames[7].mesh));
    EXPECT_LT(kept.degrees, 1e-3);
    EXPECT_LT(kept.shift, 1e-3);
}

TEST(CompleteRegistration, AGroupThatEndsInALostFrameStillJoinsTheNextGroup)
{
    // Beside a scan stored far off as a whole, a pass whose lost frame in the middle ends a group:
    // that group's cloud is made from its frames with points, so it still meets the group after
    // it, and only the far scan and the lost frame are named.
    testsupport::SyntheticProjectOptions o;
    o.subdivisions = 4;
    o.surfaceDetail = 0.06;
    o.poseNoiseDegrees = 0.5;
    o.poseNoiseShift = 0.5;
    o.frames = 4;
    o.displacedFrames = {0, 1, 2, 3};
    const auto apart = testsupport::makeSyntheticProject(o);
    o.frames = 12;
    o.seed = 2;
    o.sweepDegrees = 180.0;
    o.displacedFrames = {5};
    const auto pass = testsupport::makeSyntheticProject(o);
    std::vector<double> poses(16 * 16);
    UnplacedRecorder unplaced;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runSdkAlgorithm(2, {testsupport::makeSyntheticScan(apart), testsupport::makeSyntheticScan(pass)}, {51, 52},
                                {}, {}, poses.data(), 0, &unplaced, nullptr, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(unplaced.reported, (std::vector<std::string>{"51: whole stays apart 0 1 2 3", "52: 5 apart 5"})) << log;
}

TEST(CompleteRegistration, OnlyWhatLiesOutsideTheLargestJoinedSetIsNamed)
{
    // One pass (its groups chained by the neighbour registrations) names nothing; two short passes
    // that overlap only each other, beside a longer one, are both named as a whole, the longer not.
    const auto one = sweepingScan(30, 5, 0.0);
    UnplacedRecorder single;
    std::vector<double> poses(16 * 30);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runSdkAlgorithm(2, {testsupport::makeSyntheticScan(one)}, {21}, {}, {}, poses.data(), 0, &single, nullptr, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(single.reported.empty()) << single.reported.front();

    const auto a = sweepingScan(12, 5, 0.0), b = sweepingScan(4, 6, 180.0), c = sweepingScan(4, 7, 181.5);
    UnplacedRecorder apart;
    poses.assign(16 * 20, 0.0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runSdkAlgorithm(2, {testsupport::makeSyntheticScan(a), testsupport::makeSyntheticScan(b), testsupport::makeSyntheticScan(c)},
                                {31, 32, 33}, {}, {}, poses.data(), 0, &apart, nullptr, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(apart.reported, (std::vector<std::string>{"32: whole stays", "33: whole stays"})) << log;
}

// --- registration within one scan refines the scanner's motion ---------------------------------

// Every frame against its stored pose: the angle between them and how far they put the frame's
// centre apart.
PoseError worstAgainstStored(const testsupport::SyntheticProject& p, const scan& s)
{
    PoseError worst;
    for (int f = 0; f < s.frameCount(); ++f)
        worst.keepWorst(difference(mat(s.getFrameTransform(f)), mat(p.frames[f].storedPose.data()), centreOf(*p.frames[f].mesh)));
    return worst;
}

TEST(RegistrationWithinAScan, ExactPosesOnANarrowOverlapStayWhereTheScannerPutThem)
{
    // Twelve patches of a bumpy body, each next to its neighbours by a band a few degrees wide,
    // at their true poses, of an unknown scanner (the loose 15-unit pairing, as the program loads
    // the sample). Pairs of points across the end of one patch must not pull neighbours along each
    // other, and in corner order, where consecutive patches may not meet at all, no frame may
    // slide onto another. Every stage leaves each frame within a degree and a unit of where it
    // was, and names nothing.
    for (const bool neighbourOrder : {false, true}) {
        const auto p = testsupport::makeSyntheticProject(testsupport::narrowOverlapPatches(neighbourOrder));
        for (int stage : {0, 1, 2}) {
            SCOPED_TRACE((neighbourOrder ? "neighbour order, stage " : "corner order, stage ") + std::to_string(stage));
            const auto s = testsupport::makeSyntheticScan(p, -1);
            std::vector<double> poses(16 * 12);
            UnplacedRecorder unplaced;
            testing::internal::CaptureStdout();
            ASSERT_TRUE(runSdkAlgorithm(stage, {s}, {1}, {}, {}, poses.data(), 0, &unplaced, nullptr, nullptr));
            testing::internal::GetCapturedStdout();
            const PoseError e = worstAgainstStored(p, *s);
            EXPECT_LT(e.degrees, 1.0);
            EXPECT_LT(e.shift, 1.0);
            // frames that face away from the frame before them still meet others, and are placed
            EXPECT_TRUE(unplaced.reported.empty()) << unplaced.reported.front();
        }
    }
}

// The sample's layout (eight frames 45 degrees apart round a bumpy body of radius 60, half from
// above and half from below) stored at the true poses, of an unknown scanner (the loose 15-unit
// pairing, as the program loads the sample), with the stored poses of some frames damaged the way
// a hand-held scanner that lost tracking leaves them.
struct TrackingDamage {
    const char* what;
    std::vector<int> turned; // stored poses turned together round the body's centre
    double degrees = 0.0;
    Eigen::Vector3d axis = Eigen::Vector3d::UnitY(); // Y: the body's upright axis
    std::vector<int> displaced; // stored 5000 units off, together
};

// The sample's layout, coarser and without markers or a detailed texture.
testsupport::SyntheticProjectOptions smallSample()
{
    testsupport::SyntheticProjectOptions o = testsupport::sampleProjectOptions();
    o.subdivisions = 4;
    o.detailedTexture = false;
    o.markers = 0;
    return o;
}

testsupport::SyntheticProject damagedSample(const TrackingDamage& d)
{
    testsupport::SyntheticProjectOptions o = smallSample();
    o.poseNoiseDegrees = 0.0;
    o.poseNoiseShift = 0.0;
    o.displacedFrames = d.displaced;
    o.storedTurns = {{d.turned, d.degrees, {d.axis.x(), d.axis.y(), d.axis.z()}}};
    return testsupport::makeSyntheticProject(o);
}

// The frames' poses relative to frame `from`, against the truth, the frames in `skip` left out.
PoseError worstFrom(const testsupport::SyntheticProject& p, const scan& s, int from, std::vector<int> skip = {})
{
    PoseError worst;
    for (int f = 0; f < s.frameCount(); ++f) {
        if (f == from || std::count(skip.begin(), skip.end(), f))
            continue;
        worst.keepWorst(difference(mat(s.getFrameTransform(from)).inverse() * mat(s.getFrameTransform(f)),
                                   mat(p.frames[from].truePose.data()).inverse() * mat(p.frames[f].truePose.data()),
                                   centreOf(*p.frames[f].mesh)));
    }
    return worst;
}

// Runs one registration stage on the damaged sample; what it named, as UnplacedRecorder keeps it.
std::vector<std::string> registerDamaged(int stage, const std::shared_ptr<scan>& s)
{
    std::vector<double> poses(16 * static_cast<std::size_t>(s->frameCount()));
    UnplacedRecorder unplaced;
    testing::internal::CaptureStdout();
    const bool ok = runSdkAlgorithm(stage, {s}, {9}, {}, {}, poses.data(), 0, &unplaced, nullptr, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << log;
    return unplaced.reported;
}

TEST(RegistrationWithinAScan, TrackingJumpsAreCorrectedAndNothingIsNamed)
{
    // A jump of several frames together, by 15 degrees round the body or by 25 degrees about
    // another axis, or of one frame alone: every stage turns the frames back onto the others
    // (the correction verified: they overlap more and fit better there), and names nothing.
    const TrackingDamage cases[] = {
        {"frames 5-8 turned by 15 degrees round the body", {4, 5, 6, 7}, 15.0, Eigen::Vector3d::UnitY(), {}},
        {"frames 5-8 turned by 25 degrees about another axis", {4, 5, 6, 7}, 25.0, Eigen::Vector3d::UnitX(), {}},
        {"frame 5 alone turned by 15 degrees", {4}, 15.0, Eigen::Vector3d::UnitY(), {}},
    };
    for (const auto& c : cases) {
        const auto p = damagedSample(c);
        for (int stage : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", stage " + std::to_string(stage));
            const auto s = testsupport::makeSyntheticScan(p, -1);
            ASSERT_GT(worstFrom(p, *s, 0).degrees, 10.0);
            EXPECT_EQ(registerDamaged(stage, s), std::vector<std::string>{});
            const PoseError e = worstFrom(p, *s, 0);
            EXPECT_LT(e.degrees, 1.0);
            EXPECT_LT(e.shift, 1.0);
        }
    }
}

TEST(RegistrationWithinAScan, FramesAfterABreakRegisterOntoEachOtherAndOnlyTheBadOnesAreNamed)
{
    // Frames stored far off together (5000 units): those after the break register onto each other,
    // whatever lies at the start, and the report names exactly the frames no registration could
    // join to the largest part of the scan.
    struct Case {
        TrackingDamage damage;
        std::vector<std::string> named;
        std::vector<int> partOf, farPart; // the frames of the two parts, each against the truth
    };
    const Case cases[] = {
        {{"frames 1 and 2 far off", {}, 0.0, Eigen::Vector3d::UnitY(), {0, 1}}, {"9: 0 1 apart 0 1"}, {2, 3, 4, 5, 6, 7}, {0, 1}},
        {{"frame 2 far off", {}, 0.0, Eigen::Vector3d::UnitY(), {1}}, {"9: 1 apart 1"}, {0, 2, 3, 4, 5, 6, 7}, {}},
        {{"frames 5-8 far off", {}, 0.0, Eigen::Vector3d::UnitY(), {4, 5, 6, 7}}, {"9: 4 5 6 7 apart 4 5 6 7"}, {0, 1, 2, 3}, {4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        const auto p = damagedSample(c.damage);
        for (int stage : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.damage.what) + ", stage " + std::to_string(stage));
            const auto s = testsupport::makeSyntheticScan(p, -1);
            EXPECT_EQ(registerDamaged(stage, s), c.named);
            for (const auto& part : {c.partOf, c.farPart}) {
                if (part.empty())
                    continue;
                std::vector<int> others;
                for (int f = 0; f < 8; ++f)
                    if (!std::count(part.begin(), part.end(), f))
                        others.push_back(f);
                const PoseError e = worstFrom(p, *s, part.front(), others);
                EXPECT_LT(e.degrees, 1.0) << "from frame " << part.front();
                EXPECT_LT(e.shift, 1.0) << "from frame " << part.front();
            }
        }
    }
}

TEST(RegistrationWithinAScan, AJumpIsCorrectedOrItsFramesAreNamedNeverMisplacedInSilence)
{
    // Frames 5-8 turned together by 50 degrees round the body, further than a frame's registration
    // reaches: a stage either brings them back (every frame within a degree of the truth, nothing
    // named) or names exactly them, registered onto each other, the others placed.
    const auto p = damagedSample({"frames 5-8 turned by 50 degrees", {4, 5, 6, 7}, 50.0, Eigen::Vector3d::UnitY(), {}});
    for (int stage : {0, 1, 2}) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const auto s = testsupport::makeSyntheticScan(p, -1);
        const auto named = registerDamaged(stage, s);
        if (named.empty()) {
            EXPECT_LT(worstFrom(p, *s, 0).degrees, 1.0);
            continue;
        }
        EXPECT_EQ(named, std::vector<std::string>{"9: 4 5 6 7"});
        EXPECT_LT(worstFrom(p, *s, 0, {4, 5, 6, 7}).degrees, 1.0);
        EXPECT_LT(worstFrom(p, *s, 4, {0, 1, 2, 3}).degrees, 1.0);
    }
}

TEST(RegistrationWithinAScan, ABadFirstFrameIsNamedAloneAndTheOthersRegisterOntoEachOther)
{
    // The sample's layout (eight frames 45 degrees apart, stored poses off by 1.5 degrees), its
    // first frame stored far off or without points: no frame registers onto it, so the second
    // frame starts the chain. Exactly the first frame is named, frames 2-8 are registered onto
    // each other, and the first keeps the scanner's motion to the second.
    for (const bool empty : {false, true}) {
        testsupport::SyntheticProjectOptions o = smallSample();
        if (!empty)
            o.displacedFrames = {0};
        const auto p = testsupport::makeSyntheticProject(o);
        for (int stage : {0, 1, 2}) {
            SCOPED_TRACE((empty ? "first frame empty, stage " : "first frame far off, stage ") + std::to_string(stage));
            const auto s = testsupport::makeSyntheticScan(p, -1);
            if (empty)
                s->frameAt(0) = std::make_shared<qelta::types::triMesh>();
            const auto fromSecond = [&](int f) {
                return difference(mat(s->getFrameTransform(1)).inverse() * mat(s->getFrameTransform(f)),
                                  mat(p.frames[1].truePose.data()).inverse() * mat(p.frames[f].truePose.data()),
                                  centreOf(*p.frames[f].mesh));
            };
            PoseError before;
            for (int f = 2; f < 8; ++f)
                before.keepWorst(fromSecond(f));
            ASSERT_GT(before.degrees, 1.0);
            std::vector<double> poses(16 * 8);
            UnplacedRecorder unplaced;
            testing::internal::CaptureStdout();
            ASSERT_TRUE(runSdkAlgorithm(stage, {s}, {9}, {}, {}, poses.data(), 0, &unplaced, nullptr, nullptr));
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_EQ(unplaced.reported, std::vector<std::string>{empty ? "9: 0" : "9: 0 apart 0"}) << log;
            PoseError after;
            for (int f = 2; f < 8; ++f)
                after.keepWorst(fromSecond(f));
            EXPECT_LT(after.degrees, 0.5);
            EXPECT_LT(after.shift, 0.5);
            const auto kept = difference(mat(s->getFrameTransform(0)).inverse() * mat(s->getFrameTransform(1)),
                                         mat(p.frames[0].storedPose.data()).inverse() * mat(p.frames[1].storedPose.data()),
                                         centreOf(*p.frames[1].mesh));
            EXPECT_LT(kept.degrees, 1e-3);
            EXPECT_LT(kept.shift, 1e-3);
        }
    }
}

