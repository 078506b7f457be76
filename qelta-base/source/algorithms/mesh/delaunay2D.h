// 2-D Delaunay triangulation through qhull's reentrant library: the points' x and y (z ignored),
// triangles as point index triples, each counter-clockwise. Cocircular points (a regular polygon)
// are triangulated too. Fewer than three points, or points qhull cannot triangulate (all on one
// line), give no triangles; nothing is thrown.
#pragma once

#include <array>
#include <vector>

#include <OpenMesh/Core/Geometry/VectorT.hh>

namespace qelta::algorithms {

std::vector<std::array<int, 3>> triangulateDelaunay2D(const std::vector<OpenMesh::Vec3f>& points);

} // namespace qelta::algorithms
