// CGAL doing the work of the simplification, remeshing and statistical filtering stages, for the
// benchmarks that set the stages beside it: Lindstrom-Turk edge collapse to a face count, isotropic
// remeshing to an edge length and outlier removal. Kept in a source of its own because CGAL is slow to compile; only `make bench`
// builds it.
#pragma once

#include <memory>
#include <vector>

#include "types/triMesh.h"

namespace peer {

// Edge collapse (Lindstrom-Turk cost and placement, CGAL's defaults) until at most `targetFaces`
// faces are left.
std::shared_ptr<qelta::types::triMesh> cgalEdgeCollapse(const qelta::types::triMesh& input, std::size_t targetFaces);

// Isotropic remeshing of every face to `edgeLength` with `iterations` iterations (CGAL's
// defaults otherwise).
std::shared_ptr<qelta::types::triMesh> cgalIsotropicRemeshing(const qelta::types::triMesh& input, double edgeLength,
                                                              unsigned iterations);

// CGAL's outlier removal (by the average squared distance to the k nearest neighbours, on as many
// threads as CGAL takes) removing `share` of the points; the number of points it keeps.
std::size_t cgalRemoveOutliers(const std::vector<qelta::types::point3f>& points, unsigned k, double share);

} // namespace peer
