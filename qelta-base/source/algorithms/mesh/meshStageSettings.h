// Parameter blocks of the mesh-processing stages as the stage dispatcher fills them: size
// filter, remeshing, simplification with its clean-up, and the floor and basement steps.
// Plain values copied into the stages; the algorithms that read them define what each does.
#pragma once

#include <cstdint>

namespace qelta::algorithms {

struct smallObjectsFilterSettings {
    // 0 keep only the largest connected part; 1 remove every part with fewer faces than
    // removePartsSmallerThan; any other value removes nothing.
    std::int32_t filteringBySizeType = 0;
    std::int32_t removePartsSmallerThan = 0;
};

struct remeshSettings {
    double errorTolerance = 0.2; // adaptive mode: approximation error allowed
    std::int32_t iterations = 1;
    bool useProjection = true;   // project smoothed vertices back onto the input surface
    float edgeLength = 3.0f;     // uniform: target length; adaptive: lower limit
    float maxEdgeLength = 50.0f; // adaptive: upper limit
    std::int32_t mode = 1;       // 0 uniform, 1 adaptive, other: copy without remeshing
};

struct simplifySettings {
    bool fixedThresholds = false; // one pass only, no relaxation
    float hausdorffTolerance = 0.3f;
    bool useHausdorff = false;
    float normalDeviationDegrees = 10.0f;
    bool useNormalDeviation = false;
    float normalFlippingDegrees = 90.0f;
    bool useNormalFlipping = true; // only when normal deviation is off
    float aspectRatio = 4.8f;
    bool useAspectRatio = false;
    bool useIndependentSets = false;
    std::int32_t decimaterType = 1; // 1 our own, 2 the library's multiple choice, 3 its mixed one
    std::int32_t mixedFactorPercent = 80;
    std::int32_t mcSamples = 8;
    float neighbourNormalDegrees = 120.0f;
    bool useNeighbourNormal = true;
    std::int32_t targetFaces = 100000;
    bool useTriangleFiller = true;
    bool joinComponents = false;
    float minComponentArea = 0.0f;
    bool useVertexAccumulator = false;
};

// Switches and values of the clean-up after decimation; lengths in mesh units, angles in degrees.
struct meshCleanupSettings {
    bool removeFlatTriangles = true;
    double flatTriangleDegrees = 20.0;
    bool removeShortEdges = true;
    double shortEdgeLength = 2.0;
    bool removeLongEdges = false;
    double longEdgeLength = 100.0;
    bool removeSkinnyTriangles = true;
    double skinnyTriangleDegrees = 160.0;
    bool removeFoldovers = true;
    double foldoverDegrees = 120.0;
    bool useNonManifoldFix = true;
    bool useGeneralFixing = true;
    double generalFixingDistance = 2.0;
};

// Floor detection, cut below the floor, flat bottom and basement. Angles in radians; pi and
// twoPi are set by whoever copies the record for use.
struct floorAndBasement {
    double axisCone = 0.7853981633974483;    // pi / 4
    double angleBin = 0.08726646259971647;   // 5 degrees
    double heightBin = 5.0;
    float shift = 120.0f;
    std::int32_t sides = 9;
    float radius = 300.0f;
    float height = 50.0f;
    double band = 15.0;
    double inlierDistance = 5.0;
    std::int32_t outlierLimit = 80; // percent
    double pi = 0.0;
    double twoPi = 0.0;
};

} // namespace qelta::algorithms
