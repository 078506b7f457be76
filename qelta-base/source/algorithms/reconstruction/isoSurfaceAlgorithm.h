// The "iso-surface reconstruction" stage (finalizing mesh): turns the oriented points of the
// aligned input scans into one watertight mesh by screened Poisson reconstruction. Follows the
// algorithmBase contract; on success its output holds one scan with one frame, the mesh.
// The class is implemented together with the reconstruction core; until then the stage
// dispatcher reports the stage as unavailable.
#pragma once

#include "algorithms/algorithmBase.h"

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
};

} // namespace qelta::algorithms
