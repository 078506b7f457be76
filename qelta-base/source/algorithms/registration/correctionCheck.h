// The one rule by which every registration decides whether it corrected the placement it started
// from or only slid the clouds along each other: frame onto frame and block onto block within a
// scan, in both registration stages, and group onto group within and across scans. A correction
// stands only with evidence: where it places the moved cloud, the two clouds fit tighter than
// where the starting placement (the scanner's motion, or the estimate made from it) puts it, by
// more than the measure's own noise, without the overlap collapsing. On a surface where sliding
// keeps the fit (a sphere, a tube, a plane) no correction shows such a gain, so the scanner's motion
// stands; a wider overlap alone is no evidence, as such a slide widens it too. Where a correction is
// refused, the motion stands, and the pair counts as placed when the clouds fit there.
// `registerChecked` runs the registrations that may find a correction (led by fixed pairs from
// texture keypoints or markers, then on surface points alone) and judges each by this rule; the
// ICP's own record of the run is handed back as the ICP measured it, beside the verdict.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/registration/icp.h"
#include "algorithms/registration/registrationMath.h"

namespace qelta::algorithms {

// How two clouds meet under one placement of the first (the source) in the second's coordinates.
struct cloudMeeting {
    // Of the points looked at on both sides, the share with a partner on the other side within the
    // ICP's reach and with a compatible normal (pairs ending on a border point included: they tell
    // how much the clouds cover of each other).
    double share = 0.0;
    // Root mean square point-to-plane distance of those pairs that do not end on a border point,
    // the farthest tenth left out; the largest double with fewer than 12 such pairs.
    double fit = 0.0;
    // The pairs found in all (border pairs among them), in the units of the ICP's own counts, as
    // if every point had been looked at.
    std::uint64_t pairs = 0;
    std::uint64_t borderPairs = 0;
    // The pairs whose distance entered `fit`, as looked at (not scaled).
    std::uint64_t measured = 0;
};

// About this many points of each cloud are looked at by the correction check.
constexpr std::uint64_t kMeetingPoints = 6000;

// Looks at an evenly spread subset of each cloud's points (about `lookAt`), the same subset for
// every placement, so that two placements compare point for point. The reverse direction needs
// the source's kd-tree; without it only the source's points are looked at.
cloudMeeting measureMeeting(const icp_data& source, const Mat4& sourceToTarget, const icp_data& target,
                            const icp_settings& settings, std::uint64_t lookAt = kMeetingPoints);

// The measuring noise of a scanner of this type (the scan's id, which is its ICP settings type):
// two placements whose fits differ by a fraction of it cannot be told apart. A fine scanner (type
// 1) measures to a few hundredths of a unit, type 2 to twice that; every other type is taken as a
// coarse one.
double scannerNoise(std::int32_t type);

// The correction that led from `stored` to `corrected` shows a gain beyond the measure's noise
// (`noise`, the scanner's): there was a fit to compare with, and the clouds fit tighter by a
// margin, the overlap not shrunk below half.
bool verifiesCorrection(const cloudMeeting& stored, const cloudMeeting& corrected, double noise);

// The clouds fit each other where they are: enough pairs for a registration to stand on, and a fit
// tight against the ICP's reach.
bool fitsWhereItIs(const cloudMeeting& meeting, const icp_settings& settings);

// The outcome of a checked registration.
enum class checkedCorrection {
    corrected, // the correction was verified
    kept,      // refused, but the clouds fit under the starting placement: that placement stands
    failed     // neither: the starting placement stands, and nothing placed the source
};

// One registration that may find the correction: where it starts (source into target
// coordinates), the fixed pairs that lead it (sources in source coordinates, targets in target
// coordinates; none for surface points alone), its settings, and the settings of a coarse pass
// before it (none: no coarse pass). A run with fixed pairs that fails is made once more without
// them.
struct correctionAttempt {
    Mat4 start = Mat4::Identity();
    icpCorrespondences fixed;
    icpSettingsPtr fine;
    icpSettingsPtr coarse;
};

struct checkedRegistration {
    checkedCorrection outcome = checkedCorrection::failed;
    Mat4 placement = Mat4::Identity(); // source into target coordinates, as the registration stands
    cloudMeeting meeting;              // of the clouds there
    cloudMeeting atMotion;             // of the clouds where `motion` puts the source
    // The run whose correction stands last, else the last run made, as the ICP measured it: its
    // transform is the ICP's correction of its own start (see icp::run with an identity target
    // frame). Error -1 and no pairs when no run was made or the last one failed.
    icp_statistics icp;
};

// Tries the attempts in order, each judged against the placement it is to correct: `motion`
// (source into target coordinates, the placement the scanner's motion or the caller's estimate
// gives) until one correction is verified; after that, each later attempt starts where the last
// verified correction ended (without its coarse pass) and stands only with a gain over it, so
// surface points alone refine what texture keypoints found. `judge` gives the reach the clouds are
// judged at, `noise` the scanner's noise.
checkedRegistration registerChecked(const icpDataPtr& source, const Mat4& motion, const icpDataPtr& target,
                                    const std::vector<correctionAttempt>& attempts, const icp_settings& judge,
                                    double noise);

} // namespace qelta::algorithms
