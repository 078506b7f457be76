#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include <sys/resource.h>

#include "algorithms/atlas/atlas.h"

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Soup {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::uint32_t vertexCount() const { return std::uint32_t(positions.size() / 3); }
    std::uint32_t faceCount() const { return std::uint32_t(indices.size() / 3); }
};

struct AdjacencyCase {
    const char* name;
    Soup mesh;
    float epsilon;
    std::vector<std::uint32_t> adjacency;
    std::vector<std::uint32_t> pointReps; // empty: not checked
};

// Unit square split along 0-2; the two faces share their diagonal.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

std::vector<AdjacencyCase> adjacencyCases()
{
    return {
        {"shared vertices", {kSquare, {0, 1, 2, 0, 2, 3}}, 0, {kNone, kNone, 1, 0, kNone, kNone}, {0, 1, 2, 3}},
        // The second face has its own copies of the diagonal's ends.
        {"duplicated vertices",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}},
         0,
         {kNone, kNone, 1, 0, kNone, kNone},
         {0, 1, 2, 0, 2, 5}},
        // Two corners of one face at one position stay apart, so the face is no degenerate one.
        {"same position inside one face",
         {{0, 0, 0, 1, 0, 0, 0, 0, 0}, {0, 1, 2}},
         0,
         {kNone, kNone, kNone},
         {0, 1, 2}},
        {"degenerate face", {kSquare, {0, 1, 2, 0, 2, 2, 0, 2, 3}}, 0, {kNone, kNone, 2, kNone, kNone, kNone, 0, kNone, kNone}, {}},
        {"absent corner", {kSquare, {0, 1, 2, 0, 2, kNone}}, 0, {kNone, kNone, kNone, kNone, kNone, kNone}, {}},
        // Both faces run the diagonal from 0 to 2: inconsistent winding is no adjacency.
        {"same winding", {kSquare, {0, 1, 2, 2, 0, 3}}, 0, {kNone, kNone, kNone, kNone, kNone, kNone}, {}},
        // The same triangle wound both ways: the faces meet across all three edges, and only the
        // first edge of the face handled first links them.
        {"adjacent across two edges", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 2, 1, 0}}, 0,
         {1, kNone, kNone, kNone, 0, kNone}, {}},
        // Within epsilon the second copy joins the first; a negative epsilon joins nothing.
        {"near copies within epsilon",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0.001f, 0, 0, 1, 1.001f, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}},
         0.01f,
         {kNone, kNone, 1, 0, kNone, kNone},
         {}},
        {"negative epsilon",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}},
         -1.0f,
         {kNone, kNone, kNone, kNone, kNone, kNone},
         {0, 1, 2, 3, 4, 5}},
        // Fewer than three vertices: the hash tables still have a bucket.
        {"two vertices", {{0, 0, 0, 1, 0, 0}, {0, 1, 1}}, 0, {kNone, kNone, kNone}, {0, 1}},
    };
}

TEST(GenerateAdjacencyAndPointReps, Cases)
{
    for (const AdjacencyCase& c : adjacencyCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> adjacency(c.mesh.indices.size(), 7), reps(c.mesh.vertexCount(), 7);
        ASSERT_EQ(GenerateAdjacencyAndPointReps(c.mesh.indices.data(), c.mesh.faceCount(), c.mesh.positions.data(),
                                                c.mesh.vertexCount(), c.epsilon, reps.data(), adjacency.data()),
                  S_OK);
        EXPECT_EQ(adjacency, c.adjacency);
        if (!c.pointReps.empty()) {
            EXPECT_EQ(reps, c.pointReps);
        }
    }
}

