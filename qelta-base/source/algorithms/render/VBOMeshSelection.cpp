/*
 * Marks or unmarks the vertices under an elliptical brush by writing 1 or 0 into a borrowed
 * selection buffer from a compute shader. draw picks one of two passes: the plain one marks
 * whatever the brush covers, while the visible one first renders the mesh's clip-space z into an
 * image and marks only vertices whose own z agrees with it. Both marking programs share kMarkHead
 * and the uniforms set by setUniforms. The shaders use clip coordinates without dividing by w, so
 * the matrix given to setMVP must leave w at 1, as an orthographic one does.
 */
#include "algorithms/render/VBOMeshSelection.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// Passes on the clip-space z itself, not the window depth, so that the marking shader can compare
// it with the z it computes from the same matrix.
const char* const kDepthVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 0) uniform mat4 MVP;
out float depth;
void main()
{
    gl_Position = MVP * vec4(VertexPosition, 1.0);
    depth = gl_Position.z;
}
)GLSL";

const char* const kDepthFragment = R"GLSL(#version 430 core
in float depth;
layout(location = 0) out float FragDepth;
void main()
{
    FragDepth = depth;
}
)GLSL";

// Holds the version line and no main, so it must come first, followed by one of the two bodies
// below. underBrush rejects by box, then scales x to make the ellipse a circle: with radius (0.1,
// 0.2), an offset of (0.08, 0.15) becomes (0.16, 0.15), whose length of about 0.219 exceeds 0.2,
// so it is outside.
const char* const kMarkHead = R"GLSL(#version 430 core
layout(local_size_x = 128) in;
layout(location = 0) uniform vec2 selectionRadius;
layout(location = 1) uniform vec2 cursor;
layout(location = 2) uniform uint invertSelection;
layout(location = 3) uniform mat4 MVP;
layout(location = 4) uniform uint vertexCount;
layout(std430, binding = 0) buffer VertexSelection { uint vertexSelectionBuffer[]; };
layout(std430, binding = 1) readonly buffer Vertices { float verticesBuffer[]; };
bool underBrush(vec4 pos)
{
    vec2 d = pos.xy - cursor;
    if (!(abs(d.x) < selectionRadius.x && abs(d.y) < selectionRadius.y))
        return false;
    d.x *= selectionRadius.y / selectionRadius.x;
    return length(d) <= selectionRadius.y;
}
vec4 projected(uint v)
{
    return MVP * vec4(verticesBuffer[3u * v], verticesBuffer[3u * v + 1u], verticesBuffer[3u * v + 2u], 1.0);
}
)GLSL";

// Vertices outside the brush are not written, so successive calls add to or take from the
// selection instead of replacing it.
const char* const kMarkAll = R"GLSL(
void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= vertexCount)
        return;
    if (underBrush(projected(v)))
        vertexSelectionBuffer[v] = invertSelection != 0u ? 0u : 1u;
}
)GLSL";

// An empty pixel (depth 0) inside the image borrows the mean of its non-empty neighbours.
const char* const kMarkVisible = R"GLSL(
layout(r32f, binding = 0) uniform image2D depthImage;
void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= vertexCount)
        return;
    vec4 pos = projected(v);
    if (!underBrush(pos))
        return;
    ivec2 p = ivec2(int(500.0 * (pos.x + 1.0)), int(500.0 * (pos.y + 1.0)));
    float val = imageLoad(depthImage, p).r;
    if (val == 0.0 && p.x > 0 && p.x < 999 && p.y > 0 && p.y < 999) {
        float sum = 0.0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                float s = imageLoad(depthImage, p + ivec2(dx, dy)).r;
                if (s != 0.0) {
                    sum += s;
                    ++n;
                }
            }
        if (n > 0)
            val = sum / float(n);
    }
    if (abs(pos.z - val) < 0.001)
        vertexSelectionBuffer[v] = invertSelection != 0u ? 0u : 1u;
}
)GLSL";

} // namespace

