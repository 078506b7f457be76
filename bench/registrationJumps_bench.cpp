// Registration against ground truth on scans a hand-held scanner leaves behind when it loses
// track: generated projects of the sample's layout (exact, stored 1.5 degrees and a unit off, with
// markers, with texture keypoints, of a fine or a medium scanner) and of a longer scan of a detailed
// body, with blocks of frames stored turned together by 15 to 150 degrees about two axes through
// the body's centre, or with frames whose surfaces fit nowhere; exact scans of a sphere and a tube;
// one to three exact scans of one body. Per case it runs one registration stage and prints every
// frame's pose error against the truth relative to the first frame (up to the sample body's
// symmetry, a third of a turn about its upright axis), which frames the stage named, and the worst
// frame that is not named; a frame more than 5 units off and not named is a silent misplacement,
// counted at the end. Stages 0 and 1 keep frames with markers where the scanner placed them, so
// they run no case with markers.
// --measure instead prints the measure the registration's audit judges pairs of frames by: on
// frames at their true poses (the fit consistent pairs reach: median and largest) and with one
// frame turned off its true pose by 0.5 to 30 degrees, against the audit's threshold.
// Usage: registrationJumps_bench [--case=PREFIX] [--stage=S (2)] [--threads=T] | --measure
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "algorithms/registration/correctionCheck.h"
#include "algorithms/registration/placementAudit.h"
#include "processing/runSdkAlgorithm.h"
#include "support/poseErrors.h"
#include "support/reportOnlyCallback.h"
#include "support/syntheticProject.h"
#include "types/scan.h"

