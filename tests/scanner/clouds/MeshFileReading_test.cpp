#include <gtest/gtest.h>

#include "scanner/clouds/MeshFileReading.h"
#include "scanner/clouds/VectorCloud.h"
#include "support/meshFixtures.h"
#include "types/Filesystem.h"

namespace {

using namespace scanner;
using P = CloudPoint;

qelta::types::cloudPoints load(const std::string& bytes, const std::string& name)
{
    BufferInputDir dir(constByteSpan(bytes), "");
    return loadCloudPoints(dir, name);
}

TEST(LoadCloudPoints, KeepsVerticesAndTheirNormalsAndDropsFaces)
{
    // a triangle in z = 0 without normals, and a lone vertex
    const auto computed = load("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                               "0 0 0\n1 0 0\n0 1 0\n7 7 7\n3 0 1 2\n",
                               "t.ply");
    ASSERT_EQ(computed.size(), 4u);
    ASSERT_EQ(computed.normals.size(), 4u);
    EXPECT_EQ(computed.points[3], P(7, 7, 7));
    EXPECT_NEAR(computed.normals[0][2], 1.f, 1e-6f);
    EXPECT_EQ(computed.normals[3], P(0, 0, 0));
    EXPECT_EQ(computed.deleted.size(), 0u);

    // what a cloud saves loads back with its own normals, in either form
    const auto cloud = makeVectorCloud(std::vector<P>{P(1, 2, 3), P(4, 5, 6)}, std::vector<P>{P(0, 1, 0), P(1, 0, 0)});
    for (const char* name : {"c.ply", "c.obj"}) {
        BufferOutputDir out;
        cloud->save(out, name);
        const auto back = load(std::string(reinterpret_cast<const char*>(out.data().data()), std::size_t(out.data().size())), name);
        ASSERT_EQ(back.size(), 2u) << name;
        EXPECT_EQ(back.points[1], P(4, 5, 6)) << name;
        EXPECT_EQ(back.normals[0], P(0, 1, 0)) << name;
    }

    const auto copied = cloudPointsOf(*cloud);
    EXPECT_EQ(copied.points, (std::vector<P>{P(1, 2, 3), P(4, 5, 6)}));
    EXPECT_EQ(copied.normals[1], P(1, 0, 0));

    try {
        load("ply\nformat ascii 1.0\nelement vertex 9\n", "broken.ply");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot load mesh from: broken.ply");
    }
}

// A frame's triangles that the kernel refuses (two corners of the dragon where the last triangle
// closes a gap while other fans of the corner have nowhere to go) are kept, in either reader,
// without the mesh library's complaint on the console.
TEST(ReadMeshFile, TrianglesTheKernelRefusesAreKeptWithoutAComplaint)
{
    const testsupport::TriangleFile dragon = testsupport::readTriangleFile("dragon-refused-triangles.ply");
    for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"dragon.ply", dragon.text},
                                      {"dragon.obj", testsupport::objText(dragon)}}) {
        openmesh::OMMesh mesh;
        OpenMesh::IO::Options options;
        BufferInputDir dir(constByteSpan(bytes), "");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        readMeshFile(dir, name, mesh, options);
        EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "") << name;
        EXPECT_EQ(mesh.n_faces(), dragon.triangles.size()) << name;
        EXPECT_EQ(mesh.n_vertices(), dragon.points.size() + 6) << name;
    }
}

// A frame file read with its normals: a triangle the kernel refuses (here the first one again)
// goes onto copies of its corners, and the copies carry the corners' normals, so that the
// cloud has no point without its normal.
TEST(LoadCloudPoints, CopiesOfARefusedTrianglesCornersKeepTheirNormals)
{
    const auto cloud = load("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                            "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                            "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                            "0 0 0 1 0 0\n1 0 0 0 1 0\n0 1 0 0 0 1\n5 5 5 0 -1 0\n3 0 1 2\n3 0 1 2\n",
                            "f.ply");
    ASSERT_EQ(cloud.size(), 7u);
    ASSERT_EQ(cloud.normals.size(), 7u);
    const std::vector<P> points(cloud.points.begin() + 4, cloud.points.end());
    const std::vector<P> normals(cloud.normals.begin() + 4, cloud.normals.end());
    EXPECT_EQ(points, (std::vector<P>{P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}));
    EXPECT_EQ(normals, (std::vector<P>{P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}));
    EXPECT_EQ(cloud.normals[3], P(0, -1, 0));
}

} // namespace
