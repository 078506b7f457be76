// A small translucent sphere drawn at a point: the view's cursor marker, target markers, picked
// points and the ruler's end points. The owner sets `color` and the matrix before each draw; the
// sphere is lit by the z of its normal and blended over the scene. Throws the ShaderProgram texts
// when its program cannot be built; stacks below 2 are raised to 2.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

class VBOSphere : public Drawable {
public:
    VBOSphere(float radius, std::uint32_t slices, std::uint32_t stacks);
    ~VBOSphere() override;

    // 16 floats, column by column.
    void setMVP(const float* mvp);
    void draw() override;

    std::array<float, 4> color{{1.f, 0.f, 0.f, 0.25f}};

    std::uint32_t vertexCount() const { return vertexCount_; }
    std::uint32_t indexCount() const { return indexCount_; }

    // The geometry the constructor uploads: (slices + 1) x (stacks + 1) positions and normals
    // (three floats each) and (6 x stacks - 6) x slices triangle indices.
    static void buildGeometry(float radius, std::uint32_t slices, std::uint32_t stacks, std::vector<float>& positions,
                              std::vector<float>& normals, std::vector<std::uint32_t>& indices);

private:
    ShaderProgram program_;
    std::array<float, 16> mvp_{};
    std::uint32_t vertexArray_ = 0;
    std::uint32_t positionsBuffer_ = 0;
    std::uint32_t normalsBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
    std::uint32_t vertexCount_ = 0;
    std::uint32_t indexCount_ = 0;
    float radius_ = 0.f;
    std::uint32_t slices_ = 0;
    std::uint32_t stacks_ = 0;
};

} // namespace qelta::algorithms
