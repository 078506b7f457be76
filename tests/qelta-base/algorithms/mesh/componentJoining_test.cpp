#include <gtest/gtest.h>

#include "algorithms/mesh/componentJoining.h"
#include "algorithms/mesh/meshStatus.h"
#include "support/meshMeasures.h"
#include "support/shapeMeshes.h"
#include "types/triMesh.h"

using qelta::algorithms::joinComponents;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;
using Kernel = qelta::types::triMeshKernel;

namespace {

// Square sheets of `n` x `n` unit cells, each shifted by its offset, in one mesh.
Kernel sheets(const std::vector<std::pair<int, point3f>>& parts, std::shared_ptr<triMesh> extra = nullptr)
{
    triMesh m;
    if (extra)
        m = *extra;
    for (const auto& [n, offset] : parts) {
        const auto base = static_cast<std::uint32_t>(m.kernel().n_vertices());
        std::vector<point3f> pts;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                pts.push_back(offset + point3f(float(x), float(y), 0.f));
        std::vector<triangle> tris;
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(n); ++y)
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(n); ++x) {
                const std::uint32_t a = base + y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
                tris.push_back({a, b, d});
                tris.push_back({a, d, c});
            }
        m.addVertices(pts);
        EXPECT_TRUE(m.addFaces(tris));
    }
    Kernel k = m.kernel();
    qelta::algorithms::requestStatus(k);
    return k;
}

TEST(ComponentJoining, OpenSheetsAreBridgedCheapestFirstIntoOnePiece)
{
    Kernel two = sheets({{3, {0, 0, 0}}, {3, {5, 0, 0}}});
    joinComponents(two, 0.0, nullptr);
    EXPECT_EQ(two.n_faces(), 18u + 18u + 2u);
    EXPECT_EQ(testsupport::topologyOf(two).components, 1);

    // Three sheets: a spanning tree, two bridges.
    Kernel three = sheets({{2, {0, 0, 0}}, {2, {4, 0, 0}}, {2, {0, 4, 0}}});
    joinComponents(three, 0.0, nullptr);
    EXPECT_EQ(three.n_faces(), 3u * 8u + 4u);
    EXPECT_EQ(testsupport::topologyOf(three).components, 1);

    // Long strips with thousands of boundary edges take the nearest-edge search.
    triMesh strips;
    std::vector<point3f> pts;
    std::vector<triangle> tris;
    const std::uint32_t n = 2500;
    for (float y : {0.f, 1.f, 3.f, 4.f})
        for (std::uint32_t x = 0; x <= n; ++x)
            pts.emplace_back(float(x), y, 0.f);
    for (std::uint32_t row : {0u, 2u})
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = row * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            tris.push_back({a, b, d});
            tris.push_back({a, d, c});
        }
    strips.addVertices(pts);
    ASSERT_TRUE(strips.addFaces(tris));
    Kernel k = strips.kernel();
    qelta::algorithms::requestStatus(k);
    joinComponents(k, 0.0, nullptr);
    EXPECT_EQ(k.n_faces(), 4u * n + 2u);
    EXPECT_EQ(testsupport::topologyOf(k).components, 1);
}

TEST(ComponentJoining, ClosedPiecesAreNeverDeletedForBeingClosed)
{
    // A large closed body next to a small open sheet below the area limit: the sheet goes, the
    // body stays whole.
    auto body = testsupport::makeSphere(6, 5.f);
    const auto bodyFaces = body->kernel().n_faces();
    Kernel mixed = sheets({{1, {10, 0, 0}}}, body);
    joinComponents(mixed, 1.5, nullptr);
    EXPECT_EQ(mixed.n_faces(), bodyFaces);
    const auto t = testsupport::topologyOf(mixed);
    EXPECT_EQ(t.components, 1);
    EXPECT_EQ(t.boundaryEdges, 0);

    // With no limit the closed body and the sheet both stay, and nothing can bridge them.
    Kernel kept = sheets({{1, {10, 0, 0}}}, body);
    joinComponents(kept, 0.0, nullptr);
    EXPECT_EQ(kept.n_faces(), bodyFaces + 2u);

    // Pieces all below the limit are kept rather than deleting everything.
    Kernel small = sheets({{1, {0, 0, 0}}, {1, {3, 0, 0}}});
    joinComponents(small, 100.0, nullptr);
    EXPECT_EQ(small.n_faces(), 2u + 2u + 2u);
}

} // namespace
