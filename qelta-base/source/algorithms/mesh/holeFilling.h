// Filling the holes that triMesh::findHoles lists. fillHoles closes every selected record of a list
// (triangulation and fairing, no smoothing) and prints "\rfilling hole: i/n" per hole on standard
// output; fillSingleHole closes one record with all three stages. Records whose edge is -1 are
// skipped. Filling only adds elements, so the records of a list stay valid from one fill to the
// next; the caller rebuilds index buffer, normals and hole list afterwards. The user's marking
// (selected vertex flags) is not changed and only the patch and its loop are smoothed.
#pragma once

#include <vector>

#include "types/holeInfo.h"
#include "types/hooks.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

void fillHoles(qelta::types::triMesh& mesh, const std::vector<qelta::types::holeInfo>& holes,
               qelta::types::iProgress* progress = nullptr);
void fillSingleHole(qelta::types::triMesh& mesh, const qelta::types::holeInfo& hole);

} // namespace qelta::algorithms
