// The two parameter blocks of the texturing stage, copied into the stage at construction: the UV
// atlas layout and the photo blending. The defaults are the values the stage dispatcher sets,
// apart from the texture size, which it takes from the "TextureSize" setting.
#pragma once

#include <cstdint>

namespace Charting {
struct AtlasStatistics;
}

namespace qelta::algorithms {

// The atlas is always laid out on this grid; texture coordinates are fractions of the texture,
// so on a larger texture the gutter covers proportionally more texels.
struct textureAtlasSettings {
    std::uint64_t width = 1024;  // texels
    std::uint64_t height = 1024; // texels
    float gutter = 8.0f;         // texels of the width x height grid between charts
    float maxStretch = 0.3f;     // stretch limit of the charts
    // Receives where the atlas spent its time, for a benchmark (not owned; the program sets none).
    Charting::AtlasStatistics* statistics = nullptr;
};

// Angles are cosines of the angle between a face normal and the direction to the camera, taken
// at the face's worst corner.
struct textureBlendSettings {
    float maxViewCosine = 0.98480773f;   // usable only below this (cos 10 degrees): no head-on glare
    float minFacingCosine = 0.017452383f; // facing the camera above this (cos 89 degrees)
    float minViewCosine = 0.34202015f;   // usable only above this (cos 70 degrees)
    float inradiusSquaredLimit = 1.0f;   // squared texels: below it a projected face is small
    int textureWidth = 1024;             // texels of the blended texture and of the frame buffer
    int textureHeight = 1024;
    int occlusionBatchSize = 1000;       // faces per batch of occlusion queries
    float weightRampStart = 0.0f;        // vertex-weight ramp, as fractions of the deepest ring
    float weightRampEnd = 0.8f;          //   of a photo's usable region
    int photosPerPass = 8;               // photos blended per face and pass
};

} // namespace qelta::algorithms
