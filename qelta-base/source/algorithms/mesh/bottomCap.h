// Closing the bottom of a model cut at the floor: closeBottom caps each outer bottom loop with a
// flat triangulation that uses exactly the loop's edges; addBasement builds a regular polygon of
// `sides` corners around the loops, a flat ring between loops and polygon, walls of `height` below
// it and a flat bottom, all joined edge to edge with the mesh. Both work in the plane's own 2-D
// frame. A plane that is not set (zero or non-finite normal, non-finite point) leaves the mesh and
// the point as they are with a warning on standard output; faces the mesh refuses are counted in a
// warning. addBasement throws std::runtime_error when no polygon can hold the loops (non-finite
// coordinates).
#pragma once

#include <vector>

#include "algorithms/mesh/meshStageSettings.h"
#include "types/holeInfo.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

// Border loops of the mesh none of whose vertices lies more than 0.1 above the plane.
void findBottomLoops(const qelta::types::triMesh& mesh, const float point[3], const float normal[3],
                     std::vector<qelta::types::holeInfo>& loops);

// Moves the point `shift` along the normal, then caps the bottom loops there.
void closeBottom(const floorAndBasement& settings, qelta::types::triMesh& mesh, float point[3], const float normal[3]);
// Builds the basement; the point becomes the centre of its bottom face.
void addBasement(const floorAndBasement& settings, qelta::types::triMesh& mesh, float point[3], const float normal[3]);

} // namespace qelta::algorithms
