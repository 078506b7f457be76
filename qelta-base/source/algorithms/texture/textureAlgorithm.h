// The texturing stage: builds a UV atlas for a mesh and blends the photos of the frame scans into
// one texture image. Follows the algorithmBase contract. Input: the mesh scan first, then the
// frame scans with their photos; on success output scan 0 is the textured mesh (its frame 0 holds
// the mesh and, as its photo, the texture with per-face texture-coordinate triples).
// The class is implemented with the texturing subsystem; until then the stage dispatcher reports
// the stage as unavailable.
#pragma once

#include <cstddef>

#include "algorithms/algorithmBase.h"

namespace qelta::algorithms {

struct textureAtlasSettings {
    std::size_t width = 1024;
    std::size_t height = 1024;
    float gutter = 8.0f;        // texels between charts
    float largestStretch = 0.3f;
};

// Angles are given as cosines. The last four fields belong to the blending step.
struct textureBlendSettings {
    float viewCosine = 0.9848077f;      // cos 10 degrees
    float grazingCosine = 0.017452383f; // cos 89 degrees
    float blendCosine = 0.34202015f;    // cos 70 degrees
    float weightScale = 1.0f;
    int textureWidth = 1024;
    int textureHeight = 1024;
    int option7 = 1000;
    float option8 = 0.0f;
    float option9 = 0.8f;
    int option10 = 8;
};

class textureAlgorithm : public algorithmBase {
public:
    textureAlgorithm(const textureAtlasSettings& atlas, const textureBlendSettings& blend);
    const char* name() override;
    int threadCount() override;
    int init(algorithmData* data) override;
    int run(int part) override;
    int finish() override;
    int cleanup() override;
};

} // namespace qelta::algorithms
