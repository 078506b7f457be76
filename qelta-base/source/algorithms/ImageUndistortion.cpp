/*
 * Builds a table that tells, for each pixel of the corrected photo, where to sample the distorted
 * one, and applies it with remap. The lens model runs from distorted to corrected, so its inverse
 * is fitted first as a cubic, and map evaluates that cubic per pixel. The table is fixed at
 * construction, and undistort only reads it.
 */
#include "algorithms/ImageUndistortion.h"

#include <cmath>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include "types/verify.h"

namespace qelta::algorithms {

namespace {
const char kSourceFile[] = "..\\..\\source\\algorithms\\ImageUndistortion.cpp";
constexpr int kSamples = 500;
} // namespace

lensDistortion::lensDistortion(const scanner::Distortion& d, float maxRadius)
    : norm(d.norm), invNorm(1.0f / d.norm), cx(d.cx), cy(d.cy)
{
    // Sample the model's radius R(r) = f(r) r and the factor 1 / f(r) that undoes it, then fit
    // the factor as a cubic in R by the normal equations.
    Eigen::MatrixXd A(kSamples, 4);
    Eigen::VectorXd Q(kSamples);
    for (int k = 0; k < kSamples; ++k) {
        float R = 0, q = 1;
        if (k > 0) {
            // 0.002 is 1 / kSamples, so the two must change together; the last sample lies at
            // 499/500 of maxRadius.
            const float r = float(k) * maxRadius * 0.002f;
            const float f = d.radialFactor(r);
            R = f * r;
            q = 1.0f / f;
        }
        const double Rd = R;
        A.row(k) << 1.0, Rd, Rd * Rd, Rd * Rd * Rd;
        Q(k) = q;
    }
    const Eigen::Matrix4d AtA = A.transpose() * A;
    const Eigen::Vector4d c = AtA.inverse() * (A.transpose() * Q);
    c0 = c(0);
    c1 = c(1);
    c2 = c(2);
    c3 = c(3);
}

cv::Point2f lensDistortion::map(float x, float y) const
{
    const float a = (x - cx) * invNorm, b = (y - cy) * invNorm;
    const double r = std::sqrt(a * a + b * b);
    // The factor includes norm, so s * a is already an offset in pixels.
    const float s = float(norm * (c0 + c1 * r + c2 * r * r + c3 * r * r * r));
    return {s * a + cx, s * b + cy};
}

cv::Mat buildUndistortionMap(const scanner::Distortion& d, int width, int height)
{
    cv::Mat map(height, width, CV_32FC2);
    // Half the photo's diagonal in normalised units: 4000 x 3000 with norm 1000 gives 2.5. A
    // centre away from the middle puts some corners beyond the fitted range.
    const float maxRadius = float(std::hypot(width, height)) * ((1.0f / d.norm) * 0.5f);
    const lensDistortion lens(d, maxRadius);
    for (int i = 0; i < height; ++i) {
        cv::Point2f* row = map.ptr<cv::Point2f>(i);
        for (int j = 0; j < width; ++j)
            row[j] = lens.map(float(j), float(i));
    }
    return map;
}

ImageUndistortion::ImageUndistortion(const scanner::Distortion& d, int width, int height)
    : map_(buildUndistortionMap(d, width, height))
{
}

void ImageUndistortion::undistort(cv::Mat imgDist, cv::Mat& out) const
{
    QELTA_VERIFY(imgDist.cols == map_.cols, kSourceFile, 32, "undistort", "imgDist.cols == map_.cols");
    QELTA_VERIFY(imgDist.rows == map_.rows, kSourceFile, 33, "undistort", "imgDist.rows == map_.rows");
    // remap needs separate source and destination pixels
    if (out.data == imgDist.data)
        imgDist = imgDist.clone();
    out.create(imgDist.size(), imgDist.type());
    cv::remap(imgDist, out, map_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

} // namespace qelta::algorithms
