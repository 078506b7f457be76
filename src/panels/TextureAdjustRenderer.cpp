/*
 * Keeps an unadjusted copy of one texture and draws it, adjusted, over the original at each
 * render(). build() makes the quad, the two framebuffers, the copy and the program in that order,
 * and a step that fails throws, so that the constructor can release what exists by then. The
 * setters only store scaled numbers, which reach the texture at the next render(); readPixels()
 * returns what the texture holds at that moment. A BindingGuard in each of these steps brings the
 * view's own bindings back, also when an exception leaves the scope.
 */
#include "panels/TextureAdjustRenderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <algorithm>
#include <stdexcept>

#include "algorithms/render/GLStateGuard.h"
#include "algorithms/render/glFunctions.h"

namespace {

const char* const kVertexShader = R"(#version 430 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;
out vec2 uv;
void main()
{
    uv = texCoord;
    gl_Position = vec4(position, 1.0);
}
)";

// The same arithmetic as the dialog's preview, on the 0..255 scale: the uniforms carry whole
// slider steps divided by 255, so they are rounded back to those steps first.
const char* const kFragmentShader = R"(#version 430 core
uniform sampler2D source;
uniform float contrast;
uniform float brightness;
uniform vec3 channelMixer;
in vec2 uv;
out vec4 colour;
void main()
{
    vec3 c = floor(texture(source, uv).rgb * 255.0 + 0.5);
    float b = floor(brightness * 255.0 + 0.5);
    float k = floor(contrast * 255.0 + 0.5);
    float factor = 255.0 / (255.0 - 2.0 * k);
    vec3 v = trunc(factor * (c + b - 127.0)) + 127.0 + floor(channelMixer * 255.0 + 0.5);
    colour = vec4(clamp(v, 0.0, 255.0) / 255.0, 1.0);
}
)";

// The bindings the renderer changes besides those of GLStateGuard, put back when a scope ends:
// the view's drawing relies on its own.
class BindingGuard {
public:
    explicit BindingGuard(QOpenGLFunctions_4_3_Core* f) : f_(f)
    {
        // The active unit is read before unit 0 is selected, because GL_TEXTURE_BINDING_2D answers
        // for the active unit. The saved texture is therefore the one of unit 0, the unit the
        // renderer works on.
        f_->glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
        f_->glActiveTexture(GL_TEXTURE0);
        f_->glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        f_->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
        f_->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    }
    ~BindingGuard()
    {
        f_->glBindVertexArray(static_cast<GLuint>(vertexArray_));
        f_->glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
        // The texture goes back while unit 0 is active, and the view's unit is selected last; in
        // the other order the texture would land on the wrong unit.
        f_->glActiveTexture(GL_TEXTURE0);
        f_->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
        f_->glActiveTexture(static_cast<GLenum>(activeTexture_));
    }
    BindingGuard(const BindingGuard&) = delete;
    BindingGuard& operator=(const BindingGuard&) = delete;

private:
    QOpenGLFunctions_4_3_Core* f_;
    GLint activeTexture_ = GL_TEXTURE0;
    GLint texture_ = 0;
    GLint vertexArray_ = 0;
    GLint arrayBuffer_ = 0;
};

// Corners in the order lower left, upper left, upper right, lower right. The texture coordinates
// name the same corners, (-1, -1) with (0, 0), so the copy is drawn neither flipped nor turned.
const float kPositions[12] = {-1, -1, 0, -1, 1, 0, 1, 1, 0, 1, -1, 0};
const float kTexCoords[8] = {0, 0, 0, 1, 1, 1, 1, 0};
// Two triangles that share the diagonal from the upper left to the lower right corner.
const GLuint kIndices[6] = {1, 0, 3, 1, 3, 2};

} // namespace

float TextureAdjustRenderer::unitScale(int v)
{
    // The limit keeps the shader's divisor 255 - 2k between 15 and 495, so the contrast factor
    // stays finite, from about 0.52 to 17. A step survives the scaling: -30 becomes about -0.118,
    // and floor(-0.118 * 255 + 0.5) is -30 again.
    return static_cast<float>(std::clamp(v, -120, 120)) * (1.0f / 255.0f);
}

TextureAdjustRenderer::TextureAdjustRenderer(std::uint32_t adjusted) : texture(adjusted)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    f = context ? context->versionFunctions<QOpenGLFunctions_4_3_Core>() : nullptr;
    if (!f || !f->initializeOpenGLFunctions())
        throw std::runtime_error("unable to load OGL functions");
    qelta::algorithms::loadGLFunctions();
    // The constructor's own names are released when a step fails: no destructor runs then.
    try {
        build();
    } catch (...) {
        release();
        throw;
    }
}

TextureAdjustRenderer::~TextureAdjustRenderer()
{
    release();
}

