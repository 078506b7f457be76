#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "algorithms/atlas/atlasMath.h"
#include "atlasTestMeshes.h"

using namespace Charting;
using atlastest::Grid;
using atlastest::LoadedChart;
using atlastest::LoadRootChart;
using atlastest::Mesh;

namespace {

TEST(PriorityHeap, EqualKeysFollowTheSlotMoves)
{
    HeapItem items[4];
    CPriorityHeap<HeapItem> heap;
    for (HeapItem& i : items)
        ASSERT_TRUE(heap.insert(&i));
    // the first inserted stays on top; a pop moves the last slot's item up
    EXPECT_EQ(heap.pop(), &items[0]);
    EXPECT_EQ(items[0].position, kNotInHeap);
    EXPECT_EQ(heap.top(), &items[3]);
    heap.updateKey(&items[2], 5.0f);
    EXPECT_EQ(heap.pop(), &items[2]);
    heap.updateKey(&items[3], -1.0f);
    EXPECT_EQ(heap.pop(), &items[1]);
    EXPECT_EQ(heap.pop(), &items[3]);
    EXPECT_EQ(heap.pop(), nullptr);
    EXPECT_FALSE(heap.insert(nullptr));

    HeapItem keyed[5];
    const float keys[5] = {3, 1, 4, 1, 5};
    CPriorityHeap<HeapItem, MinKeyFirst> minHeap;
    for (int i = 0; i < 5; ++i) {
        keyed[i].key = keys[i];
        minHeap.insert(&keyed[i]);
    }
    minHeap.removeAt(static_cast<std::size_t>(keyed[2].position));
    std::vector<float> popped;
    while (HeapItem* i = minHeap.pop())
        popped.push_back(i->key);
    EXPECT_EQ(popped, (std::vector<float>{1, 1, 3, 5}));
}

// The searches and the edge collapse rely on the indexed heap giving the order of the pointer
// heap, ties included: the same inserts, pops, removals and key changes (keys from a few values,
// so that most compare equal) must leave every item in the same slot, in both orders. An item
// taken out keeps the mark it was given (as a search marks its settled vertices) until it is
// inserted again; a second reset for fewer items reuses the storage and starts afresh, and a
// heap in a caller's storage behaves as one in its own. An item already in the heap, or one it
// was not reset for, is refused.
template <class Order>
void ExpectIndexedHeapFollowsPointerHeap()
{
    constexpr std::uint32_t kItems = 300;
    constexpr std::int32_t kOutside = CIndexedHeap<float, Order>::kOutside;
    CIndexedHeap<float, Order> indexed;
    typename CIndexedHeap<float, Order>::Storage callers;
    const std::pair<std::uint32_t, bool> rounds[] = {{kItems, false}, {kItems / 3, false}, {kItems, true}};
    for (const auto& [count, inCallersStorage] : rounds) {
        std::vector<HeapItem> items(count);
        std::vector<std::int32_t> marks(count, kOutside);
        CPriorityHeap<HeapItem, Order> pointers;
        ASSERT_TRUE(inCallersStorage ? indexed.reset(count, callers) : indexed.reset(count));
        EXPECT_FALSE(indexed.insert(count, 0.0f)); // not an item of this reset
        ASSERT_EQ(indexed.itemCount(), count);
        std::uint32_t state = 7;
        auto next = [&](std::uint32_t range) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % range;
        };
        for (int step = 0; step < 20000; ++step) {
            const std::uint32_t id = next(count);
            const float key = float(next(5));
            const std::uint32_t action = next(4);
            const std::int32_t mark = -1 - std::int32_t(next(3));
            if (action == 0 && !pointers.empty()) {
                const std::uint32_t top = std::uint32_t(pointers.pop() - items.data());
                ASSERT_EQ(indexed.pop(mark).id, top);
                marks[top] = mark;
            } else if (action == 1 && items[id].position >= 0) {
                pointers.removeAt(std::size_t(items[id].position));
                indexed.removeAt(indexed.position(id), mark);
                marks[id] = mark;
            } else if (items[id].position >= 0) {
                // a second insert is refused and changes nothing
                ASSERT_FALSE(indexed.insert(id, key + 1));
                pointers.updateKey(&items[id], key);
                indexed.updateKey(id, key);
            } else {
                items[id].key = key;
                ASSERT_TRUE(pointers.insert(&items[id]));
                ASSERT_TRUE(indexed.insert(id, key));
            }
            ASSERT_EQ(indexed.size(), pointers.size());
            for (std::uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(indexed.contains(i), items[i].position >= 0);
                if (indexed.contains(i))
                    ASSERT_EQ(std::int64_t(indexed.position(i)), items[i].position) << "step " << step;
                else
                    ASSERT_EQ(indexed.state(i), marks[i]) << "step " << step;
            }
        }
        ASSERT_FALSE(indexed.empty());
        indexed.removeAll();
        EXPECT_TRUE(indexed.empty());
        for (std::uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(indexed.state(i), items[i].position >= 0 ? kOutside : marks[i]);
    }
}

TEST(PriorityHeap, IndexedHeapMakesTheSlotMovesOfThePointerHeap)
{
    ExpectIndexedHeapFollowsPointerHeap<MaxKeyFirst>();
    ExpectIndexedHeapFollowsPointerHeap<MinKeyFirst>();
}

TEST(InputMesh, NormalisesToTheSameBoxAtAnyScale)
{
    const Mesh small = Grid(2, 1, 0.005f), large = Grid(2, 1, 5000.0f);
    CInputMesh a, b;
    ASSERT_EQ(a.Load(small.positions.data(), small.VertexCount(), 12, small.FaceCount(),
                     INDEX_FORMAT_32, small.indices.data(), nullptr, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(b.Load(large.positions.data(), large.VertexCount(), 12, large.FaceCount(),
                     INDEX_FORMAT_32, large.indices.data(), nullptr, nullptr, nullptr),
              S_OK);
    for (std::size_t i = 0; i < a.normalizedPositions.size(); ++i) {
        EXPECT_NEAR(a.normalizedPositions[i].x, b.normalizedPositions[i].x, 1e-3f);
        EXPECT_NEAR(a.normalizedPositions[i].y, b.normalizedPositions[i].y, 1e-3f);
    }
    EXPECT_FLOAT_EQ(a.normalizedPositions.back().x - a.normalizedPositions.front().x, 500.0f);
    EXPECT_FLOAT_EQ(a.totalArea, 500.0f * 250.0f);
    EXPECT_FLOAT_EQ(a.faceNormals[0].z, 1.0f);
}

TEST(InputMesh, DegenerateAndInvalidInput)
{
    // every vertex at one point: scale 1, all positions at the origin, faces without area
    const std::vector<float> point(9, 3.0f);
    const std::uint32_t tri[3] = {0, 1, 2};
    CInputMesh m;
    ASSERT_EQ(m.Load(point.data(), 3, 12, 1, INDEX_FORMAT_32, tri, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(m.normalizedPositions[1].x, 0.0f);
    EXPECT_EQ(m.faceAreas[0], 0.0f);
    EXPECT_EQ(m.faceNormals[0].z, 0.0f);

    // an index at the vertex count is refused before any position is read through it
    const std::uint32_t outside[3] = {0, 1, 3};
    EXPECT_EQ(CInputMesh().Load(point.data(), 3, 12, 1, INDEX_FORMAT_32, outside, nullptr,
                                nullptr, nullptr),
              E_INVALIDARG);
    std::vector<float> nan = point;
    nan[4] = std::nanf("");
    EXPECT_EQ(CInputMesh().Load(nan.data(), 3, 12, 1, INDEX_FORMAT_32, tri, nullptr, nullptr,
                                nullptr),
              E_INVALIDARG);
}

// Consecutive ring entries r[k], r[k+1] form a face v, r[k], r[k+1] in winding order; entry k of
// the edge list joins v and r[k].
void ExpectOrderedRings(const CChartMesh& c)
{
    for (const ChartVertex& v : c.vertices) {
        const auto& r = v.adjacentVertices;
        for (std::size_t k = 0; k < r.size(); ++k) {
            const ChartEdge& e = c.edges[v.adjacentEdges[k]];
            EXPECT_TRUE((e.vertexIds[0] == v.id && e.vertexIds[1] == r[k]) ||
                        (e.vertexIds[1] == v.id && e.vertexIds[0] == r[k]));
            if (k + 1 == r.size() && v.isBoundary)
                break;
            const std::uint32_t next = r[(k + 1) % r.size()];
            bool found = false;
            for (std::uint32_t f : v.adjacentFaces) {
                const std::uint32_t* c3 = c.faces[f].vertexIds;
                for (int i = 0; i < 3; ++i)
                    found = found || (c3[i] == v.id && c3[(i + 1) % 3] == r[k] &&
                                      c3[(i + 2) % 3] == next);
            }
            EXPECT_TRUE(found) << "vertex " << v.id << " ring entry " << k;
        }
    }
}

TEST(ChartMesh, RootChartTopology)
{
    LoadedChart grid;
    ASSERT_EQ(LoadRootChart(Grid(3, 3, 1.0f), grid), S_OK);
    const CChartMesh& c = *grid.chart;
    EXPECT_EQ(c.EdgeCount(), 33u);
    EXPECT_EQ(std::count_if(c.vertices.begin(), c.vertices.end(),
                            [](const ChartVertex& v) { return v.isBoundary; }),
              12);
    EXPECT_TRUE(c.HasBoundary());
    EXPECT_FLOAT_EQ(c.surfaceArea, grid.mesh.totalArea);
    ExpectOrderedRings(c);

    // a closed tetrahedron has no boundary
    Mesh tet;
    tet.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    tet.indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    LoadedChart closed;
    ASSERT_EQ(LoadRootChart(tet, closed), S_OK);
    EXPECT_FALSE(closed.chart->HasBoundary());
    ExpectOrderedRings(*closed.chart);
}

TEST(ChartMesh, RootChartRejectsBrokenTopology)
{
    Mesh quad;
    quad.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        int format;
        HRESULT expected;
    };
    const Case cases[] = {
        {"one edge run the same way by two faces", {0, 1, 2, 0, 2, 3, 1, 2, 4}, INDEX_FORMAT_32,
         HRESULT_INVALID_DATA},
        {"an edge with three faces", {0, 1, 2, 1, 0, 3, 0, 1, 4}, INDEX_FORMAT_32,
         HRESULT_INVALID_DATA},
        {"a face that repeats a vertex", {0, 1, 1}, INDEX_FORMAT_32, HRESULT_INVALID_DATA},
        {"an unknown index format", {0, 1, 2}, 41, E_FAIL},
    };
    for (const Case& c : cases) {
        Mesh m = quad;
        m.indices = c.indices;
        LoadedChart out;
        EXPECT_EQ(LoadRootChart(m, out, nullptr, c.format), c.expected) << c.name;
        EXPECT_EQ(out.chart->VertexCount(), 0u) << c.name;
    }
}

TEST(ChartMesh, TwoConesTouchingAtAVertexNeedTheSplit)
{
    // two fans around vertex 0 that share only that vertex
    Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 0, 0, -1, -1, 0, 0, -1, 0};
    m.indices = {0, 1, 2, 0, 2, 3, 0, 4, 5, 0, 5, 6};
    LoadedChart plain;
    EXPECT_EQ(LoadRootChart(m, plain), HRESULT_INVALID_DATA);

    LoadedChart split;
    ASSERT_EQ(split.mesh.Load(m.positions.data(), m.VertexCount(), 12, m.FaceCount(),
                              INDEX_FORMAT_32, m.indices.data(), nullptr, nullptr, nullptr),
              S_OK);
    split.chart = CChartMesh::Create(&split.mesh, nullptr, nullptr);
    CChartMesh& root = *split.chart;
    root.splitNonManifoldVertices = true;
    ASSERT_EQ(split.mesh.BuildRootChart(m.indices.data(), INDEX_FORMAT_32, root, true), S_OK);
    ASSERT_EQ(root.VertexCount(), 8u);
    EXPECT_EQ(root.vertices[7].idInRoot, 0u);
    EXPECT_EQ(root.vertices[7].idInParent, 0u);
    ExpectOrderedRings(root);
}

TEST(ChartMesh, ChildFromVerticesAndScaling)
{
    LoadedChart grid;
    ASSERT_EQ(LoadRootChart(Grid(4, 2, 1.0f), grid), S_OK);
    CChartMesh& root = *grid.chart;
    // the faces touching the left border vertices: the left column of quads; their other
    // corners join the child with them
    std::unique_ptr<CChartMesh> child;
    ASSERT_EQ(CChartMesh::CreateChildFromVertices(root, {0, 5, 10}, &child), S_OK);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->FaceCount(), 4u);
    EXPECT_EQ(child->VertexCount(), 6u);
    EXPECT_EQ(child->parent, &root);
    EXPECT_FLOAT_EQ(child->surfaceArea, child->ComputeSurfaceArea());
    EXPECT_FLOAT_EQ(child->isometricStretch, child->surfaceArea);
    for (const ChartFace& f : child->faces)
        for (std::uint32_t v : f.vertexIds)
            EXPECT_EQ(child->vertices[v].idInRoot, root.vertices[child->vertices[v].idInParent].idInRoot);
    std::unique_ptr<CChartMesh> none;
    EXPECT_EQ(CChartMesh::CreateChildFromVertices(root, {}, &none), S_OK);
    EXPECT_FALSE(none);

    child->vertices[1].uv = {1, 2};
    child->paramArea = 3;
    child->stretchSum = 8;
    child->ScaleParameterization(1.0000005f);
    EXPECT_EQ(child->vertices[1].uv.y, 2.0f);
    child->ScaleParameterization(2.0f);
    EXPECT_EQ(child->vertices[1].uv.y, 4.0f);
    EXPECT_EQ(child->paramArea, 12.0f);
    EXPECT_EQ(child->stretchSum, 2.0f);
}

} // namespace
