// Whether a registration within one scan corrected the motion the scanner measured between two
// frames, or only slid them along each other. A correction is taken when it is verified, not when
// it is small: where it places the moved cloud, the two clouds overlap at least as much as where
// the scanner's motion places it (the share of points with a partner within the ICP's reach) and
// fit at least as tightly there (the point-to-plane distance of those partners), and they fit
// there at all (within a tenth of the ICP's reach). A slide along a narrow band of overlap shrinks
// the overlap or loosens the fit of the pairs away from the borders; a run that settled in a wrong
// place fits worse, or loosely, as on a shape that looks alike when turned.
// Where a correction is refused, the scanner's motion stands, and the frame counts as placed when
// the clouds fit there. Nothing here throws.
#pragma once

#include <cstdint>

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
};

// Looks at an evenly spread subset of each cloud's points (a few thousand), the same subset for
// every placement, so that two placements compare point for point. The reverse direction needs
// the source's kd-tree; without it only the source's points are looked at.
cloudMeeting measureMeeting(const icp_data& source, const Mat4& sourceToTarget, const icp_data& target,
                            const icp_settings& settings);

// The correction that led from `stored` to `corrected` is verified: there was a fit to compare with,
// the overlap did not shrink and the fit did not loosen (within the measure's own grain).
bool verifiesCorrection(const cloudMeeting& stored, const cloudMeeting& corrected);

// The clouds fit each other where they are: enough pairs for a registration to stand on, and a fit
// tight against the ICP's reach.
bool fitsWhereItIs(const cloudMeeting& meeting, const icp_settings& settings);

// The outcome of a checked registration within a scan.
enum class checkedCorrection {
    corrected, // the correction was verified
    kept,      // refused, but the clouds fit under the scanner's motion: that motion stands, placed
    failed     // neither: the motion stands, and nothing placed the frame
};

// Checks a run that began with the source placed by `stored` in the target's coordinates (the
// scanner's motion, or the estimate made from it) and ended at `corrected` (`runSucceeded` false:
// the run failed, and only the scanner's motion is judged). On `kept` the record's error becomes
// the fit under the scanner's motion and its counts those of the pairs there, so that it reads as
// a registration that confirmed that motion; on `failed` its error becomes -1 and its counts 0.
// The caller writes the transform the outcome stands for, in its own convention.
checkedCorrection checkCorrection(const icp_data& source, const Mat4& stored, const Mat4& corrected,
                                  const icp_data& target, const icp_settings& settings, bool runSucceeded,
                                  icp_statistics& result);

} // namespace qelta::algorithms
