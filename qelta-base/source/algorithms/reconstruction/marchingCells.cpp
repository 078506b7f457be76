/*
 * Supplies the segment table and the integer arithmetic by which neighbouring cells agree on
 * shared edges and faces. A vertical face's square case is read out of its cell's cube case, in
 * the bit order that indexes the table. Keys are built from doubled coordinates, so midpoints stay
 * integers.
 */
#include "algorithms/reconstruction/marchingCells.h"

namespace qelta::algorithms::reconstruction {

// Cases 5 and 10, with two diagonal corners below, both cut off corners (1, 0) and (0, 1).
const int squareSegmentTable[16][5] = {
    {-1, -1, -1, -1, -1}, {3, 0, -1, -1, -1}, {0, 1, -1, -1, -1}, {3, 1, -1, -1, -1},
    {1, 2, -1, -1, -1},   {3, 2, 1, 0, -1},   {0, 2, -1, -1, -1}, {3, 2, -1, -1, -1},
    {2, 3, -1, -1, -1},   {2, 0, -1, -1, -1}, {2, 3, 0, 1, -1},   {2, 1, -1, -1, -1},
    {1, 3, -1, -1, -1},   {1, 0, -1, -1, -1}, {0, 3, -1, -1, -1}, {-1, -1, -1, -1, -1},
};

int cubeFaceSquareCase(int cube, int f)
{
    auto bit = [cube](int x, int y, int z) { return (cube >> (squareCornerBit[x + 2 * y] + 4 * z)) & 1; };
    // Face corners (0,0), (1,0), (1,1), (0,1) of the face frame as cell corners (x, y, z).
    static constexpr int corners[4][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}},
        {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
        {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},
    };
    // Cube case 2, only corner (1, 0, 0) below, gives 1 on face 1 but 2 on face 2.
    int q = 0;
    for (int b = 0; b < 4; ++b)
        q |= bit(corners[f][b][0], corners[f][b][1], corners[f][b][2]) << b;
    return q;
}

namespace {
std::uint64_t packKey(const std::uint64_t c[3])
{
    // A coordinate of 2^21 or more would spill into the next field.
    return c[0] | (c[1] << 21) | (c[2] << 42);
}
} // namespace

std::uint64_t edgeKey(const OctNode* node, int e, int depthCount)
{
    const int o = e >> 2, b0 = e & 1, b1 = (e >> 1) & 1;
    const int m = depthCount - node->depth();
    const int other0 = o == 0 ? 1 : 0, other1 = o == 2 ? 1 : 2;
    std::uint64_t c[3];
    // With depthCount 3, offset 1 at depth 2 gives 3 << 1 = 6, midway between the ends 4 and 8.
    c[o] = std::uint64_t(2 * node->offset(o) + 1) << m;
    c[other0] = std::uint64_t(node->offset(other0) + b0) << (m + 1);
    c[other1] = std::uint64_t(node->offset(other1) + b1) << (m + 1);
    return packKey(c);
}

std::uint64_t faceKey(const OctNode* node, int f, int depthCount)
{
    const int axis = f >> 1, side = f & 1;
    const int m = depthCount - node->depth();
    std::uint64_t c[3];
    // Side 1 at offset 1 and side 0 at offset 2 give the same plane.
    for (int a = 0; a < 3; ++a)
        c[a] = a == axis ? std::uint64_t(node->offset(a) + side) << (m + 1) : std::uint64_t(2 * node->offset(a) + 1) << m;
    return packKey(c);
}

} // namespace qelta::algorithms::reconstruction
