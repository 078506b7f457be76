#include "algorithms/reconstruction/sliceTables.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/neighborKey.h"

namespace qelta::algorithms::reconstruction {

namespace {

// The cells' windows are looked at in blocks of this many cells, which the threads share; a table
// of one block (most tables of the coarser depths) is built on the calling thread alone. The ids
// do not depend on the blocks.
constexpr int BlockCells = 2048;

// How a build numbers one kind of element (corners, edges or faces):
//  1. every cell looks at its window; an element's owner writes ~slot (its own entry index) into
//     the entries of the other cells that use the element and leaf + 1 (>= 0) into its own;
//  2. the owner entries take ids in slot order, and the leaf each carried goes to its id's place;
//  3. every entry ~slot takes the id now at that slot, which pass 3 never writes.
// Faces need no leaf: an owner writes 0. Pass 1 does nearly all the work and runs in blocks on
// the threads; passes 2 and 3 are a few plain sweeps, cheaper on the calling thread than another
// two joins of the team.
struct Numbering {
    std::vector<int>* ids = nullptr;
    std::vector<int>* leaf = nullptr; // null for faces
    int perCell = 0;
    int count = 0;
};

// The first in-cube leaf among the cells, as its position in the range; -1 when there is none.
int firstLeaf(OctNode* const* cells, int count, int first)
{
    int best = -1;
    for (int i = 0; i < count; ++i)
        if (const OctNode* m = cells[i]; m && !m->children && m->hasFlag(OctNode::InCubeFlag))
            if (best < 0 || m->nodeIndex - first < best)
                best = m->nodeIndex - first;
    return best;
}

// The first existing cell among `cells` (in enumeration order) is the owner.
inline bool ownsFirst(OctNode* const* cells, int count, const OctNode* self)
{
    for (int i = 0; i < count; ++i)
        if (cells[i])
            return cells[i] == self;
    return false;
}

// The cells of the node's depth in z layers k0 .. k1 of its 3 x 3 x 3 window, from the children
// of its parent's neighbours (the key keeps the parent's window for the node's siblings). The
// tables look at no other layer, so those entries are left as they were.
void windowLayers(NeighborKey3& key, OctNode* node, int k0, int k1, NeighborKey3::Window& w)
{
    if (!node->parent) {
        w.clear();
        w.n[1][1][1] = node;
        return;
    }
    const NeighborKey3::Window& parent = key.getNeighbors(node->parent);
    // Entry i on an axis is child bit v & 1 of the parent's entry v >> 1, v = bit + i + 1.
    int pv[3][3], cb[3][3];
    for (int a = 0; a < 3; ++a) {
        const int bit = node->offset(a) & 1;
        for (int i = 0; i < 3; ++i) {
            pv[a][i] = (bit + i + 1) >> 1;
            cb[a][i] = ((bit + i + 1) & 1) << a;
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = k0; k <= k1; ++k) {
                OctNode* q = parent.n[pv[0][i]][pv[1][j]][pv[2][k]];
                w.n[i][j][k] = q && q->children ? q->children + (cb[0][i] | cb[1][j] | cb[2][k]) : nullptr;
            }
}

// Runs the passes over the cells [first, first + cellCount): mark(node, position, key) does pass 1
// for every kind.
template <int Kinds, class Mark>
void number(const SortedNodeTable& nodes, int d, int first, int cellCount, int threads, Numbering (&kinds)[Kinds],
            Mark mark)
{
    const long long blocks = (cellCount + BlockCells - 1) / BlockCells;
    PerSlot<NeighborKey3> keys = perThreadKeys<NeighborKey3>(blocks > 1 ? threads : 1, d);
    auto markBlocks = [&](int slot, long long b0, long long b1) {
        const auto heldKey = keys.hold(slot);
        NeighborKey3& key = *heldKey;
        const int to = int(std::min<long long>(cellCount, b1 * BlockCells));
        for (int p = int(b0 * BlockCells); p < to; ++p)
            mark(nodes[first + p], p, key);
    };
    if (blocks == 1 || threads == 1) {
        markBlocks(0, 0, blocks);
    } else {
        // Isolated: while it waits for its blocks, the calling thread takes none of the enclosing
        // loop's work, so the build (which later steps wait for) ends when its own blocks do.
        inArena(threads, [&] {
            oneapi::tbb::this_task_arena::isolate([&] { parallelBlocks(threads, 0, blocks, 1, markBlocks); });
        });
    }

    for (Numbering& k : kinds) {
        int* ids = k.ids->data();
        const int entries = k.perCell * cellCount;
        int id = 0;
        if (k.leaf) {
            // Sized before it is filled, so a record's array grows to its largest table only.
            k.leaf->resize(std::size_t(std::count_if(ids, ids + entries, [](int v) { return v >= 0; })));
            for (int j = 0; j < entries; ++j)
                if (ids[j] >= 0) {
                    (*k.leaf)[std::size_t(id)] = ids[j] - 1;
                    ids[j] = id++;
                }
        } else {
            for (int j = 0; j < entries; ++j)
                if (ids[j] >= 0)
                    ids[j] = id++;
        }
        for (int j = 0; j < entries; ++j)
            if (ids[j] < 0)
                ids[j] = ids[~ids[j]];
        k.count = id;
    }
}

// Resets the table to the cells [first, last); false when there are none. The arrays keep their
// storage, since the walk rebuilds a record's table for every plane that reuses it.
bool startTable(PlaneTable& table, int first, int last)
{
    table.cornerLeaf.clear();
    table.edgeLeaf.clear();
    table.cornerCount = table.edgeCount = table.faceCount = 0;
    table.firstCell = first;
    table.cellCount = std::max(last - first, 0);
    const std::size_t n = std::size_t(table.cellCount);
    table.cellCornerIds.resize(4 * n);
    table.cellEdgeIds.resize(4 * n);
    table.cellFaceId.resize(n);
    table.acrossRefined.resize(n);
    return n > 0;
}

bool startTable(SlabTable& table, int first, int last)
{
    table.edgeLeaf.clear();
    table.edgeCount = table.faceCount = 0;
    table.firstCell = first;
    table.cellCount = std::max(last - first, 0);
    const std::size_t n = std::size_t(table.cellCount);
    table.cellEdgeIds.resize(4 * n);
    table.cellFaceIds.resize(4 * n);
    table.sidesRefined.resize(n);
    return n > 0;
}

// Pass 1 for one element with its cells `around`: the owner marks the entries, entry(k) giving
// the entry index of around[k].
template <class Entry>
void markElement(OctNode* const* around, int count, const OctNode* self, int ownSlot, int first, int* ids,
                 Entry entry)
{
    if (!ownsFirst(around, count, self))
        return;
    const int leaf = firstLeaf(around, count, first);
    for (int k = 0; k < count; ++k)
        if (const OctNode* m = around[k])
            ids[entry(k, m->nodeIndex - first)] = m == self ? leaf + 1 : ~ownSlot;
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
    int* cornerIds = table.cellCornerIds.data();
    int* edgeIds = table.cellEdgeIds.data();
    int* faceIds = table.cellFaceId.data();
    Numbering kinds[3];
    kinds[0] = {&table.cellCornerIds, &table.cornerLeaf, 4};
    kinds[1] = {&table.cellEdgeIds, &table.edgeLeaf, 4};
    kinds[2] = {&table.cellFaceId, nullptr, 1};

    number(nodes, d, first, table.cellCount, threads, kinds,
           [&](OctNode* node, int p, NeighborKey3& key) {
               const int zN = node->offset(2);
               const int side = zN == s - 1 ? 1 : zN == s ? 0 : -1;
               if (side < 0)
                   throw std::runtime_error("[ERROR] Node out of bounds: " + std::to_string(s) + " " +
                                            std::to_string(zN));
               NeighborKey3::Window w;
               windowLayers(key, node, side, side + 1, w);

               for (int cy = 0; cy < 2; ++cy)
                   for (int cx = 0; cx < 2; ++cx) {
                       OctNode* around[8];
                       for (int zz = 0; zz < 2; ++zz)
                           for (int b = 0; b < 2; ++b)
                               for (int a = 0; a < 2; ++a)
                                   around[a + 2 * b + 4 * zz] = w.n[cx + a][cy + b][side + zz];
                       markElement(around, 8, node, 4 * p + cx + 2 * cy, first, cornerIds,
                                               [](int k, int q) { return 4 * q + (1 - (k & 1)) + 2 * (1 - ((k >> 1) & 1)); });
                   }

               // Edges along x at y side e (square edges 0 and 2), then along y at x side e (3 and 1).
               for (int e = 0; e < 2; ++e) {
                   OctNode* around[4];
                   for (int zz = 0; zz < 2; ++zz)
                       for (int b = 0; b < 2; ++b)
                           around[b + 2 * zz] = w.n[1][e + b][side + zz];
                   markElement(around, 4, node, 4 * p + (e == 0 ? 0 : 2), first, edgeIds,
                                           [](int k, int q) { return 4 * q + ((k & 1) ? 0 : 2); });
               }
               for (int e = 0; e < 2; ++e) {
                   OctNode* around[4];
                   for (int zz = 0; zz < 2; ++zz)
                       for (int a = 0; a < 2; ++a)
                           around[a + 2 * zz] = w.n[e + a][1][side + zz];
                   markElement(around, 4, node, 4 * p + (e == 0 ? 3 : 1), first, edgeIds,
                                           [](int k, int q) { return 4 * q + ((k & 1) ? 3 : 1); });
               }

               // The face is the lower cell's, or this cell's when nothing lies below it.
               OctNode* other = w.n[1][1][side == 0 ? 0 : 2];
               table.acrossRefined[std::size_t(p)] = other && other->children ? 1 : 0;
               if (side == 1 || !other) {
                   faceIds[p] = 0;
                   if (other)
                       faceIds[other->nodeIndex - first] = ~p;
               }
           });

    table.cornerCount = kinds[0].count;
    table.edgeCount = kinds[1].count;
    table.faceCount = kinds[2].count;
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
    int* edgeIds = table.cellEdgeIds.data();
    int* faceIds = table.cellFaceIds.data();
    Numbering kinds[2];
    kinds[0] = {&table.cellEdgeIds, &table.edgeLeaf, 4};
    kinds[1] = {&table.cellFaceIds, nullptr, 4};

    number(nodes, d, first, table.cellCount, threads, kinds,
           [&](OctNode* node, int p, NeighborKey3& key) {
               NeighborKey3::Window w;
               windowLayers(key, node, 1, 1, w);
               for (int cy = 0; cy < 2; ++cy)
                   for (int cx = 0; cx < 2; ++cx) {
                       OctNode* around[4];
                       for (int b = 0; b < 2; ++b)
                           for (int a = 0; a < 2; ++a)
                               around[a + 2 * b] = w.n[cx + a][cy + b][1];
                       markElement(around, 4, node, 4 * p + cx + 2 * cy, first, edgeIds,
                                               [](int k, int q) { return 4 * q + (1 - (k & 1)) + 2 * (1 - (k >> 1)); });
                   }

               // Vertical faces by square edge: 0 low y, 1 high x, 2 high y, 3 low x. A face between
               // two cells is the one of the cell on its low side.
               struct Face {
                   int index, opposite, x, y;
                   bool low;
               };
               static constexpr Face faces[4] = {
                   {0, 2, 1, 0, true}, {1, 3, 2, 1, false}, {2, 0, 1, 2, false}, {3, 1, 0, 1, true}};
               std::uint8_t refined = 0;
               for (const Face& f : faces) {
                   const OctNode* other = w.n[f.x][f.y][1];
                   if (other && other->children)
                       refined |= std::uint8_t(1 << f.index);
                   if (f.low && other)
                       continue;
                   faceIds[4 * p + f.index] = 0;
                   if (other)
                       faceIds[4 * (other->nodeIndex - first) + f.opposite] = ~(4 * p + f.index);
               }
               table.sidesRefined[std::size_t(p)] = refined;
           });

    table.edgeCount = kinds[0].count;
    table.faceCount = kinds[1].count;
}

} // namespace qelta::algorithms::reconstruction
