#include <gtest/gtest.h>

#include <set>

#include "processing/buildTriMesh.h"
#include "types/triMesh.h"

using qelta::types::triMesh;

// Faces are added in order, and a triple that names no vertex or the same vertex twice is dropped
// without disturbing the faces around it.
TEST(BuildTriMeshFromArrays, SkipsTriplesNamingNoVertexAndRebuildsTheIndexBuffer)
{
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices({{9, 9, 9}});  // earlier content goes
    const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::uint32_t triangles[] = {0, 1, 2, 0, 2, 4, 0, 2, 3, 1, 1, 2, 2, 3, 0xFFFFFFFFu};
    ASSERT_TRUE(buildTriMeshFromArrays(points, 4, triangles, 5, mesh));
    EXPECT_EQ(mesh->kernel().n_vertices(), 4u);
    ASSERT_EQ(mesh->kernel().n_faces(), 2u);
    const auto faces = mesh->triangleIndices();
    ASSERT_EQ(faces.count, 2);
    std::uint32_t f[3];
    ASSERT_TRUE(mesh->getFaceVertices(1, f));
    EXPECT_EQ(std::set<std::uint32_t>(f, f + 3), (std::set<std::uint32_t>{0, 2, 3}));
    qelta::types::point3f p;
    ASSERT_TRUE(mesh->getPoint(2, p));
    EXPECT_EQ(p, qelta::types::point3f(1, 1, 0));
}
