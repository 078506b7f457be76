// The boundary loops of the holes of the one shown mesh, drawn as outlines over it (red when
// selected for filling or under the cursor, green otherwise), with a test on the GPU for the loop
// whose edge passes near the cursor's surface point. Borrows the mesh drawable's positions buffer,
// which must outlive it. Throws the ShaderProgram texts when its programs cannot be built.
//
// A mesh can have as many holes as it has triangles (a soup of loose triangles has one around
// each), so the loops share their buffers: every loop's segments lie in one index buffer, the
// hover test of all loops is one pass with one read-back a frame, and the outlines are drawn in
// pieces of a bounded size, whatever the number of loops.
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

    // The most indices one draw call of the outlines takes, and the most segments one pass of the
    // hover test takes; more are drawn or tested in several.
    static constexpr std::uint32_t kMostIndicesPerDraw = 1u << 20;
    static constexpr std::uint32_t kMostSegmentsPerPass = 65535u * 128u;

private:
    // The segments of the selected loops first, then those of the others.
    void sortSegmentsByColour();
    void drawPieces(std::uint32_t first, std::uint32_t count) const;

    std::uint32_t vertexArray_ = 0;   // draws `segments_` (the hovered loop)
    std::uint32_t sortedArray_ = 0;   // draws `sortedSegments_` (all outlines)
    std::uint32_t segments_ = 0;      // two vertex indices a segment, loop after loop
    std::uint32_t segmentLoops_ = 0;  // the loop of each segment; the top bit marks a closing one
    std::uint32_t sortedSegments_ = 0;
    std::vector<std::uint32_t> indices_;      // the contents of `segments_`
    std::vector<std::uint32_t> firstSegment_; // of each loop, and one past the last
    std::uint32_t segmentCount_ = 0;
    std::uint32_t selectedIndices_ = 0; // indices of `sortedSegments_` that are red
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
