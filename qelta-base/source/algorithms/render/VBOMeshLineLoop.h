// The boundary loops of the holes of the one shown mesh, drawn as outlines over it (red when
// selected for filling or under the cursor, green otherwise), with a test on the GPU for the loop
// whose edge passes near the cursor's surface point. Borrows the mesh drawable's positions buffer,
// which must outlive it. Throws the ShaderProgram texts when its programs cannot be built.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

class VBOMeshLineLoop : public Drawable {
public:
    // Each loop as its vertex-index count and a pointer to that many vertex indices of the mesh.
    using Loop = std::pair<std::uint32_t, const std::uint32_t*>;
    VBOMeshLineLoop(std::uint32_t positionsBuffer, const std::vector<Loop>& loops);
    ~VBOMeshLineLoop() override;

    // Every loop unselected, then the listed ones selected (indices past the loops are skipped).
    void setHoleSelection(const std::vector<int>& loops);
    void setMVP(const float* mvp);
    // Runs the hover test of every loop and draws the outlines.
    void draw() override;
    int hoveredLoop() const { return hoveredLoop_; }
    std::uint64_t loopCount() const { return loopCount_; }
    bool isSelected(std::size_t loop) const { return loop < selected_.size() && selected_[loop]; }

    // The model-space point to test (the scene's picked point).
    std::array<float, 3> cursor{{0.f, 0.f, 0.f}};

private:
    std::vector<std::uint32_t> vertexArrays_;
    std::vector<std::uint32_t> indexBuffers_;
    std::vector<std::uint32_t> indexCounts_;
    std::vector<bool> selected_;
    std::array<float, 16> mvp_{};
    std::uint64_t loopCount_ = 0;
    std::uint32_t positionsBuffer_ = 0;
    ShaderProgram outlineProgram_;
    ShaderProgram hoverProgram_;
    std::uint32_t resultBuffer_ = 0;
    int hoveredLoop_ = -1;
};

} // namespace qelta::algorithms
