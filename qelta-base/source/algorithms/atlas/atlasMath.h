// Small single-precision vector helpers of the atlas code (2-D texture space, 3-D positions).
#pragma once

#include <cmath>

#include "algorithms/atlas/inputMesh.h"

namespace Charting {

inline Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
inline Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
inline Float2 operator*(Float2 a, float s) { return {a.x * s, a.y * s}; }
inline float Dot(Float2 a, Float2 b) { return a.x * b.x + a.y * b.y; }
inline float Cross(Float2 a, Float2 b) { return a.x * b.y - a.y * b.x; }
inline float LengthSquared(Float2 a) { return Dot(a, a); }

inline Float3 operator+(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Float3 operator*(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 Cross(Float3 a, Float3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Float3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero.
inline Float3 Normalize(Float3 a)
{
    const float l = Length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}

// Signed area of a 2-D triangle: positive for counter-clockwise corners.
inline float SignedArea2D(Float2 a, Float2 b, Float2 c)
{
    return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5f;
}

inline bool IsNearZero(float x) { return x >= -1e-12f && x <= 1e-12f; }
inline bool IsNearZero(double x) { return x >= -1e-12 && x <= 1e-12; }

} // namespace Charting
