// Independent checks of a finished atlas, shared by the atlas tests and the atlas benchmark:
// faces rasterised at the atlas resolution by dense sampling, so that overlaps, gutters and
// flips are measured on the texels the texture will have; and the digest of an atlas.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"
#include "support/meshMeasures.h"

namespace atlastest {

struct AtlasCheck {
    std::size_t outside = 0;   // texture coordinates outside [0, 1]
    std::size_t flipped = 0;   // faces without positive texture-space area
    std::size_t twice = 0;     // texels covered by two charts
    std::size_t tooClose = 0;  // texels with another chart within gutter - 1 texels (Chebyshev)
    double coverage = 0.0;     // fraction of the square covered by charts
};

// faceChart: chart number per face; indices: three per face into vertices.
inline AtlasCheck CheckAtlas(const std::vector<AtlasVertex>& vertices,
                             const std::vector<std::uint32_t>& indices,
                             const std::vector<std::uint32_t>& faceChart, int size, int gutter)
{
    AtlasCheck r;
    std::vector<int> label(static_cast<std::size_t>(size) * size, -1);
    std::vector<char> used(vertices.size(), 0);
    for (std::uint32_t i : indices)
        used[i] = 1;
    for (std::size_t i = 0; i < vertices.size(); ++i)
        if (used[i] && !(vertices[i].u >= 0.0f && vertices[i].u <= 1.0f && vertices[i].v >= 0.0f &&
                         vertices[i].v <= 1.0f))
            ++r.outside;
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        const AtlasVertex* c[3] = {&vertices[indices[3 * f]], &vertices[indices[3 * f + 1]],
                                   &vertices[indices[3 * f + 2]]};
        const double area = (double(c[1]->u - c[0]->u) * (c[2]->v - c[0]->v) -
                             double(c[1]->v - c[0]->v) * (c[2]->u - c[0]->u)) *
                            0.5;
        r.flipped += !(area > 0.0);
        double longest = 0;
        for (int k = 0; k < 3; ++k)
            longest = std::max<double>(longest, std::hypot(c[(k + 1) % 3]->u - c[k]->u,
                                                           c[(k + 1) % 3]->v - c[k]->v));
        const int n = static_cast<int>(std::ceil(longest * size * 2)) + 1;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; i + j <= n; ++j) {
                const double a = double(i) / n, b = double(j) / n, w = 1 - a - b;
                const double u = w * c[0]->u + a * c[1]->u + b * c[2]->u;
                const double v = w * c[0]->v + a * c[1]->v + b * c[2]->v;
                const int x = std::min(size - 1, std::max(0, static_cast<int>(u * size)));
                const int y = std::min(size - 1, std::max(0, static_cast<int>(v * size)));
                int& l = label[static_cast<std::size_t>(y) * size + x];
                if (l >= 0 && l != static_cast<int>(faceChart[f]))
                    ++r.twice;
                l = static_cast<int>(faceChart[f]);
            }
    }
    // Separable minimum and maximum of the labels over a (2 gutter - 1)-wide window: a texel sees
    // another chart within gutter - 1 texels exactly when either differs from its own label.
    const int rad = std::max(0, gutter - 1);
    std::vector<int> lo(label.size()), hi(label.size());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int mn = INT_MAX, mx = -1;
            for (int d = std::max(0, x - rad); d <= std::min(size - 1, x + rad); ++d) {
                const int l = label[static_cast<std::size_t>(y) * size + d];
                if (l >= 0) {
                    mn = std::min(mn, l);
                    mx = std::max(mx, l);
                }
            }
            lo[static_cast<std::size_t>(y) * size + x] = mn;
            hi[static_cast<std::size_t>(y) * size + x] = mx;
        }
    std::size_t covered = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int l = label[static_cast<std::size_t>(y) * size + x];
            if (l < 0)
                continue;
            ++covered;
            for (int d = std::max(0, y - rad); d <= std::min(size - 1, y + rad); ++d) {
                const std::size_t i = static_cast<std::size_t>(d) * size + x;
                if ((lo[i] != INT_MAX && lo[i] != l) || (hi[i] >= 0 && hi[i] != l)) {
                    ++r.tooClose;
                    break;
                }
            }
        }
    r.coverage = double(covered) / (double(size) * size);
    return r;
}

// Over the output vertices, the index buffer's bytes and the chart of every face: equal for the
// same atlas.
template <class IndexBuffer>
std::uint64_t AtlasDigest(const std::vector<AtlasVertex>& vertices, const IndexBuffer& indexBuffer,
                          const std::vector<std::uint32_t>& faceChart)
{
    using testsupport::addToDigest;
    return addToDigest(addToDigest(addToDigest(testsupport::digestStart, vertices), indexBuffer), faceChart);
}

} // namespace atlastest
