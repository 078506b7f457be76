// Numbering of an octree cell's corners, edges and faces for the iso-surface extraction, the
// marching-squares segment table, and the 64-bit keys that name one geometric edge or face at
// every depth. Corners c = x + 2y + 4z; edges e = 4 o + 2 b1 + b0 (direction o, position bits on
// the two other axes in increasing axis order); faces f = 2 axis + side. A face is a unit square
// (u, v) with corners u + 2v and square edges 0 (v = 0), 1 (u = 1), 2 (v = 1), 3 (u = 0). A corner is
// "below" when its sample is strictly less than the iso value. Nothing here throws.
#pragma once

#include <cstdint>

#include "algorithms/reconstruction/octNode.h"

namespace qelta::algorithms::reconstruction {

// Case bit of square corner u + 2v: once around the square.
constexpr int squareCornerBit[4] = {0, 1, 3, 2};

// Oriented segments of each square case as (from edge, to edge) pairs, ended by -1: seen with u
// to the right and v up, the below corners lie on a segment's right.
extern const int squareSegmentTable[16][5];

template <class Real>
int squareCase(const Real v[4], Real iso)
{
    int q = 0;
    for (int c = 0; c < 4; ++c)
        if (v[c] < iso)
            q |= 1 << squareCornerBit[c];
    return q;
}

// Square corners (u + 2v) at the ends of square edge k.
constexpr int squareEdgeCorners[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};

inline bool squareEdgeCrossed(int q, int k)
{
    const int a = squareCornerBit[squareEdgeCorners[k][0]], b = squareCornerBit[squareEdgeCorners[k][1]];
    return ((q >> a) & 1) != ((q >> b) & 1);
}

// The square case of vertical face f (0 x = 0, 1 x = 1, 2 y = 0, 3 y = 1) of a slab cell whose
// cube case is lower square case + 16 x upper square case. Face frames: u = y, v = z on x faces,
// u = x, v = z on y faces.
int cubeFaceSquareCase(int cube, int f);

// Whether vertical edge at in-plane corner c = x + 2y is crossed in a cube case.
inline bool verticalEdgeCrossed(int cube, int c)
{
    const int bit = squareCornerBit[c];
    return ((cube >> bit) & 1) != ((cube >> (bit + 4)) & 1);
}

// Square edge of an in-plane edge: orientation 0 (along x) at y offset k -> 0 or 2, orientation 1
// (along y) at x offset k -> 3 or 1.
inline int squareEdgeIndex(int orientation, int offset)
{
    if (orientation == 0)
        return offset ? 2 : 0;
    if (orientation == 1)
        return offset ? 1 : 3;
    return -1;
}

// Cell edge of square edge k of the face of side z (faces 4 and 5).
inline int planeSquareEdgeToCellEdge(int k, int z)
{
    static constexpr int base[4] = {0, 5, 1, 4};
    return base[k] + 2 * z;
}

// Key of the midpoint of cell edge e of `node` on the grid of spacing 2^-depthCount, the same for
// the edge at every depth; three 21-bit fields.
std::uint64_t edgeKey(const OctNode* node, int e, int depthCount);
// Key of the centre of face f of `node` on the same grid.
std::uint64_t faceKey(const OctNode* node, int f, int depthCount);

} // namespace qelta::algorithms::reconstruction