void TextureAdjustRenderer::build()
{
    qelta::algorithms::GLStateGuard state;
    BindingGuard bindings(f);

    // The vertex array is bound first because it records the attribute setup and the element
    // buffer that follow; render() then needs to bind only this one object. Attributes 0 and 1 are
    // the locations declared in the vertex shader.
    f->glGenVertexArrays(1, &vertexArray);
    f->glBindVertexArray(vertexArray);
    positionBuffer = qelta::algorithms::attributeBuffer(0, 3, kPositions, 12);
    texCoordBuffer = qelta::algorithms::attributeBuffer(1, 2, kTexCoords, 8);
    f->glGenBuffers(1, &indexBuffer);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);

    // A name that is not a texture leaves width and height at 0 and ends in the exception below.
    if (f->glIsTexture(texture)) {
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    }
    if (width <= 0 || height <= 0)
        throw std::runtime_error("can not create frame buffer");

    f->glGenFramebuffers(1, &targetFramebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum attachment = GL_COLOR_ATTACHMENT0;
    f->glDrawBuffers(1, &attachment);
    // The result is kept because the next framebuffer replaces this binding; both are judged
    // together further down.
    const bool targetComplete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    f->glGenFramebuffers(1, &copyFramebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, copyFramebuffer);
    f->glGenTextures(1, &sourceCopy);
    f->glBindTexture(GL_TEXTURE_2D, sourceCopy);
    f->glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB8, width, height);
    // The quad covers exactly width x height fragments, so each one samples the centre of one
    // texel. Nearest filtering hands that texel over unblended.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sourceCopy, 0);
    f->glDrawBuffers(1, &attachment);
    // The texture must be both a render target (every render writes it) and the copy's source.
    if (!targetComplete || f->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("can not create frame buffer");

    // Earlier binds to GL_FRAMEBUFFER set the read and the draw side at once; the blit needs them
    // apart, the view's texture to read and the copy to write.
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, targetFramebuffer);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copyFramebuffer);
    f->glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);

    program.addShader(kVertexShader, GL_VERTEX_SHADER);
    program.addShader(kFragmentShader, GL_FRAGMENT_SHADER);
    program.link();
    program.validate();
}

// Serves both the destructor and a constructor that failed halfway, so each name is tested before
// it is deleted. All names are zeroed afterwards, which makes a second call harmless. The adjusted
// texture is left alone, since the view owns it.
void TextureAdjustRenderer::release()
{
    if (!f)
        return;
    if (targetFramebuffer)
        f->glDeleteFramebuffers(1, &targetFramebuffer);
    if (copyFramebuffer)
        f->glDeleteFramebuffers(1, &copyFramebuffer);
    if (sourceCopy)
        f->glDeleteTextures(1, &sourceCopy);
    for (GLuint* buffer : {&texCoordBuffer, &positionBuffer, &indexBuffer})
        if (*buffer)
            f->glDeleteBuffers(1, buffer);
    if (vertexArray)
        f->glDeleteVertexArrays(1, &vertexArray);
    targetFramebuffer = copyFramebuffer = sourceCopy = texCoordBuffer = positionBuffer = indexBuffer = vertexArray = 0;
    program = qelta::algorithms::ShaderProgram();
}

void TextureAdjustRenderer::setColorBalance(int blue, int green, int red)
{
    // Example: blue 10, green -20, red 0 give first = 10 + 20 = 30, second = 0 and third = 20. A
    // sum may pass the range, 100 + 100 = 200 for instance, and unitScale() then cuts it to 120.
    const int first = std::max(blue, 0) + std::max(-green, 0) + std::max(-red, 0);
    const int second = std::max(-blue, 0) + std::max(green, 0) + std::max(-red, 0);
    const int third = std::max(-blue, 0) + std::max(-green, 0) + std::max(red, 0);
    mixerFirst = unitScale(first);
    mixerSecond = unitScale(second);
    mixerThird = unitScale(third);
}

void TextureAdjustRenderer::render()
{
    qelta::algorithms::GLStateGuard state;
    BindingGuard bindings(f);
    const bool blend = f->glIsEnabled(GL_BLEND);
    const bool scissor = f->glIsEnabled(GL_SCISSOR_TEST);
    // Blending could mix the result with what the texture held before, and a scissor box would
    // leave part of it undrawn.
    f->glDisable(GL_BLEND);
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_CULL_FACE);

    program.use();
    // Example with brightness 20, contrast 60 and no balance: the factor is 255 / 135 = 1.889, and
    // a channel of 100 becomes trunc(1.889 * -7) + 127 = -13 + 127 = 114.
    program.setUniform("contrast", contrast);
    program.setUniform("brightness", brightness);
    // The shader's vector is in red, green, blue order, so the members go in from third to first.
    program.setUniform("channelMixer", mixerThird, mixerSecond, mixerFirst);
    f->glViewport(0, 0, width, height);
    // The sampler gets no value here and keeps GLSL's initial 0, which is the unit BindingGuard
    // has selected. Reading the copy also avoids sampling the very texture being drawn to, which
    // OpenGL leaves undefined.
    f->glBindTexture(GL_TEXTURE_2D, sourceCopy);
    f->glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glBindVertexArray(vertexArray);
    f->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);

    if (blend)
        f->glEnable(GL_BLEND);
    if (scissor)
        f->glEnable(GL_SCISSOR_TEST);
}

void TextureAdjustRenderer::readPixels(std::vector<std::uint8_t>& bytes)
{
    bytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    BindingGuard bindings(f);
    GLint alignment = 4;
    f->glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Rows of three-byte pixels are packed without padding, as the surface store keeps them.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With the default alignment of 4, a row of 5 pixels would take 16 bytes instead of 15 and the
    // data would outgrow the buffer sized above.
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, bytes.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, alignment);
}
