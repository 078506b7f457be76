// The "iso-surface reconstruction" stage (finalizing mesh): turns the oriented points of the
// aligned input scans into one watertight mesh by screened Poisson reconstruction, cuts the
// scanner targets out and refills them, and merges the target markers. Follows the algorithmBase
// contract; on success its output holds one scan with one frame, the mesh with the markers. Runner
// part 0 does all of it, every parallel loop on the runner's thread count.
// Failures throw types::refusedInput with the reason's kind: "input scan is empty" (no scan, or no
// valid point), a resolution of 0 or less, a depth the octree cannot hold, a run that would not
// fit in memory, and "poisson reconstruction failed: empty mesh" when the reconstruction yields
// no mesh (also after a cancel request) or no face.
#pragma once

#include <memory>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "algorithms/reconstruction/pointStream.h"
#include "types/refusal.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

// Parameter block of the stage, copied at construction. The dispatcher sets mode, FillHoles,
// IsoSurfaceResolution, MaxHoleRadius, RemoveTargets, TargetRadius and Sharpness; the other
// fields keep these defaults and belong to the reconstruction core.
struct isoSurfaceSettings {
    int mode = 1;
    int FillHoles = 0;                // 0 all holes, 1 holes up to MaxHoleRadius
    bool densityOutput = false;
    float IsoSurfaceResolution = 1.0f; // sample spacing, scan units
    float MaxHoleRadius = 5.0f;
    float scale = 1.0f;
    int option7 = 1;
    int option8 = 0;
    int option9 = 0;
    double axisWeights[3] = {1.0, 1.0, 1.0};
    int degree = 2;
    int Depth = 8;
    int option13 = 0;
    double tolerance = 1e-8;
    bool RemoveTargets = true;
    float TargetRadius = 7.5f;
    float Sharpness = 4.0f;
};

class isoSurfaceAlgorithm : public algorithmBase {
public:
    explicit isoSurfaceAlgorithm(const isoSurfaceSettings& settings);
    const char* name() override;
    int threadCount() override;
    int init(algorithmData* data) override;
    int run(int part) override;
    int finish() override;
    int cleanup() override;

    // The depth and scale init derived from the points' extent and the resolution.
    const isoSurfaceSettings& derivedSettings() const { return settings_; }
    // After a run: when the points lie too far apart for the resolution asked, the surface follows
    // them only as finely as half of them allow; what that is and why (empty otherwise).
    const types::refusal& coarserThanAsked() const { return coarser_; }

private:
    isoSurfaceSettings settings_;
    std::vector<types::point3f> targetCentres_;
    std::shared_ptr<types::triMesh> result_;
    std::vector<types::marker> mergedMarkers_;
    std::unique_ptr<pointsAndNormalsData> pointSource_;
    std::shared_ptr<types::progressWithSteps> stepProgress_;
    types::refusal coarser_;
};

} // namespace qelta::algorithms
