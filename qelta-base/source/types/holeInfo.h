// One boundary loop of a mesh, as found by triMesh::findHoles and listed by the surface store.
#pragma once

#include <vector>

#include <OpenMesh/Core/Mesh/Handles.hh>

namespace qelta::types {

struct holeInfo {
    bool selected = false;
    OpenMesh::HalfedgeHandle firstHalfedge;  // a boundary halfedge of the loop
    std::vector<int> vertices;               // loop vertices in walking order
    int component = -1;                      // connected component of the mesh the loop bounds
    float length = 0.f;                      // sum of the loop's edge lengths
};

} // namespace qelta::types
