#include <gtest/gtest.h>

#include <random>

#include "algorithms/ImageUndistortion.h"
#include "support/verifyMessage.h"
#include "types/verify.h"

namespace {

using qelta::algorithms::buildUndistortionMap;
using qelta::algorithms::ImageUndistortion;
using qelta::algorithms::lensDistortion;
using scanner::Distortion;

// A wide-angle texture camera as calibrated: norm 1000, noticeable barrel and higher terms.
std::shared_ptr<Distortion> calibratedLens()
{
    return Distortion::create(1000.0f, 652.0f, 471.0f, {0.08f, -0.02f, 0.004f}, {0.0f, 0.0f});
}

// The table's inverse undoes the model: a photo position corrected by `distort` maps back to
// where it was measured, across the whole 1280 x 960 photo.
TEST(ImageUndistortion, UndistortingADistortedPointReturnsIt)
{
    const auto d = calibratedLens();
    const int width = 1280, height = 960;
    const float maxRadius = float(std::hypot(width, height)) * (1.0f / d->norm * 0.5f);
    const lensDistortion lens(*d, maxRadius);
    const cv::Mat table = buildUndistortionMap(*d, width, height);

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> ux(0, width - 1), uy(0, height - 1);
    double worst = 0;
    for (int i = 0; i < 2000; ++i) {
        const float x0 = ux(rng), y0 = uy(rng);
        float x = x0, y = y0;
        d->distort(x, y);
        const cv::Point2f back = lens.map(x, y);
        worst = std::max(worst, double(std::hypot(back.x - x0, back.y - y0)));
    }
    EXPECT_LT(worst, 0.05);

    // the table holds map(column, row)
    for (const auto& [i, j] : {std::pair{0, 0}, {959, 1279}, {700, 13}, {471, 652}}) {
        const cv::Point2f m = lens.map(float(j), float(i));
        EXPECT_EQ(table.at<cv::Point2f>(i, j), m);
    }
    // the centre maps to itself; a corner maps closer to the centre (k1 > 0 shrinks radii)
    EXPECT_NEAR(table.at<cv::Point2f>(471, 652).x, 652.0f, 1e-3);
    EXPECT_NEAR(table.at<cv::Point2f>(471, 652).y, 471.0f, 1e-3);
    const cv::Point2f corner = table.at<cv::Point2f>(0, 0);
    EXPECT_LT(std::hypot(corner.x - 652.0f, corner.y - 471.0f), std::hypot(652.0f, 471.0f));
}

TEST(ImageUndistortion, ZeroCoefficientsAreTheIdentity)
{
    const auto d = Distortion::create(1000.0f, 320.0f, 240.0f, {0, 0, 0}, {0, 0});
    float x = 17.25f, y = 401.5f;
    d->distort(x, y);
    EXPECT_EQ(x, 17.25f);
    EXPECT_EQ(y, 401.5f);
    const lensDistortion lens(*d, 0.4f);
    EXPECT_NEAR(lens.c0, 1.0, 1e-9);
    EXPECT_NEAR(lens.c1, 0.0, 1e-8);
    EXPECT_NEAR(lens.c2, 0.0, 1e-7);
    EXPECT_NEAR(lens.c3, 0.0, 1e-7);
    const cv::Mat table = buildUndistortionMap(*d, 64, 48);
    for (int i = 0; i < 48; ++i)
        for (int j = 0; j < 64; ++j) {
            const cv::Point2f p = table.at<cv::Point2f>(i, j);
            ASSERT_NEAR(p.x, j, 1e-3);
            ASSERT_NEAR(p.y, i, 1e-3);
        }
}

TEST(ImageUndistortion, DistortMatchesBrownConradyInNormalisedCoordinates)
{
    const auto d = Distortion::create(1000.0f, 300.0f, 200.0f, {0.1f, -0.03f, 0.01f}, {0.002f, -0.001f});
    for (const auto& [px, py] : {std::pair{0.0f, 0.0f}, {640.0f, 480.0f}, {123.0f, 456.0f}}) {
        const double x = (px - 300.0) / 1000, y = (py - 200.0) / 1000, r2 = x * x + y * y;
        const double radial = 1 + 0.1 * r2 - 0.03 * r2 * r2 + 0.01 * r2 * r2 * r2;
        const double wantX = x * radial + 2 * 0.002 * x * y + -0.001 * (r2 + 2 * x * x);
        const double wantY = y * radial + 0.002 * (r2 + 2 * y * y) + 2 * -0.001 * x * y;
        float gx = px, gy = py;
        d->distort(gx, gy);
        EXPECT_NEAR(gx, wantX * 1000 + 300, 1e-3);
        EXPECT_NEAR(gy, wantY * 1000 + 200, 1e-3);
    }
}

// A horizontal ramp photo (pixel value = column) remapped through the table reads back the
// table's x positions: bilinear sampling is exact on a linear image. Outside the photo is black.
TEST(ImageUndistortion, RemapSamplesTheTableAndChecksSizes)
{
    const auto d = Distortion::create(1000.0f, 160.0f, 120.0f, {-0.3f, 0.0f, 0.0f}, {0, 0});
    const ImageUndistortion undistortion(*d, 320, 240);
    cv::Mat ramp(240, 320, CV_32FC1);
    for (int i = 0; i < 240; ++i)
        for (int j = 0; j < 320; ++j)
            ramp.at<float>(i, j) = float(j);
    cv::Mat out;
    undistortion.undistort(ramp, out);
    ASSERT_EQ(out.size(), ramp.size());
    for (int i = 0; i < 240; i += 7)
        for (int j = 0; j < 320; j += 11) {
            const cv::Point2f m = undistortion.map().at<cv::Point2f>(i, j);
            if (m.x >= 0 && m.y >= 0 && m.x <= 319 && m.y <= 239) {
                EXPECT_NEAR(out.at<float>(i, j), m.x, 0.05) << i << ' ' << j;
            } else if (m.x < -1 || m.y < -1 || m.x > 320 || m.y > 240) {
                EXPECT_EQ(out.at<float>(i, j), 0.0f) << i << ' ' << j;
            }
        }
    EXPECT_EQ(ramp.at<float>(5, 7), 7.0f); // the caller's photo is untouched

    // in place gives the same pixels
    cv::Mat inPlace = ramp.clone();
    undistortion.undistort(inPlace, inPlace);
    EXPECT_EQ(cv::norm(inPlace, out, cv::NORM_INF), 0.0);

    // a photo of another size: the column check comes first, the row check second
    const std::pair<cv::Size, const char*> wrongSizes[] = {
        {cv::Size(240, 320), "..\\..\\source\\algorithms\\ImageUndistortion.cpp(32): imgDist.cols == map_.cols in undistort"},
        {cv::Size(320, 100), "..\\..\\source\\algorithms\\ImageUndistortion.cpp(33): imgDist.rows == map_.rows in undistort"},
    };
    // (each case by name: a lambda cannot capture a structured binding before C++20)
    for (const auto& wrong : wrongSizes) {
        cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(9));
        EXPECT_EQ(testsupport::verifyMessage(
                      [&] { undistortion.undistort(cv::Mat(wrong.first, CV_8UC1, cv::Scalar(1)), kept); }),
                  wrong.second);
        EXPECT_EQ(kept.rows, 2);
    }
}

} // namespace
