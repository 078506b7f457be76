/*
 * Checks the statistical outlier marking on synthetic scans whose outliers are known. A noisy
 * sphere is built in world space and stored frame by frame in local coordinates, so the three
 * parts line up only when the scan and frame transforms are both applied. The filter's marks are
 * compared with a brute-force double version of the rule on the world points, and with the points
 * thrown off on purpose. Both comparisons go by index, so points, flags and reference must keep
 * the same frame order. The second test covers a cancelled run, a scan without cloud points and an
 * empty input list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>

#include "algorithms/mesh/statisticalOutlierFilter.h"
#include "algorithms/parallelFor.h"
#include "support/recordingHooks.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::scan;
using qelta::types::triMesh;

namespace {

// outlier and world run in parallel: with 4000 points per frame, entry 4001 of each belongs to
// point 1 of frame 1.
struct Frames {
    std::shared_ptr<scan> s;
    std::vector<char> outlier; // per point over all frames, in frame order
    std::vector<point3f> world;
};

// Three frames of a sphere of radius 50 (points on it with a little noise), each seen through
// its own frame transform under a scan transform, with 2% of the points thrown far off.
Frames threeFrames(std::uint32_t seed, int perFrame)
{
    Frames f;
    f.s = scan::create(1);
    // Row-major 4 x 4: a quarter turn about z followed by a move of (10, -5, 3), which sits in
    // elements 3, 7 and 11.
    const double scanPose[16] = {0, -1, 0, 10, 1, 0, 0, -5, 0, 0, 1, 3, 0, 0, 0, 1};
    f.s->setTransform(scanPose);
    std::mt19937 gen(seed);
    std::normal_distribution<float> normal(0.f, 1.f);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    for (int j = 0; j < 3; ++j) {
        const double c = std::cos(0.7 * j), s = std::sin(0.7 * j);
        const double pose[16] = {c, 0, s, 5.0 * j, 0, 1, 0, -2.0 * j, -s, 0, c, 1, 0, 0, 0, 1};
        auto frame = std::make_shared<triMesh>();
        for (int i = 0; i < perFrame; ++i) {
            point3f world(normal(gen), normal(gen), normal(gen));
            world = world.normalized() * (50.f + 0.05f * normal(gen));
            // A far point is scaled by 1.5 to 2.5, which puts it about 75 to 125 from the centre,
            // well clear of the noise around radius 50.
            const bool far = unit(gen) < 0.02f;
            if (far)
                world *= 1.5f + unit(gen);
            f.outlier.push_back(far);
            // the frame holds the point in its own coordinates: undo scan and frame transforms
            double w[3] = {world[0] - scanPose[3], world[1] - scanPose[7], world[2] - scanPose[11]};
            // The rotations are orthonormal, so the transpose inverts them: with the translation
            // taken off, row r of the inverse is column r of the matrix. The scan transform is
            // undone first because it is the outer one.
            double u[3];
            for (int r = 0; r < 3; ++r)
                u[r] = scanPose[r] * w[0] + scanPose[4 + r] * w[1] + scanPose[8 + r] * w[2];
            const double v[3] = {u[0] - pose[3], u[1] - pose[7], u[2] - pose[11]};
            point3f local;
            for (int r = 0; r < 3; ++r)
                local[r] = static_cast<float>(pose[r] * v[0] + pose[4 + r] * v[1] + pose[8 + r] * v[2]);
            frame->cloud().points.push_back(local);
            f.world.push_back(world);
        }
        f.s->addFrame(frame, pose);
    }
    return f;
}

// The filter's rule in double with a brute-force search: mean distance to the 6 nearest points
// (itself included) above mean + half the standard deviation is an outlier.
std::vector<char> reference(const std::vector<point3f>& p)
{
    const std::size_t n = p.size();
    std::vector<double> mean(n);
    qelta::algorithms::parallelForWithExceptions(qelta::algorithms::processorCount(), 0, static_cast<long long>(n), [&](int, long long i) {
        std::vector<double> d(n);
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += (double(p[i][k]) - p[j][k]) * (double(p[i][k]) - p[j][k]);
            d[j] = s;
        }
        // Ordering by squared distance gives the same six as ordering by distance, so roots are
        // taken of those six alone. The point's own zero is among them. At least six points are
        // needed here.
        std::partial_sort(d.begin(), d.begin() + 6, d.end());
        double sum = 0.0;
        for (int k = 0; k < 6; ++k)
            sum += std::sqrt(d[k]);
        mean[i] = sum / 6.0;
    }, 64);
    double s = 0.0, q = 0.0;
    for (double m : mean) {
        s += m;
        q += m * m;
    }
    // Sample deviation from running sums. Means 1, 2, 3 give s = 6 and q = 14, so the deviation is
    // sqrt((14 - 12) / 2) = 1 and the threshold 0.5 + 2 = 2.5: just the third is an outlier.
    const double threshold = std::sqrt((q - s * s / n) / (n - 1)) * 0.5 + s / n;
    std::vector<char> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = mean[i] > threshold;
    return out;
}

// Turns the marks into the form of the reference: a zero byte is an outlier, a nonzero one a point
// that is kept.
std::vector<char> flagsOf(const scan& s)
{
    std::vector<char> out;
    for (int j = 0; j < s.frameCount(); ++j) {
        const auto& bytes = s.frameAt(j)->cloud().perPointBytes;
        EXPECT_EQ(bytes.size(), s.frameAt(j)->cloud().points.size());
        for (auto b : bytes)
            out.push_back(b == 0);
    }
    return out;
}

TEST(StatisticalFilter, AgreesWithAReferenceOnAnyThreadCountAndFindsTheOutliers)
{
    auto frames = threeFrames(5, 4000);
    const auto expected = reference(frames.world);
    for (int threads : {1, 8}) {
        // marks from an earlier run must not survive
        frames.s->frameAt(1)->cloud().perPointBytes.assign(7, 0);
        algorithmData record;
        record.input = {frames.s};
        record.threads = threads;
        statisticalOutlierRemouval filter;
        testing::internal::CaptureStdout();
        ASSERT_EQ(runAlgorithm(filter, &record), resultSuccess);
        testing::internal::GetCapturedStdout();
        const auto flags = flagsOf(*frames.s);
        // The loop below indexes both vectors together, so a wrong count has to end the test here.
        ASSERT_EQ(flags.size(), expected.size());
        std::size_t agree = 0, outliers = 0, caught = 0;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            agree += flags[i] == expected[i] ? 1 : 0;
            outliers += frames.outlier[i] ? 1 : 0;
            caught += frames.outlier[i] && flags[i] ? 1 : 0;
        }
        // Of 12,000 points at most 12 may differ: local coordinates are rounded to float, so a
        // mean distance right at the threshold can fall on either side.
        EXPECT_GE(agree, 0.999 * flags.size()) << threads;
        EXPECT_GE(caught, 0.95 * outliers) << threads;
    }
}

TEST(StatisticalFilter, CancelAndTooFewPointsLeaveTheMarksAlone)
{
    // 40,000 points make two blocks; the cancel comes before the second.
    auto frames = threeFrames(6, 14000);
    algorithmData record;
    record.input = {frames.s};
    record.threads = 1;
    testsupport::cancelAfter cancel(3);
    record.cancel = &cancel;
    statisticalOutlierRemouval filter;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runAlgorithm(filter, &record), resultCancelled);
    testing::internal::GetCapturedStdout();
    // Marks must not appear for the part that was done before the cancel: each frame keeps the
    // empty array it started with.
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(frames.s->frameAt(j)->cloud().perPointBytes.empty());

    // A scan of meshes has no cloud points: a message, nothing marked; the next scan is filtered.
    auto meshes = scan::create(2);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    meshes->addFrame(std::make_shared<triMesh>(), identity);
    algorithmData two;
    two.input = {meshes, threeFrames(7, 300).s};
    two.threads = 4;
    statisticalOutlierRemouval again;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runAlgorithm(again, &two), resultSuccess);
    const std::string out = testing::internal::GetCapturedStdout();
    // The 0 matches the scan's place in the input list, not the 2 passed to scan::create.
    EXPECT_NE(out.find("statistical outliers removal failed: not enough valid vertices. Scan: 0\n"), std::string::npos);
    EXPECT_EQ(two.input[1]->frameAt(0)->cloud().perPointBytes.size(), 300u);

    // With no input at all the run fails, and the failure arrives as a result code, not as an
    // exception in the caller.
    algorithmData empty;
    statisticalOutlierRemouval none;
    EXPECT_EQ(runAlgorithm(none, &empty), resultStdException);
}

} // namespace
