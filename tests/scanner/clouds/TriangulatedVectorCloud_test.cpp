/*
 * Loads small mesh files from memory through loadTriangulatedCloud and checks points, triangles
 * and normals of the resulting cloud. Normals come from the file or from the triangles, depending
 * on the file and on the recompute flag. Clouds saved by the program are loaded back, and
 * unreadable input has to end in an exception that names the file.
 */
#include <gtest/gtest.h>

#include "scanner/clouds/BucketedCloud.h"
#include "scanner/clouds/TriangulatedVectorCloud.h"
#include "types/Filesystem.h"

namespace {

using namespace scanner;
using P = CloudPoint;

// The name matters as much as the bytes: its extension selects the format, and it appears in the
// error message.
std::shared_ptr<TriangulatedVectorCloud> loadTriangulated(const std::string& bytes, const std::string& name, bool recompute)
{
    BufferInputDir dir(constByteSpan(bytes), "");
    return loadTriangulatedCloud(dir, name, recompute);
}

// A unit square in z = 0 as a quad (0 1 2 3) and a triangle (1 4 2) standing in x = 1, plus an
// unused vertex 5; the file's normals all point along -y so that recomputed ones differ.
std::string squareAndTriangle(bool withNormals)
{
    // The position in this array is the vertex index used by the face rows below.
    const char* corners[] = {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "1 0 1", "5 5 5"};
    std::string text = "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n";
    if (withNormals)
        text += "property float nx\nproperty float ny\nproperty float nz\n";
    text += "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    for (const char* c : corners)
        text += std::string(c) + (withNormals ? " 0 -1 0\n" : "\n");
    return text + "4 0 1 2 3\n3 1 4 2\n";
}

TEST(LoadTriangulatedCloud, SplitsPolygonsAndTakesOrComputesNormals)
{
    const auto computed = loadTriangulated(squareAndTriangle(false), "m.ply", false);
    // Vertex 5 is kept although no face uses it. The quad gives two triangles, so there are three
    // in all.
    ASSERT_EQ(computed->getPoints().count, 6);
    ASSERT_EQ(computed->getTriangles().count, 3);
    const auto tri = computed->getTriangles();
    EXPECT_EQ(tri[2], (CloudTriangle{1, 4, 2})); // corners in file order
    // Which diagonal splits the quad is left open; its two triangles only have to stay within
    // corners 0 to 3.
    for (int c = 0; c < 2; ++c)
        for (int k : tri[c])
            EXPECT_LT(k, 4);
    const auto n = computed->getNormals();
    EXPECT_NEAR(n[0][2], 1.f, 1e-6f);      // only the square around vertex 0
    // The edges from corner 1 are (0,0,1) to corner 4 and (0,1,0) to corner 2. Their cross product
    // is (-1,0,0).
    EXPECT_NEAR(n[4][0], -1.f, 1e-6f);     // only the upright triangle around vertex 4
    EXPECT_NEAR(n[1].norm(), 1.f, 1e-6f);  // normalised sum of both
    EXPECT_EQ(n[5], P(0, 0, 0));            // no faces: zero

    const auto fromFile = loadTriangulated(squareAndTriangle(true), "m.ply", false);
    EXPECT_EQ(fromFile->getNormals()[0], P(0, -1, 0));
    // The same file with the flag set: the normals along -y give way to those of the faces.
    const auto recomputed = loadTriangulated(squareAndTriangle(true), "m.ply", true);
    EXPECT_NEAR(recomputed->getNormals()[0][2], 1.f, 1e-6f);
}

TEST(LoadTriangulatedCloud, ReadsTheCloudFilesTheProgramWrites)
{
    const auto inner = makeVectorCloud(std::vector<P>{P(1, 2, 3), P(4, 5, 6)}, std::vector<P>{P(0, 0, 1), P(0, 1, 0)});
    const BucketedCloud bucketed(inner, {{1, 2}, {3, 4}});
    // The casts give both pointers one type, which the braced list needs, and save is called
    // through the common base.
    for (const Cloud* cloud : {static_cast<const Cloud*>(inner.get()), static_cast<const Cloud*>(&bucketed)}) {
        BufferOutputDir out;
        cloud->save(out, "c.ply");
        const std::string bytes(reinterpret_cast<const char*>(out.data().data()), std::size_t(out.data().size()));
        const auto back = loadTriangulated(bytes, "c.ply", false);
        ASSERT_EQ(back->getPoints().count, 2);
        EXPECT_EQ(back->getPoints()[1], P(4, 5, 6));
        EXPECT_EQ(back->getNormals()[1], P(0, 1, 0));
        // A saved cloud has no faces. Its normals therefore have to come from the file, as
        // computed ones would be zero.
        EXPECT_EQ(back->getTriangles().count, 0);
    }
}

TEST(LoadTriangulatedCloud, OtherFormatsAndFailures)
{
    // OBJ counts vertices from 1, so f 1 2 3 uses the three vertices given.
    const auto obj = loadTriangulated("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "t.obj", false);
    ASSERT_EQ(obj->getTriangles().count, 1);
    EXPECT_NEAR(obj->getNormals()[0][2], 1.f, 1e-6f);

    std::string truncated = squareAndTriangle(false);
    // Removes the triangle's row (8 characters) and the last 4 characters of the quad's row. What
    // remains, 4 0 1, announces four corners and gives two.
    truncated.resize(truncated.size() - 12);
    struct Case {
        std::string bytes, name;
    };
    // The last two cases hold a valid PLY file, so only the missing or unknown extension can make
    // them fail.
    for (const Case& c : {Case{truncated, "m.ply"}, Case{"not a mesh", "m.ply"}, Case{squareAndTriangle(false), "m"},
                          Case{squareAndTriangle(false), "m.nosuchformat"}}) {
        try {
            loadTriangulated(c.bytes, c.name, false);
            ADD_FAILURE() << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Cannot load mesh from: " + c.name);
        }
    }
    // Here the failure occurs before there are any bytes to parse, and it arrives as VerifyError.
    EmptyDir empty;
    EXPECT_THROW(loadTriangulatedCloud(empty, "m.ply", false), VerifyError);
}

} // namespace
