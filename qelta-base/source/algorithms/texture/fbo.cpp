/*
 * Owns an off-screen frame buffer with its attachments and copies its pixels into OpenCV images.
 * The constructor only makes the name; init or initDepthOnly must add storage before anything is
 * drawn, and attachCoverage can add a second, 8-bit target. Drawing goes between bind and unbind,
 * and the read methods then fetch raw floats, add them to running sums or convert them to 8-bit
 * colour. All of it needs the OpenGL context to be current on the calling thread.
 */
#include "algorithms/texture/fbo.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "algorithms/parallelFor.h"
#include "platform/driverAccess.h"

namespace qelta::algorithms {

fbo::fbo(int w, int h) : width(w), height(h)
{
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    frameBufferId = name;
}

// The context must still be current here. Ids that are 0 stand for objects that were not made and
// are skipped.
fbo::~fbo()
{
    if (frameBufferId) {
        const GLuint name = frameBufferId;
        glDeleteFramebuffers(1, &name);
    }
    if (colorTextureId) {
        const GLuint name = colorTextureId;
        glDeleteTextures(1, &name);
    }
    if (depthBufferId) {
        const GLuint name = depthBufferId;
        glDeleteRenderbuffers(1, &name);
    }
    if (coverageTextureId) {
        const GLuint name = coverageTextureId;
        glDeleteTextures(1, &name);
    }
}

namespace {

// Attaches to whichever frame buffer is bound, so the caller binds its own first. The caller also
// owns the returned name.
GLuint makeDepthBuffer(int width, int height)
{
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, name);
    return name;
}

// A single-level colour texture of nearest sampling, made, left bound and attached as colour
// `attachment` of the bound frame buffer; immutable storage where the context has it.
GLuint attachColourTexture(int width, int height, GLenum internalFormat, GLenum format, GLenum type,
                           GLenum attachment = GL_COLOR_ATTACHMENT0)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (GLEW_ARB_texture_storage)
        glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, width, height);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, format, type, nullptr);
    // The default minifying filter expects mipmaps, and without the full set a texture made by
    // glTexImage2D would be incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
    return texture;
}

} // namespace

bool fbo::init()
{
    if (!frameBufferId)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBufferId);
    glEnable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);

    // Float storage keeps values above 1, so passes can add up weighted colours with the weight in
    // alpha; readBack divides by it.
    colorTextureId = attachColourTexture(width, height, GL_RGBA32F, GL_RGBA, GL_FLOAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    depthBufferId = makeDepthBuffer(width, height);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    const bool complete = isComplete();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

bool fbo::attachCoverage()
{
    if (!frameBufferId)
        return false;
    // Repeated calls keep the existing texture.
    if (coverageTextureId)
        return true;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBufferId);
    glActiveTexture(GL_TEXTURE0);
    coverageTextureId = attachColourTexture(width, height, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_COLOR_ATTACHMENT1);
    const GLenum drawBuffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, drawBuffers);
    const bool complete = isComplete();
    // Both targets are enabled only for the completeness check. The draw buffer choice is stored
    // in the frame buffer, so a pass that writes coverage has to enable the second one itself.
    glDrawBuffers(1, drawBuffers);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

void fbo::readCoverage(cv::Mat& mask)
{
    mask.create(height, width, CV_8UC1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, coverageTextureId);
    // Rows of single bytes must be packed tightly: with the default alignment of 4, a row of 5
    // pixels would take 8 bytes and no longer match the mask's layout.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    platform::driverWrites(mask.data, mask.total());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, mask.data);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Makes depth storage only, and directs fragment outputs 0 and 1 to colour attachments that are
// not made here.
bool fbo::initDepthOnly()
{
    if (!frameBufferId)
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBufferId);
    glEnable(GL_TEXTURE_2D);
    depthBufferId = makeDepthBuffer(width, height);
    const GLenum drawBuffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, drawBuffers);
    const bool complete = isComplete();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// Binds for both drawing and reading. The viewport is left alone, so the caller sets it to the
// buffer's size.
void fbo::bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, frameBufferId);
}

