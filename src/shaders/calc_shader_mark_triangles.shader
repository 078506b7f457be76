#version 430 core
layout(local_size_x = 128) in;
uniform uint meshTriangleCount;
uniform vec3 mousePositionStart;
uniform vec3 mousePositionEnd;
uniform vec3 screenNormal;
uniform float markRadius;
uniform uint markFrontSideOnly;
layout(binding = 0, offset = 0) uniform atomic_uint TriangleCount;
layout(std430, binding = 1) readonly buffer Vertices { float vertices[]; };
layout(std430, binding = 2) readonly buffer Triangles { uint triangles[]; };
layout(std430, binding = 3) buffer Marks { uint marks[]; };
vec3 vertexAt(uint i) { return vec3(vertices[3u * i], vertices[3u * i + 1u], vertices[3u * i + 2u]); }
// Distance from p to the segment, measured across the screen normal.
float segmentDistance(vec3 p)
{
    vec3 n = normalize(screenNormal);
    vec3 q = p - dot(p - mousePositionStart, n) * n;
    vec3 e = mousePositionEnd - mousePositionStart;
    e -= dot(e, n) * n;
    float len2 = dot(e, e);
    float t = len2 > 0.0 ? clamp(dot(q - mousePositionStart, e) / len2, 0.0, 1.0) : 0.0;
    return distance(q, mousePositionStart + t * e);
}
void main()
{
    uint t = gl_GlobalInvocationID.x;
    if (t >= meshTriangleCount || marks[t] != 0u)
        return;
    vec3 a = vertexAt(triangles[3u * t]), b = vertexAt(triangles[3u * t + 1u]), c = vertexAt(triangles[3u * t + 2u]);
    if (markFrontSideOnly != 0u && dot(cross(b - a, c - a), screenNormal) > 0.0)
        return;
    if (min(min(segmentDistance(a), segmentDistance(b)), segmentDistance(c)) <= markRadius) {
        marks[t] = 1u;
        atomicCounterIncrement(TriangleCount);
    }
}
