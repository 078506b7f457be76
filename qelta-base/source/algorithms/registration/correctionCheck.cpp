#include "algorithms/registration/correctionCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/pointTree.h"

namespace qelta::algorithms {

namespace {

// The evidence a correction must show: a fit tighter by this share of the starting one and by a
// tenth of the scanner's noise, keeping at least half of the overlap. A wider overlap at the same
// fit is no evidence: it is what a turn about a cylinder's axis or a slide on a plane gives.
constexpr double kFitGain = 0.2;
constexpr double kFitGainOfNoise = 0.1;
constexpr double kKeptShare = 0.5;

// A pair whose partner lies further along the surface than this many point spacings of the
// partner's cloud ends on that cloud's border.
constexpr double kBorderSpacings = 3.0;

// The starting placement stands as a placement when at least this share of the points meet a
// partner and they fit within this share of the ICP's reach.
constexpr double kLeastShare = 0.02;
constexpr double kLooseFit = 0.1;

std::uint64_t strideOf(std::uint64_t count, std::uint64_t lookAt)
{
    return std::max<std::uint64_t>(1, count / std::max<std::uint64_t>(1, lookAt));
}

// The typical distance between neighbouring points of a cloud: the median distance from about 64
// of its points, evenly spread, to their nearest other point.
double spacingOf(const icp_data& cloud)
{
    std::vector<double> distances;
    const std::uint64_t stride = strideOf(cloud.count, 64);
    for (std::uint64_t i = 0; i < cloud.count; i += stride) {
        std::size_t found[2];
        float squared[2];
        if (cloud.index->nearest(pointAt(cloud.points, i).data(), 2, std::numeric_limits<float>::max(), found, squared) == 2)
            distances.push_back(std::sqrt(static_cast<double>(squared[1])));
    }
    if (distances.empty())
        return 0.0;
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2), distances.end());
    return distances[distances.size() / 2];
}

// Pairs from every stride-th point of `from` (placed by `move` into the coordinates of `into`),
// each with its nearest point of `into` within the reach and a compatible normal. Those that end on
// a border of `into` count as `borders`: on a point its mask marks, or (for a cloud without faces,
// whose border no mask marks) on a point that lies along the surface further from the moved point
// than a few of the cloud's point spacings, where the moved point lies beyond what `into` saw. The
// others add their squared point-to-plane distance (against the partner's normal) to `residuals`.
// Returns how many points were looked at.
std::uint64_t meet(const icp_data& from, const Mat4& move, const icp_data& into, const icp_settings& settings,
                   std::uint64_t stride, std::vector<double>& residuals, std::uint64_t& borders)
{
    const double beyond = kBorderSpacings * spacingOf(into);
    std::uint64_t looked = 0;
    for (std::uint64_t i = 0; i < from.count; i += stride, ++looked) {
        const point3f p = applyPoint(move, pointAt(from.points, i));
        float d = 0.0f;
        const std::size_t j = into.index->nearest(p.data(), settings.search_radius, d);
        if (j == pointTree::none)
            continue;
        const point3f n = rotateVector(move, pointAt(from.normals, i));
        const point3f& m = pointAt(into.normals, j);
        if (settings.normal_test && !(n[0] * m[0] + n[1] * m[1] + n[2] * m[2] > settings.min_normal_dot))
            continue;
        const point3f& q = pointAt(into.points, j);
        const double along = (double(p[0]) - q[0]) * m[0] + (double(p[1]) - q[1]) * m[1] + (double(p[2]) - q[2]) * m[2];
        // A border point stands for all the surface beyond it that the other cloud did not see:
        // a pair ending there says the clouds meet, but not how well they fit.
        const double aside = static_cast<double>(d) - along * along;
        if ((!into.skip_mask.empty() && into.skip_mask.test(j)) || (beyond > 0.0 && aside > beyond * beyond)) {
            ++borders;
            continue;
        }
        residuals.push_back(along * along);
    }
    return looked;
}

// The correction a run reports as the placement it reached, from its start.
Mat4 reached(const icp_statistics& run, const Mat4& start)
{
    return toMat4(run.transform) * start;
}

} // namespace

