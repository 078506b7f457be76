// Rigid 4x4 placements: 16 doubles, row-major, applied to column vectors (translation in
// elements 3, 7, 11; composing A after B is A x B). Builders and in-place point and normal
// transforms; none of them fails.
#pragma once

#include <array>
#include <cstddef>

namespace qelta::types {

using transform4 = std::array<double, 16>;

transform4 identityMatrix();
transform4 translationMatrix(const float t[3]);
// Rotation about z by `angle` radians.
transform4 rotationZMatrix(float angle);
// Rotation by `angle` radians about the unit axis (Rodrigues' formula, in float).
transform4 axisAngleMatrix(float angle, const float axis[3]);

// `count` points of three floats, in place, with m taken as float.
void transformPoints(const double m[16], float* points, size_t count);
// `count` vectors of three floats times the upper-left 3x3 of m; no translation, no renormalising,
// so a scaling transform changes their length.
void transformNormals(const double m[16], float* normals, size_t count);

} // namespace qelta::types
