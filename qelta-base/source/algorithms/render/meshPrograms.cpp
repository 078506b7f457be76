/*
 * Holds the GLSL text of two OpenGL programs and builds them. In the mesh program the vertex stage
 * transforms, the geometry stage adds what belongs to a whole triangle (face normal, corner
 * texture coordinates, barycentrics, selection marks), and the fragment stage turns that into a
 * colour. The point-cloud program has no geometry stage, and its vertex stage also edits the
 * selection flags. Shaders that test the brush are split before main, so that the shared brush
 * function can be put between the uniforms it reads and the code that calls it.
 */
#include "algorithms/render/meshPrograms.h"

#include <string>

#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

// The brush rule of every marking pass: inside the box of half-axes selectionRadius around cursor
// (strictly), then inside the ellipse, which is a circle in pixels.
const char* const kInsideBrush = R"GLSL(
bool insideBrush(vec2 p)
{
    vec2 d = p - cursor;
    if (abs(d.x) >= selectionRadius.x || abs(d.y) >= selectionRadius.y)
        return false;
    return length(vec2(d.x * selectionRadius.y / selectionRadius.x, d.y)) <= selectionRadius.y;
}
)GLSL";

// The normal is transformed with w = 0, so a translation in NormalMatrix has no effect on it. The
// position is passed on untransformed for the geometry stage's face normal, and gl_VertexID goes
// along because that stage needs it to find the vertex's selection flag.
const char* const kMeshVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) in vec3 VertexNormal;
uniform mat4 MVP;
uniform mat4 NormalMatrix;
out VertexData {
    vec3 position;
    vec3 normal;
    flat uint index;
} vOut;
void main()
{
    gl_Position = MVP * vec4(VertexPosition, 1.0);
    vOut.position = VertexPosition;
    vOut.normal = (NormalMatrix * vec4(VertexNormal, 0.0)).xyz;
    vOut.index = uint(gl_VertexID);
}
)GLSL";

// Texture coordinates are looked up per corner, not per vertex, so a vertex on a seam can have
// different ones in each face: corner 2 of triangle 5 reads uvIndices[3 * 5 + 2], entry 17.
// getColorSmooth reads neither texture-coordinate buffer. A triangle without area has a zero cross
// product, which cannot be normalised, so it gets the normal (0, 0, 1). Each corner's barycentric
// is 1 in its own component, so after interpolation a component falls to 0 at the opposite edge.
const char* const kMeshGeometry = R"GLSL(#version 430 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in VertexData {
    vec3 position;
    vec3 normal;
    flat uint index;
} vIn[];
out FragmentData {
    vec3 normal;
    flat vec3 faceNormal;
    vec2 uv;
    vec3 barycentric;
    vec2 ndc;
    float marked;
} gOut;
uniform mat4 NormalMatrix;
layout(std430, binding = 0) readonly buffer VertexSelection { uint vertexSelection[]; };
layout(std430, binding = 1) readonly buffer UvIndices { uint uvIndices[]; };
layout(std430, binding = 2) readonly buffer UvCoords { vec2 uvCoords[]; };

subroutine vec2 CornerTexCoord(int corner);
subroutine uniform CornerTexCoord cornerTexCoord;
subroutine(CornerTexCoord) vec2 getColorTexture(int corner)
{
    return uvCoords[uvIndices[3 * gl_PrimitiveIDIn + corner]];
}
subroutine(CornerTexCoord) vec2 getColorSmooth(int corner)
{
    return vec2(0.0);
}

void main()
{
    vec3 n = cross(vIn[1].position - vIn[0].position, vIn[2].position - vIn[0].position);
    n = (NormalMatrix * vec4(n, 0.0)).xyz;
    vec3 faceNormal = length(n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    for (int k = 0; k < 3; ++k) {
        gl_Position = gl_in[k].gl_Position;
        gOut.normal = vIn[k].normal;
        gOut.faceNormal = faceNormal;
        gOut.uv = cornerTexCoord(k);
        gOut.barycentric = vec3(k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0);
        gOut.ndc = gl_in[k].gl_Position.xy / gl_in[k].gl_Position.w;
        gOut.marked = vertexSelection[vIn[k].index] != 0u ? 1.0 : 0.0;
        gl_PrimitiveID = gl_PrimitiveIDIn;
        EmitVertex();
    }
    EndPrimitive();
}
)GLSL";