// Three faces share the edge 0-1 against face 0: face 0 pairs with the opposite-wound face whose
// normal is closest to its own, not with the one met first in the hash chain.
TEST(GenerateAdjacencyAndPointReps, EdgeOfThreeFacesPairsTheFlattestNeighbour)
{
    // face 0: (0,1,2) in the plane z = 0, normal +z; faces 1 and 2 run the edge 1 -> 0.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0.5f, 1, 0,      // 0 1 2
                                          0.5f, -1, 0.1f,                   // 3: almost in the plane
                                          0.5f, -0.2f, 1};                  // 4: steeply folded
    for (const auto& order : {std::vector<std::uint32_t>{0, 1, 2, 1, 0, 3, 1, 0, 4},
                              std::vector<std::uint32_t>{0, 1, 2, 1, 0, 4, 1, 0, 3}}) {
        std::vector<std::uint32_t> adjacency(9);
        ASSERT_EQ(GenerateAdjacencyAndPointReps(order.data(), 3, positions.data(), 5, 0, nullptr, adjacency.data()),
                  S_OK);
        const std::uint32_t flat = order[5] == 3 ? 1 : 2, steep = 3 - flat;
        EXPECT_EQ(adjacency[0], flat);
        EXPECT_EQ(adjacency[3 * flat], 0u);
        EXPECT_EQ(adjacency[3 * steep], kNone); // left over, open on that edge
    }
}

// A closed surface given as a triangle soup (every face with its own vertex copies) comes out
// with every edge linked, both ways, to a face across the same two positions.
TEST(GenerateAdjacencyAndPointReps, TriangleSoupOfAClosedSurfaceIsFullyLinked)
{
    // Octahedron, each face with its own three vertices.
    const float p[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    Soup soup;
    for (const auto& f : faces)
        for (int k = 0; k < 3; ++k) {
            soup.indices.push_back(soup.vertexCount());
            soup.positions.insert(soup.positions.end(), p[f[k]], p[f[k]] + 3);
        }
    std::vector<std::uint32_t> adjacency(24), reps(24);
    ASSERT_EQ(GenerateAdjacencyAndPointReps(soup.indices.data(), 8, soup.positions.data(), 24, 0, reps.data(),
                                            adjacency.data()),
              S_OK);
    for (int f = 0; f < 8; ++f)
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t g = adjacency[3 * f + e];
            ASSERT_NE(g, kNone) << f << ' ' << e;
            int back = 0;
            for (int k = 0; k < 3; ++k)
                if (adjacency[3 * g + k] == std::uint32_t(f)) {
                    ++back;
                    // g's edge k runs the same two positions in reverse
                    EXPECT_EQ(faces[g][k], faces[f][(e + 1) % 3]);
                    EXPECT_EQ(faces[g][(k + 1) % 3], faces[f][e]);
                }
            EXPECT_EQ(back, 1);
        }
    // six representatives, one per octahedron corner
    std::map<std::uint32_t, int> distinct;
    for (std::uint32_t r : reps)
        ++distinct[r];
    EXPECT_EQ(distinct.size(), 6u);
}

