// The GPU pass behind the marking brush on a mesh: on every frame in which the brush is down it
// marks (or, inverting, unmarks) in the mesh drawable's selection buffer every vertex whose
// projected position lies inside the brush ellipse around the cursor (strict box, then the
// ellipse; a circle in pixels). With `visibleOnly` it first renders the mesh's depth into an
// off-screen 1000 x 1000 image and marks only vertices whose depth matches what is visible there.
// Borrows the mesh drawable's positions, index and selection buffers, which must outlive it.
// Throws "can not create frame buffer" or the ShaderProgram texts when it cannot be built. The
// pass leaves frame buffer 0 and a 1000 x 1000 viewport bound: the caller sets its own again.
#pragma once

#include <array>
#include <cstdint>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

class VBOMeshSelection : public Drawable {
public:
    VBOMeshSelection(std::uint32_t positionsBuffer, std::uint32_t indexBuffer, std::uint32_t selectionBuffer,
                     std::uint32_t faceCount, std::uint32_t vertexCount);
    ~VBOMeshSelection() override;

    void setMVP(const float* mvp);
    void draw() override;

    std::array<float, 2> cursor{{0.f, 0.f}};  // normalised device coordinates
    std::array<float, 2> radius{{0.f, 0.f}};  // half-axes in normalised device units
    bool invert = false;
    bool visibleOnly = false;

private:
    void setUniforms(ShaderProgram& program);
    void plainPass();
    void visiblePass();

    std::uint32_t positionsBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
    std::uint32_t selectionBuffer_ = 0;
    std::uint32_t vertexArray_ = 0;
    std::uint32_t depthWidth_ = 1000;
    std::uint32_t depthHeight_ = 1000;
    std::uint32_t framebuffer_ = 0;
    std::uint32_t depthImage_ = 0;
    std::uint32_t faceCount_ = 0;
    std::uint32_t vertexCount_ = 0;
    std::uint32_t depthRenderbuffer_ = 0;
    std::array<float, 16> mvp_{};
    ShaderProgram depthProgram_;
    ShaderProgram visibleMarkProgram_;
    ShaderProgram markProgram_;
};

} // namespace qelta::algorithms
