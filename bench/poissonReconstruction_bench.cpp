// Screened Poisson reconstruction of 1,000,000 oriented samples of a closed, bumpy sphere at
// depths 9 and 10, on one thread and on every thread. Each run is a child process of its own, so
// its peak memory (VmHWM) is its own. Prints the step timings of each run and a summary line:
//   depth threads seconds peak-MB vertices faces
// Arguments (optional): sample count, then the depths to run (default 9 10); BENCH_THREADS=n
// runs one thread count only; BENCH_LOG=1 prints the solver's per-depth times.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <omp.h>

#include "algorithms/reconstruction/poissonReconstruction.h"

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

long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void runOnce(int samples, int depth, int threads)
{
    BumpySphere stream(samples);
    poissonParameters p;
    p.Depth = depth;
    p.ThreadCount = threads;
    p.LogToConsole = std::getenv("BENCH_LOG") != nullptr;
    const double start = timeInSeconds();
    auto mesh = reconstructToMesh<float, reconstruction::PlyVertex<float>>(stream, p, nullptr, nullptr, 0.f);
    const double seconds = timeInSeconds() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec * 1e-6;
    std::printf("RESULT depth %d threads %d: %.2f s wall, %.2f s cpu, peak %.0f MB, %zu vertices, %zu faces "
                "(%d samples)\n",
                depth, threads, seconds, cpu, peakKilobytes() / 1024.0, mesh ? mesh->kernel().n_vertices() : 0,
                mesh ? mesh->kernel().n_faces() : 0, stream.count());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // OpenMP's default lets idle threads spin; on a machine shared with other work they take the
    // cores the working threads wait for, and every barrier stalls. Unless the caller chose a
    // policy, the benchmark runs again with passive waiting.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
    }
    std::printf("OMP_WAIT_POLICY=%s\n", std::getenv("OMP_WAIT_POLICY"));
    const int samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::vector<int> depths;
    for (int i = 2; i < argc; ++i)
        depths.push_back(std::atoi(argv[i]));
    if (depths.empty())
        depths = {9, 10};
    const int all = omp_get_num_procs();
    // BENCH_THREADS=n runs only that thread count.
    std::vector<int> threadCounts = {1, all};
    if (const char* only = std::getenv("BENCH_THREADS"))
        threadCounts = {std::atoi(only)};
    for (int depth : depths)
        for (int threads : threadCounts) {
            const pid_t child = fork();
            if (child == 0) {
                runOnce(samples, depth, threads);
                std::_Exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
        }
    return 0;
}
