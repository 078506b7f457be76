// One boundary loop of a mesh, as found by triMesh::findHoles, listed by the surface store and
// filled by fillHoles / fillSingleHole.
#pragma once

#include <cstdint>
#include <vector>

namespace qelta::types {

struct holeInfo {
    bool selected = false;           // a hole, not its component's outer border
    std::int32_t edge = -1;          // edge whose faceless halfedge starts the loop; -1: skip
    std::vector<std::int32_t> vertices; // to-vertices of the loop's halfedges, in walking order
    std::int32_t component = -1;     // connected component of the first loop vertex
    float length = 0.f;              // perimeter
};

} // namespace qelta::types
