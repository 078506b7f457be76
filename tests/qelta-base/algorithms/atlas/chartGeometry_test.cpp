#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algorithms/atlas/charting.h"

namespace {

using Charting::Float2;
using Charting::VertexFanWalker;

constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;

// Six faces around vertex 0: face i = (0, i+1, (i+1)%6+1). Edge 0 of face i leads to face i-1,
// edge 2 to face i+1, edge 1 is the outer rim. Without face `missing` (when < 6) the fan is open.
std::vector<std::uint32_t> hexagonFanAdjacency(std::uint32_t missing)
{
    std::vector<std::uint32_t> adjacency(18, kNoFace);
    for (std::uint32_t i = 0; i < 6; ++i) {
        if (i == missing)
            continue;
        const std::uint32_t before = (i + 5) % 6, after = (i + 1) % 6;
        adjacency[3 * i] = before == missing ? kNoFace : before;
        adjacency[3 * i + 2] = after == missing ? kNoFace : after;
    }
    return adjacency;
}

std::vector<std::uint32_t> walkFan(const std::vector<std::uint32_t>& adjacency, std::uint32_t face,
                                   std::uint32_t limit, bool* started = nullptr)
{
    VertexFanWalker walker(adjacency.data());
    std::vector<std::uint32_t> visited;
    const bool ok = walker.StartAt(face, 0, limit);
    if (started)
        *started = ok;
    if (!ok)
        return visited;
    visited.push_back(walker.currentFace);
    EXPECT_EQ(walker.currentCorner, 0u); // vertex 0 is corner 0 of every fan face
    while (walker.HasNext() && walker.Advance())
        visited.push_back(walker.currentFace);
    return visited;
}

TEST(VertexFanWalker, ClosedFanIsWalkedOnceAroundAndOpenFanBorderToBorder)
{
    // Closed: six faces, each once, starting next to the face the rewind stopped on.
    std::vector<std::uint32_t> closed = walkFan(hexagonFanAdjacency(6), 2, 6);
    ASSERT_EQ(closed.size(), 6u);
    std::vector<int> seen(6, 0);
    for (std::uint32_t f : closed)
        ++seen[f];
    EXPECT_EQ(seen, std::vector<int>(6, 1));

    // Open at face 5: from one border face (0) to the other (4), whatever the start.
    for (std::uint32_t start : {0u, 2u, 4u})
        EXPECT_EQ(walkFan(hexagonFanAdjacency(5), start, 6), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

    // Rewinding from face 4 to the border at face 0 takes four steps.
    bool started = true;
    walkFan(hexagonFanAdjacency(5), 4, 3, &started);
    EXPECT_FALSE(started);
    walkFan(hexagonFanAdjacency(5), 4, 4, &started);
    EXPECT_TRUE(started);
}

TEST(ComputeFaceMetricTransform, DegenerateTensorsKeepTheIdentity)
{
    float t[4] = {5, 5, 5, 5};
    EXPECT_EQ(Charting::ComputeFaceMetricTransform(nullptr, 2.5f, 2, t), 2.5f);
    EXPECT_EQ(std::vector<float>(t, t + 4), (std::vector<float>{1, 0, 0, 1}));
    // isotropic: no eigenvector can be formed
    const float iso[3] = {3, 0, 3};
    EXPECT_EQ(Charting::ComputeFaceMetricTransform(iso, 1, 2, t), 0.0f);
    EXPECT_EQ(std::vector<float>(t, t + 4), (std::vector<float>{1, 0, 0, 1}));
    const float zero[3] = {0, 0, 0};
    EXPECT_EQ(Charting::ComputeFaceMetricTransform(zero, 1, 2, t), 0.0f);
}

// For a rotated anisotropic tensor M the map is S^-1 with S = G w1 w1' + w2 w2' / G, G the fourth
// root of the eigenvalue ratio (at least 1/ratioLimit), and the stretch is trace(M S^2) / 2.
TEST(ComputeFaceMetricTransform, EvensOutARotatedTensor)
{
    struct Case {
        float major, minor, expectedG;
    };
    for (const Case& c : {Case{4, 1, std::sqrt(0.5f)}, Case{32, 1, 0.5f}}) {
        const float angle = 0.5235988f, cs = std::cos(angle), sn = std::sin(angle);
        const float m11 = c.major * cs * cs + c.minor * sn * sn;
        const float m12 = (c.major - c.minor) * cs * sn;
        const float m22 = c.major * sn * sn + c.minor * cs * cs;
        const float tensor[3] = {m11, m12, m22};
        float t[4];
        const float stretch = Charting::ComputeFaceMetricTransform(tensor, 1, 2, t);

        const float g = c.expectedG;
        const float s11 = g * cs * cs + sn * sn / g, s12 = (g - 1 / g) * cs * sn, s22 = g * sn * sn + cs * cs / g;
        // T S = I
        EXPECT_NEAR(t[0] * s11 + t[1] * s12, 1, 1e-5);
        EXPECT_NEAR(t[0] * s12 + t[1] * s22, 0, 1e-5);
        EXPECT_NEAR(t[2] * s11 + t[3] * s12, 0, 1e-5);
        EXPECT_NEAR(t[2] * s12 + t[3] * s22, 1, 1e-5);
        // trace(M S^2) / 2
        const float q11 = s11 * s11 + s12 * s12, q12 = s11 * s12 + s12 * s22, q22 = s12 * s12 + s22 * s22;
        EXPECT_NEAR(stretch, 0.5f * (m11 * q11 + 2 * m12 * q12 + m22 * q22), 1e-4f * stretch);
    }
}

TEST(SegmentsIntersect2D, Cases)
{
    struct Case {
        const char* name;
        Float2 p0, p1, q0, q1;
        bool intersect;
        Float2 at;
    };
    const std::vector<Case> cases = {
        {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}},
        {"crossing, segment 2 vertical", {0, 0}, {2, 2}, {1, -1}, {1, 3}, true, {1, 1}},
        {"crossing, segment 1 vertical", {1, -1}, {1, 3}, {0, 0}, {2, 2}, true, {1, 1}},
        {"crossing, segment 1 horizontal", {0, 1}, {2, 1}, {0, 0}, {2, 2}, true, {1, 1}},
        {"crossing, segment 2 horizontal", {0, 0}, {2, 2}, {0, 1}, {2, 1}, true, {1, 1}},
        {"perpendicular axes", {0, 1}, {2, 1}, {1, 0}, {1, 2}, true, {1, 1}},
        {"missing", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false, {}},
        {"meeting at segment 1's start", {1, 1}, {2, 3}, {0, 0}, {2, 2}, true, {1, 1}},
        {"meeting at segment 1's end", {0, 0}, {1, 1}, {1, 1}, {3, 0}, false, {}},
        {"parallel apart", {0, 0}, {2, 1}, {0, 1}, {2, 2}, false, {}},
        {"collinear horizontal overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true, {1, 0}},
        {"collinear, overlap starting at segment 2's end", {0, 0}, {2, 0}, {3, 0}, {1, 0}, false, {}},
        {"collinear vertical overlap", {5, 0}, {5, 2}, {5, 1}, {5, 4}, true, {5, 1}},
        {"collinear slanted overlap", {0, 0}, {2, 2}, {1, 1}, {3, 3}, true, {1, 1}},
        {"horizontal disjoint", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false, {}},
        {"point segment", {0, 0}, {0, 0}, {-1, 0}, {1, 0}, false, {}},
    };
    for (const Case& c : cases) {
        Float2 at{-7, -7};
        EXPECT_EQ(Charting::SegmentsIntersect2D(c.p0, c.p1, c.q0, c.q1, &at), c.intersect) << c.name;
        if (c.intersect) {
            EXPECT_NEAR(at.x, c.at.x, 1e-5) << c.name;
            EXPECT_NEAR(at.y, c.at.y, 1e-5) << c.name;
        } else {
            EXPECT_EQ(at.x, -7) << c.name;
        }
    }
    // parallel lines leave both parameters at -2
    Float2 x;
    float t1 = 0, t2 = 0;
    Charting::IntersectLines2D({0, 0}, {2, 1}, {0, 1}, {2, 2}, &x, &t1, &t2);
    EXPECT_EQ(t1, -2);
    EXPECT_EQ(t2, -2);
}

} // namespace
