#version 430 core
layout(local_size_x = 128) in;
uniform uint meshTriangleCount;
uniform uint intersectionMaxCount;
uniform vec3 mouseProjection;
uniform vec3 screenNormal;
layout(binding = 0, offset = 0) uniform atomic_uint intersectionCount;
layout(std430, binding = 1) readonly buffer Vertices { float vertices[]; };
layout(std430, binding = 2) readonly buffer Triangles { uint triangles[]; };
struct Intersection {
    float distance;
    float x, y, z;
    float vertexDistance;
    float vx, vy, vz;
    uint vertex;
    uint triangle;
};
layout(std430, binding = 3) writeonly buffer Intersections { Intersection hits[]; };
vec3 vertexAt(uint i) { return vec3(vertices[3u * i], vertices[3u * i + 1u], vertices[3u * i + 2u]); }
float area(vec3 a, vec3 b, vec3 c) { return 0.5 * length(cross(b - a, c - a)); }
void main()
{
    uint t = gl_GlobalInvocationID.x;
    if (t >= meshTriangleCount)
        return;
    uint i0 = triangles[3u * t], i1 = triangles[3u * t + 1u], i2 = triangles[3u * t + 2u];
    vec3 a = vertexAt(i0), b = vertexAt(i1), c = vertexAt(i2);
    vec3 n = cross(b - a, c - a);
    float denom = dot(n, screenNormal);
    if (abs(denom) < 1e-12)
        return;
    float s = dot(n, a - mouseProjection) / denom;
    vec3 p = mouseProjection + s * screenNormal;
    float whole = area(a, b, c);
    if (abs(area(p, b, c) + area(a, p, c) + area(a, b, p) - whole) > 0.00001)
        return;
    uint slot = atomicCounterIncrement(intersectionCount);
    if (slot >= intersectionMaxCount)
        return;
    float da = distance(p, a), db = distance(p, b), dc = distance(p, c);
    uint best = i0;
    vec3 bv = a;
    float bd = da;
    if (db < bd) { bd = db; bv = b; best = i1; }
    if (dc < bd) { bd = dc; bv = c; best = i2; }
    hits[slot] = Intersection(distance(p, mouseProjection), p.x, p.y, p.z, bd, bv.x, bv.y, bv.z, best, t);
}
