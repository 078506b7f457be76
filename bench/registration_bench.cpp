// Frame-to-frame registration (the precise registration stage) of one scan of 100 frames of about
// 50,000 points each: a bumpy shape of radius 200 seen by a fine scanner (type 1) sweeping 2.5
// degrees a frame (250 degrees in all), stored poses off by about 2 degrees and 2 units. Runs the stage once on one
// thread and once on every processor, through the stage dispatcher, and prints the wall time, the
// peak resident size during the run (VmHWM, reset before each run) and the error of the
// neighbouring relative poses against the truth (angle, and shift of the frame's centre).
// Usage: registration_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "handHeldPass.h"
#include "processing/runSdkAlgorithm.h"
#include "support/poseErrors.h"
#include "support/processMemory.h"
#include "support/syntheticProject.h"
#include "types/scan.h"

namespace {

using testsupport::PoseError;
using testsupport::rowMat;

struct Errors {
    PoseError worst, mean, end;
};

Errors poseErrors(const testsupport::SyntheticProject& p, const qelta::types::scan& s)
{
    Errors e;
    const int n = s.frameCount();
    for (int i = 0; i + 1 < n; ++i) {
        const auto d = testsupport::poseDifference(
            rowMat(s.getFrameTransform(i)).inverse() * rowMat(s.getFrameTransform(i + 1)),
            rowMat(p.frames[i].truePose.data()).inverse() * rowMat(p.frames[i + 1].truePose.data()),
            testsupport::centreOf(*p.frames[i + 1].mesh));
        e.worst.keepWorst(d);
        e.mean.degrees += d.degrees / (n - 1);
        e.mean.shift += d.shift / (n - 1);
    }
    // the drift accumulated from the first frame to the last
    e.end = testsupport::poseDifference(rowMat(s.getFrameTransform(0)).inverse() * rowMat(s.getFrameTransform(n - 1)),
                                        rowMat(p.frames[0].truePose.data()).inverse() * rowMat(p.frames[n - 1].truePose.data()),
                                        testsupport::centreOf(*p.frames[n - 1].mesh));
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    // under 144 frames a pass that does not come back to its start
    testsupport::SyntheticProjectOptions o = handHeldPass(argc > 1 ? std::atoi(argv[1]) : 100);
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    o.seed = 5;
    auto start = std::chrono::steady_clock::now();
    const auto p = testsupport::makeSyntheticProject(o);
    std::size_t points = 0;
    for (const auto& f : p.frames)
        points += f.mesh->getPointCount();
    std::printf("generated %d frames, %.0f points a frame on average, in %.1f s (peak %.0f MiB)\n", o.frames,
                static_cast<double>(points) / o.frames,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), testsupport::statusMiB("VmHWM"));

    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    for (int threads : {1, static_cast<int>(all)}) {
        auto scan = testsupport::makeSyntheticScan(p, 1);
        std::vector<double> poses(16 * static_cast<std::size_t>(o.frames));
        testsupport::resetPeak();
        const double before = testsupport::statusMiB("VmRSS");
        start = std::chrono::steady_clock::now();
        const bool ok = runSdkAlgorithm(1, {scan}, {1}, {}, {}, poses.data(), threads, nullptr, nullptr, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Errors e = poseErrors(p, *scan);
        std::printf("stage 1, %d thread%s: %s in %.2f s, peak %.0f MiB (%.0f MiB before the run)\n", threads,
                    threads == 1 ? "" : "s", ok ? "done" : "FAILED", seconds, testsupport::statusMiB("VmHWM"), before);
        std::printf("  neighbouring poses: worst %.3f deg / %.3f units, mean %.3f deg / %.3f units; "
                    "first to last frame %.3f deg / %.3f units\n",
                    e.worst.degrees, e.worst.shift, e.mean.degrees, e.mean.shift, e.end.degrees, e.end.shift);
    }
    return 0;
}
