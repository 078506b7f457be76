// How good a finished atlas is, told from its result alone, so that two builds of the generator
// can be set side by side: the L2 and the L-infinity stretch of the layout (the mean and the
// largest stretch of the texture-to-surface map, each face weighted by its surface area, scaled so
// that a layout of one uniform scale gives 1 for both), the number of charts (groups of faces
// that share texture coordinates) and the part of the square the charts cover, measured by
// rasterising at the atlas size. Header-only, for the atlas and the one-click benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"
#include "qelta-base/algorithms/atlas/atlasChecks.h"
#include "types/triMesh.h"

namespace bench {

struct AtlasQuality {
    double l2 = 0.0, lInfinity = 0.0;
    double lInfinity999 = 0.0; // the face stretch that 99.9 % of the faces stay within
    std::size_t charts = 0;
    double used = 0.0;         // fraction of the square covered
    std::size_t unlaid = 0;    // faces without a positive texture area (left out of the stretch)

    void print(const char* what) const
    {
        std::printf("  %s quality: L2 stretch %.5f, L-infinity stretch %.4f (99.9 %% of the faces within %.4f), %zu "
                    "charts, %.2f %% of the square used, %zu faces without texture area\n",
                    what, l2, lInfinity, lInfinity999, charts, 100.0 * used, unlaid);
    }
};

// positions: three floats per vertex; uvs: two floats per texture vertex; faces and uvFaces: three
// indices per face into them; size: the atlas's side in texels.
inline AtlasQuality measureAtlas(const float* positions, const std::vector<std::uint32_t>& faces,
                                 const float* uvs, const std::vector<std::uint32_t>& uvFaces,
                                 std::size_t uvCount, int size)
{
    AtlasQuality q;
    const std::size_t faceCount = faces.size() / 3;
    double sum3 = 0.0, sum2 = 0.0, weighted = 0.0, largest = 0.0;
    std::vector<double> faceLargest;
    faceLargest.reserve(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        double p[3][3], s[3], t[3];
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c)
                p[k][c] = positions[3 * std::size_t(faces[3 * f + k]) + c];
            s[k] = uvs[2 * std::size_t(uvFaces[3 * f + k])];
            t[k] = uvs[2 * std::size_t(uvFaces[3 * f + k]) + 1];
        }
        const double a2 = ((s[1] - s[0]) * (t[2] - t[0]) - (s[2] - s[0]) * (t[1] - t[0])) / 2.0;
        double e1[3], e2[3], n[3];
        for (int c = 0; c < 3; ++c) {
            e1[c] = p[1][c] - p[0][c];
            e2[c] = p[2][c] - p[0][c];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double a3 = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2.0;
        if (!(a2 > 0.0)) {
            q.unlaid += a3 > 0.0 ? 1 : 0;
            continue;
        }
        double ss[3], st[3];
        for (int c = 0; c < 3; ++c) {
            ss[c] = (p[0][c] * (t[1] - t[2]) + p[1][c] * (t[2] - t[0]) + p[2][c] * (t[0] - t[1])) / (2.0 * a2);
            st[c] = (p[0][c] * (s[2] - s[1]) + p[1][c] * (s[0] - s[2]) + p[2][c] * (s[1] - s[0])) / (2.0 * a2);
        }
        const double a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
        const double b = ss[0] * st[0] + ss[1] * st[1] + ss[2] * st[2];
        const double c = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
        const double big = std::sqrt(std::max(0.0, (a + c + std::sqrt((a - c) * (a - c) + 4 * b * b)) / 2.0));
        weighted += (a + c) / 2.0 * a3;
        largest = std::max(largest, big);
        faceLargest.push_back(big);
        sum3 += a3;
        sum2 += a2;
    }
    const double scale = sum3 > 0.0 ? std::sqrt(sum2 / sum3) : 0.0;
    q.l2 = sum3 > 0.0 ? std::sqrt(weighted / sum3) * scale : 0.0;
    q.lInfinity = largest * scale;
    if (!faceLargest.empty()) {
        const std::size_t at = faceLargest.size() - 1 - faceLargest.size() / 1000;
        std::nth_element(faceLargest.begin(), faceLargest.begin() + std::ptrdiff_t(at), faceLargest.end());
        q.lInfinity999 = faceLargest[at] * scale;
    }

    // charts: faces joined through their texture vertices
    std::vector<std::uint32_t> parent(uvCount);
    std::iota(parent.begin(), parent.end(), 0u);
    auto root = [&](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::size_t f = 0; f < faceCount; ++f)
        for (int k = 1; k < 3; ++k)
            parent[root(uvFaces[3 * f + k])] = root(uvFaces[3 * f]);
    std::vector<std::uint32_t> chartOf(uvCount, ~0u), faceChart(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        std::uint32_t& c = chartOf[root(uvFaces[3 * f])];
        if (c == ~0u)
            c = static_cast<std::uint32_t>(q.charts++);
        faceChart[f] = c;
    }
    std::vector<AtlasVertex> texture(uvCount);
    for (std::size_t i = 0; i < uvCount; ++i)
        texture[i] = AtlasVertex{0.0f, 0.0f, 0.0f, uvs[2 * i], uvs[2 * i + 1]};
    q.used = atlastest::CheckAtlas(texture, uvFaces, faceChart, size, 8).coverage;
    return q;
}

// The atlas of a mesh that carries its texture coordinates (a textured result, or one that
// createAtlas laid out).
inline AtlasQuality measureAtlas(const qelta::types::triMesh& mesh, int size)
{
    const auto faces = mesh.triangleIndices();
    const auto uvs = mesh.photo().getTexCoords();
    const auto uvFaces = mesh.photo().getTexCoordIndices();
    std::vector<std::uint32_t> corners, uvCorners;
    for (std::int64_t f = 0; f < faces.count && f < uvFaces.count; ++f)
        for (int c = 0; c < 3; ++c) {
            corners.push_back(static_cast<std::uint32_t>(faces[f][c]));
            uvCorners.push_back(static_cast<std::uint32_t>(uvFaces[f][c]));
        }
    std::vector<float> uv;
    for (std::int64_t i = 0; i < uvs.count; ++i)
        uv.insert(uv.end(), {uvs[i][0], uvs[i][1]});
    return measureAtlas(mesh.getPoints(), corners, uv.data(), uvCorners, static_cast<std::size_t>(uvs.count), size);
}

} // namespace bench
