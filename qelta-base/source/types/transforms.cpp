/*
 * Builds row-major placements in double precision and applies them to packed float triples. Each
 * builder starts from a zeroed or identity matrix and returns it by value. The two buffer loops
 * narrow the upper twelve elements to float once and leave the bottom row out. The mesh overload
 * passes the kernel to the header's template, which calls those loops.
 */
#include "types/transforms.h"

#include <cmath>

#include "types/triMesh.h"

namespace qelta::types {

transform4 identityMatrix()
{
    transform4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

transform4 translationMatrix(const float t[3])
{
    transform4 m = identityMatrix();
    m[3] = t[0];
    m[7] = t[1];
    m[11] = t[2];
    return m;
}

transform4 rotationZMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    transform4 m{};
    m[0] = c;
    m[1] = -s;
    m[4] = s;
    m[5] = c;
    m[10] = m[15] = 1.0;
    return m;
}

transform4 axisAngleMatrix(float angle, const float axis[3])
{
    // Nothing here normalises the axis. At angle 0, c is 1 and s and t are 0, which gives the
    // identity.
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float x = axis[0], y = axis[1], z = axis[2];
    transform4 m{};
    m[0] = x * t * x + c;
    m[1] = t * y * x - s * z;
    m[2] = t * z * x + s * y;
    m[4] = t * x * y + s * z;
    m[5] = y * t * y + c;
    m[6] = t * z * y - s * x;
    m[8] = t * x * z - s * y;
    m[9] = t * y * z + s * x;
    m[10] = z * t * z + c;
    m[15] = 1.0;
    return m;
}

void transformPoints(const double m[16], float* points, size_t count)
{
    float f[12];
    for (int i = 0; i < 12; ++i)
        f[i] = static_cast<float>(m[i]);
    for (size_t k = 0; k < count; ++k, points += 3) {
        // Copied first, because each result needs all three old coordinates and overwrites one of
        // them.
        const float x = points[0], y = points[1], z = points[2];
        points[0] = f[0] * x + f[1] * y + f[2] * z + f[3];
        points[1] = f[4] * x + f[5] * y + f[6] * z + f[7];
        points[2] = f[8] * x + f[9] * y + f[10] * z + f[11];
    }
}

void transformNormals(const double m[16], float* normals, size_t count)
{
    float f[12];
    for (int i = 0; i < 12; ++i)
        f[i] = static_cast<float>(m[i]);
    for (size_t k = 0; k < count; ++k, normals += 3) {
        const float x = normals[0], y = normals[1], z = normals[2];
        normals[0] = f[0] * x + f[1] * y + f[2] * z;
        normals[1] = f[4] * x + f[5] * y + f[6] * z;
        normals[2] = f[8] * x + f[9] * y + f[10] * z;
    }
}

void transformMeshInPlace(triMesh& mesh, const double m[16])
{
    // The non-const kernel() wakes a resting mesh, so the moved mesh is left awake.
    transformMeshInPlace(mesh.kernel(), m);
}

} // namespace qelta::types
