// The audit of a registration's result: every unit the registration placed as one piece (a group of
// frames, a run of frames, a frame) is checked against every other unit it overlaps where the
// registration left them, in both directions, by the measure of the correction check
// (correctionCheck.h), and by the target markers both carry. A pair of units is consistent when its
// fit is within `kAuditFactor` times the scale of the scans' own consistent pairs (the median fit
// of the pair registrations that placed a frame, where the frames keep them, never below the
// scanner's noise) and no marker of either lands on the other's surface without a partner there;
// units that meet by fewer than a few dozen point pairs say nothing of each other. The largest set
// of units that consistent pairs join, with no inconsistent pair inside it, is what the
// registration placed (of equal sets, the one with the earliest unit; a unit with the most
// inconsistent pairs inside leaves it until none is left). The other units of each scan, in sets
// that hold together the same way, are blocks whose placement failed. In unit order, a block is
// kept where the registration put it when it meets at least one placed unit consistently and
// none otherwise. Else it is put where the scanner's motion puts it (from the nearest placed frame
// of its scan before its first frame, else after it, else where its scan was stored), registered
// onto the placed units from there (the correction taken only by the rule of every registration)
// and kept where that passes the same test, else at the motion itself when that passes it. Else,
// when the scanner's motion ties it to a placed frame of its scan and it lies within half the
// placed units' size of them, a global search looks for a placement that passes: the placement the
// shared markers give, no turn, and turns by 30, 60 and 90 degrees either way about 13 axes
// through the centre of the placed units and the block, each registered roughly onto the placed
// units, the tightest few (at least a degree or a unit apart) refined on every point and audited,
// tightest first. Failing that, the block stays at the scanner's motion and is unplaced. A block
// placed joins the placed units for the blocks after it.
// Every decision follows unit order and every random draw is seeded from the unit indices, so the
// result does not depend on the thread count. Nothing here throws, except std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/registration/dataNode.h"

namespace qelta::algorithms {

// How far above the scale of the scans' own pairs a pair's fit may lie before the pair is
// inconsistent.
constexpr double kAuditFactor = 8.0;

struct auditUnit {
    std::size_t scan = 0;
    std::vector<std::int64_t> frames; // ascending
    representationPtr cloud;          // unit-local points, normals and border mask; kd-tree on use
    std::vector<point3f> markers;     // the target markers its frames saw, unit-local, each once
    Pose pose = Pose::Identity();     // unit-local -> world, where the registration left the unit
};

// Where a frame with points lies: in which unit, its pose in that unit's coordinates, and the
// pose the scanner stored for it (in its scan's coordinates).
struct auditFrame {
    std::size_t scan = 0;
    std::int64_t frame = 0;
    std::size_t unit = 0;
    Pose local = Pose::Identity();
    Pose stored = Pose::Identity();
};

struct auditResult {
    // Per unit: the rigid change the audit made to its pose (world coordinates; identity when it
    // stays), whether it is placed, and, for one that is not, whether it was put by the scanner's
    // motion from a placed frame of its scan (false: where its scan was stored).
    std::vector<Pose> moved;
    std::vector<char> placed;
    std::vector<char> followsNeighbour;
};

// `frames` lists every frame with points of every unit (in any order). `settingsTypes` gives each
// scan's type; `pairScale` is the median fit of the registrations that placed the frames (0 when
// there were none). `known`, when not empty, marks per unit those an earlier audit of the same
// placements kept where they are: they are the placed units, and only the others are judged.
auditResult auditPlacements(const std::vector<auditUnit>& units, const std::vector<auditFrame>& frames,
                            const std::vector<std::int32_t>& settingsTypes, double pairScale, std::uint64_t seed,
                            const std::vector<char>& known = {});

// The median of the fits of the pair registrations that placed a frame: the scale of a scan's own
// consistent pairs. 0 for none.
double medianFit(std::vector<double> fits);

// The measure one pair of the audit is judged by: the fit of `a` placed by `poseA` against `b`
// placed by `poseB` (both ways), and how many markers of either, landing on the other's surface,
// find a partner there (together) or none (apart).
struct unitMeeting {
    double fit = 0.0;
    std::uint64_t measured = 0; // pairs whose distance entered the fit
    double share = 0.0;
    int markersApart = 0, markersTogether = 0;
};
unitMeeting measureUnits(const auditUnit& a, const Pose& poseA, const auditUnit& b, const Pose& poseB,
                         std::int32_t settingsType);

// The target markers of several frames in one coordinate system: each frame's markers placed by
// its pose, those within 3 units of one already taken left out.
std::vector<point3f> collectMarkers(const std::vector<std::pair<const qelta::types::triMesh*, Pose>>& frames);

} // namespace qelta::algorithms
