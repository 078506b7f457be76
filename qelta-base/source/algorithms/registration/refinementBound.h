// What a registration within one scan may do with surface points alone: refine the motion the
// scanner measured between two frames, never replace it. On a narrow overlap (or none) the ICP
// finds no motion to speak of and slides the frames along each other instead; such a result is
// counted as failed, and the frame keeps the scanner's motion. Nothing here throws.
#pragma once

#include <cstdint>

#include <Eigen/Core>

namespace qelta::algorithms {

// The largest turn, in degrees, that a refinement may add to the scanner's motion.
constexpr double kRefinementDegrees = 10.0;

struct correctionSize {
    double degrees = 0.0; // angle of the correction's rotation
    double shift = 0.0;   // how far it moves the given point
};

// `correction` maps a placement onto the corrected one, in the coordinates `centre` is given in.
correctionSize measureCorrection(const Eigen::Matrix4d& correction, const Eigen::Vector3d& centre);

// How far a refinement may move a cloud of ICP settings type `type`: the reach of the coarse pass,
// four times the type's largest correspondence distance. A few degrees of turn, which the scanner's
// motion may well be off by, already move the middle of a large frame further than the fine
// distance (4 units on a fine scanner).
double refinementReach(std::int32_t type);

// True when the correction turns by at most kRefinementDegrees and moves `centre` (the middle of
// the moved cloud's bounding box, placed as the scanner put it) by at most `reach`.
bool refinesMotion(const Eigen::Matrix4d& correction, const Eigen::Vector3d& centre, double reach);

} // namespace qelta::algorithms
