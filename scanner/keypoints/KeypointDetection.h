// Detection of texture keypoints in a frame photo: ORB keypoints and descriptors of the grey
// image, turned to the frame's orientation, corrected for the lens and lifted onto the frame
// surface (see TextureKeypoints). Also a debugging picture of chosen keypoints. Nothing here
// throws for bad input: an image without keypoints gives EmptyKeypoints marked as detected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scanner/keypoints/ImageProjection.h"
#include "scanner/keypoints/Keypoints.h"
#include "scanner/matching/RansacSampling.h"

namespace scanner {

class Distortion;
class TextureKeypoints;

// An 8-bit grey picture: `total` pixels in rows of `rowLength`.
struct GreyImage {
    const std::uint8_t* pixels = nullptr;
    std::size_t rowLength = 0;
    std::size_t total = 0;
};

// `rotation` -90 or 90 turns the keypoint positions (and the image size) by that many degrees;
// other values leave them. `distortion` may be null (no lens correction). `seeds` seeds the plane
// fits that lift the keypoints (std::invalid_argument when empty).
std::shared_ptr<Keypoints> detectTextureKeypoints(const GreyImage& image, int rotation, const Cloud& surface,
                                                  const std::shared_ptr<ImageProjector>& projector,
                                                  const Distortion* distortion, SeedSource seeds);

// Draws a cross on each listed keypoint (red for the first, blue for the others) over the grey
// image and writes "10-<a>-<b>matches.png" into `folder`. The folder is a debugging option, off
// when empty; false when off, without image or when writing fails.
bool saveMatchDebugImage(const TextureKeypoints& keypoints, const std::vector<int>& indices, int a, int b,
                         const std::string& folder);

} // namespace scanner
