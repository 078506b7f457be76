#include "support/shapeMeshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>

namespace testsupport {

using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;

namespace {

std::shared_ptr<triMesh> build(const std::vector<point3f>& points, const std::vector<triangle>& faces)
{
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices(points);
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    return mesh;
}

} // namespace

std::shared_ptr<triMesh> makeSphere(int frequency, float radius, float noise, std::uint32_t seed)
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double corners[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const int ico[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                            {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    const int n = frequency;
    std::vector<point3f> points;
    // Lattice points are shared between faces through a key of their exact barycentric position
    // on the icosahedron edge or corner they lie on.
    std::map<std::array<int, 6>, std::uint32_t> shared;
    auto vertexAt = [&](const int face[3], int i, int j) {
        // barycentric weights (n - i - j, i, j) over the face's corners
        const int w[3] = {n - i - j, i, j};
        std::array<int, 6> key{};
        std::vector<std::pair<int, int>> parts;
        for (int c = 0; c < 3; ++c)
            if (w[c] > 0)
                parts.emplace_back(face[c], w[c]);
        std::sort(parts.begin(), parts.end());
        for (std::size_t p = 0; p < parts.size(); ++p) {
            key[2 * p] = parts[p].first + 1;
            key[2 * p + 1] = parts[p].second;
        }
        if (parts.size() == 3)
            key[0] = -1 - static_cast<int>(&face[0] - &ico[0][0]) / 3; // interior: private to the face
        auto it = shared.find(key);
        if (it != shared.end())
            return it->second;
        double p[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d)
                p[d] += corners[face[c]][d] * w[c];
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const auto index = static_cast<std::uint32_t>(points.size());
        points.emplace_back(static_cast<float>(p[0] / len * radius), static_cast<float>(p[1] / len * radius),
                            static_cast<float>(p[2] / len * radius));
        shared.emplace(key, index);
        return index;
    };
    std::vector<triangle> faces;
    for (const auto& face : ico) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; i + j < n; ++j) {
                faces.push_back({vertexAt(face, i, j), vertexAt(face, i + 1, j), vertexAt(face, i, j + 1)});
                if (i + j + 1 < n)
                    faces.push_back(
                        {vertexAt(face, i + 1, j), vertexAt(face, i + 1, j + 1), vertexAt(face, i, j + 1)});
            }
    }
    if (noise > 0.f) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> u(-noise, noise);
        for (auto& p : points)
            p *= 1.f + u(gen);
    }
    return build(points, faces);
}

std::shared_ptr<triMesh> makeLumpySphere(int frequency, float radius, float noise, std::uint32_t seed)
{
    auto mesh = makeSphere(frequency, radius);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> jitter(-noise, noise);
    auto& k = mesh->kernel();
    for (auto v : k.vertices()) {
        const auto p = k.point(v);
        const double theta = std::acos(std::clamp(p[2] / radius, -1.f, 1.f)), phi = std::atan2(p[1], p[0]);
        const double scale = 1.0 + 0.12 * std::sin(3 * theta) * std::cos(2 * phi) +
                             0.03 * std::sin(9 * theta) * std::sin(7 * phi) + jitter(gen) / radius;
        k.set_point(v, p * static_cast<float>(scale));
    }
    mesh->updateFaceIndices();
    return mesh;
}

std::shared_ptr<triMesh> makeTorus(float major, float minor, int rings, int sides)
{
    std::vector<point3f> points;
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < sides; ++s) {
            const double u = twoPi * r / rings, v = twoPi * s / sides;
            const double d = major + minor * std::cos(v);
            points.emplace_back(static_cast<float>(d * std::cos(u)), static_cast<float>(d * std::sin(u)),
                                static_cast<float>(minor * std::sin(v)));
        }
    auto at = [&](int r, int s) { return static_cast<std::uint32_t>((r % rings) * sides + (s % sides)); };
    std::vector<triangle> faces;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < sides; ++s) {
            faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    return build(points, faces);
}

std::shared_ptr<triMesh> makeStrips(const std::vector<int>& faceCounts)
{
    std::vector<point3f> points;
    std::vector<triangle> faces;
    float y = 0.f;
    for (int count : faceCounts) {
        const auto base = static_cast<std::uint32_t>(points.size());
        for (int i = 0; i < count + 2; ++i)
            points.emplace_back(static_cast<float>(i / 2), y + static_cast<float>(i % 2), 0.f);
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i)
            faces.push_back(i % 2 == 0 ? triangle{base + i, base + i + 1, base + i + 2}
                                       : triangle{base + i + 1, base + i, base + i + 2});
        y += 10.f;
    }
    return build(points, faces);
}

std::shared_ptr<triMesh> makeMesh(const std::vector<point3f>& points, const std::vector<triangle>& faces)
{
    return build(points, faces);
}

float sphereDistance(const point3f& p, float radius)
{
    return std::abs(p.norm() - radius);
}

float torusDistance(const point3f& p, float major, float minor)
{
    const float ring = std::sqrt(p[0] * p[0] + p[1] * p[1]) - major;
    return std::abs(std::sqrt(ring * ring + p[2] * p[2]) - minor);
}

} // namespace testsupport
