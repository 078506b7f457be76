/*
 * Collects lasso points, draws them as an outline and flags the target vertices inside the polygon
 * with a compute shader. setTargets() supplies the buffers and matrices; addPoint() uploads the
 * points and runs the marking, while moveLastPoint() only updates the moving end. One point buffer
 * serves both the outline's vertex array and the compute shader. contains() repeats the shader's
 * test on the CPU, so a change to the rule has to be made in both places.
 */
#include "algorithms/render/VBOLasso.h"

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// The points are already in normalised device coordinates, so no matrix is applied.
const char* const kOutlineVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
void main()
{
    gl_Position = vec4(VertexPosition, 1.0);
}
)GLSL";

const char* const kOutlineFragment = R"GLSL(#version 430 core
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = vec4(1.0, 0.0, 0.0, 0.5);
}
)GLSL";

// Invocation i tests vertex i of the target (nothing at or past the count). The polygon is the
// first `corners` stored points; the last stored point, the moving end, is left out.
const char* const kMarkCompute = R"GLSL(#version 430 core
layout(local_size_x = 64) in;
layout(location = 0) uniform mat4 MVP;
layout(location = 1) uniform uint vertexCount;
layout(location = 2) uniform uint corners;
layout(location = 3) uniform uint invertSelection;
layout(std430, binding = 0) buffer Selection { uint selection[]; };
layout(std430, binding = 1) readonly buffer Positions { float positions[]; };
layout(std430, binding = 2) readonly buffer Polygon { float polygon[]; };
bool inside(vec2 p)
{
    bool result = false;
    uint j = corners - 1u;
    for (uint i = 0u; i < corners; ++i) {
        vec2 a = vec2(polygon[3u * i], polygon[3u * i + 1u]);
        vec2 b = vec2(polygon[3u * j], polygon[3u * j + 1u]);
        if ((p.y < a.y) != (p.y < b.y) && !(p.x >= (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x))
            result = !result;
        j = i;
    }
    return result;
}
void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= vertexCount)
        return;
    vec4 p = MVP * vec4(positions[3u * v], positions[3u * v + 1u], positions[3u * v + 2u], 1.0);
    if (inside(p.xy))
        selection[v] = invertSelection != 0u ? 0u : 1u;
}
)GLSL";

} // namespace

VBOLasso::VBOLasso() : pointsBuffer_(GL_ARRAY_BUFFER), vertexArray_(GL_VERTEX_ARRAY)
{
    outlineProgram_.addShader(kOutlineVertex, GL_VERTEX_SHADER);
    outlineProgram_.addShader(kOutlineFragment, GL_FRAGMENT_SHADER);
    outlineProgram_.link();
    outlineProgram_.validate();
    markProgram_.addShader(kMarkCompute, GL_COMPUTE_SHADER);
    markProgram_.link();
    markProgram_.validate();
    // The vertex array records the buffer bound at the time of VertexAttribPointer, hence this
    // order. It refers to the buffer by name, so addPoint() can reallocate the storage later
    // without setting the attribute again.
    vertexArray_.bind();
    pointsBuffer_.bind();
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

VBOLasso::~VBOLasso() = default;

// The four lists run in parallel: mark() loops over the matrices and indexes the others unchecked,
// so none may be shorter. The matrices are copies and must be set again when the view changes.
void VBOLasso::setTargets(const std::vector<std::uint32_t>& positions, const std::vector<std::uint32_t>& selections,
                          const std::vector<std::uint32_t>& counts, const std::vector<Matrix>& matrices)
{
    targetPositions_ = positions;
    targetSelections_ = selections;
    targetCounts_ = counts;
    targetMatrices_ = matrices;
}

// Drops the points only; targets and selection flags already written stay.
void VBOLasso::clear()
{
    points_.clear();
}

void VBOLasso::addPoint(float x, float y)
{
    points_.push_back({x, y, 0.f});
    // The first point is stored twice, as corner and as moving end. A later call appends a new
    // moving end and thereby fixes the previous one as a corner where it last stood: A, A moved to
    // A, B becomes A, B, C. The third call reaches four points and starts the marking.
    if (points_.size() == 1)
        points_.push_back({x, y, 0.f});
    pointsBuffer_.bind();
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points_.size() * sizeof(Point)), points_.data(),
                  GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    // Runs after the upload because the shader reads the polygon from that buffer.
    mark();
}

void VBOLasso::moveLastPoint(float x, float y)
{
    if (points_.empty())
        return;
    points_.back() = {x, y, 0.f};
    pointsBuffer_.bind();
    // Rewrites just the last point: with 4 points, 12 bytes at offset 36.
    gl.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(sizeof(Point) * (points_.size() - 1)), sizeof(Point),
                     points_.back().data());
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

bool VBOLasso::pointInPolygon(float x, float y, const std::vector<Point>& points)
{
    if (points.size() < 2)
        return false;
    const std::size_t n = points.size() - 1;  // the moving end is not a corner
    bool result = false;
    // Starting j at the last corner adds the edge that closes the polygon.
    std::size_t j = n - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const float xi = points[i][0], yi = points[i][1];
        const float xj = points[j][0], yj = points[j][1];
        // The first comparison also rules out yi == yj, so the division is never by zero. For the
        // square (0,0), (2,0), (2,2), (0,2) and the point (1,1), the edge at x = 0 is not to the
        // right and the edge at x = 2 is: one toggle, inside.
        if ((y < yi) != (y < yj) && !(x >= (xj - xi) * (y - yi) / (yj - yi) + xi))
            result = !result;
        j = i;
    }
    return result;
}

bool VBOLasso::contains(std::size_t target, const Point& p) const
{
    if (points_.size() < 4 || target >= targetMatrices_.size())
        return false;
    const Matrix& m = targetMatrices_[target];
    const float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    const float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    return pointInPolygon(x, y, points_);
}

// Vertices outside the polygon keep their flag, so successive passes add up.
void VBOLasso::mark()
{
    if (points_.size() < 4)
        return;
    markProgram_.use();
    for (std::size_t i = 0; i < targetMatrices_.size(); ++i) {
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, targetSelections_[i]);
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, targetPositions_[i]);
        // The points are packed as three floats each; the shader therefore reads a float array,
        // since a std430 array of vec3 would step 16 bytes.
        gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, pointsBuffer_.name());
        gl.UniformMatrix4fv(0, 1, GL_FALSE, targetMatrices_[i].data());
        gl.Uniform1ui(1, targetCounts_[i]);
        gl.Uniform1ui(2, static_cast<GLuint>(points_.size() - 1));
        gl.Uniform1ui(3, invert ? 1u : 0u);
        // Enough groups of 64 for all vertices, with some to spare: 100 vertices give 454 >> 7 = 3
        // groups, or 192 invocations, and the shader returns early from number 100 on.
        gl.DispatchCompute(static_cast<GLuint>((2u * targetCounts_[i] + 254u) >> 7), 1, 1);
        // Makes the flags visible to later shader reads of storage buffers.
        gl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    gl.UseProgram(0);
}

void VBOLasso::draw()
{
    if (points_.size() < 2)
        return;
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    setLineWidth(4.f);
    outlineProgram_.use();
    vertexArray_.bind();
    // The loop also draws the line from the moving end back to the first corner, a side the
    // marking does not use.
    gl.DrawArrays(GL_LINE_LOOP, 0, static_cast<GLsizei>(points_.size()));
    gl.Disable(GL_BLEND);
    setLineWidth(1.f);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
}

} // namespace qelta::algorithms
