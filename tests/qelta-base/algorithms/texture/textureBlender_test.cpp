// The blender's visibility and photo assignment on the GPU, and its CPU steps (normalisation and
// gap filling) on hand-made textures.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "algorithms/texture/createAtlas.h"
#include "algorithms/texture/fbo.h"
#include "algorithms/texture/textureBlender.h"
#include "platform/hiddenGLContext.h"
#include "support/shapeMeshes.h"
#include "support/syntheticProject.h"
#include "texturingFixtures.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;

namespace {

// A camera of the rig's kind: focal `focal` pixels on a 480 x 360 photo.
qelta::types::matrix34d cameraMatrix(double focal)
{
    return {2 * focal / 480, 0, 0, 0, 0, 2 * focal / 360, 0, 0, 0, 0, 1, 0};
}

textureBlenderFrame frameAt(const qelta::types::matrix4d& pose, const qelta::types::matrix34d& P)
{
    return textureBlenderFrame(std::make_shared<cv::Mat>(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), P.data(), pose.data(),
                               nullptr);
}

textureBlendSettings smallTexture()
{
    textureBlendSettings s;
    s.textureWidth = s.textureHeight = 256;
    return s;
}

} // namespace

// An 8 x 8 grid in the plane z = 0 (faces facing +z) and, in front of it at z = 2, a panel that
// hides the grid up to x = 4.5 from a camera above x = 4 that looks down at 30 degrees.
TEST(TextureBlender, HalfHiddenQuadGetsTheRightVisibilityFlags)
{
    HiddenGLContextProvider context;
    std::vector<point3f> points;
    std::vector<qelta::types::triangle> faces;
    for (int y = 0; y <= 8; ++y)
        for (int x = 0; x <= 8; ++x)
            points.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.f);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint32_t a = y * 9 + x;
            faces.push_back({a, a + 1, a + 10});
            faces.push_back({a, a + 10, a + 9});
        }
    const std::uint32_t panel = static_cast<std::uint32_t>(points.size());
    for (const auto& p : {point3f(-2.f, -3.f, 2.f), point3f(4.5f, -3.f, 2.f), point3f(4.5f, 11.f, 2.f),
                          point3f(-2.f, 11.f, 2.f)})
        points.push_back(p);
    faces.push_back({panel, panel + 1, panel + 2});
    faces.push_back({panel, panel + 2, panel + 3});
    auto mesh = testsupport::makeMesh(points, faces);
    mesh->updateFaceIndices();

    // The samples are counted by a storage buffer or by occlusion queries: the same counts.
    std::vector<std::int32_t> countedSamples;
    for (const bool queries : {false, true}) {
        SCOPED_TRACE(queries ? "occlusion queries" : "storage buffer");
        std::vector<textureBlenderFrame> frames;
        frames.push_back(frameAt(testsupport::lookAt({4, -6, 17.32}, {4, 4, 0}), cameraMatrix(500)));
        textureBlender blender(std::move(frames), mesh, smallTexture());
        blender.useOcclusionQueries = queries;
        blender.keepFaceSamples = true;
        blender.estimateVisibility();
        const textureBlenderFrame& frame = blender.frames[0];
        if (queries) {
            EXPECT_EQ(frame.faceSamples, countedSamples);
        }
        countedSamples = frame.faceSamples;

        const int gridFaces = 128;
        ASSERT_EQ(frame.faceFlags.size(), static_cast<std::size_t>(gridFaces + 2));
        for (int f = 0; f < gridFaces; ++f) {
            SCOPED_TRACE(f);
            const int column = (f / 2) % 8; // the face spans x = column .. column + 1
            EXPECT_TRUE(frame.test(FaceFacing, f));
            EXPECT_FALSE(frame.test(FaceRejected, f));
            if (column < 4) { // behind the panel
                EXPECT_FALSE(frame.test(FaceFullyVisible | FacePartlyOccluded | FaceUsable, f));
                EXPECT_EQ(frame.faceSamples[f], 0);
            } else if (column == 4) { // the panel's edge runs across it
                EXPECT_TRUE(frame.test(FacePartlyOccluded, f));
                EXPECT_FALSE(frame.test(FaceFullyVisible | FaceUsable, f));
                EXPECT_GT(frame.faceSamples[f], 0);
            } else {
                EXPECT_TRUE(frame.test(FaceFullyVisible | FaceUsable, f));
                EXPECT_FALSE(frame.test(FacePartlyOccluded, f));
            }
        }
        EXPECT_TRUE(frame.test(FaceFullyVisible, gridFaces));

        // Weights: none outside the usable region, none on its border, rising to full inside it.
        for (int y = 0; y <= 8; ++y) {
            for (int x = 0; x <= 8; ++x) {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                const std::uint8_t w = frame.vertexWeights[static_cast<std::size_t>(y * 9 + x)];
                if (x <= 5) {
                    EXPECT_EQ(w, 0);
                }
                if (x == 8 && y > 0 && y < 8) {
                    EXPECT_EQ(w, 255);
                }
            }
        }
        EXPECT_GT(frame.vertexWeights[4 * 9 + 6], 0);
        EXPECT_LT(frame.vertexWeights[4 * 9 + 6], frame.vertexWeights[4 * 9 + 7]);
    }
}

