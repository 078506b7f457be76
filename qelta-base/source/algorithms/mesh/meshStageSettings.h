// Parameter blocks of the mesh-processing stages as the stage dispatcher fills them: size
// filter, remeshing, simplification with its clean-up, and the floor and basement steps.
// Plain values; the algorithms that read them define what the unnamed options do.
#pragma once

#include <vector>

namespace qelta::algorithms {

struct smallObjectsFilterSettings {
    int mode = 0;  // 0 keep the largest connected part, 1 remove parts with fewer vertices than count
    int count = 0;
};

struct remeshSettings {
    double errorTolerance = 0.2;
    int iterations = 1;
    bool projection = true;
    float targetEdgeLength = 3.0f;
    float largestEdgeLength = 50.0f;
    int mode = 1;  // 0 uniform, 1 adaptive
};

struct simplifySettings {
    int targetFaceCount = 100000;
};

struct meshCleanupSettings {
    double shortEdge = 2.0;
    double generalFixing = 2.0;
    bool useGeneralFixing = true;
};

// Floor detection, cut below the floor, flat bottom and basement. angleRanges is appended by the
// caller (the dispatcher adds pi and 2 pi).
struct floorAndBasement {
    double normalAngle = 0.7853981633974483; // pi / 4
    double tiltAngle = 0.08726646259971647;  // 5 degrees
    double planeDistance = 5.0;
    float shift = 120.0f;
    int sides = 9;
    float radius = 300.0f;
    float height = 50.0f;
    double option8 = 50.0;
    double option9 = 15.0;
    double option10 = 5.0;
    int outlierLimit = 80;
    std::vector<double> angleRanges;
};

} // namespace qelta::algorithms
