/*
 * Finds ORB keypoints in a grey photo and passes them on to be lifted onto the surface. Positions
 * are first turned, then lens-corrected, then lifted, and each step expects the coordinates left
 * by the one before. Descriptors stay in detection order throughout, so row i keeps belonging to
 * keypoint i. The second function draws selected keypoints over the stored image for debugging.
 */
#include "scanner/keypoints/KeypointDetection.h"

#include <utility>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithms/Distortion.h"
#include "scanner/keypoints/TextureKeypoints.h"

namespace scanner {

std::shared_ptr<Keypoints> detectTextureKeypoints(const GreyImage& image, int rotation, const Cloud& surface,
                                                  const std::shared_ptr<ImageProjector>& projector,
                                                  const Distortion* distortion, SeedSource seeds)
{
    // Checked before detection, so an empty seed source fails even for an image without keypoints.
    seeds = requireSeeds(std::move(seeds), "the keypoint detection");
    // Division drops an incomplete last row: 1000 pixels in rows of 300 give 3 rows, and 900
    // pixels are copied. Null pixels or a zero row length give an empty image.
    const int rows = image.rowLength > 0 && image.pixels ? static_cast<int>(image.total / image.rowLength) : 0;
    const int columns = rows > 0 ? static_cast<int>(image.rowLength) : 0;
    cv::Mat grey(rows, columns, CV_8UC1);
    if (rows > 0)
        std::copy(image.pixels, image.pixels + static_cast<std::size_t>(rows) * image.rowLength, grey.data);

    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    if (rows > 0) {
        auto orb = cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
        orb->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    }
    // True records that detection ran, even though it found nothing.
    if (keypoints.empty())
        return std::make_shared<EmptyKeypoints>(true);

    std::uint64_t width = static_cast<std::uint64_t>(columns), height = static_cast<std::uint64_t>(rows);
    // In a 640 x 480 image the point (100, 50) moves to (50, 540) for -90 and to (430, 100) for
    // 90. The formulas need the old size, so width and height are swapped only after the loop.
    if (rotation == -90 || rotation == 90) {
        for (auto& k : keypoints) {
            const cv::Point2f p = k.pt;
            k.pt = rotation == -90 ? cv::Point2f(p.y, static_cast<float>(width) - p.x)
                                   : cv::Point2f(static_cast<float>(height) - p.y, p.x);
        }
        std::swap(width, height);
    }
    if (distortion) {
        for (auto& k : keypoints)
            distortion->distort(k.pt.x, k.pt.y);
    }
    // The size is the turned one, matching the turned positions.
    const ImageProjection projection{width, height, projector};
    return TextureKeypoints::create(keypoints, descriptors, surface, projection, std::make_shared<cv::Mat>(grey),
                                    std::move(seeds));
}

bool saveMatchDebugImage(const TextureKeypoints& keypoints, const std::vector<int>& indices, int a, int b,
                         const std::string& folder)
{
    if (folder.empty() || !keypoints.image() || keypoints.image()->empty())
        return false;
    cv::Mat picture;
    // The conversion writes to a separate picture with colour channels, leaving the stored grey
    // image untouched.
    cv::cvtColor(*keypoints.image(), picture, cv::COLOR_GRAY2BGR);
    const auto& positions = keypoints.imagePositions();
    for (std::size_t n = 0; n < indices.size(); ++n) {
        const int j = indices[n];
        // Indices without a position are skipped. Colour goes by place in the list, so if the
        // first index is skipped, no cross is red.
        if (j < 0 || static_cast<std::size_t>(j) >= positions.size())
            continue;
        const cv::Point c(static_cast<int>(positions[static_cast<std::size_t>(j)].x),
                          static_cast<int>(positions[static_cast<std::size_t>(j)].y));
        // Channels are in blue, green, red order.
        const cv::Scalar colour = n == 0 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0);
        cv::line(picture, c - cv::Point(0, 5), c + cv::Point(0, 5), colour, 1, cv::LINE_8);
        cv::line(picture, c - cv::Point(5, 0), c + cv::Point(5, 0), colour, 1, cv::LINE_8);
    }
    const std::string name = folder + "/10-" + std::to_string(a) + "-" + std::to_string(b) + "matches.png";
    try {
        return cv::imwrite(name, picture);
    } catch (const cv::Exception&) {
        // An encoder or file error raised as an exception is reported like an ordinary failed
        // write.
        return false;
    }
}

} // namespace scanner
