// Optional after-step of the simplification: joins the open pieces of a mesh into one by bridges
// of two triangles between boundary edges, cheapest bridge first (a spanning tree over the
// pieces), and deletes pieces whose area is below a limit. Closed pieces above the limit are kept
// as they are and never bridged; nothing is deleted unless some piece is kept. The bridge search
// compares every pair of boundary edges of small meshes and the nearest boundary edges of large
// ones, so its cost stays near linear. With a vertex accumulator, the input-vertex sets of deleted
// pieces move to the kept vertex where their bridge would have ended. The mesh must carry status
// flags; it is garbage-collected at the end. Never throws beyond allocation failure.
#pragma once

#include "algorithms/mesh/niDecimaterModules.h"

namespace qelta::algorithms {

void joinComponents(qelta::types::triMeshKernel& mesh, double minComponentArea,
                    OpenMesh::Decimater::niModVertexAccumulatorT<qelta::types::triMeshKernel>* accumulator);

} // namespace qelta::algorithms
