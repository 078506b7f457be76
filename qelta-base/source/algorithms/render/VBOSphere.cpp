/*
 * Builds a latitude-longitude sphere around the origin, uploads it once and draws it as indexed
 * triangles with its own small program. The constructor clamps the subdivision counts, has
 * buildGeometry fill the CPU arrays and hands them to indexedVertexArray, after which the arrays
 * are dropped. Position and size on screen come entirely from the matrix, which starts as all
 * zeros and so must be set before the first draw.
 */
#include "algorithms/render/VBOSphere.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// The factor scales alpha along with the colour: for a normal z of 0.5, (1, 0, 0, 0.25) becomes
// (0.5, 0, 0, 0.125), and the sphere fades out towards its equator. The normal is not transformed,
// so the shading stays fixed to the sphere's own z axis.
const char* const kSphereVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) in vec3 VertexNormal;
uniform mat4 MVP;
uniform vec4 FrontColor = vec4(1.0, 0.0, 0.0, 0.25);
out vec4 color;
void main()
{
    color = abs(VertexNormal.z) * FrontColor;
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
)GLSL";

const char* const kSphereFragment = R"GLSL(#version 430 core
in vec4 color;
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = color;
}
)GLSL";

} // namespace

// Expects at least 1 slice and 2 stacks, which the constructor ensures; zero would be divided by
// here. The output vectors are emptied first, so they can be reused.
void VBOSphere::buildGeometry(float radius, std::uint32_t slices, std::uint32_t stacks, std::vector<float>& positions,
                              std::vector<float>& normals, std::vector<std::uint32_t>& indices)
{
    const float pi = 3.14159265f;
    const float twoPi = 6.28318531f;
    positions.clear();
    normals.clear();
    indices.clear();
    // Both loops include their upper bound. The last column repeats the first, so the strip closes
    // without wrapping indices; 10 slices and 10 stacks give 11 x 11 = 121 vertices.
    for (std::uint32_t k = 0; k <= slices; ++k) {
        const float theta = twoPi * static_cast<float>(k) / static_cast<float>(slices);
        for (std::uint32_t l = 0; l <= stacks; ++l) {
            const float phi = pi * static_cast<float>(l) / static_cast<float>(stacks);
            const float n[3] = {std::cos(theta) * std::sin(phi), std::sin(theta) * std::sin(phi), std::cos(phi)};
            for (float c : n) {
                normals.push_back(c);
                positions.push_back(radius * c);
            }
        }
    }
    auto v = [stacks](std::uint32_t c, std::uint32_t o) { return c * (stacks + 1) + o; };
    for (std::uint32_t c = 0; c < slices; ++c)
        for (std::uint32_t o = 0; o < stacks; ++o) {
            // At a pole all columns meet in one point, so a cell there needs one triangle instead
            // of two. With 10 x 10 cells that makes (8 x 2 + 2) x 10 = 180 triangles, or 540
            // indices.
            if (o == 0) {
                indices.insert(indices.end(), {v(c, 0), v(c, 1), v(c + 1, 1)});
            } else if (o == stacks - 1) {
                indices.insert(indices.end(), {v(c, o), v(c, o + 1), v(c + 1, o)});
            } else {
                indices.insert(indices.end(), {v(c, o), v(c, o + 1), v(c + 1, o + 1)});
                indices.insert(indices.end(), {v(c + 1, o), v(c, o), v(c + 1, o + 1)});
            }
        }
}

VBOSphere::VBOSphere(float radius, std::uint32_t slices, std::uint32_t stacks)
    : radius_(radius), slices_(std::max<std::uint32_t>(slices, 1)), stacks_(std::max<std::uint32_t>(stacks, 2))
{
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    buildGeometry(radius_, slices_, stacks_, positions, normals, indices);
    vertexCount_ = static_cast<std::uint32_t>(positions.size() / 3);
    indexCount_ = static_cast<std::uint32_t>(indices.size());

    const IndexedVertexArray names = indexedVertexArray(positions, 3, normals, 3, indices);
    vertexArray_ = names.vertexArray;
    positionsBuffer_ = names.firstBuffer;
    normalsBuffer_ = names.secondBuffer;
    indexBuffer_ = names.indexBuffer;

    program_.addShader(kSphereVertex, GL_VERTEX_SHADER);
    program_.addShader(kSphereFragment, GL_FRAGMENT_SHADER);
    program_.link();
    program_.validate();
}

VBOSphere::~VBOSphere()
{
    deleteVertexArray(vertexArray_, {&positionsBuffer_, &normalsBuffer_, &indexBuffer_});
}

void VBOSphere::setMVP(const float* mvp)
{
    std::memcpy(mvp_.data(), mvp, sizeof(float) * 16);
}

void VBOSphere::draw()
{
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The program has to be in use before its uniforms are set, since glUniform calls act on the
    // current program.
    program_.use();
    program_.setUniform("FrontColor", color[0], color[1], color[2], color[3]);
    program_.setUniformMatrix4("MVP", mvp_.data());
    gl.BindVertexArray(vertexArray_);
    gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount_), GL_UNSIGNED_INT, nullptr);
    gl.BindVertexArray(0);
    gl.Disable(GL_BLEND);
}

} // namespace qelta::algorithms
