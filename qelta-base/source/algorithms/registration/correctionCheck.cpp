#include "algorithms/registration/correctionCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/pointTree.h"

namespace qelta::algorithms {

namespace {

// About this many points of each cloud are looked at: enough for shares and fits to a few parts in
// a thousand, a small part of what one ICP iteration searches.
constexpr std::uint64_t kLookedAt = 6000;

// The grain of the comparison: a correction whose overlap shrinks by less than this share of
// itself (a true correction trades a few pairs at the edge of the reach for a tighter fit of all
// the others), or whose fit loosens by less than this share of itself (or a hundredth of a unit),
// has changed nothing the measure can tell from its own noise.
constexpr double kShareGrain = 0.1;
constexpr double kFitGrain = 0.02;
constexpr double kFitFloor = 0.01;

// The scanner's motion stands as a placement when at least this share of the points meet a partner
// and they fit within this share of the ICP's reach.
constexpr double kLeastShare = 0.02;
constexpr double kLooseFit = 0.1;

std::uint64_t strideOf(std::uint64_t count)
{
    return std::max<std::uint64_t>(1, count / kLookedAt);
}

// Pairs from every stride-th point of `from` (placed by `move` into the coordinates of `into`),
// each with its nearest point of `into` within the reach and a compatible normal. Those that end on
// a border point of `into` count as `borders`; the others add their squared point-to-plane
// distance (against the partner's normal) to `residuals`. Returns how many points were looked at.
std::uint64_t meet(const icp_data& from, const Mat4& move, const icp_data& into, const icp_settings& settings,
                   std::vector<double>& residuals, std::uint64_t& borders)
{
    const std::uint64_t stride = strideOf(from.count);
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
        // A border point stands for all the surface beyond it that the other cloud did not see:
        // a pair ending there says the clouds meet, but not how well they fit.
        if (!into.skip_mask.empty() && into.skip_mask.test(j)) {
            ++borders;
            continue;
        }
        const point3f& q = pointAt(into.points, j);
        const double along = (double(p[0]) - q[0]) * m[0] + (double(p[1]) - q[1]) * m[1] + (double(p[2]) - q[2]) * m[2];
        residuals.push_back(along * along);
    }
    return looked;
}

} // namespace

cloudMeeting measureMeeting(const icp_data& source, const Mat4& sourceToTarget, const icp_data& target,
                            const icp_settings& settings)
{
    cloudMeeting m;
    m.fit = std::numeric_limits<double>::max();
    if (!source.points || !source.normals || !target.points || !target.normals || !target.index || source.count == 0 ||
        target.count == 0)
        return m;
    std::vector<double> forward, reverse;
    std::uint64_t forwardBorders = 0, reverseBorders = 0;
    const std::uint64_t lookedForward = meet(source, sourceToTarget, target, settings, forward, forwardBorders);
    std::uint64_t lookedReverse = 0;
    if (source.index)
        lookedReverse = meet(target, sourceToTarget.inverse(), source, settings, reverse, reverseBorders);
    m.share = static_cast<double>(forward.size() + reverse.size() + forwardBorders + reverseBorders) /
              static_cast<double>(lookedForward + lookedReverse);
    m.pairs = (forward.size() + forwardBorders) * strideOf(source.count) + (reverse.size() + reverseBorders) * strideOf(target.count);
    m.borderPairs = forwardBorders * strideOf(source.count) + reverseBorders * strideOf(target.count);
    std::vector<double> residuals(std::move(forward));
    residuals.insert(residuals.end(), reverse.begin(), reverse.end());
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

bool verifiesCorrection(const cloudMeeting& stored, const cloudMeeting& corrected)
{
    // Where the scanner's motion gives no fit to compare with, nothing shows that the run found the
    // place the frames meet rather than pulled them into one another.
    if (!(stored.fit < std::numeric_limits<double>::max()))
        return false;
    return corrected.share >= stored.share * (1.0 - kShareGrain) &&
           corrected.fit <= stored.fit + std::max(kFitFloor, kFitGrain * stored.fit);
}

bool fitsWhereItIs(const cloudMeeting& meeting, const icp_settings& settings)
{
    return meeting.share >= kLeastShare && meeting.fit <= kLooseFit * static_cast<double>(settings.max_distance);
}

checkedCorrection checkCorrection(const icp_data& source, const Mat4& stored, const Mat4& corrected,
                                  const icp_data& target, const icp_settings& settings, bool runSucceeded,
                                  icp_statistics& result)
{
    const cloudMeeting before = measureMeeting(source, stored, target, settings);
    const cloudMeeting after = runSucceeded ? measureMeeting(source, corrected, target, settings) : cloudMeeting{};
    // A correction must also place the frames where they fit: on a shape that looks alike when
    // turned (a bumpy ball), a run may settle in a wrong place that still fits better than a
    // scanner's jump did.
    if (runSucceeded && verifiesCorrection(before, after) && fitsWhereItIs(after, settings))
        return checkedCorrection::corrected;
    if (fitsWhereItIs(before, settings)) {
        result.error = static_cast<float>(before.fit);
        result.correspondence_count = before.pairs - before.pairs / 10;
        result.border_count = before.borderPairs;
        result.converged = true;
        return checkedCorrection::kept;
    }
    result.error = -1.0f;
    result.correspondence_count = 0;
    result.border_count = 0;
    result.converged = false;
    return checkedCorrection::failed;
}

} // namespace qelta::algorithms
