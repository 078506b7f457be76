// The camera model of a frame photo for the keypoint lifting: `ImageProjector` maps frame
// coordinates to normalised image coordinates (-1 at the left or top edge, +1 at the right or
// bottom edge) and intersects the viewing ray of an image point with a plane; `ImageProjection`
// adds the image size to work in pixels. Results that do not exist (a point behind the camera, a
// ray parallel to the plane) come back as not-a-number coordinates. Nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <opencv2/core/types.hpp>

#include "scanner/clouds/Cloud.h"
#include "scanner/planes/RansacPlaneFit.h"

namespace scanner {

class ImageProjector {
public:
    virtual ~ImageProjector() = default;
    virtual cv::Point2f project(const CloudPoint& point) const = 0;
    virtual CloudPoint unproject(const cv::Point2f& normalised, const Plane& plane) const = 0;
};

// A 3x4 projection matrix P (row by row): u = P0.X / P2.X, v = P1.X / P2.X, as the texture
// matrix of a scan gives it.
class MatrixImageProjector : public ImageProjector {
public:
    explicit MatrixImageProjector(const std::array<double, 12>& P) : P_(P) {}
    cv::Point2f project(const CloudPoint& point) const override;
    CloudPoint unproject(const cv::Point2f& normalised, const Plane& plane) const override;

private:
    std::array<double, 12> P_;
};

struct ImageProjection {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::shared_ptr<ImageProjector> projector;

    // x_pixel = (x + 1) width / 2, likewise y with the height.
    cv::Point2f toPixel(const CloudPoint& point) const;
    CloudPoint fromPixel(const cv::Point2f& pixel, const Plane& plane) const;
};

} // namespace scanner