// On a lumpy body that hides parts of itself, the storage-buffer counts (every sample counted while
// the depth is laid down, the passing ones in a second draw of the facing faces, both drawing only
// the faces that reach the viewport) give every photo the same samples, flags and weights as the
// occlusion queries, which draw every face. From close by most of the body lies outside the photos,
// beside them or behind the depth range.
TEST(TextureBlender, StorageBufferAndOcclusionQueriesDecideAlike)
{
    HiddenGLContextProvider context;
    auto body = testsupport::makeLumpySphere(16, 50.f, 0.02f, 3);
    body->updateFaceIndices();
    for (const double distance : {130.0, 80.0}) {
        SCOPED_TRACE(distance);
        const texturetest::PhotoRig rig(testsupport::makeSphere(1, 1.f), 6, distance);
        std::vector<std::vector<std::uint8_t>> flags;
        std::vector<std::vector<std::int32_t>> samples;
        std::vector<std::vector<std::uint8_t>> weights;
        for (const bool queries : {false, true}) {
            SCOPED_TRACE(queries ? "occlusion queries" : "storage buffer");
            std::vector<textureBlenderFrame> frames;
            for (const auto& pose : rig.poses)
                frames.push_back(frameAt(pose, rig.P));
            textureBlender blender(std::move(frames), body, smallTexture());
            blender.useOcclusionQueries = queries;
            blender.keepFaceSamples = true;
            blender.estimateVisibility();
            std::size_t partly = 0, full = 0, rejected = 0;
            for (std::size_t i = 0; i < blender.frames.size(); ++i) {
                const textureBlenderFrame& frame = blender.frames[i];
                for (std::size_t f = 0; f < frame.faceFlags.size(); ++f) {
                    partly += frame.test(FacePartlyOccluded, f) ? 1 : 0;
                    full += frame.test(FaceFullyVisible, f) ? 1 : 0;
                    rejected += frame.test(FaceRejected, f) ? 1 : 0;
                }
                if (queries) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(frame.faceFlags, flags[i]);
                    EXPECT_EQ(frame.faceSamples, samples[i]);
                    EXPECT_EQ(frame.vertexWeights.dense(), weights[i]);
                } else {
                    flags.push_back(frame.faceFlags);
                    samples.push_back(frame.faceSamples);
                    weights.push_back(frame.vertexWeights.dense());
                }
            }
            if (distance > 100.0) { // the body hides parts of itself from every side
                EXPECT_GT(partly, 50u);
                EXPECT_GT(full, 1000u);
            } else { // most faces of every photo lie outside it
                EXPECT_GT(full, 500u);
                EXPECT_GT(rejected, blender.frames.size() * body->kernel().n_faces() * 9 / 10);
            }
        }
    }
}

