// Undistortion of whole photos: a per-pixel table, built once per photo size from a
// scanner::Distortion through a fitted cubic inverse of its radial part (tangential terms are
// not inverted), then applied to every photo by bilinear remapping with a black border.
// `undistort` raises scanner::VerifyError for a photo of another size.
#pragma once

#include <opencv2/core.hpp>

#include "algorithms/Distortion.h"

namespace qelta::algorithms {

// The radial model inverted by least squares: for a radius R the model produced, the cubic
// c0 + c1 R + c2 R^2 + c3 R^3 gives the factor that scales R back to the radius it came from.
class lensDistortion {
public:
    // Fitted for normalised radii up to maxRadius.
    lensDistortion(const scanner::Distortion& d, float maxRadius);

    // Position in the distorted photo of pixel (x, y) of the corrected one.
    cv::Point2f map(float x, float y) const;
    double polynomial(float r) const { return c0 + r * (c1 + r * (c2 + r * c3)); }

    float norm, invNorm, cx, cy;
    double c0, c1, c2, c3;
};

// height x width table of (x, y) source positions, two float channels.
cv::Mat buildUndistortionMap(const scanner::Distortion& d, int width, int height);

class ImageUndistortion {
public:
    ImageUndistortion(const scanner::Distortion& d, int width, int height);

    // imgDist is taken by value so the caller's pixels are never changed unless `out` shares
    // them (in-place use is allowed). Throws before touching `out` when the sizes differ.
    void undistort(cv::Mat imgDist, cv::Mat& out) const;

    const cv::Mat& map() const { return map_; }

private:
    cv::Mat map_;
};

} // namespace qelta::algorithms
