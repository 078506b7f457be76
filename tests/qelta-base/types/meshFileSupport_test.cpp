#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/meshFixtures.h"
#include "types/objFile.h"
#include "types/plyMeshFile.h"
#include "types/stlFile.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;
using qelta::types::triMeshKernel;
using testsupport::TriangleFile;

namespace {

template <class T>
void append(std::string& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string binaryPly(const TriangleFile& f)
{
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(f.points.size()) +
                        "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                        std::to_string(f.triangles.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& p : f.points)
        for (float c : p)
            append(bytes, c);
    for (const auto& t : f.triangles) {
        append(bytes, std::uint8_t(3));
        for (int c : t)
            append(bytes, c);
    }
    return bytes;
}

// Binary STL: every triangle carries its own corners, which the reader joins by position.
std::string stlBytes(const TriangleFile& f)
{
    std::string bytes(80, ' ');
    append(bytes, std::uint32_t(f.triangles.size()));
    for (const auto& t : f.triangles) {
        for (int i = 0; i < 3; ++i)
            append(bytes, 0.0f);
        for (int c : t)
            for (float x : f.points[std::size_t(c)])
                append(bytes, x);
        append(bytes, std::uint16_t(0));
    }
    return bytes;
}

} // namespace

// Triangles of a scan that a halfedge kernel refuses (there: two corners where the last triangle
// around the corner closes a gap while the corner's other fans have nowhere to go, one of them the
// reversed copy of its neighbour) are kept on copies of their corners in every mesh file format,
// with the reader's one count line on the console and no complaint of the mesh library.
TEST(MeshFileReaders, TrianglesTheKernelRefusesAreKeptQuietlyInEveryFormat)
{
    const TriangleFile dragon = testsupport::readTriangleFile("dragon-refused-triangles.ply");
    ASSERT_EQ(dragon.triangles.size(), 15u);
    const std::string binary = binaryPly(dragon), obj = testsupport::objText(dragon), stl = stlBytes(dragon);
    const std::vector<std::pair<const char*, std::function<bool(triMesh&)>>> readers = {
        {"ASCII PLY", [&](triMesh& m) { return qelta::types::readPly(dragon.text.data(), dragon.text.size(), m); }},
        {"binary PLY", [&](triMesh& m) { return qelta::types::readPly(binary.data(), binary.size(), m); }},
        {"PLY stream",
         [&](triMesh& m) {
             std::istringstream in(dragon.text);
             return qelta::types::readPly(in, m);
         }},
        {"OBJ",
         [&](triMesh& m) {
             std::istringstream in(obj);
             std::string materials;
             return qelta::types::readObj(in, m, materials);
         }},
        {"STL",
         [&](triMesh& m) {
             std::istringstream in(stl);
             return qelta::types::readStl(in, m);
         }},
    };
    for (const auto& [format, read] : readers) {
        SCOPED_TRACE(format);
        triMesh mesh;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = read(mesh);
        const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        EXPECT_EQ(console, "kept 2 non-manifold triangles of the mesh file on copies of their vertices\n");
        const auto& k = mesh.kernel();
        ASSERT_EQ(k.n_faces(), dragon.triangles.size());
        EXPECT_EQ(k.n_vertices(), dragon.points.size() + 6);
        // the file's triangles in the file's order, each with its own corners
        for (std::size_t f = 0; f < dragon.triangles.size(); ++f) {
            const triangle t = mesh.triangleIndices()[f];
            for (int c = 0; c < 3; ++c) {
                const auto& p = dragon.points[std::size_t(dragon.triangles[f][std::size_t(c)])];
                EXPECT_EQ(k.point(triMeshKernel::VertexHandle(int(t[std::size_t(c)]))), point3f(p[0], p[1], p[2]))
                    << "triangle " << f << " corner " << c;
            }
        }
    }
}
