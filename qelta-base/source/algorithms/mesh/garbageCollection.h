// The garbage collection of the mesh of qelta::types::triMesh on several threads. It leaves exactly
// what the mesh library's own garbage_collection() leaves: the same elements at the same numbers
// (the last live element moved into the first deleted place until the two meet, for vertices,
// edges and faces), the same links and the same properties. Only those moves run on one thread;
// the passes over the whole mesh that renumber the links run side by side. A mesh without status
// flags for all three kinds of element goes to the library's collection.
#pragma once

#include "types/triMesh.h"

namespace qelta::algorithms {

void collectGarbage(qelta::types::triMeshKernel& m, int threads);

} // namespace qelta::algorithms
