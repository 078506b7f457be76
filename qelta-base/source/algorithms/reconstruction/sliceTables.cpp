#include "algorithms/reconstruction/sliceTables.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/neighborKey.h"

namespace qelta::algorithms::reconstruction {

namespace {

// Replaces every marked slot by the next compact id; returns the number of ids.
int compact(std::vector<int>& marks)
{
    int next = 0;
    for (int& m : marks)
        if (m)
            m = next++;
    return next;
}

// Compacts the owners' marks into ids and rewrites every cell's entries with them; the id count.
// A plane holds a few thousand cells: one pass on the calling thread costs less than starting a
// team for it.
int finishIds(std::vector<int>& ids, std::vector<int>& marks)
{
    const int count = compact(marks);
    for (int& id : ids)
        id = marks[std::size_t(id)];
    return count;
}

// leaf[id] = the position of the first in-cube leaf among the cells that use the id (4 per cell).
void firstLeaves(const SortedNodeTable& nodes, int first, int cellCount, const std::vector<int>& ids, int count,
                 std::vector<int>& leaf)
{
    leaf.assign(std::size_t(count), -1);
    for (int p = 0; p < cellCount; ++p) {
        const OctNode* n = nodes[first + p];
        if (!n || n->children || !n->hasFlag(OctNode::InCubeFlag))
            continue;
        for (int k = 0; k < 4; ++k) {
            int& owner = leaf[std::size_t(ids[std::size_t(4 * p + k)])];
            if (owner < 0)
                owner = p;
        }
    }
}

// Resets the table to the cells [first, last); false when there are none. The id arrays keep
// their storage, since the walk rebuilds a table for every plane.
bool startTable(PlaneTable& table, int first, int last)
{
    table.cellCornerIds.clear();
    table.cellEdgeIds.clear();
    table.cellFaceId.clear();
    table.cornerLeaf.clear();
    table.edgeLeaf.clear();
    table.acrossRefined.clear();
    table.cornerCount = table.edgeCount = table.faceCount = 0;
    table.firstCell = first;
    table.cellCount = std::max(last - first, 0);
    return table.cellCount > 0;
}

bool startTable(SlabTable& table, int first, int last)
{
    table.cellEdgeIds.clear();
    table.cellFaceIds.clear();
    table.edgeLeaf.clear();
    table.sidesRefined.clear();
    table.edgeCount = table.faceCount = 0;
    table.firstCell = first;
    table.cellCount = std::max(last - first, 0);
    return table.cellCount > 0;
}

// The marking pass: mark(node, position, its same-depth 3 x 3 x 3 window) over the cells of the
// range, each thread with its own key.
template <class Mark>
void markCells(const SortedNodeTable& nodes, int d, int first, int last, int threads, Mark mark)
{
    std::vector<NeighborKey3> keys = perThreadKeys<NeighborKey3>(threads, d);
    parallelForWithExceptions(threads, first, last, [&](int thread, long long i) {
        OctNode* node = nodes[int(i)];
        mark(node, int(i) - first, keys[std::size_t(thread)].getNeighbors(node));
    });
}

// The first existing cell among `cells` (in enumeration order) is the owner.
inline bool ownsFirst(OctNode* const* cells, int count, const OctNode* self)
{
    for (int i = 0; i < count; ++i)
        if (cells[i])
            return cells[i] == self;
    return false;
}

} // namespace

void buildPlaneTable(const SortedNodeTable& nodes, int d, int s, PlaneTable& table, int threads)
{
    if (d < 0 || d >= nodes.levels() || s < 0 || s > (1 << d))
        return;
    threads = std::max(threads, 1);
    const int first = nodes.sliceStart[std::size_t(d)][std::size_t(std::max(s - 1, 0))];
    const int last = nodes.sliceStart[std::size_t(d)][std::size_t(std::min(s + 1, 1 << d))];
    if (!startTable(table, first, last))
        return;
    const std::size_t n = std::size_t(table.cellCount);
    table.cellCornerIds.assign(4 * n, -1);
    table.cellEdgeIds.assign(4 * n, -1);
    table.cellFaceId.assign(n, -1);
    table.acrossRefined.assign(n, 0);
    std::vector<int> cornerMarks(4 * n, 0), edgeMarks(4 * n, 0), faceMarks(n, 0);

    markCells(nodes, d, first, last, threads, [&](OctNode* node, int p, const NeighborKey3::Window& w) {
        const int zN = node->offset(2);
        const int side = zN == s - 1 ? 1 : zN == s ? 0 : -1;
        if (side < 0)
            throw std::runtime_error("[ERROR] Node out of bounds: " + std::to_string(s) + " " + std::to_string(zN));
        auto pos = [&](const OctNode* m) { return m->nodeIndex - first; };

        for (int cy = 0; cy < 2; ++cy)
            for (int cx = 0; cx < 2; ++cx) {
                const int c = cx + 2 * cy;
                OctNode* around[8];
                for (int zz = 0; zz < 2; ++zz)
                    for (int b = 0; b < 2; ++b)
                        for (int a = 0; a < 2; ++a)
                            around[a + 2 * b + 4 * zz] = w.n[cx + a][cy + b][side + zz];
                if (!ownsFirst(around, 8, node))
                    continue;
                cornerMarks[std::size_t(4 * p + c)] = 1;
                for (int k = 0; k < 8; ++k)
                    if (OctNode* m = around[k]) {
                        const int a = k & 1, b = (k >> 1) & 1;
                        table.cellCornerIds[std::size_t(4 * pos(m) + (1 - a) + 2 * (1 - b))] = 4 * p + c;
                    }
            }

        // Edges along x at y side e (square edges 0 and 2), then along y at x side e (3 and 1).
        for (int e = 0; e < 2; ++e) {
            OctNode* around[4];
            for (int zz = 0; zz < 2; ++zz)
                for (int b = 0; b < 2; ++b)
                    around[b + 2 * zz] = w.n[1][e + b][side + zz];
            const int edge = e == 0 ? 0 : 2;
            if (ownsFirst(around, 4, node)) {
                edgeMarks[std::size_t(4 * p + edge)] = 1;
                for (int k = 0; k < 4; ++k)
                    if (OctNode* m = around[k])
                        table.cellEdgeIds[std::size_t(4 * pos(m) + ((k & 1) ? 0 : 2))] = 4 * p + edge;
            }
        }
        for (int e = 0; e < 2; ++e) {
            OctNode* around[4];
            for (int zz = 0; zz < 2; ++zz)
                for (int a = 0; a < 2; ++a)
                    around[a + 2 * zz] = w.n[e + a][1][side + zz];
            const int edge = e == 0 ? 3 : 1;
            if (ownsFirst(around, 4, node)) {
                edgeMarks[std::size_t(4 * p + edge)] = 1;
                for (int k = 0; k < 4; ++k)
                    if (OctNode* m = around[k])
                        table.cellEdgeIds[std::size_t(4 * pos(m) + ((k & 1) ? 3 : 1))] = 4 * p + edge;
            }
        }

        OctNode* other = w.n[1][1][side == 0 ? 0 : 2];
        table.acrossRefined[std::size_t(p)] = other && other->children ? 1 : 0;
        if (side == 1 || !other) {
            faceMarks[std::size_t(p)] = 1;
            table.cellFaceId[std::size_t(p)] = p;
            if (other)
                table.cellFaceId[std::size_t(pos(other))] = p;
        }
    });

    table.cornerCount = finishIds(table.cellCornerIds, cornerMarks);
    table.edgeCount = finishIds(table.cellEdgeIds, edgeMarks);
    table.faceCount = finishIds(table.cellFaceId, faceMarks);
    firstLeaves(nodes, first, table.cellCount, table.cellCornerIds, table.cornerCount, table.cornerLeaf);
    firstLeaves(nodes, first, table.cellCount, table.cellEdgeIds, table.edgeCount, table.edgeLeaf);
}

void buildSlabTable(const SortedNodeTable& nodes, int d, int s, SlabTable& table, int threads)
{
    if (d < 0 || d >= nodes.levels() || s < 0 || s >= (1 << d))
        return;
    threads = std::max(threads, 1);
    const int first = nodes.sliceStart[std::size_t(d)][std::size_t(s)];
    const int last = nodes.sliceStart[std::size_t(d)][std::size_t(s) + 1];
    if (!startTable(table, first, last))
        return;
    const std::size_t n = std::size_t(table.cellCount);
    table.cellEdgeIds.assign(4 * n, -1);
    table.cellFaceIds.assign(4 * n, -1);
    table.sidesRefined.assign(n, 0);
    std::vector<int> edgeMarks(4 * n, 0), faceMarks(4 * n, 0);

    markCells(nodes, d, first, last, threads, [&](OctNode* node, int p, const NeighborKey3::Window& w) {
        auto pos = [&](const OctNode* m) { return m->nodeIndex - first; };

        for (int cy = 0; cy < 2; ++cy)
            for (int cx = 0; cx < 2; ++cx) {
                const int c = cx + 2 * cy;
                OctNode* around[4];
                for (int b = 0; b < 2; ++b)
                    for (int a = 0; a < 2; ++a)
                        around[a + 2 * b] = w.n[cx + a][cy + b][1];
                if (!ownsFirst(around, 4, node))
                    continue;
                edgeMarks[std::size_t(4 * p + c)] = 1;
                for (int k = 0; k < 4; ++k)
                    if (OctNode* m = around[k]) {
                        const int a = k & 1, b = (k >> 1) & 1;
                        table.cellEdgeIds[std::size_t(4 * pos(m) + (1 - a) + 2 * (1 - b))] = 4 * p + c;
                    }
            }

        // Vertical faces by square edge: 0 low y, 1 high x, 2 high y, 3 low x.
        struct Face {
            int index, opposite, x, y;
            bool low;
        };
        static constexpr Face faces[4] = {
            {0, 2, 1, 0, true}, {1, 3, 2, 1, false}, {2, 0, 1, 2, false}, {3, 1, 0, 1, true}};
        std::uint8_t refined = 0;
        for (const Face& f : faces)
            if (const OctNode* other = w.n[f.x][f.y][1]; other && other->children)
                refined |= std::uint8_t(1 << f.index);
        table.sidesRefined[std::size_t(p)] = refined;
        for (const Face& f : faces) {
            OctNode* other = w.n[f.x][f.y][1];
            if (f.low && other)
                continue;
            faceMarks[std::size_t(4 * p + f.index)] = 1;
            table.cellFaceIds[std::size_t(4 * p + f.index)] = 4 * p + f.index;
            if (other)
                table.cellFaceIds[std::size_t(4 * pos(other) + f.opposite)] = 4 * p + f.index;
        }
    });

    table.edgeCount = finishIds(table.cellEdgeIds, edgeMarks);
    table.faceCount = finishIds(table.cellFaceIds, faceMarks);
    firstLeaves(nodes, first, table.cellCount, table.cellEdgeIds, table.edgeCount, table.edgeLeaf);
}

} // namespace qelta::algorithms::reconstruction
