/*
 * Paints on a texture by drawing the mesh flat, with its triangles laid out at their texture
 * coordinates, so the fragment shader can measure each texel's distance from the dab in model
 * space. prepare() comes first: it builds the program, saves the texture and fills a float work
 * texture from it. paint() then copies work to source, draws from source into work, and copies
 * work to the mesh texture. restoreTexture() and uploadTexture() write the mesh texture alone,
 * while readTexture() reads the work texture.
 */
#include "algorithms/render/TextureBrush.h"

#include <stdexcept>
#include <string>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// Both programs place triangle n's corner i at its texture coordinate
// uvCoords[uvIndices[3n + i]], so a fragment stands for one texel of the layout.
const char* const kLayoutGeometryHead = R"GLSL(#version 430 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(std430, binding = 0) readonly buffer UvIndices { uint uvIndicesBuffer[]; };
layout(std430, binding = 1) readonly buffer UvCoords { vec2 uvCoordsBuffer[]; };
vec2 cornerTexCoord(int i)
{
    return uvCoordsBuffer[uvIndicesBuffer[3 * gl_PrimitiveIDIn + i]];
}
)GLSL";

// The geometry stage replaces gl_Position; the model position is passed along so that brush
// distance is measured on the surface, not in the layout.
const char* const kBrushVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
out vec3 modelPosition;
void main()
{
    modelPosition = VertexPosition;
    gl_Position = vec4(VertexPosition, 1.0);
}
)GLSL";

