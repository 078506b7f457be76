/*
 * Turns a fraction into a count of points to keep, then walks the source from the front and keeps
 * or passes over each candidate by one random draw. sampleCloud sizes its vectors by sampledCount
 * and sample works the same count out again, so both must use the same sampler and count. The
 * generator is the state that threads share; drawUnit holds the lock for the draw alone.
 */
#include "scanner/clouds/CloudSampler.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "scanner/clouds/VectorCloud.h"

namespace scanner {

namespace {

float usableFraction(float fraction)
{
    // a share above 1 would ask for more points than exist and read past the source
    if (!(fraction > 0.f))
        return 0.f; // also not a number
    return fraction > 1.f ? 1.f : fraction;
}

inline void spinHint()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void requireRoom(const SampleBuffers& b, std::uint64_t N, std::uint64_t n)
{
    if (std::uint64_t(b.sourcePoints.count) < N || std::uint64_t(b.sourceNormals.count) < N || b.points.size() < n ||
        b.normals.size() < n)
        throw std::invalid_argument("sample buffers too short for the counts");
}

} // namespace

CloudSampler::CloudSampler(float fraction, std::uint32_t seed) : generator_(seed), fraction_(usableFraction(fraction))
{
}

std::uint32_t CloudSampler::sampledCount(std::uint64_t count) const
{
    // 10 points at 0.25 give 2.5, rounded to 3. Above 2^24 float skips whole numbers: 16777219
    // becomes 16777220, which at fraction 1 the test below turns back into the true count.
    const float wanted = std::round(float(count) * fraction_);
    // the count itself may round up on its way to float
    if (wanted >= float(count))
        return std::uint32_t(count);
    return std::uint32_t(wanted);
}

void CloudSampler::lock()
{
    std::uint8_t expected = 0;
    int backoff = 1;
    while (!lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange stores the value it found in expected; without the reset the next try
        // could swap 1 for 1 and take a lock that is still held.
        expected = 0;
        if (backoff <= 16) {
            for (int i = 0; i < backoff; ++i)
                spinHint();
            // Rounds of 1, 2, 4, 8 and 16 pauses, after which each failed try yields the
            // processor.
            backoff *= 2;
        } else {
            std::this_thread::yield();
        }
    }
}

float CloudSampler::drawUnit()
{
    lock();
    float u;
    do {
        // rounding to float can give exactly 1
        u = float(generator_()) * 2.3283064e-10f;
    } while (u >= 1.f);
    unlock();
    return u;
}

void CloudSampler::sample(std::uint64_t count, const SampleBuffers& buffers)
{
    const std::uint64_t kept = sampledCount(count);
    if (kept != count) {
        sampleCloudPoints(*this, count, kept, buffers);
        return;
    }
    requireRoom(buffers, count, count);
    for (std::uint64_t k = 0; k < count; ++k) {
        buffers.points[k] = buffers.sourcePoints[std::int64_t(k)];
        buffers.normals[k] = buffers.sourceNormals[std::int64_t(k)];
    }
}

void sampleCloudPoints(CloudSampler& sampler, std::uint64_t N, std::uint64_t n, const SampleBuffers& buffers)
{
    if (n == 0)
        return;
    if (n > N)
        n = N; // past N there is nothing to choose from
    requireRoom(buffers, N, n);
    // t counts candidates seen, m those kept. For N = 4, n = 2 and draws 0.6, 0.5, 0.7: 2.4 is not
    // below 2, 1.5 is, 1.4 is not below 1, and the last candidate is taken whatever its draw, so
    // points 1 and 3 are kept.
    std::uint64_t t = 0, m = 0;
    while (m < n) {
        const float u = sampler.drawUnit();
        // once N - t equals n - m every remaining candidate is taken, as u < 1
        if (float(N - t) * u < float(n - m)) {
            buffers.points[m] = buffers.sourcePoints[std::int64_t(t)];
            buffers.normals[m] = buffers.sourceNormals[std::int64_t(t)];
            ++m;
        }
        ++t;
    }
}

std::shared_ptr<Cloud> sampleCloud(const std::shared_ptr<Cloud>& cloud, float fraction, std::uint32_t seed)
{
    CloudSampler sampler(fraction, seed);
    const CloudPoints points = cloud->getPoints();
    const std::uint64_t N = std::uint64_t(points.count);
    const std::uint32_t c = sampler.sampledCount(N);
    if (c == 0)
        return std::make_shared<EmptyCloud>();
    if (c == N)
        return cloud;
    std::vector<CloudPoint> keptPoints(c), keptNormals(c);
    sampler.sample(N, SampleBuffers{keptPoints, points, keptNormals, cloud->getNormals()});
    return std::make_shared<VectorCloud>(std::move(keptPoints), std::move(keptNormals));
}

} // namespace scanner
