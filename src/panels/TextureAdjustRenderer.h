// Brightness, contrast and colour balance applied in place to one texture of the 3D view, on the
// GPU. The constructor copies the texture's pixels into a private texture; every render draws a
// full-screen quad that samples that copy through the adjustment program into the given texture,
// so repeated renders always start from the unadjusted pixels and the view shows the result at
// once. Every call needs the view's OpenGL context current (the caller makes it current), on the
// GUI thread; destroy the renderer with that context current too. The constructor throws
// std::runtime_error "can not create frame buffer" when the texture cannot be a render target or
// copied, and the texts of qelta::algorithms::ShaderProgram when the program does not build.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/render/ShaderProgram.h"

class QOpenGLFunctions_4_3_Core;

class TextureAdjustRenderer {
public:
    // `texture`: a 2-D texture of the current context with an 8-bit colour format (the view's
    // texture of the shown mesh); it stays owned by the view.
    explicit TextureAdjustRenderer(std::uint32_t texture);
    ~TextureAdjustRenderer();
    TextureAdjustRenderer(const TextureAdjustRenderer&) = delete;
    TextureAdjustRenderer& operator=(const TextureAdjustRenderer&) = delete;

    // Each value adds to its own channel when positive and its size to the two other channels
    // when negative; each sum is limited to 120 and kept in the 0..1 scale.
    void setColorBalance(int blue, int green, int red);
    // Slider values, limited to -120..120 and kept in the 0..1 scale.
    void setBrightness(int value) { brightness = unitScale(value); }
    void setContrast(int value) { contrast = unitScale(value); }
    // Draws the adjusted copy into the texture; the OpenGL state it changes is put back.
    void render();
    // The adjusted texture, width x height x 3 bytes in blue, green, red order, rows in sequence
    // without padding.
    void readPixels(std::vector<std::uint8_t>& bytes);

    int textureWidth() const { return width; }
    int textureHeight() const { return height; }

    // v limited to -120..120, times the single-precision reciprocal of 255.
    static float unitScale(int v);

    float contrast = 0.f;
    float brightness = 0.f;
    // Additions to blue, green and red (first, second, third), 0..120/255.
    float mixerFirst = 0.f;
    float mixerSecond = 0.f;
    float mixerThird = 0.f;

private:
    void build();
    void release();

    QOpenGLFunctions_4_3_Core* f = nullptr;
    int width = 0;
    int height = 0;
    std::uint32_t texture = 0;
    std::uint32_t sourceCopy = 0;
    std::uint32_t vertexArray = 0;
    std::uint32_t copyFramebuffer = 0;
    std::uint32_t targetFramebuffer = 0;
    std::uint32_t texCoordBuffer = 0;
    std::uint32_t positionBuffer = 0;
    std::uint32_t indexBuffer = 0;
    qelta::algorithms::ShaderProgram program;
};
