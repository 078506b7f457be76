/*
 * Finds the hole loop under the cursor with a compute shader and draws the loops as coloured line
 * segments. The constructor flattens the loops into one list of index pairs, with firstSegment_
 * telling where a loop's segments start. Two index buffers hold that list: one keeps loop order
 * for the hover test and the hovered outline, the other is regrouped by setHoleSelection so that
 * selected loops come first. draw runs the test, reads back one word, then draws red, green and
 * hovered outlines. setMVP and cursor must be set before draw, as both steps depend on them.
 */
#include "algorithms/render/VBOMeshLineLoop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// The uniforms of linked stages share one set of locations, so MVP takes 1 here because FrontColor
// takes 0 in the fragment shader.
const char* const kLoopVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) uniform mat4 MVP;
void main()
{
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
)GLSL";

const char* const kLoopFragment = R"GLSL(#version 430 core
layout(location = 0) uniform vec3 FrontColor = vec3(1.0, 0.0, 0.0);
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = vec4(FrontColor, 1.0);
}
)GLSL";

// Segment s runs from vertex indices[2s] to indices[2s + 1]; the closing segment of each loop
// (marked in its loop word) is not tested. A segment is hit when the cursor lies within 0.01 of
// its line, strictly between its ends, in clip space; the hit word ends as one more than the
// highest loop hit, 0 when none is.
const char* const kHoverCompute = R"GLSL(#version 430 core
layout(local_size_x = 128) in;
layout(location = 0) uniform vec3 cursor;
layout(location = 1) uniform uint numSegments;
layout(location = 2) uniform mat4 MVP;
layout(location = 3) uniform uint firstSegment;
layout(std430, binding = 0) readonly buffer Positions { float positions[]; };
layout(std430, binding = 1) readonly buffer Indices { uint indices[]; };
layout(std430, binding = 2) buffer Result { uint hit; };
layout(std430, binding = 3) readonly buffer Loops { uint loops[]; };
dvec3 clipOf(uint v)
{
    vec4 p = MVP * vec4(positions[3u * v], positions[3u * v + 1u], positions[3u * v + 2u], 1.0);
    return dvec3(p.xyz);
}
void main()
{
    uint s = firstSegment + gl_GlobalInvocationID.x;
    if (s >= numSegments)
        return;
    uint loop = loops[s];
    if ((loop & 0x80000000u) != 0u)
        return;
    dvec3 p1 = clipOf(indices[2u * s]);
    dvec3 p2 = clipOf(indices[2u * s + 1u]);
    dvec3 p3 = dvec3((MVP * vec4(cursor, 1.0)).xyz);
    dvec3 d = p2 - p1;
    double len = length(d);
    if (len <= 0.0)
        return;
    dvec3 axis = d / len;
    double distance = length(cross(p3 - p1, axis));
    double t = dot(p3 - p1, axis);
    if (distance < 0.01 && t > 0.0 && t < len)
        atomicMax(hit, loop + 1u);
}
)GLSL";

// Top bit of a loop word, the same value kHoverCompute tests. The lower 31 bits hold the loop's
// number, so word 0x80000001 is the closing segment of loop 1.
constexpr std::uint32_t kClosingSegment = 0x80000000u;

// A loop of n vertices has n segments, the last one closing it; a lone vertex has none.
std::uint32_t segmentsOf(const VBOMeshLineLoop::Loop& loop)
{
    // A null pointer also gives 0, so such a loop keeps its number but is neither drawn nor hit.
    // Two vertices give two segments, there and back.
    return loop.second && loop.first >= 2 ? loop.first : 0;
}

// Creates the buffer and leaves it bound to `target`; the caller unbinds it.
void upload(GLenum target, GLuint& buffer, const std::vector<std::uint32_t>& data, GLenum usage)
{
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(target, buffer);
    gl.BufferData(target, static_cast<GLsizeiptr>(data.size() * 4), data.empty() ? nullptr : data.data(), usage);
}

// A vertex array of the mesh's positions whose elements come from `elements`.
GLuint outlineArray(GLuint positions, GLuint elements)
{
    // The element and attribute bindings are recorded in the array, so drawing later needs only
    // BindVertexArray.
    GLuint array = 0;
    gl.GenVertexArrays(1, &array);
    gl.BindVertexArray(array);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    gl.BindBuffer(GL_ARRAY_BUFFER, positions);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.BindVertexArray(0);
    return array;
}

} // namespace

