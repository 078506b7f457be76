/*
 * Copies a triangle mesh into GPU buffers once, then draws it with whatever program is current.
 * The constructor uploads vertices and indices, records them in a vertex array, and calls
 * uploadTexture when the photo has an image and there are triangles. uploadTexture sets flag_ only
 * after its checks pass, and draw reads flag_ to choose between the textured and the smooth path.
 * updateGeometry refills the position and normal buffers in place, so the vertex array stays
 * valid.
 */
#include "algorithms/render/VBOMesh.h"

#include <opencv2/core.hpp>
#include <vector>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

namespace {

// Positions or normals of `count` vertices as GL_STATIC_DRAW data; zeros where the mesh has none,
// which the programs take as "use the face normal".
void uploadVec3(GLuint buffer, const float* data, std::uint32_t count)
{
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    // Widened before multiplying: 400,000,000 vertices need 4,800,000,000 bytes, more than 32 bits
    // hold.
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(count) * 12;
    // An empty mesh takes this branch too, with a size of 0, so no zero-filled vector is built for
    // it.
    if (data || count == 0) {
        gl.BufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
    } else {
        std::vector<float> zeros(static_cast<std::size_t>(count) * 3, 0.f);
        gl.BufferData(GL_ARRAY_BUFFER, bytes, zeros.data(), GL_STATIC_DRAW);
    }
}

// Programs without subroutines in that stage (or without the stage) are left alone.
void selectSubroutine(GLuint program, GLenum stage, const char* name)
{
    // UniformSubroutinesuiv acts on the current program, so `program` must be the one in use. GL
    // forgets the choice whenever a program is made current, which is why draw selects again on
    // each call.
    GLint uniforms = 0;
    gl.GetProgramStageiv(program, stage, GL_ACTIVE_SUBROUTINE_UNIFORMS, &uniforms);
    if (uniforms <= 0) {
        gl.GetError();  // the query's own error for a program without that stage
        return;
    }
    const GLuint index = gl.GetSubroutineIndex(program, stage, name);
    if (index != GL_INVALID_INDEX)
        gl.UniformSubroutinesuiv(stage, 1, &index);
}

} // namespace

VBOMesh::VBOMesh(const std::shared_ptr<qelta::types::triMesh>& mesh)
{
    const qelta::types::triMesh& m = *mesh;
    const auto triangles = m.triangleIndices();
    vertexCount_ = static_cast<std::uint32_t>(m.getPointCount());
    // triangles.count counts triangles, not indices: 12 triangles give a faceCount_ of 12 and an
    // indexCount_ of 36.
    faceCount_ = static_cast<std::uint32_t>(m.getFaceCount() > 0 ? triangles.count : 0);
    indexCount_ = 3 * faceCount_;

    gl.GenBuffers(1, &positionsBuffer_);
    uploadVec3(positionsBuffer_, m.getPoints(), vertexCount_);
    gl.GenBuffers(1, &normalsBuffer_);
    uploadVec3(normalsBuffer_, m.getNormals(), vertexCount_);
    gl.GenBuffers(1, &indexBuffer_);

    gl.GenVertexArrays(1, &vertexArray_);
    gl.BindVertexArray(vertexArray_);
    // The element buffer binding belongs to the bound vertex array, so this must come after
    // BindVertexArray; draw then needs no index binding of its own.
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount_) * 4,
                  indexCount_ ? triangles.data : nullptr, GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, positionsBuffer_);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.BindBuffer(GL_ARRAY_BUFFER, normalsBuffer_);
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    // Unbound here so that later buffer work cannot change the recorded element binding.
    gl.BindVertexArray(0);

    // One 32-bit word a vertex, bound by draw as storage binding 0.
    gl.GenBuffers(1, &vertexSelectionBuffer_);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, vertexSelectionBuffer_);
    std::vector<std::uint32_t> zeros(vertexCount_, 0u);
    gl.BufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(vertexCount_) * 4, zeros.data(),
                  GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    if (m.photo().hasImage() && indexCount_ > 0)
        uploadTexture(mesh);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Checks everything before creating any GL object, so an early return leaves texture_ and both
