// The two RANSAC plane fitters of the program. `RansacPlaneFit` (plane as unit normal and offset,
// its own Mersenne twister per fit) fits the surface around an image keypoint when keypoints are
// lifted onto a frame; `ransac` (plane as point and unit normal, the C run time's sequence of the
// calling thread) refines the floor plane. Both draw 3-point samples, shrink their iteration
// budget from a table indexed by the outlier percentage whenever a better plane turns up, and
// finish with a least-squares refit repeated while the inlier set grows.
// Samples of (nearly) collinear points are rejected and a distance that is not a number never
// makes a point an inlier. `ransac` throws std::invalid_argument for a bad outlier limit or fewer
// than 3 points; `RansacPlaneFit` never throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "scanner/clouds/Cloud.h"
#include "scanner/matching/RansacSampling.h"

namespace scanner {

// The points p with n . p + d = 0; n has unit length.
struct Plane {
    CloudPoint normal{0.f, 0.f, 0.f};
    float d = 0.f;
};

class PlaneFit {
public:
    struct Result {
        bool found = false;
        Plane plane;
        std::int32_t inliers = 0;
    };

    virtual ~PlaneFit() = default;
    // `normals` is empty or holds one normal per point.
    virtual Result fit(CloudPoints points, CloudPoints normals) const = 0;
    // Mean of the points within the inlier distance of the plane (no normal test); none when no
    // point is that close.
    virtual std::optional<CloudPoint> inlierCentroid(CloudPoints points, const Plane& plane) const = 0;
};

// Fixed settings: 3-point samples, the iteration table for confidence 0.997300204, expected
// outlier share 0.75, inlier distance 1.0, at least 5 points. With normals, an inlier also needs
// n . normal above the cosine given at construction.
class RansacPlaneFit : public PlaneFit {
public:
    // `seeds` seeds each fit (std::invalid_argument when empty).
    RansacPlaneFit(float normalCosine, SeedSource seeds);

    // Not found for fewer than 5 points or when no sample leaves at most 75 % outliers.
    Result fit(CloudPoints points, CloudPoints normals) const override;
    std::optional<CloudPoint> inlierCentroid(CloudPoints points, const Plane& plane) const override;

    const RansacIterationTable& iterationTable() const { return table_; }

private:
    bool isInlier(const Plane& plane, const CloudPoint& p, const CloudPoint* normal) const;
    std::vector<std::size_t> inliersOf(const Plane& plane, CloudPoints points, CloudPoints normals) const;

    RansacIterationTable table_{};
    float maxOutlierFraction_ = 0.75f;
    float inlierDistanceLimit_ = 1.0f;
    float normalCosine_;
    std::int64_t minPoints_ = 5;
    SeedSource seeds_;
};

// Plane through `point` with unit normal `normal`: signed distance normal . (p - point).
struct PointNormalPlane {
    CloudPoint point{0.f, 0.f, 0.f};
    CloudPoint normal{0.f, 0.f, 1.f};
};

// Iterations for 3-point samples at confidence 0.9997, by outlier percentage:
// t[0] = 1, t[i] = 1 - trunc(-log10(0.0003) / log10(1 - (1 - i / 100)^3)).
const std::array<std::int32_t, 100>& ransacIterationTable();

// Three distinct indices below n, ascending, from the C run time's sequence of this thread.
// Throws std::invalid_argument "select_random_subset : incorrect input" for n below 3.
std::array<std::size_t, 3> select_random_subset(std::size_t n);

// Fits a plane with at most `outlierLimit` percent outliers (0..99, else std::invalid_argument
// "ransac: incorrect outlier_limit value."), a point being an inlier when its distance is below
// `inlierDistance`. True: `plane` is the refined plane. False: `plane` holds the best sample
// plane when there was one, else it is unchanged.
bool ransac(const std::vector<CloudPoint>& points, PointNormalPlane& plane, int outlierLimit, float inlierDistance);

} // namespace scanner
