/*
 * Turns stored per-frame points into one stream of oriented samples in a common space, and
 * measures time and memory. A sample number selects a frame and a point within it, and that
 * frame's matrices are applied on each read, so the buffers stay unchanged and a reset replays the
 * same samples. The memory figure is read from the kernel, converted to MiB and folded into a
 * running peak.
 */
#include "algorithms/reconstruction/pointStream.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace qelta::algorithms {

bool pointsAndNormalsStream::nextPoint(OrientedPoint<float>& point)
{
    if (!data_ || cursor_ >= data_->sampleCount)
        return false;
    const int f = data_->frameIndex[cursor_];
    const int p = data_->pointIndex[cursor_];
    const types::point3f& x = data_->points[std::size_t(f)][p];
    const types::point3f& n = data_->normals[std::size_t(f)][p];
    const types::matrix4d& t = data_->transforms[std::size_t(f)];
    const std::array<double, 9>& r = data_->rotations[std::size_t(f)];
    for (int i = 0; i < 3; ++i) {
        point.position[i] = float(t[4 * i] * x[0] + t[4 * i + 1] * x[1] + t[4 * i + 2] * x[2] + t[4 * i + 3]);
        // Normals take only the 3x3 matrix, because a translation must not alter a direction. The
        // result is not rescaled to unit length here.
        point.normal[i] = float(r[3 * i] * n[0] + r[3 * i + 1] * n[1] + r[3 * i + 2] * n[2]);
    }
    ++cursor_;
    return true;
}

// Must keep the same arithmetic as `nextPoint` for the two to agree. It leaves the cursor alone
// and checks nothing: the data must be set and `index` below `sampleCount`.
types::point3f pointsAndNormalsStream::samplePosition(std::uint64_t index) const
{
    const int f = data_->frameIndex[index];
    const types::point3f& x = data_->points[std::size_t(f)][data_->pointIndex[index]];
    const types::matrix4d& t = data_->transforms[std::size_t(f)];
    types::point3f out;
    for (int i = 0; i < 3; ++i)
        out[i] = float(t[4 * i] * x[0] + t[4 * i + 1] * x[1] + t[4 * i + 2] * x[2] + t[4 * i + 3]);
    return out;
}

double timeInSeconds()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // 1234567 ms becomes 1234 + 0.567.
    return double(ms / 1000) + double(ms % 1000) * 0.001;
}

std::uint64_t committedPrivateMemory()
{
    std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
    if (!f)
        return 0;
    std::uint64_t total = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
        unsigned long long kb = 0;
        // Lines of other kinds match neither pattern and add nothing.
        if (std::sscanf(line, "Private_Clean: %llu kB", &kb) == 1 || std::sscanf(line, "Private_Dirty: %llu kB", &kb) == 1)
            total += std::uint64_t(kb) * 1024;
    }
    std::fclose(f);
    return total;
}

template <class Real>
double& peakMemoryMB()
{
    static double peak = 0;
    return peak;
}

template <class Real>
double memoryUsage()
{
    const double mb = double(committedPrivateMemory()) / double(1 << 20);
    double& peak = peakMemoryMB<Real>();
    // A failed read gives 0, which leaves the peak as it was.
    if (mb > peak)
        peak = mb;
    return mb;
}

template double& peakMemoryMB<float>();
template double& peakMemoryMB<double>();
template double memoryUsage<float>();
template double memoryUsage<double>();

} // namespace qelta::algorithms
