// The texture luminosity brush: each dab brightens (positive strength) or darkens (negative) the
// texels of the one shown textured mesh whose surface point lies within `markRadius` of the dab
// centre, fully inside hardness x radius and fading to nothing at the radius. It works in the
// mesh's texture space: the mesh is rasterised into an off-screen RGBA32F copy of the texture with
// every triangle placed at its texture coordinates, reading the previous values from a second copy
// (a render target is never sampled), and the result is copied into the mesh drawable's texture.
// It keeps the texture as it was when prepared (for cancelling), reads the painted texture back,
// renders the coverage mask of the texture layout and uploads a given image. Borrows the mesh
// drawable's buffers and texture, which must outlive it. Throws "unknown fbo error", "wrong
// texture format" or the ShaderProgram texts. GUI thread, the view's context current.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

struct TextureBrushParameters {
    float centre[3] = {0.f, 0.f, 0.f};  // model space
    float radius = 0.f;                 // model units
    std::uint32_t positionsBuffer = 0;
    std::uint32_t indexBuffer = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t uvCoordsBuffer = 0;
    std::uint32_t uvIndicesBuffer = 0;
    std::uint32_t texture = 0;
    std::int32_t viewportWidth = 0;
    std::int32_t viewportHeight = 0;
    std::int32_t textureWidth = 0;   // texels
    std::int32_t textureHeight = 0;
    float strength = 0.1f;
    float hardness = 1.0f;
};

class TextureBrush {
public:
    explicit TextureBrush(const TextureBrushParameters& parameters);
    ~TextureBrush();
    TextureBrush(const TextureBrush&) = delete;
    TextureBrush& operator=(const TextureBrush&) = delete;

    void prepare();
    void setParameters(const TextureBrushParameters& parameters);
    void paint();
    void restoreTexture();
    // The painted texture: blue, green, red, alpha (255), texel row r = texture row r.
    const cv::Mat& readTexture();
    // Three 8-bit channels (blue, green, red) of exactly the texture's size.
    void uploadTexture(const cv::Mat& image);
    // 255 on every texel covered by a triangle of the texture layout, 0 elsewhere.
    void renderCoverageMask(cv::Mat& output);

    float pointOnMesh[3] = {0.f, 0.f, 0.f};
    float markRadius = 0.f;
    float strength = 0.f;
    float hardness = 1.f;

    int width() const { return width_; }
    int height() const { return height_; }
    const cv::Mat& savedTexture() const { return savedTexture_; }

private:
    void createFramebuffers();
    void drawMesh();
    void blit(std::uint32_t from, std::uint32_t to);

    std::uint32_t vertexArray_ = 0;
    std::uint32_t workFramebuffer_ = 0;
    std::uint32_t workTexture_ = 0;
    std::uint32_t sourceFramebuffer_ = 0;
    std::uint32_t sourceTexture_ = 0;
    std::uint32_t meshFramebuffer_ = 0;
    std::uint32_t positionsBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
    std::uint32_t faceCount_ = 0;
    std::uint32_t uvCoordsBuffer_ = 0;
    std::uint32_t uvIndicesBuffer_ = 0;
    std::uint32_t meshTexture_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    cv::Mat result_;
    cv::Mat savedTexture_;
    ShaderProgram program_;
};

} // namespace qelta::algorithms