// coordinate buffers at 0 and the mesh is drawn smooth.
void VBOMesh::uploadTexture(const std::shared_ptr<qelta::types::triMesh>& mesh)
{
    const qelta::types::triMesh& m = *mesh;
    const qelta::types::framePhoto& photo = m.photo();
    perFaceUV_ = photo.hasOwnTexCoords();
    const auto texCoords = photo.getTexCoords();
    const auto texIndices = photo.getTexCoordIndices();
    const float* vertexTexCoords = m.getVertexTexCoords();
    // Coordinates that do not cover every corner would make the program read past its buffers:
    // such a mesh is drawn untextured.
    if (perFaceUV_ ? (texCoords.empty() || texIndices.count < static_cast<std::int64_t>(faceCount_))
                   : vertexTexCoords == nullptr)
        return;
    // One index at or past the end rejects the whole texture. With 100 coordinates the highest
    // index accepted is 99.
    if (perFaceUV_) {
        const std::uint32_t limit = static_cast<std::uint32_t>(texCoords.count);
        for (std::int64_t f = 0; f < faceCount_; ++f)
            for (std::uint32_t k : texIndices[f])
                if (k >= limit)
                    return;
    }
    // The upload below reads three bytes a pixel in BGR order, so any other pixel type is refused.
    const std::shared_ptr<cv::Mat> image = photo.getImage();
    if (!image || image->empty() || image->type() != CV_8UC3)
        return;

    flag_ = true;
    textureWidth_ = image->cols;
    textureHeight_ = image->rows;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenTextures(1, &texture_);
    gl.BindTexture(GL_TEXTURE_2D, texture_);
    gl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGB8, image->cols, image->rows);
    // Rows of three-byte pixels are not 4-byte aligned in general.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length is in pixels, while step[0] is in bytes and may include padding or belong to
    // a wider parent image. A plain 5-pixel row has a step of 15 and gives 5; with the default
    // alignment of 4, GL would expect 16 bytes.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image->step[0] / 3));
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image->cols, image->rows, GL_BGR, GL_UNSIGNED_BYTE, image->data);
    // Unpack settings are context state, so the GL defaults return for later uploads.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.BindTexture(GL_TEXTURE_2D, 0);

    gl.GenBuffers(1, &uvCoordsBuffer_);
    gl.GenBuffers(1, &uvIndicesBuffer_);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, uvCoordsBuffer_);
    // Both branches leave the same layout: entry 3 * f + c of the index buffer names the two-float
    // coordinate of corner c of triangle f. Without per-face coordinates the triangle indices
    // themselves serve, as the coordinates are then one a vertex.
    if (perFaceUV_) {
        gl.BufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(texCoords.count) * 8, texCoords.data,
                      GL_STATIC_COPY);
        gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, uvIndicesBuffer_);
        gl.BufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(indexCount_) * 4, texIndices.data,
                      GL_STATIC_COPY);
    } else {
        gl.BufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(vertexCount_) * 8, vertexTexCoords,
                      GL_STATIC_COPY);
        gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, uvIndicesBuffer_);
        gl.BufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(indexCount_) * 4,
                      m.triangleIndices().data, GL_STATIC_COPY);
    }
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// A name of 0 means the object was never made, as with the texture and coordinate buffers of an
// untextured mesh.
VBOMesh::~VBOMesh()
{
    for (GLuint* b : {&positionsBuffer_, &normalsBuffer_, &indexBuffer_, &uvCoordsBuffer_, &uvIndicesBuffer_})
        if (*b)
            gl.DeleteBuffers(1, b);
    if (vertexArray_)
        gl.DeleteVertexArrays(1, &vertexArray_);
    if (texture_)
        gl.DeleteTextures(1, &texture_);
    gl.BindVertexArray(0);
}

void VBOMesh::draw()
{
    // The caller must have made its program current; it is read back here for the uniform and
    // subroutine lookups.
    GLint program = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl.BindVertexArray(vertexArray_);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, vertexSelectionBuffer_);
    const GLint texturedLocation = gl.GetUniformLocation(program, "textured");
    if (texturedLocation != -1)
        gl.Uniform1ui(texturedLocation, flag_ ? 1u : 0u);
    if (flag_) {
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, uvIndicesBuffer_);
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, uvCoordsBuffer_);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, texture_);
        selectSubroutine(program, GL_FRAGMENT_SHADER, "mixColorTexture");
        selectSubroutine(program, GL_GEOMETRY_SHADER, "getColorTexture");
    } else {
        selectSubroutine(program, GL_FRAGMENT_SHADER, "mixColorSmooth");
        selectSubroutine(program, GL_GEOMETRY_SHADER, "getColorSmooth");
    }
    gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount_), GL_UNSIGNED_INT, nullptr);
    gl.BindVertexArray(0);
    reportGLErrors("algorithms/render/VBOMesh", __LINE__);
}

void VBOMesh::updateGeometry(const std::shared_ptr<qelta::types::triMesh>& mesh)
{
    // A null mesh or another vertex count is ignored, since the indices, the selection and the
    // texture coordinates still describe the old vertices.
    if (!mesh || mesh->getPointCount() != vertexCount_)
        return;
    uploadVec3(positionsBuffer_, mesh->getPoints(), vertexCount_);
    uploadVec3(normalsBuffer_, mesh->getNormals(), vertexCount_);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace qelta::algorithms
