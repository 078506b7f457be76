// Builds a frame mesh from flat point and triangle arrays (the "buff" source of the loader).
#pragma once

#include <cstdint>
#include <memory>

namespace qelta::types {
class triMesh;
}

// Empties the mesh's kernel, adds one vertex per point (x, y, z floats) and then one face per
// index triple in order, and rebuilds the triangle index buffer. A triple naming an index not
// below `pointCount`, or the same vertex twice, adds no face. Always true.
bool buildTriMeshFromArrays(const float* points, std::uint32_t pointCount, const std::uint32_t* triangles,
                            std::uint32_t triangleCount, const std::shared_ptr<qelta::types::triMesh>& mesh);