VBOMeshLineLoop::VBOMeshLineLoop(std::uint32_t positionsBuffer, const std::vector<Loop>& loops)
    : positionsBuffer_(positionsBuffer)
{
    outlineProgram_.addShader(kLoopVertex, GL_VERTEX_SHADER);
    outlineProgram_.addShader(kLoopFragment, GL_FRAGMENT_SHADER);
    outlineProgram_.link();
    outlineProgram_.validate();
    hoverProgram_.addShader(kHoverCompute, GL_COMPUTE_SHADER);
    hoverProgram_.link();
    hoverProgram_.validate();

    // Summed in 64 bits so that the total cannot wrap before it is checked against the 32-bit
    // limit.
    std::uint64_t segments = 0;
    for (const Loop& loop : loops)
        segments += segmentsOf(loop);
    // two indices a segment, counted in 32 bits; the loop's number shares its word with a flag
    if (2 * segments > UINT32_MAX || loops.size() >= kClosingSegment)
        throw std::runtime_error("too many hole outlines to draw");
    loopCount_ = loops.size();
    selected_.assign(loops.size(), false);
    segmentCount_ = static_cast<std::uint32_t>(segments);
    indices_.reserve(2 * segments);
    std::vector<std::uint32_t> segmentLoops;
    segmentLoops.reserve(segments);
    firstSegment_.reserve(loops.size() + 1);
    // Loops of 3 and 4 vertices give firstSegment_ {0, 3, 7}, 14 indices, and the loop words 0, 0,
    // 0x80000000, 1, 1, 1, 0x80000001.
    for (std::size_t i = 0; i < loops.size(); ++i) {
        firstSegment_.push_back(static_cast<std::uint32_t>(segmentLoops.size()));
        const std::uint32_t n = segmentsOf(loops[i]);
        for (std::uint32_t k = 0; k < n; ++k) {
            indices_.push_back(loops[i].second[k]);
            // The modulo leads the last segment back to the start: vertices 5, 8, 9 become the
            // pairs 5 8, 8 9, 9 5.
            indices_.push_back(loops[i].second[(k + 1) % n]);
            segmentLoops.push_back(static_cast<std::uint32_t>(i) | (k + 1 == n ? kClosingSegment : 0u));
        }
    }
    // The end entry lets loop i span firstSegment_[i] to firstSegment_[i + 1] without a special
    // case for the last loop.
    firstSegment_.push_back(static_cast<std::uint32_t>(segmentLoops.size()));

    upload(GL_ELEMENT_ARRAY_BUFFER, segments_, indices_, GL_STATIC_DRAW);
    // Starts in loop order; with selectedIndices_ at 0 this draws all outlines green until a
    // selection is set.
    upload(GL_ELEMENT_ARRAY_BUFFER, sortedSegments_, indices_, GL_DYNAMIC_DRAW);
    upload(GL_SHADER_STORAGE_BUFFER, segmentLoops_, segmentLoops, GL_STATIC_DRAW);
    upload(GL_SHADER_STORAGE_BUFFER, resultBuffer_, std::vector<std::uint32_t>{0u}, GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    vertexArray_ = outlineArray(positionsBuffer_, segments_);
    sortedArray_ = outlineArray(positionsBuffer_, sortedSegments_);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// The positions buffer is borrowed and so is not deleted here.
VBOMeshLineLoop::~VBOMeshLineLoop()
{
    for (GLuint* b : {&segments_, &sortedSegments_, &segmentLoops_, &resultBuffer_})
        if (*b)
            gl.DeleteBuffers(1, b);
    for (GLuint* a : {&vertexArray_, &sortedArray_})
        if (*a)
            gl.DeleteVertexArrays(1, a);
}

// Replaces the former selection rather than adding to it. Negative numbers are skipped too, and a
// repeated number has no further effect.
void VBOMeshLineLoop::setHoleSelection(const std::vector<int>& loops)
{
    selected_.assign(selected_.size(), false);
    for (int i : loops)
        if (i >= 0 && static_cast<std::size_t>(i) < selected_.size())
            selected_[static_cast<std::size_t>(i)] = true;
    sortSegmentsByColour();
}

// Two passes over the loops, selected first, keep loop order within a colour. With loops of 3 and
// 4 vertices and loop 1 selected, indices 6 to 13 come first, then 0 to 5, and selectedIndices_
// becomes 8.
void VBOMeshLineLoop::sortSegmentsByColour()
{
    std::vector<std::uint32_t> sorted;
    sorted.reserve(indices_.size());
    for (const bool red : {true, false}) {
        for (std::size_t i = 0; i < selected_.size(); ++i)
            if (selected_[i] == red)
                sorted.insert(sorted.end(), indices_.begin() + 2 * std::ptrdiff_t(firstSegment_[i]),
                              indices_.begin() + 2 * std::ptrdiff_t(firstSegment_[i + 1]));
        if (red)
            selectedIndices_ = static_cast<std::uint32_t>(sorted.size());
    }
    if (sorted.empty())
        return;
    // Bound as an array buffer because binding to the element target would change the vertex array
    // that happens to be bound. The size fits the existing storage, since every loop is copied
    // exactly once.
    gl.BindBuffer(GL_ARRAY_BUFFER, sortedSegments_);
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(sorted.size() * 4), sorted.data());
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

void VBOMeshLineLoop::setMVP(const float* mvp)
{
    std::memcpy(mvp_.data(), mvp, sizeof(float) * 16);
}

// `first` and `count` are in indices, not segments or bytes. A count of 2,500,000 is drawn as
// 1,048,576, 1,048,576 and 402,848.
void VBOMeshLineLoop::drawPieces(std::uint32_t first, std::uint32_t count) const
{
    // pieces of an even number of indices: whole segments
    for (std::uint32_t done = 0; done < count; done += kMostIndicesPerDraw)
        gl.DrawElements(GL_LINES, static_cast<GLsizei>(std::min(kMostIndicesPerDraw, count - done)), GL_UNSIGNED_INT,
                        reinterpret_cast<const void*>(std::uintptr_t(first) * 4 + std::uintptr_t(done) * 4));
}

void VBOMeshLineLoop::draw()
{
    hoveredLoop_ = -1;
    if (segmentCount_ == 0)
        return;

    // The hover test of every segment, in passes of at most 65,535 groups, and one read-back.
    hoverProgram_.use();
    // The shader only ever raises the word with atomicMax, so without this reset an earlier
    // frame's hit would remain.
    const std::uint32_t zero = 0;
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, resultBuffer_);
    gl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &zero);
    gl.Uniform3f(0, cursor[0], cursor[1], cursor[2]);
    gl.Uniform1ui(1, segmentCount_);
    gl.UniformMatrix4fv(2, 1, GL_FALSE, mvp_.data());
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, positionsBuffer_);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, segments_);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, resultBuffer_);
    gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, segmentLoops_);
    for (std::uint32_t first = 0; first < segmentCount_; first += kMostSegmentsPerPass) {
        gl.Uniform1ui(3, first);
        // Rounds up to whole groups of 128: 300 segments need 3 groups, and the 84 spare
        // invocations return at the numSegments check. The order of passes does not matter,
        // because the result is a maximum.
        gl.DispatchCompute((std::min(kMostSegmentsPerPass, segmentCount_ - first) + 127) >> 7, 1, 1);
    }
    // The buffer update bit makes the shader's write visible to the mapping below.
    gl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    std::uint32_t hit = 0;
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, resultBuffer_);
    // If mapping fails, `hit` stays 0 and no loop counts as hovered.
    if (const void* mapped = gl.MapBuffer(GL_SHADER_STORAGE_BUFFER, GL_READ_ONLY)) {
        std::memcpy(&hit, mapped, 4);
        gl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (hit > 0 && hit <= loopCount_)
        hoveredLoop_ = static_cast<int>(hit - 1);

    // The outlines: the selected ones red, the others green, then the hovered one red and wider.
    outlineProgram_.use();
    gl.UniformMatrix4fv(1, 1, GL_FALSE, mvp_.data());
    setLineWidth(2.f);
    gl.BindVertexArray(sortedArray_);
    gl.Uniform3f(0, 1.f, 0.f, 0.f);
    drawPieces(0, selectedIndices_);
    gl.Uniform3f(0, 0.f, 1.f, 0.f);
    // The remaining indices are the unselected loops, which follow the red ones in the sorted
    // buffer.
    drawPieces(selectedIndices_, 2 * segmentCount_ - selectedIndices_);
    if (hoveredLoop_ >= 0) {
        const std::size_t loop = static_cast<std::size_t>(hoveredLoop_);
        setLineWidth(4.f);
        // firstSegment_ describes loop order, so the hovered loop must come from the unsorted
        // array. For loop 1 of the 3 and 4 vertex example this draws 8 indices from index 6.
        gl.BindVertexArray(vertexArray_);
        gl.Uniform3f(0, 1.f, 0.f, 0.f);
        drawPieces(2 * firstSegment_[loop], 2 * (firstSegment_[loop + 1] - firstSegment_[loop]));
    }
    gl.BindVertexArray(0);
    setLineWidth(1.f);
}

} // namespace qelta::algorithms
