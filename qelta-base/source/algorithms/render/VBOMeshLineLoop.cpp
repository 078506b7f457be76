#include "algorithms/render/VBOMeshLineLoop.h"

#include <cstring>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

const char* const kLoopVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) uniform mat4 MVP;
void main()
{
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
)GLSL";

const char* const kLoopFragment = R"GLSL(#version 430 core
layout(location = 0) uniform vec3 FrontColor = vec3(1.0, 0.0, 0.0);
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = vec4(FrontColor, 1.0);
}
)GLSL";

// Segment k runs from indices[k] to indices[k + 1] (the closing segment is not tested); it is hit
// when the cursor lies within 0.01 of its line, strictly between its ends, in clip space.
const char* const kHoverCompute = R"GLSL(#version 430 core
layout(local_size_x = 128) in;
layout(location = 0) uniform vec3 cursor;
layout(location = 1) uniform uint numElements;
layout(location = 2) uniform mat4 MVP;
layout(std430, binding = 0) readonly buffer Positions { float positions[]; };
layout(std430, binding = 1) readonly buffer Indices { uint indices[]; };
layout(std430, binding = 2) buffer Result { uint hit; };
dvec3 clipOf(uint v)
{
    vec4 p = MVP * vec4(positions[3u * v], positions[3u * v + 1u], positions[3u * v + 2u], 1.0);
    return dvec3(p.xyz);
}
void main()
{
    uint k = gl_GlobalInvocationID.x;
    if (numElements < 2u || k >= numElements - 1u)
        return;
    dvec3 p1 = clipOf(indices[k]);
    dvec3 p2 = clipOf(indices[k + 1u]);
    dvec3 p3 = dvec3((MVP * vec4(cursor, 1.0)).xyz);
    dvec3 d = p2 - p1;
    double len = length(d);
    if (len <= 0.0)
        return;
    dvec3 axis = d / len;
    double distance = length(cross(p3 - p1, axis));
    double t = dot(p3 - p1, axis);
    if (distance < 0.01 && t > 0.0 && t < len)
        hit = 1u;
}
)GLSL";

} // namespace

VBOMeshLineLoop::VBOMeshLineLoop(std::uint32_t positionsBuffer, const std::vector<Loop>& loops)
    : positionsBuffer_(positionsBuffer)
{
    outlineProgram_.addShader(kLoopVertex, GL_VERTEX_SHADER);
    outlineProgram_.addShader(kLoopFragment, GL_FRAGMENT_SHADER);
    outlineProgram_.link();
    outlineProgram_.validate();
    hoverProgram_.addShader(kHoverCompute, GL_COMPUTE_SHADER);
    hoverProgram_.link();
    hoverProgram_.validate();

    loopCount_ = loops.size();
    selected_.assign(loops.size(), false);
    vertexArrays_.assign(loops.size(), 0);
    indexBuffers_.assign(loops.size(), 0);
    indexCounts_.assign(loops.size(), 0);
    if (!loops.empty()) {
        gl.GenVertexArrays(static_cast<GLsizei>(loops.size()), vertexArrays_.data());
        gl.GenBuffers(static_cast<GLsizei>(loops.size()), indexBuffers_.data());
    }
    gl.GenBuffers(1, &resultBuffer_);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, resultBuffer_);
    const std::uint32_t zero = 0;
    gl.BufferData(GL_SHADER_STORAGE_BUFFER, 4, &zero, GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    for (std::size_t i = 0; i < loops.size(); ++i) {
        gl.BindVertexArray(vertexArrays_[i]);
        gl.BindBuffer(GL_ARRAY_BUFFER, positionsBuffer_);
        gl.EnableVertexAttribArray(0);
        gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffers_[i]);
        const std::uint32_t count = loops[i].second ? loops[i].first : 0;
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * 4, count ? loops[i].second : nullptr,
                      GL_STATIC_DRAW);
        indexCounts_[i] = count;
    }
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

VBOMeshLineLoop::~VBOMeshLineLoop()
{
    if (loopCount_ > 0) {
        gl.DeleteBuffers(static_cast<GLsizei>(indexBuffers_.size()), indexBuffers_.data());
        gl.DeleteVertexArrays(static_cast<GLsizei>(vertexArrays_.size()), vertexArrays_.data());
    }
    if (resultBuffer_)
        gl.DeleteBuffers(1, &resultBuffer_);
}

void VBOMeshLineLoop::setHoleSelection(const std::vector<int>& loops)
{
    selected_.assign(selected_.size(), false);
    for (int i : loops)
        if (i >= 0 && static_cast<std::size_t>(i) < selected_.size())
            selected_[static_cast<std::size_t>(i)] = true;
}

void VBOMeshLineLoop::setMVP(const float* mvp)
{
    std::memcpy(mvp_.data(), mvp, sizeof(float) * 16);
}

void VBOMeshLineLoop::draw()
{
    hoveredLoop_ = -1;
    const std::uint32_t zero = 0;
    for (std::size_t i = 0; i < loopCount_; ++i) {
        hoverProgram_.use();
        gl.Uniform3f(0, cursor[0], cursor[1], cursor[2]);
        gl.Uniform1ui(1, indexCounts_[i]);
        gl.UniformMatrix4fv(2, 1, GL_FALSE, mvp_.data());
        // The result word is reset before the invocations can set it.
        gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, resultBuffer_);
        gl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &zero);
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, positionsBuffer_);
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, indexBuffers_[i]);
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, resultBuffer_);
        gl.DispatchCompute((indexCounts_[i] + 127) >> 7, 1, 1);
        gl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
        std::uint32_t hit = 0;
        gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, resultBuffer_);
        if (const void* mapped = gl.MapBuffer(GL_SHADER_STORAGE_BUFFER, GL_READ_ONLY)) {
            std::memcpy(&hit, mapped, 4);
            gl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
        }
        gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

        outlineProgram_.use();
        if (hit == 1)
            hoveredLoop_ = static_cast<int>(i);
        setLineWidth(hit == 1 ? 4.f : 2.f);
        gl.UniformMatrix4fv(1, 1, GL_FALSE, mvp_.data());
        const bool red = selected_[i] || hit == 1;
        gl.Uniform3f(0, red ? 1.f : 0.f, red ? 0.f : 1.f, 0.f);
        gl.BindVertexArray(vertexArrays_[i]);
        gl.DrawElements(GL_LINE_LOOP, static_cast<GLsizei>(indexCounts_[i]), GL_UNSIGNED_INT, nullptr);
    }
    gl.BindVertexArray(0);
    setLineWidth(1.f);
}

} // namespace qelta::algorithms