// Has no #version of its own because it is appended to kLayoutGeometryHead, which starts with one.
// Texture coordinates 0..1 become clip coordinates -1..1: uv (0.25, 1.0) gives (-0.5, 1.0), which
// a viewport 1024 wide puts at x = 256.
const char* const kBrushGeometry = R"GLSL(
in vec3 modelPosition[];
out vec3 surfacePoint;
out vec2 texCoord;
void main()
{
    for (int i = 0; i < 3; ++i) {
        vec2 uv = cornerTexCoord(i);
        texCoord = uv;
        surfacePoint = modelPosition[i];
        gl_Position = vec4(2.0 * (uv - 0.5), 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// The previous value comes from the source copy at this texel; full strength inside
// hardness x radius, fading smoothly to nothing at the radius; brightness changes additively.
const char* const kBrushFragment = R"GLSL(#version 430 core
in vec3 surfacePoint;
in vec2 texCoord;
layout(location = 0) out vec4 FragColor;
layout(binding = 0) uniform sampler2D sourceTexture;
uniform vec3 pointOnMesh;
uniform float markRadius;
uniform float hardness;
uniform float strength;
void main()
{
    vec4 current = texelFetch(sourceTexture, ivec2(gl_FragCoord.xy), 0);
    float d = distance(surfacePoint, pointOnMesh);
    float inner = clamp(hardness, 0.0, 1.0) * markRadius;
    float weight = 0.0;
    if (d < markRadius)
        weight = d <= inner ? 1.0 : 1.0 - smoothstep(inner, markRadius, d);
    FragColor = vec4(clamp(current.rgb + strength * weight, 0.0, 1.0), 1.0);
}
)GLSL";

// Empty because the geometry stage takes its corners from the storage buffers by primitive number
// and reads nothing from the vertices.
const char* const kMaskVertex = R"GLSL(#version 430 core
void main()
{
}
)GLSL";

const char* const kMaskGeometry = R"GLSL(
void main()
{
    for (int i = 0; i < 3; ++i) {
        gl_Position = vec4(2.0 * (cornerTexCoord(i) - 0.5), 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// Only red reaches the GL_R8 target; 1.0 there reads back as 255.
const char* const kMaskFragment = R"GLSL(#version 430 core
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = vec4(1.0, 0.0, 0.0, 0.0);
}
)GLSL";

// A frame buffer with `texture` (level 0) as its only colour attachment.
GLuint framebufferOn(GLuint texture)
{
    // The caller owns the returned name, and the frame buffer is still bound on return:
    // renderCoverageMask draws straight into it, createFramebuffers unbinds it when done.
    GLuint framebuffer = 0;
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    gl.DrawBuffers(1, &drawBuffer);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("unknown fbo error");
    return framebuffer;
}

} // namespace

// Copies names and sizes without a GL call; the GL objects are made in prepare().
TextureBrush::TextureBrush(const TextureBrushParameters& p)
    : positionsBuffer_(p.positionsBuffer), indexBuffer_(p.indexBuffer), faceCount_(p.faceCount),
      uvCoordsBuffer_(p.uvCoordsBuffer), uvIndicesBuffer_(p.uvIndicesBuffer), meshTexture_(p.texture),
      width_(p.textureWidth),
      height_(p.textureHeight)
{
    setParameters(p);
}

// The mesh's buffers and meshTexture_ are borrowed and so are not deleted, but meshFramebuffer_
// was made here and is. Names still 0 are skipped, which covers a brush that was never prepared or
// whose prepare() threw midway.
TextureBrush::~TextureBrush()
{
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.BindVertexArray(0);
    for (GLuint* f : {&workFramebuffer_, &sourceFramebuffer_, &meshFramebuffer_})
        if (*f)
            gl.DeleteFramebuffers(1, f);
    for (GLuint* t : {&workTexture_, &sourceTexture_})
        if (*t)
            gl.DeleteTextures(1, t);
    if (vertexArray_)
        gl.DeleteVertexArrays(1, &vertexArray_);
}

// Takes over the dab values only. Buffers, texture and sizes in `p` are ignored here, so another
// mesh needs another TextureBrush.
void TextureBrush::setParameters(const TextureBrushParameters& p)
{
    for (int i = 0; i < 3; ++i)
        pointOnMesh[i] = p.centre[i];
    markRadius = p.radius;
    strength = p.strength;
    hardness = p.hardness;
}

void TextureBrush::prepare()
{
    if (width_ <= 0 || height_ <= 0)
        throw std::runtime_error("wrong texture format");
    program_.addShader(kBrushVertex, GL_VERTEX_SHADER);
    program_.addShader(std::string(kLayoutGeometryHead) + kBrushGeometry, GL_GEOMETRY_SHADER);
    program_.addShader(kBrushFragment, GL_FRAGMENT_SHADER);
    program_.link();
    program_.validate();
    gl.Enable(GL_DEPTH_TEST);
    createFramebuffers();
    vertexArray_ = positionsVertexArray(positionsBuffer_, indexBuffer_);
    result_ = cv::Mat::zeros(height_, width_, CV_8UC4);
}

// The saved copy has to be read before the first dab, since paint() overwrites the mesh texture.
// The source texture gets no content here; paint() fills it before each draw.
void TextureBrush::createFramebuffers()
{
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, meshTexture_);
    savedTexture_ = cv::Mat::zeros(height_, width_, CV_8UC3);
    // Three-byte texels: rows are packed, not 4-byte aligned.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // Writes straight into the matrix memory with no bounds check, so level 0 of the mesh texture
    // must really be width_ x height_.
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, savedTexture_.data);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    meshFramebuffer_ = framebufferOn(meshTexture_);
    // Float texels let weak dabs add up: a strength of 0.001 is under half an 8-bit step (1/255 is
    // about 0.0039) and would be rounded away each time in an 8-bit work texture.
    workTexture_ = storageTexture(GL_RGBA32F, width_, height_);
    workFramebuffer_ = framebufferOn(workTexture_);
    sourceTexture_ = storageTexture(GL_RGBA32F, width_, height_);
    sourceFramebuffer_ = framebufferOn(sourceTexture_);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    blit(meshFramebuffer_, workFramebuffer_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Both rectangles are equal, so texels are copied one to one without filtering. Read and draw
// bindings are left on different frame buffers; callers bind GL_FRAMEBUFFER afterwards to set both
// again.
void TextureBrush::blit(std::uint32_t from, std::uint32_t to)
{
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Program, target and viewport are the caller's to set, and prepare() must have made the vertex
// array. Bindings 0 and 1 match kLayoutGeometryHead. The shader finds corners by triangle number,
// so the index buffer and the uv indices must list the triangles in the same order: triangle 1
// uses entries 3 to 5 of both.
void TextureBrush::drawMesh()
{
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, uvIndicesBuffer_);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, uvCoordsBuffer_);
    gl.BindVertexArray(vertexArray_);
    gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * faceCount_), GL_UNSIGNED_INT, nullptr);
    gl.BindVertexArray(0);
}