// Every photo given to a face must be able to colour it. A telephoto camera that sees only a few
// faces whole has a usable region with no inner vertex; its weights must not carry it beyond them.
TEST(TextureBlender, PhotosAreAssignedOnlyToFacesTheyCanColour)
{
    HiddenGLContextProvider context;
    auto sphere = testsupport::makeSphere(4, 50.f);
    sphere->updateFaceIndices();
    std::vector<textureBlenderFrame> frames;
    texturetest::PhotoRig rig(sphere, 4, 200.0);
    for (const auto& pose : rig.poses)
        frames.push_back(frameAt(pose, rig.P));
    frames.push_back(frameAt(testsupport::lookAt({0, 108.7, 101.7}, {0, 30, 40}), cameraMatrix(1800)));
    textureBlender blender(std::move(frames), sphere, smallTexture());
    blender.estimateVisibility();

    const textureBlenderFrame& telephoto = blender.frames[4];
    std::size_t usable = 0;
    for (std::size_t f = 0; f < telephoto.faceFlags.size(); ++f)
        usable += telephoto.test(FaceUsable, f) ? 1 : 0;
    ASSERT_GT(usable, 0u);
    ASSERT_LT(usable, 12u);
    // its weights are kept over the few vertices it sees, not a byte for every vertex of the mesh
    EXPECT_LT(telephoto.vertexWeights.heldBytes(), sphere->getPointCount() / 4);
    EXPECT_EQ(telephoto.vertexWeights.size(), sphere->getPointCount());

    std::vector<std::vector<std::uint32_t>> photos;
    blender.assignPhotos(photos);
    ASSERT_EQ(photos.size(), sphere->kernel().n_faces());
    std::size_t assigned = 0;
    for (std::size_t f = 0; f < photos.size(); ++f) {
        assigned += photos[f].empty() ? 0 : 1;
        for (const std::uint32_t p : photos[f])
            EXPECT_TRUE(blender.frames[p].test(FaceUsable, f)) << "photo " << p << " on face " << f;
    }
    EXPECT_GT(assigned, photos.size() / 2);
}

TEST(TextureBlender, FrameNeedsAnImage)
{
    const auto pose = qelta::types::identity4d();
    const auto P = cameraMatrix(500);
    for (auto image : {std::shared_ptr<cv::Mat>(), std::make_shared<cv::Mat>(), std::make_shared<cv::Mat>(0, 5, CV_8UC3)}) {
        try {
            textureBlenderFrame frame(image, P.data(), pose.data(), nullptr);
            ADD_FAILURE() << "a frame without pixels was made";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "textureBlenderFrame(): texture image is empty");
        }
    }
    // An image let go before its upload needs a way to be made again; one that cannot be made
    // again gives a texture of transparent black only, which weighs nothing in the blend.
    HiddenGLContextProvider context;
    textureBlenderFrame lost(std::make_shared<cv::Mat>(4, 4, CV_8UC3), P.data(), pose.data(), nullptr);
    lost.image.reset();
    EXPECT_THROW(lost.bindTexture(), std::invalid_argument) << "not remade";
    EXPECT_EQ(lost.textureId, 0u);
    for (auto remade : {std::shared_ptr<cv::Mat>(), std::make_shared<cv::Mat>()}) {
        textureBlenderFrame frame(std::make_shared<cv::Mat>(4, 4, CV_8UC3), P.data(), pose.data(), nullptr);
        frame.image.reset();
        frame.remakeImage = [remade] { return remade; };
        EXPECT_NO_THROW(frame.bindTexture());
        ASSERT_NE(frame.textureId, 0u);
        EXPECT_TRUE(frame.colourless);
        GLint width = 0;
        GLfloat texel[4] = {1.f, 1.f, 1.f, 1.f};
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texel);
        EXPECT_EQ(width, 1);
        EXPECT_EQ(texel[3], 0.f) << "transparent";
    }
    // A photo longer than the driver's largest texture gives no colour either, and says why.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    textureBlenderFrame wide(std::make_shared<cv::Mat>(1, largest + 1, CV_8UC3), P.data(), pose.data(), nullptr);
    EXPECT_NO_THROW(wide.bindTexture());
    EXPECT_TRUE(wide.colourless);
    EXPECT_EQ(wide.uploadRefusal.text(), std::to_string(largest + 1) + " x 1 pixels is larger than the " +
                                             std::to_string(largest) + " x " + std::to_string(largest) +
                                             " the graphics driver takes");
}

