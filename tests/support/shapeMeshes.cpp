/*
 * Generates triangle meshes from formulas, so that a test can compare a result with the exact
 * surface. The generators fill a list of points and a list of index triples and hand both to one
 * helper that builds the mesh; the lumpy body instead moves the vertices of a finished sphere, and
 * the scan-like surface copies faces of that lumpy body and adds fins, tubes and loose patches.
 * Random values come from seeded generators, so the order of the draws is part of the result: an
 * added or moved draw changes what follows it.
 */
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

// Vertices go in first because the faces refer to them by their position in `points`. The answer
// of addFaces is not looked at, so a refused face raises no error here.
std::shared_ptr<triMesh> build(const std::vector<point3f>& points, const std::vector<triangle>& faces)
{
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices(points);
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    return mesh;
}

} // namespace

// Walks a triangular lattice over each icosahedron face, which gives n(n+1)/2 upright and n(n-1)/2
// inverted triangles, n^2 together: frequency 2 makes 20 * 4 = 80 faces on 42 shared vertices.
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
    // Returns the index of a lattice point, adding it on first use. Two faces must get the same
    // index along their common edge, or the sphere would fall apart into 20 patches.
    auto vertexAt = [&](const int face[3], int i, int j) {
        // barycentric weights (n - i - j, i, j) over the face's corners
        const int w[3] = {n - i - j, i, j};
        std::array<int, 6> key{};
        std::vector<std::pair<int, int>> parts;
        for (int c = 0; c < 3; ++c)
            if (w[c] > 0)
                parts.emplace_back(face[c], w[c]);
        // Sorting by corner number makes the key the same from both faces of an edge, whichever
        // way round they list it. With n = 4, the point one step from corner 0 towards corner 11
        // has the weights 3 and 1 and the key {1, 3, 12, 1, 0, 0}.
        std::sort(parts.begin(), parts.end());
        for (std::size_t p = 0; p < parts.size(); ++p) {
            key[2 * p] = parts[p].first + 1;
            key[2 * p + 1] = parts[p].second;
        }
        // A negative first entry cannot meet an edge or corner key, which starts with at least 1.
        // The face number comes from the address, so `face` must be a row of `ico` itself and not
        // a copy.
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

// Starts from a sphere without noise and scales each vertex along its radius, leaving the
// connectivity alone. The jitter is divided by the radius to become a factor: noise 0.3 at radius
// 70 gives at most +-0.0043.
std::shared_ptr<triMesh> makeLumpySphere(int frequency, float radius, float noise, std::uint32_t seed)
{
    auto mesh = makeSphere(frequency, radius);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> jitter(-noise, noise);
    auto& k = mesh->kernel();
    for (auto v : k.vertices()) {
        const auto p = k.point(v);
        // Rounding can carry p[2] / radius just past 1, where acos gives NaN, hence the clamp. At
        // the poles phi has no meaning, but both sines of theta vanish there and the bumps with
        // them.
        const double theta = std::acos(std::clamp(p[2] / radius, -1.f, 1.f)), phi = std::atan2(p[1], p[0]);
        const double scale = 1.0 + 0.12 * std::sin(3 * theta) * std::cos(2 * phi) +
                             0.03 * std::sin(9 * theta) * std::sin(7 * phi) + jitter(gen) / radius;
        k.set_point(v, p * static_cast<float>(scale));
    }
    mesh->updateFaceIndices();
    return mesh;
}

// The parts come in a fixed order: body, fins, tubes, then patches up to the count. If the count
// is passed before the patches, the final resize cuts from the last triangles back.
std::shared_ptr<triMesh> makeScanLikeSurface(int faces, std::uint32_t seed)
{
    const float radius = 70.f;
    // the body takes about 81% of the faces once its bottom and holes are gone
    const int frequency = std::max(8, static_cast<int>(std::lround(std::sqrt(faces * 0.81 / 20.0 / 0.85))));
    // 100,000 faces give a frequency of 69 and so a body of 20 * 69^2 = 95,220 faces; the 0.85
    // stands for the share that the cuts below leave, about 81,000.
    const auto body = makeLumpySphere(frequency, radius, 0.3f, seed);
    const auto& k = body->kernel();
    std::mt19937 gen(seed * 7919u + 17u);
    auto uniform = [&gen](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
    auto randomVertex = [&] {
        return k.point(qelta::types::triMeshKernel::VertexHandle(
            static_cast<int>(gen() % static_cast<std::uint32_t>(k.n_vertices()))));
    };
    auto unit = [](point3f v) { return v / std::max(v.norm(), 1e-12f); };
    // a tangent frame at a point of the body (its normal is about the radial direction)
    auto frame = [&](const point3f& p, point3f& t, point3f& b) {
        const point3f n = unit(p);
        // The helper axis must not be parallel to n, or the cross product would vanish; x gives
        // way to y once n leans on it by 0.9 or more.
        t = unit(n % (std::abs(n[0]) < 0.9f ? point3f(1, 0, 0) : point3f(0, 1, 0)));
        const float a = uniform(0.f, 6.2831853f);
        t = unit(t * std::cos(a) + (n % t) * std::sin(a));
        b = n % t;
        return n;
    };

    std::vector<point3f> points;
    std::vector<triangle> tris;
    // the body without its bottom and with holes
    std::vector<std::pair<point3f, float>> holes;
    for (int i = 0; i < 120; ++i)
        holes.emplace_back(randomVertex(), uniform(1.f, 6.f));
    std::vector<std::int64_t> index(k.n_vertices(), -1);
    for (auto f : k.faces()) {
        std::array<qelta::types::triMeshKernel::VertexHandle, 3> c;
        int i = 0;
        for (auto v : k.fv_range(f))
            c[static_cast<std::size_t>(i++)] = v;
        // A face goes or stays as a whole by its centre, which leaves jagged borders: below z =
        // -52.5 it counts as bottom, nearer to a hole's centre than its radius as hole.
        const point3f centre = (k.point(c[0]) + k.point(c[1]) + k.point(c[2])) / 3.f;
        if (centre[2] < -0.75f * radius)
            continue;
        bool inHole = false;
        for (const auto& h : holes)
            inHole = inHole || (centre - h.first).norm() < h.second;
        if (inHole)
            continue;
        triangle t;
        for (int j = 0; j < 3; ++j) {
            auto& at = index[static_cast<std::size_t>(c[static_cast<std::size_t>(j)].idx())];
            if (at < 0) {
                at = static_cast<std::int64_t>(points.size());
                points.push_back(k.point(c[static_cast<std::size_t>(j)]));
            }
            t[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(at);
        }
        tris.push_back(t);
    }
    // A grid of rows x columns points from a position function, two triangles per cell.
    auto grid = [&](int rows, int columns, auto position, bool wrapColumns) {
        // Points are laid row by row from `base`. With wrapColumns the last column joins the
        // first: base 100 and 6 columns give the cell at r = 0, c = 5 the corners a = 105, b =
        // 100, d = 111, e = 106.
        const auto base = static_cast<std::uint32_t>(points.size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                points.push_back(position(r, c));
        const int cells = wrapColumns ? columns : columns - 1;
        for (int r = 0; r + 1 < rows; ++r)
            for (int c = 0; c < cells; ++c) {
                const std::uint32_t a = base + static_cast<std::uint32_t>(r * columns + c);
                const std::uint32_t b = base + static_cast<std::uint32_t>(r * columns + (c + 1) % columns);
                const std::uint32_t d = a + static_cast<std::uint32_t>(columns);
                const std::uint32_t e = b + static_cast<std::uint32_t>(columns);
                tris.push_back({a, b, e});
                tris.push_back({a, e, d});
            }
    };
    const float edge = 0.75f;
    // thin fins: a sheet up one side, across the top and down the other, rising from inside the body
    for (int i = 0; i < 10; ++i) {
        point3f t, b;
        const point3f foot = randomVertex();
        const point3f n = frame(foot, t, b);
        const float thickness = i % 3 == 0 ? 0.15f : (i % 3 == 1 ? 0.3f : 0.6f);
        const float height = uniform(8.f, 15.f), length = uniform(15.f, 30.f);
        // The smallest fin, 8 high and 15 long, still gets 11 levels and 21 stations, so up - 1
        // and along - 1 are never 0 as divisors.
        const int up = static_cast<int>(height / edge) + 1, along = static_cast<int>(length / edge) + 1;
        const point3f origin = foot - n * 1.5f - t * (0.5f * length);
        // cross-section: 0..up-1 up the front, up..2up-1 down the back
        grid(along, 2 * up, [&](int r, int c) {
            const bool back = c >= up;
            // With up = 11, columns 10 and 11 both have level 10, one in front and one behind, so
            // the cells between them close the top; column 21 is back at level 0.
            const int level = back ? 2 * up - 1 - c : c;
            return origin + t * (length * static_cast<float>(r) / static_cast<float>(along - 1)) +
                   n * (height * static_cast<float>(level) / static_cast<float>(up - 1)) + b * (back ? thickness : 0.f);
        }, false);
    }
    // thin open tubes
    for (int i = 0; i < 12; ++i) {
        point3f t, b;
        const point3f foot = randomVertex();
        const point3f n = frame(foot, t, b);
        const float r0 = uniform(0.2f, 0.6f), length = uniform(6.f, 20.f);
        const int rings = static_cast<int>(length / edge) + 1;
        const point3f axis = unit(n + t * uniform(-0.5f, 0.5f));
        // The axis lies in the plane of n and t, to which b is perpendicular, so axis % b cannot
        // vanish.
        const point3f side = unit(axis % b), other = axis % side;
        grid(rings, 6, [&](int r, int c) {
            const float a = 6.2831853f * static_cast<float>(c) / 6.f;
            return foot - axis + axis * (length * static_cast<float>(r) / static_cast<float>(rings - 1)) +
                   side * (r0 * std::cos(a)) + other * (r0 * std::sin(a));
        }, true);
    }
    // loose patches of scan noise until the count is reached: hexagonal fans of one or two rings
    while (static_cast<int>(tris.size()) < faces) {
        point3f t, b;
        const point3f at = randomVertex();
        const point3f n = frame(at, t, b);
        const point3f centre = at + n * uniform(0.5f, 3.f) + t * uniform(-2.f, 2.f);
        // One ring adds 7 points and 6 faces, two rings 19 points and 24 faces, so the loop
        // overshoots by at most 23 faces.
        const int rings = gen() % 3 == 0 ? 2 : 1;
        const auto base = static_cast<std::uint32_t>(points.size());
        points.push_back(centre);
        for (int ring = 1; ring <= rings; ++ring)
            for (int j = 0; j < 6 * ring; ++j) {
                const float a = 6.2831853f * static_cast<float>(j) / static_cast<float>(6 * ring);
                points.push_back(centre + (t * std::cos(a) + b * std::sin(a)) * (edge * static_cast<float>(ring)) +
                                 n * uniform(-0.1f, 0.1f));
            }
        auto ringPoint = [&](int ring, int j) {
            const int count = 6 * ring;
            // After the centre, ring 1 starts at point 1 and ring 2 at 1 + 3 * 2 * 1 = 7. j wraps
            // within its ring: ringPoint(2, 12) is ringPoint(2, 0).
            const int first = 1 + 3 * ring * (ring - 1);
            return base + static_cast<std::uint32_t>(first + ((j % count) + count) % count);
        };
        for (int j = 0; j < 6; ++j)
            tris.push_back({base, ringPoint(1, j), ringPoint(1, j + 1)});
        if (rings == 2)
            for (int j = 0; j < 6; ++j) {
                // the outer ring has two points per inner point
                tris.push_back({ringPoint(1, j), ringPoint(2, 2 * j), ringPoint(2, 2 * j + 1)});
                tris.push_back({ringPoint(1, j), ringPoint(2, 2 * j + 1), ringPoint(1, j + 1)});
                tris.push_back({ringPoint(1, j + 1), ringPoint(2, 2 * j + 1), ringPoint(2, 2 * j + 2)});
            }
    }
    tris.resize(static_cast<std::size_t>(faces));
    // the last patch may have lost some of its triangles: no point stays without one
    std::vector<std::int64_t> kept(points.size(), -1);
    std::vector<point3f> used;
    for (auto& t : tris)
        for (auto& c : t) {
            if (kept[c] < 0) {
                kept[c] = static_cast<std::int64_t>(used.size());
                used.push_back(points[c]);
            }
            c = static_cast<std::uint32_t>(kept[c]);
        }
    return build(used, tris);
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
    // The modulo joins the last ring and side to the first, so the seams reuse existing points and
    // the surface is closed.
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
        // A strip of 3 faces has 5 points, zigzagging between y and y + 1. Every second triangle
        // below swaps its first two corners, without which neighbours would face opposite ways.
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

// Distance to the circle in the middle of the tube, less the tube radius. For major 9 and minor 3
// the point (12, 0, 4) is 3 outside that circle and 4 above it, so the result is 5 - 3 = 2.
float torusDistance(const point3f& p, float major, float minor)
{
    const float ring = std::sqrt(p[0] * p[0] + p[1] * p[1]) - major;
    return std::abs(std::sqrt(ring * ring + p[2] * p[2]) - minor);
}

std::shared_ptr<qelta::types::scan> scanOfSmallShapes(std::uint64_t id)
{
    auto frames = qelta::types::scan::create(id);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const auto& mesh : {makeLumpySphere(10, 10.f, 0.02f, 1), makeSphere(8, 8.f, 0.01f, 2),
                             makeTorus(9.f, 3.f, 24, 10), makeLumpySphere(12, 12.f, 0.02f, 3)})
        frames->addFrame(mesh, identity);
    return frames;
}

} // namespace testsupport
