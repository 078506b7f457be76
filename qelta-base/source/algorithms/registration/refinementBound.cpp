/*
 * Reduces a rigid correction to its turn and the shift of one point, and accepts it when both stay
 * within their limits.
 */
#include "algorithms/registration/refinementBound.h"

#include <algorithm>
#include <cmath>

#include "algorithms/registration/icpRecords.h"

namespace qelta::algorithms {

correctionSize measureCorrection(const Eigen::Matrix4d& correction, const Eigen::Vector3d& centre)
{
    const Eigen::Matrix3d R = correction.topLeftCorner<3, 3>();
    // Rounding can lift the cosine of a zero turn (trace 3) just past 1, where acos gives NaN and
    // refinesMotion would refuse it.
    const double cosine = std::clamp((R.trace() - 1.0) / 2.0, -1.0, 1.0);
    // The translation column alone would mislead: it also grows when the cloud merely turns about
    // a centre far from the origin.
    const Eigen::Vector3d moved = R * centre + correction.topRightCorner<3, 1>();
    return {std::acos(cosine) * 180.0 / M_PI, (moved - centre).norm()};
}

double refinementReach(std::int32_t type)
{
    return makeCoarseIcpSettings(type)->max_distance;
}

bool refinesMotion(const Eigen::Matrix4d& correction, const Eigen::Vector3d& centre, double reach)
{
    const correctionSize size = measureCorrection(correction, centre);
    // A correction that is no number refines nothing.
    return size.degrees <= kRefinementDegrees && size.shift <= reach;
}

} // namespace qelta::algorithms
