// The programs of the two drawable groups of the 3D view: every `VBOMesh` of a scene is drawn with
// the mesh program, every `VBOPointCloud` with the point-cloud program. Both builders return a
// linked and validated program and throw the std::runtime_error texts of ShaderProgram.
//
// What the drawables and the scene rely on:
// - attributes 0 position, 1 normal (zero normal: lit by the face normal, or unlit for a point),
//   2 point weight; storage binding 0 the selection flags (u32 per vertex or point), 1 the
//   per-corner texture-coordinate indices and 2 the texture coordinates (vec2) of a textured mesh;
//   the photo texture on unit 0;
// - uniforms "MVP", "NormalMatrix", "FrontColor", "BackColor" (vec3), "textured" and "useWeights"
//   (uint), "selectionMode", "showWireframe", "showSelection", "doMarkTriangles",
//   "invertSelection" (bool), "selectionRadius", "cursor" (vec2, normalised device units), and the
//   render-mode switches "shadingMode" (uint: 0 flat, 1 textured, 2 wireframe), "ShowFrontSide",
//   "ShowBackSide" (uint, 1 = drawn); the switches default to textured and both sides;
// - subroutines "getColorTexture"/"getColorSmooth" (geometry stage) and
//   "mixColorTexture"/"mixColorSmooth" (fragment stage) of the mesh program;
// - while "selectionMode" and "doMarkTriangles" are set, the point-cloud program writes 1 (0 with
//   "invertSelection") into the flags of the points inside the brush ellipse around "cursor" with
//   half-axes "selectionRadius".
#pragma once

#include <memory>

#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

std::unique_ptr<ShaderProgram> buildMeshGroupProgram();
std::unique_ptr<ShaderProgram> buildPointCloudGroupProgram();

} // namespace qelta::algorithms