// The #version line has to stay first in the joined source, so this piece leads. The photo is
// sampled only in shading mode 1; in the other modes mixColorTexture gives the same result as
// mixColorSmooth. OpenGL forgets subroutine choices when a program is made current, so they must
// be set again after each glUseProgram.
const char* const kMeshFragment = R"GLSL(#version 430 core
in FragmentData {
    vec3 normal;
    flat vec3 faceNormal;
    vec2 uv;
    vec3 barycentric;
    vec2 ndc;
    float marked;
} fIn;
layout(location = 0) out vec4 FragColor;
layout(binding = 0) uniform sampler2D Tex;
uniform vec3 FrontColor = vec3(0.298, 0.686, 0.314);
uniform vec3 BackColor = vec3(0.063, 0.294, 0.475);
uniform uint textured;
uniform uint shadingMode = 1u;
uniform uint ShowFrontSide = 1u;
uniform uint ShowBackSide = 1u;
uniform bool selectionMode;
uniform bool showWireframe;
uniform bool showSelection;
uniform vec2 selectionRadius;
uniform vec2 cursor;

subroutine vec3 MixColor(vec3 surfaceColor, float light);
subroutine uniform MixColor mixColor;
subroutine(MixColor) vec3 mixColorTexture(vec3 surfaceColor, float light)
{
    if (shadingMode != 1u)
        return surfaceColor * light;
    return texture(Tex, fIn.uv).rgb * light;
}
subroutine(MixColor) vec3 mixColorSmooth(vec3 surfaceColor, float light)
{
    return surfaceColor * light;
}
)GLSL";

// The steps build on each other: a mark replaces the surface colour, the brush tints the result by
// 35 percent, and the wireframe darkens last. Light is abs(n.z), so back faces are lit like front
// faces. Marks are interpolated between corners, so a single marked corner colours only the part
// of the triangle where its barycentric is at least 0.5. The wireframe ramp is 1.5 pixels wide: if
// a barycentric changes by 0.01 per pixel, the ramp ends at 0.015, and at 0.0075 the colour is
// multiplied by 0.575.
const char* const kMeshFragmentMain = R"GLSL(
void main()
{
    if (gl_FrontFacing ? ShowFrontSide == 0u : ShowBackSide == 0u)
        discard;
    vec3 n = fIn.faceNormal;
    if (shadingMode != 0u && length(fIn.normal) > 1e-6)
        n = normalize(fIn.normal);
    float light = abs(n.z);
    vec3 color = mixColor(gl_FrontFacing ? FrontColor : BackColor, light);
    if (showSelection && fIn.marked >= 0.5)
        color = vec3(0.7, 0.0, 0.0) * max(light, 0.3);
    if (selectionMode && selectionRadius.x > 0.0 && selectionRadius.y > 0.0 && insideBrush(fIn.ndc))
        color = mix(color, vec3(1.0, 0.2, 0.2), 0.35);
    if (showWireframe || shadingMode == 2u) {
        vec3 width = fwidth(fIn.barycentric);
        vec3 a = smoothstep(vec3(0.0), width * 1.5, fIn.barycentric);
        color *= mix(0.15, 1.0, min(min(a.x, a.y), a.z));
    }
    FragColor = vec4(color, 1.0);
}
)GLSL";

// The flag buffer is not readonly here, unlike in the mesh program, because this stage both
// changes the flags and reads them.
const char* const kCloudVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) in vec3 VertexNormal;
layout(location = 2) in float VertexWeight;
uniform mat4 MVP;
uniform mat4 NormalMatrix;
uniform uint useWeights;
uniform bool selectionMode;
uniform bool doMarkTriangles;
uniform bool invertSelection;
uniform vec2 selectionRadius;
uniform vec2 cursor;
layout(std430, binding = 0) buffer PointSelection { uint pointSelection[]; };
out vec3 normal;
out vec2 ndc;
out float marked;
out float weight;
)GLSL";

