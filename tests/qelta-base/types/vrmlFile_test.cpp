/*
 * Compares the VRML text and the PNG image that writeWrl produces with literal expectations. The
 * constants hold the fixed parts of the file, and the tests put the lists of points, texture
 * coordinates and indices between them, so a change of spacing or line breaks in the writer shows
 * up here. The image is written next to the model under the model's name with the extension png.
 * The last test covers the order of work on failure: the image is encoded before the model file is
 * touched.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "types/triMesh.h"
#include "types/vrmlFile.h"

using namespace qelta::types;
using testsupport::GridTexture;
using testsupport::makeGrid;
using testsupport::wide;

namespace {

// Ends right after the bracket that opens the point list, without a line break, because the break
// belongs to the list that follows.
const char* const kHead = "#VRML V2.0 utf8\n"
                          "\n"
                          "NavigationInfo {\n"
                          "    type [ \"EXAMINE\", \"ANY\" ]\n"
                          "}\n"
                          "Transform {\n"
                          "  scale 1.0 1.0 1.0\n"
                          "  translation 0.0 0.0 0.0\n"
                          "  children\n"
                          "  [\n"
                          "    Shape\n"
                          "    {\n"
                          "      geometry IndexedFaceSet\n"
                          "      {\n"
                          "        creaseAngle .5\n"
                          "        solid FALSE\n"
                          "        coord Coordinate\n"
                          "        {\n"
                          "          point\n"
                          "          [";

// Closes the material but leaves the appearance open, so that a texture line can be put between
// this text and kTail, which closes the rest.
const char* const kAppearance = "      appearance Appearance\n"
                                "      {\n"
                                "        material Material\n"
                                "        {\n"
                                "           ambientIntensity 0.2\n"
                                "           diffuseColor 0.9 0.9 0.9\n"
                                "           specularColor .1 .1 .1\n"
                                "           shininess .5\n"
                                "        }\n";

const char* const kTail = "      }\n"
                          "    }\n"
                          "  ]\n"
                          "}\n";

} // namespace

TEST(VrmlFile, TexturedMeshLayout)
{
    testsupport::TempDir dir;
    triMesh mesh;
    mesh.addVertices({point3f(0, 0, 0), point3f(1, 0, 0), point3f(1, 1, 0), point3f(0.1f, 1, 2)});
    ASSERT_TRUE(mesh.addFaces({{0, 1, 2}, {0, 2, 3}}));
    // Five coordinates for four vertices: vertices 0 and 2 are used by both faces, and vertex 2
    // has (1, 1) in the first but (0.25, 0.5) in the second. That needs an index list of its own,
    // separate from the faces.
    mesh.photo().texCoords() = {point2f(0, 0), point2f(1, 0), point2f(1, 1), point2f(0.25f, 0.5f),
                                point2f(0.5f, 0.75f)};
    mesh.photo().texCoordIndices() = {{0, 1, 2}, {0, 3, 4}};
    mesh.photo().setOwnTexCoords(true);
    // Three rows by two columns, so an image with its sides swapped would fail the size check.
    const cv::Mat image(3, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    mesh.photo().setImage(std::make_shared<cv::Mat>(image.clone()));

    ASSERT_TRUE(writeWrl(wide(dir.file("model.wrl")), mesh));
    // The second texture coordinate is written as 1 - v, so (0, 0) becomes 0 1 and (0.5, 0.75)
    // becomes 0.5 0.25. Coordinates break after four pairs, which puts the fifth on a line of its
    // own. The two index lists differ in form: spaces in texCoordIndex, commas in coordIndex, with
    // -1 ending each face in both.
    EXPECT_EQ(testsupport::readFileBytes(dir.file("model.wrl")),
              std::string(kHead) +
                  "\n"
                  "            0 0 0, 1 0 0, 1 1 0, 0.1 1 2\n"
                  "          ]\n"
                  "        }\n"
                  "\n"
                  "        texCoord TextureCoordinate\n"
                  "        {\n"
                  "          point\n"
                  "          [\n"
                  "          0 1 1 1 1 0 0.25 0.5 \n"
                  "          0.5 0.25 \n"
                  "          ]\n"
                  "        }\n"
                  "        texCoordIndex\n"
                  "        [\n"
                  "          0 1 2 -1 0 3 4 -1 \n"
                  "        ]\n"
                  "        coordIndex\n"
                  "        [\n"
                  "          0,1,2,-1, 0,2,3,-1\n"
                  "        ]\n"
                  "      }\n" +
                  kAppearance + "        texture ImageTexture { url \"model.png\" }\n" + kTail);
    // Reading the image unchanged avoids a conversion of channels or depth, and a largest
    // difference of 0 means that each pixel survived.
    const cv::Mat png = cv::imread(dir.file("model.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.size(), image.size());
    EXPECT_EQ(cv::norm(png, image, cv::NORM_INF), 0);
}

TEST(VrmlFile, ListsBreakEveryFourPointsAndSixFaces)
{
    testsupport::TempDir dir;
    // This makeGrid counts cells, not vertices: 7 by 1 cells have 8 * 2 = 16 vertices and 7 * 2 =
    // 14 faces. The file name has no extension, so the image, if there were one, would be
    // strip.png.
    auto strip = makeGrid(7, 1, GridTexture::none, 1.f, 0.f);  // 16 vertices, 14 faces
    ASSERT_TRUE(writeWrl(wide(dir.file("strip")), *strip));
    const std::string text = testsupport::readFileBytes(dir.file("strip"));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with kHead.
    EXPECT_EQ(text.rfind(kHead, 0), 0u);
    EXPECT_NE(text.find("[\n            0 0 0, 1 0 0, 2 0 0, 3 0 0, \n            4 0 0, 5 0 0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[\n          0,1,9,-1, 0,9,8,-1, 1,2,10,-1, 1,10,9,-1, 2,3,11,-1, 2,11,10,-1, \n"
                        "          3,4,12,-1, "),
              std::string::npos)
        << text;
    // 14 faces break into rows of 6, 6 and 2, so the last row starts at face 12, {6, 7, 15}, and
    // has no comma at its end.
    EXPECT_NE(text.find(", \n          6,7,15,-1, 6,15,14,-1\n        ]\n      }\n"), std::string::npos) << text;
    // untextured: no coordinate block, no texture, no image file
    EXPECT_EQ(text.find("texCoord"), std::string::npos);
    EXPECT_EQ(text.find("ImageTexture"), std::string::npos);
    EXPECT_FALSE(boost::filesystem::exists(dir.file("strip.png")));
}

TEST(VrmlFile, PerVertexCoordinatesAndTexturedPointClouds)
{
    testsupport::TempDir dir;
    auto mesh = makeGrid(1, 1, GridTexture::perVertex);
    ASSERT_TRUE(writeWrl(wide(dir.file("v.wrl")), *mesh));
    const std::string text = testsupport::readFileBytes(dir.file("v.wrl"));
    EXPECT_NE(text.find("          [\n          0 1 1 1 0 0 1 0 \n          ]\n"), std::string::npos) << text;
    // With one coordinate per vertex the texture indices are the face's own vertex numbers, {0, 1,
    // 3} and {0, 3, 2}.
    EXPECT_NE(text.find("        [\n          0 1 3 -1 0 3 2 -1 \n        ]\n"), std::string::npos) << text;

    // a textured set of points without faces still names its texture
    mesh->kernel().clean_keep_reservation();
    // The kernel now has one vertex and no faces, while the image still sits in the photo. Both
    // index blocks are therefore written empty, and the texture is still named and saved.
    mesh->kernel().add_vertex(point3f(1, 2, 3));
    ASSERT_TRUE(writeWrl(wide(dir.file("p.wrl")), *mesh));
    const std::string points = testsupport::readFileBytes(dir.file("p.wrl"));
    EXPECT_NE(points.find("texCoordIndex\n        [\n        ]\n        coordIndex\n        [\n        ]\n"),
              std::string::npos)
        << points;
    EXPECT_NE(points.find("url \"p.png\""), std::string::npos);
    EXPECT_TRUE(boost::filesystem::exists(dir.file("p.png")));
}

TEST(VrmlFile, FailuresLeaveExistingFiles)
{
    testsupport::TempDir dir;
    testsupport::writeFileBytes(dir.file("m.wrl"), "old");
    auto mesh = makeGrid(1, 1, GridTexture::perCorner);
    // PNG has no format with five channels, so encoding fails whatever the pixels hold.
    mesh->photo().setImage(std::make_shared<cv::Mat>(cv::Mat::zeros(2, 2, CV_8UC(5))));
    try {
        writeWrl(wide(dir.file("m.wrl")), *mesh);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "error encoding png file");
    }
    // The old content is intact because the failure came before the model file was opened for
    // writing.
    EXPECT_EQ(testsupport::readFileBytes(dir.file("m.wrl")), "old");
    try {
        writeWrl(wide(dir.file("absent/m.wrl")), *mesh);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "error encoding png file");  // the image is checked before any file is made
    }
    // Without an image there is nothing to encode, so the missing directory is now what makes the
    // call fail.
    mesh->photo().setImage(nullptr);
    EXPECT_THROW(writeWrl(wide(dir.file("absent/m.wrl")), *mesh), std::runtime_error);
}
