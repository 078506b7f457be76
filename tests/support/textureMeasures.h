// How well a textured mesh shows a known colour: the texture is read at each face's centroid (the
// mean of the face's texture coordinates, bilinear, texel row k holding v = (k + 0.5) / rows) and
// compared with the true colour there.
#pragma once

#include <cstddef>
#include <functional>

#include <opencv2/core.hpp>

#include "types/triMesh.h"

namespace testsupport {

struct SyntheticProject;

// The true colour (BGR) at the centroid of the face with these corners, or false to leave the
// face out.
using centroidTruth = std::function<bool(const qelta::types::point3f corners[3], cv::Vec3f& colour)>;

// PSNR in dB over the three channels of the faces compared (their count in `compared`); the mesh
// must carry its own texture coordinates and an 8-bit BGR texture.
double centroidPsnr(const qelta::types::triMesh& mesh, const centroidTruth& truth, std::size_t* compared = nullptr);

// The texture's brightness against the truth's over the same faces: the sum of the texels' three
// channels divided by the sum of the true colours' (1 for a texture true to the photos).
double centroidBrightnessRatio(const qelta::types::triMesh& mesh, const centroidTruth& truth);

// centroidPsnr of a textured result of a synthetic project against the project's true colours,
// over the faces the photos show well: seen by some camera within 50 degrees of the normal, well
// inside its photo. The registration keeps the anchor frame at its stored pose, so the result lies
// where the true shape does, moved by that frame's stored pose against its true one.
double psnrAgainstProjectTruth(const qelta::types::triMesh& mesh, const SyntheticProject& truth,
                               std::size_t* compared = nullptr);

} // namespace testsupport
