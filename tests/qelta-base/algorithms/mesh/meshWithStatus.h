// Meshes for the mesh operation tests: a generated mesh copied with the status flags the
// operations expect.
#pragma once

#include <vector>

#include "algorithms/mesh/meshStatus.h"
#include "support/shapeMeshes.h"
#include "types/triMesh.h"

namespace testsupport {

// A copy of the mesh of `points` and `faces` with status flags requested on its kernel.
inline qelta::types::triMesh meshOf(const std::vector<qelta::types::point3f>& points,
                                    const std::vector<qelta::types::triangle>& faces)
{
    qelta::types::triMesh m = *makeMesh(points, faces);
    qelta::algorithms::requestStatus(m.kernel());
    return m;
}

} // namespace testsupport
