// The smoothing brush on one mesh surface: each step smooths the vertices the view has just
// flagged in the mesh drawable's selection buffer (one step of the mean over the one-ring, each
// vertex at most every other step), then clears the flags and re-uploads the drawable. It keeps
// the positions from when it was made, so the brush can be cancelled. A selection buffer that
// cannot be mapped, or a mesh whose vertex count changed since, is left alone. GUI thread, with
// the view's context current; no processing stage runs meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "types/geometry.h"

namespace qelta::types {
class triMesh;
}
namespace qelta::algorithms {
class VBOMesh;
}

class surfaceMarkingHelper {
public:
    surfaceMarkingHelper(std::shared_ptr<qelta::types::triMesh> mesh, std::shared_ptr<qelta::algorithms::VBOMesh> drawable);

    // One smoothing step; false when nothing could be read.
    bool collectMarkedVertices();
    // Puts the saved positions back into the mesh and the drawable.
    void uploadPoints();

    const std::shared_ptr<qelta::types::triMesh>& mesh() const { return mesh_; }

private:
    bool meshUnchanged() const;

    std::uint64_t vertexCount_ = 0;
    std::uint64_t faceCount_ = 0;
    std::shared_ptr<qelta::types::triMesh> mesh_;
    std::vector<qelta::types::point3f> savedPoints_;
    std::shared_ptr<qelta::algorithms::VBOMesh> drawable_;
    std::vector<std::uint8_t> markedNow_;
    std::vector<std::uint8_t> flaggedNow_;
    std::vector<std::uint8_t> flaggedBefore_;
    std::vector<std::uint8_t> faceDone_;
};
