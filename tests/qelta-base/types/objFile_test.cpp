/*
 * Checks the OBJ writer and reader against exact text, against each other and against the Assimp
 * importer. The write tests cover number form, texture coordinates per vertex or per corner,
 * renumbering after deletions, and the .mtl and .png files written beside a textured mesh. The
 * read tests feed small texts through readText or errorOf and check the mesh, the material name or
 * the full error message. File tests work in a temporary folder, since the texture is found
 * through the OBJ's material file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/assimpInfo.h"
#include "support/meshFixtures.h"
#include "support/hostileFiles.h"
#include "support/testSupport.h"
#include "types/meshFileSupport.h"
#include "types/objFile.h"
#include "types/triMesh.h"

using namespace qelta::types;
using testsupport::GridTexture;
using testsupport::makeGrid;
using testsupport::wide;
using testsupport::sameImage;

namespace {

// An empty path gives the memory form without a "mtllib" line. A path only supplies the name for
// that line here, as the text goes to the string stream.
std::string objOf(const triMesh& mesh, const std::wstring& path = std::wstring())
{
    std::ostringstream out;
    EXPECT_TRUE(writeObj(out, mesh, path));
    return out.str();
}

// EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. The mesh comes back even after a failed read.
std::shared_ptr<triMesh> readText(const std::string& text, std::string* library = nullptr)
{
    auto mesh = std::make_shared<triMesh>();
    std::istringstream in(text);
    std::string lib;
    EXPECT_TRUE(readObj(in, *mesh, lib));
    if (library)
        *library = lib;
    return mesh;
}

// Gives the message of the refusal, or "no error" when the text is read, so that a case wrongly
// accepted fails the comparison with a readable value. An exception not derived from
// std::runtime_error passes through to the test.
std::string errorOf(const std::string& text)
{
    triMesh mesh;
    std::istringstream in(text);
    std::string lib;
    try {
        readObj(in, mesh, lib);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(ObjWrite, UntexturedLayoutAndNumberForm)
{
    triMesh mesh;
    // The coordinates are chosen for the number form: 14 significant digits with trailing zeros
    // dropped. The float nearest to 0.1 shows as 0.10000000149012, -2 stays short, and 1e-7 takes
    // an exponent.
    mesh.addVertices({point3f(0.1f, 0, -2), point3f(1, 0, 0), point3f(1, 1e-7f, 0), point3f(123456.5f, 1, 0)});
    ASSERT_TRUE(mesh.addFaces({{0, 1, 2}, {0, 2, 3}}));
    // Faces count from 1 in the file, so {0, 1, 2} becomes "f 1 2 3". The path is given, yet an
    // untextured mesh gets no "mtllib" line, only the empty lines around its place.
    EXPECT_EQ(objOf(mesh, L"/x/mesh.obj"),
              "# 4 vertices\n# 2 faces\n\n"
              "v 0.10000000149012 0 -2\nv 1 0 0\nv 1 1.0000000116861e-07 0\nv 123456.5 1 0\n"
              "\n\n"
              "f 1 2 3\nf 1 3 4\n");
}

TEST(ObjWrite, TextureCoordinatesOnlyWithAnImage)
{
    // memory form: no "mtllib", but the material and coordinates of a textured mesh
    auto perVertex = makeGrid(1, 1, GridTexture::perVertex);
    const std::string text = objOf(*perVertex);
    EXPECT_EQ(text.find("mtllib"), std::string::npos);
    EXPECT_NE(text.find("\nusemtl mat_0\nvt 0 1\nvt 1 1\nvt 0 0\nvt 1 0\n\nf 1/1 2/2 4/4\nf 1/1 4/4 3/3\n"),
              std::string::npos)
        << text;
    // Only the file name goes into the line, without its folder, and only the last extension is
    // replaced: "My Mesh.v2.obj" gives "My Mesh.v2.mtl" with its blank kept.
    EXPECT_NE(objOf(*perVertex, L"/some/dir/My Mesh.v2.obj").find("\n\nmtllib My Mesh.v2.mtl\n\n"), std::string::npos);

    auto perCorner = makeGrid(1, 1, GridTexture::perCorner);
    // Six corners have six coordinates, numbered in face order. Vertices 1 and 4 lie in both
    // triangles and so appear with two different coordinate numbers each.
    EXPECT_NE(objOf(*perCorner).find("f 1/1 2/2 4/3\nf 1/4 4/5 3/6\n"), std::string::npos);

    // coordinates without an image are not written
    perVertex->photo().setImage(nullptr);
    // The mesh still has its coordinates; dropping the image alone must remove the "vt" and
    // "usemtl" lines and the slashes in the faces.
    const std::string plain = objOf(*perVertex, L"/x/a.obj");
    EXPECT_EQ(plain.find("vt "), std::string::npos);
    EXPECT_EQ(plain.find("usemtl"), std::string::npos);
    EXPECT_NE(plain.find("f 1 2 4\n"), std::string::npos);
}

TEST(ObjWrite, DeletedVerticesAreRenumbered)
{
    auto mesh = makeGrid(2, 1, GridTexture::perVertex);
    triMeshKernel& k = mesh->kernel();
    // The kernel marks deleted elements in their status properties, so all three must be requested
    // before delete_vertex is called.
    k.request_vertex_status();
    k.request_edge_status();
    k.request_face_status();
    // The false keeps vertices that lose their last face. The grid's 6 vertices therefore become
    // 5, while both triangles at vertex 0 go and 2 of 4 remain.
    k.delete_vertex(triMeshKernel::VertexHandle(0), false);  // not collected: indices keep their gaps
    const std::string text = objOf(*mesh);
    // rfind with position 0 matches only at the start of the text, so this is a test of the
    // prefix.
    EXPECT_EQ(text.rfind("# 5 vertices\n# 2 faces\n", 0), 0u) << text;

    auto back = readText(text);
    ASSERT_EQ(back->kernel().n_vertices(), 5u);
    ASSERT_EQ(back->kernel().n_faces(), 2u);
    ASSERT_TRUE(back->hasVertexTexCoords());
    // every face read back has the positions and coordinates of a live face of the source
    for (auto fh : back->kernel().faces())
        for (auto vh : back->kernel().fv_range(fh)) {
            const point3f p = back->kernel().point(vh);
            EXPECT_FALSE(p[0] == 0 && p[1] == 0) << "the deleted vertex came back";
            // The grid is 2 wide and u runs from 0 to 1 across it, so a vertex at x = 1 must carry
            // 0.5. Coordinates numbered with the gap still in them would fail here.
            EXPECT_NEAR(back->kernel().texcoord2D(vh)[0], p[0] / 2, 1e-6);
        }
}

TEST(ObjWrite, TexturedFileReadByAssimpAndBackByOurReader)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("scan.obj");
    // 4 x 3 cells of two triangles each make 24 faces, and 24 * 3 corners make the 72 importer
    // vertices expected below. With cells of 0.5 the grid reaches x = 2 and y = 1.5.
    auto mesh = makeGrid(4, 3, GridTexture::perCorner, 0.5f, 2.f);
    ASSERT_TRUE(writeObjFile(wide(path), *mesh));
    EXPECT_EQ(testsupport::readFileBytes(dir.file("scan.mtl")),
              "newmtl mat_0\nKa 1 1 1\nKd 1 1 1\nKs 1 1 1\nNs 1000\nillum 0\nmap_Kd scan.png\n");
    // Reading unchanged keeps the stored channels and depth; the default flag would convert them,
    // and the comparison with the mesh's image would no longer be exact.
    const cv::Mat png = cv::imread(dir.file("scan.png"), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(sameImage(png, *mesh->photo().getImage()));

    // every corner has its own coordinate, so the importer keeps three vertices per face
    const auto info = testsupport::assimpInfo(path);
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.faces, 24);
    EXPECT_EQ(info.vertices, 72);
    EXPECT_NEAR(info.minimum[0], 0, 1e-6);
    EXPECT_NEAR(info.maximum[0], 2, 1e-6);
    EXPECT_NEAR(info.maximum[1], 1.5, 1e-6);
    EXPECT_NEAR(info.maximum[2], 2, 1e-6);
    EXPECT_NE(info.output.find("scan.png"), std::string::npos) << "the material's texture was not found";

    triMesh back;
    ASSERT_TRUE(readObjFile(wide(path), back));
    EXPECT_EQ(back.kernel().n_vertices(), mesh->kernel().n_vertices());
    ASSERT_TRUE(back.photo().hasOwnTexCoords());
    const auto a = mesh->photo().getTexCoordIndices(), b = back.photo().getTexCoordIndices();
    ASSERT_EQ(a.count, b.count);
    // Index triples must match exactly and in order, since a triple belongs to the face at the
    // same position.
    for (std::int64_t i = 0; i < a.count; ++i)
        EXPECT_EQ(a[i], b[i]);
    const auto ta = mesh->photo().getTexCoords(), tb = back.photo().getTexCoords();
    ASSERT_EQ(ta.count, tb.count);
    for (std::int64_t i = 0; i < ta.count; ++i) {
        EXPECT_FLOAT_EQ(ta[i][0], tb[i][0]);
        // The file holds 1 - v, so v is flipped once on writing and once on reading. That can cost
        // a rounding step, hence a tolerance where u is compared as a float.
        EXPECT_NEAR(ta[i][1], tb[i][1], 1e-7);
    }
    EXPECT_TRUE(sameImage(*back.photo().getImage(), *mesh->photo().getImage()));
}

TEST(ObjWrite, PerVertexFileKeepsOneImporterVertexPerMeshVertex)
{
    testsupport::TempDir dir;
    // 5 x 2 cells have 6 * 3 = 18 vertices and 5 * 2 * 2 = 20 triangles. With one coordinate per
    // vertex the importer has no reason to split any, unlike in the per-corner test above.
    auto mesh = makeGrid(5, 2, GridTexture::perVertex, 1.f, 1.f);
    ASSERT_TRUE(writeObjFile(wide(dir.file("grid.obj")), *mesh));
    const auto info = testsupport::assimpInfo(dir.file("grid.obj"));
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.faces, 20);
    EXPECT_EQ(info.vertices, 18);
}

TEST(ObjWrite, SideFilesOnlyForTexturedMeshesWithFaces)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(writeObjFile(wide(dir.file("plain.obj")), *makeGrid(1, 1, GridTexture::none)));
    EXPECT_FALSE(boost::filesystem::exists(dir.file("plain.mtl")));
    EXPECT_FALSE(boost::filesystem::exists(dir.file("plain.png")));

    auto cloud = makeGrid(1, 1, GridTexture::perVertex);
    cloud->kernel().clean_keep_reservation();  // no faces, the vertices' coordinates stay requested
    for (int i = 0; i < 3; ++i)
        cloud->kernel().add_vertex(point3f(float(i), 0, 0));
    // The path has no extension, so ".mtl" is simply added to "cloud" in the text. The material
    // lines follow from the image and the coordinates, while the side files also need faces.
    ASSERT_TRUE(writeObjFile(wide(dir.file("cloud")), *cloud));
    const std::string text = testsupport::readFileBytes(dir.file("cloud"));
    EXPECT_NE(text.find("mtllib cloud.mtl\n"), std::string::npos);
    EXPECT_NE(text.find("usemtl mat_0\n"), std::string::npos);
    EXPECT_FALSE(boost::filesystem::exists(dir.file("cloud.mtl")));
    EXPECT_FALSE(boost::filesystem::exists(dir.file("cloud.png")));
}

TEST(ObjWrite, FailedTextureEncodingLeavesTheOldTextureInPlace)
{
    testsupport::TempDir dir;
    // The known bytes are put there first, so a texture file that was opened for writing or cut to
    // nothing before the encoding failed would differ from them.
    testsupport::writeFileBytes(dir.file("m.png"), "old texture");
    auto mesh = makeGrid(1, 1, GridTexture::perCorner);
    mesh->photo().setImage(std::make_shared<cv::Mat>(cv::Mat::zeros(4, 4, CV_8UC(5))));  // PNG has no 5-channel pixels
    try {
        writeObjFile(wide(dir.file("m.obj")), *mesh);
        // FAIL returns from the test instead of throwing, so the handler below does not catch it.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "error encoding png file");
    }
    EXPECT_EQ(testsupport::readFileBytes(dir.file("m.png")), "old texture");
    try {
        // The mesh still carries the image that cannot be encoded. Getting "cannot open file"
        // shows that opening fails before the texture is encoded, and the missing folder must not
        // be created on the way.
        writeObjFile(wide(dir.file("missing/x.obj")), *mesh);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot open file");
    }
    EXPECT_FALSE(boost::filesystem::exists(dir.file("missing")));
}

TEST(ObjRead, TextureCoordinateModes)
{
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string uvs = "vt 0 0\nvt 1 0\nvt 0 1\n";

    // Each corner names the coordinate with its own vertex's number, and there are as many
    // coordinates as vertices, so they can be stored on the vertices. The normal numbers play no
    // part in this.
    auto perVertex = readText(vertices + uvs + "f 1/1/1 2/2/2 3/3/3\n");
    EXPECT_TRUE(perVertex->hasVertexTexCoords());
    EXPECT_FALSE(perVertex->photo().hasOwnTexCoords());
    EXPECT_FLOAT_EQ(perVertex->kernel().texcoord2D(triMeshKernel::VertexHandle(2))[1], 0.f);  // 1 - 1
    EXPECT_FLOAT_EQ(perVertex->kernel().texcoord2D(triMeshKernel::VertexHandle(0))[1], 1.f);

    // The corners name coordinates 4 to 6 for vertices 1 to 3, so the coordinates must stay with
    // the corners. The triple is stored from 0 as {3, 4, 5}, and all six coordinates are kept
    // though the face uses three.
    auto perCorner = readText(vertices + uvs + "vt 0.5 0.5\nvt 0.25 0.75\nvt 1 1\nf 1/4 2/5 3/6\n");
    EXPECT_FALSE(perCorner->hasVertexTexCoords());
    ASSERT_TRUE(perCorner->photo().hasOwnTexCoords());
    EXPECT_EQ(perCorner->photo().getTexCoordIndices()[0], (triangle{3, 4, 5}));
    EXPECT_EQ(perCorner->photo().getTexCoords().count, 6);
    // Index 4 is the fifth line, "vt 0.25 0.75", whose v is stored as 1 - 0.75 = 0.25.
    EXPECT_FLOAT_EQ(perCorner->photo().getTexCoords()[4][1], 0.25f);

    // without texture indices in every face, or without "vt" lines at all, nothing is mapped
    for (const std::string& text : {vertices + uvs + "f 1//1 2//2 3//3\n",
                                    vertices + uvs + "v 1 1 0\nf 1/1 2/2 3/3\nf 2 4 3\n",
                                    vertices + uvs + "f 1/1 2 3/3\n", vertices, vertices + "f 1 2 3\n"}) {
        // The five texts give normals without coordinates, one face of two without them, one
        // corner without them, vertices alone, and a face with no "vt" line at all. A partly
        // mapped mesh counts as unmapped.
        auto m = readText(text);
        EXPECT_FALSE(m->hasVertexTexCoords()) << text;
        EXPECT_FALSE(m->photo().hasOwnTexCoords()) << text;
        EXPECT_EQ(m->photo().getTexCoords().count, 0) << text;
    }
    // a file of vertices with one coordinate each is a textured point set
    EXPECT_TRUE(readText(vertices + uvs)->hasVertexTexCoords());
}

TEST(ObjRead, LinesAndFaces)
{
    std::string library;
    // Blanks and tabs around values and a carriage return at the end are accepted, while the
    // upper-case "V" and "VT" lines are skipped like unknown ones. That leaves four vertices, so
    // "f -4 -2 -1" counts back to vertices 1, 3 and 4.
    auto m = readText("# comment\r\n  v 0 0 0  \r\nv\t1 0 0\r\nV 9 9 9\nv 1 1 0\nv 0 1 0\nVT 1 1\n"
                      "mtllib first.mtl\nmtllib  my materials.mtl \n"
                      "g group\ns off\nusemtl mat\nvn 0 0 1\n"
                      "f 1 2 3 4\nf -4 -2 -1\n",
                      &library);
    // The later "mtllib" line wins. The blanks around its name are cut off, and the one inside it
    // is kept.
    EXPECT_EQ(library, "my materials.mtl");
    // The quad becomes a fan; the third face repeats the fan's second, which the kernel refuses,
    // so it is kept on copies of its corners.
    ASSERT_EQ(m->kernel().n_vertices(), 7u);
    ASSERT_EQ(m->kernel().n_faces(), 3u);
    const auto faces = m->triangleIndices();
    ASSERT_EQ(faces.count, 3);
    EXPECT_EQ(faces[0], (triangle{0, 1, 2}));
    EXPECT_EQ(faces[1], (triangle{0, 2, 3}));
    EXPECT_EQ(faces[2], (triangle{4, 5, 6}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->kernel().point(triMeshKernel::VertexHandle(4 + i)),
                  m->kernel().point(triMeshKernel::VertexHandle(faces[1][i])));
}

// Lines are read as they come, whatever their length: a comment of 1.2 MB and a polygon of the most
// corners a face may have are valid text; a longer face is refused with its line and size, however
// long it is. What bounds a file is the memory its triangles need, and faces that repeat a corner
// are counted without being held.
TEST(ObjRead, LongLinesAreReadFacesAreBoundedAndOnlyTrianglesCountAgainstTheMemory)
{
    const int corners = static_cast<int>(kMostObjFaceCorners);
    // Pins the limit, because the messages expected below spell out 4,096 and 4,097.
    ASSERT_EQ(corners, 4096);
    std::string text = "# " + std::string(1200000, 'c') + "\n";
    // The points lie 0.001 radians apart on the unit circle. 4,096 of them span about 4.1 radians,
    // less than a full turn, so no point comes twice.
    for (int i = 0; i < corners; ++i)
        text += "v " + std::to_string(std::cos(i * 1e-3)) + " " + std::to_string(std::sin(i * 1e-3)) + " 0\n";
    text += "f";
    for (int i = 1; i <= corners; ++i)
        text += " " + std::to_string(i);
    const auto polygon = readText(text + "\n");
    // A polygon of n corners becomes a fan of n - 2 triangles, here 4,094.
    EXPECT_EQ(polygon->kernel().n_faces(), std::size_t(corners - 2));
    EXPECT_EQ(errorOf(text + " 1\n"), "line 4098: a face of 4,097 corners; a face may have at most 4,096");

    // 1.1 MB: three vertices and one face of 550,002 corners going round them, which would lie
    // 550,000 triangles on one another; the reader stops right behind the line
    std::string round = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1";
    // The first corner is already in the text; the loop adds 550,001 more, going 2, 3, 2, 3, so
    // that no neighbouring corners are equal.
    for (int i = 1; i < 550002; ++i)
        round += i % 2 ? " 2" : " 3";
    round += "\n";
    const std::size_t lineEnd = round.size();
    round += "f 1 2 3\n";
    std::istringstream hostile(round);
    triMesh refused;
    std::string library;
    try {
        readObj(hostile, refused, library);
        ADD_FAILURE() << "no refusal";
    } catch (const refusedInput& e) {
        EXPECT_EQ(e.why().kind(), refusalKind::objTooManyCorners);
        EXPECT_STREQ(e.what(), "line 4: a face of 550,002 corners; a face may have at most 4,096");
    }
    // The valid face after the long line must still be unread: the refusal comes at the end of the
    // line that caused it, not at the end of the file.
    EXPECT_EQ(static_cast<std::size_t>(hostile.tellg()), lineEnd);
    EXPECT_EQ(refused.kernel().n_faces(), 0u);

    // 100,000 faces that repeat a corner beside one triangle, read with room for a thousand
    // triangles: only the triangle is held
    const std::uint64_t roomForAThousand = 1000 * (kBytesPerTriangle + 48);
    std::string repeats = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // Both triangles of "1 1 2 2", which are 1 1 2 and 1 2 2, repeat a corner. Holding them would
    // mean 200,000 triangles in room for 1,000.
    for (int i = 0; i < 100000; ++i)
        repeats += "f 1 1 2 2\n";
    repeats += "f 1 2 3\n";
    {
        std::istringstream in(repeats);
        triMesh mesh;
        ASSERT_NO_THROW(readObj(in, mesh, library, {}, roomForAThousand));
        EXPECT_EQ(mesh.kernel().n_faces(), 1u);
    }

    // 900 triangles on one edge: the mesh joins two, the others need copies of their corners, which
    // the same room does not hold
    std::string fan = "v 0 0 0\nv 1 0 0\n";
    for (int i = 0; i < 900; ++i)
        fan += "v 0.5 " + std::to_string(i + 1) + " 0\n";
    for (int i = 0; i < 900; ++i)
        fan += "f 1 2 " + std::to_string(i + 3) + "\n";
    // The 900 triangles themselves fit into room for 1,000. Only the copies of their corners go
    // beyond it, which is why another kind of refusal is expected than for a long face.
    std::istringstream in(fan);
    triMesh mesh;
    try {
        readObj(in, mesh, library, {}, roomForAThousand);
        ADD_FAILURE() << "no refusal";
    } catch (const refusedInput& e) {
        EXPECT_EQ(e.why().kind(), refusalKind::meshCopiesNeedMemory);
        EXPECT_TRUE(e.why().tooLarge());
        // Only the start of the message is compared, so the test does not depend on the amounts
        // that follow it.
        EXPECT_EQ(std::string(e.what()).rfind("900 triangles, at least ", 0), 0u) << e.what();
    }
}

// Real scans hold edges with three faces and vertices where two fans meet: every such triangle is
// kept, with the texture coordinates that belong to it.
TEST(ObjRead, NonManifoldTrianglesAreKeptWithTheirTextureCoordinates)
{
    // Three triangles on edge 0-1 (the third is refused as it stands), in both texture modes.
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\n";
    const std::string perVertexUvs = "vt 0 0\nvt 1 0\nvt 0 1\nvt 0.5 0.5\nvt 0.25 0.25\n";
    // The first two faces use edge 0-1 in opposite directions, and the third wants a direction
    // already taken. Its corners 0, 1 and 4 are copied to vertices 5, 6 and 7, which must bring
    // their coordinates along: vertex 7 has the 0.25 of vertex 4.
    auto perVertex = readText(vertices + perVertexUvs + "f 1/1 2/2 3/3\nf 2/2 1/1 4/4\nf 1/1 2/2 5/5\n");
    ASSERT_EQ(perVertex->triangleIndices().count, 3);
    ASSERT_EQ(perVertex->kernel().n_vertices(), 8u);
    const triangle kept = perVertex->triangleIndices()[2];
    EXPECT_EQ(kept, (triangle{5, 6, 7}));
    EXPECT_FLOAT_EQ(perVertex->kernel().texcoord2D(triMeshKernel::VertexHandle(7))[0], 0.25f);
    EXPECT_FLOAT_EQ(perVertex->kernel().texcoord2D(triMeshKernel::VertexHandle(6))[0], 1.f);

    // The sixth coordinate, used at vertex 1 by the last face only, forces coordinates per corner.
    // The kept triangle names them directly, so its triple stays {5, 1, 4} as in the file although
    // its vertices are copies.
    auto perCorner = readText(vertices + perVertexUvs + "vt 0.9 0.9\n" +
                              "f 1/1 2/2 3/3\nf 2/2 1/1 4/4\nf 1/6 2/2 5/5\n");
    ASSERT_EQ(perCorner->triangleIndices().count, 3);
    ASSERT_EQ(perCorner->photo().getTexCoordIndices().count, 3);
    EXPECT_EQ(perCorner->photo().getTexCoordIndices()[2], (triangle{5, 1, 4}));
}

TEST(ObjRead, MalformedTextGivesClearErrors)
{
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"v 1 2\n", "line 1: a vertex needs three numbers"},
        {"# a comment\nv 1 x 2\n", "line 2: a vertex needs three numbers"},
        {"vt\n", "line 1: a texture coordinate needs a number"},
        {tri + "f 1 2\n", "line 4: a face needs three corners, this one has 2"},
        {tri + "f 1 2 x\n", "line 4: the face corner \"x\" is no vertex number"},
        {tri + "f 1 2 3x\n", "line 4: the face corner \"3x\" is no vertex number"},
        {tri + "f 0 1 2\n", "line 4: the face corner \"0\" is no vertex number"},
        {tri + "f -4 1 2\n", "line 4: the face names vertex -4; vertices read before it: 3"},
        {tri + "f /1 2 3\n", "line 4: the face corner \"/1\" is no vertex number"},
        {tri + "f 1/1/1/1 2 3\n", "line 4: the face corner \"1/1/1/1\" is no vertex number"},
        {tri + "\n\nf 1 2 4\n", "line 6: the face names vertex 4; vertices read before it: 3"},
        // an index names only what was read before its line
        {"v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", "line 2: the face names vertex 2; vertices read before it: 1"},
        {tri + "f 1/1 2/1 3/1\nvt 0 0\n",
         "line 4: the face names texture coordinate 1; texture coordinates read before it: 0"},
        {tri + "f 1 2 99999999999999999999\n", "line 4: the face corner \"99999999999999999999\" is no vertex number"},
        {tri + "vt 0 0\nf 1/1 2/1 3/2\n",
         "line 5: the face names texture coordinate 2; texture coordinates read before it: 1"},
        {tri + "vt 0 0\nvt 1 1\nf 1/1 2/2 3/3\n",
         "line 6: the face names texture coordinate 3; texture coordinates read before it: 2"},
        {tri + "vt 0 0\nvt 1 1\n", "the file gives 2 texture coordinates for its 3 vertices"},
        // faces that all repeat a corner leave no triangle: refused, not an empty mesh
        {tri + "f 1 1 2\nf 3 3 3 3\n", "all 2 faces repeat a corner (the first on line 4): the file holds no triangle"},
        // a corner far longer than any number is named by its start
        {tri + "f 1 2 " + std::string(5000, '7') + "\n",
         "line 4: the face corner \"" + std::string(64, '7') + "\u2026\" is no vertex number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.text), c.error) << c.text;

    // The refusal comes at the first bad face, not after a file of them is held: the reader
    // leaves the stream right behind that line.
    std::string many = tri + "f 1 2 3\nf 1 2 7\n";
    // Marks the end of the first bad line. The 200,000 bad lines added after it would move the
    // stream further if the reader went on.
    const std::size_t badLineEnd = many.size();
    for (int i = 0; i < 200000; ++i)
        many += "f 1 2 7\n";
    std::istringstream bad(many);
    triMesh partial;
    std::string library;
    EXPECT_THROW(readObj(bad, partial, library), std::runtime_error);
    EXPECT_EQ(static_cast<std::size_t>(bad.tellg()), badLineEnd);

    // streams that cannot be read give an empty mesh
    std::istringstream failed("v 1 2 3\n");
    // The text holds a valid start of a vertex line, but the stream has failed before the reader
    // sees it. That counts as nothing to read: the result is true and the mesh has no vertices.
    failed.setstate(std::ios::failbit);
    triMesh mesh;
    std::string lib;
    EXPECT_TRUE(readObj(failed, mesh, lib));
    EXPECT_EQ(mesh.kernel().n_vertices(), 0u);
}

TEST(ObjRead, MaterialAndTextureNamesStayInTheFolder)
{
    testsupport::TempDir dir;
    boost::filesystem::create_directories(dir.file("models/sub"));
    const cv::Mat image(6, 5, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::imwrite(dir.file("models/sub/tex ture.png"), image);
    cv::imwrite(dir.file("outside.png"), image);
    // This file and its texture are well formed and exist, so only its place outside the OBJ's
    // folder can be the reason it is not found.
    testsupport::writeFileBytes(dir.file("outside.mtl"), "map_Kd models/sub/tex ture.png\n");
    // The texture name is taken from the OBJ's folder, not from that of the material file, hence
    // "sub/" although this file already lies in sub. The indent, the double blank, the blank
    // inside the name and the carriage return must not disturb it.
    testsupport::writeFileBytes(dir.file("models/sub/good.mtl"), "newmtl a\nKd 1 1 1\n  map_Kd  sub/tex ture.png \r\n");
    testsupport::writeFileBytes(dir.file("models/sub/climb.mtl"), "map_Kd ../../outside.png\n");
    testsupport::writeFileBytes(dir.file("models/sub/abs.mtl"), "map_Kd " + dir.file("outside.png") + "\n");
    // Options are not interpreted: everything after the keyword is taken as the name, and no such
    // file exists.
    testsupport::writeFileBytes(dir.file("models/sub/opts.mtl"), "map_Kd -s 1 1 1 sub/tex ture.png\n");
    // The first "map_Kd" decides even when it is empty, so the valid one after it is not used and
    // the mesh is read without a texture.
    testsupport::writeFileBytes(dir.file("models/sub/none.mtl"), "newmtl a\nmap_Kd\nmap_Kd sub/tex ture.png\n");
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";

    // Names may use ".." or backslashes as long as they end up inside the OBJ's folder. A climb
    // out of it, an absolute path, a missing file and a folder all give the same error.
    const struct {
        std::string library;
        std::string error;  // empty: read
    } cases[] = {
        {"sub/good.mtl", ""},
        {"./sub/../sub/good.mtl", ""},
        {"sub\\good.mtl", ""},
        {"../outside.mtl", "can't find material file"},
        {dir.file("outside.mtl"), "can't find material file"},
        {"missing.mtl", "can't find material file"},
        {"sub", "can't find material file"},
        {"sub/climb.mtl", "can't find texture file"},
        {"sub/abs.mtl", "can't find texture file"},
        {"sub/opts.mtl", "can't find texture file"},
        {"sub/none.mtl", "no texture"},
    };
    for (const auto& c : cases) {
        const std::string objPath = dir.file("models/m.obj");
        testsupport::writeFileBytes(objPath, "mtllib " + c.library + "\n" + tri);
        triMesh mesh;
        std::string error;
        try {
            EXPECT_TRUE(readObjFile(wide(objPath), mesh));
            // A material without a texture is no error for the reader, so the test sets its own
            // word for it to compare with the table.
            if (!mesh.photo().hasImage())
                error = "no texture";
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.library;
        if (c.error.empty()) {
            EXPECT_TRUE(sameImage(*mesh.photo().getImage(), image)) << c.library;
        }
    }

    triMesh mesh;
    EXPECT_THROW(readObjFile(wide(dir.file("models/absent.obj")), mesh), std::runtime_error);
    testsupport::writeFileBytes(dir.file("models/broken.png"), "not a png");
    testsupport::writeFileBytes(dir.file("models/broken.mtl"), "map_Kd broken.png\n");
    testsupport::writeFileBytes(dir.file("models/b.obj"), "mtllib broken.mtl\n" + tri);
    try {
        readObjFile(wide(dir.file("models/b.obj")), mesh);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The reason comes from the photo decoder, and the OBJ reader puts "texture file: " in
        // front of it.
        EXPECT_STREQ(e.what(), "texture file: the bytes are no image of a format the program reads");
    }
    // a texture declaring more pixels than a photo may have is refused before it is decoded
    testsupport::coreApplication();
    // The declared size is 2^30 pixels, four times the 2^28 allowed.
    testsupport::writeFileBytes(dir.file("models/huge.png"), testsupport::asString(testsupport::pngDeclaring(32768, 32768)));
    testsupport::writeFileBytes(dir.file("models/huge.mtl"), "map_Kd huge.png\n");
    testsupport::writeFileBytes(dir.file("models/h.obj"), "mtllib huge.mtl\n" + tri);
    try {
        triMesh fresh;
        readObjFile(wide(dir.file("models/h.obj")), fresh);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "texture file: 32768 x 32768 pixels is larger than the 16384 x 16384 (268,435,456 pixels) "
                               "a photo may have");
    }
}
