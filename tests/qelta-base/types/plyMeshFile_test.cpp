/*
 * Checks how triMesh surfaces are written as PLY and read back, as meshes and as point clouds,
 * down to exact header bytes, row sizes and error texts. Small helpers build a pyramid or a
 * three-point cloud, write it to a string and read strings back through a stream, and the tests
 * compare the results. Later tests cover faces refused for lack of memory, replacement of named
 * files, and agreement between the stream, buffer and document read routes. Some tests start
 * outside programs (assimp, Python, ls), so these must be installed. Binary inputs are built from
 * the host's own number layout and therefore need a little-endian machine.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <sstream>

#include "platform/text.h"
#include "support/testSupport.h"
#include "support/verifyMessage.h"
#include "types/plyMeshBinary.h"
#include "types/plyMeshFile.h"
#include "types/triMesh.h"

using qelta::types::bucketPair;
using qelta::types::cloudData;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;
using qelta::types::triMeshKernel;

namespace {

// The writer puts this text right after the format line. The header comparisons are byte for byte,
// so a change to the writer's text must be made here as well.
const std::string comment = "comment Created with Vexlar Tessik Software https://www.vexlar.com/\n";

// The check inside is an EXPECT, so after a failed write the caller still gets the bytes written
// up to then and its own comparison shows how far the writer came.
std::string writtenBytes(const triMesh& mesh)
{
    std::ostringstream out;
    EXPECT_TRUE(qelta::types::writePly(out, mesh));
    return out.str();
}

// The string stream can seek, which decides the route readPly takes. Exceptions are not caught
// here, so the error tests can wrap this call in their own try block.
void readBytes(const std::string& bytes, triMesh& mesh)
{
    std::istringstream in(bytes);
    qelta::types::readPly(in, mesh);
}

// The header ends with its end_header line, whose 11 characters include the newline, and the
// binary body starts right behind it. Without that line the whole input comes back, so a failing
// comparison prints everything there is.
std::string headerOf(const std::string& bytes)
{
    const std::size_t end = bytes.find("end_header\n");
    return end == std::string::npos ? bytes : bytes.substr(0, end + 11);
}

// Copies the index range into a vector, so the result can be compared with a literal list and
// stays valid after the mesh is gone.
std::vector<triangle> trianglesOf(const triMesh& m)
{
    const auto s = m.triangleIndices();
    return std::vector<triangle>(s.begin(), s.end());
}

// A square pyramid without base: five vertices, four triangles, with normals and colours.
void makePyramid(triMesh& m)
{
    // The order matters: faces refer to vertices by index, and updateFaceIndices must follow
    // addFaces because the writer refuses a mesh whose triangle buffer lags behind its faces. A
    // failed ASSERT leaves only this helper, so the calling test would go on with an unfinished
    // mesh.
    m.addVertices({point3f(0, 0, 0), point3f(1, 0, 0), point3f(1, 1, 0), point3f(0, 1, 0), point3f(0.5f, 0.5f, 1)});
    ASSERT_TRUE(m.addFaces({{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}));
    m.updateFaceIndices();
    m.computeNormals();
    auto& k = m.kernel();
    // The colour property has to exist before set_color may write to it. Each vertex gets its own
    // colour, for example (200, 7, 251) for vertex 4, so swapped channels or shifted vertices show
    // up in a comparison.
    k.request_vertex_colors();
    for (int i = 0; i < 5; ++i)
        k.set_color(triMeshKernel::VertexHandle(i), triMeshKernel::Color(std::uint8_t(50 * i), 7, std::uint8_t(255 - i)));
}

// Point k lies at (k, -k, k / 4) with the normal (0, 1, k), so each coordinate tells the points
// apart. The bucket pairs include 127, the highest index of the 128 x 128 grid. With buckets false
// the pair list stays empty and the cloud is built without them.
void makeCloud(triMesh& m, bool buckets)
{
    std::vector<bucketPair> pairs;
    if (buckets)
        pairs = {{0, 0}, {127, 1}, {3, 127}};
    cloudData c(3, pairs);
    for (int k = 0; k < 3; ++k) {
        c.points[k] = point3f(float(k), -float(k), 0.25f * float(k));
        c.normals[k] = point3f(0.f, 1.f, float(k));
    }
    m.cloud() = c;
}

TEST(PlyMeshFile, MeshWritesTheFixedLayoutAndReadsBackExactly)
{
    triMesh mesh;
    makePyramid(mesh);
    const std::string bytes = writtenBytes(mesh);
    // Both the order of the properties and their types are part of the expected layout: position,
    // normal, colour, then the face lists with a one-byte count and four-byte indices.
    const std::string header = "ply\nformat binary_little_endian 1.0\n" + comment +
                               "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                               "property float nx\nproperty float ny\nproperty float nz\n"
                               "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                               "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
    ASSERT_EQ(headerOf(bytes), header);
    // A vertex row takes 6 floats and 3 colour bytes, 24 + 3 = 27. A face row takes one count byte
    // and three 4-byte indices, 13. The body is thus 135 + 52 = 187 bytes, with no padding between
    // fields or rows.
    EXPECT_EQ(bytes.size(), header.size() + 5 * 27 + 4 * 13);

    triMesh back;
    readBytes(bytes, back);
    ASSERT_EQ(back.getDataType(), triMesh::mesh);
    ASSERT_EQ(back.getPointCount(), 5u);
    // Binary floats are stored bit for bit, so the comparisons are exact and need no tolerance. A
    // value that passed through text or another precision on the way could fail here.
    for (std::size_t i = 0; i < 5; ++i) {
        point3f a, b;
        mesh.getPoint(i, a);
        back.getPoint(i, b);
        EXPECT_EQ(a, b);
        mesh.getNormal(i, a);
        ASSERT_TRUE(back.getNormal(i, b));
        EXPECT_EQ(a, b);
        const triMeshKernel::VertexHandle vh(static_cast<int>(i));
        EXPECT_EQ(back.kernel().color(vh), mesh.kernel().color(vh));
    }
    EXPECT_EQ(trianglesOf(back), trianglesOf(mesh));
    // and what was read writes the same file again
    EXPECT_EQ(writtenBytes(back), bytes);

    // an outside reader sees the same mesh
    testsupport::TempDir dir;
    ASSERT_TRUE(qelta::types::writePlyFile(platform::wideFromUtf8(dir.file("p.ply")), mesh));
    std::string info;
    // The exit code must be 0, and error output is merged into the captured text so that a failure
    // below can print it.
    ASSERT_EQ(testsupport::runCommand("assimp info '" + dir.file("p.ply") + "' 2>&1", &info), 0);
    // The searched strings include the tool's column spacing. The expected bounds follow from the
    // pyramid: its base spans 0 to 1 in x and y, and its apex lies at z = 1.
    EXPECT_NE(info.find("Faces:              4\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Minimum point      (0.000000 0.000000 0.000000)"), std::string::npos);
    EXPECT_NE(info.find("Maximum point      (1.000000 1.000000 1.000000)"), std::string::npos);
}

TEST(PlyMeshFile, BucketedCloudReadsBackWithPointsNormalsAndPairs)
{
    triMesh cloud;
    makeCloud(cloud, true);
    const std::string bytes = writtenBytes(cloud);
    const std::string header = "ply\nformat binary_little_endian 1.0\n" + comment +
                               "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                               "property float nx\nproperty float ny\nproperty float nz\n"
                               "property char bucket_i\nproperty char bucket_j\nend_header\n";
    ASSERT_EQ(headerOf(bytes), header);
    // A cloud row is 6 floats and two bucket bytes, 24 + 2 = 26.
    ASSERT_EQ(bytes.size(), header.size() + 3 * 26);
    // Skips the header, the whole of row 0 (26 bytes) and the six floats of row 1 (24 bytes). What
    // follows is the bucket pair of point 1, (127, 1), as one byte each, i before j.
    EXPECT_EQ(bytes.substr(header.size() + 26 + 24, 2), "\x7f\x01");

    triMesh back;
    readBytes(bytes, back);
    ASSERT_EQ(back.getDataType(), triMesh::pointCloud);
    EXPECT_EQ(back.cloud().points, cloud.cloud().points);
    EXPECT_EQ(back.cloud().normals, cloud.cloud().normals);
    ASSERT_TRUE(back.cloud().hasBuckets());
    EXPECT_EQ(back.cloud().bucketOf(2).i, 3);
    EXPECT_EQ(back.cloud().bucketOf(2).j, 127);
    // The index is a flat grid addressed as i * 128 + j, so the pair (127, 1) sits in cell 127 *
    // 128 + 1 = 16257. That cell lists the numbers of the points in it, here only point 1. The
    // reader has to build this index itself, since the file holds just the pairs.
    EXPECT_EQ(back.cloud().bucketIndex[127 * 128 + 1], std::vector<std::int32_t>{1});
    // A cloud lives in its own buffers, and reading one must leave no vertices in the mesh kernel.
    EXPECT_EQ(back.kernel().n_vertices(), 0u);
}

// The property lines follow from which attributes the surface has, not from the number of its
// rows. A surface with nothing in it still declares x, y and z with a count of 0, and it gets no
// face element.
TEST(PlyMeshFile, EmptySurfacesWriteTheirPropertyLines)
{
    triMesh empty;
    EXPECT_EQ(writtenBytes(empty), "ply\nformat binary_little_endian 1.0\n" + comment +
                                       "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n");
    triMesh withAttributes;
    // Requesting the attributes without adding a vertex is enough to make their lines appear. The
    // search text runs from nz to end_header, which also proves that nothing stands between the
    // colours and the end.
    withAttributes.kernel().request_vertex_normals();
    withAttributes.kernel().request_vertex_colors();
    const std::string bytes = writtenBytes(withAttributes);
    EXPECT_NE(bytes.find("property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"),
              std::string::npos);
}

TEST(PlyMeshFile, ReadsFilesOfAnIndependentWriterInAllThreeForms)
{
    // Python's struct module writes a mesh (a quad, a triangle and a pentagon; ushort
    // "vertex_index" lists; colours) and a cloud without normals in each PLY form.
    const char* script = R"PY(
import struct, sys
def write(fmt, kind, path):
  V = [(0,0,0), (1,0,0), (1,1,0), (0,1,0), (2,0.5,0.25), (3,1,0), (3,2,1), (2.5,3,0), (2,2,0)]
  C = [(i * 30, 255 - i, 5) for i in range(len(V))]
  F = [[0,1,2,3], [1,4,2], [4,5,6,7,8]] if kind == "mesh" else []
  head = "ply\nformat %s 1.0\ncomment independent\nelement vertex %d\n" % (fmt, len(V))
  head += "property float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
  head += "element face %d\nproperty list uchar ushort vertex_index\nend_header\n" % len(F)
  if fmt == "ascii":
    body = "".join("%r %r %r %d %d %d\n" % (v + c) for v, c in zip(V, C))
    body += "".join("%d %s\n" % (len(f), " ".join(map(str, f))) for f in F)
    data = head.encode() + body.encode()
  else:
    e = "<" if fmt == "binary_little_endian" else ">"
    body = b"".join(struct.pack(e + "fffBBB", *(v + c)) for v, c in zip(V, C))
    body += b"".join(struct.pack(e + "B" + "H" * len(f), len(f), *f) for f in F)
    data = head.encode() + body
  open(path, "wb").write(data)
for fmt in ("ascii", "binary_little_endian", "binary_big_endian"):
  for kind in ("mesh", "cloud"):
    write(fmt, kind, "%s/%s-%s.ply" % (sys.argv[1], fmt, kind))
)PY";
    testsupport::TempDir dir;
    // Writes six files, three formats times two kinds, named format-kind.ply as the loop below
    // expects. The byte-order prefix in the script also turns off struct's padding, so a binary
    // vertex row is 3 * 4 + 3 = 15 bytes.
    ASSERT_EQ(testsupport::runPython(script, "'" + dir.path() + "'"), 0);
    // These are the script's vertices again and must be changed together with them. Fractions such
    // as 0.25 and 2.5 are exact in a float, so the text form and both byte orders can be compared
    // for equality.
    const point3f expected[9] = {{0, 0, 0},         {1, 0, 0}, {1, 1, 0}, {0, 1, 0},   {2, 0.5f, 0.25f},
                                 {3, 1, 0},         {3, 2, 1}, {2.5f, 3, 0}, {2, 2, 0}};
    for (const std::string format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        const std::string meshPath = dir.file(format + "-mesh.ply");
        const std::string cloudPath = dir.file(format + "-cloud.ply");

        triMesh mesh;
        ASSERT_TRUE(qelta::types::readPlyFile(platform::wideFromUtf8(meshPath), mesh));
        ASSERT_EQ(mesh.getDataType(), triMesh::mesh);
        ASSERT_EQ(mesh.getPointCount(), 9u);
        for (std::size_t i = 0; i < 9; ++i) {
            point3f p;
            mesh.getPoint(i, p);
            EXPECT_EQ(p, expected[i]) << i;
        }
        // the quad gives two triangles and the pentagon three, fanned around the first corner
        EXPECT_EQ(trianglesOf(mesh), (std::vector<triangle>{{0, 1, 2}, {0, 2, 3}, {1, 4, 2}, {4, 5, 6}, {4, 6, 7}, {4, 7, 8}}));
        ASSERT_TRUE(mesh.hasColors());
        // The script colours vertex i with (i * 30, 255 - i, 5), which gives (180, 249, 5) for
        // vertex 6.
        EXPECT_EQ(mesh.kernel().color(triMeshKernel::VertexHandle(6)), triMeshKernel::Color(180, 249, 5));
        EXPECT_FALSE(mesh.hasNormals());

        // an empty face element makes a cloud; its colours are not kept and its normals are zero
        triMesh cloud;
        ASSERT_TRUE(qelta::types::readPlyFile(platform::wideFromUtf8(cloudPath), cloud));
        ASSERT_EQ(cloud.getDataType(), triMesh::pointCloud);
        EXPECT_EQ(cloud.cloud().points, std::vector<point3f>(expected, expected + 9));
        EXPECT_EQ(cloud.cloud().normals, std::vector<point3f>(9, point3f(0, 0, 0)));
        EXPECT_FALSE(cloud.cloud().hasBuckets());
        EXPECT_FALSE(cloud.hasColors());
        // so the cloud writes normals again
        EXPECT_NE(headerOf(writtenBytes(cloud)).find("property float nx\n"), std::string::npos);
    }
}

// Each input has one defect, and the test fixes the full message, including which vertex or face
// is named. Rows and faces are counted from 0, so the bad pair in the second vertex row is
// reported as vertex 1.
TEST(PlyMeshFile, BadFilesGiveClearErrorsAndLeaveTheSurfaceEmpty)
{
    const std::string ascii = "ply\nformat ascii 1.0\n";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // This piece already ends the header, so a case that uses it goes straight on with body rows.
    // Cases with another kind of face list spell out their own header end.
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    struct Case {
        const char* what;
        // A std::string rather than a C string, because the case that is cut short holds zero
        // bytes. It declares two rows of 12 bytes, 24 in all, and supplies 20.
        std::string bytes;
        const char* error;
    } cases[] = {
        {"not a PLY file", "solid cube\n", "PLY: not a PLY file: the first line is not \"ply\""},
        {"x stored as double", ascii + "element vertex 1\nproperty double x\nproperty float y\nproperty float z\nend_header\n1 2 3\n",
         "PLY: property x of element vertex requested as float but stored as double"},
        {"no z", ascii + "element vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n",
         "PLY: element vertex has no property z"},
        {"bucket_i as uchar", ascii + "element vertex 1\n" + xyz + "property uchar bucket_i\nproperty char bucket_j\nend_header\n1 2 3 4 5\n",
         "PLY: property bucket_i of element vertex requested as char but stored as uchar"},
        {"bucket_i without bucket_j", ascii + "element vertex 1\n" + xyz + "property char bucket_i\nend_header\n1 2 3 4\n",
         "PLY: element vertex has no property bucket_j"},
        {"bucket outside the grid", ascii + "element vertex 2\n" + xyz + "property char bucket_i\nproperty char bucket_j\nend_header\n"
                                            "1 2 3 4 5\n1 2 3 -1 5\n",
         "PLY: bucket pair (-1, 5) of vertex 1 lies outside the 128 x 128 grid"},
        {"face without index list", ascii + "element vertex 3\n" + xyz + "element face 1\nproperty int q\nend_header\n0 0 0\n1 0 0\n0 1 0\n7\n",
         "PLY: element face has neither vertex_indices nor vertex_index"},
        {"face of two vertices", ascii + "element vertex 3\n" + xyz + faces + "0 0 0\n1 0 0\n0 1 0\n2 0 1\n",
         "PLY: face 0 lists 2 vertices, at least 3 are needed"},
        {"face index past the vertices", ascii + "element vertex 3\n" + xyz + faces + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         "PLY: face 0 names vertex 3, the file has 3 vertices"},
        {"negative face index", ascii + "element vertex 3\n" + xyz + faces + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n",
         "PLY: face 0 names vertex -1, the file has 3 vertices"},
        {"faces without vertices", ascii + faces + "3 0 1 2\n", "PLY: face 0 names vertex 0, the file has 0 vertices"},
        {"float face lists", ascii + "element vertex 3\n" + xyz + "element face 1\nproperty list uchar float vertex_indices\nend_header\n"
                                                                  "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "PLY: list property vertex_indices of element face requested as integers but stored as float"},
        {"body cut short", "ply\nformat binary_little_endian 1.0\nelement vertex 2\n" + xyz + "end_header\n" + std::string(20, '\0'),
         "PLY: element vertex declares 2 rows, more than the 20 bytes left in the file can hold"},
    };
    // The bucket value -1 fits the declared char type, so the range check has to catch it and not
    // the type check. The case without a vertex element counts as having 0 vertices, which makes
    // its first index, 0, already too large.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        triMesh mesh;
        try {
            readBytes(c.bytes, mesh);
            // Reached only if the read returned normally. An exception of a type other than
            // std::runtime_error is not caught here and fails the test as a whole.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // A failed read must not leave vertices or faces from the rows before the defect.
        EXPECT_EQ(mesh.getDataType(), triMesh::empty);
    }

    triMesh mesh;
    std::istringstream spent("");
    // Reading from the empty stream sets its fail state before readPly sees it. Without this call
    // the stream would still be good, and the case would test empty input instead of a bad stream.
    spent.get();
    try {
        qelta::types::readPly(spent, mesh);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad input stream");
    }
}

// Faces are refused by what they make: the triangles their polygons give, counted before any is
// built, against the memory free; and faces that all repeat a corner, which would leave a mesh of
// none. Binary files take the direct path first, and say the same.
TEST(PlyMeshFile, FacesAreRefusedByTheTrianglesTheyMake)
{
    // 255 vertices, each face a polygon through all of them: 253 triangles a face
    const auto polygons = [](bool binary, int faces) {
        // The lists can use uchar for both count and index: a face has 255 corners, the most such
        // a count can hold, and the indices run from 0 to 254.
        std::string text = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                           " 1.0\nelement vertex 255\nproperty float x\nproperty float y\nproperty float z\n"
                           "element face " +
                           std::to_string(faces) + "\nproperty list uchar uchar vertex_indices\nend_header\n";
        for (int v = 0; v < 255; ++v) {
            // The points lie on the unit circle 0.02 radians apart. The last angle is 254 * 0.02 =
            // 5.08, less than a full turn, so no two corners share a place.
            const float p[3] = {std::cos(v * 0.02f), std::sin(v * 0.02f), 0.f};
            if (binary)
                text.append(reinterpret_cast<const char*>(p), sizeof p);
            else
                text += std::to_string(p[0]) + " " + std::to_string(p[1]) + " 0\n";
        }
        for (int f = 0; f < faces; ++f) {
            if (binary) {
                // In binary a face is this count byte and 255 index bytes, 256 bytes together.
                // With 1,000 faces and 255 vertex rows of 12 bytes the body is only 259,060 bytes,
                // so the size of the file says little about the memory its triangles need.
                text += static_cast<char>(255);
                for (int v = 0; v < 255; ++v)
                    text += static_cast<char>(v);
            } else {
                text += "255";
                for (int v = 0; v < 255; ++v)
                    text += " " + std::to_string(v);
                text += "\n";
            }
        }
        return text;
    };
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        // A polygon of 255 corners fans into 255 - 2 = 253 triangles, so 1,000 faces make 253,000.
        const std::string bytes = polygons(binary, 1000);
        triMesh mesh;
        // 253,000 triangles of about 140 bytes each while they are built, and the file's values
        // held meanwhile: 36 MB, where 8 MB are free
        EXPECT_EQ(testsupport::refusalOf([&] { qelta::types::readPly(bytes.data(), bytes.size(), mesh, 8u << 20); }),
                  "PLY: the 1,000 faces of element face make 253,000 triangles, which need about 36 MB of memory, "
                  "more than the 8 MB free");
        EXPECT_EQ(mesh.getDataType(), triMesh::empty);
        // with the memory, they are read
        ASSERT_TRUE(qelta::types::readPly(bytes.data(), bytes.size(), mesh, std::uint64_t(1) << 30));
        // The 1,000 polygons are identical, so the same 253 triangles come again and again. The
        // full count shows that repeated triangles are kept and not merged or dropped.
        EXPECT_EQ(mesh.kernel().n_faces(), 253000u);
    }
    // The 36 zero bytes are three vertices of three 4-byte floats. The faces that follow name (0,
    // 0, 0), (1, 1, 1) and (2, 2, 2), with indices that are in range, so the repeated corners are
    // the sole reason for the refusal.
    const std::string repeating = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                                  "property float y\nproperty float z\nelement face 3\n"
                                  "property list uchar int vertex_indices\nend_header\n" +
                                  std::string(36, '\0') + [] {
                                      std::string faces;
                                      for (const std::uint32_t corners : {0u, 1u, 2u}) {
                                          faces += static_cast<char>(3);
                                          for (int c = 0; c < 3; ++c)
                                              faces.append(reinterpret_cast<const char*>(&corners), 4);
                                      }
                                      return faces;
                                  }();
    triMesh mesh;
    // No memory limit is passed here, so the parameter's default applies. A repeated corner alone
    // is no error: a file with at least one real triangle is read and such faces are skipped.
    EXPECT_EQ(testsupport::refusalOf([&] { qelta::types::readPly(repeating.data(), repeating.size(), mesh); }),
              "PLY: all 3 faces of element face repeat a corner (the first is face 0): the file holds no triangle");
    EXPECT_EQ(mesh.getDataType(), triMesh::empty);
}

TEST(PlyMeshFile, AcceptedVariantsOfMeshFiles)
{
    const std::string ascii = "ply\nformat ascii 1.0\n";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string verts = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n";
    // index lists of every integer type are taken
    for (const char* type : {"char", "uchar", "short", "ushort", "int", "uint"}) {
        SCOPED_TRACE(type);
        triMesh mesh;
        readBytes(ascii + "element vertex 4\n" + xyz + "element face 2\nproperty list uchar " + type +
                      " vertex_indices\nend_header\n" + verts + "3 0 1 2\n3 2 1 3\n",
                  mesh);
        EXPECT_EQ(trianglesOf(mesh), (std::vector<triangle>{{0, 1, 2}, {2, 1, 3}}));
    }
    // a repeated corner is no triangle and is skipped; a triangle the kernel refuses (here the
    // same triangle twice, elsewhere a third face on an edge) is kept on copies of its corners
    triMesh mesh;
    // The file has vertices 0 to 3, so copies start at 4. Face 1 1 3 is dropped, the second 0 1 2
    // becomes 4 5 6, and 2 1 3 still joins the original corners.
    readBytes(ascii + "element vertex 4\n" + xyz + "element face 4\nproperty list uchar int vertex_indices\nend_header\n" +
                  verts + "3 0 1 2\n3 1 1 3\n3 0 1 2\n3 2 1 3\n",
              mesh);
    EXPECT_EQ(trianglesOf(mesh), (std::vector<triangle>{{0, 1, 2}, {4, 5, 6}, {2, 1, 3}}));
    // Vertex 5 is the copy of corner 1 and must carry its position, (1, 0, 0).
    EXPECT_EQ(mesh.kernel().point(triMeshKernel::VertexHandle(5)), point3f(1, 0, 0));
    // a scan's non-manifold edges leave one count line on the console, and no complaint of the
    // mesh library per kept triangle: three more faces on the edge 0-1 of a strip
    triMesh scan;
    // Both streams are captured so that output of the mesh library counts as well, whichever it
    // uses. Each capture has to be ended by its GetCaptured call before the same stream can be
    // captured again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    readBytes(ascii + "element vertex 7\n" + xyz + "element face 5\nproperty list uchar int vertex_indices\nend_header\n" +
                  verts + "0 0 1\n1 0 1\n0 1 1\n3 0 1 2\n3 2 1 3\n3 0 1 4\n3 1 0 5\n3 0 1 6\n",
              scan);
    const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // The edge 0-1 has room for one face in each direction. Face 0 1 2 takes 0 to 1 and face 1 0 5
    // takes 1 to 0. Faces 0 1 4 and 0 1 6 want 0 to 1 again, so these two are the ones kept on
    // copies, and all five faces survive.
    EXPECT_EQ(scan.kernel().n_faces(), 5u);
    EXPECT_EQ(console, "kept 2 non-manifold triangles of the mesh file on copies of their vertices\n");
    // normals of a mesh file become vertex normals
    triMesh withNormals;
    readBytes(ascii + "element vertex 3\n" + xyz + "property float nx\nproperty float ny\nproperty float nz\n" +
                  "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                  "0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n",
              withNormals);
    point3f n;
    ASSERT_TRUE(withNormals.getNormal(2, n));
    EXPECT_EQ(n, point3f(0, 0, 1));
}

TEST(PlyMeshFile, NamedFilesAreReplacedOnlyByACompleteWrite)
{
    testsupport::TempDir dir;
    // The name holds a space and characters of several UTF-8 bytes, so a loss in the conversion to
    // or from wide strings would make the file impossible to find again.
    const std::wstring name = platform::wideFromUtf8(dir.file("m\xc3\xa9sh \xe6\x96\x87.ply"));
    triMesh cloud;
    makeCloud(cloud, false);
    ASSERT_TRUE(qelta::types::writePlyFile(name, cloud));
    // These bytes are the reference for the failed write below. They must also equal what the
    // stream writer gives, so that both ways of writing share one format.
    const std::string before = testsupport::readFileBytes(platform::utf8FromWide(name));
    EXPECT_EQ(before, writtenBytes(cloud));

    // a surface whose buffers disagree cannot be written, and the old file stays
    triMesh broken;
    makeCloud(broken, false);
    // Leaves three points but two normals, so a full row can no longer be formed for the last
    // point.
    broken.cloud().normals.pop_back();
    EXPECT_THROW(qelta::types::writePlyFile(name, broken), std::runtime_error);
    EXPECT_EQ(testsupport::readFileBytes(platform::utf8FromWide(name)), before);
    std::string listing;
    testsupport::runCommand("ls '" + dir.path() + "'", &listing);
    // A write that fails must also clean up after itself: no file with .saving in its name may
    // stay in the folder.
    EXPECT_EQ(listing.find(".saving"), std::string::npos);

    // a triangle buffer that lags behind the faces is refused too
    triMesh stale;
    makePyramid(stale);
    // The new face runs along the base edge from 1 to 0, the direction the pyramid left free, so
    // the kernel accepts it. updateFaceIndices is left out on purpose: the kernel now has 5 faces
    // while the triangle buffer still lists 4.
    const auto extra = stale.kernel().add_vertex(triMeshKernel::Point(0.5f, -1, 0));
    ASSERT_TRUE(stale.kernel().add_face(triMeshKernel::VertexHandle(1), triMeshKernel::VertexHandle(0), extra).is_valid());
    std::ostringstream sink;
    EXPECT_THROW(qelta::types::writePly(sink, stale), std::runtime_error);

    // The folder in this path does not exist, so opening fails for writing and for reading alike,
    // with the same message. The cloud itself is valid, which rules out the buffer check as the
    // cause.
    for (const std::wstring& bad : {platform::wideFromUtf8(dir.file("no/such/folder.ply"))}) {
        try {
            qelta::types::writePlyFile(bad, cloud);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cannot open file");
        }
        triMesh target;
        try {
            qelta::types::readPlyFile(bad, target);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cannot open file");
        }
    }
}

// Binary little-endian files are read straight into the surface, through a stream in pieces or
// from a buffer in place; every other file, and every faulty one, through the document. The same
// bytes must give the same surface, or the same error, all three ways (a stream that cannot seek
// goes through the document).
class unseekableBuffer : public std::stringbuf {
public:
    // Reading characters works as in any string buffer; just the two seek functions are replaced.
    // A stream on top of it then gets -1 when it asks for its position, which is how it looks like
    // a pipe to the reader.
    explicit unseekableBuffer(const std::string& s) : std::stringbuf(s, std::ios::in) {}

protected:
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

// Holds what a read left behind as flat lists, so two routes can be compared field by field and a
// mismatch prints its values. An empty error means that the read succeeded.
struct readResult {
    std::string error;
    int type = -1;
    // Three floats per point, in point order. The normals stay empty if the surface has none,
    // which differs from a list of zero normals.
    std::vector<float> points, normals;
    std::vector<triangle> triangles;
    std::vector<std::uint8_t> colours;
    std::vector<int> buckets;
};

// Runs one read on a fresh surface and records the outcome. The surface is inspected after an
// exception too, so the routes must agree on the state they leave behind and not just on the
// message.
readResult describe(const std::function<void(triMesh&)>& read)
{
    readResult r;
    triMesh m;
    try {
        read(m);
    } catch (const std::runtime_error& e) {
        r.error = e.what();
    }
    r.type = m.getDataType();
    const std::size_t n = m.getPointCount();
    // The buffers are not touched for a surface without points, and the pointer to the normals is
    // tested because it may be null.
    if (n > 0) {
        r.points.assign(m.getPoints(), m.getPoints() + 3 * n);
        if (m.getNormals())
            r.normals.assign(m.getNormals(), m.getNormals() + 3 * n);
    }
    r.triangles = trianglesOf(m);
    // Colours are looked up in the kernel, so this is limited to meshes; a cloud has points but no
    // kernel vertices to index.
    if (m.getDataType() == triMesh::mesh && m.kernel().has_vertex_colors())
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                r.colours.push_back(m.kernel().color(triMeshKernel::VertexHandle(int(i)))[k]);
    for (const auto& b : m.cloud().bucketPairs) {
        r.buckets.push_back(b.i);
        r.buckets.push_back(b.j);
    }
    return r;
}

// Appends the value's bytes as they lie in memory, so the type of the argument decides the width:
// a float gives 4 bytes, 9.0 is a double and gives 8. Callers cast each value to the type the
// header declares.
template <class T>
void put(std::string& s, T v)
{
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(PlyMeshFile, DirectAndDocumentReadsAgree)
{
    const std::string head = "ply\nformat binary_little_endian 1.0\n";
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // Writes the columns in the order position, normal, colour, bucket pair, and the header of a
    // case must list its properties in that order. A bucket of 0 means no bucket columns.
    // Otherwise vertex 2 gets that value as its i: 5 gives the pairs (0, 7), (1, 7), (5, 7), while
    // -4 falls outside the grid.
    auto vertices = [](int n, bool normals, bool colours, int bucket = 0) {
        std::string b;
        for (int i = 0; i < n; ++i) {
            put(b, float(i)), put(b, float(i % 2)), put(b, 0.5f * float(i));
            if (normals)
                put(b, 0.f), put(b, 0.f), put(b, float(i));
            if (colours)
                put(b, std::uint8_t(10 * i)), put(b, std::uint8_t(3)), put(b, std::uint8_t(200));
            if (bucket)
                put(b, std::int8_t(i == 2 ? bucket : i)), put(b, std::int8_t(7));
        }
        return b;
    };
    // A triangle takes 1 + 3 * 4 = 13 bytes, or 7 with short indices. The case that cuts it to 6
    // bytes keeps the count, the first index and one byte of the second, so the body ends in the
    // middle of a number.
    auto face = [](std::initializer_list<int> corners, bool shortIndices = false) {
        std::string b;
        put(b, std::uint8_t(corners.size()));
        for (int c : corners)
            shortIndices ? put(b, std::int16_t(c)) : put(b, std::int32_t(c));
        return b;
    };
    const std::string nxyz = "property float nx\nproperty float ny\nproperty float nz\n";
    const std::string rgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    const std::string buckets = "property char bucket_i\nproperty char bucket_j\n";
    auto faces = [](int n, const char* type = "int") {
        return "element face " + std::to_string(n) + "\nproperty list uchar " + type + " vertex_indices\n";
    };
    const std::string quad = face({0, 1, 2, 3});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // In the case of the third face on an edge, face 0 1 5 asks for the direction 0 to 1 that face
    // 0 1 2 already has, so it is kept on copies. Faces on the original corners come before and
    // after it, and the last one, 4 0 2, closes the ring around corner 0. Triangle order and
    // vertex numbers must still match on each route.
    const std::vector<Case> cases = {
        {"mesh with normals and colours, a quad and a repeated corner",
         head + "element vertex 5\n" + xyz + nxyz + rgb + faces(3) + "end_header\n" + vertices(5, true, true) + quad +
             face({0, 0, 4}) + face({1, 3, 4})},
        {"short indices and an extra vertex property", head + "element vertex 4\n" + xyz + "property double q\n" +
                                                           faces(2, "short") + "end_header\n" +
                                                           [&] {
                                                               // The extra double makes each row 12 + 8 = 20 bytes.
                                                               // A reader that assumed 12 would take the following
                                                               // positions and faces from the wrong places.
                                                               std::string b;
                                                               for (int i = 0; i < 4; ++i)
                                                                   put(b, float(i)), put(b, 1.f), put(b, 2.f), put(b, 9.0);
                                                               return b;
                                                           }() + face({0, 1, 2}, true) + face({2, 1, 3}, true)},
        {"the same triangle twice is kept on copies", head + "element vertex 3\n" + xyz + faces(2) + "end_header\n" +
                                                          vertices(3, false, false) + face({0, 1, 2}) + face({0, 1, 2})},
        // the triangle buffer filled as the faces are added: a kept triangle's copies between
        // faces on the original corners, and a fan closing around a corner
        {"a third face on an edge amid others", head + "element vertex 6\n" + xyz + faces(6) + "end_header\n" +
                                                    vertices(6, false, false) + face({0, 1, 2}) + face({2, 1, 3}) +
                                                    face({1, 0, 4}) + face({0, 1, 5}) + face({3, 1, 4, 5}) + face({4, 0, 2})},
        {"bucketed cloud", head + "element vertex 3\n" + xyz + nxyz + buckets + "end_header\n" + vertices(3, true, false, 5)},
        {"cloud without normals, colours ignored, empty face element",
         head + "element vertex 3\n" + xyz + rgb + faces(0) + "end_header\n" + vertices(3, false, true)},
        {"negative bucket", head + "element vertex 3\n" + xyz + nxyz + buckets + "end_header\n" + vertices(3, true, false, -4)},
        {"face of two corners", head + "element vertex 3\n" + xyz + faces(1) + "end_header\n" + vertices(3, false, false) +
                                    face({0, 1})},
        {"index past the vertices", head + "element vertex 3\n" + xyz + faces(2) + "end_header\n" +
                                        vertices(3, false, false) + face({0, 1, 2}) + face({0, 1, 3})},
        {"body ends inside the faces", head + "element vertex 3\n" + xyz + faces(2) + "end_header\n" +
                                           vertices(3, false, false) + face({0, 1, 2}) + face({0, 1, 2}).substr(0, 6)},
        {"vertex rows past the end", head + "element vertex 3\n" + xyz + "end_header\n" + vertices(2, false, false)},
        {"list longer than the whole file",
         head + "element vertex 3\n" + xyz + "element face 1\nproperty list int int vertex_indices\nend_header\n" +
             vertices(3, false, false) + [] {
                 std::string b;
                 // Two billion indices of 4 bytes would be 8,000,000,000 bytes, more than a 32-bit
                 // size can hold. The reader has to refuse the count without wrapping around or
                 // trying to reserve that much.
                 put(b, std::int32_t(2000000000));
                 for (int k = 0; k < 3; ++k)
                     put(b, std::int32_t(k));
                 return b;
             }()},
        {"x stored as double", head + "element vertex 1\nproperty double x\nproperty float y\nproperty float z\n"
                                      "end_header\n" + std::string(16, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const readResult viaStream = describe([&](triMesh& m) { readBytes(c.bytes, m); });
        const readResult viaBuffer = describe([&](triMesh& m) { qelta::types::readPly(c.bytes.data(), c.bytes.size(), m); });
        const readResult viaDocument = describe([&](triMesh& m) {
            // The stream keeps only a pointer to the buffer, so the buffer is declared first and
            // outlives it.
            unseekableBuffer buffer(c.bytes);
            std::istream in(&buffer);
            qelta::types::readPly(in, m);
        });
        // The document route is the reference, and the two others are each compared with it in
        // full.
        for (const readResult* r : {&viaStream, &viaBuffer}) {
            EXPECT_EQ(r->error, viaDocument.error);
            EXPECT_EQ(r->type, viaDocument.type);
            EXPECT_EQ(r->points, viaDocument.points);
            EXPECT_EQ(r->normals, viaDocument.normals);
            EXPECT_EQ(r->triangles, viaDocument.triangles);
            EXPECT_EQ(r->colours, viaDocument.colours);
            EXPECT_EQ(r->buckets, viaDocument.buckets);
        }
        // Agreement alone would also hold if the three routes went wrong in the same way. This
        // adds that a read without an error gives a surface and a read with one leaves it empty.
        if (viaDocument.error.empty())
            EXPECT_NE(viaDocument.type, triMesh::empty);
        else
            EXPECT_EQ(viaStream.type, triMesh::empty);
    }
}

// A stream body hands out pieces of about a mebibyte; a run longer than that (a long polygon)
// grows the piece and must keep the bytes not yet read, and a run longer than the rest of the
// stream is refused at once.
TEST(PlyMeshFile, StreamBodyGrowsItsPieceKeepingTheUnreadBytes)
{
    std::string bytes(3 << 20, '\0');
    // Multiplying by 7 alone would repeat after 256 bytes. The slow term i / 251 makes bytes 256
    // apart differ, so a piece moved by a whole number of such blocks would not pass unnoticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    std::istringstream in(bytes);
    qelta::types::plyBodySource body(in, bytes.size());
    // need makes bytes available and skip uses them up. Loading a first piece and skipping 5 bytes
    // leaves unread bytes away from the start of the piece, which is the state the growth has to
    // preserve.
    ASSERT_TRUE(body.need(16));
    body.skip(5);
    // 1,048,576 + 4,096 = 1,052,672 bytes, a little more than one piece, so the next need cannot
    // be met without growing it.
    const std::size_t run = (std::size_t(1) << 20) + 4096;
    ASSERT_TRUE(body.need(run));
    // The data must start at offset 5 of the stream, right after the skipped bytes. The pointer is
    // fetched after need, since that call is what grows the piece.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), run), bytes.substr(5, run));
    body.skip(run);
    // After 5 + 1,052,672 bytes are used up, 2,093,051 of the 3,145,728 remain, so asking for the
    // full length again must fail.
    EXPECT_FALSE(body.need(bytes.size()));
    // Asking for exactly the rest succeeds, which sets the limit at the last byte and shows that
    // the refused request before it left the source usable.
    EXPECT_TRUE(body.need(bytes.size() - 5 - run));
}

} // namespace
