// Dense ids for the corners, edges and faces that the cells of one depth share in one plane
// z = s (`PlaneTable`, cells of slabs s - 1 and s) or in one slab (`SlabTable`, the vertical edges
// and faces of the cells of slab s). Every cell finds the id of each of its elements at its own
// entries, so data computed for an element is computed once and shared by all cells touching it.
// The owner of an element is the existing cell of that depth with the lowest z, then y, then x
// offset; ids follow the owners' node order, then the local index. Values that only leaves compute
// (corner samples, iso-vertices) are computed by the element's first in-cube leaf in node order
// (`cornerLeaf`, `edgeLeaf`: its cell position, -1 when no in-cube leaf touches the element), so
// the result does not depend on which thread gets there first.
// A plane table range whose node has another z offset than s - 1 or s throws std::runtime_error
// "[ERROR] Node out of bounds: s z".
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/reconstruction/sortedNodeTable.h"

namespace qelta::algorithms::reconstruction {

// Local numbering inside a cell's face in the plane: corner c = x + 2y; square edges 0 low y
// (along x), 1 high x (along y), 2 high y (along x), 3 low x (along y). A vertical edge of a slab
// cell is numbered by the in-plane corner it stands on, a vertical face by the square edge.
struct PlaneTable {
    std::vector<int> cellCornerIds; // 4 per cell
    std::vector<int> cellEdgeIds;   // 4 per cell
    std::vector<int> cellFaceId;    // 1 per cell
    std::vector<int> cornerLeaf;    // per corner
    std::vector<int> edgeLeaf;      // per edge
    std::vector<std::uint8_t> acrossRefined; // per cell: the same-depth cell across the plane has children
    int cornerCount = 0;
    int edgeCount = 0;
    int faceCount = 0;
    int firstCell = 0; // node index of the first cell of the range
    int cellCount = 0;
};

struct SlabTable {
    std::vector<int> cellEdgeIds; // 4 vertical edges per cell
    std::vector<int> cellFaceIds; // 4 vertical faces per cell
    std::vector<int> edgeLeaf;    // per vertical edge
    std::vector<std::uint8_t> sidesRefined; // per cell: bit e set when the cell across vertical face e has children
    int faceCount = 0;
    int edgeCount = 0;
    int firstCell = 0;
    int cellCount = 0;
};

// A table of more than a few thousand cells is built by up to `threads` threads, with the same ids
// as on one; the arrays of a table that is built again keep their storage.
// Builds the table of plane s (0 .. 2^d) of tree depth d; does nothing for s outside that range.
void buildPlaneTable(const SortedNodeTable& nodes, int d, int s, PlaneTable& table, int threads);
// Builds the table of slab s (0 .. 2^d - 1) of tree depth d; does nothing outside that range.
void buildSlabTable(const SortedNodeTable& nodes, int d, int s, SlabTable& table, int threads);

} // namespace qelta::algorithms::reconstruction
