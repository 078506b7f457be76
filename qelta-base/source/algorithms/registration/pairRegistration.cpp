#include "algorithms/registration/pairRegistration.h"

#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "algorithms/registration/icp.h"
#include "algorithms/registration/rigidTransform.h"
#include "scanner/matching/TextureMatcher.h"

namespace qelta::algorithms {

std::int32_t pairSettingsType(std::int32_t a, std::int32_t b)
{
    if (a == 1 && b == 1)
        return 1;
    auto loose = [](std::int32_t t) { return t == -1 || t == 0 || t == 3 || t == 4; };
    return loose(a) || loose(b) ? 3 : 2;
}

namespace {

// Keypoint matches of A against B as fixed pairs, with the motion they fit (A's coordinates into
// B's); none when either side lacks keypoints or the fit fails.
bool keypointPairs(const representationType& A, const representationType& B, icpCorrespondences& pairs, Pose& fit,
                   std::uint64_t seed)
{
    const scanner::TextureMatcher matcher(scanner::makeTextureMatcherSettings(),
                                          [seed] { return static_cast<std::uint32_t>(seed ^ (seed >> 32)); });
    const auto matches = matcher.match(*A.getKeypoints(), *B.getKeypoints());
    const auto result = scanner::estimateMatchTransform(matches);
    if (result.status != 0)
        return false;
    fit = Eigen::Map<const Eigen::Matrix4d>(result.transform.data());
    for (const auto& m : matches)
        pairs.emplace_back(m.sourcePoint, m.targetPoint, -1.0f);
    return true;
}

bool markerPairs(const representationType& A, const representationType& B, icpCorrespondences& pairs, Pose& fit)
{
    std::vector<point3f> a, b;
    for (const auto& m : A.getMarkers())
        a.push_back(m.centre);
    for (const auto& m : B.getMarkers())
        b.push_back(m.centre);
    if (a.size() < 3 || b.size() < 3)
        return false;
    icpCorrespondences matched;
    matrix4d transform;
    if (!matchMarkers(a, b, matched, transform, -1.0f) || matched.empty())
        return false;
    fit = poseFromRows(transform.data());
    for (const auto& c : matched)
        pairs.emplace_back(c.source, c.target, -1.0f);
    return true;
}

icpSettingsPtr withSampling(icpSettingsPtr settings, float fraction, std::uint64_t seed, bool skipBorders)
{
    settings->sample_fraction = fraction;
    settings->seed = seed;
    settings->use_skip_mask = skipBorders;
    return settings;
}

// True when no point of A, moved by `AtoB` into B's coordinates, can lie within `reach` of a point
// of B: their bounding boxes, A's carried over whole, stay further apart than that.
bool outOfReach(const representationType& A, const Pose& AtoB, const representationType& B, double reach)
{
    if (A.pointCount() == 0 || B.pointCount() == 0)
        return false;
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity()), high = -low;
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector3d c((corner & 1 ? A.boxMax() : A.boxMin()).x(), (corner & 2 ? A.boxMax() : A.boxMin()).y(),
                                (corner & 4 ? A.boxMax() : A.boxMin()).z());
        const Eigen::Vector3d moved = AtoB.topLeftCorner<3, 3>() * c + AtoB.topRightCorner<3, 1>();
        low = low.cwiseMin(moved);
        high = high.cwiseMax(moved);
    }
    for (int d = 0; d < 3; ++d)
        if (low[d] > B.boxMax()[d] + reach || high[d] < B.boxMin()[d] - reach)
            return true;
    return false;
}

} // namespace

std::shared_ptr<registeredPair> registerPair(const representationPtr& A, const Pose& poseA, const representationPtr& B,
                                             const Pose& poseB, float sampleFraction, bool allowCoarse,
                                             std::uint64_t seed, bool withinScan)
{
    // Where the poses put A in B's coordinates: the motion any correction is judged against.
    const Pose motion = poseB.inverse() * poseA;
    Pose M = Pose::Identity();
    icpCorrespondences fixed;
    if (A->hasKeypoints() && B->hasKeypoints()) {
        Pose fit;
        if (keypointPairs(*A, *B, fixed, fit, registrationSeed({seed, 0})))
            M = fit;
    } else if (A->hasMarkers() && B->hasMarkers()) {
        Pose fit;
        if (markerPairs(*A, *B, fixed, fit))
            M = fit;
    }

    const std::int32_t type = pairSettingsType(A->getSettingsType(), B->getSettingsType());
    const auto judge = makeIcpSettings(type);
    auto result = std::make_shared<registeredPair>();
    result->transform = rowsFromPose(motion);
    // Clouds too far apart for any correspondence: every run would fail at its first search.
    // Groups of a long scan are mostly such pairs.
    if (outOfReach(*A, motion, *B, judge->max_distance) && (fixed.empty() || outOfReach(*A, M, *B, judge->max_distance)))
        return result;

    std::vector<correctionAttempt> attempts;
    // Led by the fixed pairs from where they put A (their local fit), every surface pair counting.
    if (!fixed.empty())
        attempts.push_back({Mat4(M), fixed, withSampling(makeIcpSettings(type), sampleFraction, registrationSeed({seed, 2}), false),
                            nullptr});
    // Surface points alone from the poses' motion: within a scan they leave out the pairs that end
    // on a border point of either cloud, which on a narrow overlap are most of the pairs and pull
    // the clouds along each other.
    attempts.push_back({Mat4(motion), {},
                        withSampling(makeIcpSettings(type), sampleFraction, registrationSeed({seed, fixed.empty() ? 2u : 3u}), withinScan),
                        allowCoarse ? withSampling(makeCoarseIcpSettings(type), sampleFraction, registrationSeed({seed, 1}), withinScan)
                                    : nullptr});
    const checkedRegistration checked = registerChecked(A->getIcpData(), Mat4(motion), B->getIcpData(), attempts, *judge,
                                                        scannerNoise(type));
    static_cast<icp_statistics&>(*result) = checked.icp;
    result->history.clear();
    result->transform = rowsFromPose(Pose(checked.placement));
    result->outcome = checked.outcome;
    result->meeting = checked.meeting;
    result->atMotion = checked.atMotion;
    return result;
}

float loopClosureError(const float* points, std::uint64_t n, const std::vector<Pose>& chain)
{
    if (chain.empty() || n == 0 || !points)
        return 0.0f;
    Pose P = Pose::Identity();
    for (const auto& T : chain)
        P = T * P;
    const Eigen::Matrix3d D = P.topLeftCorner<3, 3>() - Eigen::Matrix3d::Identity();
    const Eigen::Vector3d t = P.topRightCorner<3, 1>();
    float sum = 0.0f;
    std::uint64_t summed = 0;
    for (std::uint64_t i = 0; i < n; i += 50, ++summed) {
        const Eigen::Vector3d p(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
        sum += static_cast<float>((D * p + t).norm());
    }
    // The mean over the points actually summed.
    const float mean = sum / static_cast<float>(summed);
    return std::isnan(mean) ? std::numeric_limits<float>::infinity() : mean;
}

} // namespace qelta::algorithms
