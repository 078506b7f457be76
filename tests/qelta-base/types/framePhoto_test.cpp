/*
 * Checks the photo attached to a mesh: the pixels or still encoded bytes it holds, the projection
 * that maps vertices onto it, and the texture coordinates that result. A photo is filled either
 * with encoded bytes, which are decoded and turned on request, or with a ready image.
 * computeTexCoords writes its results into the owning mesh, while a photo can also carry
 * coordinates of its own. The copy tests therefore follow the owner pointer as closely as the
 * pixels.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "types/framePhoto.h"
#include "types/triMesh.h"

using qelta::types::framePhoto;
using qelta::types::point2f;
using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
std::vector<std::uint8_t> encode(const cv::Mat& img, const char* ext)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(ext, img, bytes));
    return bytes;
}

// A camera at the origin looking down +z with focal length 2: u = 2x / z, v = 2y / z.
const double kPerspective[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0};

TEST(FramePhoto, TextureCoordinatesOfAKnownProjection)
{
    triMesh m;
    m.addVertices({point3f(-2, -2, 4), point3f(2, 2, 4), point3f(1, -0.5f, 8), point3f(0.3f, 0.6f, 2)});
    ASSERT_TRUE(m.addFaces({{0, 1, 2}}));
    // Requested up front so that the test can see computeTexCoords replace per-halfedge
    // coordinates with per-vertex ones.
    m.kernel().request_halfedge_texcoords2D();
    auto image = std::make_shared<cv::Mat>(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(m.photo().hasImage());

    m.photo().computeTexCoords(image, kPerspective);
    ASSERT_TRUE(m.hasVertexTexCoords());
    EXPECT_FALSE(m.hasHalfedgeTexCoords());
    const float* tc = m.getVertexTexCoords();
    // Projected values from -1 to 1 become 0 to 1 by (u + 1) / 2, whatever the image size. The
    // third vertex has u = 2 * 1 / 8 = 0.25, giving 0.625, and v = -0.125, giving 0.4375.
    const float expected[] = {0, 0, 1, 1, 0.625f, 0.4375f, 0.65f, 0.8f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(tc[i], expected[i], 1e-6f) << i;
    EXPECT_TRUE(m.photo().hasImage());
    EXPECT_EQ(m.photo().getImage(), image);
    EXPECT_EQ(m.photo().projection()[10], 1.0);

    // project returns the plain quotient, not moved into 0 to 1: 2 * 3 / 3 = 2 and 2 * -6 / 3 =
    // -4.
    const point2f uv = framePhoto::project(kPerspective, point3f(3, -6, 3));
    EXPECT_FLOAT_EQ(uv[0], 2.f);
    EXPECT_FLOAT_EQ(uv[1], -4.f);
}

TEST(FramePhoto, RotatedBytesDecodeTurnedClockwise)
{
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    img(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(255, 255, 255));  // top-left corner
    triMesh m;
    // PNG is lossless, so the corner colours can be compared exactly after decoding. The JPEG
    // further down is only checked for its size.
    m.photo().set(kPerspective, encode(img, ".png"), 90);
    auto turned = m.photo().getImage();
    ASSERT_TRUE(turned && !turned->empty());
    // A quarter turn swaps width and height, and pixel (x, y) moves to (479 - y, x). OpenCV's at
    // takes the row first.
    EXPECT_EQ(turned->cols, 480);
    EXPECT_EQ(turned->rows, 640);
    // clockwise: the top-left corner ends at the top right
    EXPECT_EQ(turned->at<cv::Vec3b>(0, 479), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(turned->at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_NE(m.photo().getImage(), turned);  // decoded anew each time

    m.photo().set(kPerspective, encode(img, ".jpg"), 0);
    EXPECT_EQ(m.photo().getImage()->cols, 640);
    // Encoded bytes count as an image here although no texture coordinates were given.
    EXPECT_TRUE(m.photo().hasImage());

    // Bytes that are no picture give a valid pointer to an empty image, even with a turn
    // requested, so callers must test empty() as well as the pointer.
    m.photo().set(kPerspective, std::vector<std::uint8_t>{1, 2, 3, 4}, 90);
    auto broken = m.photo().getImage();
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->empty());
}

TEST(FramePhoto, SetImageReplacesEncodedBytes)
{
    triMesh m;
    m.photo().set(kPerspective, encode(cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)), ".png"), 0);
    auto image = std::make_shared<cv::Mat>(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    m.photo().setImage(image);
    EXPECT_TRUE(m.photo().getEncoded().empty());
    EXPECT_EQ(m.photo().getImage(), image);
    EXPECT_FALSE(m.photo().hasImage());  // pixels but nothing maps them
    // This flag alone makes the photo count as usable; neither the pixels nor the projection
    // change.
    m.photo().setOwnTexCoords(true);
    EXPECT_TRUE(m.photo().hasImage());
}

TEST(FramePhoto, AssignmentCopiesPixelsBytesAndCoordinates)
{
    triMesh a;
    a.addVertices({point3f(0, 0, 1)});
    auto image = std::make_shared<cv::Mat>(3, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    a.photo().computeTexCoords(image, kPerspective);

    triMesh b;
    b.photo() = a.photo();
    auto pixels = b.photo().getImage();
    ASSERT_TRUE(pixels);
    EXPECT_NE(pixels->data, image->data);  // pixels are copied, never shared
    // Painting the source black afterwards proves that the copy has its own pixels.
    image->setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(pixels->at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(b.photo().owner(), &a);  // a detached copy computes against the source's vertices
    EXPECT_FALSE(b.photo().hasOwnTexCoords());  // that owner has per-vertex coordinates

    // These bytes are only stored and compared, not decoded, so they need not form a picture.
    a.photo().set(kPerspective, std::vector<std::uint8_t>{5, 6, 7}, 90);
    a.photo().texCoords() = {point2f(0.5f, 0.5f)};
    b.photo() = a.photo();
    const auto& p = b.photo();
    EXPECT_EQ(p.rotation(), 90);
    EXPECT_EQ(std::vector<std::uint8_t>(p.getEncoded().begin(), p.getEncoded().end()),
              (std::vector<std::uint8_t>{5, 6, 7}));
    EXPECT_EQ(p.getTexCoords().count, 1);

    // Assigning the whole mesh, unlike assigning just the photo, points the photo at its new mesh.
    b = a;  // the mesh takes its photo back
    EXPECT_EQ(b.photo().owner(), &b);
}

TEST(FramePhoto, CopyOfAStillEncodedPhotoKeepsBytesAndCoordinates)
{
    // a loaded frame keeps its photo encoded; copying the mesh must not lose it
    triMesh src;
    // One coordinate per vertex and one index triple per face, so that each array can be followed
    // through the copy.
    src.addVertices({point3f(0, 0, 1), point3f(1, 0, 1), point3f(0, 1, 1)});
    ASSERT_TRUE(src.addFaces({{0, 1, 2}}));
    src.photo().set(kPerspective, encode(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)), ".png"), 90);
    src.photo().texCoords() = {point2f(0, 0), point2f(1, 0), point2f(0, 1)};
    src.photo().texCoordIndices() = {{0, 1, 2}};
    src.photo().setOwnTexCoords(true);

    triMesh copy(src);
    const auto& p = copy.photo();
    // The copy must belong to the new mesh, or later coordinates would be computed against the
    // source's vertices.
    EXPECT_EQ(p.owner(), &copy);
    EXPECT_EQ(p.getEncoded().count, src.photo().getEncoded().count);
    EXPECT_EQ(p.rotation(), 90);
    ASSERT_EQ(p.getTexCoords().count, 3);
    EXPECT_EQ(p.getTexCoords()[1], point2f(1, 0));
    ASSERT_EQ(p.getTexCoordIndices().count, 1);
    EXPECT_EQ(p.getTexCoordIndices()[0][2], 2u);
    EXPECT_TRUE(p.hasOwnTexCoords());
    ASSERT_TRUE(p.hasImage());
    EXPECT_EQ(p.getImage()->cols, 4);  // turned: 6 x 4 becomes 4 x 6
}

TEST(FramePhoto, CopyConstructedPhotoHasNoOwnerAndDoesNotTouchOne)
{
    triMesh m;
    m.addVertices({point3f(0, 0, 1)});
    auto image = std::make_shared<cv::Mat>(3, 3, CV_8UC1, cv::Scalar(4));
    m.photo().computeTexCoords(image, kPerspective);
    ASSERT_TRUE(m.photo().hasImage());

    // Copy construction drops the owner, whereas assignment above took over the source's.
    framePhoto copy(m.photo());
    EXPECT_EQ(copy.owner(), nullptr);
    EXPECT_FALSE(copy.hasImage());  // no owner, no coordinates: nothing maps the pixels
    // With no mesh to receive coordinates the call must still succeed and keep the image.
    copy.computeTexCoords(image, kPerspective);  // no owner to write into
    ASSERT_TRUE(copy.getImage());
    EXPECT_NE(copy.getImage()->data, nullptr);

    framePhoto pixelsCopy(m.photo());
    auto pixels = pixelsCopy.getImage();
    ASSERT_TRUE(pixels);
    // Different data pointers with an equal pixel value show a deep copy.
    EXPECT_NE(pixels->data, image->data);
    EXPECT_EQ(pixels->at<std::uint8_t>(2, 2), 4);
}

} // namespace
