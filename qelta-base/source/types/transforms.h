// Rigid 4x4 placements: 16 doubles, row-major, applied to column vectors (translation in
// elements 3, 7, 11; composing A after B is A x B). Builders and in-place transforms of point
// buffers and mesh kernels; none of them fails.
#pragma once

#include <array>
#include <cstddef>

#include <OpenMesh/Core/Geometry/VectorT.hh>

namespace qelta::types {

class triMesh;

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

// Moves an OpenMesh array kernel (points Vec3f): vertex positions by m, vertex normals by its
// 3x3 part in float, normals of faces not marked deleted by its 3x3 part in double.
template <class Kernel>
void transformMeshInPlace(Kernel& mesh, const double m[16])
{
    static_assert(sizeof(typename Kernel::Point) == 3 * sizeof(float), "float points expected");
    const size_t n = mesh.n_vertices();
    // the kernel keeps each attribute in one contiguous array
    if (n > 0)
        transformPoints(m, &mesh.point(mesh.vertex_handle(0))[0], n);
    if (n > 0 && mesh.has_vertex_normals())
        transformNormals(m, &mesh.property(mesh.vertex_normals_pph(), mesh.vertex_handle(0))[0], n);
    if (!mesh.has_face_normals())
        return;
    for (size_t i = 0; i < mesh.n_faces(); ++i) {
        const auto f = mesh.face_handle(static_cast<unsigned>(i));
        if (mesh.has_face_status() && mesh.status(f).deleted())
            continue;
        const auto v = mesh.normal(f);
        const double x = v[0], y = v[1], z = v[2];
        mesh.set_normal(f, typename Kernel::Normal(float(m[0] * x + m[1] * y + m[2] * z),
                                                   float(m[4] * x + m[5] * y + m[6] * z),
                                                   float(m[8] * x + m[9] * y + m[10] * z)));
    }
}

// The same on the kernel of a frame or result mesh (point buffers have their own transform).
void transformMeshInPlace(triMesh& mesh, const double m[16]);

} // namespace qelta::types
