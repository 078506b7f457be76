// Frame-to-frame registration (the precise registration stage) of one scan of 100 frames of about
// 50,000 points each: a bumpy shape of radius 200 seen by a fine scanner (type 1) sweeping 2.5
// degrees a frame (250 degrees in all), stored poses off by about 2 degrees and 2 units. Runs the stage once on one
// thread and once on every processor, through the stage dispatcher, and prints the wall time, the
// peak resident size during the run (VmHWM, reset before each run) and the error of the
// neighbouring relative poses against the truth (angle, and shift of the frame's centre).
// Usage: registration_bench [frames]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <Eigen/Geometry>

#include "processing/runSdkAlgorithm.h"
#include "support/syntheticProject.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

double statusMiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + std::string(key).size() + 1) / 1024.0;
    }
    return 0.0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

Mat4 mat(const double* m)
{
    return Eigen::Map<const Mat4>(m);
}

struct Errors {
    double worstDegrees = 0, meanDegrees = 0, worstShift = 0, meanShift = 0, endDegrees = 0, endShift = 0;
};

Eigen::Vector3d centreOf(const qelta::types::triMesh& mesh)
{
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < mesh.getPointCount(); ++i)
        c += Eigen::Vector3d(mesh.getPoints()[3 * i], mesh.getPoints()[3 * i + 1], mesh.getPoints()[3 * i + 2]);
    return c / std::max<double>(1.0, static_cast<double>(mesh.getPointCount()));
}

void compare(const Mat4& found, const Mat4& truth, const Eigen::Vector3d& centre, double& degrees, double& shift)
{
    const Mat4 d = truth.inverse() * found;
    degrees = std::acos(std::clamp((d.topLeftCorner<3, 3>().trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
    shift = (d.topLeftCorner<3, 3>() * centre + d.topRightCorner<3, 1>() - centre).norm();
}

Errors poseErrors(const testsupport::SyntheticProject& p, const qelta::types::scan& s)
{
    Errors e;
    const int n = s.frameCount();
    for (int i = 0; i + 1 < n; ++i) {
        double degrees, shift;
        compare(mat(s.getFrameTransform(i)).inverse() * mat(s.getFrameTransform(i + 1)),
                mat(p.frames[i].truePose.data()).inverse() * mat(p.frames[i + 1].truePose.data()),
                centreOf(*p.frames[i + 1].mesh), degrees, shift);
        e.worstDegrees = std::max(e.worstDegrees, degrees);
        e.worstShift = std::max(e.worstShift, shift);
        e.meanDegrees += degrees / (n - 1);
        e.meanShift += shift / (n - 1);
    }
    // the drift accumulated from the first frame to the last
    compare(mat(s.getFrameTransform(0)).inverse() * mat(s.getFrameTransform(n - 1)),
            mat(p.frames[0].truePose.data()).inverse() * mat(p.frames[n - 1].truePose.data()),
            centreOf(*p.frames[n - 1].mesh), e.endDegrees, e.endShift);
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    testsupport::SyntheticProjectOptions o;
    o.frames = argc > 1 ? std::atoi(argv[1]) : 100;
    o.subdivisions = 8;
    o.radius = 200.f;
    o.cameraDistance = 360.f;
    o.surfaceDetail = 0.06;
    o.surfaceRasterScale = 2;
    o.sweepDegrees = 2.5 * o.frames; // a pass that does not come back to its start
    o.poseNoiseDegrees = 2.0;
    o.poseNoiseShift = 2.0;
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    o.markers = 0;
    o.seed = 5;
    auto start = std::chrono::steady_clock::now();
    const auto p = testsupport::makeSyntheticProject(o);
    std::size_t points = 0;
    for (const auto& f : p.frames)
        points += f.mesh->getPointCount();
    std::printf("generated %d frames, %.0f points a frame on average, in %.1f s (peak %.0f MiB)\n", o.frames,
                static_cast<double>(points) / o.frames,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), statusMiB("VmHWM"));

    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    for (int threads : {1, static_cast<int>(all)}) {
        auto scan = testsupport::makeSyntheticScan(p, 1);
        std::vector<double> poses(16 * static_cast<std::size_t>(o.frames));
        resetPeak();
        const double before = statusMiB("VmRSS");
        start = std::chrono::steady_clock::now();
        const bool ok = runSdkAlgorithm(1, {scan}, {1}, {}, {}, poses.data(), threads, nullptr, nullptr, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Errors e = poseErrors(p, *scan);
        std::printf("stage 1, %d thread%s: %s in %.2f s, peak %.0f MiB (%.0f MiB before the run)\n", threads,
                    threads == 1 ? "" : "s", ok ? "done" : "FAILED", seconds, statusMiB("VmHWM"), before);
        std::printf("  neighbouring poses: worst %.3f deg / %.3f units, mean %.3f deg / %.3f units; "
                    "first to last frame %.3f deg / %.3f units\n",
                    e.worstDegrees, e.worstShift, e.meanDegrees, e.meanShift, e.endDegrees, e.endShift);
    }
    return 0;
}
