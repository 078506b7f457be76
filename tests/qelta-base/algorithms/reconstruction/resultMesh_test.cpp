/*
 * Checks how polygons from a mesh container become a half-edge mesh and how far-off vertices are
 * trimmed from one. The conversion tests fill a container with vertices and polygons, call
 * meshFromPolygons, and compare vertex order, densities, faces and the refused count with values
 * worked out from the loop index. The trimming test cuts a sphere against samples covering only
 * part of it, then measures each remaining vertex by brute force and counts the holes left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "algorithms/reconstruction/resultMesh.h"
#include "meshChecks.h"
#include "types/holeInfo.h"

using namespace qelta::algorithms::reconstruction;
using qelta::types::point3f;

namespace {

TEST(ResultMesh, PolygonsBecomeFacesWithDensitiesAndRefusedFacesAreCounted)
{
    CoredVectorMeshData<PlyValueVertex<float>> c;
    for (int i = 0; i < 5; ++i) {
        PlyValueVertex<float> v;
        v.position[0] = float(i);
        v.position[1] = float(i * i);
        v.value = float(i); // density 2^(i - 1)
        c.addOutOfCoreVertex(v);
    }
    // The first two triangles share edge 0-2, which they use up. Vertex 4 then belongs to no
    // accepted face, yet the mesh below still has all 5 vertices.
    c.addPolygonLocked({0, 1, 2});
    c.addPolygonLocked({0, 2, 3});
    c.addPolygonLocked({0, 2, 4}); // a third face on edge 0-2: refused
    c.addPolygonLocked({0, 1, 9}); // no vertex 9: refused
    std::size_t refused = 0;
    testing::internal::CaptureStdout();
    auto mesh = meshFromPolygons(c, "density", 1.f, refused);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->kernel().n_vertices(), 5u);
    EXPECT_EQ(mesh->kernel().n_faces(), 2u);
    EXPECT_EQ(refused, 2u);
    OpenMesh::VPropHandleT<float> density;
    ASSERT_TRUE(mesh->kernel().get_property_handle(density, "density"));
    // With the offset of 1, vertex 3 gives 2^(3 - 1) = 4 and vertex 1 gives 2^0 = 1.
    EXPECT_FLOAT_EQ(mesh->kernel().property(density, qelta::types::triMeshKernel::VertexHandle(3)), 4.f);
    EXPECT_FLOAT_EQ(mesh->kernel().property(density, qelta::types::triMeshKernel::VertexHandle(1)), 1.f);

    CoredVectorMeshData<PlyVertex<float>> plain;
    plain.addOutOfCoreVertex(PlyVertex<float>());
    // The variable refused still holds 2 here, so the zero expected below shows that a call
    // overwrites the count instead of adding to it.
    auto noDensity = meshFromPolygons(plain, "", 0.f, refused);
    EXPECT_FALSE(noDensity->kernel().get_property_handle(density, "density"));
    EXPECT_EQ(refused, 0u);
}

// Enough vertices for several parallel blocks, in-core ones before out-of-core ones, and an open
// strip (more edges per face than a closed mesh) that refers to both lists.
TEST(ResultMesh, EveryThreadCountGivesTheSameMeshInTheContainersOrder)
{
    const int half = 30000;
    CoredVectorMeshData<PlyValueVertex<float>> c;
    for (int i = 0; i < 2 * half; ++i) {
        PlyValueVertex<float> v;
        v.position[0] = float(i / 2);
        v.position[1] = float(i % 2);
        v.value = float(i % 7);
        if (i < half)
            c.inCoreVertices.push_back(v);
        else
            c.addOutOfCoreVertex(v);
    }
    // Vertex k of the strip is in-core k below `half`, else out-of-core k - half (index -(k - half) - 1).
    auto ref = [&](int k) { return k < half ? k : -(k - half) - 1; };
    // Odd triangles swap their last two vertices to keep one orientation along the strip: face 0
    // is (0, 1, 2) and face 1 is (1, 3, 2), so they run along edge 1-2 in opposite directions.
    // Without the swap neighbours would clash on the shared edge.
    for (int k = 0; k + 2 < 2 * half; ++k)
        c.addPolygonLocked(k % 2 ? std::vector<int>{ref(k), ref(k + 2), ref(k + 1)}
                                 : std::vector<int>{ref(k), ref(k + 1), ref(k + 2)});

    std::vector<std::shared_ptr<qelta::types::triMesh>> meshes;
    for (int threads : {1, 4}) {
        // Starts at 1 so that the zero below must have been written by the call.
        std::size_t refused = 1;
        meshes.push_back(meshFromPolygons(c, "density", 2.f, refused, threads));
        EXPECT_EQ(refused, 0u);
    }
    const auto& one = meshes[0]->kernel();
    const auto& four = meshes[1]->kernel();
    ASSERT_EQ(one.n_vertices(), std::size_t(2 * half));
    ASSERT_EQ(one.n_faces(), std::size_t(2 * half - 2));
    ASSERT_EQ(four.n_vertices(), one.n_vertices());
    ASSERT_EQ(four.n_faces(), one.n_faces());
    OpenMesh::VPropHandleT<float> d1, d4;
    ASSERT_TRUE(one.get_property_handle(d1, "density"));
    ASSERT_TRUE(four.get_property_handle(d4, "density"));
    for (int i = 0; i < 2 * half; ++i) {
        const qelta::types::triMeshKernel::VertexHandle v(i);
        ASSERT_EQ(one.point(v), point3f(float(i / 2), float(i % 2), 0.f)) << i;
        ASSERT_EQ(four.point(v), one.point(v)) << i;
        // Exact comparison works because whole powers of two are exact floats: i = 5 gives 2^(5 -
        // 2) = 8.
        ASSERT_EQ(one.property(d1, v), std::pow(2.f, float(i % 7) - 2.f)) << i;
        ASSERT_EQ(four.property(d4, v), one.property(d1, v)) << i;
    }
    for (int f = 0; f < int(one.n_faces()); ++f) {
        std::vector<int> a, b;
        for (auto v : one.fv_range(qelta::types::triMeshKernel::FaceHandle(f)))
            a.push_back(v.idx());
        for (auto v : four.fv_range(qelta::types::triMeshKernel::FaceHandle(f)))
            b.push_back(v.idx());
        // The lists are compared in circulation order, so both meshes must also start each face at
        // the same vertex.
        ASSERT_EQ(a, b) << f;
        ASSERT_EQ(a.size(), 3u);
        // Face f must consist of vertices f, f + 1 and f + 2, which shows that faces keep the
        // order in which they were added.
        EXPECT_EQ(std::set<int>(a.begin(), a.end()), (std::set<int>{f, f + 1, f + 2})) << f;
    }
}

TEST(ResultMesh, TrimmingCutsTheUnsampledCapAsOneOpenLoop)
{
    const float r = 10;
    qelta::types::triMesh mesh = reconstructiontest::uvSphere(r, 40, 60);
    // Samples on the sphere below z = 5 only.
    std::vector<point3f> samples;
    // A spiral with equal steps in z spreads the points evenly over the sphere, about 0.25 apart.
    // That is well below the distance of 1, so no vertex in the sampled part is cut by chance.
    for (int i = 0; i < 20000; ++i) {
        const double z = 1 - (i + 0.5) * 2.0 / 20000, s = std::sqrt(1 - z * z), f = i * M_PI * (3 - std::sqrt(5.0));
        if (r * z < 5)
            samples.emplace_back(float(r * s * std::cos(f)), float(r * s * std::sin(f)), float(r * z));
    }
    const double distance = 1.0;
    const std::size_t before = mesh.kernel().n_vertices();
    const std::size_t removed = trimFarVertices(mesh, samples, distance, 4);
    EXPECT_GT(removed, 0u);
    // OpenMesh counts deleted elements until they are collected, so a smaller count means the mesh
    // was also compacted.
    EXPECT_LT(mesh.kernel().n_vertices(), before);
    for (auto v : mesh.kernel().vertices()) {
        const point3f& p = mesh.kernel().point(v);
        double best = 1e30;
        for (const point3f& s : samples)
            best = std::min(best, double((p - s).sqrnorm()));
        ASSERT_LT(std::sqrt(best), distance);
    }
    std::vector<qelta::types::holeInfo> holes;
    qelta::types::triMesh::findHoles(mesh, holes);
    EXPECT_EQ(holes.size(), 1u);

    // Nothing to trim against, or no distance: the mesh stays.
    qelta::types::triMesh whole = reconstructiontest::uvSphere(r, 10, 12);
    EXPECT_EQ(trimFarVertices(whole, {}, distance, 2), 0u);
    EXPECT_EQ(trimFarVertices(whole, samples, 0.0, 2), 0u);
    EXPECT_EQ(trimFarVertices(whole, samples, std::nan(""), 2), 0u);
    // The count works out as 9 * 12 + 2 = 110, the same after all three calls.
    EXPECT_EQ(whole.kernel().n_vertices(), 10u * 12 - 12 + 2);
}

} // namespace
