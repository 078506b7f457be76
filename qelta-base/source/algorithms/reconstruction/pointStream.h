// The oriented samples a reconstruction reads, and its small utilities. `OrientedPointStream` is
// the abstract source `Octree::SetTree` reads three times (resetting it in between);
// `pointsAndNormalsStream` serves the points the reconstruction stage collected from the aligned
// scans, transforming each frame's points and normals on the fly. Wall-clock seconds and the
// process's private memory feed the timing lines and the peak-memory statistic. Nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "types/geometry.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

template <class Real>
struct OrientedPoint {
    Real position[3];
    Real normal[3];
};

template <class Real>
class OrientedPointStream {
public:
    virtual ~OrientedPointStream() = default;
    virtual void reset() = 0;
    // false, with `point` untouched, when no sample is left.
    virtual bool nextPoint(OrientedPoint<Real>& point) = 0;
};

// The stage's point source. The point and normal buffers belong to the frames; `frames` keeps those
// frames alive while the source is in use.
struct pointsAndNormalsData {
    std::vector<types::span<types::point3f>> points;  // per frame
    std::vector<types::span<types::point3f>> normals; // per frame
    std::vector<types::matrix4d> transforms;          // per frame, by rows, translation in column 3
    std::vector<std::array<double, 9>> rotations;     // per frame, by rows
    std::vector<int> frameIndex;                      // per sample
    std::vector<int> pointIndex;                      // per sample
    std::uint32_t sampleCount = 0;
    std::vector<std::shared_ptr<const types::triMesh>> frames;
};

class pointsAndNormalsStream final : public OrientedPointStream<float> {
public:
    explicit pointsAndNormalsStream(const pointsAndNormalsData* data) : data_(data) {}
    void reset() override { cursor_ = 0; }
    bool nextPoint(OrientedPoint<float>& point) override;
    // The position nextPoint gives for sample `index` (transformed in double, stored as float).
    types::point3f samplePosition(std::uint64_t index) const;

private:
    const pointsAndNormalsData* data_;
    std::uint64_t cursor_ = 0;
};

// Wall-clock seconds since 1970 with millisecond resolution.
double timeInSeconds();
// Private (clean and dirty) memory of the process in bytes, from /proc/self/smaps_rollup; 0 when it
// cannot be read.
std::uint64_t committedPrivateMemory();
// committedPrivateMemory in MiB; raises the peak of the precision when above it.
template <class Real>
double memoryUsage();
// The highest memory figure of the current reconstruction in MiB, one per precision.
template <class Real>
double& peakMemoryMB();

} // namespace qelta::algorithms
