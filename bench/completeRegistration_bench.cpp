// The complete registration (pose graph, stage 2) of 4 scans of 25 frames of about 50,000 points
// each: four passes of a fine scanner (type 1) round a bumpy shape of radius 200, each sweeping
// 2.5 degrees a frame over arcs that overlap their neighbours, stored poses off by about 2 degrees
// and 2 units, scans 2 to 4 also turned as a whole by 10 degrees. With several scans the frames
// keep their scan's transforms within their groups, so each scan is first registered precisely
// (stage 1, timed apart), then the four go through stage 2 together. Prints wall times, the peak
// resident size of the stage-2 run (VmHWM, reset before it) and every frame's pose error relative
// to the first frame of the first scan (angle, and shift of the frame's centre).
// Usage: completeRegistration_bench [frames per scan]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "processing/runSdkAlgorithm.h"
#include "support/poseErrors.h"
#include "support/processMemory.h"
#include "support/syntheticProject.h"
#include "types/scan.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 25;
    std::vector<testsupport::SyntheticProject> projects;
    SdkScanList scans;
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 4; ++k) {
        testsupport::SyntheticProjectOptions o;
        o.frames = frames;
        o.subdivisions = 8;
        o.radius = 200.f;
        o.cameraDistance = 360.f;
        o.surfaceDetail = 0.06;
        o.surfaceRasterScale = 2;
        o.startDegrees = 50.0 * k;
        o.sweepDegrees = 2.5 * frames;
        o.latitudes = {{0.05, 0.0}};
        o.poseNoiseDegrees = 2.0;
        o.poseNoiseShift = 2.0;
        o.photoWidth = 320;
        o.photoHeight = 240;
        o.focalPixels = 300;
        o.markers = 0;
        o.seed = 11 + static_cast<unsigned>(k);
        projects.push_back(testsupport::makeSyntheticProject(o));
        auto scan = testsupport::makeSyntheticScan(projects.back(), 1);
        testsupport::RowMat4 turn = testsupport::RowMat4::Identity();
        if (k > 0)
            turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(10.0 * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
        for (int f = 0; f < frames; ++f) {
            const testsupport::RowMat4 moved = turn * testsupport::rowMat(scan->getFrameTransform(f));
            scan->setFrameTransform(f, moved.data());
        }
        scans.push_back(scan);
    }
    std::size_t points = 0;
    for (const auto& p : projects)
        for (const auto& f : p.frames)
            points += f.mesh->getPointCount();
    std::printf("generated 4 scans of %d frames, %.0f points a frame on average, in %.1f s\n", frames,
                static_cast<double>(points) / (4.0 * frames), seconds(start));

    start = std::chrono::steady_clock::now();
    std::vector<double> poses(16 * static_cast<std::size_t>(frames));
    for (const auto& s : scans)
        runSdkAlgorithm(1, {s}, {1}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr);
    std::printf("stage 1 on each scan: %.2f s\n", seconds(start));

    testsupport::resetPeak();
    const double before = testsupport::statusMiB("VmRSS");
    poses.assign(16 * 4 * static_cast<std::size_t>(frames), 0.0);
    start = std::chrono::steady_clock::now();
    const bool ok = runSdkAlgorithm(2, scans, {1, 2, 3, 4}, {}, {}, poses.data(), 0, nullptr, nullptr, nullptr);
    std::printf("stage 2: %s in %.2f s, peak %.0f MiB (%.0f MiB before the run)\n", ok ? "done" : "FAILED", seconds(start),
                testsupport::statusMiB("VmHWM"), before);

    const auto found0 = testsupport::rowMat(scans[0]->getFrameTransform(0));
    const auto true0 = testsupport::rowMat(projects[0].frames[0].truePose.data());
    testsupport::PoseError worst, mean;
    for (std::size_t s = 0; s < scans.size(); ++s) {
        for (int f = 0; f < frames; ++f) {
            const auto& frame = projects[s].frames[static_cast<std::size_t>(f)];
            const auto e = testsupport::poseDifference(found0.inverse() * testsupport::rowMat(scans[s]->getFrameTransform(f)),
                                                       true0.inverse() * testsupport::rowMat(frame.truePose.data()),
                                                       testsupport::centreOf(*frame.mesh));
            worst.keepWorst(e);
            mean.degrees += e.degrees / (4.0 * frames);
            mean.shift += e.shift / (4.0 * frames);
        }
    }
    std::printf("  poses against the first frame: worst %.3f deg / %.3f units, mean %.3f deg / %.3f units\n", worst.degrees,
                worst.shift, mean.degrees, mean.shift);
    return 0;
}
