// The off-screen render target of the texture blender: one frame buffer object of the texture's
// size with a 32-bit float RGBA colour texture (nearest filtering, clamped) and a depth render
// buffer. The visibility pass draws depth into it; the blending passes accumulate weighted colours
// in its colour texture. Every operation makes OpenGL calls and needs the context that was current
// when the object was made (the texturing stage's hidden context). Move-only: the GL names are
// deleted once, by the destructor.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace qelta::algorithms {

class fbo {
public:
    // Generates the frame buffer name; no attachments yet.
    fbo(int width, int height);
    ~fbo();
    fbo(const fbo&) = delete;
    fbo& operator=(const fbo&) = delete;

    // Colour texture and depth buffer; false when the frame buffer is not complete (or has no
    // name). Leaves frame buffer 0 bound and the colour texture bound on texture unit 0.
    bool init();
    // An 8-bit one-channel colour texture as colour attachment 1 of the frame buffer made by init,
    // for a coverage mask drawn along with the colours: a draw writing 1 there leaves 255. Made
    // once; false when the frame buffer is not complete with it. Leaves frame buffer 0 bound.
    bool attachCoverage();
    // Depth buffer only, with draw buffers for two colour textures the caller attaches itself.
    bool initDepthOnly();
    void bind();
    void unbind();
    // Status of the frame buffer bound for drawing.
    bool isComplete();
    // The colour texture as float texels (BGRA, in the row order OpenGL keeps). Leaves
    // texture unit 0 active with no texture bound: a texture the frame buffer draws into must not
    // stay bound where a program samples.
    cv::Mat readTexels();
    // The same into `texels`, whose memory is reused when it has the size and type already; in
    // the texture's own order (RGBA, a plain copy) unless `blueFirst`.
    void readTexels(cv::Mat& texels, bool blueFirst = true);
    // Adds the colour texture's float texels, in its own order (RGBA), to `sums` (of the frame
    // buffer's size, CV_32FC4, continuous), as readTexels into a second image and adding it would,
    // but reading a band of rows at a time: no second image of the whole size. Leaves the
    // bindings it uses as it found them.
    void addTexels(cv::Mat& sums);
    // The coverage texture of attachCoverage as an 8-bit one-channel image (in the row order
    // OpenGL keeps).
    void readCoverage(cv::Mat& mask);
    // The colour texture as an 8-bit image: colours divided by alpha, texels whose colour stays
    // within 0..1 written (alpha 255), the others keep what `image` held (a 4-channel image of
    // another size is replaced by a zero one); flipped vertically, and reduced to 3 channels unless
    // keepAlpha.
    void readBack(cv::Mat& image, bool keepAlpha);

    std::uint32_t frameBufferId = 0;
    std::uint32_t colorTextureId = 0;
    std::uint32_t depthBufferId = 0;
    std::uint32_t coverageTextureId = 0;
    int width = 0;
    int height = 0;
};

} // namespace qelta::algorithms
