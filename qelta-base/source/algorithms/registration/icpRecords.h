// The records of the ICP registration: the settings that steer a run (shared between engines and
// callers), one fixed or found correspondence, the per-iteration history entry and the outcome
// handed back to callers (the clouds prepared for the engine are in icp.h). Every 4x4 matrix here
// is a rigid transform of doubles stored row by row (element (r, c) at 4r + c), applied to column
// vectors. Nothing here throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "types/geometry.h"

namespace qelta::algorithms {

using qelta::types::matrix4d;
using qelta::types::point3f;

// Construction takes the scan's type code: type 1 limits correspondences to 4.0 units, type 2 to
// 8.0, every other type to 15.0; `search_radius` is the square of `max_distance`. A caller that
// changes `max_distance` recomputes `search_radius` itself.
struct icp_settings {
    explicit icp_settings(std::int32_t type = 0);

    bool one_way = false;           // search only from source samples to the target
    float sample_fraction = 1.0f;   // share of each cloud's points used as samples, in (0, 1]
    std::int32_t max_iterations = 30;
    float trim_fraction = 0.1f;     // share of the farthest correspondences dropped each iteration
    // A run ends when its last step moved the correspondences by min_change or less (root mean
    // square) and the error is at or below error_threshold or changed by min_change or less: a
    // run whose error stays put while it still slides along the surface goes on.
    float error_threshold = 0.1f;
    float min_change = 0.01f;
    float max_error_growth = 100.0f;
    float max_distance = 15.0f;     // largest distance between corresponding points
    float search_radius = 225.0f;   // radius of the squared-distance neighbour search
    bool use_skip_mask = false;     // refuse neighbours whose bit is set in the searched cloud's mask
    float feature_weight = 1.0f;    // feature pairs against surface pairs in the point-to-plane step
    bool normal_test = true;        // a correspondence needs compatible normals
    float min_normal_dot = 0.5f;
    // Seeds the draws of the samples (sample_fraction below 1). Callers derive it from what they
    // register, so that a run repeats whatever thread runs it.
    std::uint64_t seed = 0;
};

using icpSettingsPtr = std::shared_ptr<icp_settings>;

// A seed made from what a registration works on (frame, group or scan indices): every value
// changes it, in order, and no two small index lists are likely to share one.
std::uint64_t registrationSeed(std::initializer_list<std::uint64_t> values);

icpSettingsPtr makeDefaultIcpSettings();
icpSettingsPtr makeIcpSettings(std::int32_t type);
// For a coarse pass: a tenth of the points, 10 iterations, four times the type's distance limit.
icpSettingsPtr makeCoarseIcpSettings(std::int32_t type);

struct icp_correspondence {
    icp_correspondence() = default;
    // A fixed pair: zero normals, not from the search, weight 1.
    icp_correspondence(const point3f& source, const point3f& target, float squaredDistance);

    point3f source{0.f, 0.f, 0.f};
    point3f target{0.f, 0.f, 0.f};
    point3f source_normal{0.f, 0.f, 0.f};
    point3f target_normal{0.f, 0.f, 0.f};
    bool from_search = false;
    double weight = 1.0;            // exactly 0 makes the estimators ignore the pair
    float squared_distance = 0.f;
};

using icpCorrespondences = std::vector<icp_correspondence>;

// One iteration of a run.
struct icp_result {
    float error = 0.f;              // root-mean-square point-to-plane distance
    float feature_residual = 0.f;   // always 0 in history entries
    matrix4d transform = qelta::types::identity4d();
    std::uint64_t correspondence_count = 0;
};

// The outcome of a run (see icp::run for the meaning of `transform`). A run that converged reports
// the iteration it ended on; any other the iteration of the lowest error.
struct icp_statistics {
    float error = -1.f;             // of the iteration reported; -1 when the run failed
    float feature_residual = -1.f;  // mean distance of the feature pairs under the result; -1 without them
    matrix4d transform = qelta::types::identity4d();
    std::uint64_t correspondence_count = 0; // of the iteration reported
    // Pairs of that iteration that ended on a border point the skip mask refuses: with them, how
    // much the two clouds cover of each other (they were never trimmed).
    std::uint64_t border_count = 0;
    std::int32_t iterations = 0;
    bool converged = false;         // ended by the rules above (also on the last allowed iteration),
                                    // not by the iteration limit or growth
    icpCorrespondences features;    // the feature pairs given to the run
    std::vector<icp_result> history;
};

} // namespace qelta::algorithms