cloudMeeting measureMeeting(const icp_data& source, const Mat4& sourceToTarget, const icp_data& target,
                            const icp_settings& settings, std::uint64_t lookAt)
{
    cloudMeeting m;
    m.fit = std::numeric_limits<double>::max();
    if (!source.points || !source.normals || !target.points || !target.normals || !target.index || source.count == 0 ||
        target.count == 0)
        return m;
    std::vector<double> forward, reverse;
    std::uint64_t forwardBorders = 0, reverseBorders = 0;
    const std::uint64_t forwardStride = strideOf(source.count, lookAt), reverseStride = strideOf(target.count, lookAt);
    const std::uint64_t lookedForward = meet(source, sourceToTarget, target, settings, forwardStride, forward, forwardBorders);
    std::uint64_t lookedReverse = 0;
    if (source.index)
        lookedReverse = meet(target, sourceToTarget.inverse(), source, settings, reverseStride, reverse, reverseBorders);
    m.share = static_cast<double>(forward.size() + reverse.size() + forwardBorders + reverseBorders) /
              static_cast<double>(lookedForward + lookedReverse);
    m.pairs = (forward.size() + forwardBorders) * forwardStride + (reverse.size() + reverseBorders) * reverseStride;
    m.borderPairs = forwardBorders * forwardStride + reverseBorders * reverseStride;
    std::vector<double> residuals(std::move(forward));
    residuals.insert(residuals.end(), reverse.begin(), reverse.end());
    m.measured = residuals.size();
    // Too few pairs to tell a fit from chance (the ICP's own least number).
    if (residuals.size() < 12)
        return m;
    // the farthest tenth left out, as the ICP leaves it out
    const std::size_t keep = std::max<std::size_t>(1, residuals.size() - residuals.size() / 10);
    std::nth_element(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(keep - 1), residuals.end());
    double sum = 0.0;
    for (std::size_t i = 0; i < keep; ++i)
        sum += residuals[i];
    m.fit = std::sqrt(sum / static_cast<double>(keep));
    return m;
}

double scannerNoise(std::int32_t type)
{
    return type == 1 ? 0.025 : type == 2 ? 0.05 : 0.1;
}

bool verifiesCorrection(const cloudMeeting& stored, const cloudMeeting& corrected, double noise)
{
    // Where the starting placement gives no fit to compare with, nothing shows that the run found
    // the place the clouds meet rather than pulled them into one another.
    if (!(stored.fit < std::numeric_limits<double>::max()) || !(corrected.fit < std::numeric_limits<double>::max()))
        return false;
    return corrected.fit <= stored.fit * (1.0 - kFitGain) - kFitGainOfNoise * noise &&
           corrected.share >= kKeptShare * stored.share;
}

bool fitsWhereItIs(const cloudMeeting& meeting, const icp_settings& settings)
{
    return meeting.share >= kLeastShare && meeting.fit <= kLooseFit * static_cast<double>(settings.max_distance);
}

checkedRegistration registerChecked(const icpDataPtr& source, const Mat4& motion, const icpDataPtr& target,
                                    const std::vector<correctionAttempt>& attempts, const icp_settings& judge,
                                    double noise)
{
    checkedRegistration result;
    result.placement = motion;
    if (!source || !target)
        return result;
    const cloudMeeting before = measureMeeting(*source, motion, *target, judge);
    result.meeting = before;
    result.atMotion = before;
    bool corrected = false;
    for (const auto& attempt : attempts) {
        // After a verified correction, a later attempt refines it: it starts where that one ended
        // and must show its own gain over it.
        Mat4 start = corrected ? result.placement : attempt.start;
        if (attempt.coarse && !corrected) {
            icp coarse(attempt.coarse);
            icp_statistics out;
            if (coarse.run(source, fromMat4(start), target, qelta::types::identity4d(), out))
                start = reached(out, start);
        }
        icp fine(attempt.fine);
        icp_statistics run;
        bool ok = fine.run(source, fromMat4(start), target, qelta::types::identity4d(), run, attempt.fixed);
        if (!ok && !attempt.fixed.empty()) {
            run = icp_statistics();
            ok = fine.run(source, fromMat4(start), target, qelta::types::identity4d(), run);
        }
        run.history.clear();
        if (!ok) {
            if (!corrected)
                result.icp = std::move(run);
            continue;
        }
        const Mat4 placement = reached(run, start);
        const cloudMeeting after = measureMeeting(*source, placement, *target, judge);
        if (verifiesCorrection(result.meeting, after, noise) && fitsWhereItIs(after, judge)) {
            corrected = true;
            result.outcome = checkedCorrection::corrected;
            result.placement = placement;
            result.meeting = after;
            result.icp = std::move(run);
        } else if (!corrected) {
            result.icp = std::move(run);
        }
    }
    if (!corrected)
        result.outcome = fitsWhereItIs(before, judge) ? checkedCorrection::kept : checkedCorrection::failed;
    return result;
}

} // namespace qelta::algorithms
