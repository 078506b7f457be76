/*
 * Checks the filling of empty texels on small textures whose results can be worked out by hand.
 * One helper puts a BGRA texture on a grid mesh, another wraps that mesh in a one-frame scan and
 * runs the algorithm, and the tests then read the image back from the same mesh. A completed run
 * returns 0 and leaves a three-channel image; input that does not fit returns 1 and the mesh keeps
 * the image it had.
 */
#include <gtest/gtest.h>

#include <functional>

#include <opencv2/imgproc.hpp>

#include "algorithms/texture/textureInpaintingAlgorithm.h"
#include "support/meshFixtures.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;

namespace {

// A textured grid whose photo is `texture` (8-bit BGRA; alpha 0 marks an empty texel).
std::shared_ptr<qelta::types::triMesh> texturedMesh(const cv::Mat& texture)
{
    auto mesh = testsupport::makeGrid(2, 2, testsupport::GridTexture::perCorner);
    // The mesh gets its own copy of the pixels, so a caller can still work out its expected image
    // from `texture` after the run.
    mesh->photo().setImage(std::make_shared<cv::Mat>(texture.clone()));
    return mesh;
}

int inpaint(std::shared_ptr<qelta::types::triMesh> mesh)
{
    auto s = qelta::types::scan::create(-1);
    const auto identity = qelta::types::identity4d();
    s->addFrame(mesh, identity.data());
    algorithmData d;
    d.input = {s};
    textureInpaintingAlgorithm algorithm;
    return runAlgorithm(algorithm, &d);
}

cv::Vec4b filled(int b, int g, int r)
{
    return cv::Vec4b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r), 255);
}

} // namespace

TEST(TextureInpainting, EmptyTexelsTakeTheTruncatedMeanOfTheirFilledNeighbours)
{
    cv::Mat texture(7, 7, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // (2, 2): eight filled neighbours of different colours
    int k = 0;
    // k counts the centre too, so the neighbours use 0 to 8 without 4. The extra 5 at k = 8 lifts
    // the green sum from 1312, which 8 divides exactly, to 1317, so rounding (165) and truncating
    // (164) give different results.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c, ++k)
            if (r != 2 || c != 2)
                texture.at<cv::Vec4b>(r, c) = filled(10 + 7 * k, 200 - 9 * k + (k == 8 ? 5 : 0), 3 * k + 1);
    // (5, 5): two filled neighbours only; it waits until a fill next to it gives it a third
    texture.at<cv::Vec4b>(6, 6) = filled(90, 90, 90);
    texture.at<cv::Vec4b>(4, 6) = filled(30, 30, 30);

    auto mesh = texturedMesh(texture);
    ASSERT_EQ(inpaint(mesh), 0);
    const auto result = mesh->photo().getImage();
    ASSERT_EQ(result->type(), CV_8UC3);
    // blue (10 + 17 + 24 + 31 + 45 + 52 + 59 + 66) / 8 = 38, green 1317 / 8 = 164.6 -> 164,
    // red 104 / 8 = 13
    EXPECT_EQ(result->at<cv::Vec3b>(2, 2), cv::Vec3b(38, 164, 13));
    // the fills spread over the whole texture, border texels included, and reach (5, 5)
    EXPECT_EQ(result->at<cv::Vec3b>(6, 6), cv::Vec3b(90, 90, 90));
    // Black is what an empty texel becomes once alpha is dropped, so another colour shows that a
    // fill arrived.
    EXPECT_NE(result->at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
    EXPECT_NE(result->at<cv::Vec3b>(0, 6), cv::Vec3b(0, 0, 0));
}

TEST(TextureInpainting, TexelWithTwoFilledNeighboursAloneStaysEmpty)
{
    cv::Mat texture(5, 5, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    texture.at<cv::Vec4b>(1, 1) = filled(50, 60, 70);
    // (2, 2) touches both filled texels and no other texel touches more than one, so nowhere are
    // there the three neighbours a fill needs.
    texture.at<cv::Vec4b>(3, 3) = filled(10, 20, 30);
    auto mesh = texturedMesh(texture);
    ASSERT_EQ(inpaint(mesh), 0);
    cv::Mat expected;
    cv::cvtColor(texture, expected, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(*mesh->photo().getImage(), expected, cv::NORM_INF), 0.0);
}

TEST(TextureInpainting, InputThatDoesNotFitLeavesTheTextureAsItWas)
{
    const cv::Mat texture(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 0));
    struct Case {
        const char* what;
        std::function<std::shared_ptr<qelta::types::triMesh>()> make;
    };
    const Case cases[] = {
        {"three channels", [] { return texturedMesh(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))); }},
        {"no image", [] { auto m = testsupport::makeGrid(2, 2, testsupport::GridTexture::perCorner);
                          m->photo().setImage(nullptr);
                          return m; }},
        {"no texture coordinates",
         [&] { auto m = testsupport::makeGrid(2, 2, testsupport::GridTexture::none);
               m->photo().setImage(std::make_shared<cv::Mat>(texture.clone()));
               return m; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto mesh = c.make();
        const auto before = mesh->photo().getImage();
        EXPECT_EQ(inpaint(mesh), 1);
        // This compares pointers, not pixels: a refused run must not put a new image in place, and
        // a missing image must stay null.
        EXPECT_EQ(mesh->photo().getImage(), before);
    }
    // two frames in the scan
    auto mesh = texturedMesh(texture);
    auto s = qelta::types::scan::create(-1);
    const auto identity = qelta::types::identity4d();
    s->addFrame(mesh, identity.data());
    s->addFrame(mesh, identity.data());
    algorithmData d;
    d.input = {s};
    textureInpaintingAlgorithm algorithm;
    EXPECT_EQ(runAlgorithm(algorithm, &d), 1);
    // A completed run would have left CV_8UC3, so four channels show that nothing was converted.
    EXPECT_EQ(mesh->photo().getImage()->type(), CV_8UC4);
}
