// Triangulation of a simple polygon with holes that uses exactly the polygon's and the holes'
// edges (ear clipping after the holes are joined to the outer ring by bridges). Rings are lists of
// 2-D points with an id each; the outer ring may run either way round, holes the other way. The
// triangles follow the outer ring's direction, so a ring taken from a mesh's boundary loop gives
// faces that fit the loop. Returns the triangles as id triples and counts, in `missing`, the
// triangles it could not place (degenerate or self-touching input); never throws but on
// allocation failure.
#pragma once

#include <array>
#include <vector>

namespace qelta::algorithms {

struct ringPoint {
    double x, y;
    int id;
};
using polygonRing = std::vector<ringPoint>;

std::vector<std::array<int, 3>> triangulatePolygon(const polygonRing& outer, const std::vector<polygonRing>& holes,
                                                   int& missing);

// Twice the signed area (positive: counter-clockwise).
double signedArea2(const polygonRing& ring);

} // namespace qelta::algorithms