// Sums of colour times weight (BGR) and the weights (alpha), as the blending passes leave them.
TEST(TextureBlender, NormalisationDividesByWeightAndClipsTheBrightestTexels)
{
    cv::Mat sums(50, 41, CV_32FC4, cv::Scalar(0.2f, 0.3f, 0.4f, 0.8f)); // colour 0.25, 0.375, 0.5
    sums.at<cv::Vec4f>(3, 4) = cv::Vec4f(0.f, 0.f, 0.f, 0.f);           // no photo here
    sums.at<cv::Vec4f>(7, 9) = cv::Vec4f(0.45f, 0.1f, 0.1f, 0.5f);     // 0.9: one texel in 2050
    cv::Mat texture = normalizeBlendedTexture(sums);
    ASSERT_EQ(texture.type(), CV_8UC4);
    EXPECT_EQ(texture.at<cv::Vec4b>(0, 0), cv::Vec4b(64, 96, 128, 255)); // 63.75, 95.625, 127.5
    EXPECT_EQ(texture.at<cv::Vec4b>(3, 4), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(texture.at<cv::Vec4b>(7, 9), cv::Vec4b(0, 0, 0, 0)); // above the clipping level: a gap

    // Brighter than a photo can be (a large correction value): scaled down to fit.
    cv::Mat bright(20, 20, CV_32FC4, cv::Scalar(2.f, 1.f, 0.5f, 1.f));
    texture = normalizeBlendedTexture(bright);
    EXPECT_EQ(texture.at<cv::Vec4b>(5, 5), cv::Vec4b(255, 127, 64, 255)); // x 255 / 511

    // Nothing covered: the texture stays transparent.
    cv::Mat none(8, 8, CV_32FC4, cv::Scalar(0, 0, 0, 0));
    EXPECT_EQ(cv::countNonZero(normalizeBlendedTexture(none).reshape(1)), 0);

    // Sums in the frame buffer's order (red first) give the same BGRA texture, clipping included.
    cv::Mat mixed(40, 60, CV_32FC4);
    cv::randu(mixed, cv::Scalar(0.f, 0.f, 0.f, 0.5f), cv::Scalar(3.f, 1.5f, 0.5f, 2.f));
    mixed.at<cv::Vec4f>(3, 4) = cv::Vec4f(40.f, 0.1f, 0.2f, 1.f);
    cv::Mat redFirst;
    cv::cvtColor(mixed, redFirst, cv::COLOR_BGRA2RGBA);
    const cv::Mat expected = normalizeBlendedTexture(mixed);
    EXPECT_EQ(cv::norm(normalizeBlendedTexture(redFirst, true), expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(expected.at<cv::Vec4b>(3, 4)[3], 0); // too bright: a gap
}

TEST(TextureBlender, GapsGrowFromTheChartsAndTheResultIsFlipped)
{
    // A chart of the 8 left columns of a 16 x 12 texture, coloured by row and column; one texel
    // inside the chart has no colour.
    cv::Mat texture(12, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::Mat mask(12, 16, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 8; ++c) {
            texture.at<cv::Vec4b>(r, c) = cv::Vec4b(static_cast<uchar>(10 * r), 100, static_cast<uchar>(7 * c), 255);
            mask.at<uchar>(r, c) = 255;
        }
    texture.at<cv::Vec4b>(5, 4) = cv::Vec4b(0, 0, 0, 0);

    const cv::Mat result = fillTextureGaps(texture, mask);
    ASSERT_EQ(result.type(), CV_8UC3);
    ASSERT_EQ(result.size(), cv::Size(16, 12));
    // (1, 8) grows first, from its three coloured neighbours in column 7 (rows 0..2); later
    // texels take the grown ones into their means too.
    EXPECT_EQ(texture.at<cv::Vec4b>(1, 8), cv::Vec4b(10, 100, 49, 255));
    EXPECT_EQ(result.at<cv::Vec3b>(12 - 1 - 1, 8), cv::Vec3b(10, 100, 49)); // flipped: row 1 is row 10
    // the growth reaches the far border; the gap inside the chart is inpainted from around it
    EXPECT_EQ(mask.at<uchar>(0, 15), 255);
    const cv::Vec3b inside = result.at<cv::Vec3b>(12 - 1 - 5, 4);
    EXPECT_NEAR(inside[0], 50, 3);
    EXPECT_NEAR(inside[1], 100, 3);
    EXPECT_NEAR(inside[2], 28, 3);
}

// Inpainting by groups of holes must give what inpainting the whole image gives, for holes far
// apart, holes close enough to be one group, pairs of holes just within and just out of each
// other's reach, a group in the window of another (a hole inside a ring of holes), holes at the
// image's edges and corners, and so many holes that they are all one group. The percent of the
// holes inpainted is reported rising, up to 100.
TEST(TextureBlender, HolesInpaintedByWindowsAsOnTheWholeImage)
{
    class percents : public qelta::types::iProgress {
    public:
        void progress(int percent) override { seen.push_back(percent); }
        std::vector<int> seen;
    };
    struct layout {
        const char* name;
        std::vector<cv::Rect> holes;
        int scattered; // single-texel holes at random places
    };
    const std::vector<layout> layouts = {
        {"far apart", {{20, 30, 5, 3}, {150, 100, 1, 1}, {90, 160, 12, 9}}, 0},
        {"near each other", {{40, 40, 4, 4}, {52, 47, 3, 6}, {70, 40, 2, 2}, {40, 75, 8, 1}}, 0},
        {"at the edges", {{0, 0, 3, 3}, {197, 60, 3, 5}, {80, 177, 10, 3}, {0, 100, 1, 1}}, 0},
        {"one large", {{30, 20, 120, 100}}, 0},
        // 2 x 2 holes 19 to 27 texels apart (the reach is 12: 26 and more are two groups)
        {"pairs near the reach",
         {{20, 10, 2, 2}, {41, 10, 2, 2}, {20, 40, 2, 2}, {44, 40, 2, 2}, {20, 70, 2, 2}, {46, 70, 2, 2},
          {20, 100, 2, 2}, {47, 100, 2, 2}, {20, 130, 2, 2}, {48, 156, 2, 2}, {120, 20, 2, 2}, {145, 45, 2, 2}},
         0},
        {"a hole inside a ring", {{40, 30, 100, 3}, {40, 127, 100, 3}, {40, 30, 3, 100}, {137, 30, 3, 100}, {86, 76, 6, 5}},
         0},
        {"scattered", {}, 400},
        {"everywhere", {}, 12000},
    };
    cv::RNG random(7);
    cv::Mat image(180, 200, CV_8UC3);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(r + c), static_cast<uchar>(3 * c),
                                                  static_cast<uchar>(random.uniform(0, 256)));
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        cv::Mat holes(image.size(), CV_8UC1, cv::Scalar(0));
        for (const cv::Rect& box : l.holes)
            holes(box).setTo(255);
        for (int i = 0; i < l.scattered; ++i)
            holes.at<uchar>(random.uniform(0, holes.rows), random.uniform(0, holes.cols)) = 255;
        std::vector<std::vector<int>> holesOfRow(static_cast<std::size_t>(holes.rows));
        for (int r = 0; r < holes.rows; ++r)
            for (int c = 0; c < holes.cols; ++c)
                if (holes.at<uchar>(r, c))
                    holesOfRow[static_cast<std::size_t>(r)].push_back(c);
        cv::Mat whole;
        cv::inpaint(image, holes, whole, 10.0, cv::INPAINT_TELEA);
        for (const bool flipped : {false, true}) {
            cv::Mat windows = image.clone();
            if (flipped)
                cv::flip(image, windows, 0);
            percents reports;
            inpaintHoles(windows, holes, holesOfRow, flipped, &reports);
            if (flipped)
                cv::flip(windows, windows, 0);
            EXPECT_EQ(cv::norm(windows, whole, cv::NORM_INF), 0.0) << (flipped ? "flipped" : "upright");
            ASSERT_FALSE(reports.seen.empty());
            EXPECT_TRUE(std::is_sorted(reports.seen.begin(), reports.seen.end()) &&
                        std::adjacent_find(reports.seen.begin(), reports.seen.end()) == reports.seen.end());
            EXPECT_EQ(reports.seen.back(), 100);
        }
    }
}

// The blending's plan is made before the atlas exists, so it must not depend on the atlas: its
// photo part or all of it made before the mesh has any, with the visibility results let go as the
// texturing stage does, it gives the very texture an unprepared blend gives. Drawn a few faces at
// a time (groups of faces split between parts), from photos made again for their upload, or with
// only the usable bits of the faces' flags kept, the passes give that texture too.
TEST(TextureBlender, BlendingPreparedOrDrawnInPartsGivesTheSameTexture)
{
    HiddenGLContextProvider context;
    const auto sphere = testsupport::makeSphere(8, 50.f);
    sphere->updateFaceIndices();
    auto atlas = std::make_shared<qelta::types::triMesh>(*sphere);
    ASSERT_EQ(createAtlas(atlas, textureAtlasSettings{}, nullptr), 0);
    const texturetest::PhotoRig rig(sphere, 6, 200.0);

    enum planned { none, photos, whole };
    struct blendCase {
        planned before;
        bool released;
        std::size_t facesPerDraw;
        bool remade; // the photos let go before the visibility, made again for their upload
        bool flagsKept;
    };
    const blendCase cases[] = {{none, false, 65536, false, true},
                               {photos, true, 65536, true, false},
                               {whole, true, 65536, false, true},
                               {whole, false, 7, true, false},
                               {none, false, 1, false, false}};
    cv::Mat first;
    for (const blendCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "planned " << c.before << ", released " << c.released << ", "
                                        << c.facesPerDraw << " faces per draw, remade " << c.remade
                                        << ", flags kept " << c.flagsKept);
        auto mesh = std::make_shared<qelta::types::triMesh>(*sphere);
        mesh->updateFaceIndices();
        std::vector<textureBlenderFrame> frames;
        for (std::size_t i = 0; i < rig.poses.size(); ++i)
            frames.emplace_back(std::make_shared<cv::Mat>(rig.photos[i].clone()), rig.P.data(), rig.poses[i].data(),
                                nullptr);
        if (c.remade)
            for (std::size_t i = 0; i < frames.size(); ++i) {
                frames[i].image.reset();
                frames[i].remakeImage = [&rig, i] { return std::make_shared<cv::Mat>(rig.photos[i].clone()); };
            }
        textureBlender blender(std::move(frames), mesh, smallTexture());
        blender.facesPerDraw = c.facesPerDraw;
        blender.keepFaceFlags = c.flagsKept;
        blender.estimateVisibility();
        for (const textureBlenderFrame& frame : blender.frames)
            EXPECT_EQ(frame.faceFlags.empty(), !c.flagsKept);
        if (c.before == photos)
            blender.planPhotos();
        else if (c.before == whole)
            blender.prepareBlending();
        if (c.released)
            blender.releaseVisibility();
        auto& photo = mesh->photo();
        photo.texCoords() = atlas->photo().texCoords();
        photo.texCoordIndices() = atlas->photo().texCoordIndices();
        photo.setOwnTexCoords(true);
        blender.blend();
        ASSERT_TRUE(photo.getImage());
        if (first.empty()) {
            first = photo.getImage()->clone();
            EXPECT_GT(cv::countNonZero(first.reshape(1)), 0);
            continue;
        }
        ASSERT_EQ(photo.getImage()->size(), first.size());
        EXPECT_EQ(cv::norm(*photo.getImage(), first, cv::NORM_INF), 0.0);
    }
}

// Later blending passes add their sums into the first pass's band by band: the very floats a read
// of the whole texture added at once gives, over a height that is no whole number of bands, with
// the frame buffer left bound as the passes have it.
TEST(TextureBlender, PassSumsAddedInBandsEqualAWholeReadAdded)
{
    HiddenGLContextProvider context;
    const int width = 300, height = 520;
    fbo target(width, height);
    ASSERT_TRUE(target.init());
    ASSERT_TRUE(target.attachCoverage());
    cv::RNG random(7);
    cv::Mat texels(height, width, CV_32FC4), sums(height, width, CV_32FC4);
    random.fill(texels, cv::RNG::UNIFORM, -1000.f, 1000.f);
    random.fill(sums, cv::RNG::UNIFORM, -1.f, 1.f);
    glBindTexture(GL_TEXTURE_2D, target.colorTextureId);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, texels.data);
    glBindTexture(GL_TEXTURE_2D, 0);

    cv::Mat whole;
    target.readTexels(whole, false);
    ASSERT_EQ(cv::norm(whole, texels, cv::NORM_INF), 0.0);
    cv::Mat expected = sums + whole;
    target.bind();
    target.addTexels(sums);
    GLint readFrameBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFrameBuffer);
    target.unbind();
    EXPECT_EQ(static_cast<std::uint32_t>(readFrameBuffer), target.frameBufferId);
    EXPECT_EQ(cv::norm(sums, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