// Dabs accumulate: three calls at one centre with strength 0.1 add 0.3 at full weight, before
// clamping to 1.
void TextureBrush::paint()
{
    // The dab reads the previous values from a copy, never from the texture it renders into.
    blit(workFramebuffer_, sourceFramebuffer_);
    program_.use();
    gl.BindFramebuffer(GL_FRAMEBUFFER, workFramebuffer_);
    gl.ActiveTexture(GL_TEXTURE0);
    // Triangles that overlap in the layout all start from this same source value, so one dab does
    // not add its strength twice to a shared texel.
    gl.BindTexture(GL_TEXTURE_2D, sourceTexture_);
    // One pixel per texel, which the shader relies on when it fetches the source at gl_FragCoord.
    // The viewport stays at this size afterwards.
    gl.Viewport(0, 0, width_, height_);
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    if (program_.hasUniform("pointOnMesh"))
        program_.setUniform("pointOnMesh", pointOnMesh[0], pointOnMesh[1], pointOnMesh[2]);
    // With radius 2, hardness 0.5 and strength 0.1 the inner radius is 1; a texel at distance 1.5
    // gets weight 0.5 and is raised by 0.05.
    program_.setUniform("markRadius", markRadius);
    program_.setUniform("hardness", hardness);
    program_.setUniform("strength", strength);
    drawMesh();
    gl.BindTexture(GL_TEXTURE_2D, 0);
    blit(workFramebuffer_, meshFramebuffer_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Does nothing until prepare() has saved a copy. The work texture keeps its dabs, so readTexture()
// still returns the painted state.
void TextureBrush::restoreTexture()
{
    if (savedTexture_.empty())
        return;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, meshTexture_);
    // A 5-texel row is 15 bytes; with the default alignment of 4, GL would step 16 bytes and skew
    // the image.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_BGR, GL_UNSIGNED_BYTE, savedTexture_.data);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

// The returned reference is to a member that the next call overwrites; clone it to keep the
// pixels.
const cv::Mat& TextureBrush::readTexture()
{
    if (result_.empty())
        result_ = cv::Mat::zeros(height_, width_, CV_8UC4);
    gl.BindFramebuffer(GL_FRAMEBUFFER, workFramebuffer_);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, workTexture_);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, result_.data);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return result_;
}

void TextureBrush::uploadTexture(const cv::Mat& image)
{
    // Checked up front because GL reads width_ x height_ x 3 bytes from the bare pointer. The
    // saved copy is not changed, so restoreTexture() still goes back to the texture as prepared.
    if (image.empty() || image.cols != width_ || image.rows != height_ || image.type() != CV_8UC3)
        throw std::runtime_error("wrong texture format");
    // A view into a larger matrix has gaps between its rows; the clone closes them.
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, meshTexture_);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_BGR, GL_UNSIGNED_BYTE, packed.data);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

// Uses its own program and target, leaving the painted textures alone, but draws through
// drawMesh() and so needs prepare() first.
void TextureBrush::renderCoverageMask(cv::Mat& output)
{
    ShaderProgram program;
    program.addShader(kMaskVertex, GL_VERTEX_SHADER);
    program.addShader(std::string(kLayoutGeometryHead) + kMaskGeometry, GL_GEOMETRY_SHADER);
    program.addShader(kMaskFragment, GL_FRAGMENT_SHADER);
    program.link();
    GLuint texture = storageTexture(GL_R8, width_, height_);
    GLuint framebuffer = 0;
    try {
        framebuffer = framebufferOn(texture);
    } catch (...) {
        // The temporary texture is a bare name that no object owns, so it is freed by hand before
        // the exception travels on.
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.DeleteTextures(1, &texture);
        throw;
    }
    program.use();
    gl.ClearColor(0.f, 0.f, 0.f, 0.f);
    gl.Viewport(0, 0, width_, height_);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawMesh();
    output = cv::Mat::zeros(height_, width_, CV_8UC1);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, output.data);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
    // Released before `program` is destroyed on return: GL keeps a deleted program alive while it
    // is still current.
    gl.UseProgram(0);
}

} // namespace qelta::algorithms
