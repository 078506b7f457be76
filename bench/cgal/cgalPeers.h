// CGAL doing the work of the simplification and remeshing stages, for the benchmarks that set the
// stages beside it: Lindstrom-Turk edge collapse to a face count and isotropic remeshing to an
// edge length. Kept in a source of its own because CGAL is slow to compile; only `make bench`
// builds it.
#pragma once

#include <memory>

#include "types/triMesh.h"

namespace peer {

// Edge collapse (Lindstrom-Turk cost and placement, CGAL's defaults) until at most `targetFaces`
// faces are left.
std::shared_ptr<qelta::types::triMesh> cgalEdgeCollapse(const qelta::types::triMesh& input, std::size_t targetFaces);

// Isotropic remeshing of every face to `edgeLength` with `iterations` iterations (CGAL's
// defaults otherwise).
std::shared_ptr<qelta::types::triMesh> cgalIsotropicRemeshing(const qelta::types::triMesh& input, double edgeLength,
                                                              unsigned iterations);

} // namespace peer
