// Registration of one node of the pose graph onto another, and the consistency measure of chains
// of relative transforms. `registerPair` starts from the nodes' poses, takes fixed correspondences
// from texture keypoints (else from target markers), may run a coarse ICP pass and always runs a
// fine one; the result's transform is the relative transform T(A->B) (row by row), its error -1
// when the fine pass failed. Both are safe to call from many threads at once; neither throws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/registration/correctionCheck.h"
#include "algorithms/registration/dataNode.h"

namespace qelta::algorithms {

// The ICP settings type of a pair: 1 when both are 1, 3 when either is -1, 0, 3 or 4, else 2.
std::int32_t pairSettingsType(std::int32_t a, std::int32_t b);

// The result of one pair registration: the ICP's record of the run whose correction stands (else of
// the last run made), as the ICP measured it, except that its transform is T(A->B) as the
// registration stands and its history is empty; beside it, the verdict and how the clouds meet
// there.
struct registeredPair : icp_statistics {
    checkedCorrection outcome = checkedCorrection::failed;
    cloudMeeting meeting;  // where the registration stands
    cloudMeeting atMotion; // where the poses put A

    // A registration placed A: its correction was verified, or the poses' motion fits.
    bool placed() const { return outcome != checkedCorrection::failed; }
};

// `seed` fixes every random draw of the registration (ICP samples, keypoint consensus): callers
// derive it from the nodes' indices, so the same pair registers alike on every run.
// `withinScan`: A and B come from one scan, whose motion between them poseA and poseB hold. Without
// fixed correspondences such a registration leaves out the pairs ending on a border point of
// either cloud. Whether led by keypoints or markers or by surface points alone, a correction of
// the motion the poses give stands only when it is verified (correctionCheck.h), within a scan and
// across scans alike; a correction led by fixed pairs that is not is looked for once more on
// surface points alone. Otherwise the result is the motion the poses give: kept when the clouds fit
// there, else failed.
std::shared_ptr<registeredPair> registerPair(const representationPtr& A, const Pose& poseA, const representationPtr& B,
                                             const Pose& poseB, float sampleFraction, bool allowCoarse,
                                             std::uint64_t seed, bool withinScan);

// The mean displacement, over every 50th of the n points, that going once round the chain causes
// (the first transform is applied first); 0 for an empty chain or no points. A chain that moves a
// point to no number counts as infinitely inconsistent.
float loopClosureError(const float* points, std::uint64_t n, const std::vector<Pose>& chain);

} // namespace qelta::algorithms
