// Screened Poisson reconstruction of oriented samples of a closed, bumpy sphere, as the program
// runs it (its own thread settings, nothing from the environment). The samples are generated
// before the clock starts and served from memory, as the program's own source serves the
// collected scan points, so the figures are the reconstruction's alone. Each run is a child process of
// its own, so its peak memory (VmHWM) is its own. Prints one line per run, with the machine's load
// average (/proc/loadavg) taken just before the run:
//   RESULT depth D threads T [beside N busy processes]: wall, cpu, peak, vertices, faces, digest, load
// (the digest covers the mesh's positions and faces in order: the same for every thread count).
// Options: --samples=N (default 1,000,000), --depth=D (default 10; repeatable), --threads=T
// (repeatable; default 1 and every processor), --load=N (after the quiet runs, run the
// every-processor case again beside N busy processes that the benchmark starts and stops itself,
// and measure the bound for that case: the same number of threads of pure arithmetic, with no
// memory traffic and no waiting, quiet and beside the busy processes:
//   BOUND threads T beside N busy processes: quiet Q s, beside B s, ratio R
// a program whose every thread always has work comes no closer to its quiet time than R),
// --log (the solver's per-depth times).
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/reconstruction/poissonReconstruction.h"
#include "support/meshMeasures.h"
#include "peerRatio.h"

using namespace qelta::algorithms;

namespace {

// r(theta, phi) = 100 (1 + 0.08 sin(6 theta) sin(5 phi)): samples on a theta-phi grid, in the order
// a scanner would deliver them (neighbouring samples in turn), with normals from the surface's
// tangents.
class BumpySphere : public OrientedPointStream<float> {
public:
    explicit BumpySphere(int count) : rows_(int(std::sqrt(count / 2.0))), columns_(count / rows_) {}
    void reset() override { next_ = 0; }
    bool nextPoint(OrientedPoint<float>& s) override
    {
        if (next_ >= rows_ * columns_)
            return false;
        const int i = next_ / columns_, j = next_ % columns_;
        ++next_;
        const double theta = M_PI * (i + 0.5) / rows_, phi = 2 * M_PI * (j + 0.5) / columns_;
        double p[3], dt[3], dp[3];
        point(theta, phi, p);
        const double h = 1e-5;
        double a[3], b[3];
        point(theta + h, phi, a);
        point(theta - h, phi, b);
        for (int k = 0; k < 3; ++k)
            dt[k] = a[k] - b[k];
        point(theta, phi + h, a);
        point(theta, phi - h, b);
        for (int k = 0; k < 3; ++k)
            dp[k] = a[k] - b[k];
        double n[3] = {dt[1] * dp[2] - dt[2] * dp[1], dt[2] * dp[0] - dt[0] * dp[2], dt[0] * dp[1] - dt[1] * dp[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) {
            s.position[k] = float(p[k]);
            s.normal[k] = float(n[k] / l);
        }
        return true;
    }
    int count() const { return rows_ * columns_; }

private:
    static void point(double theta, double phi, double p[3])
    {
        const double r = 100 * (1 + 0.08 * std::sin(6 * theta) * std::sin(5 * phi));
        p[0] = r * std::sin(theta) * std::cos(phi);
        p[1] = r * std::sin(theta) * std::sin(phi);
        p[2] = r * std::cos(theta);
    }
    int rows_, columns_, next_ = 0;
};

// Samples served from memory.
class StoredSamples : public OrientedPointStream<float> {
public:
    explicit StoredSamples(OrientedPointStream<float>& source)
    {
        OrientedPoint<float> s;
        source.reset();
        while (source.nextPoint(s))
            samples_.push_back(s);
    }
    void reset() override { next_ = 0; }
    bool nextPoint(OrientedPoint<float>& s) override
    {
        if (next_ >= samples_.size())
            return false;
        s = samples_[next_++];
        return true;
    }

private:
    std::vector<OrientedPoint<float>> samples_;
    std::size_t next_ = 0;
};

struct Options {
    int samples = 1000000;
    std::vector<int> depths;
    std::vector<int> threads;
    int load = 0;
    bool log = false;
};

void runOnce(const Options& o, int depth, int threads, int busy)
{
    BumpySphere sphere(o.samples);
    StoredSamples stream(sphere);
    poissonParameters p;
    p.Depth = depth;
    p.ThreadCount = threads;
    p.LogToConsole = o.log;
    const std::string load = peer::loadAverage();
    const double start = timeInSeconds();
    auto mesh = reconstructToMesh<float, reconstruction::PlyVertex<float>>(stream, p, nullptr, nullptr, 0.f);
    const double seconds = timeInSeconds() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec * 1e-6;
    const std::string beside = busy > 0 ? " beside " + std::to_string(busy) + " busy processes" : "";
    std::printf("RESULT depth %d threads %d%s: %.2f s wall, %.2f s cpu, peak %.0f MB, %zu vertices, %zu faces "
                "(%d samples), digest %016llx, load before %s\n",
                depth, threads, beside.c_str(), seconds, cpu, testsupport::statusMiB("VmHWM"),
                mesh ? mesh->kernel().n_vertices() : 0, mesh ? mesh->kernel().n_faces() : 0, sphere.count(),
                mesh ? (unsigned long long)testsupport::meshDigest(*mesh) : 0ull, load.c_str());
    std::fflush(stdout);
}

void runInChild(const Options& o, int depth, int threads, int busy)
{
    const pid_t child = fork();
    if (child == 0) {
        runOnce(o, depth, threads, busy);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// Wall seconds of `threads` threads of a fixed amount of arithmetic each: perfectly parallel work.
double arithmeticSeconds(int threads)
{
    const double start = timeInSeconds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            volatile double x = 1;
            for (long i = 0; i < 300000000L; ++i)
                x = x * 1.0000001 + 1e-9;
        });
    for (std::thread& worker : workers)
        worker.join();
    return timeInSeconds() - start;
}

int intOption(const char* arg, const char* name, bool& matched)
{
    const std::size_t n = std::strlen(name);
    matched = std::strncmp(arg, name, n) == 0;
    return matched ? std::atoi(arg + n) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        bool m = false;
        int v;
        if (v = intOption(argv[i], "--samples=", m); m)
            o.samples = v;
        else if (v = intOption(argv[i], "--depth=", m); m)
            o.depths.push_back(v);
        else if (v = intOption(argv[i], "--threads=", m); m)
            o.threads.push_back(v);
        else if (v = intOption(argv[i], "--load=", m); m)
            o.load = v;
        else if (std::strcmp(argv[i], "--log") == 0)
            o.log = true;
        else {
            std::fprintf(stderr, "usage: %s [--samples=N] [--depth=D]... [--threads=T]... [--load=N] [--log]\n", argv[0]);
            return 2;
        }
    }
    const int all = int(std::max(1u, std::thread::hardware_concurrency()));
    if (o.depths.empty())
        o.depths = {10};
    if (o.threads.empty())
        o.threads = {1, all};
    for (int depth : o.depths) {
        for (int threads : o.threads)
            runInChild(o, depth, threads, 0);
        if (o.load > 0) {
            const std::vector<pid_t> busy = peer::startBusy(o.load);
            runInChild(o, depth, all, o.load);
            const double beside = arithmeticSeconds(all);
            peer::stopBusy(busy);
            const double quiet = arithmeticSeconds(all);
            std::printf("BOUND threads %d beside %d busy processes: quiet %.2f s, beside %.2f s, ratio %.2f\n", all,
                        o.load, quiet, beside, beside / quiet);
            std::fflush(stdout);
        }
    }
    return 0;
}