// Returns to the default frame buffer, not to the one that was bound before.
void fbo::unbind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Answers for the buffer bound for drawing, so this one must be bound first.
bool fbo::isComplete()
{
    return glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

cv::Mat fbo::readTexels()
{
    cv::Mat texels;
    readTexels(texels);
    return texels;
}

void fbo::readTexels(cv::Mat& texels, bool blueFirst)
{
    if (texels.rows != height || texels.cols != width || texels.type() != CV_32FC4 || !texels.isContinuous())
        texels.create(height, width, CV_32FC4);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, colorTextureId);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Read in the texture's own channel order, which is a plain copy, and swap red and blue here:
    // a conversion on the way out is slower than the swap by far.
    platform::driverWrites(texels.data, texels.total() * texels.elemSize());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!blueFirst)
        return;
    cv::Vec4f* t = texels.ptr<cv::Vec4f>();
    // Each swap touches only its own texel, so the blocks can run in any order without locking.
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(texels.total()), 1 << 16,
                   [t](int, long long from, long long to) {
                       for (long long i = from; i < to; ++i)
                           std::swap(t[i][0], t[i][2]);
                   });
}

// Adds the colour texels to sums in place, and puts back the read binding, read buffer and pack
// alignment it found.
void fbo::addTexels(cv::Mat& sums)
{
    if (sums.rows != height || sums.cols != width || sums.type() != CV_32FC4 || !sums.isContinuous())
        throw std::invalid_argument("the sums do not match the frame buffer");
    GLint readFrameBuffer = 0, readBuffer = 0, packAlignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFrameBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBufferId);
    // The read buffer is state of the bound frame buffer, so it is fetched after binding and
    // restored before the old binding returns.
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Float texels of a float buffer are read as they are (the read clamps fixed-point buffers
    // only), so the band holds what the whole texture's read would.
    constexpr int bandRows = 256;
    // Reading in bands limits the extra memory: at a width of 4096 a band takes 16 MiB, while a
    // square texture of that width would take 256. A height of 600 gives bands of 256, 256 and 88
    // rows.
    cv::Mat band(std::min(bandRows, height), width, CV_32FC4);
    for (int from = 0; from < height; from += bandRows) {
        const int rows = std::min(bandRows, height - from);
        cv::Mat part = band.rowRange(0, rows);
        platform::driverWrites(part.data, part.total() * part.elemSize());
        glReadPixels(0, from, width, rows, GL_RGBA, GL_FLOAT, part.data);
        cv::Mat target = sums.rowRange(from, from + rows);
        // target is a view into sums, so the addition lands there directly.
        target += part;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glReadBuffer(static_cast<GLenum>(readBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFrameBuffer));
}

// Turns the accumulated texels into an 8-bit image with the top row first. It leaves frame buffer
// 0 bound for both drawing and reading.
void fbo::readBack(cv::Mat& image, bool keepAlpha)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBufferId);
    if (image.rows != height || image.cols != width || image.type() != CV_8UC4)
        image = cv::Mat::zeros(height, width, CV_8UC4);

    cv::Mat texels = readTexels();
    for (int r = 0; r < height; ++r) {
        cv::Vec4f* in = texels.ptr<cv::Vec4f>(r);
        cv::Vec4b* out = image.ptr<cv::Vec4b>(r);
        for (int c = 0; c < width; ++c) {
            cv::Vec4f& t = in[c];
            // Alpha holds the summed weight, so the division gives the mean colour: (1.2, 0.6, 0,
            // 3) becomes (0.4, 0.2, 0, 1), stored as 102, 51, 0.
            if (t[3] != 0.f && !std::isnan(t[3]))
                t /= t[3];
            // Texels with zero alpha or a channel above 1 are passed over, and the image keeps its
            // earlier pixel there. Negative channels saturate to 0.
            if (t[0] <= 1.f && t[1] <= 1.f && t[2] <= 1.f && t[3] != 0.f) {
                for (int k = 0; k < 3; ++k)
                    out[c][k] = cv::saturate_cast<std::uint8_t>(static_cast<int>(t[k] * 255.f + 0.5f));
                out[c][3] = 255;
            }
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    cv::Mat flipped;
    // OpenGL's first row is the bottom one, while images start at the top.
    cv::flip(image, flipped, 0);
    if (keepAlpha) {
        image = flipped;
    } else {
        cv::Mat colour;
        // The result has three channels, so passing it in again fails the type check above and
        // starts from zeros.
        cv::cvtColor(flipped, colour, cv::COLOR_BGRA2BGR);
        image = colour;
    }
}

} // namespace qelta::algorithms