namespace {

using testsupport::RowMat4;
using testsupport::rowMat;

struct Recorder : testsupport::reportOnlyCallback {
    std::vector<UnplacedFrameReport> reports;
    void ReportUnplacedFrames(const UnplacedFrameReport& r) override { reports.push_back(r); }
};

struct Case {
    std::string name;
    std::vector<testsupport::SyntheticProjectOptions> scans;
    int type = -1;
    bool markers = false;
};

testsupport::SyntheticProjectOptions sample(std::vector<int> frames, double degrees, std::array<double, 3> axis, bool noise)
{
    auto o = testsupport::sampleProjectOptions();
    if (!noise) {
        o.poseNoiseDegrees = 0;
        o.poseNoiseShift = 0;
    }
    if (!frames.empty())
        o.storedTurns = {{frames, degrees, axis}};
    return o;
}

testsupport::SyntheticProjectOptions longScan(double degrees)
{
    testsupport::SyntheticProjectOptions o = testsupport::longDetailedScan();
    std::vector<int> last;
    for (int f = 20; f < 40; ++f)
        last.push_back(f);
    if (degrees != 0)
        o.storedTurns = {{last, degrees, {{0, 1, 0}}}};
    return o;
}

std::vector<Case> cases(const std::string& which)
{
    std::vector<Case> all;
    for (double d : {0.0, 15.0, 25.0, 30.0, 50.0, 70.0, 90.0, 150.0})
        for (int a = 0; a < 2; ++a) {
            std::array<double, 3> axis = a == 0 ? std::array<double, 3>{{1, 0, 0}} : std::array<double, 3>{{0, 1, 0}};
            all.push_back({"sample-" + std::string(a == 0 ? "x" : "y") + std::to_string(int(d)),
                           {sample({4, 5, 6, 7}, d, axis, false)}});
            all.push_back({"noisy-sample-" + std::string(a == 0 ? "x" : "y") + std::to_string(int(d)),
                           {sample({4, 5, 6, 7}, d, axis, true)}});
            all.push_back({"marked-sample-" + std::string(a == 0 ? "x" : "y") + std::to_string(int(d)),
                           {sample({4, 5, 6, 7}, d, axis, true)}, -1, true});
        }
    for (double d : {0.0, 30.0, 35.0, 40.0, 50.0, 70.0, 90.0})
        for (int a = 0; a < 2; ++a) {
            auto o = longScan(d);
            if (a == 0 && !o.storedTurns.empty())
                o.storedTurns.front().axis = {{1, 0, 0}};
            all.push_back({"long-" + std::string(a == 0 ? "x" : "y") + std::to_string(int(d)), {o}});
        }
    for (auto body : {testsupport::SyntheticProjectOptions::Body::sphere, testsupport::SyntheticProjectOptions::Body::tube}) {
        auto o = sample({}, 0, {{0, 1, 0}}, false);
        o.body = body;
        o.detailedTexture = false;
        all.push_back({body == testsupport::SyntheticProjectOptions::Body::sphere ? "sphere" : "tube", {o}});
    }
    for (auto kp : {testsupport::SyntheticProjectOptions::Keypoints::stored, testsupport::SyntheticProjectOptions::Keypoints::lifted}) {
        auto o = sample({}, 0, {{0, 1, 0}}, true);
        o.keypoints = kp;
        all.push_back({kp == testsupport::SyntheticProjectOptions::Keypoints::stored ? "keys-stored" : "keys-lifted", {o}});
    }
    for (int k : {1, 2, 3}) {
        Case c{"scans" + std::to_string(k), {}};
        for (int i = 0; i < k; ++i) {
            auto o = sample({}, 0, {{0, 1, 0}}, false);
            o.seed = 1 + i;
            o.startDegrees = 20.0 * i;
            c.scans.push_back(o);
        }
        all.push_back(c);
    }
    {
        auto o = sample({4, 5, 6, 7}, 50.0, {{1, 0, 0}}, true);
        o.misscaledFrames = {4, 5, 6, 7};
        all.push_back({"misscaled-sample", {o}});
    }
    for (int type : {1, 2})
        for (double d : {15.0, 25.0, 35.0})
            for (int a = 0; a < 2; ++a) {
                std::array<double, 3> axis = a == 0 ? std::array<double, 3>{{1, 0, 0}} : std::array<double, 3>{{0, 1, 0}};
                Case c{"type" + std::to_string(type) + "-sample-" + std::string(a == 0 ? "x" : "y") + std::to_string(int(d)),
                       {sample({4, 5, 6, 7}, d, axis, true)}};
                c.type = type;
                all.push_back(c);
            }
    std::vector<Case> chosen;
    for (auto& c : all)
        if (which.empty() || c.name == which || c.name.rfind(which, 0) == 0)
            chosen.push_back(c);
    return chosen;
}

// The measure the audit judges pairs by, on frames at their true poses and with one frame turned
// off its true pose about its own centre: the median fit of the overlapping pairs at the truth (the
// scale of consistent pairs) and, per turn, the median fit of the turned frame's pairs and its
// ratio to that scale, so that the audit's factor can be read against how far a frame is off.
void measurePairs()
{
    using namespace qelta::algorithms;
    struct Fixture {
        const char* what;
        testsupport::SyntheticProjectOptions o;
        int type;
    };
    std::vector<Fixture> fixtures;
    {
        auto o = testsupport::sampleProjectOptions();
        o.subdivisions = 4;
        o.poseNoiseDegrees = 0;
        o.poseNoiseShift = 0;
        fixtures.push_back({"sample body, exact surfaces, type -1", o, -1});
        fixtures.push_back({"sample body, exact surfaces, type 1", o, 1});
        for (double noise : {0.05, 0.1}) {
            auto c = o;
            c.subdivisions = 5;
            c.pointClouds = true;
            c.pointNoise = noise;
            c.outlierShare = 0.01;
            fixtures.push_back({noise == 0.05 ? "sample body, point clouds, noise 0.05, 1% outliers, type -1"
                                              : "sample body, point clouds, noise 0.1, 1% outliers, type -1",
                                c, -1});
        }
    }
    for (auto& fx : fixtures) {
        const auto p = testsupport::makeSyntheticProject(fx.o);
        std::vector<auditUnit> units;
        for (const auto& f : p.frames) {
            f.mesh->computeNormals();
            auditUnit u;
            u.cloud = std::make_shared<representationType>(f.mesh, fx.type);
            u.pose = poseFromRows(f.truePose.data());
            units.push_back(u);
        }
        std::vector<double> atTruth;
        for (std::size_t i = 0; i < units.size(); ++i)
            for (std::size_t j = i + 1; j < units.size(); ++j) {
                const auto m = measureUnits(units[i], units[i].pose, units[j], units[j].pose, fx.type);
                if (m.measured >= 30)
                    atTruth.push_back(m.fit);
            }
        const double scale = medianFit(atTruth);
        std::sort(atTruth.begin(), atTruth.end());
        const double largest = atTruth.empty() ? 0.0 : atTruth.back();
        // the audit's scale: the median fit of consistent pairs, never below the scanner's noise
        const double noise = scannerNoise(fx.type == 1 ? 1 : 3);
        const double used = std::max(scale, noise);
        const double threshold = kAuditFactor * used;
        std::printf("%s: %zu overlapping pairs, fit at the truth: median %.4f, largest %.4f; scale %.4f (%s), largest "
                    "%.1f times it; factor %.1f, threshold %.3f\n",
                    fx.what, atTruth.size(), scale, largest, used, scale >= noise ? "the median" : "the scanner's noise",
                    largest / used, kAuditFactor, threshold);
        for (const double degrees : {0.5, 1.0, 2.0, 3.0, 5.0, 10.0, 30.0}) {
            std::vector<double> fits;
            for (std::size_t i = 0; i < units.size(); ++i) {
                const Eigen::Vector3d centre = units[i].pose.topLeftCorner<3, 3>() * units[i].cloud->centroid() +
                                               units[i].pose.topRightCorner<3, 1>();
                Pose turn = Pose::Identity();
                turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
                turn.topRightCorner<3, 1>() = centre - turn.topLeftCorner<3, 3>() * centre;
                for (std::size_t j = 0; j < units.size(); ++j) {
                    if (j == i)
                        continue;
                    const auto m = measureUnits(units[i], turn * units[i].pose, units[j], units[j].pose, fx.type);
                    if (m.measured >= 30)
                        fits.push_back(m.fit);
                }
            }
            const double median = medianFit(fits);
            std::printf("  a frame %.1f degrees off: median fit %.4f (%.1f times the scale; %s the threshold)\n", degrees, median,
                        median / used, median > threshold ? "above" : "below");
        }
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--measure")) {
            measurePairs();
            return 0;
        }
    std::string which;
    int stage = 2, threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--case=", 7))
            which = argv[i] + 7;
        else if (!std::strncmp(argv[i], "--stage=", 8))
            stage = std::atoi(argv[i] + 8);
        else if (!std::strncmp(argv[i], "--threads=", 10))
            threads = std::atoi(argv[i] + 10);
    }
    int count = 0, silent = 0, passed = 0;
    for (const auto& c : cases(which)) {
        if (c.markers && stage != 2) {
            // the frame-to-frame stages leave frames with markers where the scanner placed them
            ++passed;
            continue;
        }
        ++count;
        std::vector<testsupport::SyntheticProject> projects;
        SdkScanList scans;
        std::vector<std::uint64_t> ids;
        std::size_t frames = 0;
        for (const auto& o : c.scans) {
            projects.push_back(testsupport::makeSyntheticProject(o));
        }
        for (std::size_t k = 0; k < projects.size(); ++k) {
            scans.push_back(testsupport::makeSyntheticScan(projects[k], c.type, c.markers));
            ids.push_back(k + 1);
            frames += projects[k].frames.size();
        }
        std::vector<double> poses(16 * frames);
        Recorder r;
        const bool ok = runSdkAlgorithm(stage, scans, ids, {}, {}, poses.data(), threads, &r, nullptr, nullptr);
        std::printf("== %s stage %d: %s\n", c.name.c_str(), stage, ok ? "ok" : "FAILED");
        std::vector<std::vector<bool>> named(scans.size());
        for (std::size_t s = 0; s < scans.size(); ++s)
            named[s].assign(static_cast<std::size_t>(scans[s]->frameCount()), false);
        for (const auto& rep : r.reports) {
            std::printf("  named scan %llu:", static_cast<unsigned long long>(rep.scanKey));
            for (auto f : rep.frames) {
                std::printf(" %lld", static_cast<long long>(f));
                named[rep.scanKey - 1][static_cast<std::size_t>(f)] = true;
            }
            std::printf("%s%s; left out of the surface:", rep.wholeScan ? " (the whole scan)" : "",
                        rep.followsNeighbour ? "" : " (where the scanner put them)");
            for (auto f : rep.leftOut)
                std::printf(" %lld", static_cast<long long>(f));
            std::printf("\n");
        }
        const RowMat4 found0 = rowMat(scans[0]->getFrameTransform(0));
        const RowMat4 true0 = rowMat(projects[0].frames[0].truePose.data());
        double worstSilent = 0, worstSilentDegrees = 0;
        for (std::size_t s = 0; s < scans.size(); ++s) {
            std::printf("  scan %zu:", s + 1);
            for (int f = 0; f < scans[s]->frameCount(); ++f) {
                const auto& fr = projects[s].frames[static_cast<std::size_t>(f)];
                auto e = testsupport::poseDifference(found0.inverse() * rowMat(scans[s]->getFrameTransform(f)),
                                                     true0.inverse() * rowMat(fr.truePose.data()),
                                                     testsupport::centreOf(*fr.mesh));
                // up to the body's symmetry: a third of a turn about its upright axis
                for (double turn : {120.0, 240.0}) {
                    RowMat4 R = RowMat4::Identity();
                    R.topLeftCorner<3, 3>() = Eigen::AngleAxisd(turn * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
                    const auto alias = testsupport::poseDifference(found0.inverse() * rowMat(scans[s]->getFrameTransform(f)),
                                                                   true0.inverse() * R * rowMat(fr.truePose.data()),
                                                                   testsupport::centreOf(*fr.mesh));
                    if (alias.shift < e.shift)
                        e = alias;
                }
                std::printf(" %d:%.2f/%.2f%s", f, e.degrees, e.shift, named[s][static_cast<std::size_t>(f)] ? "*" : "");
                if (!named[s][static_cast<std::size_t>(f)]) {
                    worstSilent = std::max(worstSilent, e.shift);
                    worstSilentDegrees = std::max(worstSilentDegrees, e.degrees);
                }
            }
            std::printf("\n");
        }
        std::printf("  worst frame not named: %.2f deg / %.2f units%s\n", worstSilentDegrees, worstSilent,
                    worstSilent > 5 ? "  (silent misplacement)" : "");
        silent += worstSilent > 5;
        std::fflush(stdout);
    }
    std::printf("%d cases through stage %d, %d with a frame more than 5 units off and not named", count, stage, silent);
    if (passed > 0)
        std::printf(" (%d cases with markers not run: this stage keeps their frames where the scanner placed them)", passed);
    std::printf("\n");
    return 0;
}