// Each point writes only its own flag, so invocations do not compete for an entry. The flag is
// read after the write, so a new mark shows in the same draw. Marking happens before any depth
// test, so points hidden behind others are marked too. gl_PointSize takes effect only while
// GL_PROGRAM_POINT_SIZE is enabled.
const char* const kCloudVertexMain = R"GLSL(
void main()
{
    gl_Position = MVP * vec4(VertexPosition, 1.0);
    normal = (NormalMatrix * vec4(VertexNormal, 0.0)).xyz;
    ndc = gl_Position.xy / gl_Position.w;
    uint i = uint(gl_VertexID);
    if (selectionMode && doMarkTriangles && selectionRadius.x > 0.0 && selectionRadius.y > 0.0 &&
        insideBrush(gl_Position.xy))
        pointSelection[i] = invertSelection ? 0u : 1u;
    marked = pointSelection[i] != 0u ? 1.0 : 0.0;
    weight = useWeights != 0u ? VertexWeight : 0.0;
    gl_PointSize = 2.0;
}
)GLSL";

// A point with a zero normal counts as front and gets full light. The selection colour replaces
// the darkening by weight, so a marked outlier looks like any other marked point. The brush test
// scales the offset by the half-axes: with radius (0.1, 0.2), an offset of (0.05, 0.1) becomes
// (0.5, 0.5), whose squared length 0.5 is inside.
const char* const kCloudFragment = R"GLSL(#version 430 core
in vec3 normal;
in vec2 ndc;
in float marked;
in float weight;
layout(location = 0) out vec4 FragColor;
uniform vec3 FrontColor = vec3(0.298, 0.686, 0.314);
uniform vec3 BackColor = vec3(0.063, 0.294, 0.475);
uniform uint ShowFrontSide = 1u;
uniform uint ShowBackSide = 1u;
uniform bool showSelection;
uniform bool selectionMode;
uniform vec2 selectionRadius;
uniform vec2 cursor;

void main()
{
    // Orthographic view: a normal with negative z faces the viewer.
    bool front = normal.z <= 0.0;
    if (front ? ShowFrontSide == 0u : ShowBackSide == 0u)
        discard;
    float light = length(normal) > 1e-6 ? abs(normalize(normal).z) : 1.0;
    vec3 color = (front ? FrontColor : BackColor) * light;
    // Points that carry a weight (an outlier mark) are shown darker.
    if (weight > 0.0)
        color *= 0.6;
    if (showSelection && marked >= 0.5)
        color = vec3(0.7, 0.0, 0.0);
    if (selectionMode && selectionRadius.x > 0.0 && selectionRadius.y > 0.0) {
        vec2 d = (ndc - cursor) / selectionRadius;
        if (dot(d, d) <= 1.0)
            color = mix(color, vec3(1.0, 0.2, 0.2), 0.35);
    }
    FragColor = vec4(color, 1.0);
}
)GLSL";

} // namespace

// Needs a current OpenGL context, as does the other builder. If a step throws, the unique_ptr
// releases the unfinished program object.
std::unique_ptr<ShaderProgram> buildMeshGroupProgram()
{
    auto program = std::make_unique<ShaderProgram>();
    program->addShader(kMeshVertex, GL_VERTEX_SHADER);
    program->addShader(kMeshGeometry, GL_GEOMETRY_SHADER);
    // The first piece is made a std::string because two plain character pointers cannot be joined
    // with +.
    program->addShader(std::string(kMeshFragment) + kInsideBrush + kMeshFragmentMain, GL_FRAGMENT_SHADER);
    program->link();
    program->validate();
    return program;
}

std::unique_ptr<ShaderProgram> buildPointCloudGroupProgram()
{
    auto program = std::make_unique<ShaderProgram>();
    program->addShader(std::string(kCloudVertex) + kInsideBrush + kCloudVertexMain, GL_VERTEX_SHADER);
    program->addShader(kCloudFragment, GL_FRAGMENT_SHADER);
    program->link();
    program->validate();
    return program;
}

} // namespace qelta::algorithms
