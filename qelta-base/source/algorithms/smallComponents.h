// Removal of small connected parts of a triangle mesh (the size filter of the processing
// stages). Vertex and face indices change: the mesh's garbage is collected and its triangle index
// buffer rebuilt. Point clouds and meshes without faces are left alone; nothing is thrown.
#pragma once

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

struct smallComponentsSettings {
    int mode = 0;         // 0: keep only the largest part; 1: drop parts below minVertices
    int minVertices = 0;  // smallest vertex count a part keeps in mode 1
};

void removeSmallComponents(qelta::types::triMesh& mesh, const smallComponentsSettings& settings);

} // namespace qelta::algorithms