// The three buffers passed in are borrowed and must outlive this object; the destructor leaves
// them alone.
VBOMeshSelection::VBOMeshSelection(std::uint32_t positionsBuffer, std::uint32_t indexBuffer,
                                   std::uint32_t selectionBuffer, std::uint32_t faceCount, std::uint32_t vertexCount)
    : positionsBuffer_(positionsBuffer), indexBuffer_(indexBuffer), selectionBuffer_(selectionBuffer),
      faceCount_(faceCount), vertexCount_(vertexCount)
{
    depthProgram_.addShader(kDepthVertex, GL_VERTEX_SHADER);
    depthProgram_.addShader(kDepthFragment, GL_FRAGMENT_SHADER);
    depthProgram_.link();
    depthProgram_.validate();
    visibleMarkProgram_.addShader(std::string(kMarkHead) + kMarkVisible, GL_COMPUTE_SHADER);
    visibleMarkProgram_.link();
    visibleMarkProgram_.validate();
    markProgram_.addShader(std::string(kMarkHead) + kMarkAll, GL_COMPUTE_SHADER);
    markProgram_.link();
    markProgram_.validate();

    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenFramebuffers(1, &framebuffer_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // The format has to match the r32f layout of depthImage in the marking shader. That shader
    // maps clip x and y by 500 * (value + 1), so (0.25, -0.5) reads pixel (625, 250), which
    // presumes an image of 1000 by 1000.
    depthImage_ = storageTexture(GL_R32F, static_cast<int>(depthWidth_), static_cast<int>(depthHeight_));
    gl.BindImageTexture(0, depthImage_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, depthImage_, 0);
    // A depth attachment lets the depth test, when enabled, keep the nearest surface's z in the
    // colour image.
    gl.GenRenderbuffers(1, &depthRenderbuffer_);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depthRenderbuffer_);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, static_cast<GLsizei>(depthWidth_),
                           static_cast<GLsizei>(depthHeight_));
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRenderbuffer_);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    gl.DrawBuffers(1, &drawBuffer);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    // Checked while the framebuffer is still bound, since the status asked for is that of the
    // bound one.
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("can not create frame buffer");
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);

    vertexArray_ = positionsVertexArray(positionsBuffer_, indexBuffer_);
}

VBOMeshSelection::~VBOMeshSelection()
{
    if (depthImage_)
        gl.DeleteTextures(1, &depthImage_);
    if (framebuffer_)
        gl.DeleteFramebuffers(1, &framebuffer_);
    if (vertexArray_)
        gl.DeleteVertexArrays(1, &vertexArray_);
    if (depthRenderbuffer_)
        gl.DeleteRenderbuffers(1, &depthRenderbuffer_);
}

void VBOMeshSelection::setMVP(const float* mvp)
{
    std::memcpy(mvp_.data(), mvp, sizeof(float) * 16);
}

void VBOMeshSelection::draw()
{
    if (visibleOnly)
        visiblePass();
    else
        plainPass();
}

// The program must be current before the uniforms are set, as they go to the program in use.
// Locations 0 to 4 and bindings 0 and 1 are those declared in kMarkHead.
void VBOMeshSelection::setUniforms(ShaderProgram& program)
{
    program.use();
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, selectionBuffer_);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, positionsBuffer_);
    gl.Uniform2f(0, radius[0], radius[1]);
    gl.Uniform2f(1, cursor[0], cursor[1]);
    gl.Uniform1ui(2, invert ? 1u : 0u);
    gl.UniformMatrix4fv(3, 1, GL_FALSE, mvp_.data());
    gl.Uniform1ui(4, vertexCount_);
}

void VBOMeshSelection::plainPass()
{
    // A brush without area marks nothing, and the early return also keeps a zero radius away from
    // the division in underBrush.
    if (radius[0] <= 0.f || radius[1] <= 0.f)
        return;
    setUniforms(markProgram_);
    // Groups of 128, rounded up: 1000 vertices take 8 groups, and the 24 spare invocations return
    // at the vertexCount check.
    gl.DispatchCompute((vertexCount_ + 127) >> 7, 1, 1);
    // Makes the new marks visible to later shaders that read the selection buffer.
    gl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

// Draws the depth image anew on each call, so it follows the current matrix and vertex positions.
// The viewport and clear colour set here remain afterwards, and framebuffer 0 is bound on return,
// so the caller sets its own before drawing on.
void VBOMeshSelection::visiblePass()
{
    depthProgram_.use();
    gl.UniformMatrix4fv(0, 1, GL_FALSE, mvp_.data());
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.Viewport(0, 0, static_cast<GLsizei>(depthWidth_), static_cast<GLsizei>(depthHeight_));
    // Red 0 is what the marking shader takes for an empty pixel, so the clear value and that test
    // must stay the same.
    gl.ClearColor(0.f, 0.f, 0.f, 1.f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.BindVertexArray(vertexArray_);
    gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * faceCount_), GL_UNSIGNED_INT, nullptr);
    gl.BindVertexArray(0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Tested only after the depth image is drawn, so an empty brush still refreshes the image but
    // marks nothing.
    if (radius[0] <= 0.f || radius[1] <= 0.f)
        return;
    setUniforms(visibleMarkProgram_);
    gl.BindTexture(GL_TEXTURE_2D, depthImage_);
    // Image unit 0 is context state that other code may have changed since the constructor, so it
    // is bound again before the dispatch.
    gl.BindImageTexture(0, depthImage_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F);
    gl.DispatchCompute((vertexCount_ + 127) >> 7, 1, 1);
    gl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    gl.MemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

} // namespace qelta::algorithms
