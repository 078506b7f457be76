// Removal of small connected parts of a triangle mesh: everything but the largest part, or every
// part with fewer faces than a bound. Parts are sets of faces joined through shared edges (faces
// that share only a vertex are apart). Changes the mesh in place: garbage is collected, so indices
// change, the triangle index buffer is rebuilt and face and vertex normals are recomputed. A mesh
// without faces (a point cloud) is left alone. Never throws.
#pragma once

#include "algorithms/mesh/meshStageSettings.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

void removeSmallComponents(qelta::types::triMesh& mesh, const smallObjectsFilterSettings& settings);

} // namespace qelta::algorithms
