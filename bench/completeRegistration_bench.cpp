// The registration stages (1, precise: frame to frame within each scan; then 2, complete: the pose
// graph of all scans), each run on every scan at once as the program runs them, on scans of a fine
// scanner (type 1) round a bumpy shape of radius 200, about 48,000 points a frame, stored
// poses off by about 2 degrees and 2 units. Two layouts:
// - scans (default): one to four passes, each sweeping 2.5 degrees a frame from its own start (50
//   degrees apart), scans 2 to 4 also turned as a whole by 10 degrees, so that only the group
//   pairs of stage 2 can place them;
// - sweep: one hand-held loop, 2.5 degrees a frame (about 85 % overlap between neighbours), that
//   comes back to its start after 144 frames and goes on round.
// The input is generated once; each run starts from the same stored poses. Per run it prints the
// wall time and processor time of each stage, the process's resident size before each stage and its peak during it
// (VmHWM, reset before the stage), and after each stage every frame's pose error against the
// truth after the one rigid map that best fits all frames (angle, and shift of the frame's
// centre), worst (with its scan/frame) and mean.
// After the runs: the largest difference of any pose element from the first run (0 means every
// run gave the same poses, bit for bit), and the memory the loaded frames hold.
// Usage: completeRegistration_bench [--frames=N] [--scans=K] [--sweep] [--runs=R] [--threads=T] [--poses=FILE]
//   N frames in all (default 100), K scans (default 4; 1 with --sweep), R runs (default 1),
//   T threads for both stages (default 0: every processor); FILE receives the first run's frame
//   transforms as raw doubles, so that two builds can be compared bit for bit (cmp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

#include <Eigen/Geometry>
#include <oneapi/tbb/parallel_for.h>

#include "handHeldPass.h"
#include "processing/runSdkAlgorithm.h"
#include "support/poseErrors.h"
#include "support/processMemory.h"
#include "support/syntheticProject.h"
#include "types/scan.h"

namespace {

using testsupport::RowMat4;
using testsupport::rowMat;

// Processor time of the whole process so far (user and system), in seconds.
double processorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Options {
    int frames = 100, scans = 4, runs = 1, threads = 0;
    bool sweep = false;
    std::string poses;
};

Options parse(int argc, char** argv)
{
    Options o;
    bool scansGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) { return a.compare(0, std::strlen(key), key) == 0 ? std::atoi(a.c_str() + std::strlen(key)) : -1; };
        if (value("--frames=") > 0)
            o.frames = value("--frames=");
        else if (value("--scans=") > 0)
            o.scans = value("--scans="), scansGiven = true;
        else if (value("--runs=") > 0)
            o.runs = value("--runs=");
        else if (value("--threads=") >= 0)
            o.threads = value("--threads=");
        else if (a == "--sweep")
            o.sweep = true;
        else if (a.compare(0, 8, "--poses=") == 0)
            o.poses = a.substr(8);
        else
            std::fprintf(stderr, "ignored: %s\n", a.c_str());
    }
    if (o.sweep && !scansGiven)
        o.scans = 1;
    o.scans = std::max(1, std::min(o.scans, o.frames));
    return o;
}

// The frames of one scan as the benchmark keeps them: the meshes and both poses; the shape, the
// texture and the photos the generator made are released, so the resident size is the project's.
struct ScanInput {
    std::vector<std::shared_ptr<qelta::types::triMesh>> meshes;
    std::vector<RowMat4> truth, stored;
};

