/*
 * Checks the 4x4 matrix builders and the functions that apply them to packed xyz arrays and to
 * OpenMesh meshes. Matrices are row-major with the translation in elements 3, 7 and 11. Points
 * take the whole matrix, normals only its 3x3 part, and a mesh in place needs both, with deleted
 * faces left alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "types/transforms.h"

namespace {

using namespace qelta::types;

TEST(Transforms, BuildersMovePointsAsDocumented)
{
    const float t[3] = {1, 2, 3};
    float p[6] = {0, 0, 0, 1, 1, 1};
    // The last argument counts points, not floats: two points fill the six values.
    transformPoints(translationMatrix(t).data(), p, 2);
    EXPECT_EQ(std::vector<float>(p, p + 6), (std::vector<float>{1, 2, 3, 2, 3, 4}));

    float x[3] = {1, 0, 0};
    transformPoints(rotationZMatrix(float(M_PI / 2)).data(), x, 1);
    // Needs a tolerance because float(M_PI / 2) is not exactly a right angle, so the cosine is not
    // quite zero.
    EXPECT_NEAR(x[0], 0, 1e-6);
    EXPECT_NEAR(x[1], 1, 1e-6);
    EXPECT_NEAR(x[2], 0, 1e-6);

    const float z[3] = {0, 0, 1};
    // Rotation about z is the special case where both builders must agree, including the direction
    // of positive angles.
    for (float angle : {0.0f, 0.3f, -1.2f, 2.9f}) {
        const transform4 a = axisAngleMatrix(angle, z), b = rotationZMatrix(angle);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a[size_t(i)], b[size_t(i)], 1e-6) << angle << " element " << i;
    }

    // a general axis: the axis itself stays, a perpendicular vector turns by the angle
    const float axis[3] = {0.6f, 0.0f, 0.8f};
    const transform4 r = axisAngleMatrix(0.7f, axis);
    // The first point lies on the axis, which has unit length since 0.36 + 0.64 = 1; the second is
    // perpendicular to it.
    float v[6] = {0.6f, 0.0f, 0.8f, 0.0f, 1.0f, 0.0f};
    transformPoints(r.data(), v, 2);
    EXPECT_NEAR(v[0], 0.6f, 1e-6);
    EXPECT_NEAR(v[2], 0.8f, 1e-6);
    // The perpendicular vector keeps cos(0.7), about 0.765, of its original direction.
    EXPECT_NEAR(v[4], std::cos(0.7f), 1e-6);
}

TEST(Transforms, NormalsIgnoreTranslationAndKeepScale)
{
    const float t[3] = {5, -7, 9};
    float n[3] = {0, 0.6f, 0.8f};
    transformNormals(translationMatrix(t).data(), n, 1);
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0.6f, 0.8f}));

    transform4 s = identityMatrix();
    // The result is not renormalised: 0.6 x 2 = 1.2 and 0.8 x 2 = 1.6. A caller with a scaling
    // matrix gets scaled normals back.
    s[0] = s[5] = s[10] = 2.0;
    // A large offset that would be obvious in x if it leaked into the normal.
    s[3] = 100;
    transformNormals(s.data(), n, 1);
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 1.2f, 1.6f}));
}

} // namespace

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include "types/triMesh.h"

namespace {

// Gives a kernel type separate from triMesh's own, so the mesh function is exercised on a bare
// OpenMesh mesh.
struct FloatTraits : public OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3f Point;
    typedef OpenMesh::Vec3f Normal;
};
using Kernel = OpenMesh::TriMesh_ArrayKernelT<FloatTraits>;

TEST(Transforms, MeshInPlaceMovesPointsAndNormalsSkipsDeletedFaces)
{
    Kernel mesh;
    // OpenMesh allocates these properties on request; normals and status flags cannot be used
    // before that.
    mesh.request_vertex_normals();
    mesh.request_face_normals();
    mesh.request_face_status();
    mesh.request_vertex_status();
    mesh.request_edge_status();
    const auto a = mesh.add_vertex({0, 0, 0}), b = mesh.add_vertex({1, 0, 0}), c = mesh.add_vertex({0, 1, 0}),
               d = mesh.add_vertex({0, 0, 1});
    // The faces run along edge a-b in opposite directions, as a consistently oriented mesh
    // requires. Their normals are (0, 0, 1) and (0, 1, 0).
    const auto f0 = mesh.add_face(a, b, c), f1 = mesh.add_face(a, d, b);
    mesh.update_normals();
    // Only sets the flag, so f1 keeps its handle and its normal can still be read afterwards.
    mesh.status(f1).set_deleted(true);
    const Kernel::Normal deletedBefore = mesh.normal(f1);

    const float t[3] = {10, 20, 30};
    qelta::types::transform4 m = qelta::types::rotationZMatrix(float(M_PI / 2));
    // Writing the last column makes the matrix rotate first and translate second: b goes from (1,
    // 0, 0) to (0, 1, 0), then to (10, 21, 30).
    m[3] = t[0];
    m[7] = t[1];
    m[11] = t[2];
    qelta::types::transformMeshInPlace(mesh, m.data());

    const auto pb = mesh.point(b);
    EXPECT_NEAR(pb[0], 10, 1e-5);
    EXPECT_NEAR(pb[1], 21, 1e-5);
    EXPECT_NEAR(pb[2], 30, 1e-5);
    // the face normal (0, 0, 1) is unchanged by a rotation about z; the vertex normal of b turns
    EXPECT_NEAR(mesh.normal(f0)[2], 1, 1e-6);
    const auto nb = mesh.normal(b);
    EXPECT_NEAR(std::hypot(nb[0], nb[1], nb[2]), 1, 1e-5);
    // Had f1 been rotated, its normal would have turned from (0, 1, 0) to (-1, 0, 0).
    EXPECT_EQ(mesh.normal(f1), deletedBefore);
}

TEST(Transforms, FrameMeshIsMovedThroughItsKernel)
{
    qelta::types::triMesh mesh;
    auto& k = mesh.kernel();
    k.add_face(k.add_vertex({0, 0, 0}), k.add_vertex({1, 0, 0}), k.add_vertex({0, 1, 0}));
    const float t[3] = {1, 2, 3};
    qelta::types::transformMeshInPlace(mesh, qelta::types::translationMatrix(t).data());
    // Vertex 1 is the middle argument whether the compiler evaluates add_vertex calls left to
    // right or right to left. It moves from (1, 0, 0) to (2, 2, 3), exact in float.
    EXPECT_EQ(k.point(k.vertex_handle(1)), OpenMesh::Vec3f(2, 2, 3));
}

} // namespace
