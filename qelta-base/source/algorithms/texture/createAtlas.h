// Gives a mesh texture coordinates from a UV atlas: the mesh is handed to the atlas generator as
// an indexed triangle list (face adjacency from equal positions, 32-bit indices, the fast geodesic
// option), and the result is written into the mesh's photo record as its own texture coordinates:
// one pair per atlas vertex and one index triple per face, in the face's corner order. The mesh's
// vertices and faces do not change. Returns 0, or 3 when the adjacency or the atlas fails (a mesh
// without faces among them); then the photo record keeps what it had. Makes no OpenGL call.
#pragma once

#include <functional>
#include <memory>

#include "algorithms/texture/textureSettings.h"
#include "types/hooks.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

// log may be null. `progress`, when set, receives the share of the atlas done so far (0 to 1,
// the charts partitioned, parameterised and packed), from the atlas's threads, possibly several at
// once and not always rising: the receiver orders them. Nothing of its own is thrown; running out
// of memory is.
int createAtlas(std::shared_ptr<qelta::types::triMesh> mesh, textureAtlasSettings settings,
                qelta::types::iLog* log, const std::function<void(float)>& progress = {});

} // namespace qelta::algorithms
