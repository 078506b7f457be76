/*
 * Copies the points of a cloud or mesh into GPU buffers once, at construction, and draws them
 * later without reading the mesh again. The constructor records the attribute layout in a vertex
 * array, so draw only has to bind that array and the selection buffer. The shader program is not
 * chosen here: draw queries whichever program is current, so the caller must have put one in use
 * first.
 */
#include "algorithms/render/VBOPointCloud.h"

#include <vector>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

VBOPointCloud::VBOPointCloud(const std::shared_ptr<qelta::types::triMesh>& mesh)
{
    // The pointer is dereferenced unchecked, so it must not be null. The mesh is only read during
    // construction.
    const qelta::types::triMesh& m = *mesh;
    const bool cloud = m.getDataType() == qelta::types::triMesh::pointCloud;
    const std::size_t count = cloud ? m.cloud().size() : m.getPointCount();
    const auto& bytes = m.cloud().perPointBytes;
    // Weights count only when there is exactly one byte per point: 500 points with 499 bytes are
    // drawn without weights, so the shader never reads past the buffer.
    useWeights_ = count > 0 && bytes.size() == count;
    const GLsizeiptr vec3Bytes = static_cast<GLsizeiptr>(count) * 12;

    gl.GenVertexArrays(1, &vertexArray_);
    gl.BindVertexArray(vertexArray_);
    gl.GenBuffers(1, &positionsBuffer_);
    gl.BindBuffer(GL_ARRAY_BUFFER, positionsBuffer_);
    gl.BufferData(GL_ARRAY_BUFFER, vec3Bytes, count ? m.getPoints() : nullptr, GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);

    // A cloud without normals (or with fewer than points) gets zero normals, which the program
    // takes as "no lighting", instead of undefined buffer contents.
    const float* normals = m.getNormals();
    const bool normalsComplete = normals && (cloud ? m.cloud().normals.size() == count : true);
    std::vector<float> zeros;
    if (!normalsComplete)
        zeros.assign(count * 3, 0.f);
    gl.GenBuffers(1, &normalsBuffer_);
    gl.BindBuffer(GL_ARRAY_BUFFER, normalsBuffer_);
    gl.BufferData(GL_ARRAY_BUFFER, vec3Bytes, normalsComplete ? normals : (count ? zeros.data() : nullptr),
                  GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);

    if (useWeights_) {
        gl.GenBuffers(1, &weightsBuffer_);
        gl.BindBuffer(GL_ARRAY_BUFFER, weightsBuffer_);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count), bytes.data(), GL_STATIC_DRAW);
        gl.EnableVertexAttribArray(2);
        // With normalisation off, a stored byte of 200 reaches the shader as 200.0, not as
        // 200/255.
        gl.VertexAttribPointer(2, 1, GL_UNSIGNED_BYTE, GL_FALSE, 0, nullptr);
    }
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);

    vertexCount_ = static_cast<std::uint32_t>(count);
    faceCount_ = 0;
    gl.GenBuffers(1, &vertexSelectionBuffer_);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, vertexSelectionBuffer_);
    std::vector<std::uint32_t> flags(count, 0u);
    gl.BufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(count) * 4, flags.data(), GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

VBOPointCloud::~VBOPointCloud()
{
    deleteVertexArray(vertexArray_, {&positionsBuffer_, &normalsBuffer_, &weightsBuffer_});
}

void VBOPointCloud::draw()
{
    GLint program = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl.BindVertexArray(vertexArray_);
    // The location is looked up on each draw because the current program can change between draws;
    // -1 means that it has no such active uniform, and the setting is skipped.
    const GLint location = gl.GetUniformLocation(program, "useWeights");
    if (location != -1)
        gl.Uniform1ui(location, useWeights_ ? 1u : 0u);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, vertexSelectionBuffer_);
    // The program sets the point size, so points stay visible at any zoom.
    gl.Enable(GL_PROGRAM_POINT_SIZE);
    gl.DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertexCount_));
    gl.Disable(GL_PROGRAM_POINT_SIZE);
    gl.BindVertexArray(0);
}

} // namespace qelta::algorithms
