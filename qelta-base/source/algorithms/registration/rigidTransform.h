// Rigid transforms from point correspondences: the point-to-plane step of every ICP iteration,
// Horn's closed-form fit of point pairs, and the matching of two sets of target markers by their
// mutual distances. Matrices are 4x4 doubles stored row by row, mapping source points onto
// targets. Pairs whose weight is exactly 0 are left out. None of them throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <Eigen/Core>

#include "algorithms/registration/icpRecords.h"

namespace qelta::algorithms {

// Runs body(b) for every block b below `blocks`, in any order and on any threads, and returns once
// all have ended (the ICP hands in a parallel loop of its stage). Empty: the blocks run one after
// another on the calling thread.
using blockRunner = std::function<void(std::size_t blocks, const std::function<void(std::size_t)>& body)>;

// One ICP step by two passes of the linearised point-to-plane problem (the second pass starts from
// the first pass's step), solved with a column-pivoting QR. `features` (fixed pairs, sources
// already moved into target coordinates) enter as point-to-point terms; the surface terms are
// scaled by features / (correspondences x featureWeight). The sums over the correspondences are
// taken in fixed blocks, whose sums are added in block order, so `run` never changes the result.
// Returns the root-mean-square point-to-plane residual over all correspondences after the step.
// Fewer than 3 usable pairs: returns 0 and leaves `step` untouched.
float estimatePointToPlaneTransform(const icpCorrespondences& correspondences, matrix4d& step,
                                    const icpCorrespondences& features, float featureWeight,
                                    const blockRunner& run = {});

// The least-squares rigid motion (never a reflection) taking the sources onto the targets. False
// with the identity for fewer than 3 usable pairs.
bool estimateRigidTransform(const icpCorrespondences& correspondences, matrix4d& transform);

// Horn's rotation for the cross-covariance S = sum (s - mean s)(q - mean q)^T: the unit quaternion
// of the largest eigenvalue of his symmetric 4x4 matrix, as a rotation matrix.
Eigen::Matrix3d hornRotation(const Eigen::Matrix3f& S);

// Per marker: the distance (float) to every other marker of the set, mapped to that marker's
// index. Of two markers at exactly the same distance the later pair keeps the entry.
std::vector<std::map<float, std::uint64_t>> markerSignature(const std::vector<point3f>& markers);

// Finds which target markers correspond to source markers (distances within 3 units) and the
// transform between them. `distanceLimit` -1 admits any position distance; otherwise paired
// markers must lie closer than it in their common frame. False only when a set has fewer than 3
// markers; without a match `correspondences` is empty and `transform` the identity.
bool matchMarkers(const std::vector<point3f>& source, const std::vector<point3f>& target,
                  icpCorrespondences& correspondences, matrix4d& transform, float distanceLimit);

} // namespace qelta::algorithms