ScanInput generate(const Options& options, int k, int frames)
{
    testsupport::SyntheticProjectOptions o = handHeldPass(frames);
    o.startDegrees = options.sweep ? 0.0 : 50.0 * k;
    o.latitudes = {{0.05, 0.0}};
    o.photoWidth = 320;
    o.photoHeight = 240;
    o.focalPixels = 300;
    o.seed = 11 + static_cast<unsigned>(k);
    auto project = testsupport::makeSyntheticProject(o);
    RowMat4 turn = RowMat4::Identity();
    if (k > 0)
        turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(10.0 * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
    ScanInput in;
    for (auto& f : project.frames) {
        in.meshes.push_back(f.mesh);
        in.truth.push_back(rowMat(f.truePose.data()));
        in.stored.push_back(turn * rowMat(f.storedPose.data()));
    }
    return in;
}

std::shared_ptr<qelta::types::scan> scanOf(const ScanInput& in)
{
    auto s = qelta::types::scan::create(1);
    for (std::size_t f = 0; f < in.meshes.size(); ++f)
        s->addFrame(in.meshes[f], in.stored[f].data());
    return s;
}

struct Errors {
    double worstDegrees = 0, worstShift = 0, meanDegrees = 0, meanShift = 0;
    std::string worstDegreesFrame, worstShiftFrame; // "scan/frame"
};

// Against the truth after the rigid map that best carries the found frames onto the true ones
// (fitted over every 500th point of every frame).
Errors poseErrors(const std::vector<ScanInput>& inputs, const SdkScanList& scans)
{
    std::vector<Eigen::Vector3d> found, truth;
    for (std::size_t s = 0; s < scans.size(); ++s) {
        for (int f = 0; f < scans[s]->frameCount(); ++f) {
            const auto& mesh = *inputs[s].meshes[static_cast<std::size_t>(f)];
            const RowMat4 F = rowMat(scans[s]->getFrameTransform(f)), T = inputs[s].truth[static_cast<std::size_t>(f)];
            for (std::size_t i = 0; i < mesh.getPointCount(); i += 500) {
                const float* p = mesh.getPoints() + 3 * i;
                const Eigen::Vector4d q(p[0], p[1], p[2], 1.0);
                found.push_back((F * q).head<3>());
                truth.push_back((T * q).head<3>());
            }
        }
    }
    Eigen::Matrix3Xd a(3, static_cast<Eigen::Index>(found.size())), b(3, static_cast<Eigen::Index>(truth.size()));
    for (std::size_t i = 0; i < found.size(); ++i) {
        a.col(static_cast<Eigen::Index>(i)) = found[i];
        b.col(static_cast<Eigen::Index>(i)) = truth[i];
    }
    const RowMat4 best = Eigen::umeyama(a, b, false);
    Errors e;
    int count = 0;
    for (std::size_t s = 0; s < scans.size(); ++s) {
        for (int f = 0; f < scans[s]->frameCount(); ++f, ++count) {
            const auto d = testsupport::poseDifference(best * rowMat(scans[s]->getFrameTransform(f)),
                                                       inputs[s].truth[static_cast<std::size_t>(f)],
                                                       testsupport::centreOf(*inputs[s].meshes[static_cast<std::size_t>(f)]));
            const std::string frame = std::to_string(s) + "/" + std::to_string(f);
            // The first frame is named even when every frame is exact.
            if (count == 0 || d.degrees > e.worstDegrees) {
                e.worstDegrees = d.degrees;
                e.worstDegreesFrame = frame;
            }
            if (count == 0 || d.shift > e.worstShift) {
                e.worstShift = d.shift;
                e.worstShiftFrame = frame;
            }
            e.meanDegrees += d.degrees;
            e.meanShift += d.shift;
        }
    }
    e.meanDegrees /= count;
    e.meanShift /= count;
    return e;
}

// Which frames are worst (scan/frame) shows where an error arises: a group placed wrongly, drift
// along a scan, or stage 1 already.
void printErrors(const char* what, const Errors& e)
{
    std::printf("  frame poses %s, after the best rigid map: worst %.3f deg (frame %s) / %.3f units (frame %s), mean %.3f deg / %.3f units\n",
                what, e.worstDegrees, e.worstDegreesFrame.c_str(), e.worstShift, e.worstShiftFrame.c_str(), e.meanDegrees,
                e.meanShift);
}

// One stage, timed, with the resident size before it and its peak during it; its time in seconds,
// negative when it failed.
double timedStage(const char* what, int stage, const SdkScanList& scans, int threads)
{
    std::vector<double> poses;
    std::vector<std::uint64_t> ids;
    for (const auto& s : scans) {
        poses.resize(poses.size() + 16 * static_cast<std::size_t>(s->frameCount()));
        ids.push_back(ids.size() + 1);
    }
    testsupport::resetPeak();
    const double before = testsupport::statusMiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const double processor = processorSeconds();
    // Both stages take every scan in one run, as the program hands them the scans chosen.
    const bool ok = runSdkAlgorithm(stage, scans, ids, {}, {}, poses.data(), threads, nullptr, nullptr, nullptr);
    const double took = seconds(start), peak = testsupport::statusMiB("VmHWM");
    std::printf("  %s: %s in %.2f s (%.1f s of processor time), %.0f MiB resident before, peak %.0f MiB above that\n", what,
                ok ? "done" : "FAILED", took, processorSeconds() - processor, before, peak - before);
    return ok ? took : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    const double empty = testsupport::statusMiB("VmRSS");
    auto start = std::chrono::steady_clock::now();
    std::vector<ScanInput> inputs(static_cast<std::size_t>(options.scans));
    // The scans are independent: generated side by side.
    oneapi::tbb::parallel_for(0, options.scans, [&](int k) {
        const int frames = options.frames / options.scans + (k < options.frames % options.scans ? 1 : 0);
        inputs[static_cast<std::size_t>(k)] = generate(options, k, frames);
    });
    // The frames rest, as a loaded project's frames do (triMesh::rest).
    std::size_t points = 0, faces = 0;
    for (const auto& in : inputs) {
        for (const auto& m : in.meshes) {
            m->rest();
            points += m->getPointCount();
            faces += m->getFaceCount();
        }
    }
    malloc_trim(0); // what the generator freed goes back, so the resident size is the frames'
    const double project = testsupport::statusMiB("VmRSS") - empty;
    std::printf("%s: %d frames in %d scan(s), %.0f points a frame on average, generated in %.1f s\n",
                options.sweep ? "sweep" : "scans", options.frames, options.scans,
                static_cast<double>(points) / options.frames, seconds(start));
    std::printf("loaded frames hold %.0f MiB (%.2f MiB a frame, %.0f bytes a point; %.0f faces a frame)\n", project,
                project / options.frames, project * 1048576.0 / static_cast<double>(points),
                static_cast<double>(faces) / options.frames);

    std::vector<double> first;
    double spread = 0.0;
    for (int run = 0; run < options.runs; ++run) {
        std::printf("run %d of %d (threads %d)\n", run + 1, options.runs, options.threads);
        SdkScanList scans;
        for (const auto& in : inputs)
            scans.push_back(scanOf(in));
        // The errors after stage 1 are measured between the stages, outside their times.
        const double stage1 = timedStage("stage 1", 1, scans, options.threads);
        if (stage1 < 0.0)
            return 1;
        printErrors("after stage 1", poseErrors(inputs, scans));
        const double stage2 = timedStage("stage 2", 2, scans, options.threads);
        if (stage2 < 0.0)
            return 1;
        std::printf("  stages 1+2: %.2f s\n", stage1 + stage2);
        printErrors("after stage 2", poseErrors(inputs, scans));
        std::vector<double> poses;
        for (const auto& s : scans)
            for (int f = 0; f < s->frameCount(); ++f)
                poses.insert(poses.end(), s->getFrameTransform(f), s->getFrameTransform(f) + 16);
        if (first.empty()) {
            first = poses;
            if (!options.poses.empty())
                std::ofstream(options.poses, std::ios::binary)
                    .write(reinterpret_cast<const char*>(poses.data()), static_cast<std::streamsize>(poses.size() * sizeof(double)));
        }
        for (std::size_t i = 0; i < poses.size(); ++i)
            spread = std::max(spread, std::abs(poses[i] - first[i]));
        std::fflush(stdout);
    }
    std::printf("spread over %d runs: largest pose element difference from run 1: %g\n", options.runs, spread);
    return 0;
}
