// Random subsampling of clouds: keeps a fraction of the points, every subset of that size equally
// likely, in their source order (selection sampling, one draw per candidate, no index array).
// The draws of one CloudSampler go through a spin lock, so one sampler can serve several
// threads. A fraction above 1 counts as 1, one below 0 or not a number as 0, so a sample never
// asks for more points than the source has. Nothing here throws except for buffers too short for
// the counts they are given (std::invalid_argument).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "scanner/clouds/Cloud.h"

namespace scanner {

// Destinations already sized to the number of points to keep, and the full sources.
struct SampleBuffers {
    std::vector<CloudPoint>& points;
    CloudPoints sourcePoints;
    std::vector<CloudPoint>& normals;
    CloudPoints sourceNormals;
};

class CloudSampler {
public:
    CloudSampler(float fraction, std::uint32_t seed);

    // round(count * fraction) in float, halves away from zero, never above count.
    std::uint32_t sampledCount(std::uint64_t count) const;
    // Fills the buffers with sampledCount(count) of the first `count` source points.
    void sample(std::uint64_t count, const SampleBuffers& buffers);
    // A uniform draw in [0, 1) under the sampler's lock.
    float drawUnit();
    float fraction() const { return fraction_; }

private:
    void lock();
    void unlock() { lock_.store(0, std::memory_order_release); }

    std::atomic<std::uint8_t> lock_{0};
    std::mt19937 generator_;
    float fraction_;
};

// Chooses n of the first N source points into destination slots 0..n-1, in source order.
void sampleCloudPoints(CloudSampler& sampler, std::uint64_t N, std::uint64_t n, const SampleBuffers& buffers);

// A new empty cloud when nothing is kept, the cloud itself when everything is, else a new
// VectorCloud of the kept points. The seed chooses them: the caller derives it from what it
// samples, so that the sample is repeatable.
std::shared_ptr<Cloud> sampleCloud(const std::shared_ptr<Cloud>& cloud, float fraction, std::uint32_t seed);

} // namespace scanner
