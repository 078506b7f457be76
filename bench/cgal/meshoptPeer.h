// meshoptimizer's simplifier doing the work of the simplification stage, for the benchmarks that
// set the stage beside it. The library is found by bench/CMakeLists.txt; where it is missing the
// benchmarks are built without this peer and say so.
#pragma once

#include <cstddef>
#include <memory>

#include "types/triMesh.h"

namespace peer {

// Whether the benchmarks were built with meshoptimizer; without it meshoptSimplify returns null.
bool meshoptimizerBuiltIn();

// meshopt_simplify (no options, any error allowed) until at most `targetFaces` faces are left, or
// as few as it reaches without changing the topology. The result keeps the vertices its faces
// use, in the input's order, and each face as meshoptimizer leaves it (a face the kernel would
// refuse on copies of its corners, as the mesh readers keep it).
std::shared_ptr<qelta::types::triMesh> meshoptSimplify(const qelta::types::triMesh& input, std::size_t targetFaces);

} // namespace peer
