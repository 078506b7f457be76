// The scanner pass both registration benchmarks generate: frames of about 48,000 points round a
// bumpy shape of radius 200, 2.5 degrees apart (80-90 % overlap), with stored poses off by about
// 2 degrees and 2 units, no markers. Callers set the photos, the seed and where the pass starts.
#pragma once

#include "support/syntheticProject.h"

inline testsupport::SyntheticProjectOptions handHeldPass(int frames)
{
    testsupport::SyntheticProjectOptions o;
    o.frames = frames;
    o.subdivisions = 8;
    o.radius = 200.f;
    o.cameraDistance = 360.f;
    o.surfaceDetail = 0.06;
    o.surfaceRasterScale = 2;
    o.sweepDegrees = 2.5 * frames;
    o.poseNoiseDegrees = 2.0;
    o.poseNoiseShift = 2.0;
    o.markers = 0;
    return o;
}