TEST(GenerateAdjacencyAndPointReps, RefusesBadArgumentsWithoutWriting)
{
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3};
    const std::vector<std::uint16_t> indices16 = {0, 1, 2, 0, 2, 3};
    std::vector<std::uint32_t> adjacency(6, 7), reps(4, 7);
    const float* pos = kSquare.data();

    struct Case {
        const char* name;
        HRESULT expected;
        HRESULT actual;
    };
    const std::vector<Case> cases = {
        {"null indices", E_INVALIDARG,
         GenerateAdjacencyAndPointReps(static_cast<const std::uint32_t*>(nullptr), 2, pos, 4, 0, reps.data(),
                                       adjacency.data())},
        {"null positions", E_INVALIDARG,
         GenerateAdjacencyAndPointReps(indices.data(), 2, nullptr, 4, 0, reps.data(), adjacency.data())},
        {"no output", E_INVALIDARG, GenerateAdjacencyAndPointReps(indices.data(), 2, pos, 4, 0, nullptr, nullptr)},
        {"no faces", E_INVALIDARG,
         GenerateAdjacencyAndPointReps(indices.data(), 0, pos, 4, 0, reps.data(), adjacency.data())},
        {"no vertices", E_INVALIDARG,
         GenerateAdjacencyAndPointReps(indices.data(), 2, pos, 0, 0, reps.data(), adjacency.data())},
        {"32-bit vertex count", E_INVALIDARG,
         GenerateAdjacencyAndPointReps(indices.data(), 2, pos, 0xFFFFFFFFu, 0, reps.data(), adjacency.data())},
        {"16-bit vertex count 65535", E_INVALIDARG,
         GenerateAdjacencyAndPointReps(indices16.data(), 2, pos, 65535, 0, reps.data(), adjacency.data())},
        {"face count overflow", HRESULT_ARITHMETIC_OVERFLOW,
         GenerateAdjacencyAndPointReps(indices.data(), 0x55555555u, pos, 4, 0, reps.data(), adjacency.data())},
        {"index out of range", E_UNEXPECTED,
         GenerateAdjacencyAndPointReps(indices.data(), 2, pos, 3, 0, reps.data(), adjacency.data())},
        {"from reps without output", E_INVALIDARG,
         GenerateAdjacencyFromPointReps(indices.data(), 2, pos, 4, nullptr, nullptr)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(adjacency, std::vector<std::uint32_t>(6, 7));
    EXPECT_EQ(reps, std::vector<std::uint32_t>(4, 7));

    // A representative outside the vertex range is refused like an index, before any write.
    const std::vector<std::uint32_t> badReps = {0, 1, 9, 3};
    EXPECT_EQ(GenerateAdjacencyFromPointReps(indices.data(), 2, pos, 4, badReps.data(), adjacency.data()),
              E_UNEXPECTED);
    EXPECT_EQ(adjacency, std::vector<std::uint32_t>(6, 7));
}

TEST(GenerateAdjacencyAndPointReps, SixteenBitIndicesAndGivenRepresentatives)
{
    // The duplicated-vertex square with 16-bit indices; then stage 2 alone with the reps it gave.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<std::uint16_t> indices = {0, 1, 2, 3, 4, 5};
    std::vector<std::uint32_t> adjacency(6), reps(6), again(6);
    ASSERT_EQ(GenerateAdjacencyAndPointReps(indices.data(), 2, positions.data(), 6, 0, reps.data(), adjacency.data()),
              S_OK);
    EXPECT_EQ(adjacency, (std::vector<std::uint32_t>{kNone, kNone, 1, 0, kNone, kNone}));
    ASSERT_EQ(GenerateAdjacencyFromPointReps(indices.data(), 2, positions.data(), 6, reps.data(), again.data()), S_OK);
    EXPECT_EQ(again, adjacency);
    // Without representatives every vertex is its own: the copies stay apart.
    ASSERT_EQ(GenerateAdjacencyFromPointReps(indices.data(), 2, positions.data(), 6, nullptr, again.data()), S_OK);
    EXPECT_EQ(again, std::vector<std::uint32_t>(6, kNone));
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ADJACENCY_TEST_HAS_TSAN 1
#endif
#endif
#ifndef ADJACENCY_TEST_HAS_TSAN
#define ADJACENCY_TEST_HAS_TSAN 0
#endif

// Under a 1 GiB address-space cap, 0xFFFFFFF0 vertices need 16 GiB of corner-list heads before
// anything is read: the call must answer E_OUTOFMEMORY instead of throwing.
// (not run in the sanitizer builds, whose shadow memory needs the address space)
[[maybe_unused]] void adjacencyUnderAddressSpaceCap()
{
    rlimit cap{rlim_t(1) << 30, rlim_t(1) << 30};
    setrlimit(RLIMIT_AS, &cap);
    const std::uint32_t indices[3] = {0, 1, 2};
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::uint32_t adjacency[3];
    const HRESULT hr = GenerateAdjacencyAndPointReps(indices, 1, positions, 0xFFFFFFF0u, 0, nullptr, adjacency);
    std::_Exit(hr == E_OUTOFMEMORY ? 0 : 1);
}

// The cap is set in a child process so the machine is not strained.
TEST(GenerateAdjacencyAndPointRepsDeathTest, AllocationFailureIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space cap does not combine with AddressSanitizer";
#elif defined(__SANITIZE_THREAD__) || ADJACENCY_TEST_HAS_TSAN
    GTEST_SKIP() << "the address space cap leaves no room for ThreadSanitizer's shadow memory";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(adjacencyUnderAddressSpaceCap(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
