/*
 * Builds boxes by folding points into an inverted start box, so the first point sets both corners
 * and merging an empty box changes nothing. Candidate search carries each frame's box into common
 * coordinates, then ranks the frames by shared volume. Emptiness is tested before infinite corners
 * enter a product.
 */
#include "algorithms/registration/frameBox.h"

#include <algorithm>

#include "types/triMesh.h"

namespace qelta::algorithms {

frameBox frameBox::of(const qelta::types::triMesh* mesh)
{
    frameBox box;
    const float* p = mesh ? mesh->getPoints() : nullptr;
    const std::uint64_t n = p ? mesh->getPointCount() : 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const Eigen::Vector3d q(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        box.low = box.low.cwiseMin(q);
        box.high = box.high.cwiseMax(q);
    }
    return box;
}

void frameBox::add(const frameBox& b)
{
    low = low.cwiseMin(b.low);
    high = high.cwiseMax(b.high);
}

frameBox frameBox::placed(const Mat4& pose) const
{
    frameBox box;
    // Infinite corners times a zero rotation entry would give NaN.
    if (empty())
        return box;
    // Bits 0, 1 and 2 choose high over low in x, y and z: corner 5 is high x, low y, high z. A
    // rotation can make any corner the extreme one.
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector3d c(corner & 1 ? high.x() : low.x(), corner & 2 ? high.y() : low.y(),
                                corner & 4 ? high.z() : low.z());
        const Eigen::Vector3d moved = pose.topLeftCorner<3, 3>() * c + pose.topRightCorner<3, 1>();
        box.low = box.low.cwiseMin(moved);
        box.high = box.high.cwiseMax(moved);
    }
    return box;
}

double frameBox::sharedVolume(const frameBox& b, double margin) const
{
    if (empty() || b.empty())
        return 0.0;
    double volume = 1.0;
    for (int d = 0; d < 3; ++d) {
        // With margin 2, [0, 10] and [12, 20] share 10 - 12 + 4 = 2. The negated test below also
        // turns a NaN extent into 0.
        const double extent = std::min(high[d], b.high[d]) - std::max(low[d], b.low[d]) + 2.0 * margin;
        if (!(extent > 0.0))
            return 0.0;
        volume *= extent;
    }
    return volume;
}

double frameBox::gap(const frameBox& b) const
{
    // Per axis at most one difference is positive; separations of 3 and 4 give 5.
    const Eigen::Vector3d apart = (b.low - high).cwiseMax(low - b.high).cwiseMax(0.0);
    return apart.norm();
}

std::vector<std::size_t> mostOverlapping(std::size_t count, const std::function<frameBox(std::size_t)>& placedBox,
                                         const frameBox& box, std::size_t limit)
{
    std::vector<std::pair<double, std::size_t>> shared;
    for (std::size_t q = 0; q < count; ++q) {
        const frameBox b = placedBox(q);
        const double v = b.empty() ? 0.0 : b.sharedVolume(box, 0.0);
        // Negated volumes make the ascending sort put the largest first and break ties by lower
        // index: volumes 8, 5, 8 give frames 0, 2, 1.
        if (v > 0.0)
            shared.emplace_back(-v, q);
    }
    std::sort(shared.begin(), shared.end());
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < shared.size() && i < limit; ++i)
        found.push_back(shared[i].second);
    return found;
}

} // namespace qelta::algorithms
