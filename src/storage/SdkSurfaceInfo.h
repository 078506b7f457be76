// Read-only views of one surface of the surface store: the summary record `SdkSurfaceInfo`, the
// marker items and the hole-loop spans. Their pointers reach into the store's meshes and stay
// valid only until that surface next changes, so callers use them at once.
#pragma once

#include <cstdint>
#include <vector>

#include "types/geometry.h"

struct SdkSurfaceInfo {
    std::int32_t vertexCount = 0;       // kernel vertices (deleted ones count until collection), or cloud points
    std::int32_t faceCount = 0;         // 0 for a point cloud
    std::int32_t holeCount = 0;
    std::int32_t holeVertexTotal = 0;
    std::int64_t markerCentreValueCount = 0;  // 3 per centre; written only when there are centres
    const float* markerCentres = nullptr;     // written only when there are centres
    std::int32_t markerCount = 0;
    const float* points = nullptr;
    const float* normals = nullptr;
    const std::uint32_t* triangles = nullptr;  // null without faces
    const float* texCoords = nullptr;
    const std::uint32_t* texCoordIndices = nullptr;
    bool hasTexCoords = false;
    std::uint32_t texCoordCount = 0;
    const std::uint8_t* imageData = nullptr;  // encoded file bytes when imageEncoded, else pixels
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t imageRowBytes = 0;
    bool imageEncoded = false;
};

// A target marker: centre and its photo outline flattened to x, y pairs.
struct SdkSurfaceMarker {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    std::vector<float> contour;
};

// One hole loop's vertex indices, copied out of the store: a stage that runs in place may refill
// the surface's holes while the window still reads them.
using SdkHoleLoop = std::vector<std::int32_t>;
