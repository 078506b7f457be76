// Post-steps of the reconstruction stage for the scanner's target markers: the surface around
// every target centre is cut away and the openings refilled and smoothed (`removeTargets`), and
// the centres seen in several frames are merged into one marker each (`mergeTargets`). The other
// operations are offered for callers outside the stage. Nothing here throws except bad_alloc.
#pragma once

#include <vector>

#include "types/holeInfo.h"
#include "types/hooks.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

// Cuts every vertex within `radius` of a centre (with its faces), refills the openings the cut
// made (also the longest one of a closed component; an opening of a trimmed border is refilled
// only when at least half of its loop borders the cut) with `fillHoles`, and smooths the filled
// areas. Leaves the mesh compacted.
void removeTargets(types::triMesh& mesh, const std::vector<types::point3f>& centres, float radius,
                   types::iProgress* progress);

// Ten rounds of simultaneous averaging over each hole's loop grown by five rings of neighbours;
// vertices on a border keep their positions.
void smoothAround(const std::vector<types::holeInfo>& holes, types::triMesh& mesh);

// Clusters the centres (a centre joins the first cluster whose running mean lies closer than
// `radius`) and returns one marker at the mean of each cluster of at least two members.
std::vector<types::marker> mergeTargets(const std::vector<types::point3f>& centres, float radius);

// Labels the faces by edge-connected component (1, 2, ...); returns the number of components.
int labelFaceComponents(const types::triMesh& mesh, std::vector<int>& labels);

// Deletes every vertex whose nearest sample lies farther than `radius` (with its faces and the
// vertices left without faces) and compacts the mesh.
void intersection(types::triMesh& mesh, const std::vector<types::point3f>& samples, float radius, int threads);

// removeTargets for a mesh and its own markers: cuts around the marker centres and fills each
// opening on its own with fillSingleHole, without smoothing.
void removeTargetsFromMarkers(float radius, types::triMesh& mesh, const std::vector<types::marker>& markers);

} // namespace qelta::algorithms
