/*
 * Runs keypoint detection and lifting on synthetic pictures and surfaces whose geometry is known,
 * so the expected 3D points and pixels can be calculated. A pinhole projector links pixels to
 * rays, a sampled plane supplies the surface, and a constant seed source keeps runs repeatable.
 * Further tests check what keypoints hand to a writer when stored, how positions turn with the
 * frame, and when a debug picture is written.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scanner/keypoints/KeypointDetection.h"
#include "scanner/keypoints/TextureKeypoints.h"
#include "support/testSupport.h"

using scanner::CloudPoint;
using scanner::ImageProjection;
using scanner::TextureKeypoints;

namespace {

// A camera at the origin looking along +z with focal length f over a w x h image.
std::shared_ptr<scanner::MatrixImageProjector> pinhole(double f, int w, int h)
{
    // Scales so that half the image width or height maps to 1 after division by z. With f = 300
    // and w = 320, a is 1.875, and a ray 160 pixels off the axis has x / z = 160 / 300, which
    // gives 1.
    const double a = 2 * f / w, b = 2 * f / h;
    return std::make_shared<scanner::MatrixImageProjector>(std::array<double, 12>{a, 0, 0, 0, 0, b, 0, 0, 0, 0, 1, 0});
}

// Points of the plane z = depth + slope * x, spaced `step` apart, covering the view.
scanner::VectorCloud planeSurface(float depth, float slope, float step, float half)
{
    std::vector<CloudPoint> points;
    // Both ends are included: a half width of 150 with a step of 1.5 gives 201 positions per axis,
    // 40401 points in total.
    for (float x = -half; x <= half; x += step)
        for (float y = -half; y <= half; y += step)
            points.emplace_back(x, y, depth + slope * x);
    return scanner::VectorCloud(points, std::vector<CloudPoint>(points.size()));
}

// Returns the same number on every call, so random choices that start from it come out alike each
// time.
scanner::SeedSource seed(std::uint32_t s)
{
    return [s] { return s; };
}

// A picture with a few bright blocks on grey: corners ORB finds again whatever the orientation.
cv::Mat blocks(int w, int h)
{
    cv::Mat image(h, w, CV_8UC1, cv::Scalar(90));
    cv::RNG rng(4);
    for (int i = 0; i < 25; ++i) {
        // The upper bound of uniform is exclusive and a block is at most 19 pixels wide, so at
        // least 40 pixels of grey remain on every side.
        const cv::Point c(rng.uniform(40, w - 60), rng.uniform(40, h - 60));
        cv::rectangle(image, cv::Rect(c, cv::Size(rng.uniform(8, 20), rng.uniform(8, 20))),
                      cv::Scalar(rng.uniform(150, 255)), cv::FILLED);
    }
    return image;
}

// The items list mixes documents and clouds in call order, which lets a test check the order
// between the two kinds.
class RecordingWriter : public scanner::FramePartWriter {
public:
    void writeDocument(const std::string& name, const scanner::document::Binary& document) override
    {
        items.push_back("document " + name);
        // Only the address is kept, so the document has to outlive the writer's use of it. It
        // serves to check identity, not content.
        documents.push_back(&document);
    }
    void writeCloud(const std::string& name, std::shared_ptr<scanner::Cloud> cloud) override
    {
        items.push_back("cloud " + name);
        clouds.push_back(cloud);
    }
    std::vector<std::string> items;
    std::vector<const scanner::document::Binary*> documents;
    std::vector<std::shared_ptr<scanner::Cloud>> clouds;
};

} // namespace

TEST(TextureKeypoints, LiftingPutsEachKeypointOnTheSurfaceUnderItsPixel)
{
    const int w = 320, h = 240;
    const ImageProjection projection{w, h, pinhole(300, w, h)};
    // a slanted plane seen in the left part of the image only
    std::vector<CloudPoint> points;
    // The points stop at x = 0, so the plane does not reach the half of the view with positive x.
    for (float x = -60; x <= 0; x += 2)
        for (float y = -60; y <= 60; y += 2)
            points.emplace_back(x, y, 200.f + 0.3f * x);
    const scanner::VectorCloud surface(points, std::vector<CloudPoint>(points.size()));

    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(100.f, 120.f, 31.f), cv::KeyPoint(300.f, 20.f, 31.f),
                                           cv::KeyPoint(60.5f, 70.25f, 31.f), cv::KeyPoint(159.f, 119.f, 31.f)};
    cv::Mat descriptors(4, 32, CV_8UC1);
    for (int r = 0; r < 4; ++r)
        descriptors.row(r).setTo(cv::Scalar(r + 1));
    auto image = std::make_shared<cv::Mat>(h, w, CV_8UC1, cv::Scalar(7));

    const auto k = TextureKeypoints::create(keypoints, descriptors, surface, projection, image, seed(1));
    // (300, 20) sees nothing of the plane within 30 pixels and is left out with its descriptor
    ASSERT_EQ(k->getPoints().count, 3);
    ASSERT_EQ(k->descriptors()->rows, 3);
    // Row r was filled with r + 1, so these values tell which rows survived: the 2 of the second
    // keypoint is gone, and the rest kept their order.
    const int expectedRows[] = {1, 3, 4};
    const cv::Point2f expectedPixels[] = {{100.f, 120.f}, {60.5f, 70.25f}, {159.f, 119.f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(k->descriptors()->at<uchar>(i, 5), expectedRows[i]);
        const CloudPoint p = k->getPoints()[i];
        // The plane equation and the pixel check below together pin the point down: it lies where
        // the pixel's ray meets the plane, not at the nearest of the samples, which are 2 apart.
        EXPECT_NEAR(p[2], 200.f + 0.3f * p[0], 1e-3f) << i;
        const cv::Point2f back = projection.toPixel(p);
        EXPECT_NEAR(back.x, expectedPixels[i].x, 1e-3f) << i;
        EXPECT_NEAR(back.y, expectedPixels[i].y, 1e-3f) << i;
        // Lifted keypoints carry this fixed normal, not the normal of the slanted plane.
        EXPECT_EQ(k->getNormals()[i], CloudPoint(1, 0, 0));
        EXPECT_EQ(k->imagePositions()[static_cast<std::size_t>(i)], expectedPixels[i]);
    }
    EXPECT_EQ(k->image()->at<uchar>(3, 3), 7);
    // The keypoints hold their own copy of the pixels, so later drawing on the caller's picture
    // does not reach them.
    EXPECT_NE(k->image()->data, image->data);
    EXPECT_TRUE(k->isDetected());
}

TEST(TextureKeypoints, StoringHandsOverTheCloudThenTheObject)
{
    const auto k = TextureKeypoints::create({CloudPoint(1, 2, 3)}, cv::Mat(1, 32, CV_8UC1, cv::Scalar(1)));
    RecordingWriter writer;
    k->store(writer);
    EXPECT_EQ(writer.items, (std::vector<std::string>{"cloud Keypoints", "document Keypoints"}));
    // The writer receives the very cloud and object that the keypoints consist of, not copies.
    EXPECT_EQ(writer.clouds[0], k->cloud());
    EXPECT_EQ(writer.documents[0], k.get());

    scanner::EmptyKeypoints empty(false);
    RecordingWriter none;
    empty.store(none);
    EXPECT_TRUE(none.items.empty());
    EXPECT_TRUE(empty.getPoints().empty() && empty.getNormals().empty());
    EXPECT_FALSE(empty.isDetected());
    // Setting an owner pointer on empty keypoints has no effect; it still reads back as null.
    empty.setUserData(&writer);
    EXPECT_EQ(empty.getUserData(), nullptr);
}

TEST(KeypointDetection, TurnsKeypointsWithTheFrame)
{
    const int w = 300, h = 220;
    const cv::Mat image = blocks(w, h);
    // The struct gets a bare pointer into the matrix, so the matrix must stay alive. With one byte
    // per pixel, total() is also the size in bytes: 300 * 220 = 66000.
    const scanner::GreyImage grey{image.data, static_cast<std::size_t>(w), image.total()};
    // a surface wide enough for both orientations
    const auto surface = planeSurface(150.f, 0.f, 1.5f, 150.f);
    auto detect = [&](int rotation) {
        // A quarter turn swaps width and height, and the projector has to describe the turned
        // picture.
        const int W = rotation == 0 ? w : h, H = rotation == 0 ? h : w;
        // The cast gives null when detection returns the empty kind of keypoints, which the
        // assertion after the three calls catches.
        return std::dynamic_pointer_cast<TextureKeypoints>(
            scanner::detectTextureKeypoints(grey, rotation, surface, pinhole(150, W, H), nullptr, seed(2)));
    };
    const auto upright = detect(0), left = detect(-90), right = detect(90);
    ASSERT_TRUE(upright && left && right);
    ASSERT_GT(upright->imagePositions().size(), 10u);
    ASSERT_EQ(left->imagePositions().size(), upright->imagePositions().size());
    ASSERT_EQ(right->imagePositions().size(), upright->imagePositions().size());
    for (std::size_t i = 0; i < upright->imagePositions().size(); ++i) {
        const cv::Point2f p = upright->imagePositions()[i];
        // Index i means the same keypoint in all three runs. With w = 300 and h = 220, the pixel
        // (100, 50) becomes (50, 200) at -90 and (170, 100) at 90.
        EXPECT_EQ(left->imagePositions()[i], cv::Point2f(p.y, w - p.x));
        EXPECT_EQ(right->imagePositions()[i], cv::Point2f(h - p.y, p.x));
    }
    EXPECT_EQ(upright->descriptors()->cols, 32);

    // Nothing to find: empty keypoints that still say detection ran.
    const cv::Mat flat(h, w, CV_8UC1, cv::Scalar(128));
    const auto none = scanner::detectTextureKeypoints({flat.data, static_cast<std::size_t>(w), flat.total()}, 0,
                                                      surface, pinhole(150, w, h), nullptr, seed(4));
    EXPECT_TRUE(none->isDetected());
    EXPECT_TRUE(none->getPoints().empty());
    EXPECT_EQ(std::dynamic_pointer_cast<TextureKeypoints>(none), nullptr);
    // A missing picture also yields empty keypoints rather than an error or a null pointer.
    const auto noImage = scanner::detectTextureKeypoints({}, 0, surface, pinhole(150, w, h), nullptr, seed(4));
    EXPECT_TRUE(noImage->getPoints().empty());
}

TEST(KeypointDetection, DebugPictureOnlyWhenAFolderIsSet)
{
    const int w = 300, h = 220;
    const cv::Mat image = blocks(w, h);
    const auto surface = planeSurface(150.f, 0.f, 1.5f, 150.f);
    const auto k = std::dynamic_pointer_cast<TextureKeypoints>(scanner::detectTextureKeypoints(
        {image.data, static_cast<std::size_t>(w), image.total()}, 0, surface, pinhole(150, w, h), nullptr, seed(3)));
    ASSERT_TRUE(k);
    ASSERT_GT(k->imagePositions().size(), 2u);
    // An empty folder name switches the picture off, and the result reports that none was saved.
    EXPECT_FALSE(scanner::saveMatchDebugImage(*k, {0, 1}, 4, 5, ""));

    testsupport::TempDir dir;
    ASSERT_TRUE(scanner::saveMatchDebugImage(*k, {1, 0}, 4, 5, dir.path()));
    const cv::Mat written = cv::imread(dir.file("10-4-5matches.png"));
    ASSERT_FALSE(written.empty());
    // Follows the order of the list {1, 0}, so keypoint 1 comes first.
    const cv::Point2f first = k->imagePositions()[1], second = k->imagePositions()[0];
    // Pixels are stored as blue, green, red and addressed by row first. The first keypoint is
    // marked red, sampled 4 pixels below its centre; the second is blue, sampled 4 pixels to the
    // left.
    EXPECT_EQ(written.at<cv::Vec3b>(static_cast<int>(first.y) + 4, static_cast<int>(first.x)), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(written.at<cv::Vec3b>(static_cast<int>(second.y), static_cast<int>(second.x) - 4), cv::Vec3b(255, 0, 0));
    // keypoints from stored data have no picture to draw on
    const auto stored = TextureKeypoints::create({CloudPoint(0, 0, 0)}, cv::Mat(1, 32, CV_8UC1));
    EXPECT_FALSE(scanner::saveMatchDebugImage(*stored, {0}, 1, 2, dir.path()));
}
