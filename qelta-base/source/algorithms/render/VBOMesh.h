// A triangle mesh of the surface store on the GPU: positions, normals and triangle indices, a
// per-vertex selection buffer (zeros at start) and, for a mesh whose photo carries an image with
// texture coordinates, the image as a texture with the per-corner texture coordinates in two
// storage buffers. Drawn with the mesh group's program (see meshPrograms.h for the layout the
// program expects). The mesh is read only while the drawable is built; made, drawn and
// destroyed with the view's context current.
#pragma once

#include <cstdint>
#include <memory>

#include "algorithms/render/Drawable.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

class VBOMesh : public drawableWithSelection {
public:
    explicit VBOMesh(const std::shared_ptr<qelta::types::triMesh>& mesh);
    ~VBOMesh() override;

    // Binds the selection (binding 0) and, when textured, texture coordinates (bindings 1, 2)
    // and the texture (unit 0), picks the colour subroutines and draws the triangles.
    void draw() override;
    // Uploads positions and normals again after vertices moved (same vertex count).
    void updateGeometry(const std::shared_ptr<qelta::types::triMesh>& mesh);

    std::uint32_t vertexArray() const { return vertexArray_; }
    std::uint32_t texture() const { return texture_; }
    std::uint32_t uvCoordsBuffer() const { return uvCoordsBuffer_; }
    std::uint32_t uvIndicesBuffer() const { return uvIndicesBuffer_; }
    std::uint32_t indexCount() const { return indexCount_; }
    bool perFaceUV() const { return perFaceUV_; }
    std::int32_t textureWidth() const { return textureWidth_; }
    std::int32_t textureHeight() const { return textureHeight_; }

private:
    void uploadTexture(const std::shared_ptr<qelta::types::triMesh>& mesh);

    std::uint32_t vertexArray_ = 0;
    std::uint32_t texture_ = 0;
    std::uint32_t uvCoordsBuffer_ = 0;
    std::uint32_t uvIndicesBuffer_ = 0;
    std::uint32_t indexCount_ = 0;
    bool perFaceUV_ = false;
    std::int32_t textureWidth_ = 0;
    std::int32_t textureHeight_ = 0;
};

} // namespace qelta::algorithms
