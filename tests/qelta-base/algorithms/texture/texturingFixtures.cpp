/*
 * Builds input for texturing tests: a scan holding the surface, and scans holding photos of it.
 * The rig renders its photos once, in its constructor, and keeps poses and photos under matching
 * indices; photo scans are then cut from these lists on demand.
 */
#include "texturingFixtures.h"

#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "support/syntheticProject.h"

namespace texturetest {

using qelta::types::point3f;

cv::Vec3f sphereColour(const point3f& p)
{
    const float n = p.norm();
    // The origin has no direction, so +z stands in and nothing is divided by zero. The channels
    // stay within 48..208 and 68..188, inside the 8-bit range.
    const point3f d = n > 0 ? p / n : point3f(0.f, 0.f, 1.f);
    return cv::Vec3f(128.f + 80.f * d[0], 128.f + 80.f * d[1], 128.f + 60.f * std::sin(3.f * d[2] + d[0]));
}

std::shared_ptr<qelta::types::scan> surfaceScan(std::shared_ptr<qelta::types::triMesh> mesh)
{
    auto s = qelta::types::scan::create(0);
    const auto identity = qelta::types::identity4d();
    s->addFrame(std::move(mesh), identity.data());
    return s;
}

PhotoRig::PhotoRig(std::shared_ptr<qelta::types::triMesh> shape, int count, double distance, colourFunction colour,
                   cv::Size size)
    : width(size.width), height(size.height)
{
    const double focal = 500.0 * width / 480.0;
    // Dividing by half the image size puts the image borders at -1 and 1; at 480 x 360 the focal
    // length is 500 and the two entries are about 2.08 and 2.78.
    P = {2 * focal / width, 0, 0, 0, 0, 2 * focal / height, 0, 0, 0, 0, 1, 0};
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // evenly over the sphere of directions, none exactly at a pole
        const double y = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - y * y);
        const cv::Vec3d direction(r * std::cos(golden * i), y, r * std::sin(golden * i));
        poses.push_back(testsupport::lookAt(distance * direction, cv::Vec3d(0, 0, 0)));
        photos.push_back(testsupport::renderShapePhoto(*shape, poses.back(), P, width, height, colour));
    }
}

std::shared_ptr<qelta::types::scan> PhotoRig::photoScan(int id, int first, int end) const
{
    auto s = qelta::types::scan::create(id);
    // `end` is exclusive and may be at most the number of photos: 0 and 3 give photos 0, 1 and 2.
    const std::size_t last = end < 0 ? photos.size() : static_cast<std::size_t>(end);
    for (std::size_t i = static_cast<std::size_t>(first); i < last; ++i) {
        auto frame = std::make_shared<qelta::types::triMesh>();
        std::vector<std::uint8_t> png;
        cv::imencode(".png", photos[i], png);
        frame->photo().set(P.data(), png, 0);
        s->addFrame(frame, poses[i].data());
    }
    return s;
}

} // namespace texturetest
