/*
 * Finds the plane that most points lie close to, by two separate routes. RansacPlaneFit::fit
 * samples with a seeded ConsensusSampler, can also test point normals, and describes a plane by
 * normal and offset; ransac draws through crtRand, judges by distance alone, and uses a point and
 * a normal. Both try planes through three points, lower the iteration budget as the outlier share
 * falls, and refit the winner by least squares while its inlier set grows.
 */
#include "scanner/planes/RansacPlaneFit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "platform/crtRand.h"

namespace scanner {

namespace {

constexpr float kFloatEpsilon = 1.1920929e-7f;

// The samples' right-angle test of both fitters: the sample is skipped when the dot product is
// exactly 0 or not a number.
bool rightAngleAtThird(const CloudPoint& p0, const CloudPoint& p1, const CloudPoint& p2)
{
    const float dot = (p0 - p2) | (p1 - p2);
    return dot == 0.f || std::isnan(dot);
}

// u x v normalised; none when the cross product is too short against |u| |v| to give a direction
// (collinear or coincident points).
std::optional<CloudPoint> unitCross(const CloudPoint& u, const CloudPoint& v)
{
    const CloudPoint c = u % v;
    const float length = c.norm();
    // Scaling by both lengths turns this into a bound on the sine of the angle, whatever the
    // units. The comparison is negated so that zero vectors and NaN also return none.
    if (!(length > u.norm() * v.norm() * kFloatEpsilon))
        return std::nullopt;
    return c / length;
}

struct LeastSquaresPlane {
    CloudPoint point;
    CloudPoint normal;
};

// Mean of the chosen points and the direction of least spread (smallest eigenvalue of the
// scatter matrix), turned to the side of `towards`. `indices` is not empty.
LeastSquaresPlane fitPlaneLeastSquares(CloudPoints points, const std::vector<std::size_t>& indices,
                                       const CloudPoint& towards)
{
    CloudPoint mean(0.f, 0.f, 0.f);
    for (auto i : indices)
        mean += points[static_cast<std::int64_t>(i)];
    mean /= static_cast<float>(indices.size());
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (auto i : indices) {
        const CloudPoint d = points[static_cast<std::int64_t>(i)] - mean;
        const Eigen::Vector3d e(d[0], d[1], d[2]);
        scatter += e * e.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
    // Eigen sorts the eigenvalues in ascending order, which puts the vector of the smallest in
    // column 0.
    const Eigen::Vector3d n = solver.eigenvectors().col(0);
    CloudPoint normal(static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()));
    // The eigenvector's sign is arbitrary; keep the orientation of the plane being refined, which
    // the normal test of the inliers depends on.
    if ((normal | towards) < 0.f)
        normal = -normal;
    return {mean, normal};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RansacPlaneFit

RansacPlaneFit::RansacPlaneFit(float normalCosine, SeedSource seeds)
    : normalCosine_(normalCosine), seeds_(requireSeeds(std::move(seeds), "the plane fit"))
{
    makeRansacIterationTable(table_, 3, 0.997300204);
}

bool RansacPlaneFit::isInlier(const Plane& plane, const CloudPoint& p, const CloudPoint* normal) const
{
    // NaN distances and cosines fail both comparisons.
    if (!(std::abs((plane.normal | p) + plane.d) < inlierDistanceLimit_))
        return false;
    // The cosine is signed: a point normal facing the opposite way gives -1 and fails, so the
    // orientation of the plane matters as soon as normals are given.
    return !normal || (plane.normal | *normal) > normalCosine_;
}

std::vector<std::size_t> RansacPlaneFit::inliersOf(const Plane& plane, CloudPoints points, CloudPoints normals) const
{
    std::vector<std::size_t> inliers;
    const bool withNormals = normals.count == points.count;
    for (std::int64_t i = 0; i < points.count; ++i) {
        if (isInlier(plane, points[i], withNormals ? &normals[i] : nullptr))
            inliers.push_back(static_cast<std::size_t>(i));
    }
    return inliers;
}

PlaneFit::Result RansacPlaneFit::fit(CloudPoints points, CloudPoints normals) const
{
    Result result;
    if (points.count < minPoints_)
        return result;
    if (!normals.empty() && normals.count != points.count)
        normals = CloudPoints(); // one normal per point or none at all
    const auto n = static_cast<std::size_t>(points.count);
    // The ratio 3 / n yields three indices per draw. sample[2] is read below, so minPoints_ has to
    // be at least 3.
    ConsensusSampler sampler(seeds_(), 3.0f / static_cast<float>(n));

    auto budgetFor = [&](float share) {
        // The shares passed in are at most 0.99, which keeps the index within 99. A share of 0.25
        // reads entry 25, 11 iterations, unless maxOutlierFraction_ is lower.
        return table_[static_cast<std::size_t>(static_cast<std::int32_t>(std::min(maxOutlierFraction_, share) * 100.f))];
    };
    std::int64_t budget = budgetFor(0.99f);
    float best = 0.99f;
    std::optional<Plane> bestPlane;
    std::vector<std::size_t> sample;
    for (std::int64_t iteration = 0; iteration < budget; ++iteration) {
        sampler.sample(n, sample);
        const CloudPoint& p0 = points[static_cast<std::int64_t>(sample[0])];
        const CloudPoint& p1 = points[static_cast<std::int64_t>(sample[1])];
        const CloudPoint& p2 = points[static_cast<std::int64_t>(sample[2])];
        // Skipped samples still count as iterations, so degenerate input cannot keep the loop
        // running.
        if (rightAngleAtThird(p0, p1, p2))
            continue;
        const auto normal = unitCross(p2 - p0, p1 - p0);
        if (!normal)
            continue;
        const Plane plane{*normal, -(*normal | p0)};
        const float share =
            1.f - static_cast<float>(inliersOf(plane, points, normals).size()) / static_cast<float>(n);
        if (share < best) {
            bestPlane = plane;
            // Accepted shares strictly fall and the table's entries fall with them, so the budget
            // cannot grow.
            budget = budgetFor(share);
            best = share;
        }
    }
    if (!bestPlane || best > maxOutlierFraction_)
        return result;

    // Refit while the inlier set grows.
    Plane plane = *bestPlane;
    std::vector<std::size_t> inliers = inliersOf(plane, points, normals);
    // The least-squares fit divides by the number of indices.
    if (inliers.empty())
        return result;
    for (;;) {
        const auto ls = fitPlaneLeastSquares(points, inliers, plane.normal);
        plane = Plane{ls.normal, -(ls.normal | ls.point)};
        auto next = inliersOf(plane, points, normals);
        // Strict growth bounded by n ends the loop: counts of 40, 46 and 46 stop it after the
        // second refit.
        const bool grew = next.size() > inliers.size();
        // The count belongs to the plane just refitted, which is the one returned, even if it is
        // smaller than the set the plane was fitted to.
        result.inliers = static_cast<std::int32_t>(next.size());
        if (!grew)
            break;
        inliers.swap(next);
    }
    result.found = true;
    result.plane = plane;
    return result;
}

std::optional<CloudPoint> RansacPlaneFit::inlierCentroid(CloudPoints points, const Plane& plane) const
{
    CloudPoint sum(0.f, 0.f, 0.f);
    std::size_t count = 0;
    for (const auto& p : points) {
        // Without a normal only distance decides, so the centroid can include points that fit()
        // left out because of their normals.
        if (isInlier(plane, p, nullptr)) {
            sum += p;
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return sum / static_cast<float>(count);
}

// ---------------------------------------------------------------------------------------------
// ransac

const std::array<std::int32_t, 100>& ransacIterationTable()
{
    // Built on the first call and then shared; C++ initialises a local static once even when
    // threads race to it.
    static const std::array<std::int32_t, 100> table = [] {
        std::array<std::int32_t, 100> t{};
        t[0] = 1;
        for (int i = 1; i < 100; ++i) {
            const double w = 1.0 - 0.01 * i;
            // The logarithm is negative, so subtracting the truncated quotient rounds the count
            // up. For i = 50 it is 3.5229 / -0.0580 = -60.7, truncated to -60, and the entry is
            // 61.
            t[static_cast<std::size_t>(i)] =
                1 - static_cast<std::int32_t>(std::trunc(3.5228787452803854 / std::log10(1.0 - w * w * w)));
        }
        return t;
    }();
    return table;
}

std::array<std::size_t, 3> select_random_subset(std::size_t n)
{
    if (n < 3)
        throw std::invalid_argument("select_random_subset : incorrect input");
    std::array<std::size_t, 3> chosen{};
    for (std::size_t i = 0; i < 3; ++i) {
        // With crtRand between 0 and 32767, j stays below n - i, the number of indices still free.
        auto j = static_cast<std::size_t>(static_cast<double>(platform::crtRand()) * static_cast<double>(n - i) *
                                          (1.0 / 32768.0));
        // Step over the indices already taken, in ascending order, so j lands on a free one.
        for (std::size_t k = 0; k < i; ++k) {
            // With 1 and 3 taken out of five, a draw of 1 becomes 2, and a draw of 2 becomes 3 and
            // then 4.
            if (j >= chosen[k])
                ++j;
        }
        chosen[i] = j;
        // The stepping relies on this order: with 3 held before 1, a draw of 2 would end on 3,
        // which is taken.
        std::sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    return chosen;
}

namespace {

bool isCloseTo(const PointNormalPlane& plane, const CloudPoint& p, float distance)
{
    const float signedDistance = plane.normal | (p - plane.point);
    return static_cast<double>(std::abs(signedDistance)) < static_cast<double>(distance);
}

std::vector<std::size_t> planeInliers(const std::vector<CloudPoint>& points, const PointNormalPlane& plane,
                                      float distance)
{
    std::vector<std::size_t> inliers;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (isCloseTo(plane, points[i], distance))
            inliers.push_back(i);
    }
    return inliers;
}

PointNormalPlane refinePlane(const std::vector<CloudPoint>& points, PointNormalPlane plane, float distance)
{
    auto inliers = planeInliers(points, plane, distance);
    // With nothing to fit, the plane is returned unchanged.
    if (inliers.empty())
        return plane;
    const CloudPoints view(points);
    for (;;) {
        const auto ls = fitPlaneLeastSquares(view, inliers, plane.normal);
        plane = PointNormalPlane{ls.point, ls.normal};
        auto next = planeInliers(points, plane, distance);
        if (next.size() <= inliers.size())
            return plane;
        inliers.swap(next);
    }
}

} // namespace

bool ransac(const std::vector<CloudPoint>& points, PointNormalPlane& plane, int outlierLimit, float inlierDistance)
{
    if (outlierLimit > 99 || outlierLimit < 0)
        throw std::invalid_argument("ransac: incorrect outlier_limit value.");
    const auto& table = ransacIterationTable();
    std::int64_t budget = table[static_cast<std::size_t>(outlierLimit)];
    double best = 0.99;
    bool found = false;
    for (std::int64_t iteration = 0; iteration < budget; ++iteration) {
        // Fewer than three points throw from here, because the budget is at least 1.
        const auto s = select_random_subset(points.size());
        const CloudPoint& p0 = points[s[0]];
        const CloudPoint& p1 = points[s[1]];
        const CloudPoint& p2 = points[s[2]];
        if (rightAngleAtThird(p0, p1, p2))
            continue;
        const CloudPoint centre = (p0 + p1 + p2) / 3.f;
        const auto normal = unitCross(p0 - centre, p1 - centre);
        if (!normal)
            continue;
        const PointNormalPlane candidate{centre, *normal};
        const double share = 1.0 - static_cast<double>(planeInliers(points, candidate, inlierDistance).size()) /
                                       static_cast<double>(points.size());
        if (share < best) {
            // The caller's plane is written before the limit is checked, so it can be changed even
            // when the result is false.
            plane = candidate;
            // Truncated to whole percent and capped by the limit: with a limit of 40, a share of
            // 0.255 reads entry 25 and a share of 0.6 reads entry 40.
            const auto percent = static_cast<int>(share * 100.0);
            budget = table[static_cast<std::size_t>(percent < outlierLimit ? percent : outlierLimit)];
            best = share;
            found = true;
        }
    }
    // Compared without truncation, so 40.5 percent fails a limit of 40. The refined plane is not
    // measured against the limit again.
    if (!found || best * 100.0 > outlierLimit)
        return false;
    plane = refinePlane(points, plane, inlierDistance);
    return true;
}

} // namespace scanner
