/*
 * Runs removeSmallComponents in its two modes on a mesh of three unconnected parts and compares
 * the vertices, faces and triangle indices left. The mesh is built anew for each case, since the
 * call changes it in place.
 */
#include <gtest/gtest.h>

#include "algorithms/smallComponents.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;

namespace {

// Three separate parts: a 3 x 3 grid of squares (16 vertices), one square (4) and one triangle (3).
triMesh threeParts()
{
    triMesh m;
    std::vector<point3f> pts;
    std::vector<triangle> tris;
    auto grid = [&](int n, float offset) {
        // Taken before any point is added, so the second grid's indices start at 16 and share no
        // vertex with the first.
        const auto base = static_cast<std::uint32_t>(pts.size());
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                pts.emplace_back(x + offset, float(y), 0.f);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t a = base + y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
                tris.push_back({a, b, d});
                tris.push_back({a, d, c});
            }
    };
    grid(3, 0.f);
    grid(1, 10.f);
    const auto t = static_cast<std::uint32_t>(pts.size());
    pts.insert(pts.end(), {{20, 0, 0}, {21, 0, 0}, {20, 1, 0}});
    tris.push_back({t, t + 1, t + 2});
    m.addVertices(pts);
    m.addFaces(tris);
    m.updateFaceIndices();
    return m;
}

TEST(RemoveSmallComponents, KeepsTheLargestOrThePartsAtLeastTheLimit)
{
    struct Case {
        int mode, limit;
        std::size_t vertices, faces;
    };
    // The limit counts vertices, not faces, and is inclusive: 4 keeps the square with its 4
    // vertices and 2 faces, while 17 drops even the 16-vertex grid, though that has 18 faces.
    for (const Case& c : {Case{0, 0, 16, 18}, Case{1, 4, 20, 20}, Case{1, 3, 23, 21}, Case{1, 17, 0, 0}}) {
        triMesh m = threeParts();
        qelta::algorithms::removeSmallComponents(m, {c.mode, c.limit});
        EXPECT_EQ(m.kernel().n_vertices(), c.vertices) << c.mode << " " << c.limit;
        EXPECT_EQ(m.kernel().n_faces(), c.faces) << c.mode << " " << c.limit;
        EXPECT_EQ(m.triangleIndices().count, static_cast<std::int64_t>(c.faces));
    }
}

} // namespace
